/*
 * Models the PC that a USB storage device is plugged into: system drive C, hub ports, drive
 * letters, device handles, interface paths, device-change broadcasts, run-time modules and named
 * mutexes, all behind one machine mutex. Plugging, unplugging or a change in what a device
 * presents makes its slot due after the re-enumeration delay. Refresh re-reads due slots,
 * reassigns letters and queues broadcasts; the watcher thread, the clock before each move, Settle
 * and most queries all call it. Sinks are gathered into a Delivery under the lock and run only
 * after it is released. Last errors are kept per thread.
 */
#include "machine.h"
#include "module_files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kvr::platform::sim {
namespace {

// Each thread sees only the error it set, as with the Windows last error.
thread_local uint32_t threadLastError = 0;

constexpr uint64_t kSystemDriveBytes = 40ull << 30;
constexpr uint32_t kSystemDriveSerial = 0x4C1E2B07;

std::string Lower(std::string text) {
  // Characters pass through as unsigned char, so bytes above 0x7F never reach tolower as negative
  // values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// INQUIRY text fields as Windows puts them into instance ids: trailing
// blanks dropped, inner blanks as '_'.
std::string IdField(const uint8_t* p, size_t size) {
  std::string text(reinterpret_cast<const char*>(p), size);
  const auto end = text.find_last_not_of(' ');
  text = end == std::string::npos ? std::string() : text.substr(0, end + 1);
  for (char& c : text)
    if (c == ' ' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return text;
}
// Cuts or pads with '_' to the exact width, so hardware ids keep fixed-width fields: "ABC" at
// width 8 gives "ABC_____".
std::string PaddedField(const std::string& text, size_t size) {
  std::string padded = text.substr(0, size);
  padded.resize(size, '_');
  return padded;
}

// A root ("X:\" or "X:") or volume path ("\\.\X:") names a letter.
char LetterOfRoot(const std::string& root) {
  if (root.size() < 2 || root[1] != ':' || !std::isalpha(static_cast<unsigned char>(root[0]))) return 0;
  // "C:\", "c:" and "C:" all give 'C'; "C:/" or "C:\x" give 0.
  if (root.size() > 3 || (root.size() == 3 && root[2] != '\\')) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
}
char LetterOfVolumePath(const std::string& path) {
  // The path must be exactly six characters, such as \\.\E: or \\?\E:; anything longer names no
  // letter.
  if (path.size() != 6 || (path.compare(0, 4, "\\\\.\\") != 0 && path.compare(0, 4, "\\\\?\\") != 0)) return 0;
  return LetterOfRoot(path.substr(4));
}
// Interface paths are compared without case and with either prefix.
std::string PathKey(const std::string& path) {
  std::string key = Lower(path);
  // The dot form is rewritten to the question-mark form, so both spellings of one interface path
  // compare equal.
  if (key.compare(0, 4, "\\\\.\\") == 0) key[2] = '?';
  return key;
}

// Drops any folder, upper-cases the name and removes a trailing .DLL. So "C:\lib\foo.dll",
// "foo.DLL" and "FOO" all share the key FOO.
std::string ModuleKey(const std::string& nameOrPath) {
  std::string name = nameOrPath;
  const auto slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  name = Upper(name);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".DLL") == 0) name.resize(name.size() - 4);
  return name;
}

// Builds a 10-byte SCSI READ(10) command: opcode 0x28, a big-endian block address in bytes 2–5 and
// the block count in bytes 7–8.
std::vector<uint8_t> ReadCdb(uint64_t lba, uint16_t blocks) {
  return {0x28,
          0,
          static_cast<uint8_t>(lba >> 24),
          static_cast<uint8_t>(lba >> 16),
          static_cast<uint8_t>(lba >> 8),
          static_cast<uint8_t>(lba),
          0,
          static_cast<uint8_t>(blocks >> 8),
          static_cast<uint8_t>(blocks),
          0};
}

char HexDigit(int value) { return "0123456789ABCDEF"[value & 15]; }
// Four upper-case hex digits, most significant first: 0x0781 gives "0781".
std::string Hex4(uint16_t value) {
  return {HexDigit(value >> 12), HexDigit(value >> 8), HexDigit(value >> 4), HexDigit(value)};
}

}  // namespace

uint32_t LastErrorOfThread() { return threadLastError; }
void SetLastErrorOfThread(uint32_t error) { threadLastError = error; }

// Drive C starts as a fixed NTFS volume with half its size free. Its key is "system", which no
// scan of a hub port produces.
Machine::Machine(SimClock& clock) : clock_(clock) {
  Volume system;
  system.letter = 'C';
  system.type = DriveType::Fixed;
  VolumeFacts facts;
  facts.fileSystem = "NTFS";
  facts.serial = kSystemDriveSerial;
  facts.totalBytes = kSystemDriveBytes;
  facts.freeBytes = kSystemDriveBytes / 2;
  system.facts = facts;
  system.key = "system";
  volumes_['C'] = system;
  // Every clock move runs Refresh first, so a due enumeration happens before time passes beyond
  // it; the destructor removes the hook.
  clock_.SetBeforeMove([this] { Refresh(); });
}

// Started with the first device, not with the machine: a library's load hook
// may make the machine while the loader lock is held, and there no new thread
// can start.
void Machine::StartWatcher() {
  std::lock_guard<std::mutex> lock(watchMutex_);
  // At most one watcher runs, and none starts once the destructor has set stopping_.
  if (!watcher_.joinable() && !stopping_) watcher_ = std::thread([this] { Watch(); });
}

Machine::~Machine() {
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    // stopping_ is set under watchMutex_, so the watcher's wait predicate sees it; the hook is
    // cleared only after the join, so the clock no longer calls into this machine.
    stopping_ = true;
  }
  watchStop_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  clock_.SetBeforeMove(nullptr);
}

