/*
 * SkinnedControl takes over a control that already exists in a dialog. TakeOver records the
 * control's window, its parent dialog and its id, then subclasses the control through the windows
 * port so that its messages reach OnMessage. A subclass calls TakeOver first, because
 * MakeOwnerDrawn, ClientSize, Redraw and Command all act on the stored window or parent.
 * TransparentLabel turns a static control into an owner-drawn one, never erases its background,
 * and paints its text in one line across the whole client area.
 */
#include "common/controls/skinned_control.h"

namespace kvr::controls {

bool SkinnedControl::TakeOver(WindowRef dialog, int id) {
  WindowRef control = ui_.windows.Control(dialog, id);
  if (!control) return false;
  window_ = control;
  parent_ = dialog;
  id_ = id;
  // The fields are set before Subclass, so the handler already has window_, parent_ and id_ when
  // messages start to arrive.
  ui_.windows.Subclass(control, *this);
  return true;
}

void SkinnedControl::MakeOwnerDrawn(uint32_t typeMask, uint32_t ownerDraw) {
  uint32_t style = ui_.windows.Style(window_);
  // Only the bits in typeMask are replaced, and the style is written only when they differ. All
  // other style bits stay as they were.
  if ((style & typeMask) != ownerDraw) ui_.windows.SetStyle(window_, (style & ~typeMask) | ownerDraw);
}

Size SkinnedControl::ClientSize() {
  Rect bounds = ui_.windows.Bounds(window_);
  return {bounds.Width(), bounds.Height()};
}

void SkinnedControl::Redraw() {
  ui_.windows.Invalidate(window_);
  ui_.windows.Update(window_);
}

void SkinnedControl::Command() {
  // The wParam carries the control's id and the lParam carries its window, which is the usual
  // layout of a command message.
  ui_.windows.Send(parent_, platform::msg::kCommand, static_cast<uintptr_t>(id_), static_cast<intptr_t>(window_));
}

bool TransparentLabel::Attach(int id, WindowRef dialog, FontRef font, Colour colour) {
  if (!TakeOver(dialog, id)) return false;
  MakeOwnerDrawn(platform::style::kStaticTypeMask, platform::style::kOwnerDrawStatic);
  // A null font falls back to the font of the dialog that owns the control.
  font_ = font ? font : ui_.windows.DialogFont(dialog);
  colour_ = colour;
  return true;
}

intptr_t TransparentLabel::OnMessage(WindowRef window, uint32_t message, uintptr_t, intptr_t, bool& handled) {
  if (message == platform::msg::kEraseBackground) {
    // Reporting the erase as done without drawing anything leaves the dialog's picture showing
    // behind the label.
    handled = true;
    return 1;
  }
  // Any other message leaves handled as it was and returns 0.
  if (message != platform::msg::kPaint) return 0;
  handled = true;
  Size size = ClientSize();
  auto canvas = ui_.windows.BeginPaint(window);
  canvas->SetFont(font_);
  // The rectangle starts at the origin and spans the whole client size taken from the control's
  // bounds.
  DrawLabel(*canvas, ui_.windows.Text(window), {0, 0, size.width, size.height},
            platform::kTextLeft | platform::kTextVCentre | platform::kTextSingleLine);
  return 0;
}

void TransparentLabel::DrawLabel(Canvas& canvas, const std::string& text, const Rect& rect, uint32_t format) {
  canvas.SetTextColour(colour_);
  canvas.DrawText(text, rect, format);
}

void DrawEmbossedText(Canvas& canvas, const std::string& text, const Rect& rect, uint32_t format, Colour colour) {
  canvas.SetTextColour(platform::kWhite);
  // The shadow is drawn first, so the text in `colour` lands on top of it.
  canvas.DrawText(text, rect.Offset(1, 1), format);
  canvas.SetTextColour(colour);
  canvas.DrawText(text, rect, format);
}

}  // namespace kvr::controls
