// ASPI to a host adapter and target: Windows 98 and Me. ASPI has no handle;
// a session is the chosen target with its sensor powered.
#include "platform/platform.h"
#include "platform/ports/aspi.h"
#include "scsi_carrier.h"
#include "sdk/device/discovery/device_discovery.h"
#include "sdk/device/transport/device_commands.h"

namespace kvr::device {
namespace {

namespace aspi = platform::aspi;

// The command's own time-out is not used: a bounded number of short polls.
constexpr int kPolls = 200;
// Commands run one at a time per process.
uint8_t block[aspi::kExecuteBlockSize];

class Aspi final : public ScsiCarrier {
 public:
  DeviceResult Bind(RidgeonState& state) const override { return BindAspi(state.modules); }

 private:
  // 1 marks a write or a command without data.
  uint8_t DirectionFlag(TransferDirection direction) const override {
    return direction == TransferDirection::In ? 0 : 1;
  }

  bool Execute(DeviceLink& link, const ScsiCommand& command, uint8_t directionFlag, uint8_t* buffer) const override {
    auto send = Ridgeon().modules.sendAspiCommand;
    if (!send) return false;
    aspi::BuildExecute(block, link.aspiHostAdapter, link.aspiTarget,
                       directionFlag == 1 ? aspi::kFlagDataOut : aspi::kFlagDataIn, command.cdb.data(),
                       static_cast<uint8_t>(command.cdb.size()), command.byteCount, buffer);
    send(block);
    auto& system = platform::CurrentPlatform().system;
    for (int poll = 0; poll < kPolls && block[aspi::kStatus] == aspi::kStatusPending; ++poll) system.Sleep(1);
    return block[aspi::kStatus] == aspi::kStatusCompleted;
  }

  // Every target of every host adapter that answers as the bridge; its
  // letters come from the volume serials on its medium.
  DeviceResult Discover(RidgeonState& state) const override {
    DeviceLink& link = state.link;
    const uint32_t info = state.modules.getAspiSupportInfo();
    if (((info >> 8) & 0xFF) != aspi::kStatusCompleted) return DeviceResult::NoHostAdapter;
    const int adapters = info & 0xFF;
    for (int adapter = 0; adapter < adapters; ++adapter)
      for (int target = 0; target < 8; ++target) {
        link.aspiHostAdapter = static_cast<uint8_t>(adapter);
        link.aspiTarget = static_cast<uint8_t>(target);
        if (const DeviceResult found = DiscoverTarget(state); found != DeviceResult::Ok) return found;
      }
    return DeviceResult::Ok;
  }

  static DeviceResult DiscoverTarget(RidgeonState& state) {
    DeviceLink& link = state.link;
    uint8_t inquiry[80] = {};
    if (!Inquiry(link, inquiry) || !IsBridge(inquiry)) return DeviceResult::Ok;
    if (!Inquiry(link, inquiry) || !UpdatePartitionKind(link)) return DeviceResult::CommandFailed;
    bool loggedIn = false;
    if (!ReadLoggedIn(state, loggedIn)) return DeviceResult::CommandFailed;
    LetterSearch search = LetterSearch::Done;
    DeviceResult failure = DeviceResult::SecureSideLetters;
    if (inquiry[42] != 0) {
      search = AssignLetters(state, kPublicDiskStart, true, state.cdromLabel, loggedIn);
    } else {
      uint32_t secondStart = kFirstAreaStart;
      if (loggedIn) {
        uint8_t sector[512];
        if (!ReadIdentitySector(link, sector)) return DeviceResult::CommandFailed;
        secondStart = SecurityDiskStart(sector);
      } else {
        failure = DeviceResult::PublicSideLetters;
      }
      search = AssignLetters(state, secondStart, false, state.cdromLabel, loggedIn);
      if (search == LetterSearch::Done && link.windows == WindowsFamily::Windows98)
        search = AssignLetters(state, kPublicDiskStart, true, state.cdromLabel, loggedIn);
    }
    if (search == LetterSearch::IdUnreadable) return DeviceResult::CommandFailed;
    return search == LetterSearch::Done ? DeviceResult::Ok : failure;
  }

  // The session's target is the one of the record's second side.
  DeviceResult Attach(RidgeonState& state, const DeviceRecord& record) const override {
    state.link.aspiHostAdapter = record.secondAspi[0];
    state.link.aspiTarget = record.secondAspi[1];
    return DeviceResult::Ok;
  }

  DeviceResult Ready(const RidgeonState& state) const override {
    return state.modules.sendAspiCommand ? DeviceResult::Ok : DeviceResult::AspiMissing;
  }
};

}  // namespace

const Carrier& AspiCarrier() {
  static const Aspi carrier;
  return carrier;
}

}  // namespace kvr::device
