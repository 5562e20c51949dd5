// Finding devices: by interface lists or ASPI targets, by drive letter, and
// through device-arrival notifications; the small state queries; the USB
// speed test through the hub ports.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "devlib/commands/device_records.h"
#include "devlib/commands/raw_sector_map.h"
#include "devlib/commands/tessel_commands.h"
#include "devlib/operations/device_queries.h"
#include "devlib/operations/tessel_operations.h"
#include "devlib/tessel_state.h"
#include "platform/platform.h"
#include "platform/ports/device_broadcast.h"
#include "platform/ports/usb_hub_requests.h"

namespace kvr::tessel {
namespace {

using platform::CurrentPlatform;
using platform::Handle;

constexpr uint32_t kReadWrite = platform::access::kGenericRead | platform::access::kGenericWrite;
constexpr uint32_t kShareReadWrite = platform::access::kShareRead | platform::access::kShareWrite;
constexpr int kAspiTargets = 8;
constexpr uint8_t kAspiStatusOk = 1;
constexpr int kAspiLayerError = -999;

// Both the invalid-handle value and the null handle count as unusable, so every open below is
// checked against both.
bool Valid(Handle handle) { return handle != platform::kInvalidHandle && handle != platform::kNullHandle; }

// Returns an empty list when the platform query fails, and keeps at most kMaxDevices paths in the
// order the platform gave them.
std::vector<std::string> PathsOf(const platform::Guid& interfaceClass) {
  auto paths = CurrentPlatform().devices.InterfacePaths(interfaceClass);
  if (!paths) return {};
  if (paths->size() > kMaxDevices) paths->resize(kMaxDevices);
  return *paths;
}

// Upper case, with "\\?\" written as "\\.\" so that the path opens as a device.
std::string PreparedPath(std::string path) {
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  if (path.rfind("\\\\?\\", 0) == 0) path[2] = '.';
  return path;
}

struct PathParts {
  std::string instance;
  char unitDigit = 0;
};

// The instance part lies between the second and the last '#', less its last
// two characters ("&0"); the character before the last '#' names the unit.
bool SplitPath(const std::string& path, PathParts* parts) {
  const size_t firstHash = path.find('#');
  const size_t secondHash = firstHash == std::string::npos ? firstHash : path.find('#', firstHash + 1);
  const size_t lastHash = path.rfind('#');
  // This needs at least two '#' characters and room for a non-empty instance after dropping "&0".
  // For example, "A#B#XYZ&0#G" gives secondHash 3 and lastHash 9, so it passes.
  if (secondHash == std::string::npos || lastHash <= secondHash + 2) return false;
  // Length is lastHash - secondHash - 3. For "A#B#XYZ&0#G" that is substr(4, 3), so "XYZ", and
  // unitDigit is path[8], so '0'.
  parts->instance = path.substr(secondHash + 1, lastHash - secondHash - 1 - 2);
  parts->unitDigit = path[lastHash - 1];
  return true;
}

// INQUIRY through a freshly opened path; the handle stays open on a match.
Handle OpenIfOurs(const std::string& path, InquiryAnswer* answer) {
  auto& storage = CurrentPlatform().storage;
  // The path is opened with read and write access and read/write sharing, because INQUIRY needs a
  // handle that can send commands.
  const Handle handle = storage.OpenDevice(path, kReadWrite, kShareReadWrite);
  if (!Valid(handle)) return platform::kInvalidHandle;
  if (Inquire({handle, 0, 0}, answer) && answer->OfTheSystem()) return handle;
  // A device that answers but is not ours, or does not answer at all, is closed here so no handle
  // leaks.
  storage.CloseHandle(handle);
  return platform::kInvalidHandle;
}

void StoreUnitPath(DeviceTableEntry& entry, const PathParts& parts, const std::string& path) {
  entry.instance = parts.instance;
  // Digit '0' goes to slot 0 and any other digit goes to slot 1. The second unit of the same
  // instance therefore fills the same entry's other slot.
  entry.unitPaths[parts.unitDigit == '0' ? 0 : 1] = path;
}

int FindEntry(const std::string& instance) {
  const auto& table = Tessel().table;
  for (int i = 0; i < kTableEntries; ++i)
    if (!table[i].Empty() && table[i].instance == instance) return i;
  return -1;
}

int FirstEmptyEntry() {
  const auto& table = Tessel().table;
  for (int i = 0; i < kTableEntries; ++i)
    if (table[i].Empty()) return i;
  return -1;
}

// Every table handle is closed first and only unit 0 paths are reopened. An entry whose unit 0
// path no longer answers as ours is cleared. An entry holding only a unit 1 path keeps its data
// but gets no handle and is not counted. When handles is non-null it receives all kTableEntries
// slots, including invalid ones.
int RebuildTable(Handle* handles) {
  TesselState& state = Tessel();
  auto& storage = CurrentPlatform().storage;
  int count = 0;
  for (int i = 0; i < kTableEntries; ++i) {
    Handle& slot = state.tableHandles[i];
    if (Valid(slot)) storage.CloseHandle(slot);
    slot = platform::kInvalidHandle;
    DeviceTableEntry& entry = state.table[i];
    if (!entry.Empty() && entry.unitPaths[0] != kEmptyPath) {
      InquiryAnswer answer;
      slot = OpenIfOurs(entry.unitPaths[0], &answer);
      if (Valid(slot))
        ++count;
      else
        entry = DeviceTableEntry{};
    }
    if (handles) handles[i] = slot;
  }
  state.tableCount = count;
  return count;
}

// The support info packs a status in bits 8 to 15 and the adapter count in bits 0 to 7. A bad
// status gives kAspiLayerError, and a failed bind gives 0. Targets 0 to 7 of each adapter get
// INQUIRY. Only public units of our device are recorded, and recording stops at kMaxDevices.
int OpenOverAspi(uint8_t* count, uint8_t* adapters, uint8_t* targets) {
  if (!BindAspi()) return 0;
  const uint32_t info = Tessel().getAspiSupportInfo();
  if (((info >> 8) & 0xFF) != kAspiStatusOk) return kAspiLayerError;
  const int adapterCount = static_cast<int>(info & 0xFF);
  for (int adapter = 0; adapter < adapterCount; ++adapter)
    for (int target = 0; target < kAspiTargets && *count < kMaxDevices; ++target) {
      InquiryAnswer answer;
      const DeviceAddress address{platform::kNullHandle, uint8_t(adapter), uint8_t(target)};
      if (!Inquire(address, &answer) || !answer.OfTheSystem() || !answer.PublicUnit()) continue;
      adapters[*count] = uint8_t(adapter);
      targets[*count] = uint8_t(target);
      ++*count;
    }
  return *count ? 1 : 0;
}

}  // namespace

int OpenFPDevice(uint8_t* count, Handle* handles, uint8_t* adapters, uint8_t* targets) {
  // Every output pointer must be non-null. The count is reset before any search, so a later
  // failure still leaves 0 devices reported.
  if (!count || !handles || !adapters || !targets) return 0;
  *count = 0;
  // The ASPI and NT flags are read only after this runs. When no path applies, the function gives
  // 0 without searching.
  RunVersionTest();
  const TesselState& state = Tessel();
  if (state.aspi) return OpenOverAspi(count, adapters, targets);
  if (!state.nt5 && !state.nt6) return 0;
  auto& storage = CurrentPlatform().storage;
  // Disk interfaces are searched before CD-ROM interfaces. Paths go to OpenIfOurs as the platform
  // lists them, without PreparedPath.
  for (const auto* interfaceClass : {&platform::kDiskInterfaceClass, &platform::kCdRomInterfaceClass})
    for (const std::string& path : PathsOf(*interfaceClass)) {
      InquiryAnswer answer;
      const Handle handle = OpenIfOurs(path, &answer);
      if (!Valid(handle)) continue;
      // Security units and devices beyond kMaxDevices are closed again. Only public units stay
      // open in handles, and the caller then owns those handles.
      if (!answer.PublicUnit() || *count >= kMaxDevices) {
        storage.CloseHandle(handle);
        continue;
      }
      handles[*count] = handle;
      // Interface-list devices are addressed through their handle alone, so adapter and target are
      // 0.
      adapters[*count] = 0;
      targets[*count] = 0;
      ++*count;
    }
  return *count ? 1 : 0;
}

int IsJ336(const DeviceAddress& address) {
  InquiryAnswer answer;
  if (!Inquire(address, &answer)) return -1;
  // Returns -1 when INQUIRY fails, 0 for a device that is not ours, otherwise the bridge kind (5
  // or 6).
  return answer.OfTheSystem() ? answer.BridgeKind() : 0;
}

namespace {
int DeviceStateByte(const DeviceAddress& address, int index) {
  uint8_t answer[512];
  if (!SendDataIn(address, cdb::DeviceState(), 4, answer)) return -3;
  // Returns -3 when the state command fails; otherwise 1 exactly when the chosen byte of the four
  // returned is 2.
  return answer[index] == 2 ? 1 : 0;
}
}  // namespace

int NeedPlug(const DeviceAddress& address) { return DeviceStateByte(address, 0); }
int HasCDROM(const DeviceAddress& address) { return DeviceStateByte(address, 1); }

int GetVIDPID(const DeviceAddress& address, uint16_t* vendor, uint16_t* product) {
  if (!vendor || !product) return -3;
  uint8_t block[512];
  if (!SendDataIn(address, cdb::ConfigBlockRead(), 128, block)) return -3;
  const bool tagged = HasConfigSignature(block);
  *vendor = tagged ? uint16_t(block[0] | (block[1] << 8)) : 0x152D;
  *product = tagged ? uint16_t(block[2] | (block[3] << 8)) : 0x2339;
  return 1;
}

int GetDriveLetter(Handle device, uint8_t* result) {
  if (!result) return 0;
  uint8_t own[512];
  // The caller's own identity record is the key: a letter belongs to this device when the first 16
  // bytes of its record match.
  if (!ReadIdentityRecord({device, 0, 0}, own)) return 0;
  auto& storage = CurrentPlatform().storage;
  std::string publicLetters, securityLetters;
  // Letters D to Z give at most 23 matches, so result needs room for 2 count bytes plus 23
  // letters.
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    // The first area's CD-ROM belongs to neither list.
    if (storage.GetDriveType(std::string(1, letter) + ":\\") == platform::DriveType::CdRom) continue;
    InquiryAnswer answer;
    const Handle handle = OpenIfOurs(std::string("\\\\.\\") + letter + ":", &answer);
    if (!Valid(handle)) continue;
    uint8_t other[512];
    if (ReadIdentityRecord({handle, 0, 0}, other) && std::memcmp(own, other, 16) == 0)
      (answer.PublicUnit() ? publicLetters : securityLetters) += letter;
    storage.CloseHandle(handle);
  }
  // Layout of result: byte 0 is the public count, byte 1 the security count, then the public
  // letters followed directly by the security letters, with no terminator.
  result[0] = uint8_t(publicLetters.size());
  result[1] = uint8_t(securityLetters.size());
  std::memcpy(result + 2, publicLetters.data(), publicLetters.size());
  std::memcpy(result + 2 + publicLetters.size(), securityLetters.data(), securityLetters.size());
  return 1;
}

