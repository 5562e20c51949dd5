// Tessel's exports against the virtual PC with emulated devices of both
// bridge kinds, on Windows XP (pass-through on device handles) and 98 (ASPI).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devlib/exports/tessel_exports.h"
#include "devlib/exports/tessel_pc_fixture.h"
#include "devlib/tessel_state.h"
#include "emulator/emulated_device.h"
#include "platform/platform.h"
#include "platform/ports/device_broadcast.h"
#include "platform/sim/testing/fake_device.h"
#include "platform/sim/virtual_pc.h"

namespace kvr::tessel {
namespace {

namespace fs = std::filesystem;
using platform::sim::WindowsRelease;

using testing::Address;
using testing::kCapacity;
using testing::kDiskSectors;
using testing::kPublicStart;
using testing::TesselOnVirtualPc;

// Plants a fault ("scsi=CF32:vanish:1:2" and the like) in the device.
void Fault(emulator::EmulatedDevice& device, const std::string& text) {
  // An ASSERT inside this helper returns only from the helper, so on a bad rule the test goes on
  // without the fault and prints the parse error.
  emulator::FaultRule rule;
  std::string error;
  ASSERT_TRUE(emulator::FaultRule::Parse(text, &rule, &error)) << error;
  device.Faults().Add(rule);
}

// XpSp2 opens devices by handle for pass-through and Win98 reaches them over ASPI; the loops below
// close handles only on XpSp2.
const WindowsRelease kBothPaths[] = {WindowsRelease::XpSp2, WindowsRelease::Win98};

TEST_F(TesselOnVirtualPc, OpenFindsPublicUnitsOnly) {
  Plug(1, 5);
  Plug(2, 6);
  for (auto release : kBothPaths) {
    SCOPED_TRACE(platform::sim::ReleaseName(release));
    const Address first = Open(release);
    // One device of each bridge kind gives two entries, and IsJ336 answers with the kind each
    // device was plugged as.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(IsJ336(first.handle, first.adapter, first.target), 5);
    EXPECT_EQ(IsJ336(handles[1], adapters[1], targets[1]), 6);
    // Over ASPI the second device is on host adapter 1, and the first device is on target 0.
    if (release == WindowsRelease::Win98) {
      EXPECT_EQ(adapters[1], 1);
      EXPECT_EQ(targets[0], 0);
    }
    // Handles are closed only on XP. count goes back to 0 so that TearDown does not close them a
    // second time.
    for (int i = 0; i < count; ++i)
      if (release != WindowsRelease::Win98) pc.AsPlatform().storage.CloseHandle(handles[i]);
    count = 0;
  }
}

TEST_F(TesselOnVirtualPc, NoTransportBeforeWindows98) {
  Plug(1, 5);
  // Win95 and NT 4 have neither transport, so the open finds nothing and returns 0, and a query on
  // the empty address gives -1.
  for (auto release : {WindowsRelease::Win95, WindowsRelease::Nt4}) {
    pc.SetRelease(release);
    // Fresh Tessel state each round, so nothing found under the previous release carries over.
    ResetTesselState();
    EXPECT_EQ(OpenFPDevice(&count, handles, adapters, targets), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(IsJ336(0, 0, 0), -1);
  }
}

TEST_F(TesselOnVirtualPc, StateQueriesAndVidPid) {
  auto device = Plug(1, 5);
  for (auto release : kBothPaths) {
    SCOPED_TRACE(platform::sim::ReleaseName(release));
    const Address a = Open(release);
    EXPECT_EQ(NeedPlug(a.handle, a.adapter, a.target), 0);  // device state 01 02
    EXPECT_EQ(HasCDROM(a.handle, a.adapter, a.target), 1);
    uint16_t vendor = 0, product = 0;
    // The emulated bridge reports vendor 0x152D, product 0x2339 and firmware 1.6.
    EXPECT_EQ(GetVIDPID(a.handle, a.adapter, a.target, &vendor, &product), 1);
    EXPECT_EQ(vendor, 0x152D);
    EXPECT_EQ(product, 0x2339);
    uint8_t major = 0, minor = 0;
    EXPECT_EQ(GetFirmwareVersion(a.handle, a.adapter, a.target, &major, &minor), 1);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 6);
    // 2 is the status before any login; ModesResetAndDataProtection sees 1 after mode 5556.
    EXPECT_EQ(GetLoginOutStatus(a.handle, a.adapter, a.target), 2);
    uint32_t capacity = 0;
    EXPECT_EQ(GetTotalCapacity(a.handle, a.adapter, a.target, &capacity), 1);
    // The whole medium: kCapacity = 307,200 + 2 × 8,192 = 323,584 sectors.
    EXPECT_EQ(capacity, kCapacity);
    uint8_t model[64] = {}, revision[8] = {};
    EXPECT_EQ(GetHDDInfo(a.handle, a.adapter, a.target, model, revision), 1);
    // Checks only that a model string arrived, not its text.
    EXPECT_NE(model[0], 0);
    if (release != WindowsRelease::Win98) pc.AsPlatform().storage.CloseHandle(a.handle);
    count = 0;
  }
  // A failing command gives each query its failure result.
  const Address a = Open(WindowsRelease::XpSp2);
  // With this fault planted, GetVIDPID gives -3 but GetTotalCapacity gives 0, because each export
  // has its own failure value. The address is passed as 0, 0 on XP.
  Fault(*device, "scsi=DF10:fail:8");
  uint16_t vendor, product;
  uint32_t capacity;
  EXPECT_EQ(GetVIDPID(a.handle, 0, 0, &vendor, &product), -3);
  EXPECT_EQ(GetTotalCapacity(a.handle, 0, 0, &capacity), 0);
  // Cleared first so that only the CF rule below is active.
  device->Faults().Clear();
  Fault(*device, "scsi=CF:fail:3");
  EXPECT_EQ(NeedPlug(a.handle, 0, 0), -3);
  EXPECT_EQ(GetLoginOutStatus(a.handle, 0, 0), -3);
  // Mode 5556 sends a command, so under the fault it fails with -3.
  EXPECT_EQ(KVRRX720SetMode(a.handle, 0, 0, 5556, 0, 0), -3);
  EXPECT_EQ(KVRRX720SetMode(a.handle, 0, 0, 1234, 0, 0), 1);  // sends nothing
}

TEST_F(TesselOnVirtualPc, ReadAndWriteRoundTripAcrossChunkBorders) {
  auto device = Plug(1, 5);
  for (auto release : kBothPaths) {
    SCOPED_TRACE(platform::sim::ReleaseName(release));
    const Address a = Open(release);
    // The counts sit on the chunk borders. Reads go 120 sectors at a time and writes 30, as the
    // later tests show. So 29 to 31 cross the write border, 119 to 121 the read border, and 241 is
    // two read chunks plus one sector and eight write chunks plus one.
    for (uint32_t sectors : {1u, 29u, 30u, 31u, 119u, 120u, 121u, 241u}) {
      const uint32_t first = kPublicStart + 100;
      // Seeding with the count gives each size different data, so a sector left over from the
      // previous size would not match.
      const auto data = Pattern(sectors * 512, sectors);
      ASSERT_EQ(Write2A(a.handle, a.adapter, a.target, first, sectors, data.data()), 1) << sectors;
      // Reading the medium directly checks the write on its own, apart from Read28.
      EXPECT_EQ(Sectors(*device, first, sectors), data) << sectors;
      std::vector<uint8_t> back(data.size());
      ASSERT_EQ(Read28(a.handle, a.adapter, a.target, first, sectors, back.data()), 1) << sectors;
      EXPECT_EQ(back, data) << sectors;
    }
    if (release != WindowsRelease::Win98) pc.AsPlatform().storage.CloseHandle(a.handle);
    count = 0;
  }
}

TEST_F(TesselOnVirtualPc, TransfersRefuseBadInputAndStopAtAVanishedDevice) {
  auto device = Plug(1, 5);
  const Address a = Open(WindowsRelease::XpSp2);
  // A null buffer is refused with 0.
  EXPECT_EQ(Read28(a.handle, 0, 0, 0, 4, nullptr), 0);
  // 0xFFFFFFF0 + 32 runs past 2^32 sectors, so the write is refused with 0.
  EXPECT_EQ(Write2A(a.handle, 0, 0, 0xFFFFFFF0u, 32, Pattern(32 * 512, 1).data()), 0);
  EXPECT_EQ(Read28(a.handle, 0, 0, kCapacity - 2, 4, Pattern(4 * 512, 1).data()), 0);  // beyond the medium

  // Counts are taken modulo 65,536: 65,536 sectors is one command of none,
  // 65,537 one command of one sector.
  const auto before65536 = Sectors(*device, kPublicStart, 2);
  // Holds 65,537 sectors, so both writes below read only inside it.
  const auto big = Pattern(65537u * 512, 3);
  EXPECT_EQ(Write2A(a.handle, 0, 0, kPublicStart, 65536, big.data()), 1);
  EXPECT_EQ(Sectors(*device, kPublicStart, 2), before65536);
  EXPECT_EQ(Write2A(a.handle, 0, 0, kPublicStart, 65537, big.data()), 1);
  const auto one = Sectors(*device, kPublicStart, 2);
  // Sector one now holds big's first 512 bytes, while sector two keeps its earlier bytes.
  EXPECT_TRUE(std::equal(big.begin(), big.begin() + 512, one.begin()));
  EXPECT_TRUE(std::equal(before65536.begin() + 512, before65536.end(), one.begin() + 512));

  // 120 sectors go in one read, 121 in two: a fault on the second read only hits the latter.
  std::vector<uint8_t> buffer(121 * 512);
  for (uint32_t sectors : {120u, 121u}) {
    // Planted again each round because Clear removes it. With 120 sectors there is no second read
    // for it to hit.
    Fault(*device, "scsi=CF31:fail:1:1");
    EXPECT_EQ(Read28(a.handle, 0, 0, kPublicStart, sectors, buffer.data()), sectors == 120 ? 1 : 0) << sectors;
    device->Faults().Clear();
  }

  // The device leaves during the third chunk: failure, and only whole chunks before it landed.
  const auto before = Sectors(*device, kPublicStart, 90);
  // 90 sectors make three write chunks of 30. The device vanishes on the third, so the first 2 ×
  // 30 = 60 sectors carry new data and the last 30 keep their old bytes.
  Fault(*device, "scsi=CF32:vanish:1:2");
  const auto data = Pattern(90 * 512, 7);
  EXPECT_EQ(Write2A(a.handle, 0, 0, kPublicStart, 90, data.data()), 0);
  // Plugs the device back so that the later Open finds it again.
  device->Plug();
  const auto after = Sectors(*device, kPublicStart, 90);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 60 * 512, after.begin()));
  EXPECT_TRUE(std::equal(before.begin() + 60 * 512, before.end(), after.begin() + 60 * 512));

