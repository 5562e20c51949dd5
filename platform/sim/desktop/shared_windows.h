// Top-level windows that every process joined to one served virtual PC can
// see: each desktop lists its shown top-level windows (class and title) in a
// folder of the machine's home, and messages posted to another process's
// window wait there as files until its message loop takes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::platform::sim {

class SharedWindows {
 public:
  struct Posted {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };

  explicit SharedWindows(std::string folder);

  void Publish(uintptr_t window, const std::string& className, const std::string& title);
  void Withdraw(uintptr_t window);
  // 0 when no listed window matches (class without regard to case; empty: any).
  uintptr_t Find(const std::string& className, const std::string& title) const;
  // False when no process lists that window.
  bool Post(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // What waits for `window`, oldest first.
  std::vector<Posted> Take(uintptr_t window);
  // Messages for a thread of any process on the machine (by its system
  // thread id), and what waits for one.
  void PostToThread(uint32_t thread, uint32_t message, uintptr_t wParam, intptr_t lParam);
  std::vector<Posted> TakeForThread(uint32_t thread);

 private:
  std::string WindowFile(uintptr_t window) const;
  std::string QueueFolder(uintptr_t window) const;
  std::string ThreadQueueFolder(uint32_t thread) const;
  static void Append(const std::string& queueFolder, uint32_t message, uintptr_t wParam, intptr_t lParam);
  static std::vector<Posted> TakeFrom(const std::string& queueFolder);

  std::string folder_;
};

}  // namespace kvr::platform::sim