int InitialParameters(Handle window) {
  RunVersionTest();
  TesselState& state = Tessel();
  auto& devices = CurrentPlatform().devices;
  const platform::Guid* classes[] = {&platform::kDiskInterfaceClass, &platform::kCdRomInterfaceClass};
  // A notification already registered for a class is kept, so repeated calls register each class
  // once. If a registration fails, the function gives 0 before the table is touched.
  for (int i = 0; i < 2; ++i) {
    if (state.notifications[i]) continue;
    state.notifications[i] = devices.RegisterInterfaceNotification(window, *classes[i]);
    if (!state.notifications[i]) return 0;
  }
  // The table is rebuilt from scratch on each call. Unlike RebuildTable, tableCount here counts
  // entries holding any path, whether or not a unit 0 path is among them.
  state.table.fill(DeviceTableEntry{});
  state.tableCount = 0;
  auto& storage = CurrentPlatform().storage;
  for (const auto* interfaceClass : classes)
    for (const std::string& raw : PathsOf(*interfaceClass)) {
      const std::string path = PreparedPath(raw);
      PathParts parts;
      if (!SplitPath(path, &parts)) continue;
      InquiryAnswer answer;
      const Handle handle = OpenIfOurs(path, &answer);
      if (!Valid(handle)) continue;
      // Only the path is recorded here; the handle is closed, and RebuildTable opens unit 0 later.
      storage.CloseHandle(handle);
      int entry = FindEntry(parts.instance);
      if (entry < 0) {
        entry = FirstEmptyEntry();
        if (entry < 0) continue;
        // tableCount grows only when a new instance takes an empty entry. A second unit of a known
        // instance adds no count.
        ++state.tableCount;
      }
      StoreUnitPath(state.table[entry], parts, path);
    }
  return 1;
}

