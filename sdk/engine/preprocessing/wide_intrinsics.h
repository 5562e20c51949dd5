// The vector intrinsics of the wide copies (64-bit Linux only, see
// wide_lanes.h). GCC 12's AVX-512 headers start some results from a
// self-initialised undefined vector, which its uninitialised-use checks flag
// where they inline; the checks are quietened for the header alone.
#pragma once

#include "sdk/engine/preprocessing/wide_lanes.h"

#if KVR_WIDE_LANES
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
