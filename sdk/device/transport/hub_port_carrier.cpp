// Control requests to the device's hub port through KVRUSB: Windows 2000, XP
// and Vista when the process may not open volumes for raw access.
#include <algorithm>

#include "carrier.h"
#include "platform/platform.h"
#include "sdk/device/discovery/device_discovery.h"
#include "sdk/device/login/hidden_waits.h"
#include "sdk/device/transport/device_commands.h"

namespace kvr::device {
namespace {

// OpenDeviceN's product kind, and the index that searches every hub.
constexpr int32_t kProductKind = 2;
constexpr int32_t kSearchAllHubs = 100;

class HubPort final : public Carrier {
 public:
  // Binds with hub requests, so Bind fails unless OpenDeviceN and UserModeCmd are both exported.
  DeviceResult Bind(RidgeonState& state) const override { return BindKvrusb(state.modules, true); }

  // The export comes from the global Ridgeon state. A missing export, or a command with no hub
  // form such as ReadCapacity, fails without sending anything.
  bool Send(DeviceLink& link, const CarriedCommand& command, uint8_t* buffer) const override {
    auto send = Ridgeon().modules.userModeCmd;
    const auto& requests = command.hubRequests;
    if (!send || requests.empty()) return false;
    uint8_t scratch[8] = {};
    // Requests are data words followed by two final requests, so at least three are needed. If the
    // first word is refused, the remaining words are skipped. The middle words' results are
    // ignored either way.
    if (command.sequence == HubSequence::SectorWrite) {
      if (requests.size() < 3) return false;
      const size_t words = requests.size() - 2;
      if (send(link.handle, link.hubPort, requests[0].bytes.data(), scratch))
        for (size_t i = 1; i < words; ++i) send(link.handle, link.hubPort, requests[i].bytes.data(), scratch);
      // Both final requests are always sent, because each result is stored before they are
      // combined. Only these two decide the outcome.
      const bool first = send(link.handle, link.hubPort, requests[words].bytes.data(), scratch) != 0;
      const bool second = send(link.handle, link.hubPort, requests[words + 1].bytes.data(), scratch) != 0;
      return first && second;
    }
    // Requests run in order and stop at the first refusal. Only the last request's answer goes to
    // the caller's buffer, and only when its Length is nonzero; earlier answers land in scratch.
    for (size_t i = 0; i < requests.size(); ++i) {
      const bool last = i + 1 == requests.size();
      uint8_t* out = last && requests[i].Length() > 0 ? buffer : scratch;
      if (!send(link.handle, link.hubPort, requests[i].bytes.data(), out)) return false;
    }
    return true;
  }

  // One device per open: the hub handle is the session. Discovery (purpose
  // 0) and reselection also find its letters from the serials on its medium.
  DeviceResult Open(RidgeonState& state) const override {
    if (!state.modules.openDeviceN) return DeviceResult::KvrusbMissing;
    DeviceLink& link = state.link;
    auto& system = platform::CurrentPlatform().system;
    const bool discover = state.openPurpose == kOpenDiscover;
    uint8_t count = 0, port = 0;
    platform::Handle hub = platform::kInvalidHandle;
    // Discovery first checks that the logical-drive mask is unchanged across one tick, returning
    // NotSettled otherwise. It then asks OpenDeviceN to search every hub, while other purposes
    // open the selected index.
    if (discover) {
      // Drives still arriving would make the letter search wrong.
      const uint32_t before = platform::CurrentPlatform().storage.LogicalDrives();
      if (LogicalDrivesAfterOneTick() != before) return DeviceResult::NotSettled;
      hub = state.modules.openDeviceN(&count, &port, kProductKind, kSearchAllHubs);
    } else {
      hub = state.modules.openDeviceN(&count, &port, kProductKind, state.devices.selected);
    }
    // An invalid or null handle, or a count of zero, gives NoDevice after the debug message.
    if (hub == platform::kInvalidHandle || hub == platform::kNullHandle || count == 0) {
      system.DebugOutput("KVROpenDeviceN");
      return DeviceResult::NoDevice;
    }
    link.handle = hub;
    link.hubPort = port;
    // The session counts as open from here on, even if the descriptor read or the letter search
    // then fails.
    state.sessionOpen = true;
    if (discover) {
      state.devices.SelectAfterDiscovery(count);
      uint8_t descriptor[32] = {};
      if (!GetConfigDescriptor(link, descriptor)) return DeviceResult::CommandFailed;
      // fullSpeed is set only when descriptor byte 22 is 64; otherwise it keeps its earlier value.
      if (descriptor[22] == 64) state.fullSpeed = 1;
    }
    // Discovery and reselection rebuild the letters; every purpose then finishes with record 0,
    // since each open holds one device.
    if (discover || state.openPurpose == kOpenReselect) {
      if (const DeviceResult found = FindLetters(state); found != DeviceResult::Ok) return found;
    }
    return FinishOpen(state, state.devices.records[0]);
  }

 private:
  // Reads the identity sector and partition kind, and takes the three-bit flag from sector byte
  // 48. Record 0's letter counts and the table count are cleared, then the public side is
  // searched, then the second side. The second side starts at the security disk when logged in and
  // at kFirstAreaStart otherwise. An early failure leaves the table count at zero.
  static DeviceResult FindLetters(RidgeonState& state) {
    DeviceLink& link = state.link;
    uint8_t sector[512];
    if (!ReadIdentitySector(link, sector) || !UpdatePartitionKind(link)) return DeviceResult::CommandFailed;
    link.threeBitPixels = sector[48] == 6 ? 1 : 0;
    const int savedCount = state.devices.count;
    state.devices.count = 0;
    state.devices.records[0].firstCount = 0;
    state.devices.records[0].secondCount = 0;
    bool loggedIn = false;
    if (!ReadLoggedIn(state, loggedIn)) return DeviceResult::CommandFailed;
    LetterSearch search = AssignLetters(state, kPublicDiskStart, true, state.cdromLabel, loggedIn);
    if (search == LetterSearch::IdUnreadable) return DeviceResult::CommandFailed;
    if (search != LetterSearch::Done) return DeviceResult::PublicSideLetters;
    const uint32_t secondStart = loggedIn ? SecurityDiskStart(sector) : kFirstAreaStart;
    search = AssignLetters(state, secondStart, false, state.cdromLabel, loggedIn);
    if (search == LetterSearch::IdUnreadable) return DeviceResult::CommandFailed;
    if (search != LetterSearch::Done) return DeviceResult::SecureSideLetters;
    // The count never ends lower than it was before the search.
    state.devices.count = std::max(savedCount, state.devices.count);
    // Having no second-side letter is reported as NotSettled, not as success.
    if (state.devices.records[0].secondCount <= 0) return DeviceResult::NotSettled;
    return DeviceResult::Ok;
  }
};

}  // namespace

// One shared instance is built on first use.
const Carrier& HubPortCarrier() {
  static const HubPort carrier;
  return carrier;
}

}  // namespace kvr::device
