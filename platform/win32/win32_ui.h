// Real windows and GDI behind the windows and drawing ports: our own small
// dialog framework (templates built in memory, a dialog procedure that hands
// messages to the port's handlers, subclassing by window procedure).
#pragma once

#include "platform/ui.h"

namespace kvr::platform::win32 {

Ui& Win32Ui();

}  // namespace kvr::platform::win32
