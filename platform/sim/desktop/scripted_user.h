// A person at the virtual desktop, for tests and for the main job: moves and
// presses the mouse over windows, clicks controls, types, answers message
// boxes and waits, each step followed by the desktop settling.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sim/desktop/virtual_desktop.h"

namespace kvr::platform::sim {

class ScriptedUser {
 public:
  explicit ScriptedUser(VirtualDesktop& desktop) : desktop_(desktop) {}

  // The pointer to a screen point, or to a point of a window's client area
  // (its centre by default).
  void MoveTo(Point screen);
  void MoveOver(WindowRef window);
  void MoveOver(WindowRef window, Point client);
  void Press();
  void Release();
  // Over the control, press, release.
  void Click(WindowRef window);
  // The control `id` of the top-most window of class and title (empty: any).
  bool ClickControl(int id, const std::string& className = {}, const std::string& title = {});
  // Characters (WM_CHAR) and key strokes (WM_KEYDOWN, WM_KEYUP) to the focus.
  void Type(const std::string& text);
  void PressKey(uintptr_t virtualKey);
  // Clicks `answer` (box::kId*) in the top-most message box; false when none shows.
  bool AnswerMessageBox(int answer, int waitMs = 5000);
  // Waits (real time) until a top-level window of that class and title exists.
  WindowRef WaitForWindow(const std::string& className, const std::string& title, int waitMs = 5000);
  // Lets `milliseconds` of machine time pass: stepped on a stopped clock,
  // slept otherwise.
  void Wait(uint64_t milliseconds);
  Point Pointer() const { return pointer_; }

 private:
  void Settle();

  VirtualDesktop& desktop_;
  Point pointer_{-1, -1};
};

}  // namespace kvr::platform::sim