void Machine::Watch() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  // Wakes every 5 ms of real time, or at once on stop. Refresh runs with watchMutex_ released, so
  // the destructor can take it meanwhile to set stopping_.
  while (!watchStop_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopping_; })) {
    bool anyDevice = false;
    {
      std::lock_guard<std::mutex> machineLock(mutex_);
      for (int port = 1; port <= kHubPorts; ++port)
        anyDevice = anyDevice || slots_[port].device || slots_[port].attached;
    }
    if (!anyDevice) continue;
    lock.unlock();
    Refresh();
    lock.lock();
  }
}

void Machine::SetRelease(WindowsRelease release) {
  std::lock_guard<std::mutex> lock(mutex_);
  release_ = release;
  // The system drive reports NTFS on NT-family releases and FAT32 otherwise.
  volumes_['C'].facts->fileSystem = IsNtFamily(release) ? "NTFS" : "FAT32";
}

WindowsRelease Machine::Release() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return release_;
}

void Machine::SetUser(UserKind user) {
  std::lock_guard<std::mutex> lock(mutex_);
  user_ = user;
}

UserKind Machine::User() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_;
}

void Machine::SetReenumerationDelay(uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  reenumerationDelayMs_ = milliseconds;
}

// ---------------------------------------------------------------- hub ports

bool Machine::Plug(int port, std::shared_ptr<emulator::DeviceEndpoint> device) {
  // Ports run from 1 to kHubPorts. A port that still holds a device, or is still attached after
  // one was pulled, refuses a new one.
  if (port < 1 || port > kHubPorts || !device) return false;
  Delivery delivery;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[port];
    if (slot.device || slot.attached) return false;
    // The slot is reset so nothing of an earlier device lingers. Each plug takes the next USB
    // address, and the device appears only once the re-enumeration delay has passed.
    slot = Slot{};
    slot.device = std::move(device);
    slot.address = nextAddress_++;
    slot.dueAt = clock_.NowMilliseconds() + reenumerationDelayMs_;
    RefreshLocked(delivery);
  }
  // StartWatcher takes only watchMutex_. Deliver runs last with no lock held, so sinks may call
  // back into the machine.
  StartWatcher();
  Deliver(delivery);
  return true;
}

void Machine::Unplug(int port) {
  if (port < 1 || port > kHubPorts) return;
  Delivery delivery;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[port];
    // Unplugging an empty port, or one already pulled, does nothing.
    if (!slot.device || slot.pulled) return;
    // Windows notices the device is gone after its re-enumeration delay.
    slot.pulled = true;
    RefreshLocked(delivery);
  }
  Deliver(delivery);
}

std::shared_ptr<emulator::DeviceEndpoint> Machine::DeviceAt(int port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A pulled or removed device is no longer handed out, even before re-enumeration drops it.
  if (port < 1 || port > kHubPorts || slots_[port].removed || slots_[port].pulled) return nullptr;
  return slots_[port].device;
}

bool Machine::Present(const Slot& slot) const {
  // Present means all of these hold: there is a device, it is not pulled, not removed, not
  // disabled, and the device itself reports that it is plugged in.
  return slot.device && !slot.pulled && !slot.removed && !slot.disabled && slot.device->PluggedIn();
}

void Machine::Refresh() {
  Delivery delivery;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RefreshLocked(delivery);
  }
  Deliver(delivery);
}

// Each slot goes through two phases. A slot with no due time is compared with what was last
// enumerated; a change in presence, a pending restart or a new presentation generation makes it
// due after the delay. A slot whose due time has passed is re-enumerated. For example, with a 500
// ms delay, a change seen at 1000 is enumerated on the first refresh at or after 1500.
void Machine::RefreshLocked(Delivery& delivery) {
  const uint64_t now = clock_.NowMilliseconds();
  for (int port = 1; port <= kHubPorts; ++port) {
    Slot& slot = slots_[port];
    if (!slot.device && !slot.attached) continue;
    if (!slot.dueAt) {
      // A device busy with a command is looked at next time.
      std::unique_lock<std::mutex> io(*slot.io, std::try_to_lock);
      if (!io) continue;
      const bool present = slot.device && Present(slot);
      const bool changed = present != slot.attached || slot.restart ||
                           (present && slot.device->PresentationGeneration() != slot.seenGeneration);
      if (changed) slot.dueAt = now + reenumerationDelayMs_;
    }
    if (slot.dueAt && now >= *slot.dueAt) {
      slot.dueAt.reset();
      ReenumerateLocked(port, delivery);
    }
  }
}

// Refreshes until no slot is due, then returns true. It returns false once limitMs of clock time
// have passed with work still pending.
bool Machine::Settle(uint32_t limitMs) {
  const uint64_t limit = clock_.NowMilliseconds() + limitMs;
  for (;;) {
    std::optional<uint64_t> next;
    {
      Delivery delivery;
      std::unique_lock<std::mutex> lock(mutex_);
      RefreshLocked(delivery);
      for (int port = 1; port <= kHubPorts; ++port)
        if (slots_[port].dueAt) next = next ? std::min(*next, *slots_[port].dueAt) : *slots_[port].dueAt;
      lock.unlock();
      Deliver(delivery);
    }
    if (!next) return true;
    const uint64_t now = clock_.NowMilliseconds();
    if (now >= limit) return false;
    // Waits until the earliest due time or the limit, whichever comes first, or 1 ms if that
    // moment is not ahead. For example, now 1000, next due 1500 and limit 3000 give a wait of 500.
    const uint64_t wait = std::min(*next, limit) > now ? std::min(*next, limit) - now : 1;
    // A stopped clock is stepped: nobody else would move it.
    if (clock_.Factor() <= 0)
      clock_.Advance(wait);
    else
      clock_.SleepFor(wait);
  }
}

