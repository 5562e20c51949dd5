/*
 * Validates the arguments of the SDK's cipher exports against a shared CipherState, then passes
 * the bytes to the AES mode routine or to per-block DES. The AES mode byte and the vector live in
 * the state. DES encryption uses whichever slot DesSelectKeyCall chose last among those
 * DesSetKeysCall filled.
 */
#include "cipher_state.h"

namespace kvr::device {

int AesCipherCall(CipherState& state, cipher::Direction direction, uint8_t* data, const uint8_t* key, int keyLength,
                  int dataLength, const InitialisationVectorSource& loadInitialisationVector) {
  // The sign check comes before the cast, so a negative length is refused rather than turned into
  // a huge size.
  if (keyLength < 0 || !cipher::Aes::IsValidKeyLength(static_cast<size_t>(keyLength))) return 0;
  if (dataLength < 0 || dataLength % 4 != 0) return 0;
  if (state.aesMode < 1 || state.aesMode > 5) return 0;
  // Data may be null below 16 bytes because rounding down leaves nothing to process then.
  if (!key || (dataLength >= 16 && !data)) return 0;
  const auto mode = static_cast<cipher::AesMode>(state.aesMode);
  if (mode != cipher::AesMode::Ecb && !state.initialisationVector) {
    // A loaded vector stays in the state, so later calls never ask the source again; a failed load
    // leaves it empty.
    if (loadInitialisationVector) state.initialisationVector = loadInitialisationVector();
    if (!state.initialisationVector) return 0;
  }
  const cipher::Aes aes(key, static_cast<size_t>(keyLength));
  // Example: 20 becomes 16, and 12 becomes 0, which succeeds with the data untouched.
  const size_t length = static_cast<size_t>(dataLength) / 16 * 16;
  cipher::AesProcess(aes, mode, direction, state.initialisationVector.value_or(cipher::AesBlock{}), data, length);
  return 1;
}

int DesSetKeysCall(CipherState& state, const uint8_t* key0, const uint8_t* key1, const uint8_t* key2) {
  const uint8_t* keys[3] = {key0, key1, key2};
  for (const uint8_t* key : keys)
    if (!key) return 0;
  for (int slot = 0; slot < 3; ++slot) state.desSlots[slot] = cipher::MakeDesSchedules(keys[slot]);
  return 1;
}

int DesSelectKeyCall(CipherState& state, int slot) {
  if (slot < 0 || slot > 2) return 0;
  state.activeDesSlot = slot;
  return 1;
}

int DesCipherCall(const CipherState& state, cipher::Direction direction, uint8_t* data, int length) {
  if (length < 8 || length % 8 != 0 || !data) return 0;
  const auto& slot = state.desSlots[state.activeDesSlot];
  const auto& schedule = direction == cipher::Direction::Encrypt ? slot.encrypt : slot.decrypt;
  for (int offset = 0; offset < length; offset += 8) cipher::DesProcessBlock(schedule, data + offset);
  return 1;
}

}  // namespace kvr::device
