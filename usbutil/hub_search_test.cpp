/*
 * Tests for OpenDeviceN's search and re-open on a virtual PC with emulated disks plugged into
 * numbered hub ports, then for path listing, opening by path and loading the exports by module
 * name. Each fixture test starts from a fresh machine and freshly reset shared search state. A
 * search stores the ports that answered its probes, and a later call with a small index re-opens
 * one of them. Most tests end by checking that the machine's open-handle count shows no handle
 * left behind.
 */
#include <cstring>

#include "kvrusb_builtin.h"
#include "kvrusb_exports.h"
#include "testing/kvrusb_test_pc.h"

namespace kvr::usbutil::test {
namespace {

using platform::Handle;
using platform::kInvalidHandle;

// A device whose tunnelled INQUIRY answers 'U' 't' at bytes 36-37, the mark
// the third probe kind looks for (the emulated disk answers "j33" there).
class InquiryMarkedDevice final : public emulator::DeviceEndpoint {
 public:
  // Wraps a shared emulated device and forwards every call to it unchanged, except the one control
  // transfer that ControlTransfer patches.
  explicit InquiryMarkedDevice(std::shared_ptr<emulator::DeviceEndpoint> device) : device_(std::move(device)) {}
  emulator::ScsiOutcome ExecuteScsi(int lun, const uint8_t* cdb, size_t cdbLength, emulator::DataDirection direction,
                                    uint8_t* data, size_t dataLength) override {
    return device_->ExecuteScsi(lun, cdb, cdbLength, direction, data, dataLength);
  }
  emulator::ControlOutcome ControlTransfer(const emulator::UsbSetupPacket& setup, uint8_t* data,
                                           size_t dataLength) override {
    const auto outcome = device_->ControlTransfer(setup, data, dataLength);
    // Only a control transfer with value 0xF800 and length 40 that moved all 40 bytes is patched.
    // That 40-byte size is the one ProbeByTunnelledInquiry reads its inquiry answer with. A short
    // transfer stays unmarked, so writing data[36] and data[37] stays inside what was filled.
    if (setup.value == 0xF800 && setup.length == 40 && outcome.bytesTransferred == 40) {
      data[36] = 'U';
      data[37] = 't';
    }
    return outcome;
  }
  std::vector<emulator::PresentedUnit> Presentation() override { return device_->Presentation(); }
  uint64_t PresentationGeneration() override { return device_->PresentationGeneration(); }
  emulator::UsbSpeed Speed() override { return device_->Speed(); }
  uint16_t VendorId() override { return device_->VendorId(); }
  uint16_t ProductId() override { return device_->ProductId(); }
  std::string SerialText() override { return device_->SerialText(); }
  bool PluggedIn() override { return device_->PluggedIn(); }

