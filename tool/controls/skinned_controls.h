// The resizing tool draws its whole window from bitmaps: buttons, a
// progress bar, a slider, labels and its own message box. White (0xFFFFFF)
// is transparent wherever one bitmap goes over another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/controls/skinned_control.h"

namespace kvr::tool {

using controls::Colour;
using controls::FontRef;
using controls::WindowRef;

// Bitmap resources of the program.
namespace bitmaps {
constexpr int kMainBackground = 131;
constexpr int kCloseNormal = 130;
constexpr int kClosePressed = 133;
constexpr int kCloseHover = 132;
constexpr int kTextButtonNormal = 139;
constexpr int kTextButtonPressed = 141;
constexpr int kTextButtonHover = 140;
constexpr int kProgressFull = 143;
constexpr int kProgressEmpty = 144;
constexpr int kSliderBackground = 146;
constexpr int kSliderFill = 145;
constexpr int kSliderThumb = 148;
constexpr int kMessageBackground = 149;
constexpr int kMessageBackgroundLarge = 166;
constexpr int kMessagePicture = 150;
constexpr int kIcon = 128;
constexpr int kEmptyDialog = 103;
}  // namespace bitmaps

constexpr uint16_t kJapanese = 0x411;
// Any face with Japanese glyphs serves.
extern const char* const kJapaneseFace;

// The button font, and the dialog font's Japanese form, by system language.
platform::FontSpec ButtonFontSpec(uint16_t systemLanguage);

class CBmpButton : public controls::SkinnedControl {
 public:
  CBmpButton(controls::Ui& ui, uint16_t systemLanguage);
  // Takes over a dialog's button.
  bool Attach(int id, WindowRef dialog);
  // Makes a button of its own on `parent` at (left, top, right, bottom).
  bool Create(WindowRef parent, int id, const platform::Rect& bounds, const std::string& text);
  // Resource numbers; 0 for none (that state then shows the normal bitmap).
  void SetBitmaps(int normal, int pressed, int hover);
  void SetText(const std::string& text);
  void SetText(const std::string& text, Colour colour);
  int State() const { return tracking_.state(); }

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override;

 private:
  void Paint();

  std::unique_ptr<platform::Bitmap> normal_, pressed_, hover_;
  platform::Size size_;
  std::string text_;
  Colour textColour_ = 0;
  bool hasTextColour_ = false;
  FontRef font_;
  controls::PushTracking tracking_;
};

class CBmpProgressCtrl : public controls::SkinnedControl {
 public:
  explicit CBmpProgressCtrl(controls::Ui& ui) : SkinnedControl(ui) {}
  bool Attach(int id, WindowRef dialog);
  void SetBitmaps(int empty, int full);
  // At (x, y) with the bar's own size.
  void Place(int x, int y);
  void SetPos(int position);
  int Pos() const { return position_; }
  int FillWidth() const { return fill_; }

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override;

 private:
  std::unique_ptr<platform::Bitmap> empty_, full_;
  platform::Size size_;
  int range_ = 100;
  int position_ = 0;
  int fill_ = 0;
};

class CBmpSliderCtrl : public controls::SkinnedControl {
 public:
  explicit CBmpSliderCtrl(controls::Ui& ui) : SkinnedControl(ui) {}
  bool Attach(int id, WindowRef dialog);
  void SetBitmaps(int background, int fill);
  void Place(int x, int y);
  void SetThumbBitmap(int thumb);
  // The smallest share a side may keep: `megabytes` of `totalMegabytes`.
  void SetLeftMinimum(uint32_t megabytes, uint32_t totalMegabytes);
  void SetRightMinimum(uint32_t megabytes, uint32_t totalMegabytes);
  void SetPos(int position);
  int Pos() const { return position_; }
  int Range() const { return range_; }
  int ThumbCentre() const { return centre_; }

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override;

 private:
  void Track(platform::Point p);
  void MoveThumb(int centre);
  int ThumbTop() const;

  std::unique_ptr<platform::Bitmap> background_, fill_, thumb_;
  platform::Size size_;
  platform::Size thumbSize_;
  int centre_ = 5;
  int range_ = 100;
  int lowest_ = 0;
  int highest_ = 0;
  int position_ = 0;
  int leftMinimum_ = 0;
  int rightMinimum_ = 0;
  bool tracking_ = false;
  static constexpr int kBandTop = 8;
  static constexpr int kBandBottom = 14;
};

// A label in the dialog's (or a given) font and a colour.
class CMyStaticText : public controls::TransparentLabel {
 public:
  explicit CMyStaticText(controls::Ui& ui) : TransparentLabel(ui) {}
};

class CBmpMessageBox : public platform::WindowHandler {
 public:
  struct Labels {
    std::string firstDefault;  // text line 8
    std::string second;        // text line 9
  };
  CBmpMessageBox(controls::Ui& ui, uint16_t systemLanguage, std::string text, int background, int picture,
                 FontRef font, std::string firstLabel, bool twoButtons, Labels labels);
  // The id of the button pressed: 1 for the first, 2 for the second.
  intptr_t DoModal(WindowRef owner);

  // After initialisation: the text rectangle and the background in use.
  platform::Rect TextRect() const { return textRect_; }
  int BackgroundId() const { return backgroundId_; }

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override;

 private:
  void Initialise(WindowRef window);
  void Paint(WindowRef window);

  controls::Ui& ui_;
  uint16_t language_;
  std::string text_;
  int backgroundId_;
  std::unique_ptr<platform::Bitmap> background_, picture_;
  platform::Size size_, pictureSize_;
  FontRef font_;
  std::string firstLabel_;
  bool twoButtons_;
  Labels labels_;
  std::unique_ptr<CBmpButton> first_, second_;
  platform::Rect textRect_;
};

}  // namespace kvr::tool
