// What pass-through and ASPI share: both send the command's SCSI form, traced
// when the trace is on, and both open a device by its record in the device
// table after discovery has filled it.
#pragma once

#include "carrier.h"

namespace kvr::device {

class ScsiCarrier : public Carrier {
 public:
  bool Send(DeviceLink& link, const CarriedCommand& command, uint8_t* buffer) const final;
  DeviceResult Open(RidgeonState& state) const final;

 protected:
  ~ScsiCarrier() = default;
  // The direction byte as this carrier's request block carries it; the trace
  // records whether it is 1.
  virtual uint8_t DirectionFlag(TransferDirection direction) const = 0;
  virtual bool Execute(DeviceLink& link, const ScsiCommand& command, uint8_t directionFlag,
                       uint8_t* buffer) const = 0;
  // Fills the device table (the record count starts at zero).
  virtual DeviceResult Discover(RidgeonState& state) const = 0;
  // Points the link at the record's second side; before the session counts
  // as open.
  virtual DeviceResult Attach(RidgeonState& state, const DeviceRecord& record) const = 0;
  // Whether the carrier can send at all (its exports are bound).
  virtual DeviceResult Ready(const RidgeonState& state) const = 0;
};

}  // namespace kvr::device
