/*
 * Tests the virtual PC through its platform ports, with fake USB bridge devices plugged into its
 * root hub. The usual device presents a partitioned disk holding a FAT32 and a FAT16 volume, plus
 * an ISO 9660 CD, so after enumeration the drives are C: to F:. The tests check drive letters,
 * volume data and device notifications as the presentation changes with machine time. They also
 * check interface paths, which carriers each Windows release and user kind allows, SCSI
 * pass-through, hub requests and ASPI. The rest cover removal vetoes, state changes, the clock,
 * named mutexes, module binding and what the home folder keeps.
 */
#include "platform/sim/virtual_pc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/ports/aspi.h"
#include "platform/ports/scsi_pass_through.h"
#include "platform/ports/usb_hub_requests.h"
#include "platform/sim/testing/fake_device.h"

namespace kvr::platform::sim {
namespace {

using testing::BootRecord;
using testing::FakeDevice;
using testing::FakeMedium;

// Read and write rights, needed for raw volume opens on the NT family.
constexpr uint32_t kReadWrite = access::kGenericRead | access::kGenericWrite;
constexpr uint32_t kShareBoth = access::kShareRead | access::kShareWrite;

// The master boot record holds a FAT32 partition (type 0x0C) at sector 63 and an extended
// partition (0x0F) at sector 200063. The extended boot record there places a FAT16 partition 32
// sectors further on, so its boot sector lands at 200063 + 32 = 200095. Write takes byte offsets,
// so each sector number is multiplied by 512. 300000 blocks cover the extended partition's end at
// 290063.
FakeMedium PublicDisk() {
  FakeMedium disk;
  disk.blockCount = 300000;
  disk.Write(0, BootRecord({{0x0C, 63, 200000}, {0x0F, 200063, 90000}}));
  disk.Write(63 * 512, testing::Fat32BootSector(0x11112222, "PUBLIC", 200000));
  disk.Write(200063ull * 512, BootRecord({{0x06, 32, 80000}}));
  disk.Write(200095ull * 512, testing::Fat16BootSector(0x33334444, "PUB2", 80000));
  return disk;
}

// No partition table: the boot sector sits at sector 0 and spans the whole disk.
FakeMedium SecurityDisk() {
  FakeMedium disk;
  disk.blockCount = 100000;
  disk.Write(0, testing::Fat32BootSector(0x55556666, "SECURE", 100000));
  return disk;
}

// LUN 0 is the public disk and LUN 1 the CD. Tests that need two devices pass their own serial.
std::shared_ptr<FakeDevice> LoggedOutDevice(const std::string& serial = "0123456789AB") {
  return std::make_shared<FakeDevice>(serial, std::vector<FakeMedium>{PublicDisk(), testing::IsoMedium("DOvoru", 400)});
}

class VirtualPcTest : public ::testing::Test {
 protected:
  // The clock runs at 1000 from the start, so Settle and the timed waits finish quickly in real
  // time.
  VirtualPcTest() { pc.Clock().RunAt(1000); }
  StoragePort& storage() { return pc.AsPlatform().storage; }
  DevicePort& devices() { return pc.AsPlatform().devices; }

