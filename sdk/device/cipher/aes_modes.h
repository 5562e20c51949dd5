// AES over a byte range in one of the five block modes the SDK offers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aes.h"

namespace kvr::cipher {

// Numbering is the SDK's mode byte.
enum class AesMode : uint8_t { Ecb = 1, Cbc = 2, Ofb = 3, Cfb = 4, Ctr = 5 };

enum class Direction { Encrypt, Decrypt };

// Processes `length` bytes in place; length must be a multiple of 16. Every
// call starts its chain (or counter) afresh from `iv`. CFB uses 128-bit
// feedback; CTR treats the 16 bytes as one big-endian counter.
void AesProcess(const Aes& aes, AesMode mode, Direction direction, const AesBlock& iv, uint8_t* data, size_t length);

}  // namespace kvr::cipher
