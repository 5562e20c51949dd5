// The file browser of the virtual PC: opening a folder shows a folder
// window ("CabinetWClass", titled with the folder's path) on the machine's
// screen. Each runs its own message loop on a thread of its own, as the
// browser is a program of its own; F5 reads the folder again.
#pragma once

#include <memory>
#include <string>

#include "platform/ports/window_port.h"

namespace kvr::platform::sim {

class FolderWindows {
 public:
  FolderWindows();
  // Closes the windows still open.
  ~FolderWindows();
  FolderWindows(const FolderWindows&) = delete;
  FolderWindows& operator=(const FolderWindows&) = delete;

  // Folder windows appear on `windows` from now on; null: none (the
  // requests are only recorded). Changing it closes the windows still open.
  void ShowOn(WindowPort* windows);
  void Open(const std::string& path);
  // How often the window of `path` was refreshed so far; -1: never opened.
  int Refreshes(const std::string& path) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kvr::platform::sim
