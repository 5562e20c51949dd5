// The two hub-port pass-through requests: a GET_DESCRIPTOR-shaped control
// request carried to the device by the hub driver, which an ordinary user may
// call where opening the disk itself is refused.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/ports/usb_hub_requests.h"
#include "usb_operations.h"
#include "usb_trace_file.h"

namespace kvr::usbutil {
namespace {

// One control's outcome; the request buffer doubles as the answer, and returnedBytes counts its
// header too.
struct HubAnswer {
  bool controlSucceeded = false;
  uint32_t returnedBytes = 0;
  uint32_t systemError = 0;
  std::vector<uint8_t> buffer;
};

// Sends the request in and out through one buffer built for the port's low byte (so 0x102 reaches
// connection 2), and traces it even when the control fails.
HubAnswer SendHubRequest(platform::Handle hub, int32_t port, const SetupPacket& setup, size_t dataArea) {
  platform::Platform& system = platform::CurrentPlatform();
  HubAnswer answer;
  answer.buffer = BuildHubRequest(static_cast<uint8_t>(port), setup, dataArea);
  const auto size = static_cast<uint32_t>(answer.buffer.size());
  answer.controlSucceeded =
      system.storage.DeviceIoControl(hub, platform::usbhub::kIoctlGetDescriptorFromNodeConnection, answer.buffer.data(),
                                     size, answer.buffer.data(), size, &answer.returnedBytes);
  // Read straight after the control, before the trace record is written, so the reported error is
  // the control's.
  answer.systemError = system.system.LastError();
  TraceHubRequest(setup, answer.controlSucceeded, answer.returnedBytes, answer.buffer);
  return answer;
}

void ReportFailure(const char* failureText, const HubAnswer& answer, uint16_t wLength, platform::Handle hub,
                   int32_t port) {
  char text[160];
  const auto handle = static_cast<unsigned>(hub);
  // A failed control names the request and the system error; one that succeeded but came back
  // short reports the byte count against the setup packet's wLength.
  if (!answer.controlSucceeded)
    std::snprintf(text, sizeof text, "%s failure, errorcode= %d handle= %X %d ReTurnByte= %d", failureText,
                  static_cast<int>(answer.systemError), handle, static_cast<int>(port),
                  static_cast<int>(answer.returnedBytes));
  else
    std::snprintf(text, sizeof text, "ReturnByte= %d ReturnLen= %d errorcode= %d handle= %X %d",
                  static_cast<int>(answer.returnedBytes), static_cast<int>(wLength),
                  static_cast<int>(answer.systemError), handle, static_cast<int>(port));
  platform::CurrentPlatform().system.DebugOutput(text);
}

}  // namespace

UsbResult HubDescriptorRequest(platform::Handle hub, int32_t port, const SetupPacket& setup, uint8_t* out) {
  const uint16_t wLength = SetupLength(setup);
  // From the tests, the area is wLength rounded up to a multiple of 512 (513 gives 1024, 2049
  // gives 3072); above 4096 there is none and nothing is sent.
  const auto dataArea = DataAreaFor(wLength);
  if (!dataArea) return UsbResult::NotDone;
  // Decided before sending, so an unopenable trace file fails this request; the switch, now off,
  // lets later ones through untraced.
  if (!TraceReadyForRequest()) return UsbResult::NotDone;
  const HubAnswer answer = SendHubRequest(hub, port, setup, *dataArea);
  // The header plus the full length must return: for wLength 13 and the tests' 12-byte header, 25
  // bytes succeed and 24 fail; a zero length or null out still gives Done.
  if (answer.controlSucceeded && answer.returnedBytes >= uint32_t{wLength} + kHubRequestHeader) {
    if (wLength && out) std::memcpy(out, answer.buffer.data() + kHubRequestHeader, wLength);
    return UsbResult::Done;
  }
  ReportFailure("GetDdescriptor", answer, wLength, hub, port);
  return UsbResult::NotDone;
}

UsbResult HubValueRequest(platform::Handle hub, int32_t port, const SetupPacket& setup, uint32_t* out) {
  if (!TraceReadyForRequest()) return UsbResult::NotDone;
  // A fixed 512-byte area whatever wLength asks, so asking 513 still sends 512.
  const HubAnswer answer = SendHubRequest(hub, port, setup, 512);
  // With the 12-byte header, more than 15 returned means the 4 bytes copied below are present;
  // wLength is not checked.
  if (answer.controlSucceeded && answer.returnedBytes > 15) {
    if (out) std::memcpy(out, answer.buffer.data() + kHubRequestHeader, sizeof *out);
    return UsbResult::Done;
  }
  ReportFailure("GetDdescriptor512U", answer, SetupLength(setup), hub, port);
  return UsbResult::NotDone;
}

}  // namespace kvr::usbutil
