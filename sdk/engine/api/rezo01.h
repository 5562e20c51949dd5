// The engine's exported entry points. They share one process-wide engine and
// take no handle; negative results are the codes of EngineResult.
#pragma once

#include "common/kvr_export.h"

// The value argument of REZO01SetParameter also carries array addresses, so on
// 64-bit Windows (where unsigned long has 32 bits) it is pointer-sized.
#if defined(_WIN64)
typedef unsigned long long Rezo01ParameterValue;
#else
typedef unsigned long Rezo01ParameterValue;
#endif

KVR_API(int) REZO01Initialize();
KVR_API(int) REZO01Finalize();
KVR_API(int)
REZO01Extract(int width, int height, unsigned char* image, unsigned char* templ, unsigned long* templLen);
KVR_API(int)
REZO01Generalize(const unsigned char* const* templs, unsigned char* merged, unsigned long* mergedLen,
                 unsigned char mode);
KVR_API(int) REZO01Verify(const unsigned char* reference, const unsigned char* candidate);
KVR_API(int) REZO01IdentifyStart(const unsigned char* reference);
KVR_API(int) REZO01IdentifyNext(const unsigned char* candidate);
KVR_API(int) REZO01IdentifyEnd();
KVR_API(int) REZO01GetParameter(int id, void* value);
KVR_API(int) REZO01SetParameter(int id, Rezo01ParameterValue value);
