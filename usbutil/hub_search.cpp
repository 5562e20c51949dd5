// Finding the fingerprint disk on the USB hubs: every connected port is
// probed with requests only the device answers in its own way, and the
// ports that answered are kept so that a later call can re-open one.
#include <cstring>

#include "platform/platform.h"
#include "platform/ports/usb_hub_requests.h"
#include "usb_operations.h"
#include "usbutil_state.h"

namespace kvr::usbutil {
namespace {

using platform::Handle;
using platform::kInvalidHandle;

constexpr int kMaxHubPaths = 16;
// The answers by which the device names itself to the identity (13 bytes)
// and device-status (7 bytes) requests.
constexpr char kIdentityTag[] = "KVR720";
constexpr uint8_t kDeviceStatusTag[] = {'K', 'V', 'R', 0x02};

void CountMatch(uint8_t port) {
  UsbUtilState& state = State();
  ++state.matchCount;
  state.lastMatchPort = port;
  state.matchOnThisHub = true;
}

// Each probe tells whether the port answered its requests; a match is
// counted on the side.
bool ProbeByTag(Handle hub, uint8_t port, int32_t kind) {
  const uint8_t length = kind == kProbeIdentity ? 13 : 7;
  const SetupPacket setup = {0x80, 0x06, 0x3A, 0xCF, 0x00, 0x00, length, 0x00};
  uint8_t answer[13] = {};
  if (HubDescriptorRequest(hub, port, setup, answer) != UsbResult::Done) return false;
  const bool tagged = kind == kProbeIdentity ? std::memcmp(answer, kIdentityTag, sizeof kIdentityTag - 1) == 0
                                             : std::memcmp(answer, kDeviceStatusTag, sizeof kDeviceStatusTag) == 0;
  if (tagged) CountMatch(port);
  return true;
}

bool ProbeByTunnelledInquiry(Handle hub, uint8_t port) {
  for (const SetupPacket& part : TunnelledWrapperRequests(InquiryCommandBlockWrapper())) {
    uint32_t acknowledge = 0;
    if (HubValueRequest(hub, port, part, &acknowledge) != UsbResult::Done) return false;
  }
  uint8_t inquiry[40] = {};
  if (HubDescriptorRequest(hub, port, TunnelDataRead(sizeof inquiry), inquiry) != UsbResult::Done) return false;
  uint8_t status[13] = {};
  if (HubDescriptorRequest(hub, port, TunnelDataRead(sizeof status), status) != UsbResult::Done) return false;
  if (inquiry[36] == 'U' && inquiry[37] == 't') CountMatch(port);
  return true;
}

bool Probe(Handle hub, uint8_t port) {
  const int32_t kind = State().productKind;
  if (kind == kProbeIdentity || kind == kProbeDeviceStatus) return ProbeByTag(hub, port, kind);
  if (kind == kProbeTunnelledInquiry) return ProbeByTunnelledInquiry(hub, port);
  return false;
}

Handle OpenHubForRequests(const std::string& path) {
  namespace access = platform::access;
  return platform::CurrentPlatform().storage.OpenDevice(path, access::kGenericWrite, access::kShareWrite);
}

Handle Reopen(uint8_t* countOut, uint8_t* portOut, int32_t index) {
  UsbUtilState& state = State();
  // Only entries a search has stored can be re-opened.
  if (index < 0 || index >= kMaxFoundDevices || state.found[index].hubPath.empty()) return kInvalidHandle;
  const FoundDevice entry = state.found[index];
  const Handle hub = OpenHubForRequests(entry.hubPath);
  if (countOut) *countOut = static_cast<uint8_t>(index + 1);
  if (portOut) *portOut = entry.port;
  if (hub == kInvalidHandle) return kInvalidHandle;
  if (Probe(hub, entry.port)) return hub;
  platform::CurrentPlatform().storage.CloseHandle(hub);
  return kInvalidHandle;
}

// Probes every connected port of one hub; a match sets the match-on-this-hub flag.
void WalkHubPorts(Handle hub, const std::string& hubPath, int32_t index) {
  UsbUtilState& state = State();
  auto& storage = platform::CurrentPlatform().storage;
  uint8_t node[platform::usbhub::kNodeInformationSize] = {};
  uint32_t returned = 0;
  if (!storage.DeviceIoControl(hub, platform::usbhub::kIoctlGetNodeInformation, node, sizeof node, node, sizeof node,
                               &returned))
    return;
  const int ports = node[platform::usbhub::kNumberOfPorts];
  for (int port = 1; port <= ports; ++port) {
    uint8_t connection[platform::usbhub::kConnectionInformationSize] = {};
    const auto connectionIndex = static_cast<uint32_t>(port);
    std::memcpy(connection + platform::usbhub::kConnectionIndex, &connectionIndex, sizeof connectionIndex);
    if (!storage.DeviceIoControl(hub, platform::usbhub::kIoctlGetNodeConnectionInformation, connection,
                                 sizeof connection, connection, sizeof connection, &returned))
      continue;
    uint32_t status = 0;
    std::memcpy(&status, connection + platform::usbhub::kConnectionStatus, sizeof status);
    if (status != platform::usbhub::kDeviceConnected) continue;
    if (Probe(hub, static_cast<uint8_t>(port)) && state.foundCount < kMaxFoundDevices)
      state.found[state.foundCount++] = {hubPath, static_cast<uint8_t>(port)};
    if (state.matchCount >= index + 1) break;
  }
}

Handle Search(uint8_t* countOut, uint8_t* portOut, int32_t index) {
  UsbUtilState& state = State();
  auto& storage = platform::CurrentPlatform().storage;
  Handle result = kInvalidHandle;
  auto hubPaths = platform::CurrentPlatform().devices.InterfacePaths(platform::kUsbHubInterfaceClass);
  if (hubPaths && hubPaths->size() > kMaxHubPaths) hubPaths->resize(kMaxHubPaths);
  for (const std::string& listedPath : hubPaths.value_or(std::vector<std::string>{})) {
    const Handle first = OpenForReadWrite(listedPath.c_str());
    if (first == kInvalidHandle) continue;
    // "\\?\usb#..." as listed becomes "\\.\usb#...".
    const std::string hubPath = "\\\\.\\" + (listedPath.size() > 4 ? listedPath.substr(4) : std::string());
    const Handle hub = OpenHubForRequests(hubPath);
    if (hub != kInvalidHandle) {
      WalkHubPorts(hub, hubPath, index);
      if (state.matchOnThisHub) {
        // A later matching hub replaces an earlier one, whose handle is then of no use.
        if (result != kInvalidHandle) storage.CloseHandle(result);
        result = hub;
      } else {
        storage.CloseHandle(hub);
      }
    }
    state.matchOnThisHub = false;
    storage.CloseHandle(first);
  }
  if (countOut) *countOut = static_cast<uint8_t>(state.matchCount);
  if (portOut) *portOut = state.lastMatchPort;
  return result;
}

}  // namespace

Handle FindDeviceHub(uint8_t* countOut, uint8_t* portOut, int32_t productKind, int32_t index) {
  UsbUtilState& state = State();
  state.productKind = productKind;
  state.foundCount = 0;
  state.matchCount = 0;
  state.lastMatchPort = 0;
  state.matchOnThisHub = false;
  if (index < kSearchIndex) return Reopen(countOut, portOut, index);
  return Search(countOut, portOut, index);
}

}  // namespace kvr::usbutil
