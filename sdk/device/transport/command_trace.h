// The command trace file on the desktop: switched on at library start when
// the owner has created the marker file, one record appended per SCSI-path
// command.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/device/commands/command_trace_record.h"

namespace kvr::device {

inline constexpr const char* kTraceMarkerName = "My888_168.KVRABC";

enum class TraceStart { Off, On, CannotWrite };

// Truncates the marker file if it exists; Off when it does not.
TraceStart StartCommandTrace(const std::string& desktopFolder, std::string& tracePath);

// Appends one record (fresh filler from the time-seeded generator).
void AppendTraceRecord(const std::string& tracePath, const TraceCommand& command);

}  // namespace kvr::device
