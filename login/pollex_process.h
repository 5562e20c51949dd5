// What each process that loads SensorPollex keeps for itself: where the
// shared sections are, the two in-process locks, and the mutex that tells
// other programs the library is loaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "login/shared_sections.h"
#include "platform/platform.h"

namespace kvr::login {

inline constexpr char kOpeningMutexName[] = "KVRRX720Opening";

// An unnamed semaphore with count 1 and maximum 1.
class BinarySemaphore {
 public:
  bool TryAcquire();
  // Waits on the machine's clock.
  bool Acquire(platform::Platform& platform, uint32_t timeoutMs);
  // A release while free leaves it free: the count never exceeds 1.
  void Release();

 private:
  std::atomic<bool> available_{true};
};

class PollexProcess {
 public:
  // Without a platform of its own it follows the process's current one.
  PollexProcess() = default;
  explicit PollexProcess(platform::Platform& platform) : platform_(&platform) {}

  // Joins the shared sections. The process that raises the attach count from
  // 0 sets the shared record up; later ones leave it as it is.
  void Attach(const SharedSections& sections, uint32_t threadId);
  void Detach();
  bool Attached() const { return sections_.data != nullptr; }

  CFinger& Finger() { return sections_.data->finger; }
  SharedData& Data() { return *sections_.data; }
  DeviceFlags& Flags() { return *sections_.flags; }
  BinarySemaphore& DialogLock() { return dialogLock_; }
  BinarySemaphore& ExtractLock() { return extractLock_; }
  platform::Platform& Platform() { return platform_ ? *platform_ : platform::CurrentPlatform(); }

  // Before an SDK call: wait while another process opens the sensor, but
  // never forever; the flag is only advisory.
  void WaitWhileBusy();
  // The finer form for the LED, label, device-selection and device-count calls.
  void WaitWhileBusyFine();
  // True while this process holds the dialog lock.
  bool IsBusy();

  // Short work on a thread of its own (the unplug check). It should end soon
  // once StopRequested says so: Detach asks it to and waits a while for it.
  void RunInBackground(std::function<void()> work);
  bool StopRequested() const { return stopBackground_; }

 private:
  void WaitWhileBusy(uint32_t stepMs, int steps);
  void EndBackgroundWork();

  struct BackgroundThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex backgroundMutex_;
  std::vector<BackgroundThread> background_;
  std::atomic<bool> stopBackground_{false};

  platform::Platform* platform_ = nullptr;
  SharedSections sections_;
  BinarySemaphore dialogLock_;
  BinarySemaphore extractLock_;
  platform::Handle openingMutex_ = platform::kNullHandle;
};

}  // namespace kvr::login