// Fills the slot's ids from the device. A standard GET_DESCRIPTOR request for the 18-byte device
// descriptor gives the revision, and one INQUIRY per presented unit gives vendor, product,
// revision and the removable bit.
void Machine::ReadUnitsLocked(int port, Slot& slot) {
  slot.units.clear();
  auto& device = *slot.device;
  const std::string serial = device.SerialText();
  const uint16_t vid = device.VendorId(), pid = device.ProductId();
  std::string revision;
  uint8_t descriptor[18] = {};
  emulator::UsbSetupPacket getDevice{0x80, 6, 0x0100, 0, 18};
  if (device.ControlTransfer(getDevice, descriptor, sizeof descriptor).bytesTransferred >= 14)
    revision = "&REV_" + Hex4(static_cast<uint16_t>(descriptor[12] | descriptor[13] << 8));
  // The instance id keeps the serial in upper case, while the interface path is all lower case.
  // For example, VID 0x1234, PID 0x0001 and serial ab12 give USB\VID_1234&PID_0001\AB12.
  slot.instanceId = "USB\\VID_" + Hex4(vid) + "&PID_" + Hex4(pid) + "\\" + Upper(serial);
  slot.hardwareId = "USB\\VID_" + Hex4(vid) + "&PID_" + Hex4(pid) + revision;
  slot.interfacePath = Lower("\\\\?\\usb#vid_" + Hex4(vid) + "&pid_" + Hex4(pid) + "#" + serial + "#") +
                       GuidText(kUsbDeviceInterfaceClass);
  (void)port;
  for (const auto& presented : device.Presentation()) {
    Unit unit;
    unit.presented = presented;
    uint8_t inquiry[36] = {};
    // INQUIRY (opcode 0x12) with a 36-byte allocation. Vendor is bytes 8–15, product 16–31 and
    // revision 32–35; bit 7 of byte 1 marks removable media.
    const uint8_t cdb[6] = {0x12, 0, 0, 0, sizeof inquiry, 0};
    const auto outcome =
        device.ExecuteScsi(presented.lun, cdb, sizeof cdb, emulator::DataDirection::In, inquiry, sizeof inquiry);
    // A failed or short INQUIRY leaves the unit's text fields and removable flag as they were
    // default-built.
    if (outcome.scsiStatus == 0 && outcome.bytesTransferred >= 36) {
      unit.vendor = IdField(inquiry + 8, 8);
      unit.product = IdField(inquiry + 16, 16);
      unit.revision = IdField(inquiry + 32, 4);
      unit.removable = (inquiry[1] & 0x80) != 0;
    }
    const bool cd = presented.kind == emulator::UnitKind::CdRom;
    const std::string kind = cd ? "cdrom" : "disk";
    const std::string ids = "&ven_" + unit.vendor + "&prod_" + unit.product + "&rev_" + unit.revision;
    // The instance is the serial plus the LUN, so two units of one device differ only in their &N
    // suffix.
    const std::string instance = serial + "&" + std::to_string(presented.lun);
    unit.interfacePath = Lower("\\\\?\\usbstor#" + kind + ids + "#" + instance + "#") +
                         GuidText(cd ? kCdRomInterfaceClass : kDiskInterfaceClass);
    unit.instanceId = Upper("USBSTOR\\" + kind + ids + "\\" + instance);
    unit.hardwareId = std::string("USBSTOR\\") + (cd ? "CdRom" : "Disk") + PaddedField(unit.vendor, 8) +
                      PaddedField(unit.product, 16) + PaddedField(unit.revision, 4);
    slot.units.push_back(unit);
  }
}

// Lists the volumes on each unit of a slot. A CD-ROM unit always yields one volume, with facts
// read from block 16 when the medium uses 2048-byte blocks. A disk unit with 512-byte blocks
// yields one volume per start that FindVolumeStarts reports. Units with no blocks or another block
// size yield nothing.
std::vector<Machine::Volume> Machine::ReadVolumesLocked(int port, const Slot& slot) {
  std::vector<Volume> found;
  const bool nt = IsNtFamily(release_);
  for (const Unit& unit : slot.units) {
    const auto& presented = unit.presented;
    auto& device = *slot.device;
    auto readBlock = [&](uint64_t lba, uint8_t* data, uint32_t size) {
      const auto cdb = ReadCdb(lba, 1);
      const auto outcome =
          device.ExecuteScsi(presented.lun, cdb.data(), cdb.size(), emulator::DataDirection::In, data, size);
      // Only a complete, error-free read counts; a device that has gone away or a short transfer
      // fails the read.
      return outcome.scsiStatus == 0 && !outcome.deviceGone && outcome.bytesTransferred == size;
    };
    if (presented.kind == emulator::UnitKind::CdRom) {
      // A CD-ROM drive has its letter with or without a disc in it.
      Volume volume;
      volume.port = port;
      volume.lun = presented.lun;
      volume.type = DriveType::CdRom;
      // Block 16 is where ISO 9660 volume descriptors begin. A smaller medium, or one with another
      // block size, keeps the drive without facts, which later reads as not ready.
      if (presented.blockCount > 16 && presented.blockSize == 2048) {
        std::vector<uint8_t> descriptor(2048);
        if (readBlock(16, descriptor.data(), 2048)) volume.facts = ReadIsoPrimaryDescriptor(descriptor.data(), nt);
      }
      found.push_back(volume);
      continue;
    }
    if (presented.blockCount == 0 || presented.blockSize != 512) continue;
    const SectorReader read = [&](uint64_t lba, uint8_t* sector) {
      // Reads past the unit's end fail here and never reach the device.
      return lba < presented.blockCount && readBlock(lba, sector, 512);
    };
    for (uint64_t start : FindVolumeStarts(read)) {
      Volume volume;
      volume.port = port;
      volume.lun = presented.lun;
      volume.startLba = start;
      // The INQUIRY removable bit decides between a removable and a fixed drive.
      volume.type = unit.removable ? DriveType::Removable : DriveType::Fixed;
      uint8_t boot[512];
      if (read(start, boot)) {
        volume.facts = ReadBootSector(boot);
        // Free space is looked for only when the boot sector was recognised.
        if (volume.facts) ReadFat32FreeSpace(read, start, boot, *volume.facts);
      }
      found.push_back(volume);
    }
  }
  // The key names a volume by port, LUN, type, start, file system and serial. A volume whose key
  // is unchanged after re-enumeration keeps its letter; a new serial or medium counts as leaving
  // and arriving. For example, port 1, LUN 0, a FAT32 volume at 63 with serial 1234ABCD gives
  // 1:0:<type>:63:FAT32:1234abcd; an unrecognised volume shows RAW and 00000000.
  for (Volume& volume : found) {
    char key[160];
    std::snprintf(key, sizeof key, "%d:%d:%d:%llu:%s:%08x", volume.port, volume.lun, static_cast<int>(volume.type),
                  static_cast<unsigned long long>(volume.startLba),
                  volume.facts ? volume.facts->fileSystem.c_str() : "RAW", volume.facts ? volume.facts->serial : 0u);
    volume.key = key;
  }
  return found;
}