 private:
  std::shared_ptr<emulator::DeviceEndpoint> device_;
};

using HubSearch = KvrusbOnVirtualPc;

// Ports are walked in ascending order, so with devices on 2 and 5 the search counts 2 matches and
// reports 5 as the last matching port. found[0] holds port 2 and found[1] holds port 5, and
// re-opening index i reports count i + 1.
TEST_F(HubSearch, FindsTheLastMatchingPortAndReopensAFoundOne) {
  PlugDevice(2);
  PlugDevice(5);
  for (int32_t kind : {kProbeIdentity, kProbeDeviceStatus}) {
    SCOPED_TRACE(kind);
    uint8_t count = 0, port = 0;
    const Handle hub = OpenDeviceN(&count, &port, kind, kSearchIndex);
    ASSERT_NE(hub, kInvalidHandle);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(port, 5);
    // The hub handle is the only one left open by the search.
    EXPECT_EQ(pc.Hardware().OpenHandleCount(), 1u);
    uint8_t identity[13] = {};
    // These are the same packet bytes ProbeByTag builds for the identity probe, so the export
    // answers 1 on the matched port.
    EXPECT_EQ(UserModeCmd(hub, port, std::vector<uint8_t>{0x80, 6, 0x3A, 0xCF, 0, 0, 13, 0}.data(), identity), 1);
    pc.AsPlatform().storage.CloseHandle(hub);

    for (uint8_t index : {0, 1}) {
      // The outputs are zeroed first, so the checks below prove that Reopen wrote them.
      count = port = 0;
      const Handle again = OpenDeviceN(&count, &port, kind, index);
      ASSERT_NE(again, kInvalidHandle);
      // Reopen reports index + 1 as the count, not a match count, because it probes a single
      // stored port.
      EXPECT_EQ(count, index + 1);
      EXPECT_EQ(port, index == 0 ? 2 : 5);
      pc.AsPlatform().storage.CloseHandle(again);
    }
    EXPECT_EQ(pc.Hardware().OpenHandleCount(), 0u);
  }
}

// Index 1 was never stored, so Reopen rejects it before writing any output. Index 0 is still
// stored after the unplug: the hub opens and count 1 and port 3 are written. The probe then fails,
// so the hub is closed and the handle count drops back to 0.
TEST_F(HubSearch, ReopenFailsWhenTheStoredDeviceNoLongerAnswers) {
  PlugDevice(3);
  uint8_t count = 0, port = 0;
  const Handle hub = OpenDeviceN(&count, &port, kProbeIdentity, kSearchIndex);
  ASSERT_NE(hub, kInvalidHandle);
  pc.AsPlatform().storage.CloseHandle(hub);
  EXPECT_EQ(OpenDeviceN(&count, &port, kProbeIdentity, 1), kInvalidHandle);  // never found
  pc.Unplug(3);
  ASSERT_TRUE(pc.Settle());
  EXPECT_EQ(OpenDeviceN(&count, &port, kProbeIdentity, 0), kInvalidHandle);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(port, 3);
  EXPECT_EQ(pc.Hardware().OpenHandleCount(), 0u);
}

TEST_F(HubSearch, NoDeviceGivesInvalidHandleAndZeroOutputs) {
  // The outputs start at 9, so reading 0 proves that a search with no match still writes the reset
  // match count and port.
  uint8_t count = 9, port = 9;
  EXPECT_EQ(OpenDeviceN(&count, &port, kProbeIdentity, kSearchIndex), kInvalidHandle);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(pc.Hardware().OpenHandleCount(), 0u);
}

// A tunnelled probe returns true whenever every request completes, so the plain device is stored
// in the list but never counted. The search returns no hub because nothing on it matched, yet
// re-opening index 0 succeeds, because Reopen only needs the probe to complete.
TEST_F(HubSearch, TunnelledInquiryMatchesOnlyTheMarkedDevice) {
  PlugDevice(1);
  uint8_t count = 9, port = 9;
  // The plain device answers every tunnelled request but lacks the mark: kept
  // in the list, not counted as a match.
  EXPECT_EQ(OpenDeviceN(&count, &port, kProbeTunnelledInquiry, kSearchIndex), kInvalidHandle);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(port, 0);
  const Handle reopened = OpenDeviceN(&count, &port, kProbeTunnelledInquiry, 0);
  EXPECT_NE(reopened, kInvalidHandle);
  pc.AsPlatform().storage.CloseHandle(reopened);

  // Only this wrapped device carries the mark, so the search counts just port 4.
  Plug(4, std::make_shared<InquiryMarkedDevice>(MakeDevice("KVRMARKED004")));
  const Handle hub = OpenDeviceN(&count, &port, kProbeTunnelledInquiry, kSearchIndex);
  ASSERT_NE(hub, kInvalidHandle);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(port, 4);
  pc.AsPlatform().storage.CloseHandle(hub);
}

TEST_F(HubSearch, ListsInterfacePathsAndOpensThem) {
  PlugDevice(2);
  PlugDevice(6);
  PathBuffer paths[16] = {};
  // The paths are copied in the order the platform lists them, which is why they are compared
  // against its own list.
  ASSERT_EQ(GetVidPidDevicePath(paths), 2);
  const auto expected = pc.AsPlatform().devices.InterfacePaths(platform::kUsbDeviceInterfaceClass);
  ASSERT_TRUE(expected);
  EXPECT_EQ(std::string(paths[0]), (*expected)[0]);
  EXPECT_EQ(std::string(paths[1]), (*expected)[1]);

  ASSERT_EQ(GetDevicePath(&platform::kUsbHubInterfaceClass, paths), 1);
  EXPECT_EQ(std::string(paths[0]).substr(0, 16), "\\\\?\\usb#root_hub");
  const Handle hub = OpenDevice(paths[0]);
  EXPECT_NE(hub, kInvalidHandle);
  pc.AsPlatform().storage.CloseHandle(hub);
  // A path that names no device gives the invalid handle, not an exception or another value.
  EXPECT_EQ(OpenDevice("\\\\?\\usb#nothing#here"), kInvalidHandle);
}

// The loaded module must bind each name to the very export function, not to a copy. After
// SetModuleMissing, a load of the module fails with the null handle.
TEST_F(HubSearch, VirtualPcLoadsTheseExportsByName) {
  ProvideKvrusbModule(pc.Hardware());
  auto& modules = pc.AsPlatform().modules;
  const Handle module = modules.LoadModule("C:\\Program Files\\KVR\\KVRUSB.DLL");
  ASSERT_NE(module, platform::kNullHandle);
  EXPECT_EQ(modules.BindByName(module, "OpenDeviceN"), reinterpret_cast<platform::ProcAddress>(&OpenDeviceN));
  EXPECT_EQ(modules.BindByName(module, "UserModeCmd2"), reinterpret_cast<platform::ProcAddress>(&UserModeCmd2));
  for (const char* name : {"GetDevicePath", "OpenDevice", "UnPlugUsbDevice", "UserModeCmd"})
    EXPECT_NE(modules.BindByName(module, name), nullptr) << name;
  modules.UnloadModule(module);

  pc.Hardware().SetModuleMissing(kModuleName, true);
  EXPECT_EQ(modules.LoadModule("KVRUSB.DLL"), platform::kNullHandle);
}

// This is a plain TEST without the fixture: a VirtualPc created after the offer has the module
// without any ProvideKvrusbModule call.
TEST(KvrusbOffered, EveryVirtualPcOfTheProcessHasIt) {
  OfferKvrusbToEveryVirtualPc();
  platform::sim::VirtualPc pc;
  auto& modules = pc.AsPlatform().modules;
  const Handle module = modules.LoadModule("KVRUSB.DLL");
  ASSERT_NE(module, platform::kNullHandle);
  EXPECT_EQ(modules.BindByName(module, "GetUSBVidPid"), reinterpret_cast<platform::ProcAddress>(&GetUSBVidPid));
  pc.Hardware().SetModuleMissing(kModuleName, true);
  EXPECT_EQ(modules.LoadModule("KVRUSB.DLL"), platform::kNullHandle);
}

}  // namespace
}  // namespace kvr::usbutil::test
