// The user interface a process draws with: real windows and GDI on Windows,
// the virtual desktop elsewhere. Chosen apart from the device side, so a
// Windows program can show real windows while its devices come from a
// virtual PC.
#pragma once

#include "ports/drawing_port.h"
#include "ports/window_port.h"

namespace kvr::platform {

struct Ui {
  WindowPort& windows;
  DrawingPort& drawing;
};

// Real windows on Windows; the virtual desktop on every other system.
Ui& CurrentUi();

// For tests: replaces the process's user interface (nullptr returns to the default).
void UseUiForTests(Ui* ui);

}  // namespace kvr::platform
