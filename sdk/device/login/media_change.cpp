/*
 * Runs a media-mode switch on a worker thread while a modal busy dialog with an animated picture
 * keeps the UI responsive. The dialog ends with cancel when its wait timer fires. When the system
 * reports removal of the volume behind the device letter, the dialog starts a watcher thread. The
 * watcher dismisses the unsafe-removal warning by its localized title, waits out a minimum display
 * time and posts an end message back. RunMediaChange joins the worker after the dialog returns and
 * answers the command's result.
 */
#include "media_change.h"

#include <atomic>
#include <cctype>
#include <thread>

#include "platform/platform.h"
#include "platform/ports/device_broadcast.h"
#include "platform/ui.h"
#include "sdk/device/transport/device_commands.h"

namespace kvr::device {
namespace {

using platform::CurrentPlatform;
using platform::CurrentUi;
using platform::WindowRef;

constexpr uintptr_t kWaitTimer = 1;
constexpr uintptr_t kAnimationTimer = 2;
constexpr uint32_t kAnimationStepMs = 100;
// Private message the watcher posts from its own thread to end the dialog, with the result code in
// wParam.
constexpr uint32_t kEndFromWatcher = platform::msg::kUser + 0x31;
constexpr uint32_t kWatchPollMs = 10;
constexpr uint32_t kWorkerDelayMs = 500;
// Matched together with the localized title when searching for the warning window.
constexpr const char* kWarningClass = "#32770";

// Deadlines are compared by signed difference. With now at 0xFFFFFF00 and the deadline at
// 0x00000100, the difference is 0x200, so the deadline is still ahead across the wrap.
uint32_t Now() { return CurrentPlatform().system.TickCount(); }
// Wrap-safe: the tick count wraps after 49 days.
bool Before(uint32_t now, uint32_t deadline) { return int32_t(deadline - now) > 0; }

platform::DialogTemplate MediaChangeTemplate() {
  platform::DialogTemplate dialog;
  dialog.style = platform::style::kPopup;
  dialog.bounds = {0, 0, 186, 90};
  platform::ControlTemplate picture;
  picture.id = kBusyPictureId;
  picture.className = "Static";
  picture.bounds = {0, 0, 186, 90};
  dialog.controls.push_back(picture);
  return dialog;
}

// The busy picture: eight dots round a circle, one of them lit, the light
// moving on at every step.
class BusyPicture : public platform::WindowHandler {
 public:
  static constexpr int kDots = 8;

  void Step(WindowRef control) {
    // The frame cycles from 0 to 7 and repaints, so the lit dot moves one place at each step.
    frame_ = (frame_ + 1) % kDots;
    CurrentUi().windows.Invalidate(control);
  }

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t, intptr_t, bool& handled) override {
    if (message != platform::msg::kPaint) return 0;
    handled = true;
    auto canvas = CurrentUi().windows.BeginPaint(window);
    if (!canvas) return 0;
    const platform::Size size = canvas->Extent();
    canvas->Fill({0, 0, size.width, size.height}, platform::Rgb(240, 240, 240));
    // Offsets of the dots on a circle of radius 24, in eighths of a turn.
    static constexpr int kX[kDots] = {24, 17, 0, -17, -24, -17, 0, 17};
    static constexpr int kY[kDots] = {0, 17, 24, 17, 0, -17, -24, -17};
    // Each dot is an 8 by 8 square centred at its offset from the middle; 17 is 24 divided by the
    // square root of two, rounded.
    const int cx = size.width / 2, cy = size.height / 2;
    for (int i = 0; i < kDots; ++i) {
      const platform::Colour colour = i == frame_ ? platform::Rgb(30, 90, 168) : platform::Rgb(200, 210, 225);
      canvas->Fill({cx + kX[i] - 4, cy + kY[i] - 4, cx + kX[i] + 4, cy + kY[i] + 4}, colour);
    }
    return 0;
  }

