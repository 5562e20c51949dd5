// Login state and the hidden area through the exports, on the virtual PC
// with an emulated fingerprint disk, on every carrier.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "emulator/fault_injection.h"
#include "sdk/device/exports/ridgeon_exports.h"
#include "sdk/device/exports/ridgeon_pc_fixture.h"
#include "sdk/device/login/hidden_area.h"
#include "sdk/device/session.h"
#include "platform/ui.h"
#if !defined(_WIN32)
#include "platform/sim/desktop/virtual_desktop.h"
#endif
#include "sdk/device/login/media_change.h"
#include "common/login_token_layout.h"
#include "sdk/device/capture/token_issue.h"

namespace kvr::device {
namespace {

using platform::sim::UserKind;
using platform::sim::WindowsRelease;

class LoginExportsOnVirtualPc : public testing::RidgeonOnVirtualPc {
 protected:
  // Started and the device found, as a host does before its queries.
  void Open(WindowsRelease release, UserKind user = UserKind::Administrator) {
    Start(release, user);
    ASSERT_EQ(KVRRX720OpenSensor(), 1);
  }

  // A rule that lets a million commands pass: its skip count shows whether
  // any command reached the device.
  static emulator::FaultRule Watch() {
    emulator::FaultRule rule;
    rule.skip = 1000000;
    return rule;
  }
};

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> data(n);
  for (auto& b : data) b = uint8_t(random());
  return data;
}

struct Carrier {
  const char* name;
  WindowsRelease release;
  UserKind user;
};
const Carrier kCarriers[] = {
    {"SCSI pass-through", WindowsRelease::XpSp2, UserKind::Administrator},
    {"ASPI", WindowsRelease::Win98, UserKind::Administrator},
    {"user-mode", WindowsRelease::XpSp2, UserKind::Normal},
};

TEST_F(LoginExportsOnVirtualPc, HiddenBlocksRoundTripOnEveryCarrierInTheirSectorPairs) {
  auto device = Plug(1);
  for (const auto& carrier : kCarriers) {
    SCOPED_TRACE(carrier.name);
    Open(carrier.release, carrier.user);
    std::mt19937 random(static_cast<unsigned>(carrier.release) * 7 + static_cast<unsigned>(carrier.user));
    for (int round = 0; round < 3; ++round) {
      const int count = 1 + int(random() % 24);
      const int block = int(random() % (40940 - count));
      const auto data = RandomBytes(size_t(count) * 512, random());
      ASSERT_EQ(HiddenAreaWriteA(block, count, data.data()), 1) << block << "+" << count;
      std::vector<uint8_t> back(data.size() + 16, 0x77);
      ASSERT_EQ(HiddenAreaReadA(block, count, back.data()), 1);
      EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + long(data.size())), data);
      EXPECT_EQ(back[data.size()], 0x77) << "no more than count x 512 bytes";
      // On the medium: the first sector carries bytes 0-383, the second 384-511.
      uint8_t sectors[1024] = {};
      ASSERT_TRUE(device->Medium().Read(40 + 2 * uint64_t(block), 2, sectors));
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + 384, sectors));
      EXPECT_TRUE(std::equal(data.begin() + 384, data.begin() + 512, sectors + 512));
    }
    EXPECT_FALSE(Ridgeon().sessionOpen);
  }
}

