// The virtual PC: a simulated Windows host whose state lives in a home
// folder. It is the second adapter of every port.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim_registry.h"

namespace kvr::platform::sim {

class SimSystem final : public SystemPort {
 public:
  void DebugOutput(const std::string& text) override;
  // What was sent to the debugger so far (tests read it).
  std::vector<std::string> DebugLines() const;
  void ClearDebugLines();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class VirtualPc {
 public:
  // An empty home keeps everything in memory.
  explicit VirtualPc(std::string home = {});

  const std::string& Home() const { return home_; }
  SimRegistry& Registry() { return registry_; }
  SimSystem& System() { return system_; }
  Platform& AsPlatform() { return platform_; }

 private:
  std::string home_;
  SimRegistry registry_;
  SimSystem system_;
  Platform platform_;
};

}  // namespace kvr::platform::sim
