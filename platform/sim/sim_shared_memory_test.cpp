/*
 * Checks that two SimSharedMemory objects with the same home map the same file for a name, that
 * names with path separators are refused, and that an object with no home returns the same
 * in-process block each time a name is mapped.
 */
#include "platform/sim/sim_shared_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

namespace kvr::platform::sim {
namespace {

TEST(SimSharedMemory, MachinesWithOneHomeShareBlocksByName) {
  const std::string home = (std::filesystem::temp_directory_path() / "kvr_sim_shared_memory_test").string();
  // Clearing the folder first makes each block a new file, so it starts as zeros.
  std::filesystem::remove_all(home);
  {
    SimSharedMemory one(home), other(home);
    auto* a = static_cast<uint8_t*>(one.Map("Block", 8192));
    auto* b = static_cast<uint8_t*>(other.Map("Block", 8192));
    auto* c = static_cast<uint8_t*>(other.Map("Another", 8192));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b[8191], 0);
    a[8191] = 7;
    EXPECT_EQ(b[8191], 7);
    EXPECT_EQ(c[8191], 0);
    // Names stay inside the home folder.
    EXPECT_EQ(one.Map("../escape", 16), nullptr);
    // A backslash is refused just like '/' and ':', on every platform.
    EXPECT_EQ(one.Map("a\\\\b", 16), nullptr);
    one.Unmap(a, 8192);
    other.Unmap(b, 8192);
    other.Unmap(c, 8192);
  }
  std::filesystem::remove_all(home);

  SimSharedMemory inProcess("");
  auto* x = static_cast<uint8_t*>(inProcess.Map("Block", 64));
  ASSERT_NE(x, nullptr);
  x[0] = 9;
  EXPECT_EQ(static_cast<uint8_t*>(inProcess.Map("Block", 64))[0], 9);
}

}  // namespace
}  // namespace kvr::platform::sim