  // A short answer is a failed read, not a half-filled success.
  Fault(*device, "scsi=CF31:short");
  std::vector<uint8_t> back(512);
  // A fresh open after the device came back; the earlier handle is not reused.
  const Address again = Open(WindowsRelease::XpSp2);
  EXPECT_EQ(Read28(again.handle, 0, 0, kPublicStart, 1, back.data()), 0);
}

TEST_F(TesselOnVirtualPc, HiddenAreaBlocks) {
  auto device = Plug(1, 6);
  for (auto release : kBothPaths) {
    SCOPED_TRACE(platform::sim::ReleaseName(release));
    const Address a = Open(release);
    const auto blocks = Pattern(3 * 512, 3);
    // Three blocks starting at block 5, with the same first-then-count order the read below uses.
    ASSERT_EQ(HiddenAreaWriteA(a.handle, a.adapter, a.target, 5, 3, blocks.data()), 1);
    // The data lands from sector 50. The first 384 bytes start sector 50, the next 128 bytes start
    // sector 51, and sector 51's last byte, byte 1,023 here, stays 0.
    const auto sectors = Sectors(*device, 40 + 10, 6);
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.begin() + 384, sectors.begin()));
    EXPECT_TRUE(std::equal(blocks.begin() + 384, blocks.begin() + 512, sectors.begin() + 512));
    EXPECT_EQ(sectors[1023], 0);
    std::vector<uint8_t> back(3 * 512);
    ASSERT_EQ(HiddenAreaReadA(a.handle, a.adapter, a.target, 5, 3, back.data()), 1);
    EXPECT_EQ(back, blocks);
    // Both ranges end at block 42,988 (42,987 + 1 and 0 + 42,988), and both are refused with -60.
    EXPECT_EQ(HiddenAreaReadA(a.handle, a.adapter, a.target, 42987, 1, back.data()), -60);
    EXPECT_EQ(HiddenAreaWriteA(a.handle, a.adapter, a.target, 0, 42988, blocks.data()), -60);
    if (release != WindowsRelease::Win98) pc.AsPlatform().storage.CloseHandle(a.handle);
    count = 0;
  }
}

