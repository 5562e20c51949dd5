// Software drawing into 32-bit pixels: the virtual desktop's device
// contexts and bitmaps. Follows GDI's rules where the dialogs depend on
// them (right/bottom edges outside, LineTo leaves out the end point, white
// as the transparent colour of transparent copies).
#pragma once

#include <memory>
#include <vector>

#include "platform/ports/drawing_port.h"

namespace kvr::platform::sim {

struct PixelBuffer {
  int width = 0;
  int height = 0;
  std::vector<Colour> pixels;

  PixelBuffer(int w, int h, Colour fill = kWhite)
      : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}
};

class PixelCanvas : public Bitmap {
 public:
  // A whole buffer of its own (a bitmap).
  explicit PixelCanvas(Size size, Colour fill = kWhite);
  // A window's part of a shared surface: `area` in surface coordinates is
  // the canvas's (0, 0)-based client area.
  PixelCanvas(std::shared_ptr<PixelBuffer> surface, const Rect& area);

  Size Extent() const override;
  Colour Pixel(Point p) const override;
  void SetPixel(Point p, Colour colour) override;
  void Fill(const Rect& rect, Colour colour) override;
  void Copy(const Rect& dest, const Canvas& source, Point from) override;
  void Stretch(const Rect& dest, const Canvas& source, const Rect& from) override;
  void CopyTransparent(const Rect& dest, const Canvas& source, const Rect& from, Colour transparent) override;
  void SetFont(FontRef font) override { font_ = std::move(font); }
  void SetTextColour(Colour colour) override { textColour_ = colour; }
  void DrawText(const std::string& utf8, const Rect& rect, uint32_t format) override;
  Size MeasureText(const std::string& utf8) override;
  void Line(Point from, Point to, Colour colour, int width) override;
  void Frame(const Rect& rect, Colour colour) override;
  void Frame3d(const Rect& rect, Colour topLeft, Colour bottomRight) override;
  void FrameRounded(const Rect& rect, Size ellipse, Colour colour, int width) override;
  void FocusFrame(const Rect& rect) override;
  void ClipRounded(const Rect& rect, Size ellipse) override;
  std::vector<Colour> Pixels() const override;
  void SetPixels(const std::vector<Colour>& pixels) override;

  // Blends `colour` over a pixel with coverage 0..255 (text edges).
  void Blend(Point p, Colour colour, int coverage);

 private:
  bool Visible(Point p) const;
  Colour* At(Point p) const;

  std::shared_ptr<PixelBuffer> surface_;
  Rect area_;
  Rect roundClip_;
  Size roundEllipse_;
  FontRef font_;
  Colour textColour_ = kBlack;
};

// Whether a point lies inside a rounded rectangle with an `ellipse`-sized corner.
bool InsideRounded(const Rect& rect, Size ellipse, Point p);

}  // namespace kvr::platform::sim