// A host picks each device by number before it reads or writes that
// device's hidden area. (The user-mode path's table holds only the device it
// opened, so there is nothing to choose from.)
TEST_F(LoginExportsOnVirtualPc, HiddenBlocksGoToTheDeviceChosenByNumber) {
  std::shared_ptr<emulator::EmulatedDevice> devices[] = {Plug(1), Plug(2)};
  for (const auto& carrier : {kCarriers[0], kCarriers[1]}) {
    SCOPED_TRACE(carrier.name);
    Open(carrier.release, carrier.user);
    int32_t count = 0;
    KVRRX720SetMode(11, &count, nullptr);
    ASSERT_EQ(count, 2);
    const auto first = RandomBytes(512, 21), second = RandomBytes(512, 22);
    const std::vector<uint8_t>* written[] = {&first, &second};
    for (int32_t index : {0, 1}) {
      uint8_t lists[38] = {};
      int32_t chosen = index;
      ASSERT_EQ(KVRRX720SetMode(500, &chosen, lists), 1);
      ASSERT_EQ(HiddenAreaWriteA(7, 1, written[index]->data()), 1);
    }
    for (int index : {0, 1}) {
      uint8_t sectors[1024] = {};
      ASSERT_TRUE(devices[index]->Medium().Read(HiddenBlockLba(7), 2, sectors));
      EXPECT_TRUE(std::equal(written[index]->begin(), written[index]->begin() + 384, sectors)) << "device " << index;
      int32_t chosen = index;
      uint8_t lists[38] = {};
      ASSERT_EQ(KVRRX720SetMode(500, &chosen, lists), 1);
      std::vector<uint8_t> back(512);
      ASSERT_EQ(HiddenAreaReadA(7, 1, back.data()), 1);
      EXPECT_EQ(back, *written[index]) << "device " << index;
    }
  }
}

TEST_F(LoginExportsOnVirtualPc, BlockRangeIsCheckedBeforeAnythingReachesTheDevice) {
  auto device = Plug(1);
  Open(WindowsRelease::XpSp2);
  device->Faults().Add(Watch());
  uint8_t block[512] = {1, 2, 3};
  EXPECT_EQ(HiddenAreaWriteA(40940, 1, block), -6);
  EXPECT_EQ(HiddenAreaReadA(-1, 1, block), -6);
  ASSERT_EQ(device->Faults().Rules().size(), 1u);
  EXPECT_EQ(device->Faults().Rules()[0].skip, 1000000) << "a command was sent";
  EXPECT_EQ(HiddenAreaWriteA(40939, 1, block), 1);
  uint8_t back[512] = {};
  ASSERT_EQ(HiddenAreaReadA(40939, 1, back), 1);
  EXPECT_EQ(back[2], 3);
}

// Every sector write sends its data word 5 as request value CD05; losing it
// once leaves the first block wrong until the read-back rewrites it.
TEST_F(LoginExportsOnVirtualPc, UserModeWriteRewritesABlockThatLostAWord) {
  auto device = Plug(1);
  Open(WindowsRelease::XpSp2, UserKind::Normal);
  emulator::FaultRule lost;
  std::string error;
  ASSERT_TRUE(emulator::FaultRule::Parse("usb=CD05:fail:1", &lost, &error)) << error;
  device->Faults().Add(lost);
  const auto data = RandomBytes(4 * 512, 11);
  ASSERT_EQ(HiddenAreaWriteA(100, 4, data.data()), 1);
  EXPECT_TRUE(device->Faults().Rules().empty()) << "the fault was not met";
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(HiddenAreaReadA(100, 4, back.data()), 1);
  EXPECT_EQ(back, data);
}

TEST_F(LoginExportsOnVirtualPc, LoginStateOnEveryCarrier) {
  auto device = Plug(1);
  for (const auto& carrier : kCarriers) {
    SCOPED_TRACE(carrier.name);
    Open(carrier.release, carrier.user);
    EXPECT_EQ(GetLoginOutStatus(), 2);
    EXPECT_FALSE(Ridgeon().sessionOpen);
  }
}

