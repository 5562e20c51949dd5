// The Win32 adapters against what Wine (or Windows) really answers, and the
// portable request layouts against the system headers.
#include "windows_headers.h"
// windows.h first: the other system headers need its types.
#include <dbt.h>
#include <ntddscsi.h>
#include <usbioctl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "common/kvr_export.h"
#include "platform/ports/device_broadcast.h"
#include "platform/ports/scsi_pass_through.h"
#include "platform/ports/usb_hub_requests.h"
#include "platform/win32/late_bound_imports.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_shared_memory.h"

// This test carries the run-time bound import slots, as the modules do.
extern "C" void* kvrSlotGetTickCount64 __asm__(KVR_IMPORT_SLOT(GetTickCount64, 0));

namespace kvr::platform {
namespace {

namespace s = scsi;
// The portable pass-through offsets and sizes are checked against the system headers at compile
// time, so a layout drift stops the build rather than sending a malformed request.
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == s::kStructSize);
static_assert(sizeof(SCSI_PASS_THROUGH) == s::kStructSize);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == s::kScsiStatus);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == s::kSenseInfoLength);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == s::kDataDirection);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == s::kDataTransferLength);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == s::kTimeOutValue);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == s::kDataBuffer);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == s::kSenseInfoOffset);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == s::kCdb);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == s::kDataBuffer);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == s::kCdb);
// The control codes are checked too, because the portable side sends its own constants instead of
// the headers' macros.
static_assert(IOCTL_SCSI_PASS_THROUGH == s::kIoctlScsiPassThrough);
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == s::kIoctlScsiPassThroughDirect);
static_assert(FSCTL_DISMOUNT_VOLUME == kFsctlDismountVolume);

namespace h = usbhub;
static_assert(IOCTL_USB_GET_NODE_INFORMATION == h::kIoctlGetNodeInformation);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION == h::kIoctlGetNodeConnectionInformation);
static_assert(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION == h::kIoctlGetDescriptorFromNodeConnection);
static_assert(sizeof(USB_NODE_INFORMATION) == h::kNodeInformationSize);
static_assert(offsetof(USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bNumberOfPorts) == h::kNumberOfPorts);
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) == h::kConnectionInformationSize);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor) == h::kDeviceDescriptor);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceAddress) == h::kDeviceAddress);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus) == h::kConnectionStatus);
// Either measure of the header size is accepted: the structure's size less one, or the offset of
// its trailing Data field.
static_assert(sizeof(USB_DESCRIPTOR_REQUEST) - 1 == h::kDescriptorRequestHeaderSize ||
              offsetof(USB_DESCRIPTOR_REQUEST, Data) == h::kDescriptorRequestHeaderSize);

// The broadcast layouts are pinned to literal byte counts: a 20-byte volume record with its unit
// mask at 12, and interface records with the class GUID at 12 and the name at 28.
static_assert(sizeof(DEV_BROADCAST_VOLUME) == 20);
static_assert(offsetof(DEV_BROADCAST_VOLUME, dbcv_unitmask) == 12);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_classguid) == 12);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) == 28);
static_assert(DBT_DEVICEARRIVAL == kDbtDeviceArrival && DBT_DEVICEREMOVECOMPLETE == kDbtDeviceRemoveComplete);
static_assert(DBT_DEVTYP_VOLUME == kDbtDevtypVolume && DBT_DEVTYP_DEVICEINTERFACE == kDbtDevtypDeviceInterface);

// Every test below runs against the real Win32 adapters, not the simulation.
Platform& Real() { return win32::Win32Platform(); }

// The builders' blocks read back through the system's own structures.
TEST(PassThroughBlocks, ReadAsTheSystemStructures) {
  const uint8_t cdb[10] = {0xCF, 0x31, 1, 2, 3, 4, 0, 0, 2, 0};
  uint8_t data[1024];
  // A 10-byte CDB asking for 1024 bytes in, with a timeout of 6.
  s::Request request = s::MakeRequest(cdb, sizeof cdb, s::kDataIn, sizeof data, 6);
  request.senseLength = 24;
  // 36 spare bytes hold the 4-byte gap before the sense area plus its 24 bytes; alignas makes the
  // cast back to the system structure an aligned read.
  alignas(SCSI_PASS_THROUGH_DIRECT) uint8_t block[s::kStructSize + 36];
  s::BuildDirect(block, sizeof block, request, data);
  const auto* direct = reinterpret_cast<const SCSI_PASS_THROUGH_DIRECT*>(block);
  EXPECT_EQ(direct->Length, sizeof(SCSI_PASS_THROUGH_DIRECT));
  EXPECT_EQ(direct->PathId, 0);
  EXPECT_EQ(direct->TargetId, 1);
  EXPECT_EQ(direct->Lun, 0);
  EXPECT_EQ(direct->CdbLength, 10);
  EXPECT_EQ(direct->SenseInfoLength, 24);
  EXPECT_EQ(direct->DataIn, SCSI_IOCTL_DATA_IN);
  EXPECT_EQ(direct->DataTransferLength, sizeof data);
  EXPECT_EQ(direct->TimeOutValue, 6u);
  EXPECT_EQ(direct->DataBuffer, data);
  EXPECT_EQ(direct->SenseInfoOffset, sizeof(SCSI_PASS_THROUGH_DIRECT) + 4);
  EXPECT_EQ(std::memcmp(direct->Cdb, cdb, sizeof cdb), 0);

  request.direction = s::kDataOut;
  // The same block is rebuilt buffered, with outgoing data placed 80 bytes into it instead of
  // behind a pointer.
  s::BuildBuffered(block, sizeof block, request, 80);
  const auto* buffered = reinterpret_cast<const SCSI_PASS_THROUGH*>(block);
  EXPECT_EQ(buffered->DataIn, SCSI_IOCTL_DATA_OUT);
  EXPECT_EQ(buffered->DataBufferOffset, 80u);
  EXPECT_EQ(std::memcmp(buffered->Cdb, cdb, sizeof cdb), 0);
}