 private:
  int frame_ = 0;
};

class MediaChangeDialog : public platform::WindowHandler {
 public:
  explicit MediaChangeDialog(uint32_t waitTime) : waitTime_(waitTime) {}
  ~MediaChangeDialog() override { StopWatcher(); }

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override {
    auto& windows = CurrentUi().windows;
    switch (message) {
      case platform::msg::kInitDialog:
        // Kept so the watcher thread knows where to post its end message.
        dialog_ = window;
        windows.Centre(window);
        windows.SetTimer(window, kWaitTimer, waitTime_);
        // The animation runs only if the picture control exists; subclassing lets BusyPicture
        // paint it.
        if (const WindowRef picture = windows.Control(window, kBusyPictureId)) {
          windows.Subclass(picture, busy_);
          windows.SetTimer(window, kAnimationTimer, kAnimationStepMs);
        }
        // The watcher will not end the dialog before this time, even after it has closed the
        // warning.
        minimumEnd_ = Now() + kMinimumDisplayMs;
        letter_ = Ridgeon().deviceLetter;
        handled = true;
        return 1;
      case platform::msg::kTimer:
        if (wParam == kAnimationTimer) busy_.Step(windows.Control(window, kBusyPictureId));
        // The animation timer only steps the picture. The wait timer stops both timers and ends
        // the dialog with cancel.
        if (wParam != kWaitTimer) return 0;
        windows.KillTimer(window, kAnimationTimer);
        windows.KillTimer(window, kWaitTimer);
        windows.EndDialog(window, platform::box::kIdCancel);
        handled = true;
        return 0;
      case platform::kWmDeviceChange:
        // Only a completed removal of the volume holding the device letter starts the watcher, and
        // a second removal starts no other while one exists.
        if (wParam == platform::kDbtDeviceRemoveComplete && RemovesDeviceLetter(lParam)) StartWatcher();
        handled = true;
        return 1;
      case kEndFromWatcher:
        windows.EndDialog(window, intptr_t(wParam));
        handled = true;
        return 0;
      default:
        return 0;
    }
  }

  void StopWatcher() {
    stop_.store(true);
    if (watcher_.joinable()) watcher_.join();
  }

 private:
  bool RemovesDeviceLetter(intptr_t lParam) const {
    const auto* header = reinterpret_cast<const uint8_t*>(lParam);
    // A null header, or a letter outside A to Z, never matches.
    if (!header || letter_ < 'A' || letter_ > 'Z') return false;
    // The header's first four bytes give its size.
    const uint32_t size = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                          uint32_t(header[3]) << 24;
    // For letter C, the volume must be set in bit 2 of the unit mask (C minus A).
    const auto decoded = platform::DecodeBroadcast(header, size);
    return decoded && decoded->deviceType == platform::kDbtDevtypVolume &&
           (decoded->unitMask & (1u << (letter_ - 'A')));
  }

  void StartWatcher() {
    if (watcher_.joinable()) return;
    // The thread captures this. StopWatcher, which the destructor also calls, sets the stop flag
    // and joins, so the thread does not outlive the dialog.
    watcher_ = std::thread([this] { Watch(); });
  }

  // Closes the unsafe-removal warning if it shows before the deadline, then
  // ends the dialog once it has been seen long enough.
  void Watch() {
    auto& windows = CurrentUi().windows;
    auto& system = CurrentPlatform().system;
    const uint32_t deadline = Now() + waitTime_;
    // True when the deadline is not ahead right away, as with a wait time of 0. A late watcher
    // ends the dialog with OK even when no warning was found.
    const bool late = !Before(Now(), deadline);
    const std::string title = UnsafeRemovalTitle(system.DefaultLanguageId(), Ridgeon().link.windows == WindowsFamily::Windows2000);
    bool found = false;
    while (!found && !stop_.load() && Before(Now(), deadline)) {
      if (const WindowRef warning = windows.FindTopLevel(kWarningClass, title)) {
        // Presses the warning's OK button by posting a command, then hides the window.
        windows.Post(warning, platform::msg::kCommand, platform::box::kIdOk,
                     intptr_t(windows.Control(warning, platform::box::kIdOk)));
        windows.Show(warning, false);
        found = true;
        break;
      }
      system.Sleep(kWatchPollMs);
    }
    while (!stop_.load() && Before(Now(), minimumEnd_)) system.Sleep(kWatchPollMs);
    // Posts only if not stopped and the dialog is still shown, since the wait timer may already
    // have ended it.
    if (!stop_.load() && windows.IsVisible(dialog_))
      windows.Post(dialog_, kEndFromWatcher, found || late ? platform::box::kIdOk : platform::box::kIdCancel, 0);
  }

