// A tiny module whose exports the module-port tests bind by name and by ordinal.
#include "common/kvr_export.h"

KVR_API(int) ProbeTwice(int value) { return 2 * value; }
KVR_API(int) ProbeByOrdinalOnly(int value) { return value + 100; }