TEST_F(TesselOnVirtualPc, SizeMarkerIdentityRecordAndPartitions) {
  auto device = Plug(1, 6);
  const Address a = Open(WindowsRelease::XpSp2);
  // Only a table whose second entry is in use counts.
  EXPECT_EQ(HasMultiPartitions(a.handle, 0, 0), 0);
  // Two FAT32 LBA entries (type 0x0C) at sectors 63 and 163, written as the table of both the
  // Public and the Security disk.
  const auto twoEntries = platform::sim::testing::BootRecord({{0x0C, 63, 100}, {0x0C, 163, 100}});
  device->Medium().Write(kPublicStart, 1, twoEntries.data());
  device->Medium().Write(kPublicStart + kDiskSectors, 1, twoEntries.data());
  // 3 while both disks' tables have a second entry. After the resize only the Public table is
  // found, and the result is 1.
  EXPECT_EQ(HasMultiPartitions(a.handle, 0, 0), 3);
  // A Public size of 5,000 sectors writes the size marker at 102,399 and the same sector again at
  // 102,383.
  EXPECT_EQ(SetPublicSize(a.handle, 0, 0, 5000), 1);
  const auto marker = Sectors(*device, 102399, 1);
  EXPECT_EQ(Sectors(*device, 102383, 1), marker);
  // The last eight bytes are JM36 followed by the size big-endian: 5,000 = 0x00001388.
  EXPECT_EQ(std::vector<uint8_t>(marker.begin() + 504, marker.end()),
            (std::vector<uint8_t>{'J', 'M', '3', '6', 0x00, 0x00, 0x13, 0x88}));
  EXPECT_EQ(HasMultiPartitions(a.handle, 0, 0), 1);  // no table at 307,200 + 5000

  // Sizes at or beyond what the medium holds are refused with nothing written.
  for (uint32_t size : {kCapacity, kCapacity - kPublicStart + 1}) {
    EXPECT_EQ(SetPublicSize(a.handle, 0, 0, size), 0) << size;
    EXPECT_EQ(WriteHidden(a.handle, 0, 0, size, 85), 0) << size;
  }
  EXPECT_EQ(Sectors(*device, 102399, 1), marker);

  // A Public size of 8,192 leaves 323,584 − 307,200 − 8,192 = 8,192 sectors for Security, which is
  // the value read at byte 236.
  ASSERT_EQ(WriteHidden(a.handle, 0, 0, kDiskSectors, 85), 1);
  // The identity record is written at 102,144 and again at 102,160. It keeps the fixture's serial,
  // which starts with 20, and has the 85 at byte 32 and 6 at byte 48.
  const auto record = Sectors(*device, 102144, 1);
  EXPECT_EQ(Sectors(*device, 102160, 1), record);
  EXPECT_EQ(std::string(record.begin(), record.begin() + 2), "20");
  EXPECT_EQ(record[32], 85);
  EXPECT_EQ(record[48], 6);
  uint32_t security;
  std::memcpy(&security, &record[236], 4);
  EXPECT_EQ(security, kCapacity - kPublicStart - kDiskSectors);

  // A failed copy write leaves the result 0.
  Fault(*device, "scsi=CF32:fail:1:1");
  EXPECT_EQ(SetPublicSize(a.handle, 0, 0, 6000), 0);
}