// A pass-through command whose device stops answering fails at the ioctl;
// a stalled user-mode request fails at once.
TEST_F(LoginExportsOnVirtualPc, AFailedSectorReadEndsWithMinusThreeAndClosesTheSession) {
  const Carrier* carriers[] = {&kCarriers[2], &kCarriers[0]};
  for (const Carrier* carrier : carriers) {
    SCOPED_TRACE(carrier->name);
    auto device = Plug(1);
    Open(carrier->release, carrier->user);
    emulator::FaultRule failing;
    std::string error;
    ASSERT_TRUE(emulator::FaultRule::Parse(carrier->user == UserKind::Normal ? "usb=CF21:fail:1" : "scsi=CF31:vanish:1",
                                           &failing, &error)) << error;
    device->Faults().Add(failing);
    uint8_t back[512] = {};
    EXPECT_EQ(HiddenAreaReadA(0, 1, back), -3);
    // A vanished device cannot power its sensor off, so only the stall shows the close.
    if (carrier->user == UserKind::Normal) {
      EXPECT_FALSE(Ridgeon().sessionOpen) << "a failed query closes what it opened";
    }
    pc.Unplug(1);
    pc.Settle();
  }
}

TEST_F(LoginExportsOnVirtualPc, SettingCodesAndTheirResults) {
  auto device = Plug(1);
  Open(WindowsRelease::XpSp2);
  int32_t value = 25;
  EXPECT_EQ(KVRRX720SetMode(1, &value, nullptr), 1);
  EXPECT_EQ(Ridgeon().login.patternNumber, 99);
  value = 20;
  KVRRX720SetMode(1, &value, nullptr);
  EXPECT_EQ(Ridgeon().login.patternNumber, 20);

  uint8_t version[8] = {};
  EXPECT_EQ(KVRRX720SetMode(990, nullptr, version), 1);
  EXPECT_EQ(std::vector<uint8_t>(version, version + 6), (std::vector<uint8_t>{1, 1, 1, 12, 3, 0}));
  for (const int code : {3, 999, 7, 12345}) EXPECT_EQ(KVRRX720SetMode(code, &value, version), 1) << code;

  value = 2;
  EXPECT_EQ(KVRRX720SetMode(11, &value, nullptr), 1);
  EXPECT_EQ(value, 1) << "the number of devices";

  value = 1;
  uint8_t label[] = "SECURE\0ignored";
  EXPECT_EQ(KVRRX720SetMode(4, &value, label), 1);
  EXPECT_EQ(Ridgeon().cdromLabel, "SECURE");
  uint8_t letter[1] = {};
  EXPECT_EQ(KVRRX720SetMode(8, nullptr, letter), 1);
  EXPECT_EQ(letter[0], uint8_t(Ridgeon().deviceLetter));
  EXPECT_NE(letter[0], 0);

  // Logged out the device letter is the CD-ROM: its size is not reported.
  value = 5;
  EXPECT_EQ(KVRRX720SetMode(14, &value, nullptr), 0);
  EXPECT_EQ(value, 0);
  // An open resets the partition kind from the device, so the kinds are
  // set on a session that code 16 leaves open.
  uint8_t serials[84] = {};
  ASSERT_EQ(KVRRX720SetMode(16, nullptr, serials), 1);
  struct Kind {
    int32_t kind;
    bool reportsCapacity;
  };
  for (const Kind k : {Kind{0, true}, Kind{1, true}, Kind{2, false}}) {
    int32_t kind = k.kind;
    KVRRX720SetMode(4, &kind, label);
    value = -1;
    EXPECT_EQ(KVRRX720SetMode(13, &value, nullptr), 1);
    // The CD-ROM unit: 2048-byte blocks up to its last one.
    EXPECT_EQ(value, k.reportsCapacity ? int32_t((device->CdRomBlocks() - 1) * 2048) : 0) << k.kind;
  }
  EXPECT_TRUE(Ridgeon().sessionOpen) << "a session open before stays open";
  CloseSession();
  EXPECT_FALSE(Ridgeon().sessionOpen);

  uint8_t state[1] = {3};
  value = 0;
  EXPECT_EQ(KVRRX720SetMode(501, &value, state), 1);
  EXPECT_EQ(device->State().controlState, 3);

  value = 22;
  EXPECT_EQ(KVRRX720SetMode(522, &value, nullptr), 1);
  EXPECT_EQ(Ridgeon().actionAfterLogout, 22);
}

