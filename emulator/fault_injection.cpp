/*
 * Parses and applies fault rules of the form what:action[:count[:skip]]. A rule matches SCSI
 * commands by a CDB prefix, control transfers by their setup value word, or both. FaultInjector
 * keeps the rules in order, and each SCSI command or control request asks Take for the action of
 * the first rule that matches. Skips are used up before the rule fires, and it is removed once its
 * count runs out. Describe writes a rule back in the same text form with count and skip always
 * included.
 */
#include "emulator/fault_injection.h"

#include <cstdlib>
#include <sstream>

#include "emulator/device_settings.h"

namespace kvr::emulator {

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

bool ParseCount(const std::string& text, int* out) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // Accepts only whole decimal text from 0 to 1,000,000; an empty string, trailing characters or a
  // negative value is rejected.
  if (text.empty() || *end != '\0' || value < 0 || value > 1000000) return false;
  *out = static_cast<int>(value);
  return true;
}

struct ScsiCommand {
  const uint8_t* cdb;
  size_t length;
};

}  // namespace

bool FaultRule::Parse(const std::string& text, FaultRule* rule, std::string* error) {
  std::vector<std::string> parts = Split(text, ':');
  if (parts.size() < 2 || parts.size() > 4) {
    *error = "a fault is <what>:<action>[:count[:skip]], e.g. scsi=CF31:fail:2";
    return false;
  }
  FaultRule r;
  std::string what = parts[0], argument;
  size_t equals = what.find('=');
  if (equals != std::string::npos) {
    argument = what.substr(equals + 1);
    what = what.substr(0, equals);
  }
  // Plain "any" leaves both the SCSI and USB flags set, so the rule matches every request.
  if (what == "any" && argument.empty()) {
  } else if (what == "scsi") {
    r.usb = false;
    r.scsiPrefix.resize(argument.size() / 2);
    // The hex must have an even number of digits; each pair becomes one prefix byte that the CDB
    // must start with.
    if (argument.size() % 2 != 0 || !FromHex(argument, r.scsiPrefix.data(), r.scsiPrefix.size())) {
      *error = "scsi=<hex bytes>, e.g. scsi=CF31";
      return false;
    }
  } else if (what == "usb") {
    r.scsi = false;
    if (!argument.empty()) {
      uint8_t value[2];
      if (!FromHex(argument, value, 2)) {
        *error = "usb=<value word in hex>, e.g. usb=CF21";
        return false;
      }
      // The value word is read from four hex digits, first byte high: usb=CF21 gives 0xCF21.
      r.usbValue = (value[0] << 8) | value[1];
    }
  } else {
    *error = "what must be any, scsi[=HEX] or usb[=HEX]";
    return false;
  }
  if (parts[1] == "fail")
    r.action = FaultAction::Fail;
  else if (parts[1] == "short")
    r.action = FaultAction::Short;
  else if (parts[1] == "vanish")
    r.action = FaultAction::Vanish;
  else {
    *error = "action must be fail, short or vanish";
    return false;
  }
  if ((parts.size() > 2 && !ParseCount(parts[2], &r.count)) || (parts.size() > 3 && !ParseCount(parts[3], &r.skip))) {
    *error = "count and skip must be numbers";
    return false;
  }
  *rule = r;
  return true;
}

std::string FaultRule::Describe() const {
  std::string text = scsi && usb ? "any" : scsi ? "scsi" : "usb";
  if (scsi && !usb && !scsiPrefix.empty()) text += "=" + ToHex(scsiPrefix.data(), scsiPrefix.size());
  if (usb && !scsi && usbValue >= 0) {
    uint8_t value[2] = {static_cast<uint8_t>(usbValue >> 8), static_cast<uint8_t>(usbValue)};
    text += "=" + ToHex(value, 2);
  }
  text += action == FaultAction::Fail ? ":fail" : action == FaultAction::Short ? ":short" : ":vanish";
  return text + ":" + std::to_string(count) + ":" + std::to_string(skip);
}

bool FaultInjector::Take(bool (*matches)(const FaultRule&, const void*), const void* what, FaultAction* action) {
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!matches(*it, what)) continue;
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    *action = it->action;
    // The count is decremented before the check, so a rule with count 0 or 1 fires once and is
    // then removed. Example: scsi=CF31:fail:2:1 lets the first matching command through, fails the
    // next two and then disappears.
    if (--it->count <= 0) rules_.erase(it);
    return true;
  }
  return false;
}

bool FaultInjector::TakeForScsi(const uint8_t* cdb, size_t cdbLength, FaultAction* action) {
  ScsiCommand command{cdb, cdbLength};
  // A capture-free lambda converts to the plain function pointer Take expects; the CDB and its
  // length travel together through the void pointer.
  return Take(
      [](const FaultRule& rule, const void* what) {
        auto* c = static_cast<const ScsiCommand*>(what);
        // A prefix longer than the CDB can never match.
        if (!rule.scsi || rule.scsiPrefix.size() > c->length) return false;
        for (size_t i = 0; i < rule.scsiPrefix.size(); ++i)
          if (c->cdb[i] != rule.scsiPrefix[i]) return false;
        return true;
      },
      &command, action);
}

bool FaultInjector::TakeForControl(const UsbSetupPacket& setup, FaultAction* action) {
  return Take(
      [](const FaultRule& rule, const void* what) {
        auto* s = static_cast<const UsbSetupPacket*>(what);
        // A negative usbValue means the rule was given no value and matches every control request.
        return rule.usb && (rule.usbValue < 0 || rule.usbValue == s->value);
      },
      &setup, action);
}

}  // namespace kvr::emulator
