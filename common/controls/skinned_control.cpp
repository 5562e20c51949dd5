#include "common/controls/skinned_control.h"

namespace kvr::controls {

bool SkinnedControl::TakeOver(WindowRef dialog, int id) {
  WindowRef control = ui_.windows.Control(dialog, id);
  if (!control) return false;
  window_ = control;
  parent_ = dialog;
  id_ = id;
  ui_.windows.Subclass(control, *this);
  return true;
}

void SkinnedControl::MakeOwnerDrawn(uint32_t typeMask, uint32_t ownerDraw) {
  uint32_t style = ui_.windows.Style(window_);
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
  ui_.windows.Send(parent_, platform::msg::kCommand, static_cast<uintptr_t>(id_), static_cast<intptr_t>(window_));
}

void DrawEmbossedText(Canvas& canvas, const std::string& text, const Rect& rect, uint32_t format, Colour colour) {
  canvas.SetTextColour(platform::kWhite);
  canvas.DrawText(text, rect.Offset(1, 1), format);
  canvas.SetTextColour(colour);
  canvas.DrawText(text, rect, format);
}

}  // namespace kvr::controls
