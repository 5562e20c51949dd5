/*
 * Paints the login dialogs' push button, check box and label over a kept copy of the parent's
 * pixels beneath each control. The first erase or paint takes that copy, so later changes behind
 * the control do not show. The button builds its frame, grey ramp and caption off screen from its
 * tracking state, then copies the result through a rounded clip. The check box holds its own check
 * state, answers the get-check and set-check messages, and draws its frames and tick straight on
 * the screen.
 */
#include "login/controls/skinned_controls.h"

namespace kvr::login {

namespace msg = platform::msg;
namespace style = platform::style;
using platform::kWhite;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

// The same corner size is used for the frames and for the final clip, so the clipped outline
// follows the drawn frame.
constexpr Size kCorner{15, 15};
constexpr Colour kFocusFrame = 0x3C3C3C;
constexpr Colour kFrame = 0x878787;
constexpr Colour kPressedText = 0x3F3F7F;
constexpr Colour kDisabledText = 0x9D9D9D;
constexpr uint32_t kOneLine = platform::kTextSingleLine | platform::kTextVCentre;

// The pixels of the parent under the control, taken once.
std::unique_ptr<platform::Bitmap> Snapshot(controls::Ui& ui, WindowRef parent, WindowRef control) {
  // The control's bounds set both the bitmap's size and the point on the parent's canvas to copy
  // from.
  Rect bounds = ui.windows.Bounds(control);
  auto snapshot = ui.drawing.CreateBitmap({bounds.Width(), bounds.Height()});
  auto screen = ui.windows.WindowCanvas(parent);
  snapshot->Copy({0, 0, bounds.Width(), bounds.Height()}, *screen, {bounds.left, bounds.top});
  return snapshot;
}

// A grey from `base` at the bottom row rising by 96 over the height.
void GreyRamp(platform::Bitmap& bitmap, int base) {
  Size size = bitmap.Extent();
  std::vector<Colour> pixels(static_cast<size_t>(size.width) * static_cast<size_t>(size.height));
  for (int y = 0; y < size.height; ++y) {
    int row = size.height - 1 - y;
    // The grey comes from integer arithmetic on the row counted from the bottom. For a 16-pixel
    // height and base 71, the bottom row is 71 + 96 * 1 / 16 = 77 and the top row is 71 + 96 =
    // 167.
    int grey = base + 96 * (row + 1) / size.height;
    for (int x = 0; x < size.width; ++x) pixels[static_cast<size_t>(y * size.width + x)] = platform::Rgb(grey, grey, grey);
  }
  bitmap.SetPixels(pixels);
}

void WashOut(platform::Bitmap& bitmap) {
  std::vector<Colour> pixels = bitmap.Pixels();
  for (Colour& c : pixels)
    c = platform::Rgb(platform::Red(c) / 2 + 80, platform::Green(c) / 2 + 80, platform::Blue(c) / 2 + 80);
  bitmap.SetPixels(pixels);
}

}  // namespace

// ---- CMyButton ----

bool CMyButton::Attach(int id, WindowRef dialog, FontRef font, Colour textColour) {
  // Attach refuses once a snapshot exists (after the first erase or paint) or when the control
  // cannot be taken over. A null font falls back to the dialog's font.
  if (snapshot_ || !TakeOver(dialog, id)) return false;
  MakeOwnerDrawn(style::kButtonTypeMask, style::kOwnerDrawButton);
  font_ = font ? font : ui_.windows.DialogFont(dialog);
  textColour_ = textColour;
  return true;
}

intptr_t CMyButton::OnMessage(WindowRef window, uint32_t message, uintptr_t, intptr_t lParam, bool& handled) {
  switch (message) {
    case msg::kEraseBackground:
      // Nothing is erased here, because the paint lays the snapshot down as the background;
      // returning 1 reports the erase as done.
      if (!snapshot_) snapshot_ = Snapshot(ui_, parent_, window);
      handled = true;
      return 1;
    case msg::kPaint:
      Paint();
      handled = true;
      return 0;
    default:
      // Mouse messages go to the tracking state, which decides whether they were handled, redraws
      // on a state change and sends the command when a press is released inside the button.
      handled = tracking_.OnMouse(ui_.windows, window, message, platform::UnpackPoint(lParam), ClientSize(),
                                  [this] { Redraw(); }, [this] { Command(); });
      return 0;
  }
}