// Re-reads one port under its I/O lock and turns the difference into broadcasts. It remembers the
// old interfaces, reads the slot again if the device is present, and drops a pulled device. It
// then announces volumes and interfaces that left before interfaces and volumes that arrived.
void Machine::ReenumerateLocked(int port, Delivery& delivery) {
  Slot& slot = slots_[port];
  const auto io = slot.io;
  std::lock_guard<std::mutex> ioLock(*io);
  // Presence is judged before the pulled flag is cleared below, so a pulled device counts as
  // absent in this pass.
  const bool present = slot.device && Present(slot);
  const bool stopped = slot.removed || slot.disabled;
  std::vector<Volume> fresh;
  std::vector<std::pair<Guid, std::string>> oldInterfaces, newInterfaces;
  for (const Unit& unit : slot.units)
    oldInterfaces.emplace_back(
        unit.presented.kind == emulator::UnitKind::CdRom ? kCdRomInterfaceClass : kDiskInterfaceClass,
        unit.interfacePath);
  if (slot.attached && !slot.interfacePath.empty())
    oldInterfaces.emplace_back(kUsbDeviceInterfaceClass, slot.interfacePath);
  if (present) {
    slot.seenGeneration = slot.device->PresentationGeneration();
    ReadUnitsLocked(port, slot);
    fresh = ReadVolumesLocked(port, slot);
    newInterfaces.emplace_back(kUsbDeviceInterfaceClass, slot.interfacePath);
    for (const Unit& unit : slot.units)
      newInterfaces.emplace_back(
          unit.presented.kind == emulator::UnitKind::CdRom ? kCdRomInterfaceClass : kDiskInterfaceClass,
          unit.interfacePath);
  } else {
    slot.units.clear();
  }
  // Only here is a pulled device dropped, so the port can take a new plug.
  if (slot.pulled) {
    slot.device.reset();
    slot.pulled = false;
    slot.removed = false;
  }
  slot.attached = present;
  slot.restart = false;

  // Volumes that left, then interfaces that left.
  std::vector<char> gone;
  for (auto& [letter, volume] : volumes_) {
    if (volume.port != port) continue;
    // A volume keeps its letter only if the fresh scan has one with the same key.
    const bool kept = std::any_of(fresh.begin(), fresh.end(), [&](const Volume& v) { return v.key == volume.key; });
    if (!kept) gone.push_back(letter);
  }
  for (char letter : gone) {
    volumes_.erase(letter);
    BroadcastLocked(kDbtDeviceRemoveComplete, EncodeVolumeBroadcast(1u << (letter - 'A'), 0), nullptr, delivery);
    // The surprise-removal sink hears of each lost letter only when the device was neither removed
    // nor disabled; it runs later from the delivery list, with no lock held.
    if (!stopped && surpriseRemoval_)
      delivery.emplace_back([sink = surpriseRemoval_, letter](const DeviceChangeEvent&) { sink(letter); },
                            DeviceChangeEvent{});
  }
  for (const auto& [cls, path] : oldInterfaces) {
    const bool kept =
        std::any_of(newInterfaces.begin(), newInterfaces.end(), [&](const auto& item) { return item.second == path; });
    // Interfaces are matched by path alone; an old path missing from the new list is announced as
    // removed.
    if (!kept) BroadcastLocked(kDbtDeviceRemoveComplete, EncodeInterfaceBroadcast(cls, path), &cls, delivery);
  }
  // Interfaces that arrived, then volumes, each on the lowest free letter from D.
  for (const auto& [cls, path] : newInterfaces) {
    const bool existed =
        std::any_of(oldInterfaces.begin(), oldInterfaces.end(), [&](const auto& item) { return item.second == path; });
    if (!existed) BroadcastLocked(kDbtDeviceArrival, EncodeInterfaceBroadcast(cls, path), &cls, delivery);
  }
  for (Volume& volume : fresh) {
    // A volume whose key already holds a letter gets no second one.
    if (VolumeByKey(volume.key)) continue;
    char letter = 'D';
    while (letter <= 'Z' && volumes_.count(letter)) ++letter;
    if (letter > 'Z') break;
    volume.letter = letter;
    volumes_[letter] = volume;
    BroadcastLocked(kDbtDeviceArrival, EncodeVolumeBroadcast(1u << (letter - 'A'), 0), nullptr, delivery);
  }
}

int Machine::DismountCount(int port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = dismounts_.find(port);
  return found == dismounts_.end() ? 0 : found->second;
}

void Machine::SetSurpriseRemovalSink(std::function<void(char letter)> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  surpriseRemoval_ = std::move(sink);
}

