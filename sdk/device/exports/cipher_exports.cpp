// The cipher helper exports: argument rules and state live in the core
// (cipher/cipher_state), the initialisation vector comes from the settings.
#include <cstring>

#include "platform/platform.h"
#include "platform/settings.h"
#include "ridgeon_exports.h"
#include "sdk/device/ridgeon_state.h"

namespace {

using kvr::cipher::Direction;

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

int AesExport(Direction direction, uint8_t* data, const uint8_t* key, int keyLength, int dataLength) {
  try {
    return kvr::device::AesCipherCall(kvr::device::Ridgeon().cipher, direction, data, key, keyLength, dataLength,
                                      LoadDeliveredInitialisationVector);
  } catch (...) {
    return 0;
  }
}

}  // namespace

KVR_API(int) KVRAESCipher(uint8_t* data, const uint8_t* key, int keyLength, int dataLength) {
  return AesExport(Direction::Encrypt, data, key, keyLength, dataLength);
}

KVR_API(int) KVRAESDeCipher(uint8_t* data, const uint8_t* key, int keyLength, int dataLength) {
  return AesExport(Direction::Decrypt, data, key, keyLength, dataLength);
}

KVR_API(int) KVRSentKey(const uint8_t* key0, const uint8_t* key1, const uint8_t* key2) {
  return kvr::device::DesSetKeysCall(kvr::device::Ridgeon().cipher, key0, key1, key2);
}

KVR_API(int) KVRChangeKey(int slot) { return kvr::device::DesSelectKeyCall(kvr::device::Ridgeon().cipher, slot); }

KVR_API(int) KVREnDES(uint8_t* data, int length) {
  return kvr::device::DesCipherCall(kvr::device::Ridgeon().cipher, Direction::Encrypt, data, length);
}

KVR_API(int) KVRDeDES(uint8_t* data, int length) {
  return kvr::device::DesCipherCall(kvr::device::Ridgeon().cipher, Direction::Decrypt, data, length);
}
