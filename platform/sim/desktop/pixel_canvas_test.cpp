/*
 * Checks the software canvas against the GDI edge rules the dialogs rely on, white-keyed
 * transparent copies, rounded clipping, text placement and glyph coverage through the font engine.
 * It also checks that the BMP decoder reads rows bottom-up and refuses a cut-off file. Each test
 * fills a small canvas with a known colour, so any pixel that changed stands out from the
 * background.
 */
#include "platform/sim/desktop/pixel_canvas.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop/bitmap_resources.h"
#include "platform/sim/desktop/font_engine.h"

namespace kvr::platform::sim {
namespace {

// Holds nothing but a spec; the canvas reads the face and height from it when measuring and
// drawing.
struct TestFont : Font {
  explicit TestFont(const FontSpec& s) : spec(s) {}
  const FontSpec& Spec() const override { return spec; }
  FontSpec spec;
};

TEST(PixelCanvas, FramesAndLinesFollowGdiEdges) {
  // The 0x111111 fill marks pixels the frame leaves alone, such as the inner point (1, 1).
  PixelCanvas canvas(Size{6, 5}, 0x111111);
  // On a 6 x 5 rectangle the right and bottom edges take the second colour over their full length.
  // That makes the corners (5, 0) and (0, 4) bottom-right coloured, while the left edge keeps the
  // first colour down to y 3.
  canvas.Frame3d({0, 0, 6, 5}, 0xAAAAAA, 0xBBBBBB);
  EXPECT_EQ(canvas.Pixel({0, 0}), 0xAAAAAAu);
  EXPECT_EQ(canvas.Pixel({5, 0}), 0xBBBBBBu);  // top-right: the right edge runs the full height
  EXPECT_EQ(canvas.Pixel({0, 4}), 0xBBBBBBu);  // bottom-left: the bottom edge runs the full width
  EXPECT_EQ(canvas.Pixel({0, 3}), 0xAAAAAAu);
  EXPECT_EQ(canvas.Pixel({1, 1}), 0x111111u);

  PixelCanvas line(Size{5, 1}, kWhite);
  // From x 0 to x 4 on a 5-pixel row, pixels 0 to 3 turn black.
  line.Line({0, 0}, {4, 0}, kBlack, 1);
  EXPECT_EQ(line.Pixel({3, 0}), kBlack);
  EXPECT_EQ(line.Pixel({4, 0}), kWhite);  // LineTo leaves out the end point
}

TEST(PixelCanvas, TransparentCopySkipsWhiteAndRoundClipCutsCorners) {
  // The default fill is white, so the second source pixel equals the transparent colour and must
  // not be copied.
  PixelCanvas source(Size{2, 1});
  source.SetPixel({0, 0}, 0x123456);  // (1, 0) stays white
  PixelCanvas dest(Size{2, 1}, 0x777777);
  dest.CopyTransparent({0, 0, 2, 1}, source, {0, 0, 2, 1}, kWhite);
  EXPECT_EQ(dest.Pixel({0, 0}), 0x123456u);
  EXPECT_EQ(dest.Pixel({1, 0}), 0x777777u);

  // With a 20 x 20 clip and 15 x 15 corners, the corner pixel (0, 0) falls outside the rounded
  // shape and keeps its black fill. The middle of the top edge and the centre take the white fill.
  PixelCanvas clipped(Size{20, 20}, kBlack);
  clipped.ClipRounded({0, 0, 20, 20}, {15, 15});
  clipped.Fill({0, 0, 20, 20}, kWhite);
  EXPECT_EQ(clipped.Pixel({0, 0}), kBlack);
  EXPECT_EQ(clipped.Pixel({10, 0}), kWhite);
  EXPECT_EQ(clipped.Pixel({10, 10}), kWhite);
}

TEST(PixelCanvas, TextIsCentredAndStaysInItsRectangle) {
  std::string why;
  // Text drawing needs the font engine; when the assertion fails it prints the reason the engine
  // is not ready.
  ASSERT_TRUE(FontEngine::Instance().Ready(&why)) << why;
  PixelCanvas canvas(Size{100, 30}, kWhite);
  FontSpec spec;
  spec.height = 14;
  spec.face = "Times New Roman";
  canvas.SetFont(std::make_shared<TestFont>(spec));
  canvas.SetTextColour(kBlack);
  // The measured height must equal the spec's 14 pixels; the width only has to exceed 20 for six
  // characters.
  Size size = canvas.MeasureText("Resize");
  EXPECT_GT(size.width, 20);
  EXPECT_EQ(size.height, 14);
  // The rectangle runs from x 20 to x 80, so its centre is x 50. The ink's midpoint must land
  // within two pixels of 50, and no ink may fall outside the rectangle.
  canvas.DrawText("Resize", {20, 5, 80, 25}, kTextCentre | kTextVCentre | kTextSingleLine);
  int inkLeft = 100, inkRight = -1;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x)
      if (canvas.Pixel({x, y}) != kWhite) {
        EXPECT_TRUE(Rect({20, 5, 80, 25}).Contains({x, y})) << x << "," << y;
        inkLeft = std::min(inkLeft, x);
        inkRight = std::max(inkRight, x);
      }
  ASSERT_LE(inkLeft, inkRight);
  EXPECT_LE(std::abs((inkLeft + inkRight) / 2 - 50), 2);
}

TEST(PixelCanvas, CjkHebrewAndCyrillicTextGetsGlyphs) {
  FontSpec spec;
  spec.height = 16;
  for (const char* text : {"\xE6\x97\xA5\xE6\x9C\xAC", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD0\x94\xD0\xB0",
                           "\xED\x95\x9C\xEA\xB5\xAD"}) {
    // Each UTF-8 string, drawn with a 16-pixel font whose face is left at the FontSpec default,
    // must leave more than 20 non-white pixels on this 80 x 20 canvas.
    PixelCanvas canvas(Size{80, 20}, kWhite);
    canvas.SetFont(std::make_shared<TestFont>(spec));
    canvas.DrawText(text, {0, 0, 80, 20}, kTextSingleLine);
    int ink = 0;
    for (Colour c : canvas.Pixels()) ink += c != kWhite;
    EXPECT_GT(ink, 20) << text;
  }
}

TEST(Bmp, DecodesBottomUpRowsWithPadding) {
  // 2 x 2, 24 bits: rows of 6 bytes padded to 8, stored bottom row first.
  std::vector<uint8_t> bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
                              1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Rows are stored bottom first and each pixel as blue, green, red. The first row inserted
  // therefore lands at y 1, and its bytes 03 02 01 read back as Rgb(1, 2, 3).
  bmp.insert(bmp.end(), {0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0, 0});  // bottom: (1,2,3), white
  bmp.insert(bmp.end(), {0x30, 0x20, 0x10, 0x00, 0x00, 0x00, 0, 0});  // top: (0x10,0x20,0x30), black
  auto canvas = DecodeBmp(bmp.data(), bmp.size());
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->Pixel({0, 0}), Rgb(0x10, 0x20, 0x30));
  EXPECT_EQ(canvas->Pixel({1, 0}), kBlack);
  EXPECT_EQ(canvas->Pixel({0, 1}), Rgb(1, 2, 3));
  EXPECT_EQ(canvas->Pixel({1, 1}), kWhite);
  // Cut to 60 bytes, the file keeps only part of the two padded rows its header describes, and the
  // decoder must return nothing.
  bmp.resize(60);
  EXPECT_FALSE(DecodeBmp(bmp.data(), bmp.size()));
}

}  // namespace
}  // namespace kvr::platform::sim
