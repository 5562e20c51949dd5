// Real Windows behind the ports. windows.h stays inside platform/win32/.
#pragma once

#include "platform/platform.h"

namespace kvr::platform::win32 {

Platform& Win32Platform();

}  // namespace kvr::platform::win32