  VirtualPc pc;
};

// Bit i of the mask stands for drive 'A' + i. For example, mask 0x3C gives "CDEF".
std::string Letters(StoragePort& storage) {
  std::string letters;
  const uint32_t mask = storage.LogicalDrives();
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) letters += static_cast<char>('A' + i);
  return letters;
}

TEST_F(VirtualPcTest, GivesLettersTypesLabelsAndSerialsFromThePresentedMedia) {
  ASSERT_TRUE(pc.Plug(1, LoggedOutDevice()));
  ASSERT_TRUE(pc.Settle());
  // C: is the system drive. D: and E: are the two partitions in table order, and F: is the CD.
  EXPECT_EQ(Letters(storage()), "CDEF");
  struct Expected {
    const char* root;
    DriveType type;
    const char* label;
    uint32_t serial;
    const char* fileSystem;
  } expected[] = {
      {"D:\\", DriveType::Removable, "PUBLIC", 0x11112222, "FAT32"},
      {"E:\\", DriveType::Removable, "PUB2", 0x33334444, "FAT"},
      {"F:\\", DriveType::CdRom, "DOvoru", 0, "CDFS"},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(storage().GetDriveType(e.root), e.type) << e.root;
    const auto info = storage().GetVolumeInformation(e.root);
    ASSERT_TRUE(info) << e.root;
    EXPECT_EQ(info->label, e.label) << e.root;
    EXPECT_EQ(info->fileSystem, e.fileSystem) << e.root;
    // The CD's expected serial is 0, so its serial is not compared.
    if (e.serial) {
      EXPECT_EQ(info->serial, e.serial) << e.root;
    }
  }
  EXPECT_EQ(storage().GetDriveType("C:\\"), DriveType::Fixed);
  EXPECT_EQ(storage().GetDriveType("G:\\"), DriveType::NoRootDirectory);
  EXPECT_FALSE(storage().GetVolumeInformation("G:\\"));
}

TEST_F(VirtualPcTest, LettersFollowThePresentationAfterTheReenumerationDelay) {
  // With the clock stopped, only Advance moves machine time, which makes the re-enumeration delay
  // exact.
  pc.Clock().Stop();
  auto device = LoggedOutDevice();
  pc.Plug(1, device);
  EXPECT_EQ(Letters(storage()), "C") << "no letters before Windows has enumerated the device";
  pc.Clock().Advance(Machine::kDefaultReenumerationDelayMs);
  EXPECT_EQ(Letters(storage()), "CDEF");

  const Handle window = pc.Hardware().CreateWindow();
  ASSERT_NE(devices().RegisterInterfaceNotification(window, kCdRomInterfaceClass), kNullHandle);
  ASSERT_NE(devices().RegisterInterfaceNotification(window, kDiskInterfaceClass), kNullHandle);

  // Media mode 0xAA: the CD-ROM unit leaves, the Security disk takes its place.
  device->Present({PublicDisk(), SecurityDisk()});
  // One millisecond short of the delay, the old presentation and letters stay, and no notification
  // is queued.
  pc.Clock().Advance(Machine::kDefaultReenumerationDelayMs - 1);
  EXPECT_EQ(Letters(storage()), "CDEF");
  EXPECT_TRUE(pc.Hardware().TakeDeviceChanges(window).empty());
  pc.Clock().Advance(1);
  // F: is freed by the CD and taken again by the Security disk in the same re-enumeration.
  EXPECT_EQ(Letters(storage()), "CDEF") << "the Security disk takes the lowest free letter";
  EXPECT_EQ(storage().GetVolumeInformation("F:\\")->label, "SECURE");
  EXPECT_EQ(storage().GetDriveType("F:\\"), DriveType::Removable);

  const auto events = pc.Hardware().TakeDeviceChanges(window);
  // The order is: F:'s volume leaves, the CD interface leaves, the disk interface arrives, and
  // F:'s volume arrives again. fMask is 1 << 5 = 0x20.
  ASSERT_EQ(events.size(), 4u);
  const uint32_t fMask = 1u << ('F' - 'A');
  EXPECT_EQ(events[0].event, kDbtDeviceRemoveComplete);
  EXPECT_EQ(events[0].header, EncodeVolumeBroadcast(fMask, 0));
  EXPECT_EQ(events[1].event, kDbtDeviceRemoveComplete);
  const auto cdGone = DecodeBroadcast(events[1].header.data(), events[1].header.size());
  ASSERT_TRUE(cdGone);
  EXPECT_EQ(cdGone->interfaceClass, kCdRomInterfaceClass);
  EXPECT_NE(cdGone->path.find("usbstor#cdrom"), std::string::npos) << cdGone->path;
  EXPECT_EQ(events[2].event, kDbtDeviceArrival);
  EXPECT_EQ(DecodeBroadcast(events[2].header.data(), events[2].header.size())->interfaceClass, kDiskInterfaceClass);
  EXPECT_EQ(events[3].event, kDbtDeviceArrival);
  EXPECT_EQ(events[3].header, EncodeVolumeBroadcast(fMask, 0));

  // Unplugged: every letter of the device goes, each with its notification.
  device->SetPluggedIn(false);
  // An unplug also takes effect only after the re-enumeration delay.
  pc.Clock().Advance(Machine::kDefaultReenumerationDelayMs);
  EXPECT_EQ(Letters(storage()), "C");
  uint32_t removedMask = 0;
  for (const auto& event : pc.Hardware().TakeDeviceChanges(window)) {
    const auto decoded = DecodeBroadcast(event.header.data(), event.header.size());
    EXPECT_EQ(event.event, kDbtDeviceRemoveComplete);
    // Interface removals are in the list too, but only the volume broadcasts add to the mask.
    if (decoded->deviceType == kDbtDevtypVolume) removedMask |= decoded->unitMask;
  }
  // D, E and F are bits 3, 4 and 5: 0x08 | 0x10 | 0x20 = 0x38.
  EXPECT_EQ(removedMask, 0x38u) << "D, E and F";
}

TEST_F(VirtualPcTest, InterfacePathsLookLikeWindowsAndCarryInstanceAndUnit) {
  pc.Plug(2, LoggedOutDevice("AB12CD34"));
  pc.Settle();
  const auto disks = devices().InterfacePaths(kDiskInterfaceClass);
  const auto cds = devices().InterfacePaths(kCdRomInterfaceClass);
  const auto usb = devices().InterfacePaths(kUsbDeviceInterfaceClass);
  const auto hubs = devices().InterfacePaths(kUsbHubInterfaceClass);
  ASSERT_TRUE(disks && cds && usb && hubs);
  ASSERT_EQ(disks->size(), 1u);
  ASSERT_EQ(cds->size(), 1u);
  // The serial appears in lowercase, and the "&0" after it is the disk's unit number.
  EXPECT_EQ((*disks)[0],
            "\\\\?\\usbstor#disk&ven_jmicron&prod_usb_to_ata/atapi&rev_0100#ab12cd34&0#"
            "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_EQ((*usb), std::vector<std::string>{"\\\\?\\usb#vid_152d&pid_2339#ab12cd34#"
                                             "{a5dcbf10-6530-11d2-901f-00c04fb951ed}"});
  ASSERT_EQ(hubs->size(), 1u);
  // The instance part lies between the second and the last '#', less the unit
  // suffix; the character before the last '#' is the unit digit.
  const std::string cd = (*cds)[0];
  // For "…#ab12cd34&1#{…}", the count last - second - 1 covers "ab12cd34&1", and subtracting 2
  // more drops "&1".
  const size_t second = cd.find('#', cd.find('#') + 1), last = cd.rfind('#');
  EXPECT_EQ(cd.substr(second + 1, last - second - 3), "ab12cd34");
  EXPECT_EQ(cd[last - 1], '1');
  // Both prefixes open the same unit.
  std::string dotted = cd;
  // Index 2 is the '?' of the "\\?\" prefix, so this makes the "\\.\" form.
  dotted[2] = '.';
  const Handle handle = storage().OpenDevice(dotted, kReadWrite, kShareBoth);
  EXPECT_NE(handle, kInvalidHandle);
  storage().CloseHandle(handle);

