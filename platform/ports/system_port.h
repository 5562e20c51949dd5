// System facts the libraries ask of Windows, and the machine's clock: every
// wait or sleep of the system goes through Sleep or WaitFor, so that a
// virtual machine can run its time faster than real time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "guid.h"

namespace kvr::platform {

// GetVersionEx's answer. platformId: 1 Windows 95/98/Me, 2 the NT family.
struct WindowsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t platformId = 0;
  std::string servicePack;  // szCSDVersion, e.g. "Service Pack 2"
};
inline constexpr uint32_t kPlatformWin32Windows = 1;
inline constexpr uint32_t kPlatformWin32Nt = 2;

// SYSTEMTIME.
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

class SystemPort {
 public:
  virtual ~SystemPort() = default;

  virtual WindowsVersion Version() = 0;
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // Waits until `ready` answers true (checked about every `pollMilliseconds`)
  // or `timeoutMilliseconds` have passed; true when ready.
  virtual bool WaitFor(const std::function<bool()>& ready, uint32_t timeoutMilliseconds,
                       uint32_t pollMilliseconds = 10);
  // Milliseconds of this system's clock per real millisecond: 1 on real
  // Windows; a virtual PC may run faster (0: its clock stands still). Real
  // windows' timers follow it, so a dialog's waits keep pace with the machine.
  virtual double TimeRate() { return 1.0; }
  virtual SystemTime LocalTime() = 0;
  virtual SystemTime UtcTime() = 0;

  // GetSystemDirectory, e.g. "C:\WINDOWS\system32"; its first letter is the system drive.
  virtual std::string SystemDirectory() = 0;
  virtual uint16_t DefaultLanguageId() = 0;
  // The system's ANSI code page (GetACP) and conversions with it (CP_ACP).
  virtual uint32_t AnsiCodePage() = 0;
  virtual std::u16string AnsiToWide(const std::string& text) = 0;
  virtual std::string WideToAnsi(const std::u16string& text) = 0;

  // Text for the debugger (OutputDebugString); the libraries' diagnostics.
  virtual void DebugOutput(const std::string& text) = 0;
  // The user's desktop folder, without a trailing separator.
  virtual std::string DesktopFolder() = 0;
  // Full path of the module that contains `address` (a library's own path);
  // nullptr gives the host executable's path.
  virtual std::string ModulePath(const void* address) = 0;

  // A new unique identifier (UuidCreate). The virtual PC draws a random one.
  virtual Guid CreateUuid();

  // The calling thread's last system error (GetLastError), set by every port.
  virtual uint32_t LastError() = 0;
  virtual void SetLastError(uint32_t error) = 0;
};

}  // namespace kvr::platform