// A volume broadcast (no interface class) reaches every window. An interface broadcast reaches
// only windows holding a registration for that class. A window with a sink gets the event queued
// for delivery; one without stores it for TakeDeviceChanges.
void Machine::BroadcastLocked(uint32_t event, const std::vector<uint8_t>& header, const Guid* interfaceClass,
                              Delivery& delivery) {
  // A set, so a window with several registrations for one class still gets the event once.
  std::set<Handle> recipients;
  if (!interfaceClass) {
    for (const auto& [window, state] : windows_) recipients.insert(window);
  } else {
    for (const auto& [handle, entry] : handles_)
      if (entry.kind == HandleKind::Registration && entry.interfaceClass == *interfaceClass &&
          windows_.count(entry.window))
        recipients.insert(entry.window);
  }
  for (Handle window : recipients) {
    Window& state = windows_[window];
    DeviceChangeEvent change{event, header};
    if (state.sink)
      delivery.emplace_back(state.sink, change);
    else
      state.events.push_back(change);
  }
}

// Runs each queued sink in order and empties the list; callers run it after releasing the machine
// mutex.
void Machine::Deliver(Delivery& delivery) {
  for (auto& [sink, change] : delivery) sink(change);
  delivery.clear();
}

Machine::Volume* Machine::VolumeByRoot(const std::string& root) {
  // A root that names no letter yields 0, which no volume is stored under, so the result is
  // nullptr.
  const char letter = LetterOfRoot(root);
  const auto found = volumes_.find(letter);
  return found == volumes_.end() ? nullptr : &found->second;
}

Machine::Volume* Machine::VolumeByKey(const std::string& key) {
  for (auto& [letter, volume] : volumes_)
    if (volume.key == key) return &volume;
  return nullptr;
}

// ---------------------------------------------------------------- storage

uint32_t Machine::LogicalDrives() {
  // Refresh runs first, so a due enumeration shows in the mask; bit n stands for letter 'A'+n.
  Refresh();
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t mask = 0;
  for (const auto& [letter, volume] : volumes_) mask |= 1u << (letter - 'A');
  SetLastErrorOfThread(error::kSuccess);
  return mask;
}

DriveType Machine::GetDriveType(const std::string& root) {
  Refresh();
  std::lock_guard<std::mutex> lock(mutex_);
  const Volume* volume = VolumeByRoot(root);
  // An unknown letter or a malformed root reports NoRootDirectory.
  return volume ? volume->type : DriveType::NoRootDirectory;
}

// Re-reads the volumes of the port and takes the facts of the one at the same LUN and start; if
// none is left, the facts are dropped. Volumes on port 0 and volumes of detached ports are left
// unchanged.
void Machine::RemountLocked(Volume& volume) {
  volume.remount = false;
  if (volume.port == 0) return;
  Slot& slot = slots_[volume.port];
  if (!slot.attached) return;
  for (const Volume& fresh : ReadVolumesLocked(volume.port, slot))
    if (fresh.lun == volume.lun && fresh.startLba == volume.startLba) {
      volume.facts = fresh.facts;
      return;
    }
  volume.facts.reset();
}

// A missing letter gives path not found. A letter with no readable file system gives not ready for
// a CD-ROM drive, and unrecognised volume otherwise.
const VolumeFacts* Machine::MountedFactsLocked(const std::string& root) {
  Volume* volume = VolumeByRoot(root);
  if (!volume) {
    SetLastErrorOfThread(error::kPathNotFound);
    return nullptr;
  }
  if (volume->remount) RemountLocked(*volume);
  if (!volume->facts) {
    SetLastErrorOfThread(volume->type == DriveType::CdRom ? error::kNotReady : error::kUnrecognizedVolume);
    return nullptr;
  }
  return &*volume->facts;
}

std::optional<VolumeInformation> Machine::GetVolumeInformation(const std::string& root) {
  Refresh();
  std::lock_guard<std::mutex> lock(mutex_);
  const VolumeFacts* facts = MountedFactsLocked(root);
  if (!facts) return std::nullopt;
  SetLastErrorOfThread(error::kSuccess);
  return VolumeInformation{facts->label, facts->serial, facts->fileSystem};
}

std::optional<DiskSpace> Machine::GetDiskFreeSpace(const std::string& root) {
  Refresh();
  std::lock_guard<std::mutex> lock(mutex_);
  const VolumeFacts* facts = MountedFactsLocked(root);
  if (!facts) return std::nullopt;
  if (!facts->freeBytes) {
    // Counting free clusters of FAT12/16 and NTFS volumes is not modelled.
    SetLastErrorOfThread(error::kNotSupported);
    return std::nullopt;
  }
  return DiskSpace{facts->totalBytes, *facts->freeBytes};
}

bool Machine::RawAccessAllowedLocked(DriveType type) const {
  // Administrators always get raw access.
  if (user_ == UserKind::Administrator) return true;
  // Vista lets every user at removable media; 2000 and XP keep raw access for administrators.
  return release_ == WindowsRelease::Vista && (type == DriveType::Removable || type == DriveType::CdRom);
}

std::string Machine::HubPath() const { return "\\\\?\\usb#root_hub20#4&1b2c3d4e&0#" + GuidText(kUsbHubInterfaceClass); }

// Handles start at nextHandle_ and step by 4, so each is unique for the machine's life and none is
// handed out twice.
Handle Machine::NewHandleLocked(HandleEntry entry) {
  const Handle handle = nextHandle_;
  nextHandle_ += 4;
  handles_.emplace(handle, std::move(entry));
  return handle;
}

// A handle of another kind counts as missing, so, for example, a mutex handle is refused where a
// module handle is needed.
Machine::HandleEntry* Machine::EntryLocked(Handle handle, HandleKind kind) {
  const auto found = handles_.find(handle);
  if (found == handles_.end() || found->second.kind != kind) return nullptr;
  return &found->second;
}