  const auto present = devices().PresentDevices();
  ASSERT_TRUE(present);
  bool usbListed = false;
  for (const auto& device : *present)
    if (device.hardwareId == "USB\\VID_152D&PID_2339&REV_0100")
      usbListed = device.instanceId == "USB\\VID_152D&PID_2339\\AB12CD34";
  EXPECT_TRUE(usbListed);
}

// Which carrier each machine offers: raw volume access, ASPI, and the user-mode
// hub path that remains for everyone on the NT family.
TEST(VirtualPcCarriers, RawAccessAndAspiByVersionAndUser) {
  // The table expects raw read/write opens only for NT-family administrators, with the CD also
  // opening for a normal Vista user. It expects ASPI only on Windows 98 and Me.
  struct Case {
    WindowsRelease release;
    UserKind user;
    bool systemDriveOpens;
    bool cdRomOpens;
    bool aspi;
  } cases[] = {
      {WindowsRelease::Win95, UserKind::Administrator, false, false, false},
      {WindowsRelease::Nt4, UserKind::Administrator, true, true, false},
      {WindowsRelease::Win98, UserKind::Administrator, false, false, true},
      {WindowsRelease::WinMe, UserKind::Normal, false, false, true},
      {WindowsRelease::Win2000, UserKind::Administrator, true, true, false},
      {WindowsRelease::Win2000Sp4, UserKind::Normal, false, false, false},
      {WindowsRelease::XpSp1, UserKind::Administrator, true, true, false},
      {WindowsRelease::XpSp2, UserKind::Normal, false, false, false},
      {WindowsRelease::Vista, UserKind::Administrator, true, true, false},
      {WindowsRelease::Vista, UserKind::Normal, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ReleaseName(c.release) + " " + UserKindName(c.user));
    VirtualPc pc;
    pc.Clock().RunAt(1000);
    pc.SetRelease(c.release);
    pc.SetUser(c.user);
    pc.Plug(1, LoggedOutDevice());
    pc.Settle();
    auto& platform = pc.AsPlatform();
    // F: is the CD unit of the logged-out device.
    const std::pair<const char*, bool> opens[] = {{"\\\\.\\C:", c.systemDriveOpens}, {"\\\\.\\F:", c.cdRomOpens}};
    for (const auto& [path, expected] : opens) {
      const Handle handle = platform.storage.OpenDevice(path, kReadWrite, kShareBoth);
      EXPECT_EQ(handle != kInvalidHandle, expected) << path;
      if (handle != kInvalidHandle) {
        platform.storage.CloseHandle(handle);
      } else if (IsNtFamily(c.release)) {
        EXPECT_EQ(platform.system.LastError(), error::kAccessDenied) << path;
      }
    }
    // Query-only opens need no rights.
    const Handle query = platform.storage.OpenDevice("\\\\.\\C:", 0, kShareBoth);
    EXPECT_EQ(query != kInvalidHandle, IsNtFamily(c.release));
    if (query != kInvalidHandle) platform.storage.CloseHandle(query);

    const Handle aspiModule = platform.modules.LoadModule("WNASPI32.DLL");
    EXPECT_EQ(aspiModule != kNullHandle, c.aspi);
    if (aspiModule != kNullHandle) {
      auto support = reinterpret_cast<aspi::GetSupportInfoFunction>(
          platform.modules.BindByName(aspiModule, aspi::kGetSupportInfoName));
      ASSERT_NE(support, nullptr);
      EXPECT_EQ(support(), 0x0101u) << "completed, one host adapter";
      platform.modules.UnloadModule(aspiModule);
    } else {
      // Without ASPI, the load fails as a module that cannot be found.
      EXPECT_EQ(platform.system.LastError(), error::kModNotFound);
    }
    const auto version = platform.system.Version();
    EXPECT_EQ(version.platformId, IsNtFamily(c.release) ? kPlatformWin32Nt : kPlatformWin32Windows);
  }
}

