// The three ways a command reaches the device, behind one interface: SCSI
// pass-through on a volume handle, ASPI, and requests through a hub port with
// KVRUSB. The library picks one when it starts (DeviceLink::carrier); a
// command operation describes its command once, in every form a carrier
// takes, and the chosen carrier sends its own form.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sdk/device/commands/vendor_commands.h"
#include "sdk/device/ridgeon_state.h"

namespace kvr::device {

// How the user-mode carrier sends a command's requests.
enum class RequestSequence : uint8_t {
  // In order, stopping at the first failure; the last one's data is the answer.
  StopAtFirstFailure,
  // A sector write: the data words go out only after the first one was taken
  // and their answers are not checked; the two closing requests decide.
  SectorWrite,
};

// One command in the forms the carriers take. A form left out is a command
// that carrier cannot send (it fails).
struct CarriedCommand {
  std::optional<ScsiCommand> scsi;
  std::optional<std::vector<UserModeRequest>> userMode;
  RequestSequence sequence = RequestSequence::StopAtFirstFailure;
};

class Carrier {
 public:
  virtual ~Carrier() = default;
  // Binds the carrier's exports from the modules loaded at start: 1, or -8
  // (ASPI) / -7 (KVRUSB) when they are missing.
  virtual int Bind(RidgeonState& state) const = 0;
  // Finds the devices when the open purpose asks for it, then opens the
  // selected one: 1, or the open's failure code.
  virtual int Open(RidgeonState& state) const = 0;
  // Sends the command in this carrier's form into or out of `buffer`.
  virtual bool Send(DeviceLink& link, const CarriedCommand& command, uint8_t* buffer) const = 0;
};

const Carrier& CarrierOf(const DeviceLink& link);

}  // namespace kvr::device
