/*
 * Holds the one process-wide state record and resets it, closing any trace file.
 */
#include "usbutil_state.h"

namespace kvr::usbutil {

UsbUtilState& State() {
  static UsbUtilState state;
  return state;
}

void ResetUsbUtilState() {
  UsbUtilState& state = State();
  if (state.traceFile) std::fclose(state.traceFile);
  state = UsbUtilState{};
}

}  // namespace kvr::usbutil
