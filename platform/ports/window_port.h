// The windows port: modal dialogs from templates, controls with ids, message
// boxes, timers, window messages, mouse capture, focus, top-level lookup by
// class and title, posting, and the calling thread's message pump. Message
// numbers, styles and message-box flags are Windows's own values, so that
// the dialogs' reactions read as they are specified.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ports/drawing_port.h"
#include "platform/ports/handle.h"

namespace kvr::platform {

// A window (an HWND on Windows); 0 is none.
using WindowRef = uintptr_t;

namespace msg {
constexpr uint32_t kDestroy = 0x0002;
constexpr uint32_t kPaint = 0x000F;
constexpr uint32_t kClose = 0x0010;
constexpr uint32_t kQuit = 0x0012;
constexpr uint32_t kEraseBackground = 0x0014;
constexpr uint32_t kHitTest = 0x0084;
constexpr uint32_t kInitDialog = 0x0110;
constexpr uint32_t kCommand = 0x0111;
constexpr uint32_t kKeyDown = 0x0100;
constexpr uint32_t kKeyUp = 0x0101;
constexpr uint32_t kTimer = 0x0113;
constexpr uint32_t kMouseMove = 0x0200;
constexpr uint32_t kLeftDown = 0x0201;
constexpr uint32_t kLeftUp = 0x0202;
constexpr uint32_t kCaptureChanged = 0x0215;
constexpr uint32_t kDeviceChange = 0x0219;
constexpr uint32_t kGetCheck = 0x00F0;  // BM_GETCHECK
constexpr uint32_t kSetCheck = 0x00F1;  // BM_SETCHECK
constexpr uint32_t kUser = 0x0400;
}  // namespace msg

// Hit-test answers.
constexpr intptr_t kHitClient = 1;
constexpr intptr_t kHitCaption = 2;

namespace style {
constexpr uint32_t kChild = 0x40000000;
constexpr uint32_t kVisible = 0x10000000;
constexpr uint32_t kDisabled = 0x08000000;
constexpr uint32_t kPopup = 0x80000000;
constexpr uint32_t kTabStop = 0x00010000;
constexpr uint32_t kButtonTypeMask = 0x0F;
constexpr uint32_t kPushButton = 0x00;
constexpr uint32_t kCheckBox = 0x02;
constexpr uint32_t kAutoCheckBox = 0x03;
constexpr uint32_t kOwnerDrawButton = 0x0B;  // BS_OWNERDRAW
constexpr uint32_t kStaticTypeMask = 0x1F;
constexpr uint32_t kOwnerDrawStatic = 0x0D;  // SS_OWNERDRAW
}  // namespace style

// Message-box flags and answers (MB_ and ID values).
namespace box {
constexpr uint32_t kOk = 0x0;
constexpr uint32_t kOkCancel = 0x1;
constexpr uint32_t kYesNo = 0x4;
constexpr uint32_t kIconError = 0x10;
constexpr uint32_t kIconQuestion = 0x20;
constexpr uint32_t kIconWarning = 0x30;
constexpr uint32_t kIconInformation = 0x40;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;
}  // namespace box

struct ControlTemplate {
  int id = 0;
  std::string className;  // "Button", "Static", "Edit", or a registered class
  std::string text;       // UTF-8
  uint32_t style = 0;     // kChild and kVisible are added
  Rect bounds;            // dialog units in templates, pixels for CreateControl
};

struct DialogTemplate {
  std::string title;
  uint32_t style = 0;
  Rect bounds;  // dialog units; left and top are ignored when centred
  std::string className;  // empty: the dialog class
  std::vector<ControlTemplate> controls;
};

// Receives a window's messages. `handled` starts false; leaving it false
// hands the message to the default processing (or to the subclassed
// control's own procedure).
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                             bool& handled) = 0;
};

