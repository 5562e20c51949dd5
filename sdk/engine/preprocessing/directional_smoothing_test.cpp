#include "sdk/engine/preprocessing/directional_smoothing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdk/engine/preprocessing/directional_kernel.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {
namespace {

// Every row through the chunked smoother against the pixel-by-pixel mean, for
// direction fields that keep a chunk's neighbours in one window of directions,
// spread them over several (including the wrap from 119 to 0 and pixels
// without a direction), on images larger and smaller than a bar
// or a chunk of eight, sixteen or thirty-two pixels, textured or with flat
// areas (whose means are their value) broken by lines a bar may just reach.
TEST(DirectionalSmoother, GivesThePixelByPixelMean) {
  struct Pattern {
    std::string name;
    std::function<int(int, int)> at;
  };
  const Pattern fields[] = {
      {"one direction", [](int, int) { return 37; }},
      {"slowly turning past 119", [](int x, int y) { return (112 + x / 4 + y / 5) % 120; }},
      {"eight or nine steps per chunk", [](int x, int y) { return (x * 9 / 8 + y * 13) % 120; }},
      {"twenty steps per chunk of 32", [](int x, int y) { return (x * 5 / 8 + y * 7) % 120; }},
      {"no direction on diagonals, which reach every border",
       [](int x, int y) { return (x + y) % 7 == 0 ? kNoDirection : (x * 2 + y) % 120; }},
      {"every value, background bit set on some",
       [](int x, int y) { return (x * 7 + y * 3) % 128 | (x % 5 == 0 ? 0x80 : 0); }},
  };
  const Pattern images[] = {
      {"textured", [](int x, int y) { return (x / 3 + y / 4) % 3 == 0 ? 255 : (x * x * 31 + y * 17 + x * y) % 256; }},
      // Lines where the reach of the chunk of 32 from column 32 ends: its
      // right and left columns, and six rows from rows whose reach is flat.
      {"flat with lines",
       [](int x, int y) {
         const bool line =
             (x == 69 && y >= 2 && y <= 12) || (x == 26 && y >= 20 && y <= 26) || (y == 40 && x >= 30 && x <= 65);
         return x >= 80 || line ? 0 : 255;
       }},
  };
  // 90 x 20 has chunks of 32 inside the image and one overlapping its neighbour.
  const int sizes[][2] = {{90, 20}, {45, 31}, {14, 14}, {20, 9}, {5, 4}, {100, 64}};
  const char* const laneNames[] = {"SSE2", "AVX2", "AVX-512"};
  for (Lanes lanes : {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2})
    for (const auto& size : sizes)
      for (const Pattern& pattern : images) {
        LaneCeiling() = lanes;
        const int width = size[0], height = size[1];
        GreyImage image(width, height);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) image.at(x, y) = static_cast<uint8_t>(pattern.at(x, y));
        DirectionalSmoother smoother(width, height);
        smoother.Load(image);
        for (const Pattern& field : fields) {
          GreyImage directions(width, height);
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) directions.at(x, y) = static_cast<uint8_t>(field.at(x, y));
          for (bool everyPixel : {true, false}) {
            // Passes over the same directions share their windows' plans, whether
            // the pixels with a pass left stay the same or not.
            std::vector<WindowPlan> plans(smoother.PlanCount());
            for (int pass : {3, 3, 1, 4}) {
              GreyImage smoothed(width, height, 0);
              std::vector<uint8_t> passes(width);
              for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) passes[x] = static_cast<uint8_t>(everyPixel ? 3 : (x + y) % 5);
                smoother.SmoothRow(y, &directions.pixels[static_cast<size_t>(y) * width], passes.data(), pass, smoothed,
                                   plans.data());
                for (int x = 0; x < width; ++x) {
                  const int expected = passes[x] >= pass
                                           ? DirectionalMean(image, x, y, directions.at(x, y) & kDirectionBits)
                                           : image.at(x, y);
                  ASSERT_EQ(smoothed.at(x, y), expected)
                      << pattern.name << ", " << field.name << ", " << laneNames[static_cast<int>(lanes)] << ", "
                      << width << " x " << height << ", at " << x << "," << y << (everyPixel ? "" : ", some pixels")
                      << ", pass " << pass;
                }
              }
            }
          }
        }
      }
  LaneCeiling() = Lanes::kAvx512;
}

}  // namespace
}  // namespace kvr::engine