// Opens a volume path \\.\X: or an interface path; the share mode is not used. Only a request for
// generic read or write is checked against raw-access rights, so an open asking for neither
// succeeds for any user.
Handle Machine::OpenDevice(const std::string& path, uint32_t desiredAccess, uint32_t /*shareMode*/) {
  Refresh();
  std::lock_guard<std::mutex> lock(mutex_);
  const bool wantsData = (desiredAccess & (access::kGenericRead | access::kGenericWrite)) != 0;
  const bool nt = IsNtFamily(release_);
  auto fail = [](uint32_t code) {
    SetLastErrorOfThread(code);
    return kInvalidHandle;
  };
  HandleEntry entry{HandleKind::Volume};
  entry.writable = (desiredAccess & access::kGenericWrite) != 0;
  if (const char letter = LetterOfVolumePath(path)) {
    // Windows 9x has no volume devices to open; it reaches disks through ASPI.
    if (!nt) return fail(error::kFileNotFound);
    const auto found = volumes_.find(letter);
    if (found == volumes_.end()) return fail(error::kFileNotFound);
    if (wantsData && !RawAccessAllowedLocked(found->second.type)) return fail(error::kAccessDenied);
    entry.letter = letter;
    entry.key = found->second.key;
    entry.port = found->second.port;
    entry.lun = found->second.lun;
  } else {
    const std::string key = PathKey(path);
    bool matched = false;
    // The hub path opens on every release; USB device and unit interface paths open only on
    // NT-family releases.
    if (key == PathKey(HubPath())) {
      entry.kind = HandleKind::Hub;
      matched = true;
    }
    for (int port = 1; port <= kHubPorts && !matched && nt; ++port) {
      const Slot& slot = slots_[port];
      if (!slot.attached) continue;
      if (key == PathKey(slot.interfacePath)) {
        entry.kind = HandleKind::UsbDevice;
        entry.port = port;
        matched = true;
      }
      for (const Unit& unit : slot.units) {
        if (matched || key != PathKey(unit.interfacePath)) continue;
        // A unit's drive type follows its kind and its removable bit, as for its volumes, so raw
        // access is judged the same way through either path.
        const DriveType type = unit.presented.kind == emulator::UnitKind::CdRom ? DriveType::CdRom
                               : unit.removable                                 ? DriveType::Removable
                                                                                : DriveType::Fixed;
        if (wantsData && !RawAccessAllowedLocked(type)) return fail(error::kAccessDenied);
        entry.kind = HandleKind::UnitInterface;
        entry.port = port;
        entry.lun = unit.presented.lun;
        entry.key = key;
        matched = true;
      }
    }
    if (!matched) return fail(error::kFileNotFound);
  }
  SetLastErrorOfThread(error::kSuccess);
  return NewHandleLocked(entry);
}

bool Machine::CloseHandle(Handle device) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = handles_.find(device);
  // Only device handles close here. Windows, registrations, modules and mutexes have their own
  // calls, and passing one of them here fails with invalid handle.
  if (found == handles_.end() ||
      (found->second.kind != HandleKind::Volume && found->second.kind != HandleKind::UnitInterface &&
       found->second.kind != HandleKind::Hub && found->second.kind != HandleKind::UsbDevice)) {
    SetLastErrorOfThread(error::kInvalidHandle);
    return false;
  }
  handles_.erase(found);
  return true;
}

size_t Machine::OpenHandleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts device and mutex handles; windows, registrations and modules are not counted.
  return static_cast<size_t>(std::count_if(handles_.begin(), handles_.end(), [](const auto& item) {
    const HandleKind kind = item.second.kind;
    return kind == HandleKind::Volume || kind == HandleKind::UnitInterface || kind == HandleKind::Hub ||
           kind == HandleKind::UsbDevice || kind == HandleKind::Mutex;
  }));
}

// ---------------------------------------------------------------- windows and notifications

Handle Machine::CreateWindow(std::function<void(const DeviceChangeEvent&)> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Handle window = NewHandleLocked(HandleEntry{HandleKind::Window});
  // A window created without a sink collects its events for TakeDeviceChanges.
  windows_[window].sink = std::move(sink);
  return window;
}

void Machine::DestroyWindow(Handle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The window's registrations stay in the handle table but reach nothing, because broadcasts skip
  // windows no longer in windows_.
  windows_.erase(window);
  handles_.erase(window);
}

std::vector<DeviceChangeEvent> Machine::TakeDeviceChanges(Handle window) {
  // Refresh runs first so due changes are queued before the queue is drained; an unknown window
  // yields an empty list.
  Refresh();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = windows_.find(window);
  if (found == windows_.end()) return {};
  std::vector<DeviceChangeEvent> events(found->second.events.begin(), found->second.events.end());
  found->second.events.clear();
  return events;
}

Handle Machine::RegisterInterfaceNotification(Handle window, const Guid& interfaceClass) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!windows_.count(window)) {
    SetLastErrorOfThread(error::kInvalidHandle);
    return kNullHandle;
  }
  HandleEntry entry{HandleKind::Registration};
  entry.window = window;
  entry.interfaceClass = interfaceClass;
  return NewHandleLocked(entry);
}

bool Machine::UnregisterNotification(Handle registration) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!EntryLocked(registration, HandleKind::Registration)) {
    SetLastErrorOfThread(error::kInvalidHandle);
    return false;
  }
  handles_.erase(registration);
  return true;
}

// ---------------------------------------------------------------- device interfaces and setup

std::optional<std::vector<std::string>> Machine::InterfacePaths(const Guid& interfaceClass) {
  Refresh();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> paths;
  // On 9x releases only the hub and USB device interfaces are listed; disk and CD-ROM interfaces
  // appear only on NT-family releases.
  const bool nt = IsNtFamily(release_);
  if (interfaceClass == kUsbHubInterfaceClass) paths.push_back(HubPath());
  for (int port = 1; port <= kHubPorts; ++port) {
    const Slot& slot = slots_[port];
    if (!slot.attached) continue;
    if (interfaceClass == kUsbDeviceInterfaceClass) paths.push_back(slot.interfacePath);
    if (!nt) continue;
    for (const Unit& unit : slot.units) {
      const bool cd = unit.presented.kind == emulator::UnitKind::CdRom;
      if ((cd && interfaceClass == kCdRomInterfaceClass) || (!cd && interfaceClass == kDiskInterfaceClass))
        paths.push_back(unit.interfacePath);
    }
  }
  SetLastErrorOfThread(error::kSuccess);
  return paths;
}

