/*
 * Shows each opened folder as a modal dialog of class CabinetWClass, each on its own thread. The
 * threads share one State: the set of open windows, the count of running threads and a refresh
 * counter per path. Open records the path and, when a WindowPort is set, starts a thread that runs
 * Show. The handler adds its window on init, counts F5 presses and ends the dialog on close.
 * CloseAll posts close to each open window until no thread is running, then joins the threads;
 * ShowOn and the destructor run it before switching or leaving.
 */
#include "folder_windows.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kvr::platform::sim {
namespace {
constexpr uintptr_t kRefreshKey = 0x74;  // VK_F5
}  // namespace

struct FolderWindows::State {
  struct Handler : WindowHandler {
    State* state = nullptr;
    std::string path;
    // The lock is not held into EndDialog: ending sends this window more messages.
    intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t, bool& handled) override {
      switch (message) {
        case msg::kInitDialog: {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->open.insert(window);
          break;
        }
        case msg::kKeyDown: {
          std::lock_guard<std::mutex> lock(state->mutex);
          // Every key down is marked handled, but only F5 counts. The counter is kept per path, so
          // two windows of one folder add to one count.
          if (wParam == kRefreshKey) ++state->refreshes[path];
          handled = true;
          break;
        }
        case msg::kClose: {
          {
            std::lock_guard<std::mutex> lock(state->mutex);
            // The window leaves the open set before it ends, so CloseAll stops posting to it.
            state->open.erase(window);
          }
          state->windows->EndDialog(window, box::kIdCancel);
          handled = true;
          break;
        }
        default:
          break;
      }
      return 0;
    }
  };

  void Show(const std::string& path) {
    DialogTemplate folder;
    folder.className = "CabinetWClass";
    folder.title = path;
    folder.bounds = {0, 0, 260, 160};
    ControlTemplate contents;
    contents.className = "Static";
    contents.text = path;
    contents.bounds = {8, 8, 240, 140};
    folder.controls = {contents};
    Handler handler;
    handler.state = this;
    handler.path = path;
    windows->RunModal(folder, 0, handler);
    std::lock_guard<std::mutex> lock(mutex);
    // The count drops only after RunModal returns, so CloseAll keeps posting until this window's
    // loop has finished.
    --running;
  }

  // Closes what is open and waits for every window's thread.
  void CloseAll() {
    // A thread may not have reached init yet, so its window is not in the open set. The loop
    // therefore polls every 2 ms and posts close again until the running count reaches 0.
    for (;;) {
      std::vector<WindowRef> shown;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (running == 0) break;
        shown.assign(open.begin(), open.end());
      }
      for (WindowRef window : shown) windows->Post(window, msg::kClose, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& thread : threads) thread.join();
    threads.clear();
  }

  WindowPort* windows = nullptr;
  mutable std::mutex mutex;
  int running = 0;
  std::set<WindowRef> open;
  std::map<std::string, int> refreshes;
  std::vector<std::thread> threads;
};

FolderWindows::FolderWindows() : state_(std::make_shared<State>()) {}

FolderWindows::~FolderWindows() {
  if (state_->windows) state_->CloseAll();
}

void FolderWindows::ShowOn(WindowPort* windows) {
  if (state_->windows) state_->CloseAll();
  state_->windows = windows;
}

void FolderWindows::Open(const std::string& path) {
  State& state = *state_;
  std::lock_guard<std::mutex> lock(state.mutex);
  // emplace keeps an existing count, so opening a folder again does not reset its refreshes. A
  // path recorded while no port is set reports 0.
  state.refreshes.emplace(path, 0);
  if (!state.windows) return;
  ++state.running;
  // The thread refers to State by reference. Threads are joined in CloseAll, which the destructor
  // runs whenever a WindowPort is set.
  state.threads.emplace_back([&state, path] { state.Show(path); });
}

int FolderWindows::Refreshes(const std::string& path) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto found = state_->refreshes.find(path);
  return found == state_->refreshes.end() ? -1 : found->second;
}

}  // namespace kvr::platform::sim
