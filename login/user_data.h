// Reading and writing the user-data record between the device's hidden area
// and the shared session record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "login/finger_state.h"

namespace kvr::login {

using LibraryKey = std::array<uint8_t, 16>;

// What the record steps need from the SDK and the library around them. The
// library's adapter calls Ridgeon's exports; tests use a fake device.
class UserDataDevice {
 public:
  virtual ~UserDataDevice() = default;
  // Waits while another process holds the device for a sensor open.
  virtual void WaitWhileBusy() = 0;
  // True when the device is present and answers.
  virtual bool CheckDevice() = 0;
  // `count` 512-byte hidden sectors from `first`; true when done.
  virtual bool ReadHiddenSectors(uint32_t first, uint32_t count, uint8_t* buffer) = 0;
  virtual bool WriteHiddenSectors(uint32_t first, uint32_t count, const uint8_t* buffer) = 0;
  virtual int SetMode(int selector, int32_t* parameter, uint8_t* bytes) = 0;
  // One 16-byte block in place under the 16-byte key; false when refused.
  virtual bool EncipherBlock(uint8_t* block, const LibraryKey& key) = 0;
  virtual bool DecipherBlock(uint8_t* block, const LibraryKey& key) = 0;
  virtual void Log(const std::string& line) = 0;
};

// The library key from the settings; nothing (and a debug line saying which
// setting) when it is missing or not 16 bytes.
std::optional<LibraryKey> LoadLibraryKey();

class UserDataRecord {
 public:
  // Without a key every step that needs it fails: there is no default.
  UserDataRecord(CFinger& finger, UserDataDevice& device, std::optional<LibraryKey> key)
      : finger_(finger), device_(device), key_(key) {}

  // Fills the header fields and the finger slots from the device; on failure
  // the session record keeps what it had.
  bool Read();
  // Zeros the whole user-data area, then reads it back.
  bool Format();
  // Asks the device for a public key into `publicKey`.
  bool CreateKey();
  // 0 writes the header, 1..10 slot n-1.
  bool WriteSector(int n);
  bool ClearSlot(int slot);
  bool SetPassword(const std::string& text, const std::string& hint, bool showHint);
  bool CheckPassword(const std::string& text);

 private:
  uint32_t AreaSectors() const;

  CFinger& finger_;
  UserDataDevice& device_;
  std::optional<LibraryKey> key_;
};

}  // namespace kvr::login