int GetDeviceHandle(Handle* handles, uint32_t eventCode, const uint8_t* header) {
  TesselState& state = Tessel();
  // Event code 0 with no header means "rebuild now". That call reopens every unit 0 path and
  // refills handles.
  if (eventCode == 0 && !header) return RebuildTable(handles);
  if (!header || (eventCode != platform::kDbtDeviceArrival && eventCode != platform::kDbtDeviceRemoveComplete))
    return state.tableCount;
  uint32_t size;
  // The broadcast header begins with its own total size, copied out in host byte order to bound
  // the decode.
  std::memcpy(&size, header, 4);
  const auto decoded = platform::DecodeBroadcast(header, size);
  if (!decoded || decoded->deviceType != platform::kDbtDevtypDeviceInterface) return state.tableCount;
  const std::string path = PreparedPath(decoded->path);
  if (eventCode == platform::kDbtDeviceRemoveComplete) {
    // A removal matches only on the unit 0 path. Removing a unit 1 path leaves its entry and count
    // unchanged.
    for (auto& entry : state.table)
      if (!entry.Empty() && entry.unitPaths[0] == path) {
        entry = DeviceTableEntry{};
        return RebuildTable(handles);
      }
    return state.tableCount;
  }
  PathParts parts;
  if (!SplitPath(path, &parts)) return state.tableCount;
  int entry = FindEntry(parts.instance);
  // An arrival for an unknown instance takes the first empty entry without raising tableCount.
  // RebuildTable recounts afterwards.
  if (entry < 0) entry = FirstEmptyEntry();
  if (entry < 0) return state.tableCount;
  StoreUnitPath(state.table[entry], parts, path);
  // If only the security unit has arrived so far, there is nothing to open yet, so the rebuild
  // waits for unit 0.
  if (state.table[entry].unitPaths[0] == kEmptyPath) return state.tableCount;
  return RebuildTable(handles);
}

