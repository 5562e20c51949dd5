// The cipher helper exports: argument rules and state live in the core
// (cipher/cipher_state), the initialisation vector comes from the settings.
#include <cstring>

#include "common/export_guard/export_guard.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "ridgeon_exports.h"
#include "sdk/device/ridgeon_state.h"

namespace {

using kvr::GuardExport;
using kvr::cipher::Direction;
using kvr::device::Ridgeon;

// Any size but 16 bytes, a missing setting included, logs a debug line and gives no vector.
std::optional<kvr::cipher::AesBlock> LoadDeliveredInitialisationVector() {
  const auto value = kvr::platform::ReadBinarySetting("Ridgeon", "AesInitialisationVector");
  if (!value || value->size() != 16) {
    kvr::platform::CurrentPlatform().system.DebugOutput(
        "Ridgeon: setting AesInitialisationVector missing or not 16 bytes");
    return std::nullopt;
  }
  kvr::cipher::AesBlock iv{};
  std::memcpy(iv.data(), value->data(), 16);
  return iv;
}

}  // namespace

KVR_API(int) KVRAESCipher(uint8_t* data, const uint8_t* key, int keyLength, int dataLength) {
  return GuardExport("KVRAESCipher", 0, [&] {
    // The loader is passed uncalled, so AesCipherCall decides whether and when the setting is
    // read.
    return kvr::device::AesCipherCall(Ridgeon().cipher, Direction::Encrypt, data, key, keyLength, dataLength,
                                      LoadDeliveredInitialisationVector);
  });
}

// Identical to KVRAESCipher but for the direction; 0 again stands for refusal or a caught failure.
KVR_API(int) KVRAESDeCipher(uint8_t* data, const uint8_t* key, int keyLength, int dataLength) {
  return GuardExport("KVRAESDeCipher", 0, [&] {
    return kvr::device::AesCipherCall(Ridgeon().cipher, Direction::Decrypt, data, key, keyLength, dataLength,
                                      LoadDeliveredInitialisationVector);
  });
}

KVR_API(int) KVRSentKey(const uint8_t* key0, const uint8_t* key1, const uint8_t* key2) {
  // 0, the cipher helpers' refusal: this export has no failure result of its own.
  return GuardExport("KVRSentKey", 0, [&] { return kvr::device::DesSetKeysCall(Ridgeon().cipher, key0, key1, key2); });
}

// The slot's range is checked in DesSelectKeyCall, not here.
KVR_API(int) KVRChangeKey(int slot) {
  return GuardExport("KVRChangeKey", 0, [&] { return kvr::device::DesSelectKeyCall(Ridgeon().cipher, slot); });
}

// DES works on the keys set by KVRSentKey and the slot chosen by KVRChangeKey, held in
// Ridgeon().cipher.
KVR_API(int) KVREnDES(uint8_t* data, int length) {
  return GuardExport("KVREnDES", 0,
                     [&] { return kvr::device::DesCipherCall(Ridgeon().cipher, Direction::Encrypt, data, length); });
}

// The inverse of KVREnDES over the same shared key state, with the same 0 on failure.
KVR_API(int) KVRDeDES(uint8_t* data, int length) {
  return GuardExport("KVRDeDES", 0,
                     [&] { return kvr::device::DesCipherCall(Ridgeon().cipher, Direction::Decrypt, data, length); });
}