void CMyButton::Paint() {
  Size size = ClientSize();
  Rect all{0, 0, size.width, size.height};
  // Made on first use: a paint may come before any erase.
  if (!snapshot_) snapshot_ = Snapshot(ui_, parent_, window_);
  auto image = ui_.drawing.CreateBitmap(size);
  image->Copy(all, *snapshot_, {0, 0});
  // The two-pixel focus frame is drawn first so that the one-pixel frame lies over its outer edge.
  if (ui_.windows.Focus() == window_) image->FrameRounded(all, kCorner, kFocusFrame, 2);
  image->FrameRounded(all, kCorner, kFrame, 1);
  image->SetFont(font_);
  std::string text = ui_.windows.Text(window_);
  uint32_t format = platform::kTextCentre | kOneLine;
  if (!ui_.windows.IsEnabled(window_)) {
    WashOut(*image);
    controls::DrawEmbossedText(*image, text, all, format, kFrame);
  } else if (tracking_.state() == controls::PushTracking::kHover) {
    GreyRamp(*image, 71);
    image->SetTextColour(kWhite);
    image->DrawText(text, all, format);
  } else if (tracking_.state() == controls::PushTracking::kPressed) {
    GreyRamp(*image, 48);
    // The dark caption is then overdrawn by a white one a pixel lower, so only the dark caption's
    // upper edge stays visible.
    image->SetTextColour(kPressedText);
    image->DrawText(text, all, format);
    image->SetTextColour(kWhite);
    image->DrawText(text, all.Offset(0, 1), format);
  } else {
    image->SetTextColour(textColour_);
    image->DrawText(text, all, format);
  }
  auto screen = ui_.windows.BeginPaint(window_);
  // Clipping to the rounded outline leaves the screen's pixels outside the corners untouched.
  screen->ClipRounded(all, kCorner);
  screen->Copy(all, *image, {0, 0});
}

// ---- CMyCheckButton ----

bool CMyCheckButton::Attach(int id, WindowRef dialog, FontRef font, Colour textColour) {
  if (snapshot_) return false;
  WindowRef control = ui_.windows.Control(dialog, id);
  if (!control) return false;
  // The control's own check state before it becomes owner-drawn.
  checked_ = static_cast<int32_t>(ui_.windows.Send(control, msg::kGetCheck, 0, 0));
  TakeOver(dialog, id);
  MakeOwnerDrawn(style::kButtonTypeMask, style::kOwnerDrawButton);
  font_ = font ? font : ui_.windows.DialogFont(dialog);
  textColour_ = textColour;
  return true;
}

intptr_t CMyCheckButton::OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t, bool& handled) {
  handled = true;
  switch (message) {
    case msg::kEraseBackground:
      if (!snapshot_) snapshot_ = Snapshot(ui_, parent_, window);
      return 1;
    case msg::kPaint: Paint(); return 0;
    case msg::kLeftDown:
      // A press toggles the state at once, with no release or capture involved.
      checked_ = checked_ ? 0 : 1;
      Redraw();
      return 0;
    case msg::kGetCheck: return checked_;
    case msg::kSetCheck:
      // Any nonzero wParam is stored as given and reads back as checked; the control redraws only
      // when the value changes.
      if (checked_ != static_cast<int32_t>(wParam)) {
        checked_ = static_cast<int32_t>(wParam);
        Redraw();
      }
      return 0;
    default: handled = false; return 0;
  }
}

void CMyCheckButton::Paint() {
  Size size = ClientSize();
  if (!snapshot_) snapshot_ = Snapshot(ui_, parent_, window_);
  auto screen = ui_.windows.BeginPaint(window_);
  screen->Copy({0, 0, size.width, size.height}, *snapshot_, {0, 0});
  // The 8-pixel box is centred vertically. For a 12-pixel-high control, top is 2, the outer frame
  // covers rows 0 to 11 and the box covers rows 2 to 9.
  int top = (size.height - 8) / 2;
  Rect box{2, top, 10, top + 8};
  screen->Frame3d({0, top - 2, 12, top + 10}, 0x9D9D9D, kWhite);
  screen->Frame3d({1, top - 1, 11, top + 9}, 0x6C6C6C, 0xEBEBEB);
  screen->SetFont(font_);
  std::string text = ui_.windows.Text(window_);
  Rect textRect{15, 0, size.width, size.height};
  uint32_t format = platform::kTextLeft | kOneLine;
  if (!ui_.windows.IsEnabled(window_)) {
    controls::DrawEmbossedText(*screen, text, textRect, format, kDisabledText);
    // A disabled box gets a flat grey fill and returns before any focus frame or tick is drawn.
    screen->Fill(box, 0xE0E0E0);
    return;
  }
  screen->SetTextColour(textColour_);
  screen->DrawText(text, textRect, format);
  if (ui_.windows.Focus() == window_) {
    Size extent = screen->MeasureText(text);
    int textTop = (size.height - extent.height) / 2;
    screen->FocusFrame({14, textTop - 1, 16 + extent.width + 1, textTop + extent.height + 1});
  }
  screen->Fill(box, kWhite);
  if (checked_) {
    for (int i = 0; i < 3; ++i) {
      // Each pass draws one row of a two-stroke tick, shifted down by i. With the box at x 2 and
      // top t, pass 0 runs from (3, t+3) to (5, t+5) to (9, t+1).
      Point a{box.left + 1, box.top + 3 + i}, b{box.left + 3, box.top + 5 + i}, c{box.left + 7, box.top + 1 + i};
      screen->Line(a, b, platform::kBlack, 1);
      screen->Line(b, c, platform::kBlack, 1);
    }
  }
}

// ---- CMyStaticText ----

void CMyStaticText::DrawLabel(platform::Canvas& canvas, const std::string& text, const Rect& rect, uint32_t format) {
  if (ui_.windows.IsEnabled(window_)) {
    TransparentLabel::DrawLabel(canvas, text, rect, format);
  } else {
    controls::DrawEmbossedText(canvas, text, rect, format, kDisabledText);
  }
}

}  // namespace kvr::login
