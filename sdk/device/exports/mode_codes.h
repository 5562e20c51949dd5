// The `KVRRX720SetMode` codes of the login side, the volumes and the cipher
// settings; the discovery and capture codes stay beside their exports.
#pragma once

#include <cstdint>

namespace kvr::device {

// The result of the code as the export returns it.
int RunModeCode(int code, int32_t* parameter, uint8_t* bytes);

}  // namespace kvr::device
