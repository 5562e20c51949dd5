// The library's session steps over Ridgeon on a virtual PC with emulated
// fingerprint disks: the sweep into the probe and its abort, login and
// logout, the device-change test and its unplug check.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "common/login_token_layout.h"
#include "emulator/finger_image.h"
#include "login/exports/pollex_exports.h"
#include "login/sensor_session.h"
#include "login/testing/pollex_pc_fixture.h"
#include "platform/ports/device_broadcast.h"
#include "platform/ui.h"
#if !defined(_WIN32)
#include "platform/sim/desktop/virtual_desktop.h"
#endif

namespace kvr::login {
namespace {

using platform::sim::WindowsRelease;
using testing::PollexOnVirtualPc;

const std::string kFingers = std::string(KVR_SOURCE_DIR) + "/../shared/data/fingerprints/FVC2002_DB1_B/";

emulator::GreyImage FingerImage(const std::string& name) {
  emulator::GreyImage image;
  std::string error;
  EXPECT_TRUE(emulator::ReadPgm(kFingers + name + ".pgm", &image, &error)) << error;
  return image;
}

TEST_F(PollexOnVirtualPc, ASweepFillsTheProbeAndThePreviewAndAFailedOneLeavesThem) {
  ASSERT_GT(::SwitchOnDevice(), 0);
  CFinger& finger = Pollex().Finger();
  finger.extractTimeoutMs = 300;
  const FingerRecord before = finger.probe;
  EXPECT_FALSE(CaptureProbe(Pollex()));  // nobody touches the sensor
  EXPECT_EQ(std::memcmp(&finger.probe, &before, sizeof before), 0);
  EXPECT_EQ(finger.previewImage[0], 255);

  emulator::FingerPlacement sweep;
  sweep.present = true;
  sweep.startRow = 40;
  sweep.rowsPerFrame = 3;
  device->Sensor().PlaceFingerImage(sweep, FingerImage("101_1"));
  finger.extractTimeoutMs = 5000;
  pc.Clock().RunAt(20);  // slow enough for the frames to be taken in time
  ASSERT_TRUE(CaptureProbe(Pollex()));
  const FingerRecord& probe = finger.probe;
  EXPECT_EQ(probe.valid, 1);
  EXPECT_EQ(probe.magic, kFingerMagic);
  EXPECT_GT(probe.length, 8);
  EXPECT_LE(probe.length, 496);
  EXPECT_EQ(probe.checksum, FingerChecksum(probe));
  EXPECT_TRUE(SlotIsValid(probe));
  // Each 150-pixel row lands in a 152-byte preview row; the padding stays white.
  for (size_t row : {size_t(0), size_t(75), size_t(149)}) {
    EXPECT_TRUE(std::equal(finger.captureImage.begin() + long(row * 150), finger.captureImage.begin() + long(row * 150 + 150),
                           finger.previewImage.begin() + long(row * 152)))
        << "row " << row;
    EXPECT_EQ(finger.previewImage[row * 152 + 150], 255);
  }
  EXPECT_LT(*std::min_element(finger.previewImage.begin(), finger.previewImage.end()), 100) << "no ridges shown";
}

TEST_F(PollexOnVirtualPc, ACaptureWaitingForAFingerEndsWhenAborted) {
  ASSERT_GT(::SwitchOnDevice(), 0);
  AbortCapture(Pollex());  // nothing runs: nothing to stop
  CFinger& finger = Pollex().Finger();
  finger.extractTimeoutMs = 5000;
  pc.Clock().RunAt(10);  // the time-out is then half a second of real time
  auto& system = pc.AsPlatform().system;
  const uint32_t start = system.TickCount();
  auto capture = std::async(std::launch::async, [] { return CaptureProbe(Pollex()); });
  // Until the capture has begun an abort may come before it and be forgotten:
  // aborting is repeated, as switching the sensor on does.
  while (capture.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) AbortCapture(Pollex());
  EXPECT_FALSE(capture.get());
  EXPECT_LT(system.TickCount() - start, 4000u) << "the capture ran to its time-out";
}

TEST_F(PollexOnVirtualPc, RetryingANotReadyOpenIsBoundedAndPaused) {
  auto& system = pc.AsPlatform().system;
  int calls = 0;
  const uint32_t start = system.TickCount();
  EXPECT_EQ(OpenWhileNotReady(system, [&] { return ++calls, kOpenNotReady; }), kOpenNotReady);
  EXPECT_EQ(calls, kNotReadyTries);
  EXPECT_GE(system.TickCount() - start, (kNotReadyTries - 1) * kNotReadyPauseMs);
  calls = 0;
  EXPECT_EQ(OpenWhileNotReady(system, [&] { return ++calls < 3 ? kOpenNotReady : 1; }), 1);
  EXPECT_EQ(calls, 3);
}

// A thread of the host that runs a message loop, as the thread that loaded
// the library does; it notes whether a quit ended its loop.
class OwnerThread {
 public:
  OwnerThread() {
    std::promise<uint32_t> id;
    thread_ = std::thread([this, &id] {
      platform::WindowPort& windows = platform::CurrentUi().windows;
      windows.PumpMessages();  // the thread has a queue from now on
      id.set_value(windows.CurrentThreadId());
      while (!stop_ && !quit_) {
        quit_ = !windows.PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    id_ = id.get_future().get();
  }
  ~OwnerThread() {
    stop_ = true;
    thread_.join();
  }
  uint32_t Id() const { return id_; }
  // Real time: the check runs on its own thread.
  bool QuitWithin(int milliseconds) {
    for (int i = 0; i < milliseconds && !quit_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return quit_;
  }

 private:
  std::thread thread_;
  uint32_t id_ = 0;
  std::atomic<bool> stop_{false}, quit_{false};
};

TEST_F(PollexOnVirtualPc, AVolumeRemovalCountsAsTheDeviceLeavingOnlyOnceALoginHasSettled) {
#if !defined(_WIN32)
  platform::sim::VirtualDesktop desktop(pc.Clock());
  platform::UseUiForTests(&desktop.AsUi());
#endif
  ASSERT_GT(::MultiDevicesCommand(), 0);
  CFinger& finger = Pollex().Finger();
  const char secured = finger.securedDriveLetter;
  ASSERT_GE(secured, 'D');
  const auto removal = [](uint32_t mask) { return platform::EncodeVolumeBroadcast(mask, 0); };
  const uint32_t securedBit = 1u << (secured - 'A');
  auto& system = pc.AsPlatform().system;
  finger.watchRemoval = 1;
  OwnerThread owner;
  finger.ownerThreadId = owner.Id();

  pc.Clock().Stop();
  finger.loginTick = system.TickCount();  // as a login notes its start
  pc.Clock().Advance(11000);
  EXPECT_EQ(::IsExist(0x8004, removal(securedBit).data()), 0);
  EXPECT_EQ(system.TickCount(), finger.removalTick);
  EXPECT_EQ(::IsExist(0x8004, removal(securedBit >> 1).data()), 1) << "another volume";
  EXPECT_EQ(::IsExist(0x8000, removal(securedBit).data()), 1) << "an arrival";

  finger.loginTick = system.TickCount();
  pc.Clock().Advance(10000);
  EXPECT_EQ(::IsExist(0x8004, removal(securedBit).data()), 1);
  pc.Clock().RunAt(1000);  // the check that started looks for 2 s of machine time
  EXPECT_FALSE(owner.QuitWithin(300)) << "the device is still there";
  finger.watchRemoval = 0;
  finger.loginTick = system.TickCount();
  EXPECT_EQ(::IsExist(0x8004, removal(securedBit).data()), 0) << "nobody asked to watch";

  // Within 10 s of a login the device really leaves: the owner's loop ends.
  // The login is noted once the machine has settled, and the clock slowed,
  // so that a busy host cannot let 10 s of machine time pass before the
  // broadcast is read.
  finger.watchRemoval = 1;
  pc.Unplug(1);
  ASSERT_TRUE(pc.Settle());
  pc.Clock().RunAt(50);
  finger.loginTick = system.TickCount();
  EXPECT_EQ(::IsExist(0x8004, removal(securedBit).data()), 1);
  EXPECT_TRUE(owner.QuitWithin(3000));
  EXPECT_EQ(::IsExist(0, nullptr), 0);
#if !defined(_WIN32)
  platform::UseUiForTests(nullptr);
#endif
}

#if !defined(_WIN32)
// A login waits in the media-change dialog; on Windows that is a real
// dialog on real time.
// The host runs from the second device's Public drive: that device gets the
// session's stamp, and a login finds it again by the stamp after the two
// have changed places.
TEST_F(PollexOnVirtualPc, TheHostsDeviceIsStampedAndFoundByItsStampAfterTheOrderChanged) {
  pc.Clock().RunAt(50);
  auto second = Plug(2);
  Start(WindowsRelease::XpSp2);
  ASSERT_GT(::SwitchOnDevice(), 0);
  auto& storage = pc.AsPlatform().storage;
  const auto publicSerial = [&](const std::array<uint8_t, 38>& table) {
    const auto volume = storage.GetVolumeInformation(std::string(1, char(table[2])) + ":\\");
    return volume ? volume->serial : 0u;
  };
  const auto secondTable = TableOf(1);
  ASSERT_GT(secondTable[0], 0);
  const uint32_t secondSerial = publicSerial(secondTable);
  ASSERT_NE(secondSerial, publicSerial(TableOf(0)));
  WriteRunningRecord(std::string(1, char(secondTable[2])));
  EXPECT_GT(::MultiDevicesCommand(), 0);
  WriteRunningRecord("");
  EXPECT_EQ(::GetPubDriveLetter(), char(secondTable[2]));
  const std::string stamp = platform::UuidText(Pollex().Finger().sessionId);
  EXPECT_EQ(StampOn(*second), stamp);
  EXPECT_NE(StampOn(*device), stamp);

  pc.Unplug(1);
  pc.Unplug(2);
  ASSERT_TRUE(pc.Settle());
  ASSERT_TRUE(pc.Plug(1, second));
  ASSERT_TRUE(pc.Plug(2, device));
  ASSERT_TRUE(pc.Settle());
  ASSERT_GT(::SwitchOnDevice(), 0);
  ASSERT_EQ(publicSerial(TableOf(0)), secondSerial) << "the devices did not change places";
  Pollex().Finger().securedDriveLetter = '?';
  EXPECT_EQ(::LoginFingerDisk(0), 1);
  ASSERT_TRUE(pc.Settle());
  EXPECT_EQ(::GetAPDriveLetter(), SecurityLetter(TableOf(0)));
  EXPECT_NE(::GetAPDriveLetter(), SecurityLetter(TableOf(1)));
}

TEST_F(PollexOnVirtualPc, ALoginWithoutATimeOutTakesTheLetterFromTheStampedDevice) {
  // The media change waits on the machine's clock for work done in real time.
  pc.Clock().RunAt(50);
  ASSERT_GT(::SwitchOnDevice(), 0);
  ASSERT_GT(::MultiDevicesCommand(), 0);
  CFinger& finger = Pollex().Finger();
  finger.securedDriveLetter = '?';
  EXPECT_EQ(::LoginFingerDisk(0), 1);
  EXPECT_EQ(GetLoginOutStatus(), 1);
  const auto pattern = login_token::PatternOf(3);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(finger.loginToken[i], finger.tokenBlock[pattern->positions[i]]);
  char expected = SecurityLetter(TableOf(0));
  EXPECT_EQ(::GetAPDriveLetter(), expected);
  EXPECT_EQ(pc.AsPlatform().storage.GetDriveType(std::string(1, expected) + ":\\"), platform::DriveType::Removable);

  EXPECT_EQ(::LogoutFingerDisk(5000), 1);
  EXPECT_EQ(::GetDiskStatus(), 2);
  // The CD-ROM's volume comes back after the logout has returned; a login
  // meanwhile fails in the SDK.
  ASSERT_TRUE(pc.Settle());
  finger.securedDriveLetter = '?';
  EXPECT_EQ(::LoginFingerDisk(10000), 1);  // the poll sees the disk come
  EXPECT_EQ(::GetDiskStatus(), 1);
  EXPECT_EQ(::GetAPDriveLetter(), SecurityLetter(TableOf(0)));
  EXPECT_EQ(::LogoutFingerDisk(0), 1);
  EXPECT_EQ(flags->mediaChanging, 0);
  EXPECT_EQ(flags->deviceBusy, 0);
}
#endif

}  // namespace
}  // namespace kvr::login
