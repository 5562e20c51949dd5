/*
 * Exercises UserModeCmd and UserModeCmd2 on a virtual PC with a device on hub port 2. The tests
 * check the copied answers, the data-area size sent for each wLength, the returned-byte
 * thresholds, the debugger lines on failure and the desktop trace file. A spied platform records
 * each control's request size and can rewrite the returned byte count, so short answers need no
 * special device. The trace tests rely on the switch being decided at the first request.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/usb_trace_record.h"
#include "kvrusb_exports.h"
#include "testing/hex.h"
#include "testing/kvrusb_test_pc.h"
#include "usb_trace_file.h"

namespace kvr::usbutil::test {
namespace {

using kvr::testing::FromHex;
using kvr::testing::ToHex;

// A setup packet asking for 13 bytes (wLength 0x000D, little-endian in its last two bytes); the
// device on port 2 answers it in full.
const std::vector<uint8_t> kIdentityRequest = FromHex("80063acf00000d00");

// Formats the handle as ReportFailure does, so expected debugger lines can be built.
std::string HandleText(platform::Handle handle) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(handle));
  return text;
}

class UserModeCommand : public KvrusbOnVirtualPc {
 protected:
  void SetUp() override {
    KvrusbOnVirtualPc::SetUp();
    // The device sits on port 2; the other ports used below have nothing attached.
    PlugDevice(2);
    hub = OpenHub();
    ASSERT_NE(hub, platform::kInvalidHandle);
  }
  platform::Handle hub = platform::kInvalidHandle;
};

TEST_F(UserModeCommand, ReadsTheDeviceAnswerThroughItsHubPort) {
  std::vector<uint8_t> answer(13, 0xEE);
  ASSERT_EQ(UserModeCmd(hub, 2, kIdentityRequest.data(), answer.data()), 1);
  EXPECT_EQ(std::string(answer.begin(), answer.begin() + 6), "KVR720");

  // Only the port's low byte is the connection index.
  EXPECT_EQ(UserModeCmd(hub, 0x102, kIdentityRequest.data(), answer.data()), 1);

  uint32_t status = 0;
  // Only the first 4 bytes of the 7-byte answer land in status, in the order the device sent them.
  ASSERT_EQ(UserModeCmd2(hub, 2, FromHex("80063acf00000700").data(), &status), 1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&status);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(bytes, bytes + 4)), "4b565202");
}

TEST_F(UserModeCommand, DataAreaIsSizedToTheRequestedLength) {
  SpiedPlatform spied(pc);
  std::vector<uint8_t> out(4096);
  // Each expected size is 12 header bytes plus the data area; an empty list means no control was
  // sent.
  struct Case {
    const char* setup;  // wLength little-endian in the last two bytes
    std::vector<uint32_t> sent;
  } cases[] = {
      {"80063acf00000110", {}},  // 4097: refused without a request
      {"80063acf00000010", {12 + 4096}}, {"80063acf00000002", {12 + 512}},
      {"80063acf00000102", {12 + 1024}}, {"80063acf00000108", {12 + 3072}},
  };
  for (const Case& c : cases) {
    spied.storage.requestSizes.clear();
    UserModeCmd(hub, 2, FromHex(c.setup).data(), out.data());
    EXPECT_EQ(spied.storage.requestSizes, c.sent) << c.setup;
  }
  spied.storage.requestSizes.clear();
  uint32_t value = 0;
  UserModeCmd2(hub, 2, FromHex("80063acf00000102").data(), &value);  // 513 asked, 512 sent all the same
  EXPECT_EQ(spied.storage.requestSizes, std::vector<uint32_t>{12 + 512});
}

TEST_F(UserModeCommand, SucceedsOnlyWhenTheAnswerHoldsTheRequestedLength) {
  SpiedPlatform spied(pc);
  std::vector<uint8_t> out(13);
  // Rewrites the returned byte count, so each threshold is met exactly and then missed by one.
  spied.storage.adjustReturned = [](uint32_t) { return 13 + 12; };
  EXPECT_EQ(UserModeCmd(hub, 2, kIdentityRequest.data(), out.data()), 1);
  spied.storage.adjustReturned = [](uint32_t) { return 13 + 11; };
  // Cleared so only this call's failure line is compared.
  pc.System().ClearDebugLines();
  EXPECT_EQ(UserModeCmd(hub, 2, kIdentityRequest.data(), out.data()), 0);
  EXPECT_EQ(DebugLines(),
            std::vector<std::string>{"ReturnByte= 24 ReturnLen= 13 errorcode= 0 handle= " + HandleText(hub) + " 2"});

  uint32_t value = 0;
  spied.storage.adjustReturned = [](uint32_t) { return 16; };
  EXPECT_EQ(UserModeCmd2(hub, 2, kIdentityRequest.data(), &value), 1);
  spied.storage.adjustReturned = [](uint32_t) { return 15; };
  pc.System().ClearDebugLines();
  EXPECT_EQ(UserModeCmd2(hub, 2, kIdentityRequest.data(), &value), 0);
  EXPECT_EQ(DebugLines(),
            std::vector<std::string>{"ReturnByte= 15 ReturnLen= 13 errorcode= 0 handle= " + HandleText(hub) + " 2"});
}

TEST_F(UserModeCommand, FailedControlIsReportedWithTheSystemError) {
  std::vector<uint8_t> out(13);
  uint32_t value = 0;
  pc.System().ClearDebugLines();
  EXPECT_EQ(UserModeCmd(hub, 5, kIdentityRequest.data(), out.data()), 0);  // nothing on port 5
  EXPECT_EQ(UserModeCmd2(hub, 5, kIdentityRequest.data(), &value), 0);
  // Both failure lines share this tail: the handle in hex, the port and the zero bytes returned.
  const std::string tail = " handle= " + HandleText(hub) + " 5 ReTurnByte= 0";
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"GetDdescriptor failure, errorcode= 1167" + tail,
                                                    "GetDdescriptor512U failure, errorcode= 1167" + tail}));
}

// Reads the whole file as bytes; a missing file gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

TEST_F(UserModeCommand, TraceRecordsEveryRequestOnceTheOwnerCreatedItsFile) {
  const std::string path = TraceFilePath();
  const std::string desktop = pc.AsPlatform().system.DesktopFolder();
  EXPECT_EQ(path.substr(0, desktop.size()), desktop);
  EXPECT_EQ(path.substr(desktop.size() + 1), "My888_168.KVRABC");
  // The file exists before the first request, so the switch turns on and records are appended
  // after these 4 bytes.
  std::ofstream(path, std::ios::binary) << "kept";

  std::vector<uint8_t> out(13);
  uint32_t value = 0;
  ASSERT_EQ(UserModeCmd(hub, 2, kIdentityRequest.data(), out.data()), 1);
  // Port 6 has no device; its failed control is still recorded, with no data.
  ASSERT_EQ(UserModeCmd(hub, 6, kIdentityRequest.data(), out.data()), 0);
  ASSERT_EQ(UserModeCmd2(hub, 2, FromHex("80063acf00000700").data(), &value), 1);

  const std::vector<uint8_t> file = ReadFile(path);
  ASSERT_GE(file.size(), 4u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "kept");  // appended, not replaced
  size_t offset = 4;
  // Each decode moves offset past one record, so the three records must follow in call order.
  const auto identity = DecodeUsbTraceRecord(file, offset);
  const auto failed = DecodeUsbTraceRecord(file, offset);
  const auto status = DecodeUsbTraceRecord(file, offset);
  ASSERT_TRUE(identity && failed && status);
  // Nothing beyond the three records was written.
  EXPECT_EQ(offset, file.size());
  EXPECT_EQ(ToHex(identity->setup), "80063acf00000d00");
  EXPECT_TRUE(identity->success);
  EXPECT_EQ(identity->data, out);
  EXPECT_FALSE(failed->success);
  EXPECT_TRUE(failed->data.empty());
  EXPECT_TRUE(status->success);
  EXPECT_EQ(status->data.size(), 7u);  // what came back, not the 512-byte area
  // The setup bytes are not stored in the clear.
  EXPECT_NE(std::vector<uint8_t>(file.begin() + 4, file.begin() + 12), kIdentityRequest);
}

// Needs the switch undecided at the start, as a freshly loaded library has it.
TEST_F(UserModeCommand, NoTraceFileNoTrace) {
  std::vector<uint8_t> out(13);
  ASSERT_EQ(UserModeCmd(hub, 2, kIdentityRequest.data(), out.data()), 1);
  // Created after the first request: the trace stays off for the process.
  std::ofstream(TraceFilePath(), std::ios::binary).flush();
  ASSERT_EQ(UserModeCmd(hub, 2, kIdentityRequest.data(), out.data()), 1);
  // The file created mid-run stays empty: the switch was set off at the first request.
  EXPECT_TRUE(ReadFile(TraceFilePath()).empty());
}

#if !defined(_WIN32)
// A folder by the trace file's name exists but cannot be appended to (as root,
// file permissions cannot refuse it); Windows cannot open a folder as a file at all.
TEST_F(UserModeCommand, TraceFileThatCannotBeOpenedRefusesTheFirstRequest) {
  // Opening the folder for reading succeeds, so the trace is wanted, but opening it for appending
  // fails.
  std::filesystem::create_directory(TraceFilePath());
  std::vector<uint8_t> out(13);
  pc.System().ClearDebugLines();
  EXPECT_EQ(UserModeCmd(hub, 2, kIdentityRequest.data(), out.data()), 0);
  EXPECT_EQ(DebugLines(), std::vector<std::string>{"Couldn't Open WriteFile"});
  // The failure set the switch off, so the second request runs untraced and succeeds.
  EXPECT_EQ(UserModeCmd(hub, 2, kIdentityRequest.data(), out.data()), 1);
}
#endif

}  // namespace
}  // namespace kvr::usbutil::test
