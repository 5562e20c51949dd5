// What Windows 2000 and XP show when a volume is taken away without being
// stopped first: the unsafe-removal warning, a standard dialog box titled in
// the system's language with an OK button. It comes a moment after the
// volume left and stays until someone presses OK.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ports/window_port.h"
#include "windows_release.h"

namespace kvr::platform::sim {

class Machine;
class SimSystem;

class RemovalWarnings {
 public:
  static constexpr uint32_t kDefaultDelayMs = 300;

  RemovalWarnings(Machine& machine, SimSystem& system);
  // Closes the warnings still shown.
  ~RemovalWarnings();
  RemovalWarnings(const RemovalWarnings&) = delete;
  RemovalWarnings& operator=(const RemovalWarnings&) = delete;

  // Warnings appear on `windows` (the screen that shows this machine) from
  // now on; null: a machine without a screen shows none. Changing it closes
  // the warnings still shown.
  void ShowOn(WindowPort* windows);
  // Machine time from the volume leaving to the warning.
  void SetDelay(uint32_t milliseconds);
  // Warnings shown so far, closed or not.
  int Shown() const;

  // The warning's title on a system of that default language.
  static std::string Title(uint16_t language, WindowsRelease release);
  // Windows 2000 and XP warn; 9x, Me and Vista do not.
  static bool Warns(WindowsRelease release);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kvr::platform::sim
