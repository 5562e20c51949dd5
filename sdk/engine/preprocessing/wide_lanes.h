// Loops compiled a second time for AVX2's wider registers, chosen at run time
// where the processor has them; both copies give the same results. The 32-bit
// and Windows builds keep to SSE2.
#pragma once

#if defined(__x86_64__) && defined(__linux__)
#define KVR_WIDE_LANES 1
#else
#define KVR_WIDE_LANES 0
#endif

namespace kvr::engine {

#if KVR_WIDE_LANES
inline bool WideLanesAvailable() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}
#endif

}  // namespace kvr::engine
