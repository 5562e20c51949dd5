// The three ways a command reaches the device, behind one interface: SCSI
// pass-through on a volume handle, ASPI to a host adapter and target, and
// control requests to the device's hub port through KVRUSB. The library
// picks one when it starts (DeviceLink::carrier). A command operation
// describes its command once, in the forms the carriers take, and the chosen
// carrier sends its own form; a new operation needs nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sdk/device/commands/vendor_commands.h"
#include "sdk/device/device_result.h"
#include "sdk/device/ridgeon_state.h"

namespace kvr::device {

// How the hub port sends a command's requests.
enum class HubSequence : uint8_t {
  // In order, stopping at the first failure; the last one's data is the answer.
  StopAtFirstFailure,
  // A sector write: the data words go out only after the first one was taken
  // and their answers are not checked; the two closing requests decide.
  SectorWrite,
};

// One command in the forms the carriers take. A form left out is one the
// carrier cannot send: the command fails there.
struct CarriedCommand {
  std::optional<ScsiCommand> scsi;
  std::vector<UserModeRequest> hubRequests;
  HubSequence sequence = HubSequence::StopAtFirstFailure;
};

class Carrier {
 public:
  // Binds the carrier's exports from the modules loaded at start.
  virtual DeviceResult Bind(RidgeonState& state) const = 0;
  // Finds the devices when the open purpose asks for it, then opens the
  // selected one with its sensor powered.
  virtual DeviceResult Open(RidgeonState& state) const = 0;
  // Sends the command in this carrier's form, into or out of `buffer`.
  virtual bool Send(DeviceLink& link, const CarriedCommand& command, uint8_t* buffer) const = 0;

 protected:
  ~Carrier() = default;
};

const Carrier& CarrierOf(CarrierKind kind);
const Carrier& PassThroughCarrier();
const Carrier& AspiCarrier();
const Carrier& HubPortCarrier();

// The command on the link's carrier; true on success.
inline bool Send(DeviceLink& link, const CarriedCommand& command, uint8_t* buffer) {
  return CarrierOf(link.carrier).Send(link, command, buffer);
}

}  // namespace kvr::device
