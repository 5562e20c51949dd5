/*
 * Checks that the three byte maps invert over all 256 values, fixes the record layout with
 * generators whose outputs are predictable, and decodes two back-to-back records before and after
 * truncation.
 */
#include "command_trace_record.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace kvr::device {
namespace {

using kvr::testing::ToHex;

TEST(CommandTraceRecord, ScramblesAreReversibleByteMaps) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    EXPECT_EQ(UnscrambleCount(ScrambleCount(byte)), byte);
    EXPECT_EQ(UnscrambleCdb(ScrambleCdb(byte)), byte);
    EXPECT_EQ(UnscrambleData(ScrambleData(byte)), byte);
  }
}

TEST(CommandTraceRecord, LayoutOfASuccessfulRead) {
  // A generator that always gives its limit minus one shows where each random byte sits.
  const TraceRandom highest = [](int limit) { return static_cast<uint8_t>(limit - 1); };
  TraceCommand command{4, true, {0xCF, 0x38, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, {1, 2, 3, 4}};
  const auto record = EncodeTraceRecord(command, highest);
  ASSERT_EQ(record.size(), 32u + 4);
  std::string expected = "f9f9f9f9f9f9f9f9";                                               // filler 249
  // Low then high count byte, the two markers, direction 0xda, the meaningless byte 249, and CDB
  // length 12.
  expected += ToHex(std::vector<uint8_t>{ScrambleCount(4), ScrambleCount(0)}) + "ffff" + "da" + "f9" + "0c";
  for (uint8_t b : command.cdb) expected += ToHex(std::vector<uint8_t>{ScrambleCdb(b)});
  expected += "f9f9f9f9";  // CDB padding
  expected += "ff";        // success marker 128..255
  for (uint8_t b : command.data) expected += ToHex(std::vector<uint8_t>{ScrambleData(b)});
  EXPECT_EQ(ToHex(record), expected);
}

TEST(CommandTraceRecord, FailureCarriesNoDataAndFirstFillerNeverSeven) {
  const TraceRandom seven = [](int) { return static_cast<uint8_t>(7); };
  TraceCommand command{512, false, {0xCF, 0x31, 0, 0, 0, 40, 0, 0, 1, 0}, false, {}};
  const auto record = EncodeTraceRecord(command, seven);
  // A failed command with byteCount 512 still stores the scrambled count but no data, so the
  // record is exactly 32 bytes.
  ASSERT_EQ(record.size(), 32u);
  // The constant generator returns 7 everywhere; only position 0 is bumped to 8.
  EXPECT_EQ(record[0], 8);
  EXPECT_EQ(record[1], 7);
  EXPECT_EQ(record[12], 0xC2);
  EXPECT_EQ(record[14], 10);
  // The failure status comes from random(128), here 7.
  EXPECT_LT(record[31], 128);
}

TEST(CommandTraceRecord, DecodesAFileOfRecordsAndStopsAtDamage) {
  uint8_t counter = 0;
  // Each call returns the next counter value modulo its limit, so the filler differs between the
  // records.
  const TraceRandom cycling = [&counter](int limit) { return static_cast<uint8_t>(counter++ % limit); };
  const TraceCommand first{8, true, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, {0, 0x1F, 0xFF, 0xFF, 0, 0, 2, 0}};
  // The second record succeeds with byteCount 0, so it is a 32-byte header only.
  const TraceCommand second{0, false, {0xCF, 0x30, 0xAA, 0, 0, 0}, true, {}};
  auto file = EncodeTraceRecord(first, cycling);
  const auto more = EncodeTraceRecord(second, cycling);
  file.insert(file.end(), more.begin(), more.end());
  size_t offset = 0;
  const auto a = DecodeTraceRecord(file, offset);
  const auto b = DecodeTraceRecord(file, offset);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->cdb, first.cdb);
  EXPECT_EQ(a->data, first.data);
  EXPECT_TRUE(a->directionFlag);
  EXPECT_EQ(b->cdb, second.cdb);
  EXPECT_EQ(offset, file.size());
  // Dropping one byte truncates the second record's header, since it has no data; the first record
  // still decodes and the second then fails.
  file.resize(file.size() - 1);
  offset = 0;
  ASSERT_TRUE(DecodeTraceRecord(file, offset));
  EXPECT_FALSE(DecodeTraceRecord(file, offset));
}

}  // namespace
}  // namespace kvr::device