TEST_F(LoginExportsOnVirtualPc, PublicSerialsListTheRemovableVolumesAndKeepTheSessionOpen) {
  Plug(1);
  Open(WindowsRelease::XpSp2);
  uint8_t list[84];
  std::memset(list, 0xEE, sizeof list);
  ASSERT_EQ(KVRRX720SetMode(16, nullptr, list), 1);
  EXPECT_TRUE(Ridgeon().sessionOpen);
  std::set<uint32_t> listed;
  for (uint32_t i = 0; i < list[0]; ++i) {
    uint32_t serial = 0;
    std::memcpy(&serial, list + 4 + 4 * i, 4);
    listed.insert(serial);
  }
  std::set<uint32_t> removable;
  auto& storage = pc.AsPlatform().storage;
  for (const char letter : DeviceLetters()) {
    const std::string root = std::string(1, letter) + ":\\";
    if (storage.GetDriveType(root) == platform::DriveType::Removable) removable.insert(storage.GetVolumeInformation(root)->serial);
  }
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(listed, removable);
  EXPECT_EQ(list[4 + 4 * list[0]], 0) << "the rest is zeroed";
}

TEST_F(LoginExportsOnVirtualPc, AnAesModeOutOfRangeIsKeptAndRefusesCipheringUntilReplaced) {
  Plug(1);
  Open(WindowsRelease::XpSp2);
  std::vector<uint8_t> data(32, 7), key(16, 1);
  int32_t mode = 6;
  EXPECT_EQ(KVRRX720SetMode(896, &mode, nullptr), 0);
  EXPECT_EQ(KVRAESCipher(data.data(), key.data(), 16, 32), 0);
  EXPECT_EQ(KVRAESCipher(data.data(), key.data(), 16, 32), 0);
  mode = 1;
  EXPECT_EQ(KVRRX720SetMode(896, &mode, nullptr), 1);
  EXPECT_EQ(KVRAESCipher(data.data(), key.data(), 16, 32), 1);

  // The action after logout exists only where the device can be dismounted or unplugged.
  Open(WindowsRelease::Win98);
  int32_t action = 11;
  EXPECT_EQ(KVRRX720SetMode(522, &action, nullptr), -3);
}

// The token as a caller finds it in the block a capture hands out.
std::array<uint8_t, 8> IssueTokenForTest() {
  std::vector<uint8_t> block(login_token::kTokenBlockBytes);
  LoginProtection& protection = Ridgeon().login;
  IssueToken(protection, block.data(), CurrentTokenSeeds());
  std::array<uint8_t, 8> token{};
  if (const auto* pattern = login_token::PatternOf(protection.patternNumber))
    for (size_t i = 0; i < 8; ++i) token[i] = block[pattern->positions[i]];
  return token;
}

