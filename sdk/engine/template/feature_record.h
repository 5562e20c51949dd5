// The in-memory form of one finger's features: what extraction fills, what
// the template codec writes and reads, and what matching and merging compare.
#pragma once

#include <cstdint>

namespace kvr::engine {

// Marks a per-minutia byte or an orientation cell that holds no value.
constexpr uint8_t kNoValue = 255;

constexpr int kMinutiaCapacity = 1024;
constexpr int kMaxMinutiaCount = 1023;
constexpr int kSingularPointCapacity = 64;
constexpr int kMaxSingularPointCount = 63;
constexpr int kFieldStride = 128;
constexpr int kMaxFieldSide = 127;

enum MinutiaKind : int32_t {
  kKindUnknown = 0,  // accepted on reading, never produced by extraction
  kRidgeEnding = 1,
  kBifurcation = 2,
};

struct Minutia {
  int32_t x = 0;  // column in pixels of the working image
  int32_t y = 0;  // row in pixels
  int32_t kind = kRidgeEnding;
  uint8_t direction = 0;         // 0..239, 1.5 degree steps over the full circle; kNoValue: never written
  uint8_t deviation = kNoValue;  // local orientation deviation, 0 = uniform
  uint8_t density = kNoValue;    // local ridge-edge density
};

struct SingularPoint {
  int32_t x = 0;
  int32_t y = 0;
  int32_t kind = 1;  // 1..3, the three Poincare classes
  uint8_t direction = 0;
};

// Block directions of 16 x 16-pixel blocks. Cells: 0..119 a direction in 1.5
// degree steps over the half circle, 127 a block with a value but no usable
// direction, kNoValue none. Cells outside width x height stay kNoValue.
struct OrientationField {
  int32_t width = 0;   // in blocks, 0..127; 0 means no field
  int32_t height = 0;  // in blocks, 0..127
  uint8_t cells[kFieldStride * kFieldStride];

  OrientationField() { Clear(); }
  void Clear() {
    width = 0;
    height = 0;
    for (uint8_t& cell : cells) cell = kNoValue;
  }
  uint8_t& at(int column, int row) { return cells[row * kFieldStride + column]; }
  uint8_t at(int column, int row) const { return cells[row * kFieldStride + column]; }
};

constexpr uint8_t kCellWithoutDirection = 127;

struct FeatureRecord {
  uint8_t clarity = 0;  // share of finger-area pixels on a ridge/valley edge, 0..255
  int32_t minutiaCount = 0;
  Minutia minutiae[kMinutiaCapacity];
  int32_t singularPointCount = 0;
  SingularPoint singularPoints[kSingularPointCapacity];
  OrientationField field;
};

}  // namespace kvr::engine
