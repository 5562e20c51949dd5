/*
 * Checks the hidden-area reads and writes against MemoryCarrier, a sector map held in memory that
 * records every command and can fail reads or spoil writes on demand. The cases cover the range
 * bounds, the read pieces on each path and the two-sector layout of a block. They also cover SCSI
 * write pieces, user-mode rewrites after a lost word, the bound on rewrite passes, and the failure
 * codes.
 */
#include "hidden_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace kvr::device {
namespace {

// Sectors in memory, with every command recorded and faults on demand.
class MemoryCarrier : public HiddenSectorCarrier {
 public:
  // The flag decides both ScsiPath and how many bytes Write stores.
  explicit MemoryCarrier(bool scsi) : scsi_(scsi) {}
  struct Call {
    bool write;
    uint32_t lba;
    uint16_t sectors;
    size_t length;
  };

  bool ScsiPath() const override { return scsi_; }
  bool Read(uint32_t lba, uint16_t sectors, uint8_t* buffer) override {
    // Each read is recorded before the fault check, so a refused read still shows in calls.
    calls.push_back({false, lba, sectors, size_t(sectors) * 512});
    // The threshold counts every recorded command, writes included, but only reads are refused.
    // With 0, every read fails.
    if (failReadsFrom >= 0 && int(calls.size()) > failReadsFrom) return false;
    for (uint16_t s = 0; s < sectors; ++s) {
      auto& sector = Sector(lba + s);
      std::memcpy(buffer + size_t(s) * 512, sector.data(), 512);
    }
    return true;
  }
  bool Write(uint32_t lba, uint16_t sectors, const uint8_t* data, size_t length) override {
    calls.push_back({true, lba, sectors, length});
    // The SCSI path stores whole sectors. The user-mode path stores only length bytes and leaves
    // the rest of that sector as it was.
    const size_t bytes = scsi_ ? size_t(sectors) * 512 : length;
    for (size_t i = 0; i < bytes; ++i) Sector(lba + uint32_t(i / 512))[i % 512] = data[i];
    // A lost word: the device keeps what was there before.
    if (lostWrites > 0 || lostWrites < 0) {
      // Flipping byte 2 of the first written sector makes the read-back differ from the data sent.
      Sector(lba)[2] ^= 0x5A;
      if (lostWrites > 0) --lostWrites;
    }
    return true;
  }
  void PauseBeforeRewrite() override { ++pauses; }

  std::vector<uint8_t>& Sector(uint32_t lba) {
    auto& s = sectors_[lba];
    // Unwritten bytes read as 0xEE. The last 128 bytes of a user-mode first sector stay 0xEE,
    // which reassembly ignores.
    if (s.empty()) s.assign(512, 0xEE);
    return s;
  }
  int Reads() const {
    int n = 0;
    // Counts every read call, including refused ones.
    for (const auto& c : calls) n += !c.write;
    return n;
  }

  std::vector<Call> calls;
  int failReadsFrom = -1;  // the commands after this many fail
  int lostWrites = 0;      // the next writes lose a word; negative: all of them
  int pauses = 0;

 private:
  bool scsi_;
  std::map<uint32_t, std::vector<uint8_t>> sectors_;
};

std::vector<uint8_t> RandomBlocks(size_t count, unsigned seed) {
  // A fixed seed makes the data the same on every run; each byte is the low byte of one output.
  std::mt19937 random(seed);
  std::vector<uint8_t> data(count * 512);
  for (auto& b : data) b = uint8_t(random());
  return data;
}

TEST(HiddenArea, RangeEndsAtTheLastTwoSectorsOfTheArea) {
  // 2·(40939+20) + 2 = 81920, which equals the area size, so the range is valid; block 40940
  // reaches 81922, which is not.
  EXPECT_TRUE(HiddenRangeValid(40939, 1));
  EXPECT_FALSE(HiddenRangeValid(40940, 1));
  // From block 0, 40940 blocks end at 40 + 81880 = 81920.
  EXPECT_TRUE(HiddenRangeValid(0, 40940));
  EXPECT_FALSE(HiddenRangeValid(0, 40941));
  EXPECT_FALSE(HiddenRangeValid(-1, 1));
  EXPECT_FALSE(HiddenRangeValid(0, -1));
  // Both values pass the sign checks, but the sum goes far past the area.
  EXPECT_FALSE(HiddenRangeValid(int64_t(INT32_MAX), int64_t(INT32_MAX)));
}

TEST(HiddenArea, OutOfRangeSendsNoCommand) {
  for (const bool scsi : {true, false}) {
    MemoryCarrier carrier(scsi);
    uint8_t buffer[512] = {};
    EXPECT_EQ(ReadHiddenBlocks(carrier, 40940, 1, buffer), kHiddenOutOfRange);
    EXPECT_EQ(WriteHiddenBlocks(carrier, 40940, 1, buffer), kHiddenOutOfRange);
    EXPECT_TRUE(carrier.calls.empty());
    EXPECT_EQ(WriteHiddenBlocks(carrier, 40939, 1, buffer), kHiddenOk);
    // Block 40939 starts at 2·40959 = 81918.
    EXPECT_EQ(carrier.calls.front().lba, 81918u);
  }
}

// Block 4 starts at sector 48; 20 blocks are the 40 sectors 48-87.
TEST(HiddenArea, ReadPiecesPerCarrier) {
  struct Case {
    bool scsi;
    int64_t block, count;
    std::vector<std::pair<uint32_t, uint16_t>> reads;
  };
  // 70 blocks from block 0 are 140 sectors from 40, read as 120 then 20 at 160. Blocks 7 and 8 are
  // 4 sectors from 54, one piece on either path.
  const Case cases[] = {
      {true, 4, 20, {{48, 40}}},
      {true, 0, 70, {{40, 120}, {160, 20}}},
      {false, 4, 20, {{48, 6}, {54, 6}, {60, 6}, {66, 6}, {72, 6}, {78, 6}, {84, 4}}},
      {false, 7, 2, {{54, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.scsi ? "scsi " : "user-mode ") << c.block << "+" << c.count);
    MemoryCarrier carrier(c.scsi);
    // One extra guard byte detects a write past the end.
    std::vector<uint8_t> buffer(size_t(c.count) * 512 + 1, 0xC3);
    ASSERT_EQ(ReadHiddenBlocks(carrier, c.block, c.count, buffer.data()), kHiddenOk);
    EXPECT_EQ(buffer.back(), 0xC3) << "wrote past count x 512 bytes";
    ASSERT_EQ(carrier.calls.size(), c.reads.size());
    for (size_t i = 0; i < c.reads.size(); ++i) {
      EXPECT_EQ(carrier.calls[i].lba, c.reads[i].first) << i;
      EXPECT_EQ(carrier.calls[i].sectors, c.reads[i].second) << i;
    }
  }
}

TEST(HiddenArea, BlockSplitsIntoTwoZeroPaddedSectors) {
  MemoryCarrier carrier(true);
  std::vector<uint8_t> block = RandomBlocks(1, 1);
  ASSERT_EQ(WriteHiddenBlocks(carrier, 3, 1, block.data()), kHiddenOk);
  // Block 3 takes sectors 2·23 = 46 and 47.
  const auto& first = carrier.Sector(46);
  const auto& second = carrier.Sector(47);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 384), std::vector<uint8_t>(block.begin(), block.begin() + 384));
  EXPECT_EQ(std::vector<uint8_t>(first.begin() + 384, first.end()), std::vector<uint8_t>(128, 0));
  EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 128), std::vector<uint8_t>(block.begin() + 384, block.end()));
  EXPECT_EQ(std::vector<uint8_t>(second.begin() + 128, second.end()), std::vector<uint8_t>(384, 0));
}