namespace {

namespace hub = platform::usbhub;

struct HubPort {
  Handle hub;
  uint32_t port;
};

// One descriptor request through the hub; false (with a debug line) when the
// request fails or answers short.
bool DescriptorRequest(const HubPort& at, uint16_t value, uint16_t index, uint16_t length, uint8_t* answer) {
  // The request buffer holds the hub's header followed by length answer bytes. The answer is
  // written back into the same buffer.
  std::vector<uint8_t> request(hub::kDescriptorRequestHeaderSize + length, 0);
  std::memcpy(&request[hub::kConnectionIndex], &at.port, 4);
  // Standard USB setup packet: 0x80 is a device-to-host standard request and 6 is GET_DESCRIPTOR,
  // followed by wValue, wIndex and wLength, each little-endian.
  const uint8_t setup[8] = {0x80,
                            6,
                            uint8_t(value),
                            uint8_t(value >> 8),
                            uint8_t(index),
                            uint8_t(index >> 8),
                            uint8_t(length),
                            uint8_t(length >> 8)};
  std::memcpy(&request[hub::kSetupPacket], setup, 8);
  auto& platform = CurrentPlatform();
  uint32_t returned = 0;
  const bool done =
      platform.storage.DeviceIoControl(at.hub, hub::kIoctlGetDescriptorFromNodeConnection, request.data(),
                                       uint32_t(request.size()), request.data(), uint32_t(request.size()), &returned);
  char line[160];
  if (!done) {
    std::snprintf(line, sizeof line, "GetDdescriptor failure, errorcode= %d handle= %X %d ReTurnByte= %d",
                  int(platform.system.LastError()), unsigned(at.hub), int(at.port), int(returned));
    platform.system.DebugOutput(line);
    return false;
  }
  // A reply shorter than header plus length counts as a failure, so answer is never filled from a
  // partial reply.
  if (returned < hub::kDescriptorRequestHeaderSize + length) {
    std::snprintf(line, sizeof line, "ReturnByte= %d ReturnLen= %d errorcode= %d handle= %X %d", int(returned),
                  int(hub::kDescriptorRequestHeaderSize + length), int(platform.system.LastError()), unsigned(at.hub),
                  int(at.port));
    platform.system.DebugOutput(line);
    return false;
  }
  // A null answer is allowed for requests that carry no data, as the zero-length request in
  // ProbePort does.
  if (answer) std::memcpy(answer, request.data() + hub::kDescriptorRequestHeaderSize, length);
  return true;
}

// 1 unless this port carries our device at full speed, then 0; -1 when the
// port is not our device (or a request failed).
int ProbePort(const HubPort& at, int productKind, const uint8_t* randomBlock) {
  uint8_t answer[512];
  // The first three requests use the device's own request values. The answer length depends on
  // product kind: 13 bytes for kind 1, 7 for kind 2.
  if (!DescriptorRequest(at, 0xCF3A, 0, productKind == 1 ? 13 : 7, answer)) return -1;
  if (!DescriptorRequest(at, 0xCF20, 0x0400, 0, nullptr)) return -1;
  if (!DescriptorRequest(at, 0xCF21, 0xFEAF, 512, answer)) return -1;
  // Reading back the random block that IsUSB20 wrote to the scratch sector proves this port leads
  // to the same device, not just to a device of the same kind.
  if (std::memcmp(answer, randomBlock, 512) != 0) return -1;
  if (!DescriptorRequest(at, 0x0200, 0, 32, answer)) return -1;
  // wValue 0x0200 asks for configuration descriptor 0. When that descriptor is laid out as a
  // 9-byte configuration, a 9-byte interface and then an endpoint, byte 22 is the low byte of the
  // first endpoint's maximum packet size. A value of 64 there gives 0.
  return answer[22] == 0x40 ? 0 : 1;
}

}  // namespace