  const uint32_t waitTime_;
  BusyPicture busy_;
  WindowRef dialog_ = 0;
  uint32_t minimumEnd_ = 0;
  char letter_ = 0;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace

uint32_t LoginWaitTime(const DeviceLink& link) {
  if (link.windows == WindowsFamily::Windows2000 || link.windows == WindowsFamily::WindowsMe) {
    const uint8_t kind = link.partitionKind;
    // Windows 2000 or Me with partition kind 4 waits 10000 ms and with kind 0 waits 3000 ms; every
    // other system waits 2000 ms.
    return kind == 0 || kind == 2 || kind == 5 ? 3000 : 10000;
  }
  return 2000;
}

uint32_t MediaChangeWaitTime(const DeviceLink& link, uint32_t requested) {
  // XP, 98 and Vista take 3000 ms whatever was requested, including 0; other systems keep the
  // requested time.
  return IsXp(link.windows) || link.windows == WindowsFamily::Windows98 || link.windows == WindowsFamily::Vista
             ? 3000
             : requested;
}

std::string UnsafeRemovalTitle(uint16_t languageId, bool windows2000) {
  // The title must equal the window's text for the search to find it. Ids not listed get the
  // English title, and the Windows 2000 flag changes the title of only one group.
  switch (languageId) {
    case 0x0804:
    case 0x0C04:
      return "不安全的设备删除";
    case 0x0404:
    case 0x1004:
    case 0x1404:
      return windows2000 ? "不安全的移除裝置" : "非安全方式移除裝置";
    case 0x0410:
    case 0x0810:
      return "Rimozione non sicura dell'hardware";
    case 0x0412:
      return "장치 제거 안전하지 않음";
    default:
      return "Unsafe Removal of Device";
  }
}

int RunMediaChange(int direction, uint32_t waitTime) {
  RidgeonState& state = Ridgeon();
  DeviceLink& link = state.link;
  waitTime = MediaChangeWaitTime(link, waitTime);
  // Windows 2000 and Me pause 200 ms before starting, unless the wait time is 0.
  if ((link.windows == WindowsFamily::Windows2000 || link.windows == WindowsFamily::WindowsMe) && waitTime != 0) CurrentPlatform().system.Sleep(200);

  // Written by the worker, read only after it has been joined.
  int commandResult = 0;
  // The worker starts 500 ms late and sends the mode byte chosen by the direction. Whatever the
  // command answered, it then closes and clears the link's handle.
  std::thread worker([&link, &commandResult, direction] {
    CurrentPlatform().system.Sleep(kWorkerDelayMs);
    commandResult = SetMediaMode(link, direction == kTowardCdRom ? 0x55 : 0xAA, 0) ? 1 : 0;
    if (link.handle != platform::kNullHandle) CurrentPlatform().storage.CloseHandle(link.handle);
    link.handle = platform::kNullHandle;
  });
  {
    // Scoped so that the dialog, and any watcher thread with it, is gone before the worker is
    // joined; the modal result itself is not used.
    MediaChangeDialog dialog(waitTime);
    CurrentUi().windows.RunModal(MediaChangeTemplate(), 0, dialog);
    dialog.StopWatcher();
  }
  // Joining first makes the worker's write to commandResult visible here.
  worker.join();
  return commandResult;
}

int ServicePackNumber(const platform::WindowsVersion& version) {
  // Returns the value of the first digit in the text, or 0 when there is none.
  for (const char c : version.servicePack)
    if (std::isdigit(static_cast<unsigned char>(c))) return c - '0';
  return 0;
}

}  // namespace kvr::device
