// AES block cipher (FIPS-197) for 128-, 192- and 256-bit keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvr::cipher {

using AesBlock = std::array<uint8_t, 16>;

class Aes {
 public:
  // keyLength must be 16, 24 or 32; IsValidKeyLength tells beforehand.
  Aes(const uint8_t* key, size_t keyLength);

  static bool IsValidKeyLength(size_t keyLength) { return keyLength == 16 || keyLength == 24 || keyLength == 32; }

  void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;

 private:
  int rounds_;
  std::array<uint8_t, 16 * 15> roundKeys_{};
};

}  // namespace kvr::cipher
