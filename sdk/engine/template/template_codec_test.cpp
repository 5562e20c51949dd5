/*
 * Tests the template format end to end. Fixed records are checked against exact bytes, along with
 * the flag bits, the writer's refusals, dropped points, the reader's rejection of malformed input
 * and its signed origin. A seeded random round trip ends the file. Records are built with
 * make_unique, and Write returns an empty vector when WriteTemplate refuses a record, so a refusal
 * shows up as an empty result.
 */
#include "sdk/engine/template/template_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "sdk/engine/template/engine_results.h"
#include "testing/hex.h"

namespace kvr::engine {
namespace {

using kvr::testing::FromHex;
using kvr::testing::ToHex;

// A buffer of kMaxTemplateSize bytes holds any record the writer accepts. It is cut down to the
// returned length.
std::vector<uint8_t> Write(const FeatureRecord& record) {
  std::vector<uint8_t> buffer(kMaxTemplateSize);
  const int length = WriteTemplate(record, buffer.data());
  if (length < 0) return {};
  buffer.resize(length);
  return buffer;
}

int Read(const std::vector<uint8_t>& bytes, FeatureRecord& record) {
  return ReadTemplate(bytes.data(), bytes.size(), record);
}

// Appends without a capacity check, so callers stay within kMinutiaCapacity.
void AddMinutia(FeatureRecord& record, Minutia minutia) { record.minutiae[record.minutiaCount++] = minutia; }

void ExpectSameMinutia(const Minutia& expected, const Minutia& actual) {
  EXPECT_EQ(expected.x, actual.x);
  EXPECT_EQ(expected.y, actual.y);
  EXPECT_EQ(expected.kind, actual.kind);
  EXPECT_EQ(expected.direction, actual.direction);
  EXPECT_EQ(expected.deviation, actual.deviation);
  EXPECT_EQ(expected.density, actual.density);
}

TEST(TemplateCodec, EmptyRecordIsSevenBytesAndReadsBack) {
  auto record = std::make_unique<FeatureRecord>();
  record->clarity = 0x5A;
  const std::vector<uint8_t> bytes = Write(*record);
  // Flags 00, clarity 5a, origin (0, 0) as 00 08 80, and minutia count 0000.
  EXPECT_EQ("005a0008800000", ToHex(bytes));

  auto read = std::make_unique<FeatureRecord>();
  // The target gets a count and a width first, to show that reading resets them.
  read->minutiaCount = 5;
  read->field.width = 3;
  EXPECT_EQ(7, Read(bytes, *read));
  EXPECT_EQ(0x5A, read->clarity);
  EXPECT_EQ(0, read->minutiaCount);
  EXPECT_EQ(0, read->singularPointCount);
  EXPECT_EQ(0, read->field.width);
  EXPECT_EQ(0, read->field.height);
}

TEST(TemplateCodec, TwoMinutiaeFixture) {
  const Minutia ending{100, 200, kRidgeEnding, 30, 40, 200};
  const Minutia bifurcation{110, 205, kBifurcation, 200, kNoValue, 90};
  auto record = std::make_unique<FeatureRecord>();
  record->clarity = 0x33;
  AddMinutia(*record, ending);
  AddMinutia(*record, bifurcation);
  const std::vector<uint8_t> bytes = Write(*record);
  // Flags 09 mean deviation (the ending has 40) and density. The origin (100, 200) is written as
  // c8 48 86 and the count as 2. The ending's word is 0x0000011E (direction 30, kind 1, offsets 0)
  // followed by deviation 28. The bifurcation's word is 0x014016C8 followed by ff, because once
  // the flag is set every kept minutia writes the byte. The density bytes c8 5a come last.
  EXPECT_EQ(
      "0933c848860200"
      "1e01000028"
      "c8164001ff"
      "c85a",
      ToHex(bytes));

  auto read = std::make_unique<FeatureRecord>();
  // 7 header bytes + 5 + 5 per minutia + 2 density bytes = 19.
  ASSERT_EQ(19, Read(bytes, *read));
  EXPECT_EQ(0x33, read->clarity);
  ASSERT_EQ(2, read->minutiaCount);
  // kNoValue written as ff reads back as kNoValue, so the bifurcation compares equal.
  ExpectSameMinutia(ending, read->minutiae[0]);
  ExpectSameMinutia(bifurcation, read->minutiae[1]);
}

TEST(TemplateCodec, FlagsFollowWhatTheKeptPointsCarry) {
  struct Case {
    const char* name;
    uint8_t deviation;
    uint8_t density;
    bool singularPoint;
    int fieldWidth;
    int fieldHeight;
    uint8_t flags;
  };
  const Case cases[] = {
      {"nothing optional", kNoValue, kNoValue, false, 0, 0, 0x00},
      {"deviation only", 7, kNoValue, false, 0, 0, 0x01},
      {"density only", kNoValue, 7, false, 0, 0, 0x08},
      {"singular point", kNoValue, kNoValue, true, 0, 0, 0x02},
      {"field", kNoValue, kNoValue, false, 2, 1, 0x04},
      {"field without height", kNoValue, kNoValue, false, 2, 0, 0x00},
      {"everything", 7, 7, true, 1, 1, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_unique<FeatureRecord>();
    AddMinutia(*record, {10, 10, kRidgeEnding, 5, c.deviation, c.density});
    // A far-away minutia with both bytes is dropped and must not set flags.
    AddMinutia(*record, {10 + 2048, 10, kRidgeEnding, 5, 1, 1});
    // The singular point at (12, 12) lies within range of the origin (10, 10), so it is kept and
    // sets 0x02.
    if (c.singularPoint) record->singularPoints[record->singularPointCount++] = {12, 12, 3, 9};
    record->field.width = c.fieldWidth;
    record->field.height = c.fieldHeight;
    const std::vector<uint8_t> bytes = Write(*record);
    ASSERT_FALSE(bytes.empty());
    // Byte 5 is the low byte of the minutia count. The case of a field without height shows that a
    // width alone does not set 0x04.
    EXPECT_EQ(c.flags, bytes[0]);
    EXPECT_EQ(1, bytes[5]) << "the dropped minutia is not counted";
  }
}

TEST(TemplateCodec, WriterRefusesOutOfRangeRecordsAndNullOutput) {
  struct Case {
    const char* name;
    int minutiaCount;
    int singularPointCount;
    int fieldWidth;
    int fieldHeight;
  };
  const Case cases[] = {
      {"1024 minutiae", 1024, 0, 0, 0},  {"negative minutiae", -1, 0, 0, 0}, {"64 singular points", 0, 64, 0, 0},
      {"field width 128", 0, 0, 128, 1}, {"field height 128", 0, 0, 1, 128}, {"negative width", 0, 0, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_unique<FeatureRecord>();
    record->minutiaCount = c.minutiaCount;
    record->singularPointCount = c.singularPointCount;
    record->field.width = c.fieldWidth;
    record->field.height = c.fieldHeight;
    // The buffer is filled with 0xEE so the test can see whether the first byte was touched.
    std::vector<uint8_t> buffer(kMaxTemplateSize, 0xEE);
    EXPECT_EQ(kEngineValueOutOfRange, WriteTemplate(*record, buffer.data()));
    EXPECT_EQ(0xEE, buffer[0]) << "nothing is written";
  }
  auto record = std::make_unique<FeatureRecord>();
  // A default record is in range, so the null check is what fails here.
  EXPECT_EQ(kEngineNullPointer, WriteTemplate(*record, nullptr));
  EXPECT_EQ(kEngineNullPointer, ReadTemplate(nullptr, 7, *record));
}

TEST(TemplateCodec, OriginIsClampedAndPointsOutsideTheOffsetRangeAreDropped) {
  auto record = std::make_unique<FeatureRecord>();
  AddMinutia(*record, {-3000, 5, kRidgeEnding, 1, kNoValue, kNoValue});  // below the clamped origin
  AddMinutia(*record, {-2048, -7, kBifurcation, 2, kNoValue, kNoValue});
  AddMinutia(*record, {-1, 2040, kKindUnknown, 3, kNoValue, kNoValue});  // y offset 2047: still kept
  AddMinutia(*record, {0, 2041, kRidgeEnding, 4, kNoValue, kNoValue});   // x and y offsets 2048: dropped
  const std::vector<uint8_t> bytes = Write(*record);
  // Origin (-2048, -7): x bits 0, y bits 2041 = 0x7F9.
  EXPECT_EQ(
      "0000f90700"
      "0200",
      ToHex(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7)));

  auto read = std::make_unique<FeatureRecord>();
  // Only the second and third minutiae were written, in their original order. The reader rebuilds
  // their coordinates from the origin and offsets, and kind 0 passes through.
  ASSERT_EQ(static_cast<int>(bytes.size()), Read(bytes, *read));
  ASSERT_EQ(2, read->minutiaCount);
  ExpectSameMinutia(record->minutiae[1], read->minutiae[0]);
  ExpectSameMinutia(record->minutiae[2], read->minutiae[1]);
}

TEST(TemplateCodec, ReaderRejectsMalformedHeadersAndKinds) {
  struct Case {
    const char* name;
    const char* hex;
    int result;
  };
  // Each case is a hand-made template, and a valid one must return its exact length. A minutia of
  // kind 0 gives 7 + 4 = 11 bytes. A singular point of kind 3 is accepted and gives 12 bytes.
  // Width byte 7e reads as 127, and with the single 0xE0 the template is 7 + 2 + 1 = 10 bytes,
  // while 7f reads as 128 and is refused.
  const Case cases[] = {
      {"flag bit 5", "20000008800000", kEngineMalformedTemplate},
      {"flag bit 6", "40000008800000", kEngineMalformedTemplate},
      {"flag bit 7", "80000008800000", kEngineMalformedTemplate},
      {"flag bit 4 is ignored", "10000008800000", 7},
      {"1024 minutiae",
       "0000000880"
       "0004",
       kEngineMalformedTemplate},
      {"minutia of kind 3",
       "0000000880"
       "0100"
       "00030000",
       kEngineMalformedTemplate},
      {"minutia of kind 0",
       "0000000880"
       "0100"
       "00000000",
       11},
      {"singular point of kind 3",
       "0200000880"
       "0000"
       "01"
       "05030000",
       12},
      {"64 singular points",
       "0200000880"
       "0000"
       "40",
       kEngineMalformedTemplate},
      {"field wider than 127 blocks",
       "0400000880"
       "0000"
       "7f00"
       "e0",
       kEngineMalformedTemplate},
      {"field of 127 blocks",
       "0400000880"
       "0000"
       "7e00"
       "e0",
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_unique<FeatureRecord>();
    EXPECT_EQ(c.result, Read(FromHex(c.hex), *record));
  }
}

TEST(TemplateCodec, ReaderDecodesSignedOriginAndSingularPoints) {
  // Origin x0 = 0x7F0 - 2048 = -16, y0 = 0x810 - 2048 = 16; one singular point
  // at offset (3, 4), kind 3, direction 0x11; no minutiae.
  auto record = std::make_unique<FeatureRecord>();
  ASSERT_EQ(12, Read(FromHex("02001008 7f 0000 01"
                             "11136000"),
                     *record));
  // The word 11 13 60 00 is 0x00601311. Bits 0-7 give 0x11, bits 8-9 give kind 3, bits 10-20 give
  // a y offset of 4 and bits 21-31 an x offset of 3, so the point is (-16 + 3, 16 + 4).
  ASSERT_EQ(1, record->singularPointCount);
  EXPECT_EQ(-13, record->singularPoints[0].x);
  EXPECT_EQ(20, record->singularPoints[0].y);
  EXPECT_EQ(3, record->singularPoints[0].kind);
  EXPECT_EQ(0x11, record->singularPoints[0].direction);
}

// A record with every section, every byte kind and a field that uses every code.
std::unique_ptr<FeatureRecord> RandomRecord(std::mt19937& random) {
  auto record = std::make_unique<FeatureRecord>();
  // Every draw comes from the one seeded engine, so the record depends only on the seed and the
  // draws made before it.
  auto uniform = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  record->clarity = static_cast<uint8_t>(uniform(0, 255));
  const int originX = uniform(-2048, 2047 - 600);
  const int originY = uniform(-2048, 2047 - 600);
  // One round in four uses up to the full 1023 minutiae; the others use at most 60.
  record->minutiaCount = uniform(0, 3) == 0 ? uniform(0, 1023) : uniform(0, 60);
  const bool withDeviation = uniform(0, 1);
  const bool withDensity = uniform(0, 1);
  for (int i = 0; i < record->minutiaCount; ++i) {
    Minutia& minutia = record->minutiae[i];
    // Each coordinate is origin + 0..2047, within the 11-bit offsets once the origin is pinned
    // below.
    minutia.x = originX + uniform(0, 2047);
    minutia.y = originY + uniform(0, 2047);
    // Only kinds 0..2 are used, because kind 3 makes the reader reject a minutia.
    minutia.kind = uniform(0, 2);
    minutia.direction = static_cast<uint8_t>(uniform(0, 239));
    minutia.deviation = withDeviation ? static_cast<uint8_t>(uniform(0, 255)) : kNoValue;
    minutia.density = withDensity ? static_cast<uint8_t>(uniform(0, 255)) : kNoValue;
  }
  // One round in four has singular points, and their kinds may include 3, which the reader
  // accepts.
  record->singularPointCount = uniform(0, 3) == 0 ? uniform(0, 63) : 0;
  for (int i = 0; i < record->singularPointCount; ++i) {
    record->singularPoints[i] = {originX + uniform(0, 2047), originY + uniform(0, 2047), uniform(1, 3),
                                 static_cast<uint8_t>(uniform(0, 239))};
  }
  // The origin is the smallest coordinate: pin it so that no point is dropped.
  if (record->minutiaCount > 0) {
    record->minutiae[0].x = originX;
    record->minutiae[0].y = originY;
  } else if (record->singularPointCount > 0) {
    record->singularPoints[0].x = originX;
    record->singularPoints[0].y = originY;
  }
  // Three rounds in four carry a field with sides of 1..127.
  if (uniform(0, 3) != 0) {
    OrientationField& field = record->field;
    field.width = uniform(1, 127);
    field.height = uniform(1, 127);
    // The direction carries over between cells and rows, so each smooth step continues from the
    // last value written.
    int direction = uniform(0, 119);
    for (int row = 0; row < field.height; ++row) {
      // About one row in ten is left empty, so end-of-row and empty-row codes appear.
      if (uniform(0, 9) == 0) continue;  // empty rows
      for (int column = 0; column < field.width; ++column) {
        const int pick = uniform(0, 99);
        if (pick < 60) {
          // A step of -8..7 is the range one nibble holds, so runs of these become delta codes.
          direction = (direction + uniform(-8, 7) + 120) % 120;  // smooth: delta codes
        } else if (pick < 75) {
          // repeats of the running value
        } else if (pick < 85) {
          direction = uniform(0, 119);  // jumps: literals
        } else if (pick < 90) {
          // A 127 cell exercises the literal for a value without direction.
          field.at(column, row) = kCellWithoutDirection;
          continue;
        } else {
          // The loop's own ++column adds one more, so gaps are 1..41 cells; columns past the width
          // are simply not visited.
          column += uniform(0, 40);  // gaps: skips
          continue;
        }
        field.at(column, row) = static_cast<uint8_t>(direction);
      }
    }
  }
  return record;
}

// Every cell of the 128 x 128 array is compared, so a value written outside width x height would
// also fail.
void ExpectSameRecord(const FeatureRecord& expected, const FeatureRecord& actual) {
  EXPECT_EQ(expected.clarity, actual.clarity);
  // ASSERT on the counts stops the comparison before it indexes entries the other record does not
  // hold.
  ASSERT_EQ(expected.minutiaCount, actual.minutiaCount);
  for (int i = 0; i < expected.minutiaCount; ++i) ExpectSameMinutia(expected.minutiae[i], actual.minutiae[i]);
  ASSERT_EQ(expected.singularPointCount, actual.singularPointCount);
  for (int i = 0; i < expected.singularPointCount; ++i) {
    EXPECT_EQ(expected.singularPoints[i].x, actual.singularPoints[i].x);
    EXPECT_EQ(expected.singularPoints[i].y, actual.singularPoints[i].y);
    EXPECT_EQ(expected.singularPoints[i].kind, actual.singularPoints[i].kind);
    EXPECT_EQ(expected.singularPoints[i].direction, actual.singularPoints[i].direction);
  }
  EXPECT_EQ(expected.field.width, actual.field.width);
  EXPECT_EQ(expected.field.height, actual.field.height);
  for (int cell = 0; cell < kFieldStride * kFieldStride; ++cell) {
    ASSERT_EQ(expected.field.cells[cell], actual.field.cells[cell]) << "cell " << cell;
  }
}

TEST(TemplateCodec, RandomRecordsRoundTripAndEveryShorterInputIsRejected) {
  // A fixed seed means every run sees the same 300 records.
  std::mt19937 random(20261215);
  // One record is read into again and again, so each read must reset whatever the previous round
  // left.
  auto read = std::make_unique<FeatureRecord>();
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const auto record = RandomRecord(random);
    const std::vector<uint8_t> bytes = Write(*record);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(static_cast<int>(bytes.size()), Read(bytes, *read));
    ExpectSameRecord(*record, *read);
    // Stops at the first failing round, so the same failure is not reported for every later round.
    if (::testing::Test::HasFailure()) return;

    // Trailing bytes are not part of the template.
    std::vector<uint8_t> padded = bytes;
    // The extra byte must be left unread, so the result is still the template's own length.
    padded.push_back(0xE0);
    EXPECT_EQ(static_cast<int>(bytes.size()), Read(padded, *read));
    // Every tenth round also tries each shorter length from 0 up. Every one must be reported as
    // malformed, because each part is checked against available before it is read.
    if (round % 10 == 0) {
      for (size_t length = 0; length < bytes.size(); ++length) {
        ASSERT_EQ(kEngineMalformedTemplate, ReadTemplate(bytes.data(), length, *read)) << "length " << length;
      }
    }
  }
}

}  // namespace
}  // namespace kvr::engine
