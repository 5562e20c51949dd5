/*
 * Reads and writes the user's data area in the device's hidden sectors through device_, keeping
 * the decoded values in the session record finger_. The area is one header sector, holding the
 * public key, hint, settings and the enciphered password block, followed by one sector per finger
 * slot. Read fills the whole record and needs the library key from LoadLibraryKey to decipher the
 * password, so it must run before CheckPassword. Each change writes back only the sector it
 * touched through WriteSector.
 */
#include "user_data.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/library_key_setting.h"
#include "login/log_file.h"
#include "platform/platform.h"
#include "platform/settings.h"

namespace kvr::login {
namespace {

constexpr int kCreateKeySelector = 7;

// Copies a zero-terminated text of at most `limit` bytes into `field` and
// terminates it; the field has room for limit + 1 bytes.
template <size_t N>
void StoreText(std::array<uint8_t, N>& field, const uint8_t* text, size_t length) {
  static_assert(N > 0);
  // Longer texts are cut: with N = 33 and length 40, 32 bytes are copied and byte 32 becomes the
  // terminator.
  length = std::min(length, N - 1);
  std::memcpy(field.data(), text, length);
  std::fill(field.begin() + std::ptrdiff_t(length), field.end(), uint8_t(0));
}

template <size_t N>
bool SameText(const std::array<uint8_t, N>& field, const std::string& text) {
  // The field's text ends at its first zero, or at its last byte when it has none; a field holding
  // "abc" matches "abc" but not "abcd".
  const auto end = std::find(field.begin(), field.end(), uint8_t(0));
  return size_t(end - field.begin()) == text.size() && std::equal(field.begin(), end, text.begin(),
                                                                   [](uint8_t a, char b) { return a == uint8_t(b); });
}

// Negative lengths become 0 and lengths over the limit become the limit.
int32_t Bounded(int32_t length, int32_t limit) { return std::clamp(length, 0, limit); }

}  // namespace

std::optional<LibraryKey> LoadLibraryKey() {
  const auto value = platform::ReadBinarySetting(library_key::kSettingComponent, library_key::kSettingName);
  if (!value || value->size() != library_key::kKeyBytes) {
    platform::CurrentPlatform().system.DebugOutput("SensorPollex: setting LibraryKey missing or not 16 bytes");
    return std::nullopt;
  }
  LibraryKey key{};
  std::copy(value->begin(), value->end(), key.begin());
  return key;
}

uint32_t UserDataRecord::AreaSectors() const {
  // The area's sector count depends on the open status the sensor returned.
  return finger_.openStatus == kSmallAreaOpenStatus ? kSmallUserDataSectors : kUserDataSectors;
}

bool UserDataRecord::Read() {
  // Without the key the password could not be deciphered, and a record with
  // a wrong password would lock the owner out: refuse the read instead.
  if (!key_) return false;
  std::vector<uint8_t> area(kUserDataBytes, 0);
  device_.WaitWhileBusy();
  if (!device_.CheckDevice()) return false;
  if (!device_.ReadHiddenSectors(kHeaderSector, AreaSectors(), area.data())) return false;

  const UserHeader header = UnpackUserHeader(area.data());
  // The header's cipher block is left as read; only this copy is deciphered.
  std::array<uint8_t, kPasswordBlockBytes> block = header.passwordCipher;
  if (!device_.DecipherBlock(block.data(), *key_)) return false;

  finger_.publicKey = header.publicKey;
  finger_.showHint = header.showHint;
  // The device's bytes are untrusted: lengths are held to the fields' room
  // and every text ends inside its field.
  finger_.hintLength = Bounded(header.hintLength, kHintLimit);
  StoreText(finger_.hint, header.hint.data(), size_t(finger_.hintLength));
  finger_.passwordLength = Bounded(header.passwordLength, kPasswordLimit);
  finger_.neverVerifyAgain = header.neverVerifyAgain;
  finger_.aliveTimeMs = header.aliveTimeMs;
  finger_.passwordSet = header.passwordSet;
  // The password text is taken up to its first zero within the block, not cut to passwordLength.
  StoreText(finger_.password, block.data(), kPasswordBlockBytes);
  // The cipher block is kept whole, zeros included, as it was read.
  std::memcpy(finger_.passwordCipher.data(), header.passwordCipher.data(), kPasswordBlockBytes);
  finger_.passwordCipher[kPasswordBlockBytes] = 0;

  for (size_t slot = 0; slot < kFingerSlots; ++slot) {
    FingerRecord record = UnpackFingerRecord(&area[(1 + slot) * kHiddenSectorBytes]);
    // The stored valid flag is not trusted; it is recomputed from the record's contents.
    record.valid = SlotIsValid(record) ? 1 : 0;
    finger_.fingers[slot] = record;
  }
  return true;
}

bool UserDataRecord::Format() {
  const std::vector<uint8_t> zeros(kUserDataBytes, 0);
  device_.WaitWhileBusy();
  if (!device_.CheckDevice() || !device_.WriteHiddenSectors(kHeaderSector, AreaSectors(), zeros.data())) {
    device_.Log(logline::kHiddenAreaWriteFail);
    return false;
  }
  const bool read = Read();
  // Set after Read so the reread zeros do not overwrite them; the result is still Read's.
  finger_.neverVerifyAgain = 1;
  finger_.showHint = 1;
  return read;
}

bool UserDataRecord::CreateKey() {
  device_.WaitWhileBusy();
  int32_t parameter = 0;
  // SetMode writes the created key into the record's public key; a zero return counts as failure.
  return device_.SetMode(kCreateKeySelector, &parameter, finger_.publicKey.data()) != 0;
}

bool UserDataRecord::WriteSector(int n) {
  // Sector 0 is the header and sector n is finger slot n - 1, the same layout Read unpacks.
  if (n < 0 || n > int(kFingerSlots)) return false;
  Sector sector{};
  if (n == 0) {
    if (!key_) return false;
    UserHeader header;
    header.publicKey = finger_.publicKey;
    header.showHint = finger_.showHint;
    std::copy(finger_.hint.begin(), finger_.hint.end(), header.hint.begin());
    header.hintLength = finger_.hintLength;
    // The password bytes are enciphered in place inside the header, so finger_ keeps the plain
    // text.
    std::copy_n(finger_.password.begin(), kPasswordBlockBytes, header.passwordCipher.begin());
    if (!device_.EncipherBlock(header.passwordCipher.data(), *key_)) return false;
    header.passwordLength = finger_.passwordLength;
    header.neverVerifyAgain = finger_.neverVerifyAgain;
    header.aliveTimeMs = finger_.aliveTimeMs;
    header.passwordSet = finger_.passwordSet;
    sector = PackUserHeader(header);
  } else {
    sector = PackFingerRecord(finger_.fingers[size_t(n - 1)]);
  }
  device_.WaitWhileBusy();
  if (device_.CheckDevice() && device_.WriteHiddenSectors(kHeaderSector + uint32_t(n), 1, sector.data())) return true;
  device_.Log(logline::kWriteFingerFail);
  return false;
}

bool UserDataRecord::ClearSlot(int slot) {
  if (slot < 0 || slot >= int(kFingerSlots)) return false;
  // The slot's record is reset in memory before its sector is rewritten.
  ResetRecord(finger_.fingers[size_t(slot)]);
  return WriteSector(slot + 1);
}

bool UserDataRecord::SetPassword(const std::string& text, const std::string& hint, bool showHint) {
  // Passwords outside kShortestPassword..kPasswordLimit are refused with nothing changed.
  if (text.size() < size_t(kShortestPassword) || text.size() > size_t(kPasswordLimit)) return false;
  finger_.passwordLength = int32_t(text.size());
  StoreText(finger_.password, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // An overlong hint is cut to kHintLimit bytes rather than refused.
  finger_.hintLength = int32_t(std::min(hint.size(), size_t(kHintLimit)));
  StoreText(finger_.hint, reinterpret_cast<const uint8_t*>(hint.data()), size_t(finger_.hintLength));
  finger_.showHint = showHint ? 1 : 0;
  finger_.passwordSet = 1;
  return WriteSector(0);
}

bool UserDataRecord::CheckPassword(const std::string& text) {
  if (finger_.passwordSet != 1) return false;
  // Compared against the password Read deciphered.
  if (SameText(finger_.password, text)) return true;
  // An early header kept the password in plain where the cipher block
  // belongs: accept it once and store it enciphered from now on.
  if (SameText(finger_.passwordCipher, text)) {
    // Copying the plain text into the password field makes WriteSector encipher it into the
    // header.
    std::copy(finger_.passwordCipher.begin(), finger_.passwordCipher.end(), finger_.password.begin());
    WriteSector(0);
    return true;
  }
  return false;
}

}  // namespace kvr::login
