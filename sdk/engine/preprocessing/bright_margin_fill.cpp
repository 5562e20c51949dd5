#include "sdk/engine/preprocessing/bright_margin_fill.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace kvr::engine {
namespace {

// Works on one side; `at(row, distance)` addresses pixels counted from that
// side's edge, so the left and right margins share the code.
void FillMargin(GreyImage& image, const EngineContext& settings, const std::function<uint8_t&(int, int)>& at) {
  const int width = image.width;
  std::vector<int> edge;  // per processed row, the margin edge's distance from the image side
  for (int row = 0; row < image.height; ++row) {
    int run = 0;
    while (run < width && at(row, run) >= settings.marginBrightnessLevel) ++run;
    int bestDrop = 0, bestPosition = -1;
    for (int i = 0; i < run && i + 1 < width; ++i) {
      int drop = at(row, i) - at(row, i + 1);
      if (drop > bestDrop) {
        bestDrop = drop;
        bestPosition = i;
      }
    }
    if (bestPosition < 0) break;
    edge.push_back(bestPosition);
  }
  const int rows = static_cast<int>(edge.size());
  if (rows == 0) return;

  // The edge pixel takes a bright-leaning percentile of the finger just inside
  // it in the nearby rows.
  std::vector<uint8_t> edgeValues(rows);
  for (int row = 0; row < rows; ++row) {
    std::vector<uint8_t> inside;
    for (int other = std::max(0, row - settings.fillRowNeighbourhood);
         other <= std::min(rows - 1, row + settings.fillRowNeighbourhood); ++other)
      if (edge[other] + 1 < width) inside.push_back(at(other, edge[other] + 1));
    if (inside.empty()) {
      edgeValues[row] = at(row, edge[row]);
      continue;
    }
    std::sort(inside.begin(), inside.end(), std::greater<uint8_t>());
    size_t k = inside.size();
    size_t index = (static_cast<size_t>(settings.fillPercentile) * (k - 1) + 50) / 100;
    edgeValues[row] = inside[std::min(index, k - 1)];
  }
  for (int row = 0; row < rows; ++row) at(row, edge[row]) = edgeValues[row];

  // Outwards one distance at a time, averaging nearby rows already filled at
  // the same distance.
  for (int distance = 1;; ++distance) {
    bool changed = false;
    for (int row = 0; row < rows; ++row) {
      int position = edge[row] - distance;
      if (position < 0) continue;
      int sum = 0, count = 0;
      for (int other = std::max(0, row - settings.fillAveragingNeighbourhood); other < row; ++other) {
        int otherPosition = edge[other] - distance;
        if (otherPosition < 0) continue;
        sum += at(other, otherPosition);
        ++count;
      }
      at(row, position) = count > 0 ? static_cast<uint8_t>(sum / count) : at(row, position + 1);
      changed = true;
    }
    if (!changed) break;
  }
}

}  // namespace

void FillBrightMargins(GreyImage& image, const EngineContext& settings) {
  FillMargin(image, settings, [&](int row, int distance) -> uint8_t& { return image.at(distance, row); });
  FillMargin(image, settings,
             [&](int row, int distance) -> uint8_t& { return image.at(image.width - 1 - distance, row); });
}

}  // namespace kvr::engine
