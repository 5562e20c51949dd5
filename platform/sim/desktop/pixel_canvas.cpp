/*
 * Draws in software onto a canvas that is a rectangle of a shared pixel buffer, so several
 * canvases can view parts of one surface. Drawing goes through SetPixel or Blend, which clip to
 * the canvas area and to an optional rounded clip. Colours are stored in 24 bits, and 0xFFFFFFFF,
 * returned when reading outside the canvas, is skipped when copying. Text is measured and drawn
 * through the shared FontEngine with the selected font, or a bold 16-pixel default, and is wrapped
 * into lines here. Rectangles are half-open: right and bottom edges are excluded.
 */
#include "platform/sim/desktop/pixel_canvas.h"

#include <algorithm>
#include <cstdlib>

#include "platform/sim/desktop/font_engine.h"

namespace kvr::platform::sim {

bool InsideRounded(const Rect& rect, Size ellipse, Point p) {
  if (!rect.Contains(p)) return false;
  double rx = std::min(ellipse.width, rect.Width()) / 2.0;
  double ry = std::min(ellipse.height, rect.Height()) / 2.0;
  if (rx <= 0 || ry <= 0) return true;
  // Pixel centres against the corner ellipses.
  double px = p.x + 0.5, py = p.y + 0.5;
  double cx = px < rect.left + rx ? rect.left + rx : px > rect.right - rx ? rect.right - rx : px;
  double cy = py < rect.top + ry ? rect.top + ry : py > rect.bottom - ry ? rect.bottom - ry : py;
  double dx = (px - cx) / rx, dy = (py - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

// A new canvas gets its own buffer filled with `fill` and covers all of it.
PixelCanvas::PixelCanvas(Size size, Colour fill)
    : surface_(std::make_shared<PixelBuffer>(size.width, size.height, fill)), area_{0, 0, size.width, size.height} {}

// Shares `surface`; `area` is in buffer coordinates and may reach past the buffer, which At
// checks.
PixelCanvas::PixelCanvas(std::shared_ptr<PixelBuffer> surface, const Rect& area)
    : surface_(std::move(surface)), area_(area) {}

Size PixelCanvas::Extent() const { return {area_.Width(), area_.Height()}; }

// Translates canvas coordinates to buffer coordinates; null outside the buffer even where the area
// extends there.
Colour* PixelCanvas::At(Point p) const {
  int x = area_.left + p.x, y = area_.top + p.y;
  if (x < 0 || y < 0 || x >= surface_->width || y >= surface_->height) return nullptr;
  return &surface_->pixels[static_cast<size_t>(y) * static_cast<size_t>(surface_->width) + static_cast<size_t>(x)];
}

bool PixelCanvas::Visible(Point p) const {
  if (p.x < 0 || p.y < 0 || p.x >= area_.Width() || p.y >= area_.Height()) return false;
  // The rounded clip is in canvas coordinates; an empty clip rectangle means no rounded clip.
  return roundClip_.Empty() || InsideRounded(roundClip_, roundEllipse_, p);
}

Colour PixelCanvas::Pixel(Point p) const {
  if (p.x < 0 || p.y < 0 || p.x >= area_.Width() || p.y >= area_.Height()) return 0xFFFFFFFF;  // CLR_INVALID
  Colour* at = At(p);
  // Also invalid where the area hangs outside the buffer.
  return at ? *at : 0xFFFFFFFF;
}

void PixelCanvas::SetPixel(Point p, Colour colour) {
  if (!Visible(p)) return;
  // The top byte is cleared, so a stored colour never equals the invalid marker.
  if (Colour* at = At(p)) *at = colour & 0xFFFFFF;
}

void PixelCanvas::Blend(Point p, Colour colour, int coverage) {
  if (!Visible(p)) return;
  Colour* at = At(p);
  if (!at) return;
  // Rounded weighted mix: coverage 255 gives the new colour and 0 keeps the old. Under 0, over 255
  // and coverage 128 give (32640 + 127) / 255 = 128.
  auto mix = [coverage](int under, int over) { return (under * (255 - coverage) + over * coverage + 127) / 255; };
  *at = Rgb(mix(Red(*at), Red(colour)), mix(Green(*at), Green(colour)), mix(Blue(*at), Blue(colour)));
}

// Each pixel goes through SetPixel, so clipping applies; an empty or inverted rectangle draws
// nothing.
void PixelCanvas::Fill(const Rect& rect, Colour colour) {
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x) SetPixel({x, y}, colour);
}

void PixelCanvas::Copy(const Rect& dest, const Canvas& source, Point from) {
  // Through a copy, so that a canvas copied onto itself reads the old pixels.
  std::vector<Colour> block;
  // Clamped at zero so an inverted destination does not reserve a huge block.
  block.reserve(static_cast<size_t>(std::max(0, dest.Width() * dest.Height())));
  for (int y = 0; y < dest.Height(); ++y)
    for (int x = 0; x < dest.Width(); ++x) block.push_back(source.Pixel({from.x + x, from.y + y}));
  size_t i = 0;
  for (int y = 0; y < dest.Height(); ++y)
    for (int x = 0; x < dest.Width(); ++x, ++i)
      if (block[i] != 0xFFFFFFFF) SetPixel({dest.left + x, dest.top + y}, block[i]);
}

void PixelCanvas::Stretch(const Rect& dest, const Canvas& source, const Rect& from) {
  // A plain stretch uses the invalid marker as the key, so only points outside the source are
  // skipped.
  CopyTransparent(dest, source, from, 0xFFFFFFFF);
}

void PixelCanvas::CopyTransparent(const Rect& dest, const Canvas& source, const Rect& from, Colour transparent) {
  if (dest.Empty() || from.Empty()) return;
  for (int y = 0; y < dest.Height(); ++y) {
    // Nearest neighbour, rounding down: a destination 4 rows high from a source 2 rows high reads
    // rows 0, 0, 1, 1. The product is widened to long before dividing.
    int sy = from.top + static_cast<int>(static_cast<long>(y) * from.Height() / dest.Height());
    for (int x = 0; x < dest.Width(); ++x) {
      int sx = from.left + static_cast<int>(static_cast<long>(x) * from.Width() / dest.Width());
      Colour c = source.Pixel({sx, sy});
      if (c == 0xFFFFFFFF || c == transparent) continue;
      SetPixel({dest.left + x, dest.top + y}, c);
    }
  }
}

namespace {

FontSpec SpecOf(const FontRef& font) {
  if (font) return font->Spec();
  FontSpec system;  // the system font when none is selected
  // Height 16, weight 700 (bold).
  system.height = 16;
  system.weight = 700;
  return system;
}

// Splits text into lines that fit `width`: at spaces where there are any,
// anywhere inside a word longer than the line (scripts without spaces).
std::vector<std::u32string> WrapLines(const std::u32string& text, int width,
                                      const std::function<int(const std::u32string&)>& measure) {
  std::vector<std::u32string> lines;
  std::u32string line;
  size_t i = 0;
  // `<=` lets the end of the text flush the last line. Empty text gives one empty line, and text
  // ending in a newline gives a trailing empty line.
  while (i <= text.size()) {
    if (i == text.size() || text[i] == U'\n') {
      lines.push_back(line);
      line.clear();
      ++i;
      if (i > text.size()) break;
      continue;
    }
    size_t end = i;
    if (text[i] == U' ') {
      end = i + 1;
    } else {
      while (end < text.size() && text[end] != U' ' && text[end] != U'\n' && text[end] < 0x2E80) ++end;
      if (end == i) end = i + 1;  // one ideograph is a word of its own
    }
    std::u32string word = text.substr(i, end - i);
    // When the word would overflow, the line's trailing spaces are trimmed and the line is
    // emitted; a lone space never causes a break.
    if (!line.empty() && measure(line + word) > width && word != U" ") {
      while (!line.empty() && line.back() == U' ') line.pop_back();
      lines.push_back(line);
      line.clear();
    }
    // A space at the start of any line, including the first, is dropped.
    if (line.empty() && word == U" ") {
      i = end;
      continue;
    }
    if (line.empty() && measure(word) > width) {
      // A word longer than a line breaks between characters.
      for (char32_t c : word) {
        // The line-empty test means every line takes at least one character, even one wider than
        // `width`.
        if (!line.empty() && measure(line + c) > width) {
          lines.push_back(line);
          line.clear();
        }
        line.push_back(c);
      }
    } else {
      line += word;
    }
    i = end;
  }
  return lines;
}

}  // namespace

// The width is the advance of the whole string with newlines counted as characters; the height is
// one line.
Size PixelCanvas::MeasureText(const std::string& utf8) {
  FontSpec spec = SpecOf(font_);
  FontEngine& engine = FontEngine::Instance();
  return {engine.Advance(spec, DecodeUtf8(utf8)), engine.Metrics(spec).Height()};
}

void PixelCanvas::DrawText(const std::string& utf8, const Rect& rect, uint32_t format) {
  FontSpec spec = SpecOf(font_);
  FontEngine& engine = FontEngine::Instance();
  LineMetrics metrics = engine.Metrics(spec);
  std::u32string text = DecodeUtf8(utf8);
  std::vector<std::u32string> lines;
  // Single-line keeps newlines inside the one line. Without word break, the huge width means lines
  // split only at newlines.
  if (format & kTextSingleLine) {
    lines.push_back(text);
  } else if (format & kTextWordBreak) {
    lines = WrapLines(text, rect.Width(), [&](const std::u32string& t) { return engine.Advance(spec, t); });
  } else {
    lines = WrapLines(text, 1 << 30, [&](const std::u32string& t) { return engine.Advance(spec, t); });
  }
  int top = rect.top;
  // Vertical centring applies only to single-line text, as with DT_VCENTER.
  if ((format & kTextSingleLine) && (format & kTextVCentre)) top = rect.top + (rect.Height() - metrics.Height()) / 2;
  // Text is clipped to its rectangle, as DrawText does without DT_NOCLIP.
  auto plot = [&](int x, int y, int coverage) {
    if (rect.Contains({x, y})) Blend({x, y}, textColour_, coverage);
  };
  for (const auto& line : lines) {
    int width = engine.Advance(spec, line);
    int left = rect.left;
    // A line wider than the rectangle gets a negative offset and is clipped on both sides.
    if (format & kTextCentre) left = rect.left + (rect.Width() - width) / 2;
    // Render takes the baseline, so the ascent is added to the line's top.
    engine.Render(spec, line, left, top + metrics.ascent, plot);
    top += metrics.Height();
  }
}

void PixelCanvas::Line(Point from, Point to, Colour colour, int width) {
  // Bresenham, the end point left out.
  int dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
  int sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
  int error = dx + dy;
  Point p = from;
  // Each step paints a width×width square: width 3 covers offsets −1 to 1, width 4 covers −1 to 2.
  // A width of zero or less, or from == to, draws nothing.
  int half = (width - 1) / 2;
  while (!(p == to)) {
    for (int oy = -half; oy < width - half; ++oy)
      for (int ox = -half; ox < width - half; ++ox) SetPixel({p.x + ox, p.y + oy}, colour);
    int twice = 2 * error;
    // `error` tracks the distance to the true line and decides whether x, y or both advance.
    if (twice >= dy) {
      error += dy;
      p.x += sx;
    }
    if (twice <= dx) {
      error += dx;
      p.y += sy;
    }
  }
}

void PixelCanvas::Frame(const Rect& rect, Colour colour) { Frame3d(rect, colour, colour); }

void PixelCanvas::Frame3d(const Rect& rect, Colour topLeft, Colour bottomRight) {
  if (rect.Empty()) return;
  // As Draw3dRect: the right and bottom edges run the full length, so the
  // top-right and bottom-left corners take the second colour.
  Fill({rect.left, rect.top, rect.right - 1, rect.top + 1}, topLeft);
  Fill({rect.left, rect.top, rect.left + 1, rect.bottom - 1}, topLeft);
  Fill({rect.right - 1, rect.top, rect.right, rect.bottom}, bottomRight);
  Fill({rect.left, rect.bottom - 1, rect.right, rect.bottom}, bottomRight);
}

void PixelCanvas::FrameRounded(const Rect& rect, Size ellipse, Colour colour, int width) {
  // Draws the ring between the rounded rectangle and one inset by `width`, whose ellipse shrinks
  // by twice the width. Width 0 draws nothing.
  Rect inner{rect.left + width, rect.top + width, rect.right - width, rect.bottom - width};
  Size innerEllipse{std::max(0, ellipse.width - 2 * width), std::max(0, ellipse.height - 2 * width)};
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x)
      if (InsideRounded(rect, ellipse, {x, y}) && !InsideRounded(inner, innerEllipse, {x, y}))
        SetPixel({x, y}, colour);
}

// Inverts every second pixel, so drawing the same frame twice restores the picture, as
// DrawFocusRect does. The sides start at top + 2 and stop before the bottom row, which the
// horizontal edges already cover.
void PixelCanvas::FocusFrame(const Rect& rect) {
  auto invert = [this](int x, int y) {
    if (Visible({x, y}))
      if (Colour* at = At({x, y})) *at = ~*at & 0xFFFFFF;
  };
  for (int x = rect.left; x < rect.right; x += 2) {
    invert(x, rect.top);
    invert(x, rect.bottom - 1);
  }
  for (int y = rect.top + 2; y < rect.bottom - 1; y += 2) {
    invert(rect.left, y);
    invert(rect.right - 1, y);
  }
}

void PixelCanvas::ClipRounded(const Rect& rect, Size ellipse) {
  // Canvas coordinates; an empty rectangle turns the rounded clip off.
  roundClip_ = rect;
  roundEllipse_ = ellipse;
}

// Row-major; points outside the buffer read as 0xFFFFFFFF.
std::vector<Colour> PixelCanvas::Pixels() const {
  std::vector<Colour> out;
  out.reserve(static_cast<size_t>(area_.Width()) * static_cast<size_t>(area_.Height()));
  for (int y = 0; y < area_.Height(); ++y)
    for (int x = 0; x < area_.Width(); ++x) out.push_back(Pixel({x, y}));
  return out;
}

// Writes row by row and ignores both clips. Too few pixels leave the rest unchanged, and extra
// pixels are ignored.
void PixelCanvas::SetPixels(const std::vector<Colour>& pixels) {
  size_t i = 0;
  for (int y = 0; y < area_.Height(); ++y)
    for (int x = 0; x < area_.Width() && i < pixels.size(); ++x, ++i)
      if (Colour* at = At({x, y})) *at = pixels[i] & 0xFFFFFF;
}

}  // namespace kvr::platform::sim