std::vector<PresentDevice> Machine::PresentDevices(const Guid* withInterface) {
  Refresh();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PresentDevice> devices;
  // A null class lists every device, starting with the fixed root hub entry.
  if (!withInterface || *withInterface == kUsbHubInterfaceClass)
    devices.push_back({"USB\\ROOT_HUB20\\4&1B2C3D4E&0", "USB\\ROOT_HUB20&VID8086&PID24CD&REV0001"});
  for (int port = 1; port <= kHubPorts; ++port) {
    const Slot& slot = slots_[port];
    // A disabled device is still present; its storage units are not.
    const bool listed = slot.attached || (slot.disabled && !slot.instanceId.empty());
    if (!listed) continue;
    if (!withInterface || *withInterface == kUsbDeviceInterfaceClass)
      devices.push_back({slot.instanceId, slot.hardwareId});
    if (!slot.attached) continue;
    for (const Unit& unit : slot.units) {
      const Guid& cls = unit.presented.kind == emulator::UnitKind::CdRom ? kCdRomInterfaceClass : kDiskInterfaceClass;
      if (!withInterface || *withInterface == cls) devices.push_back({unit.instanceId, unit.hardwareId});
    }
  }
  SetLastErrorOfThread(error::kSuccess);
  return devices;
}

// Needs an administrator. Disable and enable take effect at once because the slot is made due now.
// A property change first re-enumerates the slot as disabled so its volumes and interfaces leave
// at once; if it was attached, it comes back after the re-enumeration delay as a fresh arrival.
bool Machine::ChangeState(const std::string& instanceId, DeviceStateChange change) {
  Delivery delivery;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (user_ != UserKind::Administrator) {
      SetLastErrorOfThread(error::kAccessDenied);
      return false;
    }
    const std::string wanted = Upper(instanceId);
    for (int port = 1; port <= kHubPorts && !done; ++port) {
      Slot& slot = slots_[port];
      if (!slot.device || slot.removed || Upper(slot.instanceId) != wanted) continue;
      if (change == DeviceStateChange::Disable) slot.disabled = true;
      if (change == DeviceStateChange::Enable) slot.disabled = false;
      if (change == DeviceStateChange::PropertyChange) slot.restart = true;
      // A state change stops or starts the drivers at once.
      slot.dueAt = clock_.NowMilliseconds();
      if (change == DeviceStateChange::PropertyChange) {
        const bool wasAttached = slot.attached;
        slot.disabled = true;
        ReenumerateLocked(port, delivery);
        slot.disabled = false;
        if (wasAttached) slot.dueAt = clock_.NowMilliseconds() + reenumerationDelayMs_;
      }
      RefreshLocked(delivery);
      done = true;
    }
    // An instance id that matches no device reports invalid parameter.
    SetLastErrorOfThread(done ? error::kSuccess : error::kInvalidParameter);
  }
  Deliver(delivery);
  return done;
}

// Acts as a query-remove. Any open volume, unit interface or USB device handle on the port vetoes
// it, reporting an outstanding open and the device's instance id. Otherwise the slot is marked
// removed and re-enumerated at once, which drops its letters without calling the surprise-removal
// sink. An unknown instance id gives no-such-devnode.
uint32_t Machine::QueryAndRemoveSubtree(const std::string& instanceId, uint32_t* vetoType, std::string* vetoName) {
  Delivery delivery;
  uint32_t result = kCrNoSuchDevnode;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string wanted = Upper(instanceId);
    for (int port = 1; port <= kHubPorts; ++port) {
      Slot& slot = slots_[port];
      if (!slot.device || slot.removed || Upper(slot.instanceId) != wanted) continue;
      // Open handles on the device's volumes or interfaces veto the removal.
      const bool busy = std::any_of(handles_.begin(), handles_.end(), [&](const auto& item) {
        const HandleEntry& entry = item.second;
        return entry.port == port && (entry.kind == HandleKind::Volume || entry.kind == HandleKind::UnitInterface ||
                                      entry.kind == HandleKind::UsbDevice);
      });
      if (busy) {
        if (vetoType) *vetoType = kVetoOutstandingOpen;
        if (vetoName) *vetoName = slot.instanceId;
        result = kCrRemoveVetoed;
        break;
      }
      slot.removed = true;
      slot.dueAt = clock_.NowMilliseconds();
      RefreshLocked(delivery);
      result = kCrSuccess;
      break;
    }
  }
  Deliver(delivery);
  return result;
}

// ---------------------------------------------------------------- run-time modules

void Machine::ProvideModule(const std::string& name, BuiltInModule module) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keys come from ModuleKey, so a name with a folder, in any case or with a .DLL ending reaches
  // the same entry.
  modules_[ModuleKey(name)] = std::move(module);
}

void Machine::SetModuleMissing(const std::string& name, bool missing) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A module marked missing fails to load on this machine even when it is provided.
  if (missing)
    missingModules_.insert(ModuleKey(name));
  else
    missingModules_.erase(ModuleKey(name));
}

namespace {
std::mutex offeredModulesMutex;
// Process-wide, so one offer reaches every machine, including those made later.
std::map<std::string, BuiltInModule>& OfferedModules() {
  static std::map<std::string, BuiltInModule> modules;
  return modules;
}
}  // namespace

void OfferModuleToEveryMachine(const std::string& name, BuiltInModule module) {
  std::lock_guard<std::mutex> lock(offeredModulesMutex);
  OfferedModules()[ModuleKey(name)] = std::move(module);
}

namespace {
std::mutex processModulesMutex;
std::map<std::string, BuiltInModule>& ProcessModules() {
  static std::map<std::string, BuiltInModule> modules;
  return modules;
}
}  // namespace

void ProvideModuleToProcess(const std::string& name, BuiltInModule module) {
  std::lock_guard<std::mutex> lock(processModulesMutex);
  ProcessModules()[ModuleKey(name)] = std::move(module);
}

