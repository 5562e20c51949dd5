// The library's exports over Ridgeon on a virtual PC with an emulated
// fingerprint disk.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <future>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "login/exports/pollex_exports.h"
#include "login/pollex_library.h"
#include "login/testing/pollex_pc_fixture.h"
#include "platform/ui.h"
#if !defined(_WIN32)
#include "platform/sim/desktop/scripted_user.h"
#include "platform/sim/desktop/virtual_desktop.h"
#endif
#include "sdk/device/exports/ridgeon_exports.h"

namespace kvr::login {
namespace {

using platform::sim::WindowsRelease;
using testing::PollexOnVirtualPc;


TEST_F(PollexOnVirtualPc, NewDeviceHasNoFingerNoPasswordAndAZeroPublicKey) {
  EXPECT_GT(SwitchOnDevice(), 0);
  // The export answers from the shared record, so it must equal the field read directly.
  EXPECT_EQ(GetOpenSensorStatus(), Pollex().Finger().openStatus);
  EXPECT_EQ(ReadUserData(), 1);
  EXPECT_EQ(FingerIsEmpty(), 1);
  EXPECT_EQ(PasswordIsEmpty(), 1);
  std::array<uint8_t, 16> key;
  // Prefilling with 0x77 means all-zero bytes afterwards can only come from the copy.
  key.fill(0x77);
  EXPECT_EQ(GetPublicKey(key.data()), 1);
  EXPECT_EQ(key, (std::array<uint8_t, 16>{}));
}

TEST_F(PollexOnVirtualPc, PasswordIsStoredEncipheredAndReadBack) {
  ASSERT_GT(SwitchOnDevice(), 0);
  PollexUserData record;
  // After formatting, sector 4 holds the header: the 16 bytes from 0x2D must differ from the typed
  // password, and byte 0x3E holds its length, 16.
  ASSERT_TRUE(record->Format());
  ASSERT_TRUE(record->SetPassword("0123456789abcdef", "hint", true));
  const std::vector<uint8_t> header = HiddenSector(4);
  EXPECT_NE(std::string(header.begin() + 0x2D, header.begin() + 0x3D), "0123456789abcdef");
  EXPECT_EQ(header[0x3E], 16);

  // With the in-memory password and flag cleared, PasswordIsEmpty can answer 0 only if
  // ReadUserData read them back from the device.
  Pollex().Finger().password.fill(0);
  Pollex().Finger().passwordSet = 0;
  EXPECT_EQ(ReadUserData(), 1);
  EXPECT_EQ(PasswordIsEmpty(), 0);
  EXPECT_TRUE(record->CheckPassword("0123456789abcdef"));
}

TEST_F(PollexOnVirtualPc, ReadUserDataOnAnUnreadableDeviceKeepsTheRecord) {
  ASSERT_GT(SwitchOnDevice(), 0);
  CFinger& finger = Pollex().Finger();
  // State set by hand before the unplug; a read that cannot reach the device must leave both as
  // they are.
  finger.fingers[1].valid = 1;
  finger.passwordSet = 1;
  pc.Unplug(1);
  ASSERT_TRUE(pc.Settle());
  EXPECT_EQ(ReadUserData(), 1);
  EXPECT_EQ(FingerIsEmpty(), 0);
  EXPECT_EQ(PasswordIsEmpty(), 0);
}

TEST_F(PollexOnVirtualPc, SwitchOnDeviceWritesItsFourLinesToAnExistingLog) {
  const std::string log = pc.System().DesktopFolder() + "/APLogRecord.txt";
  std::ofstream(log).close();
  const int status = SwitchOnDevice();
  std::ifstream in(log, std::ios::binary);  // the lines end in CR LF on every build
  std::vector<std::string> messages;
  // Each stamp ends in ']' and two spaces, so the message starts three characters past it; getline
  // leaves the trailing '\r'.
  for (std::string line; std::getline(in, line);) messages.push_back(line.substr(line.find(']') + 3));
  const std::vector<std::string> expected = {"Start up device start\r", "set mode\r", "KVRRX720OpenSensor\r",
                                             "CFinger KVRRX720OpenSensor : " + std::to_string(status) + "\r"};
  EXPECT_EQ(messages, expected);
}

TEST_F(PollexOnVirtualPc, MainProcessHandleAndFixedAnswers) {
  // Storing 0 answers 0, yet storing 1234 afterwards answers 1 and reads back.
  EXPECT_EQ(SetMainProcessHandle(0), 0);
  EXPECT_EQ(SetMainProcessHandle(1234), 1);
  EXPECT_EQ(GetMainProcessHandle(), 1234);
  EXPECT_EQ(CheckDevicePCRecord(), 0);
  EXPECT_EQ(ExitFinger(), 1);
  EXPECT_EQ(GetWindowVersion(), 5);  // XP
  EXPECT_EQ(CheckNormalUser(), 0);   // an administrator opens the system volume
  pc.SetUser(platform::sim::UserKind::Normal);
  // As a normal user the system volume will not open, so the check answers 1.
  EXPECT_EQ(CheckNormalUser(), 1);
}

TEST_F(PollexOnVirtualPc, RunningLetterComesFromTheRecordBesideTheHost) {
  std::string exe = pc.AsPlatform().system.ModulePath(nullptr);
  // The record sits in the host program's folder: everything after the last separator of the
  // module path is replaced by its name.
  const std::string record = exe.erase(exe.find_last_of("\\/") + 1) + "RunningRecord.txt";
  std::remove(record.c_str());
  char letter = '?';
  EXPECT_EQ(GetAPRunningLetter(&letter), 0);
  EXPECT_EQ(letter, '?');
  std::ofstream(record, std::ios::binary).close();
  // An empty record, like a missing one, answers 0 and leaves the letter alone; "F:\Tools" then
  // gives its first character.
  EXPECT_EQ(GetAPRunningLetter(&letter), 0);
  EXPECT_EQ(letter, '?');
  std::ofstream(record, std::ios::binary) << "F:\\Tools\r\n";
  EXPECT_EQ(GetAPRunningLetter(&letter), 1);
  EXPECT_EQ(letter, 'F');
  std::remove(record.c_str());
}

TEST_F(PollexOnVirtualPc, MultiDevicesCommandChoosesTheHostsDeviceAndStampsASessionId) {
  auto second = Plug(2);
  Start(WindowsRelease::XpSp2);
  ASSERT_GT(SwitchOnDevice(), 0);
  auto tableOf = [](int32_t index) {
    std::array<uint8_t, 38> table{};
    // Each call asks KVRRX720SetMode about one device index and fills a 38-byte table; byte 2 of
    // the second device's table is then used as its running letter.
    EXPECT_EQ(KVRRX720SetMode(500, &index, table.data()), 1);
    return table;
  };
  const auto secondTable = tableOf(1);
  ASSERT_GT(secondTable[0], 0);
  const char running = char(secondTable[2]);
  std::string exe = pc.AsPlatform().system.ModulePath(nullptr);
  const std::string record = exe.erase(exe.find_last_of("\\/") + 1) + "RunningRecord.txt";
  // The record names only the second device's letter, so MultiDevicesCommand should choose that
  // device, and the public letter then matches it.
  std::ofstream(record, std::ios::binary) << running;

  EXPECT_GT(MultiDevicesCommand(), 0);
  std::remove(record.c_str());
  EXPECT_EQ(GetPubDriveLetter(), running);
  const std::string stamp = platform::UuidText(Pollex().Finger().sessionId);
  // Device 1 is asked about again before sector 24 is read; that sector must hold the session id
  // text, then a zero byte at 36, then zeros to the end of its 512 bytes.
  tableOf(1);
  const std::vector<uint8_t> stamped = HiddenSector(24);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stamped.data())), stamp);
  EXPECT_EQ(stamped[36], 0);
  EXPECT_EQ(std::vector<uint8_t>(stamped.begin() + 37, stamped.end()), std::vector<uint8_t>(512 - 37, 0));
}