int IsUSB20(Handle device, int productKind) {
  // Only the two product kinds have a known identity request to probe with.
  if (productKind != 1 && productKind != 2) return 1;
  const DeviceAddress address{device, 0, 0};
  uint8_t saved[512];
  // A sector that cannot be saved is not overwritten.
  if (!ReadRaw(address, kScratchSector, 1, saved)) return 1;
  uint8_t randomBlock[512];
  std::random_device seed;
  std::mt19937 random(seed());
  // The fresh random block makes a match in ProbePort unlikely to come from earlier sector
  // contents.
  for (uint8_t& b : randomBlock) b = uint8_t(random());
  int result = 1;
  // The hubs are searched only if the random block could be written. The restore below still runs
  // either way.
  if (WriteRaw(address, kScratchSector, 1, randomBlock)) {
    auto& platform = CurrentPlatform();
    for (const std::string& path : PathsOf(platform::kUsbHubInterfaceClass)) {
      if (path.size() < 4) continue;
      // Interface paths start with a four-character prefix that is replaced by "\\.\" to open the
      // hub as a device.
      const Handle hubHandle = platform.storage.OpenDevice("\\\\.\\" + path.substr(4), platform::access::kGenericWrite,
                                                           platform::access::kShareWrite);
      if (!Valid(hubHandle)) continue;
      uint8_t node[hub::kNodeInformationSize] = {};
      uint32_t returned = 0;
      if (platform.storage.DeviceIoControl(hubHandle, hub::kIoctlGetNodeInformation, node, sizeof node, node,
                                           sizeof node, &returned)) {
        // Hub ports are numbered from 1 up to the count in the node information.
        for (uint32_t port = 1; port <= node[hub::kNumberOfPorts]; ++port) {
          uint8_t connection[hub::kConnectionInformationSize] = {};
          std::memcpy(connection + hub::kConnectionIndex, &port, 4);
          if (!platform.storage.DeviceIoControl(hubHandle, hub::kIoctlGetNodeConnectionInformation, connection,
                                                sizeof connection, connection, sizeof connection, &returned))
            continue;
          uint32_t status;
          std::memcpy(&status, connection + hub::kConnectionStatus, 4);
          // Only ports with a connected device are probed, and every probe sends several requests.
          if (status != hub::kDeviceConnected) continue;
          // The search does not stop at the first match. Any probed port answering 0 sets the
          // result to 0, and otherwise it stays 1.
          if (ProbePort({hubHandle, port}, productKind, randomBlock) == 0) result = 0;
        }
      }
      platform.storage.CloseHandle(hubHandle);
    }
  }
  // The saved sector goes back even when the hub search failed. The result of this write is not
  // checked.
  WriteRaw(address, kScratchSector, 1, saved);
  return result;
}

}  // namespace kvr::tessel
