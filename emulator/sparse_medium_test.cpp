#include "emulator/sparse_medium.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "emulator/emulator_test_support.h"

namespace kvr::emulator::test {
namespace {

constexpr uint64_t kFourGigabytes = 8388608;  // sectors

TEST(SparseMedium, KeepsOnlyWrittenSectorsAndReadsZerosElsewhere) {
  TemporaryFolder folder;
  std::string path = folder.Path() + "/medium.img", error;
  SparseMedium medium;
  ASSERT_TRUE(medium.Open(path, kFourGigabytes, &error)) << error;
  std::vector<uint8_t> data = Pattern(4 * 512, 3), read(4 * 512, 0xEE);
  ASSERT_TRUE(medium.Write(kFourGigabytes - 4, 4, data.data()));
  ASSERT_TRUE(medium.Write(1000, 1, data.data()));
  ASSERT_TRUE(medium.Read(kFourGigabytes - 4, 4, read.data()));
  EXPECT_EQ(read, data);
  ASSERT_TRUE(medium.Read(2000, 4, read.data()));
  EXPECT_EQ(read, std::vector<uint8_t>(4 * 512, 0));

  // Outside the medium nothing is read or written.
  EXPECT_FALSE(medium.Read(kFourGigabytes - 3, 4, read.data()));
  EXPECT_FALSE(medium.Write(kFourGigabytes, 1, data.data()));

  // Reopened, the contents are there.
  SparseMedium again;
  ASSERT_TRUE(again.Open(path, kFourGigabytes, &error));
  ASSERT_TRUE(again.Read(1000, 1, read.data()));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, read.begin()));

#if !defined(_WIN32)
  // Holes stay holes: five written sectors cost a few file-system blocks,
  // not 4 GB (st_blocks counts 512-byte units). Windows has no st_blocks.
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(static_cast<uint64_t>(info.st_size), kFourGigabytes * 512);
  EXPECT_LT(static_cast<uint64_t>(info.st_blocks), 64u);
#endif
}

TEST(SparseMedium, ZeroWritesPastTheEndCostNothing) {
  TemporaryFolder folder;
  std::string path = folder.Path() + "/medium.img", error;
  SparseMedium medium;
  ASSERT_TRUE(medium.Open(path, kFourGigabytes, &error)) << error;
  std::vector<uint8_t> zeros(128 * 512, 0);
  ASSERT_TRUE(medium.Write(5000000, 128, zeros.data()));
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  EXPECT_EQ(file.tellg(), 0);
}

}  // namespace
}  // namespace kvr::emulator::test