TEST_F(TesselOnVirtualPc, ModesResetAndDataProtection) {
  auto device = Plug(1, 5);
  const Address a = Open(WindowsRelease::XpSp2);
  // Mode 5556 sets the device's media mode to 0xAA and the login status to 1; DoReset then sets
  // the mode to 0x55.
  EXPECT_EQ(KVRRX720SetMode(a.handle, 0, 0, 5556, 0, 0), 1);
  EXPECT_EQ(device->State().mediaMode, 0xAA);
  EXPECT_EQ(GetLoginOutStatus(a.handle, 0, 0), 1);
  EXPECT_EQ(DoReset(a.handle, 0, 0), 1);
  EXPECT_EQ(device->State().mediaMode, 0x55);
  EXPECT_EQ(DataProtectedByHW_OnlyJ3359(a.handle, 0, 0), 1);
  EXPECT_TRUE(device->State().dataProtected);
  // Tessel's state holds a 2-second timeout at this point.
  EXPECT_EQ(Tessel().timeoutSeconds, 2u);
}

TEST_F(TesselOnVirtualPc, SensorImageAndDefectTestOnBothKinds) {
  Plug(1, 5);
  Plug(2, 6);
  const Address a = Open(WindowsRelease::XpSp2);
  // 16 × 192 = 3,072 bytes for the image.
  std::vector<uint8_t> image(16 * 192, 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // On XP each handle with adapter 0 and target 0 reaches its own device, so both bridge kinds
    // are checked.
    EXPECT_EQ(GetOneImage(handles[i], 0, 0, image.data(), 132, 252, 32, 208, 65), 1);
    EXPECT_EQ(KVR_BPCheck(handles[i], 0, 0), 1);
  }
  // A null image buffer gives 0.
  EXPECT_EQ(GetOneImage(a.handle, 0, 0, nullptr, 132, 252, 32, 208, 65), 0);
}

