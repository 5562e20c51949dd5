// Issuing a login token: a fresh 8-byte token hidden in a block of random
// bytes at the positions of the current hiding pattern. The caller proves it
// captured a finger by handing the token back for a login.
#pragma once

#include <array>
#include <cstdint>

namespace kvr::device {

struct LoginProtection {
  int patternNumber = 1;  // 1..20, or 99 (no token placed)
  std::array<uint8_t, 8> token{};
  // Refusing until a capture issues the first token: the initial all-zero
  // token must not open the gate.
  uint8_t attemptCounter = 11;
};

// What a token is made from: the local time as the device's owners expect
// (minute, second, millisecond), the tick count for the block's reseeding,
// and 64 bits from a good random source so that neither can be predicted.
struct TokenSeeds {
  uint16_t minute = 0, second = 0, millisecond = 0;
  uint32_t tickCount = 0;
  uint64_t entropy = 0;
};

// Seeds from the platform's clock and the standard library's random device.
TokenSeeds CurrentTokenSeeds();

// A fresh token from the seeds (kept in `protection`, placed nowhere).
void MakeToken(LoginProtection& protection, const TokenSeeds& seeds);

// Fills the 9216-byte `block` with random bytes, makes a fresh token, writes
// it at the current pattern's positions and sets the attempt counter to 10.
void IssueToken(LoginProtection& protection, uint8_t* block, const TokenSeeds& seeds);

}  // namespace kvr::device
