#include <windows.h>

#include "win32_platform_parts.h"

namespace kvr::platform::win32 {

void Win32System::DebugOutput(const std::string& text) { OutputDebugStringA(text.c_str()); }

}  // namespace kvr::platform::win32
