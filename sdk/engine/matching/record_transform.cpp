/*
 * Geometric moves of a feature record in fixed-point arithmetic. A sine and cosine table scaled by
 * 10000 drives Rotate, which TurnRecord applies to minutiae and singular points about a centre.
 * TurnField applies it to the orientation field by pulling each new block from its turned-back
 * source. ShiftRecord moves points by pixels and the field by rounded whole blocks, ScaleMinutiae
 * stretches positions and re-derives directions, and OrientationFieldSimilarity scores two fields
 * as a fraction. Rounding goes through DivideRoundingHalfAway, so positive and negative offsets
 * round alike.
 */
#include "sdk/engine/matching/record_transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {
namespace {

constexpr int kSteps = kFullCircleSteps;

struct TrigTables {
  std::array<int, kSteps> cosine{};
  std::array<int, kSteps> sine{};
  TrigTables() {
    const double stepRadians = kDegreesPerStep * 3.14159265358979323846 / 180.0;
    for (int k = 0; k < kSteps; ++k) {
      cosine[k] = static_cast<int>(std::lround(10000.0 * std::cos(k * stepRadians)));
      sine[k] = static_cast<int>(std::lround(10000.0 * std::sin(k * stepRadians)));
    }
  }
};

const TrigTables& Trig() {
  static const TrigTables tables;
  return tables;
}

// C++ % keeps the sign of the dividend, so adding kSteps and taking % again maps any int into
// 0..kSteps-1; with 240 steps Wrap(-60) is 180.
int Wrap(int steps) { return ((steps % kSteps) + kSteps) % kSteps; }

// Rotates (dx, dy) by `rotation` steps in the screen's clockwise sense.
void Rotate(int rotation, int dx, int dy, int& outX, int& outY) {
  // `rotation` indexes the tables directly and must already be wrapped; products are formed in 64
  // bits. With y growing downward, 60 steps carry (10, 0) to (0, 10).
  const int64_t c = Trig().cosine[rotation];
  const int64_t s = Trig().sine[rotation];
  outX = static_cast<int>(DivideRoundingHalfAway(dx * c - dy * s, 10000));
  outY = static_cast<int>(DivideRoundingHalfAway(dy * c + dx * s, 10000));
}

// Whole blocks for a pixel shift: a remainder of half a block or more counts
// as one more block in its direction.
int BlocksForShift(int pixels) {
  // Division truncates toward zero, so the remainder has the sign of `pixels`. With 16-pixel
  // blocks, 24 gives 1 block and 8 left over, making 2; -23 gives -1 with -7 left over, which
  // stays -1.
  int blocks = pixels / kBlockSide;
  const int remainder = pixels % kBlockSide;
  if (remainder >= kBlockSide / 2) ++blocks;
  if (remainder <= -kBlockSide / 2) --blocks;
  return blocks;
}

// Fills a square of side max(width, height) blocks by pulling. Each new block centre is turned
// back by -rotation about the centre to find its old block, so no new block is left with a gap.
// Blocks whose source falls outside the old field keep what Clear() left.
void TurnField(OrientationField& field, int rotation, int centreX, int centreY) {
  if (field.width == 0 || field.height == 0) return;
  const OrientationField original = field;
  const int side = std::max(original.width, original.height);
  field.Clear();
  field.width = side;
  field.height = side;
  const int back = Wrap(-rotation);
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      // Sample at the block's centre.
      int dx = 0, dy = 0;
      Rotate(back, column * kBlockSide + kBlockSide / 2 - centreX, row * kBlockSide + kBlockSide / 2 - centreY, dx, dy);
      const int sourceX = centreX + dx;
      const int sourceY = centreY + dy;
      // Checked before dividing, since truncating division would put pixels -15..-1 into block 0.
      if (sourceX < 0 || sourceY < 0) continue;
      const int sourceColumn = sourceX / kBlockSide;
      const int sourceRow = sourceY / kBlockSide;
      if (sourceColumn >= original.width || sourceRow >= original.height) continue;
      const uint8_t value = original.at(sourceColumn, sourceRow);
      // A block without a usable direction stays such a block.
      if (value == kNoValue || value == kCellWithoutDirection) {
        field.at(column, row) = value;
      } else {
        // Field orientations are undirected, so the turned value folds into the half circle: 10
        // turned by 60 gives 70, while 100 turned by 60 gives 160, which folds to 40.
        field.at(column, row) = static_cast<uint8_t>(((value + rotation) % kSteps) % kHalfCircleSteps);
      }
    }
  }
}

