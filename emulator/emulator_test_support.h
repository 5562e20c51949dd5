// Helpers shared by the emulator's tests: a device in a fresh folder that is
// removed afterwards, and a one-line way to send a CDB given in hex.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "emulator/emulated_device.h"
#include "testing/hex.h"

namespace kvr::emulator::test {

// 307,200 reserved sectors plus two disks of 81,920 sectors.
constexpr uint64_t kTestCapacity = 307200 + 2 * 81920;

// A uniquely named folder under the system temp directory, deleted with everything in it when the
// object is destroyed.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::random_device random;
    path_ = (std::filesystem::temp_directory_path() / ("kvr-emulator-test-" + std::to_string(random()))).string();
    std::filesystem::create_directories(path_);
  }
  // The error_code overload keeps the destructor from throwing if removal fails.
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct Answer {
  ScsiOutcome outcome;
  std::vector<uint8_t> data;  // the bytes moved

  // A command counts as good only with status 0 from a device that is still present.
  bool Good() const { return outcome.scsiStatus == 0 && !outcome.deviceGone; }
  // "KK/AA": sense key and additional sense code of a CHECK CONDITION.
  std::string SenseText() const {
    // Fixed-format sense data holds the sense key at byte 2 and the additional sense code at byte
    // 12, so shorter data gives an empty string.
    if (outcome.senseData.size() < 13) return "";
    char text[8];
    std::snprintf(text, sizeof text, "%02X/%02X", outcome.senseData[2], outcome.senseData[12]);
    return text;
  }
};

// Sends one CDB given as hex and collects what comes back; `length` sets the transfer size in both
// directions.
inline Answer Send(DeviceEndpoint& device, int lun, const std::string& cdbHex, DataDirection direction, size_t length,
                   const std::vector<uint8_t>& out = {}) {
  std::vector<uint8_t> cdb = kvr::testing::FromHex(cdbHex);
  std::vector<uint8_t> buffer = out;
  // For Out, the data to send fills the start of the buffer; for In, the buffer is just room for
  // the device to write into.
  buffer.resize(length);
  Answer answer;
  answer.outcome = device.ExecuteScsi(lun, cdb.data(), cdb.size(), direction, buffer.data(), length);
  // Only inbound data is cut to what the device actually moved; Out and None keep the buffer as it
  // was sent.
  if (direction == DataDirection::In) buffer.resize(answer.outcome.bytesTransferred);
  answer.data = buffer;
  return answer;
}

inline Answer In(DeviceEndpoint& device, const std::string& cdbHex, size_t length, int lun = 0) {
  return Send(device, lun, cdbHex, DataDirection::In, length);
}
inline Answer Out(DeviceEndpoint& device, const std::string& cdbHex, const std::vector<uint8_t>& data, int lun = 0) {
  return Send(device, lun, cdbHex, DataDirection::Out, data.size(), data);
}
inline Answer None(DeviceEndpoint& device, const std::string& cdbHex, int lun = 0) {
  return Send(device, lun, cdbHex, DataDirection::None, 0);
}

// A control request given as its 8 setup bytes in hex.
inline ControlOutcome Control(DeviceEndpoint& device, const std::string& setupHex,
                              std::vector<uint8_t>* data = nullptr) {
  std::vector<uint8_t> s = kvr::testing::FromHex(setupHex);
  UsbSetupPacket setup;
  setup.requestType = s[0];
  setup.request = s[1];
  // The setup packet's 16-bit fields are little-endian, low byte first.
  setup.value = static_cast<uint16_t>(s[2] | (s[3] << 8));
  setup.index = static_cast<uint16_t>(s[4] | (s[5] << 8));
  setup.length = static_cast<uint16_t>(s[6] | (s[7] << 8));
  std::vector<uint8_t> buffer(setup.length);
  ControlOutcome outcome = device.ControlTransfer(setup, buffer.data(), buffer.size());
  if (data) {
    // A negative byte count is treated as no data.
    buffer.resize(outcome.bytesTransferred > 0 ? static_cast<size_t>(outcome.bytesTransferred) : 0);
    *data = buffer;
  }
  return outcome;
}

// Pattern bytes that differ from sector to sector.
inline std::vector<uint8_t> Pattern(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  // The (i >> 9) term changes every 512 bytes and the seed shifts the whole run, so each sector
  // and each call gets different bytes.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + seed * 7 + (i >> 9)) & 0xFF);
  return bytes;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(DeviceSettings::Defaults(kTestCapacity)); }

  void Make(const DeviceSettings& settings) {
    // The old device is destroyed before the folder is replaced, so it is gone before its files
    // are deleted.
    device.reset();
    folder = std::make_unique<TemporaryFolder>();
    std::string error;
    device = EmulatedDevice::Create(folder->Path() + "/device", settings, &error, &clock);
    ASSERT_TRUE(device) << error;
  }

  // Opens the device already stored in the current folder again, with the same clock, to check
  // what survives a restart.
  void Reopen() {
    device.reset();
    std::string error;
    device = EmulatedDevice::Open(folder->Path() + "/device", &error, &clock);
    ASSERT_TRUE(device) << error;
  }

  // Declared before the device so that it is destroyed after it; the device is given a pointer to
  // it.
  ManualClock clock;
  std::unique_ptr<TemporaryFolder> folder;
  std::unique_ptr<EmulatedDevice> device;
};

}  // namespace kvr::emulator::test
