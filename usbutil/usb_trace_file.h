// The hub-request trace on the owner's desktop: on only when the owner has
// created "My888_168.KVRABC" there before the first request of the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hub_request.h"

namespace kvr::usbutil {

constexpr const char* kTraceFileName = "My888_168.KVRABC";

std::string TraceFilePath();

// Decides the trace switch at the first request; false when the trace file
// exists but cannot be opened for appending (the request then fails).
bool TraceReadyForRequest();

// Appends one record while the trace is on. `returnedBytes` and `buffer` are
// the hub control's answer (header included).
void TraceHubRequest(const SetupPacket& setup, bool controlSucceeded, uint32_t returnedBytes,
                     const std::vector<uint8_t>& buffer);

}  // namespace kvr::usbutil
