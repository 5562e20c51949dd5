// The byte encoding of the virtual PC's server protocol: little-endian
// integers, strings and byte blocks with a 32-bit length. See
// platform/sim/README.md for the messages.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kvr::platform::sim::remote {

// Builds one message body by appending fields in call order; each method returns the Writer so
// calls chain, and Data gives the bytes to Send. A Reader must read the fields back in the same
// order and widths.
class Writer {
 public:
  Writer& U8(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  // Multi-byte integers are the value's 2, 4 or 8 bytes copied as they lie in memory.
  Writer& U16(uint16_t value) { return Raw(&value, 2); }
  Writer& U32(uint32_t value) { return Raw(&value, 4); }
  Writer& U64(uint64_t value) { return Raw(&value, 8); }
  Writer& I64(int64_t value) { return Raw(&value, 8); }
  // A block is its size as a U32 followed by the bytes; e.g. Text("ab") appends 02 00 00 00 61 62
  // on a little-endian host.
  Writer& Bytes(const void* data, size_t size) {
    U32(static_cast<uint32_t>(size));
    return Raw(data, size);
  }
  Writer& Bytes(const std::vector<uint8_t>& data) { return Bytes(data.data(), data.size()); }
  Writer& Text(const std::string& text) { return Bytes(text.data(), text.size()); }
  const std::vector<uint8_t>& Data() const { return bytes_; }

 private:
  Writer& Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// Reads what a Writer wrote; a read past the end sets Failed() and yields zeros.
class Reader {
 public:
  // Keeps a reference, so the vector must outlive the Reader; reading starts at byte 0 and at_
  // only moves forward.
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint8_t U8() {
    uint8_t value = 0;
    Raw(&value, 1);
    return value;
  }
  uint16_t U16() {
    uint16_t value = 0;
    Raw(&value, 2);
    return value;
  }
  uint32_t U32() {
    uint32_t value = 0;
    Raw(&value, 4);
    return value;
  }
  uint64_t U64() {
    uint64_t value = 0;
    Raw(&value, 8);
    return value;
  }
  int64_t I64() {
    int64_t value = 0;
    Raw(&value, 8);
    return value;
  }
  // The size is compared with the bytes left rather than added to at_, so a huge size cannot wrap;
  // a failed read returns an empty block and leaves the Reader failed.
  std::vector<uint8_t> Bytes() {
    const uint32_t size = U32();
    if (failed_ || size > bytes_.size() - at_) {
      failed_ = true;
      return {};
    }
    std::vector<uint8_t> data(bytes_.begin() + static_cast<long>(at_), bytes_.begin() + static_cast<long>(at_ + size));
    at_ += size;
    return data;
  }
  std::string Text() {
    const auto data = Bytes();
    return std::string(data.begin(), data.end());
  }
  bool Failed() const { return failed_; }

 private:
  void Raw(void* out, size_t size) {
    // Once failed_ is set every later read is skipped and returns zero, so a caller can read a
    // whole message and check Failed() once at the end.
    if (failed_ || size > bytes_.size() - at_) {
      failed_ = true;
      return;
    }
    std::memcpy(out, bytes_.data() + at_, size);
    at_ += size;
  }
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
  bool failed_ = false;
};

// Operation codes; each request is one code and its arguments, each answer
// starts with the caller's new last error.
enum class Op : uint8_t {
  // Op values are the bytes sent on the wire, so renumbering one changes the protocol. Explicit
  // values open groups at 1, 19, 20, 30, 40, 50, 60 and 70, and each unnumbered code follows the
  // one before: DesktopFolder is 9, DestroyWindow 49.
  Version = 1,
  TickCount,
  Sleep,
  LocalTime,
  UtcTime,
  SystemDirectory,
  DefaultLanguageId,
  DebugOutput,
  DesktopFolder,
  AnsiCodePage = 19,
  RegistryReadBinary = 20,
  RegistryWriteBinary,
  RegistryReadDword,
  RegistryWriteDword,
  LogicalDrives = 30,
  GetDriveType,
  GetVolumeInformation,
  GetDiskFreeSpace,
  OpenDevice,
  DeviceIoControl,
  CloseHandle,
  InterfacePaths = 40,
  PresentDevices,
  PresentDevicesWithInterface,
  ChangeState,
  QueryAndRemoveSubtree,
  RegisterInterfaceNotification,
  UnregisterNotification,
  CreateWindow,
  TakeDeviceChanges,
  DestroyWindow,
  CreateNamedMutex = 50,
  WaitForMutex,
  ReleaseMutex,
  CloseMutex,
  AspiSupportInfo = 60,
  AspiSendCommand,
  // PlugDevice through DescribeMachine are 70 to 76.
  PlugDevice = 70,
  UnplugDevice,
  Settle,
  SetRelease,
  SetUser,
  RunClockAt,
  DescribeMachine,
};

}  // namespace kvr::platform::sim::remote