TEST(Win32System, AnswersVersionTicksAndPaths) {
  auto& system = Real().system;
  const WindowsVersion version = system.Version();
  // The test expects an NT-family system of major version 5 or later.
  EXPECT_EQ(version.platformId, kPlatformWin32Nt);
  EXPECT_GE(version.major, 5u);
  const uint32_t before = system.TickCount();
  system.Sleep(100);
  // The tick count moves in steps of 10 to 16 ms.
  EXPECT_GE(system.TickCount() - before, 80u);
  // A system directory path such as C:\... has ":\" at positions 1 and 2.
  EXPECT_EQ(system.SystemDirectory().substr(1, 2), ":\\");
  EXPECT_NE(system.ModulePath(nullptr).find(".exe"), std::string::npos);
  EXPECT_EQ(system.WideToAnsi(system.AnsiToWide("Pollex 720")), "Pollex 720");
  const SystemTime utc = system.UtcTime();
  EXPECT_GE(utc.year, 2020);
  system.SetLastError(1234);
  EXPECT_EQ(system.LastError(), 1234u);
}

TEST(Win32System, MakesADifferentUuidEachTime) {
  SystemPort& system = win32::Win32Platform().system;
  const Guid first = system.CreateUuid(), second = system.CreateUuid();
  EXPECT_NE(first, second);
  // The top four bits of data3 hold the UUID version.
  EXPECT_EQ(first.data3 >> 12, 4);  // a random identifier
}

TEST(Win32SharedMemory, TwoMappingsOfOneNameShareTheirBytes) {
  win32::Win32SharedMemory memory;
  // Two Map calls on one name must give two views of one section, not two private blocks.
  auto* first = static_cast<uint8_t*>(memory.Map("KvrAdapterTestBlock", 4096));
  auto* second = static_cast<uint8_t*>(memory.Map("KvrAdapterTestBlock", 4096));
  ASSERT_TRUE(first && second);
  // A new section reads as zero, including its last byte.
  EXPECT_EQ(first[4095], 0);
  first[100] = 0x5A;
  EXPECT_EQ(second[100], 0x5A);
  memory.Unmap(first, 4096);
  memory.Unmap(second, 4096);
}

TEST(LateBoundImports, GetTickCount64GoesThroughOurSlotToTheSystem) {
  const auto system = GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount64");
  ASSERT_NE(system, nullptr) << "Wine has it: the slot binds it at run time";
  // The slot must hold the late-bound wrapper, not the system function, so the call below shows
  // that binding works through the wrapper.
  EXPECT_NE(kvrSlotGetTickCount64, reinterpret_cast<void*>(system));
  const ULONGLONG ours = GetTickCount64();
  const ULONGLONG real = reinterpret_cast<ULONGLONG(WINAPI*)()>(system)();
  // ours is read first, so real - ours cannot go negative; up to a second apart is accepted.
  EXPECT_LE(real - ours, 1000u);
}

TEST(LateBoundImports, TickCountExtendsAcrossWraps) {
  win32::TickExtension state;
  const std::pair<uint32_t, uint64_t> readings[] = {
      {10, 10}, {0xFFFFFFF0u, 0xFFFFFFF0u}, {5, 0x100000005ull}, {7, 0x100000007ull}, {3, 0x200000003ull}};
  for (const auto& [now, extended] : readings) EXPECT_EQ(win32::ExtendTickCount(state, now), extended) << now;
}

TEST(Win32Registry, WritesAndReadsBackBothValueKinds) {
  auto& registry = Real().registry;
  const std::string key = "Software\\KVR-RX720-Test";
  ASSERT_TRUE(registry.WriteDword(RegistryRoot::CurrentUser, key, "Number", 0x12345678));
  ASSERT_TRUE(registry.WriteBinary(RegistryRoot::CurrentUser, key, "Bytes", {0x95, 0, 0, 0}));
  EXPECT_EQ(registry.ReadDword(RegistryRoot::CurrentUser, key, "Number"), 0x12345678u);
  EXPECT_EQ(registry.ReadBinary(RegistryRoot::CurrentUser, key, "Bytes"), (std::vector<uint8_t>{0x95, 0, 0, 0}));
  // A value written as binary must not read back as a DWORD.
  EXPECT_FALSE(registry.ReadDword(RegistryRoot::CurrentUser, key, "Bytes")) << "type is checked";
  // The key is removed through the raw API so later runs start from an empty key.
  RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
}