TEST(VirtualPcVersions, AnswerAsGetVersionExDoes) {
  struct Case {
    WindowsRelease release;
    uint32_t major, minor;
    const char* servicePack;
    const char* systemDirectory;
  } cases[] = {
      {WindowsRelease::Win98, 4, 10, " A ", "C:\\WINDOWS\\SYSTEM"},
      {WindowsRelease::WinMe, 4, 90, " ", "C:\\WINDOWS\\SYSTEM"},
      {WindowsRelease::Win2000Sp4, 5, 0, "Service Pack 4", "C:\\WINNT\\system32"},
      {WindowsRelease::XpSp2, 5, 1, "Service Pack 2", "C:\\WINDOWS\\system32"},
      {WindowsRelease::Vista, 6, 0, "", "C:\\WINDOWS\\system32"},
  };
  for (const auto& c : cases) {
    VirtualPc pc;
    pc.SetRelease(c.release);
    const auto version = pc.AsPlatform().system.Version();
    EXPECT_EQ(version.major, c.major);
    EXPECT_EQ(version.minor, c.minor);
    EXPECT_EQ(version.servicePack, c.servicePack);
    EXPECT_EQ(pc.AsPlatform().system.SystemDirectory(), c.systemDirectory);
  }
  // XP SP2 is recognised by the '2' at index 13 of the service-pack text.
  EXPECT_EQ(VersionOf(WindowsRelease::XpSp2).servicePack.at(13), '2');
}

TEST_F(VirtualPcTest, DirectPassThroughReachesTheVolumesUnit) {
  auto device = LoggedOutDevice();
  pc.Plug(1, device);
  pc.Settle();
  const Handle cd = storage().OpenDevice("\\\\.\\F:", kReadWrite, kShareBoth);
  ASSERT_NE(cd, kInvalidHandle);

  uint8_t block[80] = {};
  uint8_t inquiry[80] = {};
  using namespace scsi;
  // INQUIRY with an allocation length of 0x50 = 80, the size of the inquiry buffer.
  const uint8_t cdb[6] = {0x12, 0, 0, 0, 0x50, 0};
  // In the direct form the data stays in the caller's buffer (inquiry), and only the request block
  // goes through the control.
  BuildDirect(block, sizeof block, MakeRequest(cdb, 6, kDataIn, 80), inquiry);
  uint32_t returned = 0;
  ASSERT_TRUE(storage().DeviceIoControl(cd, kIoctlScsiPassThroughDirect, block, kStructSize, block, 80, &returned));
  EXPECT_EQ(block[kScsiStatus], 0);
  EXPECT_EQ(Get32(block, kDataTransferLength), 80u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 36), 3), "j33");
  EXPECT_EQ(inquiry[42], 1) << "the CD-ROM volume is unit 1";
  // Commands() records every command, so back() is the INQUIRY just sent, addressed to LUN 1.
  EXPECT_EQ(device->Commands().back(), (std::pair<uint8_t, int>{0x12, 1}));

  // A wrong Length is refused as Windows refuses it.
  Put16(block, kLength, kStructSize + 4);
  EXPECT_FALSE(storage().DeviceIoControl(cd, kIoctlScsiPassThroughDirect, block, kStructSize, block, 80, &returned));
  EXPECT_EQ(pc.System().LastError(), error::kInvalidParameter);
  storage().CloseHandle(cd);
}