TEST_F(TesselOnVirtualPc, DriveLettersGroupedByIdentityRecord) {
  auto device = Plug(1, 5);
  // A second kind-5 device with its own identity record, since the fixture's default serial ends
  // in 100 + port.
  Plug(2, 5);
  const Address a = Open(WindowsRelease::XpSp2);
  uint8_t letters[32] = {};
  ASSERT_EQ(GetDriveLetter(a.handle, letters), 1);
  EXPECT_EQ(letters[0], 1);
  EXPECT_EQ(letters[1], 0);  // logged out: the Security disk has no letter
  // While logged out, letters[2] holds the Public volume's letter, and its label is checked
  // through the volume information.
  const char publicLetter = char(letters[2]);
  EXPECT_EQ(pc.AsPlatform().storage.GetVolumeInformation(std::string(1, publicLetter) + ":\\")->label, "Public");

  // Mode 5556 logs in. After the PC settles, a fresh open sees the Security disk's letter at
  // letters[3].
  ASSERT_EQ(KVRRX720SetMode(a.handle, 0, 0, 5556, 0, 0), 1);
  ASSERT_TRUE(pc.Settle());
  count = 0;
  const Address b = Open(WindowsRelease::XpSp2);
  ASSERT_EQ(GetDriveLetter(b.handle, letters), 1);
  EXPECT_EQ(letters[0], 1);
  EXPECT_EQ(letters[1], 1);
  EXPECT_EQ(pc.AsPlatform().storage.GetVolumeInformation(std::string(1, char(letters[3])) + ":\\")->label, "Security");
}