TEST_F(LoginExportsOnVirtualPc, LoginShowsTheSecurityDiskAndLogoutBringsTheCdRomBack) {
  auto device = Plug(1);
  Open(WindowsRelease::XpSp2);
  const auto loggedOut = DeviceLetters();
  auto& storage = pc.AsPlatform().storage;
  const auto types = [&](const std::set<char>& letters) {
    std::multiset<platform::DriveType> found;
    for (char letter : letters) found.insert(storage.GetDriveType(std::string(1, letter) + ":\\"));
    return found;
  };
  const auto loggedOutTypes = types(loggedOut);
  ASSERT_EQ(loggedOutTypes.count(platform::DriveType::CdRom), 1u);

  const uint32_t selector = login_token::SelectorOfPattern(Ridgeon().login.patternNumber);
  auto token = IssueTokenForTest();
  int32_t operation = 404;
  EXPECT_EQ(KVRRX720GetMode(selector, &operation, token.data()), 1);
  EXPECT_EQ(GetLoginOutStatus(), 1);
  EXPECT_EQ(device->State().mediaMode, 0xAA);
  const auto loggedIn = DeviceLetters();
  EXPECT_EQ(types(loggedIn).count(platform::DriveType::CdRom), 0u) << "the CD-ROM gave way";
  EXPECT_EQ(types(loggedIn).count(platform::DriveType::Removable), loggedOutTypes.count(platform::DriveType::Removable) + 1)
      << "the Security disk came";
  EXPECT_FALSE(Ridgeon().sessionOpen);
  EXPECT_EQ(pc.Hardware().OpenHandleCount(), 0u);

  // Logged in already: nothing is sent toward the device's media mode.
  token = IssueTokenForTest();
  emulator::FaultRule modeWatch;
  std::string error;
  ASSERT_TRUE(emulator::FaultRule::Parse("scsi=CF30:fail:1:1000000", &modeWatch, &error)) << error;
  device->Faults().Add(modeWatch);
  EXPECT_EQ(KVRRX720GetMode(selector, &operation, token.data()), 1);
  EXPECT_EQ(device->Faults().Rules()[0].skip, 1000000) << "a media change was sent";
  device->Faults().Clear();

  operation = 405;
  EXPECT_EQ(KVRRX720GetMode(0x12345678, &operation, nullptr), 1);
  EXPECT_EQ(GetLoginOutStatus(), 1) << "an unknown selector does nothing";
  EXPECT_EQ(KVRRX720GetMode(selector, &operation, nullptr), 1);
  // A logout does not wait for the CD-ROM volume to come back, and until it
  // has the status query may find no volume to open the device by.
  pc.Settle();
  EXPECT_EQ(GetLoginOutStatus(), 2);
  EXPECT_EQ(DeviceLetters(), loggedOut);
}

// A logged-in device opens for a normal user (user-mode path) and on 98
// (ASPI), its second letter then the Security disk's.
TEST_F(LoginExportsOnVirtualPc, ALoggedInDeviceOpensOnTheUserModeAndAspiPaths) {
  Plug(1);
  for (const auto& carrier : {kCarriers[2], kCarriers[1]}) {
    SCOPED_TRACE(carrier.name);
    Open(WindowsRelease::XpSp2);
    if (GetLoginOutStatus() != 1) {
      const auto token = IssueTokenForTest();
      int32_t operation = 404;
      KVRRX720GetMode(login_token::SelectorOfPattern(Ridgeon().login.patternNumber), &operation, token.data());
    }
    ASSERT_EQ(GetLoginOutStatus(), 1);
    Start(carrier.release, carrier.user);
    EXPECT_EQ(KVRRX720OpenSensor(), 1);
    const auto volume = pc.AsPlatform().storage.GetVolumeInformation(std::string(1, Ridgeon().deviceLetter) + ":\\");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->label, "Security");
  }
}

TEST_F(LoginExportsOnVirtualPc, RefusedLoginsChangeNothing) {
  auto device = Plug(1);
  Open(WindowsRelease::XpSp2);
  int32_t operation = 404;
  const auto token = IssueTokenForTest();
  auto wrong = token;
  wrong[0] ^= 0xFF;
  const uint32_t selector = login_token::SelectorOfPattern(Ridgeon().login.patternNumber);
  EXPECT_EQ(KVRRX720GetMode(selector, &operation, wrong.data()), 1);
  EXPECT_EQ(KVRRX720GetMode(selector, &operation, token.data()), 1);
  EXPECT_EQ(GetLoginOutStatus(), 2) << "the right token after a wrong one";

  int32_t pattern = 99;
  KVRRX720SetMode(1, &pattern, nullptr);
  for (int p = 1; p <= login_token::kPatternCount; ++p) {
    const auto issued = IssueTokenForTest();
    KVRRX720GetMode(login_token::SelectorOfPattern(p), &operation, issued.data());
  }
  EXPECT_EQ(GetLoginOutStatus(), 2) << "pattern 99 lets no login through";
  EXPECT_EQ(device->State().mediaMode, 0x55);
}

