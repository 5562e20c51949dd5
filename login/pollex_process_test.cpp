#include "login/pollex_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/shared_memory.h"
#include "platform/sim/sim_shared_memory.h"
#include "platform/sim/virtual_pc.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kvr::login {
namespace {

struct ProcessFixture : ::testing::Test {
  std::unique_ptr<DeviceFlags> flags = std::make_unique<DeviceFlags>();
  std::unique_ptr<SharedData> data = std::make_unique<SharedData>();
  platform::sim::VirtualPc pc;
  SharedSections Sections() { return {flags.get(), data.get()}; }
  void SetUp() override {
    *flags = {};
    data->attachedProcesses = 0;
    pc.Clock().RunAt(1000);
  }
};

TEST_F(ProcessFixture, FirstAttachSetsTheRecordUpAndLaterOnesKeepIt) {
  PollexProcess first(pc.AsPlatform());
  first.Attach(Sections(), 11);
  CFinger& finger = first.Finger();
  EXPECT_EQ(finger.selectedFinger, -1);
  EXPECT_EQ(finger.extractTimeoutMs, 5000);
  EXPECT_EQ(finger.loginCode, 660);
  EXPECT_EQ(finger.logoutCode, 661);
  EXPECT_EQ(finger.unusedWords[0], 404);
  EXPECT_EQ(finger.probe.magic, kFingerMagic);
  EXPECT_EQ(finger.previewImage[kPreviewImageBytes - 1], 255);
  EXPECT_EQ(finger.previewBitmap.palette[200][1], 200);
  EXPECT_EQ(finger.previewBitmap.sizeImage, 22500u);
  EXPECT_EQ(finger.ownerThreadId, 11u);

  finger.fingers[3].valid = 1;
  finger.verifiedUntil = 1234;
  finger.passwordSet = 1;
  PollexProcess second(pc.AsPlatform());
  second.Attach(Sections(), 22);
  EXPECT_EQ(data->attachedProcesses, 2);
  EXPECT_EQ(finger.fingers[3].valid, 1);
  EXPECT_EQ(finger.verifiedUntil, 1234u);
  EXPECT_EQ(finger.passwordSet, 1);
  EXPECT_EQ(finger.ownerThreadId, 22u);  // the latest attach owns the removal notice

  second.Detach();
  first.Detach();
  EXPECT_EQ(data->attachedProcesses, 0);
  EXPECT_FALSE(first.Attached());
  PollexProcess third(pc.AsPlatform());
  third.Attach(Sections(), 33);
  EXPECT_EQ(third.Finger().verifiedUntil, 0u);
  EXPECT_EQ(third.Finger().passwordSet, 0);
  third.Detach();
}

TEST_F(ProcessFixture, IsBusyOnlyInTheProcessHoldingTheDialogLock) {
  PollexProcess showing(pc.AsPlatform()), other(pc.AsPlatform());
  showing.Attach(Sections(), 1);
  other.Attach(Sections(), 2);
  EXPECT_FALSE(showing.IsBusy());
  std::atomic<bool> held{false}, done{false};
  std::thread dialog([&] {
    ASSERT_TRUE(showing.DialogLock().Acquire(pc.AsPlatform(), 1000));
    held = true;
    while (!done) std::this_thread::yield();
    showing.DialogLock().Release();
  });
  while (!held) std::this_thread::yield();
  EXPECT_TRUE(showing.IsBusy());
  EXPECT_TRUE(showing.IsBusy());  // the test leaves the lock with its holder
  EXPECT_FALSE(other.IsBusy());
  EXPECT_FALSE(showing.DialogLock().Acquire(pc.AsPlatform(), 1000));
  done = true;
  dialog.join();
  EXPECT_FALSE(showing.IsBusy());
  // A release of a free lock does not let two holders in.
  showing.DialogLock().Release();
  EXPECT_TRUE(showing.DialogLock().TryAcquire());
  EXPECT_FALSE(showing.DialogLock().TryAcquire());
  showing.Detach();
  other.Detach();
}

TEST_F(ProcessFixture, WaitWhileBusyGivesUpAfterItsLimit) {
  PollexProcess process(pc.AsPlatform());
  process.Attach(Sections(), 1);
  platform::SystemPort& system = pc.AsPlatform().system;
  // Each step may overshoot by the host's scheduling (a timed wait on Windows
  // lasts a millisecond or more), so the upper bounds only show that the wait
  // ends; a slower clock keeps the overshoot small in machine time.
  pc.Clock().RunAt(20);
  struct Case {
    void (PollexProcess::*wait)();
    int32_t busy;
    uint32_t atLeastMs, belowMs;
  };
  const Case cases[] = {
      {&PollexProcess::WaitWhileBusy, 1, 5000, 15000},        // 10 steps of 500 ms
      {&PollexProcess::WaitWhileBusyFine, 1, 10000, 40000},  // 100 steps of 100 ms
      {&PollexProcess::WaitWhileBusy, 0, 0, 400},            // not busy: no wait
  };
  for (const Case& c : cases) {
    flags->deviceBusy = c.busy;
    const uint32_t start = system.TickCount();
    (process.*c.wait)();
    const uint32_t elapsed = system.TickCount() - start;
    EXPECT_GE(elapsed, c.atLeastMs);
    EXPECT_LT(elapsed, c.belowMs);
  }
  process.Detach();
}

#if !defined(_WIN32)
// Real processes joined to one machine map the same sections: the second one
// sees what the first stored and does not set the record up again.
TEST(SharedSectionsAcrossProcesses, SecondProcessJoinsWithoutResetting) {
  const std::string home = (std::filesystem::temp_directory_path() / ("pollex_sections_" + std::to_string(getpid()))).string();
  std::filesystem::remove_all(home);
  platform::sim::SimSharedMemory memory(home);
  platform::UseSharedMemoryForTests(&memory);
  platform::sim::VirtualPc pc;

  const SharedSections sections = MapMachineSections();
  ASSERT_NE(sections.data, nullptr);
  PollexProcess first(pc.AsPlatform());
  first.Attach(sections, 1);
  first.Finger().fingers[5].valid = 1;
  first.Finger().verifiedUntil = 0xFFFFFFFF;

  const pid_t child = fork();
  if (child == 0) {
    // A fresh mapping in a new process, as a second program would make.
    platform::sim::SimSharedMemory own(home);
    platform::UseSharedMemoryForTests(&own);
    const SharedSections joined = MapMachineSections();
    if (!joined.data || joined.data == sections.data) _exit(2);
    PollexProcess second(pc.AsPlatform());
    second.Attach(joined, 2);
    const bool kept = second.Finger().fingers[5].valid == 1 && second.Finger().verifiedUntil == 0xFFFFFFFF &&
                      joined.data->attachedProcesses == 2;
    second.Finger().mainProcessHandle = 4242;
    joined.flags->deviceBusy = 1;
    _exit(kept ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(first.Finger().mainProcessHandle, 4242);
  EXPECT_EQ(sections.flags->deviceBusy, 1);
  // The child ended without detaching: its count stays, as on Windows.
  EXPECT_EQ(sections.data->attachedProcesses, 2);

  first.Detach();
  UnmapMachineSections(sections);
  platform::UseSharedMemoryForTests(nullptr);
  std::filesystem::remove_all(home);
}
#endif

}  // namespace
}  // namespace kvr::login
