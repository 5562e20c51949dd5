// Host processes that load the library on one machine share its record: the
// second one joins what the first set up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "login/pollex_process.h"
#include "login/shared_sections.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/shared_memory.h"
#include "platform/sim/remote/server.h"
#include "platform/sim/sim_shared_memory.h"
#include "platform/sim/virtual_pc.h"
#endif

namespace kvr::login {
namespace {

namespace fs = std::filesystem;

std::string ProbePath() {
#if defined(_WIN32)
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / "sensorpollex_probe.exe").string();
#else
  return (fs::read_symlink("/proc/self/exe").parent_path() / "sensorpollex_probe").string();
#endif
}

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 2000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The first line of one probe run's output, or "failed".
std::string RunProbe(const std::string& arguments, const std::string& environment) {
  std::string command = environment + "\"" + ProbePath() + "\" " + arguments;
#if defined(_WIN32)
  command = "\"" + command + "\"";  // cmd /c drops the outer pair of quotes
#endif
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "failed";
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  if (status != 0) return "failed";
  if (!read) return "";
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class ProbeProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    home = (fs::temp_directory_path() / ("kvr-pollex-" + std::to_string(std::random_device()()))).string();
    fs::create_directories(home);
    ready = home + "/ready";
    release = home + "/release";
  }
  void TearDown() override {
    std::ofstream(release).close();
    if (holder.joinable()) holder.join();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  // The first host, staying loaded until released.
  void StartHolder(const std::string& environment) {
    holder = std::thread([this, environment] {
      holderResult = RunProbe("hold 77 \"" + ready + "\" \"" + release + "\"", environment);
    });
    ASSERT_TRUE(WaitForFile(ready)) << "the first host did not start";
  }

  std::string home, ready, release;
  std::thread holder;
  std::string holderResult;
};

#if !defined(_WIN32)
TEST_F(ProbeProcesses, SecondHostOnOneServedMachineJoinsWithoutResetting) {
  platform::sim::VirtualPc pc(home);
  platform::sim::remote::VirtualPcServer server(
      pc, [](const std::string&, std::string*) -> std::shared_ptr<emulator::DeviceEndpoint> { return nullptr; });
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  const std::string environment = "KVR_VIRTUAL_PC='" + home + "' ";
  StartHolder(environment);

  // This test looks into the machine's sections as a third party.
  platform::sim::SimSharedMemory memory(home);
  platform::UseSharedMemoryForTests(&memory);
  const SharedSections sections = MapMachineSections();
  platform::UseSharedMemoryForTests(nullptr);
  ASSERT_NE(sections.data, nullptr);
  CFinger& finger = sections.data->finger;
  EXPECT_EQ(sections.data->attachedProcesses, 1);
  EXPECT_EQ(finger.selectedFinger, -1);  // set up by the first host
  finger.fingers[2].valid = 1;
  finger.passwordSet = 1;
  finger.verifiedUntil = 0xFFFFFFFF;

  EXPECT_EQ(RunProbe("report", environment), "0 0 77");
  EXPECT_EQ(sections.data->attachedProcesses, 1);  // the second host detached on exit
  EXPECT_EQ(finger.verifiedUntil, 0xFFFFFFFFu);

  std::ofstream(release).close();
  holder.join();
  EXPECT_EQ(holderResult, "");
  EXPECT_EQ(sections.data->attachedProcesses, 0);
  // A host on another machine has a record of its own.
  EXPECT_EQ(RunProbe("report", "KVR_VIRTUAL_PC='" + home + "/other' "), "1 1 0");
  platform::sim::SimSharedMemory(home).Unmap(sections.flags, sizeof(DeviceFlags));
  platform::sim::SimSharedMemory(home).Unmap(sections.data, sizeof(SharedData));
  server.Stop();
}
#else
// Windows itself shares the library's sections between the two processes.
TEST_F(ProbeProcesses, SecondHostSeesTheFirstHostsRecord) {
  StartHolder("");
  EXPECT_EQ(RunProbe("report", ""), "1 1 77");
}
#endif

// The dialog lock is the process's own: while this process holds it, another
// process that loads the library is not busy.
TEST_F(ProbeProcesses, OnlyTheProcessHoldingTheDialogLockIsBusy) {
  auto flags = std::make_unique<DeviceFlags>();
  auto data = std::make_unique<SharedData>();
  PollexProcess holder;
  holder.Attach({flags.get(), data.get()}, 1);
  ASSERT_TRUE(holder.DialogLock().TryAcquire());
  EXPECT_TRUE(holder.IsBusy());
#if defined(_WIN32)
  EXPECT_EQ(RunProbe("busy", ""), "0");
#else
  EXPECT_EQ(RunProbe("busy", "KVR_VIRTUAL_PC='" + home + "' "), "0");
#endif
  holder.DialogLock().Release();
  holder.Detach();
}

}  // namespace
}  // namespace kvr::login
