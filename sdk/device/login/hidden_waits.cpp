/*
 * Keeps the caller's messages flowing during a wait by running a modal dialog that is kept out of
 * sight, whose timer polls a callback. HiddenWait starts the timer when the dialog initialises. On
 * each tick it calls its check, and it ends the dialog once the check answers true or the tick
 * limit is reached, sleeping first if asked. The three public functions only choose the timer id,
 * tick length, tick count, check and final pause.
 */
#include "hidden_waits.h"

#include <functional>

#include "platform/platform.h"
#include "platform/ui.h"

namespace kvr::device {
namespace {

using platform::CurrentPlatform;
using platform::CurrentUi;
using platform::WindowRef;

constexpr uintptr_t kTickTimer = 1;

platform::DialogTemplate HiddenTemplate() {
  platform::DialogTemplate dialog;
  dialog.style = platform::style::kPopup;
  // The bounds are only a start; the window is shrunk to zero size when it initialises.
  dialog.bounds = {0, 0, 10, 10};
  return dialog;
}

// Ticks until `done` answers true or the ticks run out, then (after an
// optional pause) ends.
class HiddenWait : public platform::WindowHandler {
 public:
  HiddenWait(uintptr_t timer, uint32_t tickMs, int maximumTicks, std::function<bool()> done)
      : timer_(timer), tickMs_(tickMs), maximumTicks_(maximumTicks), done_(std::move(done)) {}

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t, bool& handled) override {
    auto& windows = CurrentUi().windows;
    if (message == platform::msg::kInitDialog) {
      // Out of sight: only its message loop matters.
      windows.Move(window, {0, 0, 0, 0});
      windows.SetTimer(window, timer_, tickMs_);
      handled = true;
      return 1;
    }
    // Other messages, and timers with another id, are left unhandled.
    if (message != platform::msg::kTimer || wParam != timer_) return 0;
    handled = true;
    ++ticks_;
    // A null check never succeeds, so the wait runs out all its ticks.
    succeeded_ = done_ && done_();
    // With 26 ticks of 3000 ms the volume wait ends after at most 78000 ms, plus the 2000 ms
    // pause.
    if (succeeded_ || ticks_ >= maximumTicks_) {
      windows.KillTimer(window, timer_);
      // The pause sleeps inside the handler, so no messages are handled during it.
      if (afterMs_) CurrentPlatform().system.Sleep(afterMs_);
      windows.EndDialog(window, platform::box::kIdOk);
    }
    return 0;
  }

  void SleepAfter(uint32_t milliseconds) { afterMs_ = milliseconds; }
  bool Succeeded() const { return succeeded_; }

 private:
  const uintptr_t timer_;
  const uint32_t tickMs_;
  const int maximumTicks_;
  std::function<bool()> done_;
  uint32_t afterMs_ = 0;
  int ticks_ = 0;
  bool succeeded_ = false;
};

}  // namespace

uint32_t LogicalDrivesAfterOneTick() {
  uint32_t drives = 0;
  // The check always answers true, so the dialog ends at the first tick, about 1000 ms in, after
  // storing the drive mask.
  HiddenWait wait(0, 1000, 1, [&drives] {
    drives = CurrentPlatform().storage.LogicalDrives();
    return true;
  });
  CurrentUi().windows.RunModal(HiddenTemplate(), 0, wait);
  return drives;
}

bool WaitForExpectedVolumes(const ExpectedVolumes& expected, const std::string& cdromLabel, bool wantPublic) {
  constexpr uint32_t kCheckMs = 3000;
  constexpr int kChecks = 26;
  constexpr uint32_t kSettleMs = 2000;
  HiddenWait wait(1, kCheckMs, kChecks, [&] { return ExpectedVolumesPresent(expected, cdromLabel, wantPublic); });
  wait.SleepAfter(kSettleMs);
  CurrentUi().windows.RunModal(HiddenTemplate(), 0, wait);
  // This reflects only the tick that ended the wait: true when the volumes were present at that
  // check.
  return wait.Succeeded();
}

void WaitBeforeUnplug(bool fullSpeed) {
  // With no check, the wait ends at the second tick, after about 8000 ms, or 10000 ms at full
  // speed.
  HiddenWait wait(1, fullSpeed ? 5000 : 4000, 2, nullptr);
  CurrentUi().windows.RunModal(HiddenTemplate(), 0, wait);
}

}  // namespace kvr::device
