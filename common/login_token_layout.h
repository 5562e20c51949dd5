// Where the 8-byte login token hides in the 9216-byte token block, and the
// selector values that name each hiding pattern. Ridgeon writes the token at
// these positions and SensorPollex reads it back from them, so both include
// this one header: changing a value here changes both sides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvr::login_token {

inline constexpr size_t kTokenBlockBytes = 9216;
inline constexpr size_t kTokenBytes = 8;
inline constexpr int kPatternCount = 20;
// The pattern number given for any value outside 1..20: no token is placed.
inline constexpr int kNoTokenPattern = 99;

// Positions in increasing order. Token byte i goes to positions[i]; a
// 16-position pattern writes the token a second time at positions[8 + i].
struct TokenPattern {
  uint8_t count;
  std::array<uint16_t, 16> positions;
};

// Index 0 is pattern 1.
inline constexpr std::array<TokenPattern, kPatternCount> kTokenPatterns = {{
    {8, {265, 562, 1073, 1271, 4629, 5257, 5341, 7717}},
    {8, {684, 1841, 2262, 4976, 5843, 6091, 7560, 8377}},
    {8, {1572, 3346, 6366, 6959, 7662, 8346, 8691, 8735}},
    {8, {440, 613, 2367, 3701, 3728, 6144, 7883, 8105}},
    {16, {85, 567, 614, 1169, 2118, 2212, 2401, 2451, 2483, 2891, 3977, 5741, 6054, 6313, 7501, 8170}},
    {8, {1199, 1217, 1520, 3437, 4814, 7420, 7683, 8734}},
    {8, {249, 2071, 2634, 2990, 3572, 5876, 6901, 7079}},
    {8, {1557, 1592, 2341, 2828, 4114, 4597, 6698, 6903}},
    {8, {1283, 2890, 3058, 3170, 3781, 6039, 6811, 8092}},
    {8, {2175, 2762, 4861, 5258, 5876, 6498, 6594, 7273}},
    {16, {837, 2941, 3200, 3388, 3863, 3913, 4261, 4485, 4515, 4713, 6087, 6319, 6383, 6524, 8690, 8813}},
    {8, {1152, 2820, 3906, 3910, 6569, 7504, 8179, 8757}},
    {8, {1194, 3191, 3466, 5564, 5764, 6644, 6810, 7241}},
    {8, {1999, 4622, 6580, 7302, 7437, 7571, 8032, 8573}},
    {8, {378, 1113, 1139, 2706, 6433, 6956, 7060, 8889}},
    {8, {48, 1139, 4488, 4503, 4504, 6852, 7590, 8129}},
    {16, {265, 580, 597, 959, 1397, 3651, 3973, 4161, 4841, 5827, 6219, 7109, 7173, 7952, 8405, 8858}},
    {8, {414, 517, 965, 1791, 2972, 5756, 7950, 8404}},
    {8, {1843, 2138, 3227, 3914, 5131, 5248, 7567, 9101}},
    {8, {139, 799, 1542, 4130, 4780, 4795, 6680, 6713}},
}};

// Nothing for a pattern number outside 1..20.
inline constexpr const TokenPattern* PatternOf(int patternNumber) {
  return patternNumber >= 1 && patternNumber <= kPatternCount ? &kTokenPatterns[size_t(patternNumber - 1)] : nullptr;
}

// The login selectors: selector i names pattern i + 1, and the last one names
// pattern 11 as well.
inline constexpr std::array<uint32_t, 21> kLoginSelectors = {
    0x34501451, 0x45F0D52A, 0xE12A514D, 0xFE036337, 0x8220893A, 0x839F9AD9, 0x93EFC9A4,
    0xCD1737B7, 0x3173BAAF, 0x0D8DD6BE, 0x566B1BCC, 0x11D80907, 0x4D47589B, 0x720ABD6B,
    0x1EF3E93E, 0x530682B3, 0x8FF81E08, 0xD55247BB, 0x2A3D845F, 0x52BB4C3F, 0xD9C9D018,
};

// The pattern a selector names, or 0 for an unknown selector.
inline constexpr int PatternOfSelector(uint32_t selector) {
  for (size_t i = 0; i < kLoginSelectors.size(); ++i)
    if (kLoginSelectors[i] == selector) return i < size_t(kPatternCount) ? int(i) + 1 : 11;
  return 0;
}

// The selector that names a pattern (the first one for pattern 11), or 0.
inline constexpr uint32_t SelectorOfPattern(int patternNumber) {
  return patternNumber >= 1 && patternNumber <= kPatternCount ? kLoginSelectors[size_t(patternNumber - 1)] : 0;
}

}  // namespace kvr::login_token
