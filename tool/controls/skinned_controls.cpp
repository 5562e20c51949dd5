/*
 * Bitmap-skinned controls for the resizing tool: a push button, a progress bar, a slider and a
 * message box. Each control takes its pictures by resource number and sizes itself to its main
 * bitmap; the button picture, slider thumb and message picture are copied with white left out. The
 * button hands mouse messages to a push tracker, while the slider tracks the mouse itself and
 * reports every move to its parent as kUser + 1 with the position in percent. The message box is a
 * modal dialog that lays itself out and creates its buttons on kInitDialog, then ends with the id
 * of the command it receives.
 */
#include "tool/controls/skinned_controls.h"

#include <algorithm>

namespace kvr::tool {

namespace msg = platform::msg;
namespace style = platform::style;
using platform::kWhite;
using platform::Point;
using platform::Rect;
using platform::Size;

const char* const kJapaneseFace = "MS UI Gothic";

// Both kinds are 14 high; Japanese systems get weight 0, the Shift-JIS charset and the Japanese
// face, and every other language gets weight 400, ANSI and Times New Roman.
platform::FontSpec ButtonFontSpec(uint16_t systemLanguage) {
  platform::FontSpec spec;
  spec.height = 14;
  if (systemLanguage == kJapanese) {
    spec.weight = 0;
    spec.charset = platform::kShiftJisCharset;
    spec.pitchAndFamily = platform::kFamilyScript | platform::kVariablePitch;
    spec.face = kJapaneseFace;
  } else {
    spec.weight = 400;
    spec.charset = platform::kAnsiCharset;
    spec.pitchAndFamily = platform::kFamilySwiss;
    spec.face = "Times New Roman";
  }
  return spec;
}

namespace {

// A bitmap that did not load gives an empty size, so the control lays out at zero size instead of
// failing.
Size SizeOf(const std::unique_ptr<platform::Bitmap>& bitmap) { return bitmap ? bitmap->Extent() : Size{}; }

void PlaceAt(controls::Ui& ui, WindowRef window, int x, int y, Size size) {
  ui.windows.Move(window, {x, y, x + size.width, y + size.height});
}

}  // namespace

// ---- CBmpButton ----

CBmpButton::CBmpButton(controls::Ui& ui, uint16_t systemLanguage)
    : SkinnedControl(ui), font_(ui.drawing.CreateFont(ButtonFontSpec(systemLanguage))) {}

bool CBmpButton::Attach(int id, WindowRef dialog) {
  // The dialog's own control is turned owner-drawn, and its present caption becomes the text Paint
  // draws.
  if (!TakeOver(dialog, id)) return false;
  MakeOwnerDrawn(style::kButtonTypeMask, style::kOwnerDrawButton);
  text_ = ui_.windows.Text(window_);
  return true;
}

bool CBmpButton::Create(WindowRef parent, int id, const Rect& bounds, const std::string& text) {
  platform::ControlTemplate control{id, "Button", text, style::kOwnerDrawButton | style::kVisible, bounds};
  if (!ui_.windows.CreateControl(parent, control)) return false;
  return Attach(id, parent);
}

// An id of zero leaves that state without a picture, and Paint then falls back to the normal one;
// the drawn area is the size of the normal bitmap.
void CBmpButton::SetBitmaps(int normal, int pressed, int hover) {
  normal_ = normal ? ui_.drawing.LoadBitmap("", normal) : nullptr;
  pressed_ = pressed ? ui_.drawing.LoadBitmap("", pressed) : nullptr;
  hover_ = hover ? ui_.drawing.LoadBitmap("", hover) : nullptr;
  size_ = SizeOf(normal_);
}

void CBmpButton::SetText(const std::string& text) {
  text_ = text;
  // The one-argument form drops any custom colour; the two-argument form calls it first and then
  // sets the colour again.
  hasTextColour_ = false;
  if (window_) ui_.windows.SetText(window_, text);
}

void CBmpButton::SetText(const std::string& text, Colour colour) {
  SetText(text);
  textColour_ = colour;
  hasTextColour_ = true;
}

intptr_t CBmpButton::OnMessage(WindowRef window, uint32_t message, uintptr_t, intptr_t lParam, bool& handled) {
  if (message == msg::kPaint) {
    Paint();
    handled = true;
    return 0;
  }
  // Every other message goes to the push tracker, which redraws when the state changes and sends
  // the command on a click; handled is whatever the tracker reports.
  handled = tracking_.OnMouse(ui_.windows, window, message, platform::UnpackPoint(lParam), ClientSize(),
                              [this] { Redraw(); }, [this] { Command(); });
  return 0;
}

void CBmpButton::Paint() {
  auto canvas = ui_.windows.BeginPaint(window_);
  const platform::Bitmap* picture = normal_.get();
  Colour text = platform::kBlack;
  switch (tracking_.state()) {
    case controls::PushTracking::kNormal:
      // The custom text colour applies only in the normal state; hover and pressed always draw
      // black text.
      if (hasTextColour_) text = textColour_;
      break;
    case controls::PushTracking::kHover:
      if (hover_) picture = hover_.get();
      break;
    case controls::PushTracking::kPressed:
      if (pressed_) picture = pressed_.get();
      break;
  }
  Rect area{0, 0, size_.width, size_.height};
  // The picture is copied at its own size from the top-left corner, while the text is centred over
  // the whole client area, which may be larger.
  if (picture) canvas->CopyTransparent(area, *picture, area, kWhite);
  canvas->SetFont(font_);
  canvas->SetTextColour(text);
  Size client = ClientSize();
  canvas->DrawText(text_, {0, 0, client.width, client.height},
                   platform::kTextCentre | platform::kTextVCentre | platform::kTextSingleLine);
}

// ---- CBmpProgressCtrl ----

bool CBmpProgressCtrl::Attach(int id, WindowRef dialog) { return TakeOver(dialog, id); }

void CBmpProgressCtrl::SetBitmaps(int empty, int full) {
  empty_ = ui_.drawing.LoadBitmap("", empty);
  full_ = ui_.drawing.LoadBitmap("", full);
  size_ = SizeOf(empty_);
}

void CBmpProgressCtrl::Place(int x, int y) { PlaceAt(ui_, window_, x, y, size_); }

void CBmpProgressCtrl::SetPos(int position) {
  position_ = position;
  // The fill in pixels is position times bitmap width over range_; with a range of 100 and a width
  // of 200, position 30 gives 60 columns.
  int width = position * size_.width / range_;
  if (width > fill_) {
    // Column by column, each shown at once, so the bar visibly runs.
    for (int column = fill_ + 1; column <= width; ++column) {
      // fill_ is set before each Redraw, so every repaint shows one more column.
      fill_ = column;
      Redraw();
    }
  } else if (width == 0) {
    fill_ = 0;
    Redraw();
  } else {
    fill_ = width;  // a shorter bar shows at the next full repaint
  }
}

intptr_t CBmpProgressCtrl::OnMessage(WindowRef window, uint32_t message, uintptr_t, intptr_t, bool& handled) {
  // The erase is claimed as done without drawing, because the paint below covers the full width
  // with the two bitmaps.
  if (message == msg::kEraseBackground) {
    handled = true;
    return 1;
  }
  if (message != msg::kPaint) return 0;
  handled = true;
  auto canvas = ui_.windows.BeginPaint(window);
  // Columns from fill_ onwards come from the empty bitmap and those to the left from the full one;
  // fill 60 draws full over 0–60 and empty from 60 to the edge.
  if (empty_) canvas->Copy({fill_, 0, size_.width, size_.height}, *empty_, {fill_, 0});
  if (full_) canvas->Copy({0, 0, fill_, size_.height}, *full_, {0, 0});
  return 0;
}

// ---- CBmpSliderCtrl ----

bool CBmpSliderCtrl::Attach(int id, WindowRef dialog) { return TakeOver(dialog, id); }

void CBmpSliderCtrl::SetBitmaps(int background, int fill) {
  background_ = ui_.drawing.LoadBitmap("", background);
  fill_ = ui_.drawing.LoadBitmap("", fill);
  size_ = SizeOf(background_);
}

void CBmpSliderCtrl::Place(int x, int y) { PlaceAt(ui_, window_, x, y, size_); }

void CBmpSliderCtrl::SetThumbBitmap(int thumb) {
  thumb_ = ui_.drawing.LoadBitmap("", thumb);
  thumbSize_ = SizeOf(thumb_);
  // The centre stays half a thumb from each end, so a 20-wide thumb on a 300-wide bar moves
  // between 10 and 290; this reads size_, so SetBitmaps must come first.
  lowest_ = thumbSize_.width / 2;
  highest_ = size_.width - thumbSize_.width / 2;
}

void CBmpSliderCtrl::SetLeftMinimum(uint32_t megabytes, uint32_t totalMegabytes) {
  // The minimum is kept as whole percent of the total, rounded down, with the product taken in 64
  // bits so that megabytes * 100 cannot overflow; a zero total gives 0.
  leftMinimum_ = totalMegabytes ? static_cast<int>(static_cast<uint64_t>(megabytes) * 100 / totalMegabytes) : 0;
}

void CBmpSliderCtrl::SetRightMinimum(uint32_t megabytes, uint32_t totalMegabytes) {
  rightMinimum_ = totalMegabytes ? static_cast<int>(static_cast<uint64_t>(megabytes) * 100 / totalMegabytes) : 0;
}

// The thumb is centred vertically on the band between kBandTop and kBandBottom.
int CBmpSliderCtrl::ThumbTop() const { return (kBandTop + kBandBottom) / 2 - thumbSize_.height / 2; }

void CBmpSliderCtrl::MoveThumb(int centre) {
  // std::max keeps the upper bound no lower than the lower one when the bar is narrower than the
  // thumb, as std::clamp needs.
  centre_ = std::clamp(centre, lowest_, std::max(lowest_, highest_));
  Redraw();
}

void CBmpSliderCtrl::SetPos(int position) {
  // Percent maps linearly onto lowest_..highest_ plus 5 pixels: with 10 and 290, position 50 gives
  // 10 + 140 + 5 = 155, and the result is then clamped.
  MoveThumb(lowest_ + position * (highest_ - lowest_) / 100 + 5);
  position_ = position;
}

void CBmpSliderCtrl::Track(Point p) {
  // The thumb moves once, to where it ends: real windows read it from other
  // threads, which must never see the pointer's place before the minimums.
  int top = ThumbTop();
  int centre = centre_;
  // Only a pointer within the thumb's rows moves the centre; anywhere else, the position is worked
  // out again from the present centre.
  if (p.y >= top && p.y < top + thumbSize_.height) centre = std::clamp(p.x, lowest_, std::max(lowest_, highest_));
  int span = std::max(1, highest_ - lowest_);
  // One pixel short of the right end counts as the end: with a span of 280, centre 289 becomes 290
  // and gives 100 instead of 99.
  int counted = centre == highest_ - 1 ? highest_ : centre;
  int position = (counted - lowest_) * 100 / span;
  // Positions at or beyond a minimum snap to it: left minimum 20 and position 15 give SetPos(20);
  // right minimum 10 and position 95 leave 5 ≤ 10 and give SetPos(90).
  if (position <= leftMinimum_) {
    SetPos(leftMinimum_);
  } else if (100 - position <= rightMinimum_) {
    SetPos(100 - rightMinimum_);
  } else {
    // The thumb stands where the pointer put it; moving it again by the
    // position formula would make it run ahead of the pointer.
    MoveThumb(centre);
    position_ = position;
  }
  // The parent hears the resulting position after every step, snapped or not.
  ui_.windows.Send(parent_, msg::kUser + 1, static_cast<uintptr_t>(position_), 0);
}

intptr_t CBmpSliderCtrl::OnMessage(WindowRef window, uint32_t message, uintptr_t, intptr_t lParam, bool& handled) {
  handled = true;
  switch (message) {
    case msg::kEraseBackground: return 1;
    case msg::kLeftDown:
      ui_.windows.SetCapture(window);
      // Capture keeps mouse moves coming after the pointer leaves the bar; moves count only while
      // this window still holds it.
      tracking_ = true;
      Track(platform::UnpackPoint(lParam));
      return 0;
    case msg::kMouseMove:
      if (tracking_ && ui_.windows.Capture() == window) Track(platform::UnpackPoint(lParam));
      return 0;
    case msg::kLeftUp:
      tracking_ = false;
      ui_.windows.ReleaseCapture();
      return 0;
    case msg::kPaint: {
      auto canvas = ui_.windows.BeginPaint(window);
      if (background_) canvas->Copy({0, 0, size_.width, size_.height}, *background_, {0, 0});
      // The fill bitmap covers from the left edge up to the thumb's centre.
      if (fill_) canvas->Copy({0, 0, centre_, size_.height}, *fill_, {0, 0});
      if (thumb_) {
        Rect at{centre_ - thumbSize_.width / 2, ThumbTop(), 0, 0};
        at.right = at.left + thumbSize_.width;
        at.bottom = at.top + thumbSize_.height;
        canvas->CopyTransparent(at, *thumb_, {0, 0, thumbSize_.width, thumbSize_.height}, kWhite);
      }
      return 0;
    }
    // Messages not listed are marked unhandled, so they get the default handling.
    default: handled = false; return 0;
  }
}

// ---- CBmpMessageBox ----

CBmpMessageBox::CBmpMessageBox(controls::Ui& ui, uint16_t systemLanguage, std::string text, int background,
                               int picture, FontRef font, std::string firstLabel, bool twoButtons, Labels labels)
    : ui_(ui),
      language_(systemLanguage),
      text_(std::move(text)),
      backgroundId_(background),
      background_(ui.drawing.LoadBitmap("", background)),
      picture_(ui.drawing.LoadBitmap("", picture)),
      size_(SizeOf(background_)),
      pictureSize_(SizeOf(picture_)),
      font_(std::move(font)),
      firstLabel_(std::move(firstLabel)),
      twoButtons_(twoButtons),
      labels_(std::move(labels)) {}

intptr_t CBmpMessageBox::DoModal(WindowRef owner) {
  // The empty dialog resource: a bare popup sized later to the background.
  platform::DialogTemplate dialog;
  // Initialise later moves the window to the background bitmap's size.
  dialog.bounds = {0, 0, 100, 50};
  return ui_.windows.RunModal(dialog, owner, *this);
}

void CBmpMessageBox::Initialise(WindowRef window) {
  auto measure = ui_.windows.WindowCanvas(window);
  measure->SetFont(font_);
  // The text is measured as one line in the message font to choose the background before layout.
  int textWidth = measure->MeasureText(text_).width;
  int w = size_.width, h = size_.height;
  // The text area runs from 4/15 to 14/15 of the width, with w / 15 rounded first; a width of 450
  // gives 120 to 420, starting a sixth of the way down.
  textRect_ = {4 * (w / 15), h / 6, 14 * (w / 15), h};
  // Text wider than 900 pixels swaps in the large background and works out the size and text area
  // again, ending the text at three quarters of the height plus 5.
  if (textWidth > 900) {
    backgroundId_ = bitmaps::kMessageBackgroundLarge;
    background_ = ui_.drawing.LoadBitmap("", backgroundId_);
    size_ = SizeOf(background_);
    w = size_.width;
    h = size_.height;
    textRect_ = {4 * (w / 15), h / 6, 14 * (w / 15), 3 * h / 4 + 5};
  }
  ui_.windows.Move(window, {0, 0, w, h});
  ui_.windows.Centre(window);
  first_ = std::make_unique<CBmpButton>(ui_, language_);
  // Buttons sit between 30 and 7 pixels above the bottom edge, with ids 1 and 2; an empty first
  // label uses labels_.firstDefault.
  first_->Create(window, 1, {200, h - 30, 267, h - 7}, firstLabel_.empty() ? labels_.firstDefault : firstLabel_);
  first_->SetBitmaps(bitmaps::kTextButtonNormal, bitmaps::kTextButtonPressed, bitmaps::kTextButtonHover);
  if (twoButtons_) {
    second_ = std::make_unique<CBmpButton>(ui_, language_);
    second_->Create(window, 2, {280, h - 30, 347, h - 7}, labels_.second);
    second_->SetBitmaps(bitmaps::kTextButtonNormal, bitmaps::kTextButtonPressed, bitmaps::kTextButtonHover);
  }
}

void CBmpMessageBox::Paint(WindowRef window) {
  auto canvas = ui_.windows.BeginPaint(window);
  if (background_) canvas->Copy({0, 0, size_.width, size_.height}, *background_, {0, 0});
  if (picture_) {
    Rect at{size_.width / 10, size_.height / 6, size_.width / 10 + pictureSize_.width,
            size_.height / 6 + pictureSize_.height};
    canvas->CopyTransparent(at, *picture_, {0, 0, pictureSize_.width, pictureSize_.height}, kWhite);
  }
  canvas->SetFont(font_);
  canvas->SetTextColour(platform::kBlack);
  canvas->DrawText(text_, textRect_, platform::kTextLeft | platform::kTextWordBreak);
}

intptr_t CBmpMessageBox::OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                   bool& handled) {
  switch (message) {
    case msg::kInitDialog:
      Initialise(window);
      handled = true;
      return 1;
    case msg::kEraseBackground: handled = true; return 1;
    case msg::kPaint:
      Paint(window);
      handled = true;
      return 0;
    case msg::kHitTest: {
      handled = true;
      Point p = platform::UnpackPoint(lParam);
      Rect screen = ui_.windows.ScreenRect(window);
      // The top 20 pixels answer as caption, which lets the borderless box be dragged there.
      return p.y - screen.top < 20 ? platform::kHitCaption : platform::kHitClient;
    }
    case msg::kCommand:
      handled = true;
      // The low 16 bits of wParam carry the sending control's id, so a button click ends the
      // dialog with 1 or 2.
      ui_.windows.EndDialog(window, static_cast<intptr_t>(wParam & 0xFFFF));
      return 0;
    default: return 0;
  }
}

}  // namespace kvr::tool
