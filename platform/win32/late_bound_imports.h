// System functions that not every Windows from 98 to Vista has (some came
// later, some are the NT family's only), yet the compiler's runtime (threads, streams) calls: each delivered module carries its own
// import slots for them (late_bound_imports.cpp), bound at run time, so the
// module loads where the function is missing and does without it there.
#pragma once

#include <cstdint>

// The assembler name of a function's import slot, as the callers' object
// files name it (stdcall decoration on 32-bit x86).
#if defined(__i386__)
#define KVR_IMPORT_SLOT(name, argumentBytes) "__imp__" #name "@" #argumentBytes
#else
#define KVR_IMPORT_SLOT(name, argumentBytes) "__imp_" #name
#endif

namespace kvr::platform::win32 {

// GetTickCount64 where only the 32-bit tick count exists: the count wraps
// every 49.7 days, and each reading after a wrap adds one to the high part.
struct TickExtension {
  uint32_t last = 0;
  uint64_t wraps = 0;
};
uint64_t ExtendTickCount(TickExtension& state, uint32_t now);

}  // namespace kvr::platform::win32