TEST_F(TesselOnVirtualPc, DeviceTableFollowsArrivalAndRemoval) {
  Plug(1, 5);
  pc.SetRelease(WindowsRelease::XpSp2);
  auto& machine = pc.Hardware();
  const auto window = machine.CreateWindow();
  // InitialParameters builds the device table for the window and finds one device.
  ASSERT_EQ(InitialParameters(window), 1);
  EXPECT_EQ(Tessel().tableCount, 1);
  TesselHandle table[16] = {};
  // Event 0 with no header fills the caller's table as it stands and returns its count.
  EXPECT_EQ(GetDeviceHandle(table, 0, nullptr), 1);
  EXPECT_EQ(IsJ336(table[0], 0, 0), 5);

  Plug(2, 6);
  int seen = 1;
  // The fixture's Plug settles, so the arrival is already queued for the window. Each event fed in
  // updates the table, and the last one returns 2.
  for (const auto& event : machine.TakeDeviceChanges(window))
    seen = GetDeviceHandle(table, event.event, event.header.data());
  EXPECT_EQ(seen, 2);
  // A removal needs a Settle of its own before its events can be taken; the count then drops to 1.
  pc.Unplug(1);
  ASSERT_TRUE(pc.Settle());
  for (const auto& event : machine.TakeDeviceChanges(window))
    seen = GetDeviceHandle(table, event.event, event.header.data());
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(GetDeviceHandle(table, 0x8007, nullptr), 1);  // other events change nothing
  int ours = 0;
  // Empty slots hold 0 or kInvalidHandle. Of the remaining handles, exactly one must be the kind-6
  // device.
  for (auto handle : table)
    if (handle != platform::kInvalidHandle && handle != 0) ours += IsJ336(handle, 0, 0) == 6;
  EXPECT_EQ(ours, 1);
  // Refreshes the table so the handles still in it can be closed before the window goes.
  GetDeviceHandle(table, 0, nullptr);
  for (auto handle : table)
    if (handle != platform::kInvalidHandle && handle != 0) pc.AsPlatform().storage.CloseHandle(handle);
  machine.DestroyWindow(window);
}

TEST_F(TesselOnVirtualPc, UsbSpeedTestRestoresTheScratchSector) {
  const struct {
    emulator::UsbSpeed speed;
    int productKind;
    int expected;
  } cases[] = {{emulator::UsbSpeed::High, 1, 1}, {emulator::UsbSpeed::Full, 1, 0}, {emulator::UsbSpeed::Full, 2, 0}};
  int port = 0;
  for (const auto& c : cases) {
    // Each case uses its own port and device folder, and the device is unplugged at the end of its
    // round.
    ++port;
    auto settings = emulator::DeviceSettings::Defaults(kCapacity);
    settings.speed = c.speed;
    std::string error;
    std::shared_ptr<emulator::EmulatedDevice> device =
        emulator::EmulatedDevice::Create(folder + "/speed" + std::to_string(port), settings, &error);
    ASSERT_TRUE(device) << error;
    const auto scratch = Pattern(512, port);
    // Sector 307,198, two sectors before the Public start, gets known data, and the speed test
    // must leave it as it was.
    device->Medium().Write(307198, 1, scratch.data());
    ASSERT_TRUE(pc.Plug(port, device));
    ASSERT_TRUE(pc.Settle());
    const Address a = Open(WindowsRelease::XpSp2);
    EXPECT_EQ(IsUSB20(a.handle, c.productKind), c.expected);
    EXPECT_EQ(Sectors(*device, 307198, 1), scratch);
    for (int i = 0; i < count; ++i) pc.AsPlatform().storage.CloseHandle(handles[i]);
    count = 0;
    pc.Unplug(port);
    ASSERT_TRUE(pc.Settle());
  }
}

