// The process's shared memory: named file mappings of real Windows by
// default on Windows; on the virtual PC, files in its home folder, so that
// every process joined to one served machine maps the same bytes.
#pragma once

#include "ports/shared_memory_port.h"

namespace kvr::platform {

SharedMemoryPort& SharedMemory();

// For tests: replaces the process's shared memory (nullptr returns to the default).
void UseSharedMemoryForTests(SharedMemoryPort* port);

}  // namespace kvr::platform
