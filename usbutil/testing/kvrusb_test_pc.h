// A virtual PC with emulated fingerprint disks on its hub, installed as the
// process's platform, for KVRUSB's tests; and port wrappers that let a test
// see or bend what KVRUSB asks of Windows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "emulator/emulated_device.h"
#include "platform/platform.h"
#include "platform/sim/virtual_pc.h"
#include "usbutil/usbutil_state.h"

namespace kvr::usbutil::test {

// 307,200 reserved sectors plus two small disks: blank, which is all the hub
// requests need (and all the Windows builds can make).
constexpr uint64_t kDeviceCapacity = 307200 + 2 * 81920;

// SetUp installs the member pc as the process platform and TearDown removes it. The shared usbutil
// state is reset on both sides, so entries stored by one test's search cannot be re-opened in the
// next.
class KvrusbOnVirtualPc : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps each test's device image files in a folder of their own.
    folder_ =
        (std::filesystem::temp_directory_path() / ("kvrusb-test-" + std::to_string(std::random_device()()))).string();
    pc.Clock().RunAt(1000);
    ResetUsbUtilState();
    platform::UsePlatformForTests(&pc.AsPlatform());
  }
  void TearDown() override {
    // The error_code overload keeps a failed folder removal from throwing inside TearDown.
    platform::UsePlatformForTests(nullptr);
    ResetUsbUtilState();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The serial also names the device's file under folder_, so serials must differ within one test.
  // On failure the device is null and the test is marked failed with the emulator's error text.
  std::shared_ptr<emulator::EmulatedDevice> MakeDevice(const std::string& serial) {
    emulator::DeviceSettings settings = emulator::DeviceSettings::Defaults(kDeviceCapacity);
    settings.serialText = serial;
    std::string error;
    std::shared_ptr<emulator::EmulatedDevice> device =
        emulator::EmulatedDevice::Create(folder_ + "/" + serial, settings, &error);
    EXPECT_TRUE(device) << error;
    return device;
  }
  // ASSERT in a void helper returns only from the helper, but the fatal failure still marks the
  // test failed.
  void Plug(int port, std::shared_ptr<emulator::DeviceEndpoint> device) {
    ASSERT_TRUE(pc.Plug(port, std::move(device)));
    ASSERT_TRUE(pc.Settle());
  }
  // The serial for port 2 is "KVR000000002".
  void PlugDevice(int port) { Plug(port, MakeDevice("KVR00000000" + std::to_string(port))); }

  // The hub as OpenDeviceN opens it for requests.
  platform::Handle OpenHub() {
    // This mirrors Search's path rewriting: the first four characters of the listed path are
    // dropped, "\\.\" is put in front, and the path is opened with write access. Only the first
    // listed hub is used; with no hubs listed the answer is the invalid handle.
    const auto paths = pc.AsPlatform().devices.InterfacePaths(platform::kUsbHubInterfaceClass);
    if (!paths || paths->empty()) return platform::kInvalidHandle;
    return pc.AsPlatform().storage.OpenDevice("\\\\.\\" + paths->front().substr(4), platform::access::kGenericWrite,
                                              platform::access::kShareWrite);
  }
  std::vector<std::string> DebugLines() { return pc.System().DebugLines(); }

  platform::sim::VirtualPc pc;

 private:
  std::string folder_;
};

// Storage in front of the virtual PC's: records the hub requests' sizes and
// may change the byte count the hub control reports.
class StorageSpy final : public platform::StoragePort {
 public:
  // Forwards every call to the real storage port. Each DeviceIoControl's input size is recorded
  // before forwarding, so failed calls are recorded too.
  explicit StorageSpy(platform::StoragePort& real) : real_(real) {}
  std::vector<uint32_t> requestSizes;
  std::function<uint32_t(uint32_t)> adjustReturned;