TEST_F(VirtualPcTest, BufferedPassThroughCarriesDataAndSenseInItsBuffer) {
  pc.Plug(1, LoggedOutDevice());
  pc.Settle();
  const Handle disk = storage().OpenDevice("\\\\.\\D:", kReadWrite, kShareBoth);
  ASSERT_NE(disk, kInvalidHandle);
  using namespace scsi;
  auto request = [&](const std::vector<uint8_t>& cdb, uint32_t length, std::vector<uint8_t>& buffer) {
    // In the buffered form, the data follows the 80-byte header at offset 80, and the sense data
    // sits at kStructSize inside the header.
    buffer.assign(80 + 512, 0);
    Request fields = MakeRequest(cdb.data(), static_cast<uint8_t>(cdb.size()), kDataIn, length);
    fields.senseLength = 24;
    fields.senseOffset = kStructSize;
    BuildBuffered(buffer.data(), buffer.size(), fields, 80);
    uint32_t returned = 0;
    // The output size is the header plus the expected data length, which is what a full transfer
    // returns.
    const bool ok = storage().DeviceIoControl(disk, kIoctlScsiPassThrough, buffer.data(), 80, buffer.data(),
                                              80 + length, &returned);
    return std::make_pair(ok, returned);
  };
  std::vector<uint8_t> buffer;
  // READ(10) of LBA 63: the FAT32 boot sector of the first partition.
  auto [ok, returned] = request({0x28, 0, 0, 0, 0, 63, 0, 0, 1, 0}, 512, buffer);
  ASSERT_TRUE(ok);
  EXPECT_EQ(returned, 80u + 512);
  // Offset 82 of a FAT32 boot sector holds its file-system type text.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buffer[80 + 82]), 5), "FAT32");
  // An unknown command: the request succeeds, the status and sense tell the failure.
  std::tie(ok, returned) = request({0xCF, 0x77, 0, 0, 0, 0}, 4, buffer);
  ASSERT_TRUE(ok);
  // Status 2 is CHECK CONDITION, and 18 bytes of fixed-format sense are returned. Byte 2 of the
  // sense data holds the sense key.
  EXPECT_EQ(buffer[kScsiStatus], 2);
  EXPECT_EQ(buffer[kSenseInfoLength], 18);
  EXPECT_EQ(buffer[kStructSize + 2], 5) << "illegal request";
  storage().CloseHandle(disk);
}

TEST_F(VirtualPcTest, HubAnswersNodeAndConnectionInformationAndForwardsDescriptorRequests) {
  pc.Plug(3, LoggedOutDevice());
  pc.Settle();
  const auto hubs = devices().InterfacePaths(kUsbHubInterfaceClass);
  ASSERT_TRUE(hubs && !hubs->empty());
  // Users open hubs by "\\.\" and the path without its first four characters.
  const Handle hub = storage().OpenDevice("\\\\.\\" + (*hubs)[0].substr(4), access::kGenericWrite, access::kShareWrite);
  ASSERT_NE(hub, kInvalidHandle);
  using namespace usbhub;
  uint8_t node[kNodeInformationSize] = {};
  uint32_t returned = 0;
  ASSERT_TRUE(
      storage().DeviceIoControl(hub, kIoctlGetNodeInformation, node, sizeof node, node, sizeof node, &returned));
  EXPECT_EQ(node[kNumberOfPorts], Machine::kHubPorts);

  for (uint32_t port : {2u, 3u}) {
    // The first byte is the input: the port to query.
    uint8_t connection[kConnectionInformationSize] = {static_cast<uint8_t>(port)};
    ASSERT_TRUE(storage().DeviceIoControl(hub, kIoctlGetNodeConnectionInformation, connection, sizeof connection,
                                          connection, sizeof connection, &returned));
    EXPECT_EQ(connection[kConnectionStatus], port == 3 ? kDeviceConnected : kNoDeviceConnected);
    if (port == 3) {
      // Bytes 8–9 of a USB device descriptor hold idVendor, least significant byte first.
      EXPECT_EQ(connection[kDeviceDescriptor + 8] | connection[kDeviceDescriptor + 9] << 8, 0x152D);
    }
  }

  // The probe request: descriptor type CF, index 3A, 13 bytes.
  std::vector<uint8_t> request = {3, 0, 0, 0, 0x80, 0x06, 0x3A, 0xCF, 0x00, 0x00, 0x0D, 0x00};
  request.resize(12 + 512);
  ASSERT_TRUE(storage().DeviceIoControl(hub, kIoctlGetDescriptorFromNodeConnection, request.data(),
                                        static_cast<uint32_t>(request.size()), request.data(),
                                        static_cast<uint32_t>(request.size()), &returned));
  // The returned count includes the 12-byte request header, and the descriptor bytes follow it
  // from offset 12.
  EXPECT_EQ(returned, 12u + 13);
  EXPECT_EQ(request[12], 0x3A);
  EXPECT_EQ(request[13], 0x00);
  // A request the device stalls fails the control.
  std::vector<uint8_t> stalled = {3, 0, 0, 0, 0x80, 0x06, 0x00, 0x07, 0, 0, 8, 0};
  stalled.resize(12 + 512);
  EXPECT_FALSE(storage().DeviceIoControl(hub, kIoctlGetDescriptorFromNodeConnection, stalled.data(),
                                         static_cast<uint32_t>(stalled.size()), stalled.data(),
                                         static_cast<uint32_t>(stalled.size()), &returned));
  storage().CloseHandle(hub);
}

