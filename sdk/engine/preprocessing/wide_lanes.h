// Loops compiled again for wider registers, chosen at run time where the
// processor has them; every copy gives the same results. The 32-bit and
// Windows builds keep to SSE2.
#pragma once

#if defined(__x86_64__) && defined(__linux__)
#define KVR_WIDE_LANES 1
#else
#define KVR_WIDE_LANES 0
#endif

#include <atomic>

namespace kvr::engine {

enum class Lanes { kSse2 = 0, kAvx2 = 1, kAvx512 = 2 };

// Tests lower the ceiling to run the narrower copies on the same processor
// and compare their results.
inline std::atomic<Lanes>& LaneCeiling() {
  static std::atomic<Lanes> ceiling{Lanes::kAvx512};
  return ceiling;
}

// The widest lanes in use: what the processor has, under the ceiling.
// AVX-512 here means its F, BW, DQ and VL parts together.
inline Lanes LanesInUse() {
#if KVR_WIDE_LANES
  static const Lanes available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")
                                     ? Lanes::kAvx512
                                 : __builtin_cpu_supports("avx2") ? Lanes::kAvx2
                                                                  : Lanes::kSse2;
  const Lanes ceiling = LaneCeiling().load(std::memory_order_relaxed);
  return ceiling < available ? ceiling : available;
#else
  return Lanes::kSse2;
#endif
}

#if KVR_WIDE_LANES
inline bool WideLanesAvailable() { return LanesInUse() >= Lanes::kAvx2; }
inline bool WidestLanesAvailable() { return LanesInUse() >= Lanes::kAvx512; }
#endif

}  // namespace kvr::engine
