// Runs a dialog's modal loop on a thread of its own while a test drives its
// controls through the windows port (the same on real windows and on the
// virtual desktop). The dialog paints itself in one flat colour and keeps
// the commands and WM_USER + 1 messages its controls send.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui.h"

namespace kvr::testing {

class DialogRunner : public platform::WindowHandler {
 public:
  static constexpr uint32_t kEnd = platform::msg::kUser + 100;

  DialogRunner(platform::Ui& ui, platform::DialogTemplate dialog, std::function<void(platform::WindowRef)> onInit)
      : ui_(ui), onInit_(std::move(onInit)) {
    result_ = std::async(std::launch::async, [this, dialog] { return ui_.windows.RunModal(dialog, 0, *this); });
    std::unique_lock<std::mutex> lock(mutex_);
    started_.wait(lock, [this] { return window_ != 0; });
  }
  ~DialogRunner() override { End(); }

  platform::WindowRef Dialog() const { return window_; }
  platform::WindowRef Control(int id) const { return ui_.windows.Control(window_, id); }
  std::vector<std::pair<uint32_t, uintptr_t>> Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  void SetBackground(platform::Colour colour) { background_ = colour; }

  // A mouse message straight to a control, at a point of its client area.
  // The pointer goes there first: real windows hear of the pointer from the system too.
  void Mouse(platform::WindowRef control, uint32_t message, int x, int y) {
    platform::Rect screen = ui_.windows.ScreenRect(control);
    ui_.windows.MovePointer({screen.left + x, screen.top + y});
    ui_.windows.Send(control, message, message == platform::msg::kLeftUp ? 0 : 1, platform::PackPoint(x, y));
  }
  // What is on the screen once waiting paints are done. Under Wine on X a
  // paint asked for from the test's thread can land a little after the
  // dialog's thread has settled, so the pixel counts once two readings 10 ms
  // apart agree (for at most a second).
  platform::Colour Pixel(platform::WindowRef window, int x, int y) {
    Settle();
    platform::Colour seen = ui_.windows.WindowCanvas(window)->Pixel({x, y}) & 0xFFFFFF;
    for (int reading = 0; reading < 100; ++reading) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Settle();
      const platform::Colour now = ui_.windows.WindowCanvas(window)->Pixel({x, y}) & 0xFFFFFF;
      if (now == seen) break;
      seen = now;
    }
    return seen;
  }
  // Paints what is waiting to be painted.
  void Settle() { ui_.windows.Send(window_, kSettle, 0, 0); }

  void End() {
    if (ended_.exchange(true)) return;
    ui_.windows.Post(window_, kEnd, 0, 0);
    result_.wait();
  }

  intptr_t OnMessage(platform::WindowRef window, uint32_t message, uintptr_t wParam, intptr_t,
                     bool& handled) override {
    namespace msg = platform::msg;
    switch (message) {
      case msg::kInitDialog:
        // The controls come once the modal loop runs and the dialog is on
        // the screen, so that their first snapshot holds the dialog's colour.
        ui_.windows.Post(window, kShown, 0, 0);
        return 1;
      case kShown:
        handled = true;
        ui_.windows.Update(window);
        if (onInit_) onInit_(window);
        ui_.windows.Invalidate(window);
        ui_.windows.Update(window);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          window_ = window;
        }
        started_.notify_all();
        return 0;
      case msg::kEraseBackground: {
        handled = true;
        auto canvas = ui_.windows.WindowCanvas(window);
        platform::Size size = canvas->Extent();
        canvas->Fill({0, 0, size.width, size.height}, background_);
        return 1;
      }
      case msg::kCommand:
      case msg::kUser + 1: {
        handled = true;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back({message, wParam});
        return 0;
      }
      case kSettle:
        handled = true;
        ui_.windows.Update(window);
        return 0;
      case kEnd:
        handled = true;
        ui_.windows.EndDialog(window, 0);
        return 0;
      default: return 0;
    }
  }

 private:
  static constexpr uint32_t kSettle = platform::msg::kUser + 101;
  static constexpr uint32_t kShown = platform::msg::kUser + 102;

  platform::Ui& ui_;
  std::function<void(platform::WindowRef)> onInit_;
  std::future<intptr_t> result_;
  std::mutex mutex_;
  std::condition_variable started_;
  platform::WindowRef window_ = 0;
  std::vector<std::pair<uint32_t, uintptr_t>> received_;
  std::atomic<platform::Colour> background_{0x606060};
  std::atomic<bool> ended_{false};
};

}  // namespace kvr::testing