TEST(VirtualPcAspi, ExecutesCommandsOnEachUnitAsATarget) {
  VirtualPc pc;
  pc.Clock().RunAt(1000);
  pc.SetRelease(WindowsRelease::Win98);
  pc.Plug(1, LoggedOutDevice());
  pc.Settle();
  auto& modules = pc.AsPlatform().modules;
  // A full path in lowercase loads the same module as the bare uppercase name in the carrier test.
  const Handle module = modules.LoadModule("C:\\WINDOWS\\SYSTEM\\wnaspi32.dll");
  ASSERT_NE(module, kNullHandle);
  auto send = reinterpret_cast<aspi::SendCommandFunction>(modules.BindByName(module, aspi::kSendCommandName));
  ASSERT_NE(send, nullptr);
  using namespace aspi;
  for (uint8_t target : {0, 1, 5}) {
    uint8_t srb[kExecuteBlockSize];
    uint8_t data[44] = {};
    // INQUIRY with an allocation length of 0x2C = 44, matching data.
    const uint8_t cdb[10] = {0x12, 0, 0, 0, 0x2C, 0, 0, 0, 0, 0};
    BuildExecute(srb, 0, target, kFlagDataIn, cdb, 10, sizeof data, data);
    send(srb);
    if (target == 5) {
      EXPECT_EQ(srb[kStatus], kStatusNoDevice);
      continue;
    }
    EXPECT_EQ(srb[kStatus], kStatusCompleted);
    // Byte 42 of the inquiry data carries the unit number, which here equals the ASPI target.
    EXPECT_EQ(data[42], target);
  }
}

TEST_F(VirtualPcTest, OpenHandlesVetoRemovalAndStaleHandlesFail) {
  pc.Plug(1, LoggedOutDevice());
  pc.Settle();
  // The instance ID is built from the vendor ID, the product ID and the default serial of
  // LoggedOutDevice.
  const std::string instance = "USB\\VID_152D&PID_2339\\0123456789AB";
  const Handle disk = storage().OpenDevice("\\\\.\\D:", kReadWrite, kShareBoth);
  uint32_t veto = 0;
  std::string vetoName;
  EXPECT_EQ(devices().QueryAndRemoveSubtree(instance, &veto, &vetoName), kCrRemoveVetoed);
  EXPECT_EQ(veto, kVetoOutstandingOpen);
  // The vetoed removal leaves every letter in place.
  EXPECT_EQ(Letters(storage()), "CDEF");
  storage().CloseHandle(disk);
  EXPECT_EQ(devices().QueryAndRemoveSubtree(instance, &veto, &vetoName), kCrSuccess);
  EXPECT_EQ(Letters(storage()), "C");
  // Once removed, the device is no longer found.
  EXPECT_EQ(devices().QueryAndRemoveSubtree(instance, &veto, &vetoName), kCrNoSuchDevnode);

  // A handle kept across an unplug fails with "device not connected".
  VirtualPc other;
  other.Clock().RunAt(1000);
  auto device = LoggedOutDevice();
  other.Plug(1, device);
  other.Settle();
  auto& otherStorage = other.AsPlatform().storage;
  const Handle kept = otherStorage.OpenDevice("\\\\.\\F:", kReadWrite, kShareBoth);
  ASSERT_NE(kept, kInvalidHandle);
  device->SetPluggedIn(false);
  other.Settle();
  std::vector<uint8_t> block(scsi::kStructSize, 0);
  // A well-formed request, with Length equal to the structure size and a 6-byte command block, so
  // the failure can only come from the departed device.
  scsi::Put16(block.data(), scsi::kLength, scsi::kStructSize);
  block[scsi::kCdbLength] = 6;
  uint32_t returned;
  EXPECT_FALSE(otherStorage.DeviceIoControl(kept, scsi::kIoctlScsiPassThroughDirect, block.data(), scsi::kStructSize,
                                            block.data(), scsi::kStructSize, &returned));
  EXPECT_EQ(other.System().LastError(), error::kDeviceNotConnected);
  otherStorage.CloseHandle(kept);
}

