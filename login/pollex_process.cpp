#include "pollex_process.h"

#include <chrono>

#include "login/language_texts.h"

namespace kvr::login {

bool BinarySemaphore::TryAcquire() {
  bool expected = true;
  return available_.compare_exchange_strong(expected, false);
}

bool BinarySemaphore::Acquire(platform::Platform& platform, uint32_t timeoutMs) {
  if (TryAcquire()) return true;
  return platform.system.WaitFor([this] { return TryAcquire(); }, timeoutMs);
}

void BinarySemaphore::Release() { available_.store(true); }

void PollexProcess::Attach(const SharedSections& sections, uint32_t threadId) {
  LanguageTexts().Load(Platform());
  sections_ = sections;
  if (!Attached()) return;
  CFinger& finger = Finger();
  finger.windowsMajor = int32_t(Platform().system.Version().major);
  finger.ownerThreadId = threadId;
  // Two programs may start at once: the count at least must not lose a raise.
  if (__atomic_fetch_add(&Data().attachedProcesses, 1, __ATOMIC_SEQ_CST) == 0) InitialiseSharedFinger(finger);
  openingMutex_ = Platform().sync.CreateNamedMutex(kOpeningMutexName, false).handle;
}

void PollexProcess::Detach() {
  EndBackgroundWork();
  if (Attached()) __atomic_fetch_sub(&Data().attachedProcesses, 1, __ATOMIC_SEQ_CST);
  sections_ = {};
  LanguageTexts().Free();
  if (openingMutex_ != platform::kNullHandle) Platform().sync.CloseMutex(openingMutex_);
  openingMutex_ = platform::kNullHandle;
}

void PollexProcess::WaitWhileBusy(uint32_t stepMs, int steps) {
  for (int i = 0; i < steps && Attached() && Flags().deviceBusy; ++i) Platform().system.Sleep(stepMs);
}

void PollexProcess::WaitWhileBusy() { WaitWhileBusy(500, 10); }
void PollexProcess::WaitWhileBusyFine() { WaitWhileBusy(100, 100); }

bool PollexProcess::IsBusy() {
  if (!dialogLock_.TryAcquire()) return true;
  dialogLock_.Release();
  return false;
}

void PollexProcess::RunInBackground(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  // Threads that have ended are collected here rather than by whoever
  // started them: the host's message handler must not wait for one.
  for (auto it = background_.begin(); it != background_.end();) {
    if (*it->done) {
      it->thread.join();
      it = background_.erase(it);
    } else {
      ++it;
    }
  }
  stopBackground_ = false;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), done] {
    work();
    *done = true;
  });
  background_.push_back({std::move(thread), done});
}

void PollexProcess::EndBackgroundWork() {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  stopBackground_ = true;
  // Real time: the machine's clock may stand still while the library unloads.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (auto& background : background_) {
    while (!*background.done && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Not joined: on Windows this runs under the loader lock, which a thread
    // needs to end, and its work is over.
    background.thread.detach();
  }
  background_.clear();
}

}  // namespace kvr::login