// The Security disk's volume is the one on the medium: label and serial as
// its boot sector gives them (the fixture's disks carry 0x2000 + their number).
TEST_F(LoginExportsOnVirtualPc, LoginAndLogoutOnXp2000And98) {
  // The media change's commands take real time while its checks wait on the
  // machine's clock: at the fixture's 1000 times real speed a loaded host can
  // spend all 26 checks before the Security disk has come.
  pc.Clock().RunAt(50);
  const WindowsRelease releases[] = {WindowsRelease::XpSp2, WindowsRelease::Win2000, WindowsRelease::Win98};
  int number = 0;
  for (const WindowsRelease release : releases) {
    SCOPED_TRACE(static_cast<int>(release));
    Plug(1);
    ++number;
    Open(release);
    const auto loggedOut = DeviceLetters();
    const auto token = IssueTokenForTest();
    const uint32_t selector = login_token::SelectorOfPattern(Ridgeon().login.patternNumber);
    int32_t operation = 660;
    KVRRX720GetMode(selector, &operation, token.data());
    EXPECT_EQ(GetLoginOutStatus(), 1);
    auto& storage = pc.AsPlatform().storage;
    int securityDisks = 0;
    for (const char letter : DeviceLetters()) {
      const auto volume = storage.GetVolumeInformation(std::string(1, letter) + ":\\");
      ASSERT_TRUE(volume);
      if (volume->label != "Security") continue;
      ++securityDisks;
      EXPECT_EQ(volume->serial, uint32_t(0x2000 + number));
    }
    EXPECT_EQ(securityDisks, 1);
    operation = 661;
    KVRRX720GetMode(selector, &operation, nullptr);
    EXPECT_EQ(GetLoginOutStatus(), 2);
    pc.Settle();
    EXPECT_EQ(DeviceLetters(), loggedOut);
    pc.Unplug(1);
    pc.Settle();
  }
}

// After a logout: a dismount only on XP service pack 2, an unplug of the
// device where one is asked for.
TEST_F(LoginExportsOnVirtualPc, ActionsAfterLogout) {
  struct Case {
    WindowsRelease release;
    int32_t action;
    int dismounts;
    bool unplugged;
  };
  for (const Case c : {Case{WindowsRelease::XpSp1, 11, 0, false}, Case{WindowsRelease::XpSp2, 11, 1, false},
                       Case{WindowsRelease::XpSp2, 22, 0, true}}) {
    SCOPED_TRACE(platform::sim::ReleaseName(c.release) + " action " + std::to_string(c.action));
    auto device = Plug(1);
    Open(c.release);
    const auto letters = DeviceLetters();
    const auto token = IssueTokenForTest();
    const uint32_t selector = login_token::SelectorOfPattern(Ridgeon().login.patternNumber);
    int32_t operation = 404;
    KVRRX720GetMode(selector, &operation, token.data());
    ASSERT_EQ(GetLoginOutStatus(), 1);
    int32_t action = c.action;
    ASSERT_EQ(KVRRX720SetMode(522, &action, nullptr), 1);
    pc.System().ClearDebugLines();
    const int dismountsBefore = pc.Hardware().DismountCount(1);
    operation = 661;
    KVRRX720GetMode(selector, &operation, nullptr);
    const auto lines = pc.System().DebugLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "USB\\VID_152D&PID_2339"), lines.end());
    EXPECT_EQ(pc.Hardware().DismountCount(1) - dismountsBefore, c.dismounts);
    pc.Settle();
    EXPECT_EQ(DeviceLetters().empty(), c.unplugged);
    if (!c.unplugged) {
      EXPECT_EQ(DeviceLetters(), letters);
    }
    pc.Unplug(1);
    pc.Settle();
  }
}