TEST_F(VirtualPcTest, StateChangesNeedAnAdministratorAndRestartTheDevice) {
  pc.Plug(1, LoggedOutDevice());
  pc.Settle();
  const std::string instance = "USB\\VID_152D&PID_2339\\0123456789AB";
  pc.SetUser(UserKind::Normal);
  EXPECT_FALSE(devices().ChangeState(instance, DeviceStateChange::Disable));
  EXPECT_EQ(pc.System().LastError(), error::kAccessDenied);
  pc.SetUser(UserKind::Administrator);
  EXPECT_TRUE(devices().ChangeState(instance, DeviceStateChange::Disable));
  // Disabling removes the letters at once, without waiting for Settle.
  EXPECT_EQ(Letters(storage()), "C");
  // Still present as a device (disabled), but with no storage units.
  EXPECT_EQ(devices().PresentDevicesWithInterface(kUsbDeviceInterfaceClass)->size(), 1u);
  EXPECT_TRUE(devices().ChangeState(instance, DeviceStateChange::Enable));
  pc.Settle();
  EXPECT_EQ(Letters(storage()), "CDEF");
  EXPECT_TRUE(devices().ChangeState(instance, DeviceStateChange::PropertyChange));
  // A property change removes the letters at once. They come back only after the re-enumeration
  // that Settle waits for.
  EXPECT_EQ(Letters(storage()), "C") << "the drivers are stopped first";
  pc.Settle();
  EXPECT_EQ(Letters(storage()), "CDEF");
  // An instance ID that matches no device fails.
  EXPECT_FALSE(devices().ChangeState("USB\\VID_0000&PID_0000\\X", DeviceStateChange::Disable));
}

