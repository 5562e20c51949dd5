// KVRUSB's process-wide state in one record: the devices the last hub search
// found, the trace switch and the Windows 98/Me flag. Callers serialise, as
// with every device call of the system, so nothing here is locked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kvr::usbutil {

constexpr int kMaxFoundDevices = 16;

struct FoundDevice {
  std::string hubPath;  // "\\.\" form, as it was opened
  uint8_t port = 0;
};

enum class TraceSwitch { Undecided, Off, On };

struct UsbUtilState {
  // Entries survive a new call's clearing of the counts: a re-open reads the
  // entry that the last search stored.
  FoundDevice found[kMaxFoundDevices];
  int foundCount = 0;
  int matchCount = 0;
  uint8_t lastMatchPort = 0;
  bool matchOnThisHub = false;
  int32_t productKind = 0;

  TraceSwitch trace = TraceSwitch::Undecided;
  std::FILE* traceFile = nullptr;

  bool windows9x = false;  // chooses the property-change state codes
};

UsbUtilState& State();
// For tests: closes the trace file and starts over as a freshly loaded library.
void ResetUsbUtilState();

}  // namespace kvr::usbutil
