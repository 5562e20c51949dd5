// Moving a candidate record onto a reference: turning about a centre, shifting,
// scaling, and comparing orientation fields. Integer arithmetic throughout so
// every build finds the same alignment.
#pragma once

#include <cstdint>

#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

// round(10000 cos(1.5 k degrees)) and round(10000 sin(1.5 k degrees)), k = 0..239.
int CosineTimes10000(int steps);
int SineTimes10000(int steps);

// Quotient rounded to the nearest integer, halves away from zero.
int64_t DivideRoundingHalfAway(int64_t numerator, int64_t denominator);

// Turns minutiae and singular points by `rotation` steps about (centreX,
// centreY); with `turnField` the orientation field too.
void TurnRecord(FeatureRecord& record, int rotation, int centreX, int centreY, bool turnField);

// Moves minutiae and singular points by (shiftX, shiftY) pixels and the
// orientation field by the nearest whole number of blocks.
void ShiftRecord(FeatureRecord& record, int shiftX, int shiftY);

// Scales minutia positions about the image origin by percentXand percentY and
// corrects their directions for the stretch; singular points and field stay.
void ScaleMinutiae(FeatureRecord& record, int percentX, int percentY);

// Share of agreeing blocks of two orientation fields as numerator /
// denominator: 1 when either field is empty, 0 without common values.
struct FieldSimilarity {
  int64_t numerator = 1;
  int64_t denominator = 1;
};
FieldSimilarity OrientationFieldSimilarity(const OrientationField& a, const OrientationField& b);

}  // namespace kvr::engine
