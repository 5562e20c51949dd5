/*
 * Tests the orientation-field stream one code at a time. Each case fixes the exact bytes the
 * encoder must produce, then decodes those bytes and compares the whole cell array, including
 * cells outside the field. Further cases give the decoder hand-made streams. They check that it
 * writes nothing past the width, returns the number of bytes it used, and returns -1 for input
 * that ends too early.
 */
#include "sdk/engine/template/orientation_field_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/engine/template/template_codec.h"
#include "testing/hex.h"

namespace kvr::engine {
namespace {

using kvr::testing::FromHex;
using kvr::testing::ToHex;

// Rows of cell values; X is no value, W a value without direction.
std::unique_ptr<OrientationField> Field(int width, const std::vector<std::vector<int>>& rows) {
  // The field is built on the heap because its cell array alone is 16 KiB. Columns not listed in
  // rows keep kNoValue from the constructor.
  auto field = std::make_unique<OrientationField>();
  field->width = width;
  field->height = static_cast<int>(rows.size());
  for (size_t row = 0; row < rows.size(); ++row) {
    for (size_t column = 0; column < rows[row].size(); ++column) {
      field->at(static_cast<int>(column), static_cast<int>(row)) = static_cast<uint8_t>(rows[row][column]);
    }
  }
  return field;
}

std::string Encode(const OrientationField& field) {
  // The buffer is cut down to the length the encoder returns before it is turned into hex.
  std::vector<uint8_t> stream(kFieldStride * kFieldStride);
  stream.resize(EncodeOrientationField(field, stream.data()));
  return ToHex(stream);
}

constexpr int X = kNoValue;
constexpr int W = kCellWithoutDirection;

TEST(OrientationFieldCodec, EncodesTheReferenceRows) {
  // A field 4 x 2 whose second row is empty, inside a template.
  auto record = std::make_unique<FeatureRecord>();
  // Expected bytes: flags 04 (field only), clarity 00, origin (0, 0) as 00 08 80, no minutiae,
  // width - 1 = 3, height - 1 = 1, then the rows. After the first literal only three steps of +1
  // follow, one pair short of a delta code, so all four cells are literals. The empty second row
  // is the last one, so 0xE0 ends the field.
  record->field = *Field(4, {{10, 11, 12, 13}, {X, X, X, X}});
  std::vector<uint8_t> bytes(kMaxTemplateSize);
  bytes.resize(WriteTemplate(*record, bytes.data()));
  EXPECT_EQ(
      "0400000880"
      "0000"
      "0301"
      "0a0b0c0de0",
      ToHex(bytes));

  // After the literal 0a come five steps of +1. Two pairs become A1 99 99, and the odd last step
  // stays the literal 0f.
  EXPECT_EQ("0aa199990f", Encode(*Field(6, {{10, 11, 12, 13, 14, 15}})));
}

TEST(OrientationFieldCodec, EncodesEachKindOfCode) {
  struct Case {
    const char* name;
    int width;
    std::vector<std::vector<int>> rows;
    const char* stream;
  };
  // In the case of an empty tail followed by a value on the next row, 0xC0 ends row 0 because row
  // 1 still has a value. Row 1's empty tail is the last content, so 0xE0 ends the field.
  const Case cases[] = {
      {"repeat of the running value", 5, {{20, 20, 20, 20, 20}}, "1483"},
      {"deltas wrap around the half circle", 5, {{118, 2, 6, 0, 1}}, "76a1cc29"},
      {"single gap is a no-value literal", 3, {{5, X, 5}}, "057e05"},
      {"value without direction", 3, {{5, W, 6}}, "057f06"},
      {"gap of three cells is a skip", 5, {{5, X, X, X, 6}}, "05c206"},
      {"long gap takes several skips",
       40,
       {{X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
         X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, 1, X, 2}},
       "dfc4"
       "017e02"},
      {"empty tail then a value on the next row",
       3,
       {{1, X, X}, {2, X, X}},
       "01c0"
       "02e0"},
      {"empty rows between",
       1,
       {{1}, {X}, {X}, {2}},
       "01"
       "e1"
       "02"},
      {"empty first row", 1, {{X}, {3}}, "c003"},
      {"nothing at all", 2, {{X, X}, {X, X}}, "e0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = Field(c.width, c.rows);
    EXPECT_EQ(c.stream, Encode(*field));

    // The decoder gets the same width and height in a freshly built field, so every cell starts as
    // kNoValue, as the decoder requires.
    auto decoded = std::make_unique<OrientationField>();
    decoded->width = field->width;
    decoded->height = field->height;
    const std::vector<uint8_t> stream = FromHex(c.stream);
    EXPECT_EQ(static_cast<long>(stream.size()), DecodeOrientationField(stream.data(), stream.size(), *decoded));
    // Comparing the full arrays also checks that nothing was written outside width x height.
    EXPECT_EQ(0, std::memcmp(field->cells, decoded->cells, sizeof field->cells));
  }
}

TEST(OrientationFieldCodec, EncodesMoreThanThirtyOneEmptyRowsInSteps) {
  std::vector<std::vector<int>> rows(40, std::vector<int>{X});
  rows[0][0] = 7;
  rows[39][0] = 8;
  // 38 empty rows: the first code ends row 1 and skips 31 more, the second
  // ends row 33 and skips the remaining 5.
  EXPECT_EQ(
      "07"
      "ff"
      "e5"
      "08",
      Encode(*Field(1, rows)));
}

TEST(OrientationFieldCodec, DecoderKeepsWithinTheFieldAndTheInput) {
  struct Case {
    const char* name;
    int width;
    int height;
    const char* stream;
    long consumed;
    std::vector<int> firstRow;
  };
  // In the delta-from-no-value case, running starts at 126: 126 + 0 - 8 gives 118, then 118 + 15 -
  // 8 gives 125, which wraps to 5. In the first case, 0x9F repeats 5 thirty-two times; only two of
  // those land in the row, the row ends, and 0xE0 then stops the field with row 1 untouched.
  const Case cases[] = {
      {"repeat past the width ends the row",
       3,
       2,
       "05"
       "9f"
       "e0",
       3,
       {5, 5, 5}},
      {"deltas past the width are dropped", 3, 1, "05a2888888", 5, {5, 5, 5}},
      {"repeat of a no-value start", 2, 1, "81", 1, {X, X}},
      {"delta from a no-value start",
       2,
       1,
       "a0"
       "0f",
       2,
       {118, 5}},
      {"literal 126 is no value", 2, 1, "7e7f", 2, {X, W}},
      {"skip then literal",
       4,
       1,
       "c1"
       "0909",
       3,
       {X, X, 9, 9}},
      {"end of field stops early", 2, 3, "01e0", 2, {1, X}},
      {"stream cut inside the rows", 2, 2, "0102", -1, {}},
      {"delta code cut before its bytes",
       4,
       1,
       "a1"
       "88",
       -1,
       {}},
      {"empty input", 1, 1, "", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = std::make_unique<OrientationField>();
    field->width = c.width;
    field->height = c.height;
    const std::vector<uint8_t> stream = FromHex(c.stream);
    // ASSERT stops the case before the cell checks when the decoder returns the wrong count or -1.
    ASSERT_EQ(c.consumed, DecodeOrientationField(stream.data(), stream.size(), *field));
    for (size_t column = 0; column < c.firstRow.size(); ++column) {
      EXPECT_EQ(c.firstRow[column], field->at(static_cast<int>(column), 0)) << "column " << column;
    }
    // Cells of row 0 beyond the width must stay kNoValue even when a repeat or delta code runs
    // past the width.
    for (int column = c.width; column < kFieldStride; ++column) ASSERT_EQ(kNoValue, field->at(column, 0));
  }
}

}  // namespace
}  // namespace kvr::engine