void ShiftField(OrientationField& field, int blocksX, int blocksY) {
  if (field.width == 0 || field.height == 0 || (blocksX == 0 && blocksY == 0)) return;
  const OrientationField original = field;
  for (int row = 0; row < field.height; ++row) {
    for (int column = 0; column < field.width; ++column) {
      const int sourceColumn = column - blocksX;
      const int sourceRow = row - blocksY;
      const bool inside =
          sourceColumn >= 0 && sourceRow >= 0 && sourceColumn < original.width && sourceRow < original.height;
      field.at(column, row) = inside ? original.at(sourceColumn, sourceRow) : kNoValue;
    }
  }
}

}  // namespace

int CosineTimes10000(int steps) { return Trig().cosine[Wrap(steps)]; }
int SineTimes10000(int steps) { return Trig().sine[Wrap(steps)]; }

int64_t DivideRoundingHalfAway(int64_t numerator, int64_t denominator) {
  // Adds half the denominator to the magnitude, truncates, then restores the sign: 15/10 gives 2,
  // 14/10 gives 1 and -15/10 gives -2. Callers here pass positive denominators.
  const int64_t half = denominator / 2;
  return numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
}

void TurnRecord(FeatureRecord& record, int rotation, int centreX, int centreY, bool turnField) {
  rotation = Wrap(rotation);
  for (int i = 0; i < record.minutiaCount; ++i) {
    Minutia& m = record.minutiae[i];
    int dx = 0, dy = 0;
    Rotate(rotation, m.x - centreX, m.y - centreY, dx, dy);
    m.x = centreX + dx;
    m.y = centreY + dy;
    m.direction = static_cast<uint8_t>(Wrap(m.direction + rotation));
  }
  for (int i = 0; i < record.singularPointCount; ++i) {
    SingularPoint& p = record.singularPoints[i];
    int dx = 0, dy = 0;
    Rotate(rotation, p.x - centreX, p.y - centreY, dx, dy);
    p.x = centreX + dx;
    p.y = centreY + dy;
    p.direction = static_cast<uint8_t>(Wrap(p.direction + rotation));
  }
  if (turnField) TurnField(record.field, rotation, centreX, centreY);
}

void ShiftRecord(FeatureRecord& record, int shiftX, int shiftY) {
  for (int i = 0; i < record.minutiaCount; ++i) {
    record.minutiae[i].x += shiftX;
    record.minutiae[i].y += shiftY;
  }
  for (int i = 0; i < record.singularPointCount; ++i) {
    record.singularPoints[i].x += shiftX;
    record.singularPoints[i].y += shiftY;
  }
  // Points move by exact pixels but the field only by whole blocks, so the two can end up as much
  // as half a block apart.
  ShiftField(record.field, BlocksForShift(shiftX), BlocksForShift(shiftY));
}

void ScaleMinutiae(FeatureRecord& record, int percentX, int percentY) {
  for (int i = 0; i < record.minutiaCount; ++i) {
    Minutia& m = record.minutiae[i];
    m.x = static_cast<int>(DivideRoundingHalfAway(static_cast<int64_t>(m.x) * percentX, 100));
    m.y = static_cast<int>(DivideRoundingHalfAway(static_cast<int64_t>(m.y) * percentY, 100));
    // The direction's unit vector is stretched by the two percentages and rounded, so its length
    // is about the percentage; direction 0 at 100 percent gives (100, 0). DirectionBetween turns
    // that vector back into steps.
    const int towardsX = (percentX * Trig().cosine[Wrap(m.direction)] + 5000) / 10000;
    const int towardsY = (percentY * Trig().sine[Wrap(m.direction)] + 5000) / 10000;
    m.direction = static_cast<uint8_t>(DirectionBetween(0, 0, towardsX, towardsY));
  }
}

FieldSimilarity OrientationFieldSimilarity(const OrientationField& a, const OrientationField& b) {
  if (a.width == 0 || a.height == 0 || b.width == 0 || b.height == 0) return {1, 1};
  const int width = std::min(a.width, b.width);
  const int height = std::min(a.height, b.height);
  int64_t agreement = 0;
  int64_t blocks = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const int va = a.at(column, row);
      const int vb = b.at(column, row);
      // Only real directions can be compared.
      if (va >= kHalfCircleSteps || vb >= kHalfCircleSteps) continue;
      int difference = FoldedHalfCircleDifference(va, vb);
      // Each block scores 60 minus its folded difference, where differences under 5 count as full
      // agreement and over 50 as none: 3 scores 60, 10 scores 50 and 55 scores 0.
      if (difference < 5) difference = 0;
      if (difference > 50) difference = 60;
      agreement += 60 - difference;
      ++blocks;
    }
  }
  // With no comparable block the result is 0 of 1, unlike an empty field, which gives 1 of 1.
  if (blocks == 0) return {0, 1};
  return {agreement, 60 * blocks};
}

}  // namespace kvr::engine
