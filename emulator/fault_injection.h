// Faults a test can plant in a device: the next commands of a kind fail,
// answer short, or the device vanishes at a chosen command.
//
// A rule matches SCSI commands by their leading bytes ("scsi:CF31" matches
// raw reads, "scsi:28" READ(10), "scsi" any command) or control requests by
// their value word ("usb:CF21", "usb" any), or everything ("any").
// The rule lets `skip` matching commands pass, then acts on the next `count`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/device_endpoint.h"

namespace kvr::emulator {

enum class FaultAction {
  Fail,    // SCSI: CHECK CONDITION, hardware error; control: stall
  Short,   // the data phase moves half the bytes (rounded down)
  Vanish,  // the device is unplugged before the command runs
};

struct FaultRule {
  bool scsi = true;
  bool usb = true;
  std::vector<uint8_t> scsiPrefix;  // leading CDB bytes; empty matches any
  int usbValue = -1;                // the setup packet's value word; -1 matches any
  FaultAction action = FaultAction::Fail;
  int skip = 0;
  int count = 1;

  // "<what>:<action>[:count[:skip]]" where what is "any", "scsi[:HEX]" or "usb[:HEX]"
  // written as e.g. "scsi=CF31", and action "fail", "short" or "vanish".
  static bool Parse(const std::string& text, FaultRule* rule, std::string* error);
  std::string Describe() const;
};

class FaultInjector {
 public:
  void Add(const FaultRule& rule) { rules_.push_back(rule); }
  void Clear() { rules_.clear(); }
  const std::vector<FaultRule>& Rules() const { return rules_; }

  // The fault planted for this command, if any; consumes it.
  bool TakeForScsi(const uint8_t* cdb, size_t cdbLength, FaultAction* action);
  bool TakeForControl(const UsbSetupPacket& setup, FaultAction* action);

 private:
  bool Take(bool (*matches)(const FaultRule&, const void*), const void* what, FaultAction* action);

  std::vector<FaultRule> rules_;
};

}  // namespace kvr::emulator
