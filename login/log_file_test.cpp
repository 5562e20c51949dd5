/*
 * Checks the library's log on a virtual PC. It covers how a line is stamped, and that lines land
 * in call order at the end of an existing desktop file, keeping what was already there. It also
 * checks that a missing file, or a directory in its place, gets no line and is not created.
 */
#include "log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sim/virtual_pc.h"

namespace kvr::login {
namespace {

namespace fs = std::filesystem;
using platform::sim::VirtualPc;

// A binary read keeps each CR LF, so comparisons see exactly the bytes Log wrote.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(LogFile, LineFormat) {
  platform::SystemTime time;
  time.hour = 9;
  time.minute = 5;
  time.second = 0;
  // Fields are not padded: 9:05:00 is stamped as "[ 9 : 5 : 0 ]".
  EXPECT_EQ(FormatLogLine(time, "CheckDevice ok"), "[ 9 : 5 : 0 ]  CheckDevice ok\r\n");
  time.hour = 23;
  time.minute = 59;
  time.second = 58;
  EXPECT_EQ(FormatLogLine(time, WithStatus("CFinger KVRRX720OpenSensor", -3)),
            "[ 23 : 59 : 58 ]  CFinger KVRRX720OpenSensor : -3\r\n");
}

TEST(LogFile, AnExistingLogReceivesEachLineAtItsEnd) {
  VirtualPc pc;
  // With the clock stopped, one computed stamp matches every line.
  pc.Clock().Stop();  // one time stamp for every line
  const fs::path log = fs::path(pc.System().DesktopFolder()) / "APLogRecord.txt";
  // An empty file switches logging on; without it Log writes nothing.
  std::ofstream(log, std::ios::binary).close();

  // What the device start logs, in its order.
  Log(pc.AsPlatform(), "Start up device start");
  Log(pc.AsPlatform(), "set mode");
  Log(pc.AsPlatform(), "KVRRX720OpenSensor");
  Log(pc.AsPlatform(), WithStatus("CFinger KVRRX720OpenSensor", 1));

  const platform::SystemTime now = pc.System().LocalTime();
  const std::string stamp = "[ " + std::to_string(now.hour) + " : " + std::to_string(now.minute) + " : " +
                            std::to_string(now.second) + " ]  ";
  EXPECT_EQ(Contents(log), stamp + "Start up device start\r\n" + stamp + "set mode\r\n" + stamp +
                               "KVRRX720OpenSensor\r\n" + stamp + "CFinger KVRRX720OpenSensor : 1\r\n");

  // What was there stays; the next line follows it.
  std::ofstream(log, std::ios::binary) << "kept\r\n";
  Log(pc.AsPlatform(), "CheckDevice ok");
  EXPECT_EQ(Contents(log), "kept\r\n" + stamp + "CheckDevice ok\r\n");
}

TEST(LogFile, NoLogWhenTheFileIsMissingOrCannotBeOpened) {
  VirtualPc pc;
  const fs::path log = fs::path(pc.System().DesktopFolder()) / "APLogRecord.txt";
  Log(pc.AsPlatform(), "CheckDevice ok");
  EXPECT_FALSE(fs::exists(log));  // never created by the library

  // A directory at the log's path exists but cannot be opened with "r+b", so Log returns without
  // writing and leaves it alone.
  fs::create_directory(log);  // there, but not a file that opens for writing
  Log(pc.AsPlatform(), "CheckDevice ok");
  EXPECT_TRUE(fs::is_directory(log));
}

}  // namespace
}  // namespace kvr::login