// The exports that show windows, on the screen: real windows
// on Windows, a virtual desktop of its own elsewhere, which hears the test
// machine's device broadcasts. The machine shows its own unsafe-removal
// warnings and folder windows there.
class LoginExportsOnScreen : public LoginExportsOnVirtualPc {
 protected:
  void SetUp() override {
    LoginExportsOnVirtualPc::SetUp();
    // Slow enough that the dialog's timing can be read off the machine's
    // clock from another thread, and (real windows being slower to come and
    // to find) that a warning shows well before the watcher's deadline.
#if defined(_WIN32)
    pc.Clock().RunAt(5);
    // A process's first window costs Wine a moment (fonts, the desktop):
    // paid here, before the clock starts counting against the dialog.
    struct EndAtOnce : platform::WindowHandler {
      intptr_t OnMessage(platform::WindowRef window, uint32_t message, uintptr_t, intptr_t, bool&) override {
        if (message == platform::msg::kInitDialog) windows().EndDialog(window, 0);
        return 0;
      }
    } endAtOnce;
    platform::DialogTemplate first;
    first.bounds = {0, 0, 10, 10};
    windows().RunModal(first, 0, endAtOnce);
#else
    pc.Clock().RunAt(20);
#endif
#if !defined(_WIN32)
    desktop = std::make_unique<platform::sim::VirtualDesktop>(pc.Clock());
    auto& machine = pc.Hardware();
    desktop->JoinDeviceBroadcasts({[&machine] { return machine.CreateWindow(); },
                                   [&machine](platform::Handle w) { return machine.TakeDeviceChanges(w); },
                                   [&machine](platform::Handle w) { machine.DestroyWindow(w); }});
    platform::UseUiForTests(&desktop->AsUi());
#endif
    pc.ShowOn(&windows());
  }
  void TearDown() override {
    pc.ShowOn(nullptr);
    platform::UseUiForTests(nullptr);
    LoginExportsOnVirtualPc::TearDown();
  }

  static platform::WindowPort& windows() { return platform::CurrentUi().windows; }

  void LogIn() {
    const auto token = IssueTokenForTest();
    int32_t operation = 404;
    KVRRX720GetMode(login_token::SelectorOfPattern(Ridgeon().login.patternNumber), &operation, token.data());
  }

