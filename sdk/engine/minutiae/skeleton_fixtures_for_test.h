// Small skeleton images for the minutia stage tests: everything foreground,
// with ridge lines drawn in.
#pragma once

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine::testing {

struct SkeletonFixture {
  GreyImage skeleton;
  GreyImage directions;  // all foreground, horizontal direction
  GreyImage density;     // empty: no density map

  SkeletonFixture(int width, int height) : skeleton(width, height, kValley), directions(width, height, 0) {}

  void HorizontalLine(int x0, int x1, int y) {
    for (int x = x0; x <= x1; ++x) skeleton.at(x, y) = kRidge;
  }
  void VerticalLine(int x, int y0, int y1) {
    for (int y = y0; y <= y1; ++y) skeleton.at(x, y) = kRidge;
  }
};

}  // namespace kvr::engine::testing
