// Integer line stepping shared by ridge repair and singular-point direction
// search: the longer axis advances one pixel per step, the shorter one follows
// a slope kept in hundredths.
#pragma once

#include <cstdlib>

namespace kvr::engine {

// Calls visit(x, y) for the points of the line from (x1, y1), `count` points
// in all along the longer axis: pass the longer delta + 1 for the whole line,
// or the longer delta to stop before the end point.
template <typename Visit>
void StepAlongLine(int x1, int y1, int x2, int y2, int count, Visit visit) {
  int dx = x2 - x1;
  int dy = y2 - y1;
  bool alongX = std::abs(dx) >= std::abs(dy);
  int longDelta = alongX ? dx : dy;
  int shortDelta = alongX ? dy : dx;
  int longStep = longDelta >= 0 ? 1 : -1;
  int slope = longDelta == 0 ? 0 : 100 * shortDelta / std::abs(longDelta);
  int longCoordinate = alongX ? x1 : y1;
  int shortCoordinate = alongX ? y1 : x1;
  int accumulator = 0;
  for (int i = 0; i < count; ++i) {
    if (alongX) {
      visit(longCoordinate, shortCoordinate);
    } else {
      visit(shortCoordinate, longCoordinate);
    }
    longCoordinate += longStep;
    accumulator += slope;
    if (accumulator >= 50) {
      ++shortCoordinate;
      accumulator -= 100;
    } else if (accumulator < -49) {
      --shortCoordinate;
      accumulator += 100;
    }
  }
}

inline int LongerDelta(int x1, int y1, int x2, int y2) {
  int dx = std::abs(x2 - x1);
  int dy = std::abs(y2 - y1);
  return dx > dy ? dx : dy;
}

}  // namespace kvr::engine