TEST_F(TesselOnVirtualPc, FirmwareUpdateOnBothFlashKinds) {
  // The fixture gives kind 5 the serial 64K chip and kind 6 the parallel chip; each kind is
  // plugged on the port of its own number.
  for (int kind : {5, 6}) {
    SCOPED_TRACE(kind);
    auto device = Plug(kind, kind);
    const Address a = Open(WindowsRelease::XpSp2);
    // The kind-5 device is still plugged in the second round. The last handle found is taken, and
    // the assert confirms it has this round's kind.
    TesselHandle handle = handles[count - 1];
    ASSERT_EQ(IsJ336(handle, 0, 0), kind);
    auto image = Pattern(65536, kind);
    const auto expected = image;
    EXPECT_EQ(UpdateFlash(handle, 0, image.data()), 1);
    EXPECT_EQ(device->Flash().Contents(), expected);
    // Progress reads 100 once the update has finished.
    EXPECT_EQ(GetUpdateFlashProgress(), 100);
    for (int i = 0; i < count; ++i) pc.AsPlatform().storage.CloseHandle(handles[i]);
    count = 0;
    (void)a;
  }
}

// On ASPI the update addresses host adapter 1, target 0: the second device here.
TEST_F(TesselOnVirtualPc, FirmwareUpdateOverAspiReachesAdapterOne) {
  auto first = Plug(1, 5);
  auto second = Plug(2, 6);
  Open(WindowsRelease::Win98);
  const auto untouched = first->Flash().Contents();
  auto image = Pattern(65536, 11);
  const auto expected = image;
  EXPECT_EQ(UpdateFlash(0, 0, image.data()), 1);
  EXPECT_EQ(second->Flash().Contents(), expected);
  EXPECT_EQ(first->Flash().Contents(), untouched);
}

TEST_F(TesselOnVirtualPc, SerialFlashShortImageAndFailedSteps) {
  auto device = Plug(1, 5);
  const Address a = Open(WindowsRelease::XpSp2);
  // A 1,000-byte image: the buffer is cleared past it, only the block at 0 is
  // erased, and two 512-byte blocks are written.
  auto image = Pattern(65536, 9);
  EXPECT_EQ(UpdateFlash(a.handle, 1000, image.data()), 1);
  EXPECT_TRUE(std::all_of(image.begin() + 1000, image.end(), [](uint8_t b) { return b == 0; }));
  const auto& flash = device->Flash().Contents();
  // The first 1,024 bytes, the two 512-byte blocks, match the image, including its zeros from byte
  // 1,000 on. The rest of the first 32 KB reads 0xFF, the erased state.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 1024, flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + 1024, flash.begin() + 32768, [](uint8_t b) { return b == 0xFF; }));

  const struct {
    const char* rule;
    int expected;
  } failures[] = {
      {"scsi=FF0415:fail", -3},         // flash information
      {"scsi=FF0414:fail", -9},         // erase of the block at 0
      {"scsi=FF0414:fail:1:1", -7},     // erase of the block at 32 KB
      {"scsi=FF0411:fail:1:5", -14},    // the sixth block write
      {"scsi=FF0410:fail:1:64", -13},   // a read of the erase check
      {"scsi=FF0410:fail:1:130", -16},  // a read-back
      {"scsi=FF0412:vanish", -4},       // the device leaves while the chip is polled
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.rule);
    // Replugging undoes a vanish from an earlier round, and each round opens and closes its own
    // handle.
    device->Plug();
    ASSERT_TRUE(pc.Settle());
    const Address at = Open(WindowsRelease::XpSp2);
    Fault(*device, f.rule);
    auto full = Pattern(65536, 2);
    EXPECT_EQ(UpdateFlash(at.handle, 0, full.data()), f.expected);
    device->Faults().Clear();
    pc.AsPlatform().storage.CloseHandle(at.handle);
    count = 0;
  }
  // 65,537 bytes is more than the 65,536-byte image, so the update is refused with 0.
  EXPECT_EQ(UpdateFlash(a.handle, 65537, image.data()), 0);
}

