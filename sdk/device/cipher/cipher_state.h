// The SDK's cipher helpers: process-wide AES mode and initialisation vector,
// three DES key slots and the active slot, and the argument rules of the
// cipher exports (results 1 and 0 as the exports return them).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "aes_modes.h"
#include "des.h"

namespace kvr::device {

struct CipherState {
  uint8_t aesMode = static_cast<uint8_t>(cipher::AesMode::Ecb);
  // Empty until loaded from the delivered setting or replaced by the caller.
  std::optional<cipher::AesBlock> initialisationVector;
  std::array<cipher::DesKeySchedules, 3> desSlots{};
  int activeDesSlot = 0;
};

// Supplies the initialisation vector when the state has none yet; nothing
// when the setting is missing.
using InitialisationVectorSource = std::function<std::optional<cipher::AesBlock>()>;

// AES in place over dataLength bytes rounded down to a multiple of 16, in the
// state's mode. 0 (data untouched) for a key length other than 16/24/32, a
// data length that is negative or not a multiple of 4, a mode byte outside
// 1..5, missing buffers, or a chained mode without an initialisation vector.
int AesCipherCall(CipherState& state, cipher::Direction direction, uint8_t* data, const uint8_t* key, int keyLength,
                  int dataLength, const InitialisationVectorSource& loadInitialisationVector);

// Key schedules of three 8-byte keys into slots 0..2.
int DesSetKeysCall(CipherState& state, const uint8_t* key0, const uint8_t* key1, const uint8_t* key2);

// Selects slot 0..2; any other slot is refused and changes nothing.
int DesSelectKeyCall(CipherState& state, int slot);

// DES-ECB in place with the active slot; 0 when length is below 8 or not a
// multiple of 8.
int DesCipherCall(const CipherState& state, cipher::Direction direction, uint8_t* data, int length);

}  // namespace kvr::device
