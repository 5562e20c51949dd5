// The login dialogs' own buttons, check boxes and labels, drawn over the
// dialog's background picture so that they look part of it.
#pragma once

#include <memory>

#include "common/controls/skinned_control.h"

namespace kvr::login {

using controls::Colour;
using controls::FontRef;
using controls::WindowRef;

constexpr Colour kButtonTextColour = 0x555555;
constexpr Colour kPasswordTextColour = 0x3D3D3D;

// A push button. The first erase keeps the pixels under it; hovering and
// pressing shade it with grey ramps; a disabled button is washed out.
class CMyButton : public controls::SkinnedControl {
 public:
  explicit CMyButton(controls::Ui& ui) : SkinnedControl(ui) {}
  // False when the dialog has no such control or this button already took one over.
  bool Attach(int id, WindowRef dialog, FontRef font, Colour textColour);
  int State() const { return tracking_.state(); }

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override;

 private:
  void Paint();

  FontRef font_;
  Colour textColour_ = 0;
  std::unique_ptr<platform::Bitmap> snapshot_;
  controls::PushTracking tracking_;
};

class CMyCheckButton : public controls::SkinnedControl {
 public:
  explicit CMyCheckButton(controls::Ui& ui) : SkinnedControl(ui) {}
  bool Attach(int id, WindowRef dialog, FontRef font, Colour textColour);
  bool Checked() const { return checked_ != 0; }

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override;

 private:
  void Paint();

  int32_t checked_ = 0;
  FontRef font_;
  Colour textColour_ = 0;
  std::unique_ptr<platform::Bitmap> snapshot_;
};

// A label; a disabled one is drawn embossed in grey.
class CMyStaticText : public controls::TransparentLabel {
 public:
  explicit CMyStaticText(controls::Ui& ui) : TransparentLabel(ui) {}

 protected:
  void DrawLabel(platform::Canvas& canvas, const std::string& text, const platform::Rect& rect,
                 uint32_t format) override;
};

}  // namespace kvr::login
