// The virtual desktop: the virtual PC's windows and drawing. A window tree
// with classes, titles, ids, styles and states; message queues per thread;
// modal loops, timers and message pumps that run on the machine's clock;
// software drawing into one 32-bit surface per top-level window, and PNG
// screenshots of any window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/png/png_file.h"
#include "platform/ports/device_broadcast.h"
#include "platform/sim/desktop/pixel_canvas.h"
#include "platform/sim/desktop/shared_windows.h"
#include "platform/sim/sim_clock.h"
#include "platform/ui.h"

namespace kvr::platform::sim {

class VirtualDesktop : public WindowPort, public DrawingPort {
 public:
  explicit VirtualDesktop(SimClock& clock, Size screen = {1024, 768});
  // Timers on another clock: machine milliseconds from `now` (a served
  // machine's tick count, say).
  explicit VirtualDesktop(std::function<uint64_t()> now, Size screen = {1024, 768});
  ~VirtualDesktop() override;

  Ui& AsUi() { return ui_; }
  // From now on shown top-level windows are listed in `folder` (in the home
  // of a served virtual PC), so that other processes joined to it find them
  // and post to them, and this desktop finds and posts to theirs.
  void ShareWindowsIn(const std::string& folder);
  // The machine's side of device broadcasts: each top-level window gets a
  // window of the machine, and what the machine broadcasts to it arrives as
  // kDeviceChange in the window's message loop.
  struct DeviceWindows {
    std::function<Handle()> create;
    std::function<std::vector<DeviceChangeEvent>(Handle)> take;
    std::function<void(Handle)> destroy;
  };
  void JoinDeviceBroadcasts(DeviceWindows machine);
  // The clock it was made with; null when it follows a clock elsewhere.
  SimClock* Clock() { return clock_; }

  // WindowPort
  intptr_t RunModal(const DialogTemplate& dialog, WindowRef owner, WindowHandler& handler) override;
  void EndDialog(WindowRef dialog, intptr_t result) override;
  int MessageBox(WindowRef owner, const std::string& text, const std::string& title, uint32_t flags) override;
  WindowRef CreateControl(WindowRef parent, const ControlTemplate& control) override;
  WindowRef Control(WindowRef dialog, int id) override;
  int ControlId(WindowRef window) override;
  WindowRef Parent(WindowRef window) override;
  void Subclass(WindowRef control, WindowHandler& handler) override;
  intptr_t Send(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool Post(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void SetTimer(WindowRef window, uintptr_t id, uint32_t milliseconds) override;
  void KillTimer(WindowRef window, uintptr_t id) override;
  bool PumpMessages() override;
  void PostQuit(int code) override;
  uint32_t CurrentThreadId() override;
  bool PostToThread(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  WindowRef FindTopLevel(const std::string& className, const std::string& title) override;
  void PressKey(uint16_t virtualKey) override;
  void MovePointer(Point screen) override;
  void SetCapture(WindowRef window) override;
  void ReleaseCapture() override;
  WindowRef Capture() override;
  void SetFocus(WindowRef window) override;
  WindowRef Focus() override;
  void Enable(WindowRef window, bool enabled) override;
  bool IsEnabled(WindowRef window) override;
  void Show(WindowRef window, bool shown) override;
  bool IsVisible(WindowRef window) override;
  void Move(WindowRef window, const Rect& bounds) override;
  Rect Bounds(WindowRef window) override;
  Rect ScreenRect(WindowRef window) override;
  Rect WorkArea() override;
  void Centre(WindowRef window) override;
  std::string Text(WindowRef window) override;
  void SetText(WindowRef window, const std::string& utf8) override;
  std::string ClassName(WindowRef window) override;
  uint32_t Style(WindowRef window) override;
  void SetStyle(WindowRef window, uint32_t style) override;
  FontRef DialogFont(WindowRef window) override;
  Handle DeviceNotificationTarget(WindowRef window) override;
  void Invalidate(WindowRef window) override;
  void Update(WindowRef window) override;
  std::unique_ptr<Canvas> BeginPaint(WindowRef window) override;
  std::unique_ptr<Canvas> WindowCanvas(WindowRef window) override;

  // DrawingPort
  std::unique_ptr<Bitmap> CreateBitmap(Size size) override;
  std::unique_ptr<Bitmap> LoadBitmap(const std::string& module, int id) override;
  std::unique_ptr<Bitmap> GreyBitmap(Size size, const std::vector<uint8_t>& grey) override;
  FontRef CreateFont(const FontSpec& spec) override;

  // For the scripted user, tests and screenshots.
  std::vector<WindowRef> TopLevels();
  // The window under a screen point that would take the mouse (capture first).
  WindowRef WindowAt(Point screen);
  // Input as the system delivers it: to the capture or the window under the point.
  void InjectMouse(uint32_t message, Point screen);
  void InjectKey(uint32_t message, uintptr_t key, WindowRef target);
  // Waits (real time, at most `timeoutMs`) until every thread with windows
  // has nothing to do: queues empty, nothing to paint, no timer due.
  bool WaitIdle(int timeoutMs = 5000);
  // The window (client area) with its children as drawn now, RGB.
  png::Picture Screenshot(WindowRef window);
  bool SaveScreenshot(WindowRef window, const std::string& path, std::string* error);

 private:
  struct Window;
  struct Queue;
  struct Item;

  Window* Find(WindowRef window);
  WindowRef CreateWindowLocked(WindowRef parent, const std::string& className, const std::string& text,
                               uint32_t style, int id, const Rect& bounds);
  void DestroyWindow(WindowRef window);
  Queue& QueueOf(std::thread::id thread);
  void InvalidateLocked(Window* window);
  // Does one waiting thing for the calling thread; false when nothing was waiting.
  bool DispatchOne(std::unique_lock<std::mutex>& lock);
  void PaintLocked(std::unique_lock<std::mutex>& lock, Window* window);
  intptr_t Deliver(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  intptr_t DefaultProcessing(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  void PaintStandardControl(WindowRef window, Canvas& canvas);
  Rect SurfaceArea(const Window* window) const;
  Window* TopOf(Window* window);
  void RunLoop(WindowRef dialog);
  // Moves what other processes posted to this thread's windows, and what the
  // machine broadcast to them, into the thread's queue.
  void TakeOutsideMessagesLocked();

  SimClock* clock_ = nullptr;
  std::function<uint64_t()> now_;
  Size screen_;
  Ui ui_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<WindowRef, std::unique_ptr<Window>> windows_;
  std::vector<WindowRef> topLevels_;  // bottom to top
  std::map<std::thread::id, std::unique_ptr<Queue>> queues_;
  // Messages posted to a thread of this process, by its system thread id.
  std::map<uint32_t, std::deque<SharedWindows::Posted>> threadPosts_;
  WindowRef nextRef_ = 0x10010;
  WindowRef capture_ = 0;
  Point pointer_{-1, -1};
  WindowRef focus_ = 0;
  FontRef dialogFont_;
  std::unique_ptr<SharedWindows> shared_;
  DeviceWindows machine_;
  friend class DesktopMessageBox;
};

}  // namespace kvr::platform::sim
