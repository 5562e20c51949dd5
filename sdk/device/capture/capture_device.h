// What the capture road needs of the device, the clock and the caller's
// thread: narrow enough that the road's decisions can be driven by scripted
// frames, and implemented over the link for real captures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdk/device/commands/vendor_commands.h"

namespace kvr::device {

struct RidgeonState;

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  // One frame captured with these registers, decoded; nothing on failure.
  virtual std::optional<std::vector<uint8_t>> Capture(const CaptureRegisters& registers) = 0;
  // `frames` frames from the device's frame buffer, decoded and appended to
  // `store`; false on failure.
  virtual bool ReadFrames(int frames, std::vector<uint8_t>& store) = 0;
  virtual bool SetControlState(uint8_t state) = 0;
  virtual uint32_t TickCount() = 0;
  virtual void ProcessPendingMessages() = 0;
  virtual void DebugOutput(const std::string& text) = 0;
};

// The device of the open session, through the link's carrier and the
// platform's clock.
class LinkCaptureDevice final : public CaptureDevice {
 public:
  explicit LinkCaptureDevice(RidgeonState& state) : state_(state) {}
  std::optional<std::vector<uint8_t>> Capture(const CaptureRegisters& registers) override;
  bool ReadFrames(int frames, std::vector<uint8_t>& store) override;
  bool SetControlState(uint8_t state) override;
  uint32_t TickCount() override;
  void ProcessPendingMessages() override;
  void DebugOutput(const std::string& text) override;

 private:
  RidgeonState& state_;
};

}  // namespace kvr::device