// Looks in this machine's modules first, then the process-wide ones, then those offered to every
// machine, then a file beside the name. The first one found is cached in modules_ for later loads.
// A module marked missing still fails with module-not-found, and each successful load gets a new
// handle.
Handle Machine::LoadModule(const std::string& nameOrPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string key = ModuleKey(nameOrPath);
  if (!modules_.count(key)) {
    // This mutex is taken while the machine mutex is held; the registry functions take only their
    // own mutex, so locks are always taken in the same order.
    std::lock_guard<std::mutex> processLock(processModulesMutex);
    const auto provided = ProcessModules().find(key);
    if (provided != ProcessModules().end()) modules_[key] = provided->second;
  }
  if (!modules_.count(key)) {
    std::lock_guard<std::mutex> offeredLock(offeredModulesMutex);
    const auto offered = OfferedModules().find(key);
    if (offered != OfferedModules().end()) modules_[key] = offered->second;
  }
  if (!modules_.count(key) && !missingModules_.count(key))
    if (auto file = LoadModuleFileBeside(nameOrPath)) modules_[key] = std::move(*file);
  if (!modules_.count(key) || missingModules_.count(key)) {
    SetLastErrorOfThread(error::kModNotFound);
    return kNullHandle;
  }
  HandleEntry entry{HandleKind::Module};
  entry.key = key;
  return NewHandleLocked(entry);
}

ProcAddress Machine::BindByName(Handle module, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const HandleEntry* entry = EntryLocked(module, HandleKind::Module);
  if (!entry) {
    SetLastErrorOfThread(error::kInvalidHandle);
    return nullptr;
  }
  const BuiltInModule& exports = modules_[entry->key];
  const auto found = exports.byName.find(name);
  // A name missing from the export table falls back to the module's otherNames resolver, if it has
  // one.
  ProcAddress address = found != exports.byName.end() ? found->second
                        : exports.otherNames        ? exports.otherNames(name)
                                                    : nullptr;
  if (!address) SetLastErrorOfThread(error::kProcNotFound);
  return address;
}

ProcAddress Machine::BindByOrdinal(Handle module, uint16_t ordinal) {
  std::lock_guard<std::mutex> lock(mutex_);
  const HandleEntry* entry = EntryLocked(module, HandleKind::Module);
  if (!entry) {
    SetLastErrorOfThread(error::kInvalidHandle);
    return nullptr;
  }
  const auto& exports = modules_[entry->key].byOrdinal;
  const auto found = exports.find(ordinal);
  if (found == exports.end()) {
    SetLastErrorOfThread(error::kProcNotFound);
    return nullptr;
  }
  return found->second;
}

bool Machine::UnloadModule(Handle module) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!EntryLocked(module, HandleKind::Module)) {
    SetLastErrorOfThread(error::kInvalidHandle);
    return false;
  }
  handles_.erase(module);
  return true;
}

// ---------------------------------------------------------------- named mutexes

Handle Machine::CreateNamedMutex(const std::string& name, bool initiallyOwned, bool* alreadyExisted) {
  std::lock_guard<std::mutex> lock(mutex_);
  MutexState& state = mutexes_[name];
  const bool existed = state.references > 0;
  ++state.references;
  if (!existed && initiallyOwned) {
    state.owner = std::this_thread::get_id();
    state.recursion = 1;
  }
  if (alreadyExisted) *alreadyExisted = existed;
  SetLastErrorOfThread(existed ? error::kAlreadyExists : error::kSuccess);
  HandleEntry entry{HandleKind::Mutex};
  entry.key = name;
  return NewHandleLocked(entry);
}

// Recursive like a Windows mutex: a free mutex, or one the calling thread owns, is taken and its
// recursion count raised. Otherwise the call sleeps on the clock until notified or the deadline,
// then tries again. The timeout is counted in clock time, and kInfinite never times out.
uint32_t Machine::WaitForMutex(Handle mutex, uint32_t timeoutMilliseconds) {
  const uint64_t deadline =
      timeoutMilliseconds == kInfinite ? UINT64_MAX : clock_.NowMilliseconds() + timeoutMilliseconds;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const HandleEntry* entry = EntryLocked(mutex, HandleKind::Mutex);
      if (!entry) {
        SetLastErrorOfThread(error::kInvalidHandle);
        return kWaitFailed;
      }
      MutexState& state = mutexes_[entry->key];
      if (state.recursion == 0 || state.owner == std::this_thread::get_id()) {
        state.owner = std::this_thread::get_id();
        ++state.recursion;
        return kWaitObject0;
      }
    }
    if (clock_.NowMilliseconds() >= deadline) return kWaitTimeout;
    clock_.SleepUntilOrNotified(deadline);
  }
}

bool Machine::ReleaseMutex(Handle mutex) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const HandleEntry* entry = EntryLocked(mutex, HandleKind::Mutex);
    if (!entry) {
      SetLastErrorOfThread(error::kInvalidHandle);
      return false;
    }
    MutexState& state = mutexes_[entry->key];
    // Only the owning thread may release. The mutex is free again once its recursion count reaches
    // 0.
    if (state.recursion == 0 || state.owner != std::this_thread::get_id()) {
      SetLastErrorOfThread(error::kNotOwner);
      return false;
    }
    --state.recursion;
  }
  // Notify runs after the machine lock is released and wakes waiters so they try again.
  clock_.Notify();
  return true;
}

bool Machine::CloseMutex(Handle mutex) {
  std::lock_guard<std::mutex> lock(mutex_);
  const HandleEntry* entry = EntryLocked(mutex, HandleKind::Mutex);
  if (!entry) {
    SetLastErrorOfThread(error::kInvalidHandle);
    return false;
  }
  const std::string name = entry->key;
  handles_.erase(mutex);
  MutexState& state = mutexes_[name];
  // The name's state is dropped when its last handle closes, so a later create starts it afresh
  // and unowned.
  if (--state.references <= 0) mutexes_.erase(name);
  return true;
}

}  // namespace kvr::platform::sim
