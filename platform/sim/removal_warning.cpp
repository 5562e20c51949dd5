/*
 * Shows the unsafe-removal dialog a delay of machine time after a volume leaves. The constructor
 * points the machine's surprise-removal sink at State::VolumeLeft, which starts one thread per
 * warning; that thread sleeps on the machine clock until due, then runs a modal dialog on the
 * window port ShowOn set. State is shared: the sink holds it weakly, each thread strongly, and its
 * mutex guards pending, running, shown, open and threads. CloseAll, called from ShowOn and the
 * destructor, presses OK on open warnings and joins every thread.
 */
#include "removal_warning.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "machine.h"
#include "sim_ports.h"

namespace kvr::platform::sim {

struct RemovalWarnings::State : public std::enable_shared_from_this<State> {
  State(Machine& machine, SimSystem& system) : machine(machine), system(system) {}

  // Ends at OK, as the system's dialog does.
  struct Handler : WindowHandler {
    // Set before RunModal; the dialog's messages arrive while Show is still on the stack, so the
    // pointer stays valid for them.
    State* state = nullptr;
    intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t, bool& handled) override {
      // Each dialog's init records its window, so CloseAll can press OK on it, and counts toward
      // Shown.
      if (message == msg::kInitDialog) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->open.insert(window);
        ++state->shown;
      } else if (message == msg::kCommand && (wParam & 0xFFFF) == box::kIdOk) {
        handled = true;
        {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->open.erase(window);
        }
        state->windows.load()->EndDialog(window, box::kIdOk);
      }
      return 0;
    }
  };

  void VolumeLeft() {
    const WindowsRelease release = machine.Release();
    // Releases that do not warn return before taking the lock.
    if (!Warns(release)) return;
    std::lock_guard<std::mutex> lock(mutex);
    // One warning for the volumes that leave together.
    if (!windows.load() || pending) return;
    pending = true;
    // The due time is machine time: with the 300 ms default and the clock at 5000, the warning is
    // due at 5300, however fast the clock runs.
    const uint64_t due = machine.Clock().NowMilliseconds() + delayMs;
    const std::string title = Title(system.DefaultLanguageId(), release);
    // running counts threads not yet finished; CloseAll waits for it to reach zero before joining.
    ++running;
    // The captured shared_ptr keeps State alive for the thread's whole run.
    threads.emplace_back([self = shared_from_this(), due, title] {
      self->Show(due, title);
      std::lock_guard<std::mutex> lock(self->mutex);
      --self->running;
    });
  }

  // Runs on the warning's thread: waits in machine time until due or stopping, clears pending so
  // the next removal can warn again, then blocks in RunModal until OK.
  void Show(uint64_t due, const std::string& title) {
    while (!stopping && machine.Clock().NowMilliseconds() < due) machine.Clock().SleepUntilOrNotified(due);
    WindowPort* screen = windows.load();
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending = false;
    }
    // A stop requested during the wait, or no screen, ends the thread without a dialog.
    if (stopping || !screen) return;
    DialogTemplate warning;
    warning.title = title;
    warning.bounds = {0, 0, 220, 70};
    ControlTemplate text;
    text.className = "Static";
    text.text = "A device was removed without being stopped first.";
    text.bounds = {10, 10, 200, 16};
    ControlTemplate ok;
    ok.id = box::kIdOk;
    ok.className = "Button";
    ok.text = "OK";
    ok.bounds = {80, 46, 60, 14};
    warning.controls = {text, ok};
    Handler handler;
    handler.state = this;
    screen->RunModal(warning, 0, handler);
  }

  // Closes what is shown and waits for every warning's thread.
  void CloseAll() {
    // With stopping set, a Show thread that Notify wakes leaves its wait and shows no dialog.
    stopping = true;
    for (;;) {
      std::vector<WindowRef> shown;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Repeats until every thread has decremented running; each round posts OK to the dialogs
        // open at that moment.
        if (running == 0) break;
        shown.assign(open.begin(), open.end());
      }
      // A warning may open after this look: ask again until its thread ends.
      for (WindowRef window : shown) windows.load()->Post(window, msg::kCommand, box::kIdOk, 0);
      // Notify wakes Show threads still waiting for their due time.
      machine.Clock().Notify();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<std::thread> ended;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Threads are swapped out under the lock but joined outside it, because each thread takes
      // the mutex as it finishes.
      ended.swap(threads);
    }
    for (auto& thread : ended) thread.join();
    // Cleared so later removals can schedule warnings again.
    stopping = false;
  }

  Machine& machine;
  SimSystem& system;
  std::atomic<WindowPort*> windows{nullptr};
  std::atomic<bool> stopping{false};
  std::atomic<uint32_t> delayMs{kDefaultDelayMs};
  std::mutex mutex;
  bool pending = false;
  int running = 0;
  int shown = 0;
  std::set<WindowRef> open;
  std::vector<std::thread> threads;
};

RemovalWarnings::RemovalWarnings(Machine& machine, SimSystem& system)
    : state_(std::make_shared<State>(machine, system)) {
  // The sink holds only a weak pointer, so a removal reported after the State is gone does
  // nothing.
  std::weak_ptr<State> weak = state_;
  machine.SetSurpriseRemovalSink([weak](char) {
    if (auto state = weak.lock()) state->VolumeLeft();
  });
}

RemovalWarnings::~RemovalWarnings() {
  // The sink is cleared first so no new warning starts while CloseAll drains the threads.
  state_->machine.SetSurpriseRemovalSink(nullptr);
  if (state_->windows.load()) state_->CloseAll();
}

void RemovalWarnings::ShowOn(WindowPort* windows) {
  // Warnings on the old screen are closed before the new one takes effect.
  if (state_->windows.load()) state_->CloseAll();
  state_->windows = windows;
}

void RemovalWarnings::SetDelay(uint32_t milliseconds) { state_->delayMs = milliseconds; }

int RemovalWarnings::Shown() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->shown;
}

// Windows' own titles. Ridgeon's watcher keeps its table of them apart
// (sdk/device/login/media_change.cpp) on purpose: the virtual PC plays the
// system, and one shared table would let a wrong title pass on both sides.
std::string RemovalWarnings::Title(uint16_t language, WindowsRelease release) {
  // Chooses by language id; any id not listed falls back to the default title.
  switch (language) {
    case 0x0804:
    case 0x0C04:
      return "不安全的设备删除";
    case 0x0404:
    case 0x1004:
    case 0x1404:
      // For these ids the wording also depends on the release: Win2000 and Win2000Sp4 get one
      // title, every other release the other.
      return release == WindowsRelease::Win2000 || release == WindowsRelease::Win2000Sp4 ? "不安全的移除裝置"
                                                                                          : "非安全方式移除裝置";
    case 0x0410:
    case 0x0810:
      return "Rimozione non sicura dell'hardware";
    case 0x0412:
      return "장치 제거 안전하지 않음";
    default:
      return "Unsafe Removal of Device";
  }
}

// Only the four releases listed warn; every other value returns false.
bool RemovalWarnings::Warns(WindowsRelease release) {
  switch (release) {
    case WindowsRelease::Win2000:
    case WindowsRelease::Win2000Sp4:
    case WindowsRelease::XpSp1:
    case WindowsRelease::XpSp2:
      return true;
    default:
      return false;
  }
}

}  // namespace kvr::platform::sim
