#include "usb_trace_file.h"

#include <random>

#include "core/usb_trace_record.h"
#include "platform/platform.h"
#include "usbutil_state.h"

namespace kvr::usbutil {

std::string TraceFilePath() {
  const std::string desktop = platform::CurrentPlatform().system.DesktopFolder();
  // The virtual PC's desktop on Linux is a host folder with '/' separators.
  const bool slashes = desktop.find('\\') == std::string::npos && desktop.find('/') != std::string::npos;
  return desktop + (slashes ? "/" : "\\") + kTraceFileName;
}

bool TraceReadyForRequest() {
  UsbUtilState& state = State();
  if (state.trace != TraceSwitch::Undecided) return true;
  const std::string path = TraceFilePath();
  std::FILE* existing = std::fopen(path.c_str(), "rb");
  if (!existing) {
    state.trace = TraceSwitch::Off;
    return true;
  }
  std::fclose(existing);
  state.traceFile = std::fopen(path.c_str(), "ab");
  if (!state.traceFile) {
    // There is no window to show it in; the debugger output is where a
    // tester looks for this library's complaints.
    platform::CurrentPlatform().system.DebugOutput("Couldn't Open WriteFile");
    state.trace = TraceSwitch::Off;
    return false;
  }
  state.trace = TraceSwitch::On;
  return true;
}

void TraceHubRequest(const SetupPacket& setup, bool controlSucceeded, uint32_t returnedBytes,
                     const std::vector<uint8_t>& buffer) {
  UsbUtilState& state = State();
  if (state.trace != TraceSwitch::On || !state.traceFile) return;
  // Seeded from the clock at each record, so the marker bytes carry no pattern.
  std::minstd_rand random(platform::CurrentPlatform().system.TickCount() + 1);
  const TraceRandom below = [&random](int limit) {
    return static_cast<uint8_t>(random() % static_cast<unsigned>(limit));
  };
  const uint32_t returned = std::min<uint32_t>(returnedBytes, static_cast<uint32_t>(buffer.size()));
  std::vector<uint8_t> data;
  if (returned > kHubRequestHeader) data.assign(buffer.begin() + kHubRequestHeader, buffer.begin() + returned);
  const auto record = EncodeUsbTraceRecord(setup, controlSucceeded, returned, data, below);
  std::fwrite(record.data(), 1, record.size(), state.traceFile);
  std::fflush(state.traceFile);
}

}  // namespace kvr::usbutil
