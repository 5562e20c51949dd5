// What the skinned controls of the resizing tool and of the login library
// share: taking over a dialog's control through the windows port, the
// hover/press behaviour of a push button, and text with a light shadow for
// disabled controls.
#pragma once

#include <string>

#include "platform/ui.h"

namespace kvr::controls {

using platform::Canvas;
using platform::Colour;
using platform::FontRef;
using platform::Point;
using platform::Rect;
using platform::Size;
using platform::Ui;
using platform::WindowRef;

class SkinnedControl : public platform::WindowHandler {
 public:
  explicit SkinnedControl(Ui& ui) : ui_(ui) {}
  ~SkinnedControl() override = default;
  SkinnedControl(const SkinnedControl&) = delete;
  SkinnedControl& operator=(const SkinnedControl&) = delete;

  WindowRef Window() const { return window_; }
  int Id() const { return id_; }
  Size ClientSize();

 protected:
  // Takes the control `id` of `dialog` over; false when the dialog has none.
  bool TakeOver(WindowRef dialog, int id);
  // Adds `ownerDraw` in place of the control's type bits unless it has it.
  void MakeOwnerDrawn(uint32_t typeMask, uint32_t ownerDraw);
  void Redraw();
  // Sends the parent a command with this control's id (a click).
  void Command();

  Ui& ui_;
  WindowRef window_ = 0;
  WindowRef parent_ = 0;
  int id_ = 0;
};

// A label that takes over a dialog's static control: owner-drawn, never
// erased (the dialog's picture shows through), one line, vertically centred.
class TransparentLabel : public SkinnedControl {
 public:
  explicit TransparentLabel(Ui& ui) : SkinnedControl(ui) {}
  // No font: the dialog's.
  bool Attach(int id, WindowRef dialog, FontRef font, Colour colour);

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override;

 protected:
  // Draws the text; the font is already selected.
  virtual void DrawLabel(Canvas& canvas, const std::string& text, const Rect& rect, uint32_t format);

  FontRef font_;
  Colour colour_ = 0;
};

// The push-button mouse rules both skins share: hover on entering (with the
// mouse captured), back to normal on leaving, pressed on the button going
// down, and a command only for a release inside after a press.
class PushTracking {
 public:
  enum State { kNormal = 0, kHover = 1, kPressed = 2 };

  // Handles mouse moves, presses and releases; false for other messages.
  // `redraw` runs when the look changes, `command` for a click.
  template <typename Redraw, typename Command>
  bool OnMouse(platform::WindowPort& windows, WindowRef self, uint32_t message, Point p, Size size, Redraw redraw,
               Command command);

  State state() const { return state_; }

 private:
  State state_ = kNormal;
};

// Text drawn white one pixel right and down, then in `colour` in place: the
// disabled look.
void DrawEmbossedText(Canvas& canvas, const std::string& text, const Rect& rect, uint32_t format, Colour colour);

template <typename Redraw, typename Command>
bool PushTracking::OnMouse(platform::WindowPort& windows, WindowRef self, uint32_t message, Point p, Size size,
                           Redraw redraw, Command command) {
  namespace msg = platform::msg;
  bool inside = Rect{0, 0, size.width, size.height}.Contains(p);
  switch (message) {
    case msg::kMouseMove:
      if (inside && state_ == kNormal) {
        state_ = kHover;
        redraw();
        windows.SetCapture(self);
      } else if (!inside && state_ == kHover) {
        state_ = kNormal;
        redraw();
        windows.ReleaseCapture();
      }
      return true;
    case msg::kLeftDown:
      state_ = kPressed;
      redraw();
      return true;
    case msg::kLeftUp:
      if (inside) {
        bool wasPressed = state_ == kPressed;
        if (wasPressed) command();
        state_ = kHover;
        redraw();
        windows.SetCapture(self);
      } else {
        state_ = kNormal;
        redraw();
        windows.ReleaseCapture();
      }
      return true;
    default: return false;
  }
}

}  // namespace kvr::controls