  uint32_t LogicalDrives() override { return real_.LogicalDrives(); }
  platform::DriveType GetDriveType(const std::string& root) override { return real_.GetDriveType(root); }
  std::optional<platform::VolumeInformation> GetVolumeInformation(const std::string& root) override {
    return real_.GetVolumeInformation(root);
  }
  std::optional<platform::DiskSpace> GetDiskFreeSpace(const std::string& root) override {
    return real_.GetDiskFreeSpace(root);
  }
  platform::Handle OpenDevice(const std::string& path, uint32_t access, uint32_t share) override {
    return real_.OpenDevice(path, access, share);
  }
  bool DeviceIoControl(platform::Handle device, uint32_t code, const void* in, uint32_t inSize, void* out,
                       uint32_t outSize, uint32_t* returned) override {
    requestSizes.push_back(inSize);
    const bool ok = real_.DeviceIoControl(device, code, in, inSize, out, outSize, returned);
    // The reported byte count is adjusted only when the call succeeded, a hook is set, and the
    // caller asked for a count.
    if (ok && adjustReturned && returned) *returned = adjustReturned(*returned);
    return ok;
  }
  bool CloseHandle(platform::Handle device) override { return real_.CloseHandle(device); }

 private:
  platform::StoragePort& real_;
};

// Devices in front of the virtual PC's: records state changes, can lose the
// device set, and can add devices the machine does not have.
class DevicesSpy final : public platform::DevicePort {
 public:
  // Forwards to the real device port. State changes and removals are recorded before forwarding,
  // so attempts are kept even when the real call fails.
  explicit DevicesSpy(platform::DevicePort& real) : real_(real) {}
  std::vector<std::pair<std::string, platform::DeviceStateChange>> changes;
  std::vector<std::string> removals;
  bool deviceSetFails = false;
  std::vector<platform::PresentDevice> extraDevices;

  std::optional<std::vector<std::string>> InterfacePaths(const platform::Guid& cls) override {
    return real_.InterfacePaths(cls);
  }
  std::optional<std::vector<platform::PresentDevice>> PresentDevices() override {
    return WithExtras(real_.PresentDevices());
  }
  std::optional<std::vector<platform::PresentDevice>> PresentDevicesWithInterface(const platform::Guid& cls) override {
    return WithExtras(real_.PresentDevicesWithInterface(cls));
  }
  bool ChangeState(const std::string& instanceId, platform::DeviceStateChange change) override {
    changes.emplace_back(instanceId, change);
    return real_.ChangeState(instanceId, change);
  }
  uint32_t QueryAndRemoveSubtree(const std::string& instanceId, uint32_t* vetoType, std::string* vetoName) override {
    removals.push_back(instanceId);
    return real_.QueryAndRemoveSubtree(instanceId, vetoType, vetoName);
  }
  platform::Handle RegisterInterfaceNotification(platform::Handle window, const platform::Guid& cls) override {
    return real_.RegisterInterfaceNotification(window, cls);
  }
  bool UnregisterNotification(platform::Handle registration) override {
    return real_.UnregisterNotification(registration);
  }

 private:
  std::optional<std::vector<platform::PresentDevice>> WithExtras(
      std::optional<std::vector<platform::PresentDevice>> devices) {
    // Setting deviceSetFails makes both present-device queries fail; InterfacePaths is untouched.
    // Extra devices are appended only when the real query gave a set.
    if (deviceSetFails) return std::nullopt;
    if (devices) devices->insert(devices->end(), extraDevices.begin(), extraDevices.end());
    return devices;
  }
  platform::DevicePort& real_;
};

// The virtual PC's platform with the two spies in place.
struct SpiedPlatform {
  // The spies wrap the virtual PC's ports by reference, so pc must outlive this object. The
  // constructor installs the spied platform, and the fixture's TearDown later installs nullptr.
  explicit SpiedPlatform(platform::sim::VirtualPc& pc)
      : storage(pc.AsPlatform().storage), devices(pc.AsPlatform().devices), platform{pc.AsPlatform().registry,
                                                                                     pc.AsPlatform().system,
                                                                                     storage,
                                                                                     devices,
                                                                                     pc.AsPlatform().modules,
                                                                                     pc.AsPlatform().sync,
                                                                                     pc.AsPlatform().shell} {
    platform::UsePlatformForTests(&platform);
  }
  // These two members are declared before platform, so they are constructed first and platform can
  // take them as its storage and device ports.
  StorageSpy storage;
  DevicesSpy devices;
  platform::Platform platform;
};

}  // namespace kvr::usbutil::test