TEST(Win32Modules, LoadsByNameAndBindsByNameAndOrdinal) {
  auto& modules = Real().modules;
  const Handle module = modules.LoadModule("ordinal_probe.dll");
  ASSERT_NE(module, kNullHandle);
  auto twice = reinterpret_cast<int(KVR_STDCALL*)(int)>(modules.BindByName(module, "ProbeTwice"));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  // Ordinal 9 is expected to be ProbeByOrdinalOnly, adding 100, and ordinal 5 the same address as
  // ProbeTwice.
  auto byOrdinal = reinterpret_cast<int(KVR_STDCALL*)(int)>(modules.BindByOrdinal(module, 9));
  ASSERT_NE(byOrdinal, nullptr);
  EXPECT_EQ(byOrdinal(1), 101);
  EXPECT_EQ(reinterpret_cast<void*>(modules.BindByOrdinal(module, 5)), reinterpret_cast<void*>(twice));
  // A code address names the module that holds it; a heap address none.
  EXPECT_NE(Real().system.ModulePath(reinterpret_cast<const void*>(twice)).find("ordinal_probe"), std::string::npos);
  const auto heap = std::make_unique<int>(0);
  EXPECT_EQ(Real().system.ModulePath(heap.get()), "");
  // An export reachable only by ordinal has no name to bind.
  EXPECT_EQ(modules.BindByName(module, "ProbeByOrdinalOnly"), nullptr);
  EXPECT_TRUE(modules.UnloadModule(module));
  EXPECT_EQ(modules.LoadModule("no_such_module_kvr.dll"), kNullHandle);
  // A failed load leaves ERROR_MOD_NOT_FOUND as the last error.
  EXPECT_EQ(Real().system.LastError(), static_cast<uint32_t>(ERROR_MOD_NOT_FOUND));
}

TEST(Win32Sync, SecondCreateOfANamedMutexSeesTheFirst) {
  auto& sync = Real().sync;
  const NamedMutex first = sync.CreateNamedMutex("KVR-RX720-Test-Mutex", true);
  ASSERT_NE(first.handle, kNullHandle);
  EXPECT_FALSE(first.alreadyExisted);
  const NamedMutex second = sync.CreateNamedMutex("KVR-RX720-Test-Mutex", false);
  EXPECT_TRUE(second.alreadyExisted);
  // The first create took ownership; the zero-timeout wait succeeds on the same thread, raising
  // the ownership count to two.
  EXPECT_EQ(sync.WaitForMutex(second.handle, 0), kWaitObject0) << "the owning thread may wait again";
  EXPECT_TRUE(sync.ReleaseMutex(second.handle));
  EXPECT_TRUE(sync.ReleaseMutex(first.handle));
  // Two releases bring the count to zero, so a third release fails.
  EXPECT_FALSE(sync.ReleaseMutex(first.handle));
  sync.CloseMutex(first.handle);
  sync.CloseMutex(second.handle);
}

TEST(Win32Storage, QueriesTheSystemDrive) {
  auto& storage = Real().storage;
  // Bit 0 of the drive mask is A:, so bit 2 is C:.
  EXPECT_NE(storage.LogicalDrives() & (1u << 2), 0u) << "C: exists";
  EXPECT_EQ(storage.GetDriveType("C:\\"), DriveType::Fixed);
  EXPECT_TRUE(storage.GetVolumeInformation("C:\\"));
  const auto space = storage.GetDiskFreeSpace("C:\\");
  ASSERT_TRUE(space);
  EXPECT_GE(space->totalBytes, space->freeBytes);
  // A root that does not exist is reported as NoRootDirectory, not as an error value.
  EXPECT_EQ(storage.GetDriveType("\\\\no\\such\\root\\"), DriveType::NoRootDirectory);
  EXPECT_EQ(storage.OpenDevice("\\\\.\\KvrNoSuchDevice", access::kGenericRead, access::kShareRead), kInvalidHandle);
}

TEST(Win32Devices, ListsInterfacesAndDevicesWithoutFailing) {
  auto& devices = Real().devices;
  // The device queries are only checked to succeed for each interface class, not for what they
  // list.
  for (const Guid& cls : {kDiskInterfaceClass, kCdRomInterfaceClass, kUsbHubInterfaceClass, kUsbDeviceInterfaceClass})
    EXPECT_TRUE(devices.InterfacePaths(cls)) << GuidText(cls);
  EXPECT_TRUE(devices.PresentDevices());
  // State changes and removal on an instance ID that does not exist must fail.
  EXPECT_FALSE(devices.ChangeState("USB\\VID_0000&PID_0000\\KVRNOSUCHDEVICE", DeviceStateChange::Disable));
  EXPECT_NE(devices.QueryAndRemoveSubtree("USB\\VID_0000&PID_0000\\KVRNOSUCHDEVICE", nullptr, nullptr), kCrSuccess);
}

}  // namespace
}  // namespace kvr::platform
