/*
 * Drives the virtual desktop the way a person at it would. Pointer moves and button presses are
 * injected as mouse messages at a remembered pointer position, and characters and keys go to the
 * focused window. Every step ends in Settle, which waits for the desktop's modal loops to go idle,
 * so the next step sees the effects of the last. Window searches poll the desktop in real time
 * until a deadline.
 */
#include "platform/sim/desktop/scripted_user.h"

#include <chrono>
#include <thread>

#include "platform/sim/desktop/font_engine.h"

namespace kvr::platform::sim {

namespace {
// Windows message numbers for key down, key up and character input, passed as the message of
// InjectKey.
constexpr uint32_t kKeyDown = 0x0100;
constexpr uint32_t kKeyUp = 0x0101;
constexpr uint32_t kChar = 0x0102;
}  // namespace

// WaitIdle reports a timeout by returning false; that result is dropped here, so the script goes
// on regardless.
void ScriptedUser::Settle() { desktop_.WaitIdle(); }

void ScriptedUser::MoveTo(Point screen) {
  // Remembered first, because Press and Release inject at this same point later.
  pointer_ = screen;
  desktop_.InjectMouse(msg::kMouseMove, screen);
  Settle();
}

void ScriptedUser::MoveOver(WindowRef window) {
  Rect r = desktop_.ScreenRect(window);
  // The centre in client coordinates; for example, a 100 x 40 window gives (50, 20).
  MoveOver(window, {r.Width() / 2, r.Height() / 2});
}

void ScriptedUser::MoveOver(WindowRef window, Point client) {
  Rect r = desktop_.ScreenRect(window);
  MoveTo({r.left + client.x, r.top + client.y});
}

void ScriptedUser::Press() {
  desktop_.InjectMouse(msg::kLeftDown, pointer_);
  Settle();
}

void ScriptedUser::Release() {
  desktop_.InjectMouse(msg::kLeftUp, pointer_);
  Settle();
}

void ScriptedUser::Click(WindowRef window) {
  MoveOver(window);
  Press();
  Release();
}

bool ScriptedUser::ClickControl(int id, const std::string& className, const std::string& title) {
  WindowRef top = desktop_.FindTopLevel(className, title);
  // Only a direct child of the top-level window found, carrying that id, counts.
  WindowRef control = top ? desktop_.Control(top, id) : 0;
  if (!control) return false;
  Click(control);
  return true;
}

void ScriptedUser::Type(const std::string& text) {
  // One character message per decoded code point rather than per byte, so multibyte UTF-8 text
  // arrives as whole characters.
  for (char32_t c : DecodeUtf8(text)) desktop_.InjectKey(kChar, c, 0);
  Settle();
}

void ScriptedUser::PressKey(uintptr_t virtualKey) {
  desktop_.InjectKey(kKeyDown, virtualKey, 0);
  desktop_.InjectKey(kKeyUp, virtualKey, 0);
  Settle();
}

bool ScriptedUser::AnswerMessageBox(int answer, int waitMs) {
  // Any title matches; ClickControl then looks up the top-most box of the same class again to find
  // the button.
  WindowRef box = WaitForWindow("#32770", "", waitMs);
  return box && ClickControl(answer, "#32770");
}

WindowRef ScriptedUser::WaitForWindow(const std::string& className, const std::string& title, int waitMs) {
  // Polls every 2 ms of real time. The window must exist and be visible, and the desktop settles
  // before it is returned, so what its showing queued is handled first.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (true) {
    WindowRef found = desktop_.FindTopLevel(className, title);
    if (found && desktop_.IsVisible(found)) {
      Settle();
      return found;
    }
    // Past the deadline 0 is returned; even with waitMs 0 the search runs once.
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ScriptedUser::Wait(uint64_t milliseconds) {
  SimClock* clock = desktop_.Clock();
  if (!clock) {
    // A clock in another process: the machine's own sleep lets the time pass.
    uint64_t until = milliseconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(until));
  } else if (clock->Factor() <= 0) {
    clock->Advance(milliseconds);
  } else {
    clock->SleepFor(milliseconds);
  }
  Settle();
}

}  // namespace kvr::platform::sim