TEST(VirtualPcClock, ThirtySecondWaitsCostLittleRealTime) {
  VirtualPc pc;
  pc.Clock().RunAt(1000);
  auto& system = pc.AsPlatform().system;
  const auto start = std::chrono::steady_clock::now();
  const uint32_t ticks = system.TickCount();
  // The fast clock lets 30 s of machine time pass in under a second of real time.
  system.Sleep(30000);
  EXPECT_GE(system.TickCount() - ticks, 30000u);
  // A predicate that never holds makes WaitFor return false at its timeout.
  EXPECT_FALSE(system.WaitFor([] { return false; }, 30000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(VirtualPcClock, SteppedClockReleasesSleepersOnlyWhenAdvanced) {
  VirtualPc pc;
  pc.Clock().Stop();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    pc.AsPlatform().system.Sleep(5000);
    woke = true;
  });
  while (pc.Clock().Sleepers() == 0) std::this_thread::yield();
  pc.Clock().Advance(4999);
  // The real-time pause gives a wrongly woken sleeper time to set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke);
  pc.Clock().Advance(1);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(VirtualPcSync, NamedMutexIsSharedByNameAndOwnedByOneThread) {
  VirtualPc pc;
  pc.Clock().RunAt(1000);
  auto& sync = pc.AsPlatform().sync;
  // Passing true makes this thread the owner as soon as the mutex is created.
  const NamedMutex first = sync.CreateNamedMutex("ScanDlg", true);
  ASSERT_NE(first.handle, kNullHandle);
  EXPECT_FALSE(first.alreadyExisted);
  const NamedMutex second = sync.CreateNamedMutex("ScanDlg", false);
  EXPECT_TRUE(second.alreadyExisted);
  EXPECT_EQ(pc.System().LastError(), error::kAlreadyExists);
  uint32_t waited = 0;
  // Another thread cannot take a mutex this thread owns, so it times out after 3000 ms of fast
  // machine time.
  std::thread other([&] { waited = sync.WaitForMutex(second.handle, 3000); });
  other.join();
  EXPECT_EQ(waited, kWaitTimeout);
  EXPECT_TRUE(sync.ReleaseMutex(first.handle));
  std::thread taker([&] {
    // Once released, a zero timeout takes the mutex through the second handle, because both
    // handles name the same mutex.
    waited = sync.WaitForMutex(second.handle, 0);
    EXPECT_TRUE(sync.ReleaseMutex(second.handle));
  });
  taker.join();
  EXPECT_EQ(waited, kWaitObject0);
  // Ownership passed to the taker thread and was released there, so this thread no longer owns it.
  EXPECT_FALSE(sync.ReleaseMutex(first.handle)) << "not owned any more";
  sync.CloseMutex(first.handle);
  sync.CloseMutex(second.handle);
  EXPECT_FALSE(sync.CreateNamedMutex("ScanDlg", false).alreadyExisted) << "gone with its last handle";
}

// A plain function that stands behind each export, so a bound address can be called and checked.
int AddOne(int value) { return value + 1; }

TEST(VirtualPcModules, ProvidedModulesBindByNameAndOrdinalAndCanBeMissing) {
  VirtualPc pc;
  BuiltInModule kvrusb;
  kvrusb.byName["OpenDeviceN"] = reinterpret_cast<ProcAddress>(&AddOne);
  kvrusb.byOrdinal[7] = reinterpret_cast<ProcAddress>(&AddOne);
  pc.Hardware().ProvideModule("KVRUSB.dll", kvrusb);
  auto& modules = pc.AsPlatform().modules;
  // The module was provided as "KVRUSB.dll", yet a full path with different case finds it, so only
  // the file name counts, without regard to case.
  const Handle module = modules.LoadModule("C:\\Program Files\\Host\\kvrusb.DLL");
  ASSERT_NE(module, kNullHandle);
  auto byName = reinterpret_cast<int (*)(int)>(modules.BindByName(module, "OpenDeviceN"));
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName(1), 2);
  EXPECT_NE(modules.BindByOrdinal(module, 7), nullptr);
  EXPECT_EQ(modules.BindByOrdinal(module, 8), nullptr);
  EXPECT_EQ(modules.BindByName(module, "opendevicen"), nullptr) << "export names keep their case";
  EXPECT_EQ(pc.System().LastError(), error::kProcNotFound);
  EXPECT_TRUE(modules.UnloadModule(module));

  // A module the process provides is there on every machine it uses.
  BuiltInModule probe;
  probe.byName["Probe"] = reinterpret_cast<ProcAddress>(&AddOne);
  // Provided to the whole process, so a VirtualPc built afterwards finds it.
  ProvideModuleToProcess("ProcessWide.dll", probe);
  VirtualPc other;
  const Handle processWide = other.AsPlatform().modules.LoadModule("processwide.dll");
  ASSERT_NE(processWide, kNullHandle);
  EXPECT_NE(other.AsPlatform().modules.BindByName(processWide, "Probe"), nullptr);

  // The module's name without its extension marks it missing.
  pc.Hardware().SetModuleMissing("KVRUSB", true);
  EXPECT_EQ(modules.LoadModule("KVRUSB.dll"), kNullHandle);
  EXPECT_EQ(pc.System().LastError(), error::kModNotFound);
  EXPECT_EQ(modules.LoadModule("NoSuchModule.dll"), kNullHandle);
  // WtsApi32 is there from Windows 2000 on.
  EXPECT_NE(modules.LoadModule("WtsApi32.dll"), kNullHandle);
  pc.SetRelease(WindowsRelease::Win98);
  EXPECT_EQ(modules.LoadModule("WtsApi32.dll"), kNullHandle);
}

TEST(VirtualPcHome, KeepsVersionUserLanguageRegistryAndDesktopInItsFolder) {
  const std::string home = ::testing::TempDir() + "virtual_pc_home_test";
  // Removing the folder first makes sure nothing from an earlier run is read.
  std::filesystem::remove_all(home);
  {
    VirtualPc pc(home);
    pc.SetRelease(WindowsRelease::WinMe);
    pc.SetUser(UserKind::Normal);
    pc.SetLanguage(0x0404, 1252);  // Traditional Chinese with a code page of its own choosing
    pc.AsPlatform().registry.WriteDword(RegistryRoot::CurrentUser, "Software\\Test", "Kept", 5);
  }
  VirtualPc again(home);
  EXPECT_EQ(again.Hardware().Release(), WindowsRelease::WinMe);
  EXPECT_EQ(again.Hardware().User(), UserKind::Normal);
  EXPECT_EQ(again.AsPlatform().system.DefaultLanguageId(), 0x0404);
  EXPECT_EQ(again.AsPlatform().system.AnsiCodePage(), 1252u);
  EXPECT_EQ(again.AsPlatform().registry.ReadDword(RegistryRoot::CurrentUser, "Software\\Test", "Kept"), 5u);
  const std::string desktop = again.AsPlatform().system.DesktopFolder();
  EXPECT_TRUE(std::filesystem::is_directory(desktop));
  // The desktop kept in the home folder is its "desktop" subfolder.
  EXPECT_EQ(std::filesystem::path(desktop).parent_path(), std::filesystem::path(home));
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace kvr::platform::sim
