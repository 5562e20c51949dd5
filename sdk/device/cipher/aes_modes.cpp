/*
 * Runs one of five AES modes in place over whole 16-byte blocks; bytes past the last full block
 * are left unchanged. The iv is copied into a local chain block, so the caller's iv is untouched
 * and no chaining state survives the call.
 */
#include "aes_modes.h"

#include <cstring>

namespace kvr::cipher {
namespace {

void XorInto(uint8_t* target, const uint8_t* source) {
  for (int i = 0; i < 16; ++i) target[i] ^= source[i];
}

void IncrementBigEndian(AesBlock& counter) {
  for (int i = 15; i >= 0; --i)
    if (++counter[i] != 0) break;
}

}  // namespace

void AesProcess(const Aes& aes, AesMode mode, Direction direction, const AesBlock& iv, uint8_t* data, size_t length) {
  AesBlock chain = iv;
  uint8_t keystream[16];
  for (size_t offset = 0; offset + 16 <= length; offset += 16) {
    uint8_t* block = data + offset;
    switch (mode) {
      // ECB ignores the chain.
      case AesMode::Ecb:
        if (direction == Direction::Encrypt)
          aes.EncryptBlock(block, block);
        else
          aes.DecryptBlock(block, block);
        break;
      case AesMode::Cbc:
        if (direction == Direction::Encrypt) {
          XorInto(block, chain.data());
          aes.EncryptBlock(block, block);
          std::memcpy(chain.data(), block, 16);
        } else {
          uint8_t cipherText[16];
          // Keeps the ciphertext, which becomes the next chain value, before the in-place decrypt
          // overwrites it.
          std::memcpy(cipherText, block, 16);
          aes.DecryptBlock(block, block);
          XorInto(block, chain.data());
          std::memcpy(chain.data(), cipherText, 16);
        }
        break;
      case AesMode::Ofb:
        // OFB ignores direction, because XOR with the same keystream both encrypts and decrypts.
        aes.EncryptBlock(chain.data(), chain.data());
        XorInto(block, chain.data());
        break;
      case AesMode::Cfb:
        aes.EncryptBlock(chain.data(), keystream);
        if (direction == Direction::Encrypt) {
          XorInto(block, keystream);
          std::memcpy(chain.data(), block, 16);
        } else {
          // Decryption chains on the ciphertext, so it is saved before the XOR.
          std::memcpy(chain.data(), block, 16);
          XorInto(block, keystream);
        }
        break;
      case AesMode::Ctr:
        aes.EncryptBlock(chain.data(), keystream);
        XorInto(block, keystream);
        // The carry runs leftward: a counter ending in 00 FF becomes 01 00.
        IncrementBigEndian(chain);
        break;
    }
  }
}

}  // namespace kvr::cipher