// Mouse messages carry the client point in lParam as Windows packs it.
constexpr intptr_t PackPoint(int x, int y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}
constexpr Point UnpackPoint(intptr_t lParam) {
  return {static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
}

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  // Creates the dialog with its controls, sends kInitDialog, and runs its
  // modal loop on the calling thread until EndDialog; returns that result.
  virtual intptr_t RunModal(const DialogTemplate& dialog, WindowRef owner, WindowHandler& handler) = 0;
  virtual void EndDialog(WindowRef dialog, intptr_t result) = 0;
  // A system message box; answers with box::kId*.
  virtual int MessageBox(WindowRef owner, const std::string& text, const std::string& title, uint32_t flags) = 0;

  // A control made at run time, in pixels of the parent's client area.
  virtual WindowRef CreateControl(WindowRef parent, const ControlTemplate& control) = 0;
  virtual WindowRef Control(WindowRef dialog, int id) = 0;
  virtual int ControlId(WindowRef window) = 0;
  virtual WindowRef Parent(WindowRef window) = 0;
  // Takes a dialog's control over: its messages reach `handler` first.
  virtual void Subclass(WindowRef control, WindowHandler& handler) = 0;

  virtual intptr_t Send(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  virtual bool Post(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  virtual void SetTimer(WindowRef window, uintptr_t id, uint32_t milliseconds) = 0;
  virtual void KillTimer(WindowRef window, uintptr_t id) = 0;
  // Dispatches what waits for the calling thread's windows; false once a quit was seen.
  virtual bool PumpMessages() = 0;
  virtual void PostQuit(int code) = 0;
  // The calling thread as PostToThread names it (GetCurrentThreadId).
  virtual uint32_t CurrentThreadId() = 0;
  // A message for a thread rather than a window (PostThreadMessage), in this
  // process or another: that thread's pump takes it, and kQuit ends the pump.
  // False when no such thread exists.
  virtual bool PostToThread(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // A top-level window by class and title (either may be empty: any).
  virtual WindowRef FindTopLevel(const std::string& className, const std::string& title) = 0;

  // A key pressed and released as the keyboard would: it goes to the window
  // in the foreground, whichever program shows it (virtual-key code).
  virtual void PressKey(uint16_t virtualKey) = 0;

  // The pointer to a screen point (the real cursor on Windows, where the
  // system sends its own mouse moves).
  virtual void MovePointer(Point screen) = 0;
  virtual void SetCapture(WindowRef window) = 0;
  virtual void ReleaseCapture() = 0;
  virtual WindowRef Capture() = 0;
  virtual void SetFocus(WindowRef window) = 0;
  virtual WindowRef Focus() = 0;
  virtual void Enable(WindowRef window, bool enabled) = 0;
  virtual bool IsEnabled(WindowRef window) = 0;
  virtual void Show(WindowRef window, bool shown) = 0;
  virtual bool IsVisible(WindowRef window) = 0;

  // Child windows: in the parent's client coordinates; top-level: on the screen.
  virtual void Move(WindowRef window, const Rect& bounds) = 0;
  virtual Rect Bounds(WindowRef window) = 0;
  // The client area of a window on the screen.
  virtual Rect ScreenRect(WindowRef window) = 0;
  virtual Rect WorkArea() = 0;
  // Centres a top-level window on the work area.
  virtual void Centre(WindowRef window) = 0;

  virtual std::string Text(WindowRef window) = 0;
  virtual void SetText(WindowRef window, const std::string& utf8) = 0;
  virtual std::string ClassName(WindowRef window) = 0;
  virtual uint32_t Style(WindowRef window) = 0;
  virtual void SetStyle(WindowRef window, uint32_t style) = 0;
  virtual FontRef DialogFont(WindowRef window) = 0;

  // The window as the device port knows it, for registering device
  // notifications: it then receives kDeviceChange with the broadcast's bytes
  // behind lParam.
  virtual Handle DeviceNotificationTarget(WindowRef window) = 0;

  virtual void Invalidate(WindowRef window) = 0;
  // Paints what is invalid now instead of when the queue is empty.
  virtual void Update(WindowRef window) = 0;
  // The window's client area to paint into during kPaint (BeginPaint .. EndPaint).
  virtual std::unique_ptr<Canvas> BeginPaint(WindowRef window) = 0;
  // The window's client area as it is on the screen (GetDC).
  virtual std::unique_ptr<Canvas> WindowCanvas(WindowRef window) = 0;
};

}  // namespace kvr::platform
