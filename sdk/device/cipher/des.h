// DES (FIPS 46) on 8-byte blocks with explicit key schedules, so that a
// schedule can exist (all zero) before any key was given.
#pragma once

#include <array>
#include <cstdint>

namespace kvr::cipher {

// Sixteen 48-bit round keys in the order they are applied.
using DesSchedule = std::array<uint64_t, 16>;

struct DesKeySchedules {
  DesSchedule encrypt{};
  DesSchedule decrypt{};  // the encryption round keys in reverse order
};

DesKeySchedules MakeDesSchedules(const uint8_t key[8]);

// Runs the sixteen rounds with `schedule` over one block in place; the block
// is two big-endian 32-bit halves.
void DesProcessBlock(const DesSchedule& schedule, uint8_t block[8]);

}  // namespace kvr::cipher
