// The drawing port: what the dialogs need of GDI. Device contexts are
// canvases; bitmaps are canvases that outlive a paint. Colours are Windows
// colour values (0x00BBGGRR) so that the numbers the dialogs use stay as
// they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr::platform {

using Colour = uint32_t;  // 0x00BBGGRR

constexpr Colour Rgb(int r, int g, int b) {
  return static_cast<Colour>((r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16);
}
constexpr int Red(Colour c) { return static_cast<int>(c & 0xFF); }
constexpr int Green(Colour c) { return static_cast<int>(c >> 8 & 0xFF); }
constexpr int Blue(Colour c) { return static_cast<int>(c >> 16 & 0xFF); }
constexpr Colour kWhite = 0xFFFFFF;
constexpr Colour kBlack = 0x000000;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};

// Right and bottom are outside, as in Windows.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool Empty() const { return right <= left || bottom <= top; }
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  bool operator==(const Rect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// Character sets and families as Windows numbers them.
constexpr int kAnsiCharset = 0;
constexpr int kDefaultCharset = 1;
constexpr int kShiftJisCharset = 128;
constexpr int kFamilySwiss = 0x20;
constexpr int kFamilyScript = 0x40;
constexpr int kVariablePitch = 2;

struct FontSpec {
  int height = 0;  // pixels, character height (Windows's negative lfHeight)
  int weight = 400;  // 0 any, 400 normal, 700 bold
  int charset = kAnsiCharset;
  int pitchAndFamily = 0;
  std::string face;  // UTF-8; empty: the system's choice for the family
};

class Font {
 public:
  virtual ~Font() = default;
  virtual const FontSpec& Spec() const = 0;
};
using FontRef = std::shared_ptr<const Font>;

// Text layout flags, Windows's DT_ values.
enum TextFormat : uint32_t {
  kTextLeft = 0x0,
  kTextCentre = 0x1,
  kTextVCentre = 0x4,
  kTextWordBreak = 0x10,
  kTextSingleLine = 0x20,
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual Size Extent() const = 0;
  virtual Colour Pixel(Point p) const = 0;
  virtual void SetPixel(Point p, Colour colour) = 0;
  virtual void Fill(const Rect& rect, Colour colour) = 0;

  // Copy `dest`-sized block from `source` at `from` (BitBlt).
  virtual void Copy(const Rect& dest, const Canvas& source, Point from) = 0;
  virtual void Stretch(const Rect& dest, const Canvas& source, const Rect& from) = 0;
  // Like Stretch, but source pixels of colour `transparent` leave the destination as it was.
  virtual void CopyTransparent(const Rect& dest, const Canvas& source, const Rect& from, Colour transparent) = 0;

  virtual void SetFont(FontRef font) = 0;
  virtual void SetTextColour(Colour colour) = 0;
  // Transparent background always: the dialogs never paint text boxes.
  virtual void DrawText(const std::string& utf8, const Rect& rect, uint32_t format) = 0;
  // Width and height of one line of text in the current font.
  virtual Size MeasureText(const std::string& utf8) = 0;

  // A pen line from `from` to `to`, the end point left out (LineTo).
  virtual void Line(Point from, Point to, Colour colour, int width) = 0;
  virtual void Frame(const Rect& rect, Colour colour) = 0;
  // Top and left edges in one colour, bottom and right in the other (Draw3dRect).
  virtual void Frame3d(const Rect& rect, Colour topLeft, Colour bottomRight) = 0;
  // The outline of a rounded rectangle with an `ellipse`-sized corner (RoundRect with a hollow brush).
  virtual void FrameRounded(const Rect& rect, Size ellipse, Colour colour, int width) = 0;
  // The dotted focus rectangle (drawn by inverting).
  virtual void FocusFrame(const Rect& rect) = 0;
  // From now on drawing reaches only the inside of this rounded rectangle; an empty rect clips nothing.
  virtual void ClipRounded(const Rect& rect, Size ellipse) = 0;
};

// A bitmap selected into its own memory context.
class Bitmap : public Canvas {
 public:
  // Every pixel, row by row from the top (for the shading rules).
  virtual std::vector<Colour> Pixels() const = 0;
  virtual void SetPixels(const std::vector<Colour>& pixels) = 0;
};

class DrawingPort {
 public:
  virtual ~DrawingPort() = default;

  // White, at the screen's depth.
  virtual std::unique_ptr<Bitmap> CreateBitmap(Size size) = 0;
  // A bitmap resource of the program's module or of the library module named `module` (null on none).
  virtual std::unique_ptr<Bitmap> LoadBitmap(const std::string& module, int id) = 0;
  // 8-bit grey through a 256-entry grey palette, rows from the top, `size.width` bytes each.
  virtual std::unique_ptr<Bitmap> GreyBitmap(Size size, const std::vector<uint8_t>& grey) = 0;
  virtual FontRef CreateFont(const FontSpec& spec) = 0;
};

}  // namespace kvr::platform
