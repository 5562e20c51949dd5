/*
 * Builds login tokens from time and random seeds and hides them in a block of pseudo-random
 * filler. IssueToken fills the whole block first, then overwrites the pattern's positions with the
 * token, so filler never covers a token byte. Both token and filler come from one 64-bit mixing
 * step that advances its state on each call.
 */
#include "token_issue.h"

#include <iterator>
#include <random>

#include "common/login_token_layout.h"
#include "platform/platform.h"

namespace kvr::device {
namespace {

// The block's generator is reseeded before these bytes, so that one leaked
// stretch of filler does not tell the rest.
constexpr size_t kReseedPoints[] = {0, 1079, 2937, 4851, 6284};

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

TokenSeeds CurrentTokenSeeds() {
  auto& system = platform::CurrentPlatform().system;
  const platform::SystemTime now = system.LocalTime();
  std::random_device device;
  TokenSeeds seeds;
  seeds.minute = now.minute;
  seeds.second = now.second;
  seeds.millisecond = now.milliseconds;
  seeds.tickCount = system.TickCount();
  // Two draws, with the first moved into the upper 32 bits.
  seeds.entropy = (uint64_t(device()) << 32) ^ device();
  return seeds;
}

void MakeToken(LoginProtection& protection, const TokenSeeds& seeds) {
  // Milliseconds into the hour: 12:34.567 gives (12*60 + 34)*1000 + 567 = 754567, which is then
  // xored with the entropy.
  uint64_t state = (uint64_t(seeds.minute) * 60 + seeds.second) * 1000 + seeds.millisecond;
  state ^= seeds.entropy;
  const uint64_t value = SplitMix(state);
  // Lowest byte first, taking 8 bits of the single output per byte.
  for (size_t i = 0; i < protection.token.size(); ++i) protection.token[i] = uint8_t(value >> (8 * i));
}

void IssueToken(LoginProtection& protection, uint8_t* block, const TokenSeeds& seeds) {
  uint64_t mix = seeds.entropy;
  uint64_t state = 0;
  size_t nextReseed = 0;
  for (size_t i = 0; i < login_token::kTokenBlockBytes; ++i) {
    if (nextReseed < std::size(kReseedPoints) && i == kReseedPoints[nextReseed]) {
      // Each reseed mixes the tick count, the reseed index and a fresh output of the entropy
      // stream.
      state = (uint64_t(seeds.tickCount) << 8 | nextReseed) ^ SplitMix(mix);
      ++nextReseed;
    }
    // Each filler byte is the top byte of one output.
    block[i] = uint8_t(SplitMix(state) >> 56);
  }
  MakeToken(protection, seeds);
  // When PatternOf returns null, as for pattern 99, nothing is placed; a 16-position pattern holds
  // the token twice.
  if (const login_token::TokenPattern* pattern = login_token::PatternOf(protection.patternNumber)) {
    for (size_t i = 0; i < pattern->count; ++i) block[pattern->positions[i]] = protection.token[i % 8];
  }
  protection.attemptCounter = 10;
}

}  // namespace kvr::device
