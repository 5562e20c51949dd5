// A synthetic finger with real ridge endings, for extraction tests.
#pragma once

#include "sdk/engine/preprocessing/synthetic_ridges_for_test.h"

namespace kvr::engine::testing {

// A finger with ridge endings: horizontal ridges (dark around rows 4.5 + 9k),
// every third one broken by a 50-pixel gap, far too long to be smoothed over or
// bridged.
inline GreyImage RidgesWithBreaks(int width, int height) {
  GreyImage image = StraightRidges(width, height, 0);
  for (int ridge = 1; 9 * ridge + 8 < height; ridge += 3) {
    int start = 30 + (ridge * 17) % (width - 110);
    for (int y = 9 * ridge + 1; y <= 9 * ridge + 8; ++y)
      for (int x = start; x < start + 50 && x < width; ++x) image.at(x, y) = 228;
  }
  return image;
}

}  // namespace kvr::engine::testing