  // The busy dialog, once it exists (real time, at most ~4 s); its timer
  // starts after that, as it opens.
  platform::WindowRef WaitForBusyDialog() {
    for (int wait = 0; wait < 20000; ++wait) {
      const platform::WindowRef window = windows().FindTopLevel("#32770", "");
      if (window && windows().Control(window, kBusyPictureId)) return window;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
  }

#if !defined(_WIN32)
  std::unique_ptr<platform::sim::VirtualDesktop> desktop;
#endif
};

TEST_F(LoginExportsOnScreen, TheWatcherClosesTheWarningInTheSystemsLanguage) {
  Plug(1);
  pc.SetLanguage(0x0410);
  Open(WindowsRelease::XpSp2);
  // The watcher looks until 3000 ms of the machine's time have passed: a
  // slower machine leaves a busy host (or the sanitizers) room to see it.
  pc.Clock().RunAt(5);
  LogIn();
  EXPECT_EQ(GetLoginOutStatus(), 1);
  EXPECT_EQ(pc.Warnings().Shown(), 1) << "the machine warned of the CD-ROM that left";
  // The watcher posts OK to the warning: it goes when its own thread has
  // handled that, which a busy host may do a little later.
  platform::WindowRef open = windows().FindTopLevel("#32770", "Rimozione non sicura dell'hardware");
  for (int wait = 0; wait < 1000 && open; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    open = windows().FindTopLevel("#32770", "Rimozione non sicura dell'hardware");
  }
  EXPECT_EQ(open, 0u) << "the warning is still open";
}

TEST_F(LoginExportsOnScreen, AWarningAfterTheDeadlineIsLeftOnTheScreen) {
  Plug(1);
  Open(WindowsRelease::XpSp2);
  // The deadline is the 3000 ms wait time from the removal.
  pc.Warnings().SetDelay(3500);
  LogIn();
  EXPECT_EQ(GetLoginOutStatus(), 1);
  platform::WindowRef shown = 0;
  for (int wait = 0; wait < 20000 && !shown; ++wait) {
    shown = windows().FindTopLevel("#32770", "Unsafe Removal of Device");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_NE(shown, 0u) << "the warning was closed";
  EXPECT_TRUE(windows().IsVisible(shown));
}

// XP asks for 2000 ms and the dialog stays 3000 ms: measured on the machine's
// clock from the dialog's showing to its end.
TEST_F(LoginExportsOnScreen, OnXpTheDialogStaysThreeSeconds) {
  Plug(1);
  Open(WindowsRelease::XpSp2);
  ASSERT_EQ(LoginWaitTime(Ridgeon().link), 2000u);
  // The dialog's start and end are seen by polling in real time: a slower
  // machine keeps a busy host's delays small in the machine's time.
  pc.Clock().RunAt(5);
  auto shown = std::async(std::launch::async, [this]() -> int64_t {
    const platform::WindowRef dialog = WaitForBusyDialog();
    if (!dialog) return -1;
    const uint64_t opened = pc.Clock().NowMilliseconds();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!windows().IsVisible(dialog) && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    while (windows().IsVisible(dialog)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return int64_t(pc.Clock().NowMilliseconds() - opened);
  });
  LogIn();
  const int64_t milliseconds = shown.get();
  EXPECT_GE(milliseconds, 2990);
  // Ended by its timer, not at the 4500 ms after which the watcher ends it.
  EXPECT_LT(milliseconds, 4400);
}

// Code 15 opens the device's volume in the file browser and refreshes it.
TEST_F(LoginExportsOnScreen, Code15ShowsTheDeviceVolumeInTheFileBrowserAndRefreshesIt) {
  Plug(1);
  Open(WindowsRelease::XpSp2);
  const std::string root = std::string(1, Ridgeon().deviceLetter) + ":\\";
  EXPECT_EQ(KVRRX720SetMode(15, nullptr, nullptr), 1);
  for (int wait = 0; wait < 2000 && pc.Shell().Folders().Refreshes(root) < 1; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NE(windows().FindTopLevel("CabinetWClass", root), 0u);
#if !defined(_WIN32)
  // Headless Wine's null display driver delivers no keyboard input.
  EXPECT_EQ(pc.Shell().Folders().Refreshes(root), 1);
#endif

  Ridgeon().deviceLetter = 'Q';  // no such drive
  EXPECT_EQ(KVRRX720SetMode(15, nullptr, nullptr), 0);
  EXPECT_EQ(pc.Shell().Folders().Refreshes("Q:\\"), -1) << "nothing was opened";
}

#if !defined(_WIN32)
// The busy dialog as a person sees it, in two steps of its animation; the
// pictures stay in the test temporary folder for a look.
TEST_F(LoginExportsOnScreen, TheBusyPictureMovesOn) {
  Plug(1);
  Open(WindowsRelease::XpSp2);
  auto shots = std::async(std::launch::async, [this]() -> std::vector<png::Picture> {
    const platform::WindowRef window = WaitForBusyDialog();
    if (!window) return {};
    std::vector<png::Picture> pictures;
    for (int shot = 0; shot < 2; ++shot) {
      pc.AsPlatform().system.Sleep(250);
      pictures.push_back(desktop->Screenshot(window));
      std::string error;
      const std::string name = "media_change_busy_" + std::to_string(shot + 1) + ".png";
      desktop->SaveScreenshot(window, ::testing::TempDir() + name, &error);
    }
    return pictures;
  });
  LogIn();
  const auto pictures = shots.get();
  ASSERT_EQ(pictures.size(), 2u) << "the busy dialog was not seen";
  EXPECT_GT(pictures[0].width, 0);
  EXPECT_NE(pictures[0].pixels, pictures[1].pixels) << "the picture stood still";
}
#endif

}  // namespace
}  // namespace kvr::device
