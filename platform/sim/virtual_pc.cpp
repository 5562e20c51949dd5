#include "virtual_pc.h"

#include <cstdio>
#include <cstdlib>

namespace kvr::platform::sim {

void SimSystem::DebugOutput(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(text);
  // Like a debugger attached to the process, when asked for.
  if (std::getenv("KVR_SHOW_DEBUG_OUTPUT")) std::fprintf(stderr, "[debug] %s\n", text.c_str());
}

std::vector<std::string> SimSystem::DebugLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void SimSystem::ClearDebugLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

VirtualPc::VirtualPc(std::string home)
    : home_(std::move(home)),
      registry_(home_.empty() ? std::string() : home_ + "/registry.reg"),
      platform_{registry_, system_} {}

}  // namespace kvr::platform::sim