#if !defined(_WIN32)
// The message box on the virtual desktop, where a scripted user answers it.
TEST_F(PollexOnVirtualPc, CheckStatusWithoutADeviceSaysNoDeviceOnce) {
  platform::sim::VirtualDesktop desktop(pc.Clock());
  platform::sim::ScriptedUser user(desktop);
  platform::UseUiForTests(&desktop.AsUi());
  // A plugged, logged-out device answers 2 and opens no box, so the short answer attempt finds
  // nothing.
  EXPECT_EQ(CheckStatus(), 2);  // plugged and logged out: no message
  EXPECT_FALSE(user.AnswerMessageBox(platform::box::kIdOk, 100));

  pc.Unplug(1);
  ASSERT_TRUE(pc.Settle());
  // With the device gone, CheckStatus waits on its message box, so it runs on another thread while
  // the scripted user presses OK; the final check shows that no second box appears.
  auto status = std::async(std::launch::async, [] { return CheckStatus(); });
  EXPECT_TRUE(user.AnswerMessageBox(platform::box::kIdOk));
  ASSERT_EQ(status.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(status.get(), 0);
  EXPECT_FALSE(user.AnswerMessageBox(platform::box::kIdOk, 100));
  platform::UseUiForTests(nullptr);
}
#endif

}  // namespace
}  // namespace kvr::login
