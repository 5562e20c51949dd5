// Hand-made feature records for matcher and merger tests: a reproducible
// spread of minutiae and copies of it moved, turned or thinned out.
#pragma once

#include <cstdlib>
#include <memory>
#include <random>

#include "sdk/engine/matching/record_transform.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine::testing {

// `count` minutiae scattered over a 240 x 280 area at least 12 pixels apart,
// with kinds, directions, deviation and density bytes.
inline std::unique_ptr<FeatureRecord> ScatteredRecord(int count, unsigned seed, int originX = 40, int originY = 40) {
  auto record = std::make_unique<FeatureRecord>();
  std::mt19937 random(seed);
  while (record->minutiaCount < count) {
    Minutia m;
    m.x = originX + static_cast<int>(random() % 240);
    m.y = originY + static_cast<int>(random() % 280);
    bool crowded = false;
    for (int i = 0; i < record->minutiaCount; ++i) {
      const Minutia& other = record->minutiae[i];
      if (std::abs(other.x - m.x) < 12 && std::abs(other.y - m.y) < 12) crowded = true;
    }
    if (crowded) continue;
    m.kind = random() % 2 == 0 ? kRidgeEnding : kBifurcation;
    m.direction = static_cast<uint8_t>(random() % 240);
    m.deviation = static_cast<uint8_t>(random() % 40);
    m.density = static_cast<uint8_t>(100 + random() % 60);
    record->minutiae[record->minutiaCount++] = m;
  }
  record->clarity = 120;
  return record;
}

inline std::unique_ptr<FeatureRecord> CopyOf(const FeatureRecord& record) {
  return std::make_unique<FeatureRecord>(record);
}

// The record turned by `rotation` steps about the centre of its minutiae.
inline std::unique_ptr<FeatureRecord> TurnedCopy(const FeatureRecord& record, int rotation) {
  auto copy = CopyOf(record);
  int minX = copy->minutiae[0].x, maxX = minX, minY = copy->minutiae[0].y, maxY = minY;
  for (int i = 1; i < copy->minutiaCount; ++i) {
    minX = std::min(minX, copy->minutiae[i].x);
    maxX = std::max(maxX, copy->minutiae[i].x);
    minY = std::min(minY, copy->minutiae[i].y);
    maxY = std::max(maxY, copy->minutiae[i].y);
  }
  TurnRecord(*copy, rotation, (minX + maxX) / 2, (minY + maxY) / 2, false);
  return copy;
}

}  // namespace kvr::engine::testing
