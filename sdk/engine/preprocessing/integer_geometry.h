// Integer square roots, arc tangents, point directions and distances shared by
// extraction and matching. Everything is table-driven integer arithmetic so
// templates come out identical on every build.
#pragma once

#include <cstdint>

namespace kvr::engine {

// Largest r with r * r <= value.
uint32_t IntegerSquareRoot(uint32_t value);

// Square root rounded to the nearest integer.
uint32_t RoundedSquareRoot(uint32_t value);

// Gradient angle of a tensor in 3-degree steps: round(atan(w / u) / 3),
// 0..30, 30 when u = 0. Both inputs are non-negative and are scaled into the
// 50 x 50 table first.
int OrientationArcTangent(int64_t w, int64_t u);

// Directed angle 0..239 (1.5-degree steps, clockwise on screen) from point A
// to point B; 180 when they coincide.
int DirectionBetween(int ax, int ay, int bx, int by);

// Distance rounded down to an integer root and then made odd; 255 when far.
int OddDistance(int ax, int ay, int bx, int by);
// The same rule for three components.
int OddDistance3(int a, int b, int c);

// Difference of two undirected ridge directions (0..119), folded into 0..60.
int FoldedHalfCircleDifference(int a, int b);
// Difference of two directed angles (0..239), folded into 0..120.
int FoldedFullCircleDifference(int a, int b);

// Percentage correcting edge density for ridges that run diagonally over the
// pixel grid; 100 for directions without a value.
int DensityDirectionFactor(int direction);

}  // namespace kvr::engine