TEST_F(TesselOnVirtualPc, ParallelFlashFailedSteps) {
  auto device = Plug(1, 6);
  // Each failing step of the parallel chip's update has its own negative result. No rule makes the
  // device vanish, so no replug is needed between rounds.
  const struct {
    const char* rule;
    int expected;
  } failures[] = {
      {"scsi=FF0400:fail", -10}, {"scsi=FF0405:fail", -9}, {"scsi=FF0404:fail", -8},     {"scsi=FF0401:fail", -7},
      {"scsi=FF0402:fail", -4},  {"scsi=FF0403:fail", -5}, {"scsi=FF0403:fail:1:1", -3},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.rule);
    const Address a = Open(WindowsRelease::XpSp2);
    Fault(*device, f.rule);
    auto image = Pattern(65536, 4);
    EXPECT_EQ(UpdateFlash(a.handle, 0, image.data()), f.expected);
    device->Faults().Clear();
    pc.AsPlatform().storage.CloseHandle(a.handle);
    count = 0;
  }
}

TEST_F(TesselOnVirtualPc, VidPidAndSerialSeenInUsbDescriptors) {
  auto device = Plug(1, 5);
  const Address a = Open(WindowsRelease::XpSp2);
  // Bytes are given low byte first: {0x34, 0x12} is vendor 0x1234.
  const uint8_t vendor[2] = {0x34, 0x12}, product[2] = {0x78, 0x56};
  EXPECT_EQ(SetVIDPID(a.handle, 0, 0, vendor, product), 1);
  EXPECT_EQ(SetSerialNO(a.handle, 0, 0, "12345"), 1);
  uint8_t descriptor[18] = {};
  // A standard GET_DESCRIPTOR request for the 18-byte device descriptor. idVendor sits at bytes
  // 8–9 and idProduct at bytes 10–11, low byte first.
  ASSERT_EQ(device->ControlTransfer({0x80, 6, 0x0100, 0, 18}, descriptor, 18).bytesTransferred, 18);
  EXPECT_EQ(descriptor[8] | (descriptor[9] << 8), 0x1234);
  EXPECT_EQ(descriptor[10] | (descriptor[11] << 8), 0x5678);
  EXPECT_EQ(device->SerialText(), "F00000054321");
  uint16_t v = 0, p = 0;
  EXPECT_EQ(GetVIDPID(a.handle, 0, 0, &v, &p), 1);
  EXPECT_EQ(v, 0x1234);

  // A write that fails, and a bridge that never confirms.
  Fault(*device, "scsi=DF00:fail");
  EXPECT_EQ(SetVIDPID(a.handle, 0, 0, vendor, product), -2);
  Fault(*device, "scsi=DF00:fail");
  EXPECT_EQ(SetSerialNO(a.handle, 0, 0, "1"), -3);
}

TEST_F(TesselOnVirtualPc, ConfigurationChangesRefusedOnKind6) {
  auto device = Plug(1, 6);
  const Address a = Open(WindowsRelease::XpSp2);
  const uint8_t vendor[2] = {0x34, 0x12}, product[2] = {0x78, 0x56};
  const auto before = device->State().configBlock;
  // Kind 6 refuses both changes with 0 and leaves the configuration block as it was.
  EXPECT_EQ(SetVIDPID(a.handle, 0, 0, vendor, product), 0);
  EXPECT_EQ(SetSerialNO(a.handle, 0, 0, "12345"), 0);
  EXPECT_EQ(device->State().configBlock, before);
}

}  // namespace
}  // namespace kvr::tessel
