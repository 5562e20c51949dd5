// What one match found, for merging: the alignment and the minutia pairs that
// survived. The layout is fixed (its first field is its own size) because
// callers hand it over as a plain record.
#pragma once

#include <cstdint>

namespace kvr::engine {

constexpr int kMaxDetailPairs = 1024;

struct MatchDetails {
  int32_t size = sizeof(MatchDetails);
  int32_t score = 0;
  int32_t rotation = 0;
  int32_t shiftX = 0;
  int32_t shiftY = 0;
  int32_t pairCount = 0;
  uint16_t referenceIndex[kMaxDetailPairs] = {};
  uint16_t candidateIndex[kMaxDetailPairs] = {};

  // Header values only: the arrays are valid up to pairCount.
  void ClearHeader() {
    size = sizeof(MatchDetails);
    score = rotation = shiftX = shiftY = pairCount = 0;
  }
};

static_assert(sizeof(MatchDetails) == 4120, "MatchDetails is a fixed 4120-byte record");

}  // namespace kvr::engine