TEST(HiddenArea, ScsiWritesInThirtySectorPiecesWithoutReadBack) {
  MemoryCarrier carrier(true);
  const auto data = RandomBlocks(40, 2);
  ASSERT_EQ(WriteHiddenBlocks(carrier, 10, 40, data.data()), kHiddenOk);
  std::vector<std::pair<uint32_t, uint16_t>> writes;
  for (const auto& c : carrier.calls) {
    EXPECT_TRUE(c.write);
    writes.push_back({c.lba, c.sectors});
  }
  // Block 10 starts at sector 60, and its 80 sectors go as 30, 30 and 20.
  EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint16_t>>{{60, 30}, {90, 30}, {120, 20}}));
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(ReadHiddenBlocks(carrier, 10, 40, back.data()), kHiddenOk);
  EXPECT_EQ(back, data);
}

TEST(HiddenArea, UserModeWritesSectorBySectorAndRewritesWhatReadsBackWrong) {
  MemoryCarrier carrier(false);
  const auto data = RandomBlocks(3, 3);
  // That first write is block 5's first sector at 50, so block 5 alone reads back wrong.
  carrier.lostWrites = 1;  // the very first sector write loses a word
  ASSERT_EQ(WriteHiddenBlocks(carrier, 5, 3, data.data()), kHiddenOk);
  std::vector<MemoryCarrier::Call> writes;
  for (const auto& c : carrier.calls)
    if (c.write) writes.push_back(c);
  // Blocks 5-7 take six writes at 50-55; the one rewrite of block 5 adds writes at 50 and 51.
  ASSERT_EQ(writes.size(), 8u) << "six sector writes, then block 5 once more";
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].sectors, 1);
    // The first and second parts alternate at 384 and 128 bytes.
    EXPECT_EQ(writes[i].length, i % 2 == 0 ? 384u : 128u);
  }
  EXPECT_EQ(writes[6].lba, 50u);
  EXPECT_EQ(writes[7].lba, 51u);
  // A single pause separates read-back pass 0 from pass 1, which matches.
  EXPECT_EQ(carrier.pauses, 1);
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(ReadHiddenBlocks(carrier, 5, 3, back.data()), kHiddenOk);
  EXPECT_EQ(back, data);
}

TEST(HiddenArea, UserModeWriteThatNeverVerifiesGivesUpAfterTheBound) {
  MemoryCarrier carrier(false);
  const auto data = RandomBlocks(1, 4);
  carrier.lostWrites = -1;
  EXPECT_EQ(WriteHiddenBlocks(carrier, 0, 1, data.data()), kHiddenCommandFailed);
  // The read-backs in passes 0 through 5 give 6 reads, with a pause between each pair, so 5
  // pauses.
  EXPECT_EQ(carrier.Reads(), kHiddenRewritePasses + 1);
  EXPECT_EQ(carrier.pauses, kHiddenRewritePasses);
}

TEST(HiddenArea, FailedCommandsEndWithMinusThree) {
  for (const bool scsi : {true, false}) {
    MemoryCarrier carrier(scsi);
    // Every read is refused. The SCSI write makes no read, so only the user-mode write is expected
    // to fail, at its read-back.
    carrier.failReadsFrom = 0;
    uint8_t buffer[1024] = {};
    EXPECT_EQ(ReadHiddenBlocks(carrier, 0, 2, buffer), kHiddenCommandFailed);
    if (!scsi) {
      EXPECT_EQ(WriteHiddenBlocks(carrier, 0, 2, buffer), kHiddenCommandFailed) << "the read-back fails";
    }
  }
}

}  // namespace
}  // namespace kvr::device
