/*
 * Fills the SystemPort from the running Windows: version, clocks, language and code page, ANSI and
 * UTF-16 conversion, special folders and module paths, and the thread's last error. Each method is
 * a single system call or a short sequence with no shared state. Paths are bounded by MAX_PATH,
 * and a path that does not fit comes back empty rather than cut short.
 */
#include "windows_headers.h"
// windows.h first: the shell header needs its types.
#include <rpc.h>
#include <shlobj.h>

#include "win32_platform_parts.h"

namespace kvr::platform::win32 {
namespace {

SystemTime FromSystemTime(const SYSTEMTIME& t) {
  return {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace

WindowsVersion Win32System::Version() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  WindowsVersion version;
  // On failure every field keeps its default value.
  if (!GetVersionExA(&info)) return version;
  version.major = info.dwMajorVersion;
  version.minor = info.dwMinorVersion;
  version.build = info.dwBuildNumber;
  version.platformId = info.dwPlatformId;
  version.servicePack = info.szCSDVersion;
  return version;
}

uint32_t Win32System::TickCount() { return GetTickCount(); }

void Win32System::Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

SystemTime Win32System::LocalTime() {
  SYSTEMTIME time;
  GetLocalTime(&time);
  return FromSystemTime(time);
}

SystemTime Win32System::UtcTime() {
  SYSTEMTIME time;
  GetSystemTime(&time);
  return FromSystemTime(time);
}

std::string Win32System::SystemDirectory() {
  char path[MAX_PATH] = {};
  const UINT size = GetSystemDirectoryA(path, MAX_PATH);
  // 0 means failure, and MAX_PATH or more means the buffer was too small, so both give an empty
  // string.
  return size && size < MAX_PATH ? std::string(path, size) : std::string();
}

uint16_t Win32System::DefaultLanguageId() { return GetUserDefaultLangID(); }

uint32_t Win32System::AnsiCodePage() { return GetACP(); }

std::u16string Win32System::AnsiToWide(const std::string& text) {
  // Empty input returns at once, because the conversion would report a length of 0 and fail.
  if (text.empty()) return {};
  // Two passes: first the length in UTF-16 units, then the conversion into a string of exactly
  // that length.
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(size), u'\0');
  // wchar_t is 16 bits on Windows, so a char16_t buffer can be written through it.
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<wchar_t*>(&wide[0]),
                      size);
  return wide;
}

std::string Win32System::WideToAnsi(const std::u16string& text) {
  if (text.empty()) return {};
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int size = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(size), '\0');
  // Characters the code page cannot show are replaced by the system's default character.
  WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), &ansi[0], size, nullptr, nullptr);
  return ansi;
}

void Win32System::DebugOutput(const std::string& text) { OutputDebugStringA(text.c_str()); }

Guid Win32System::CreateUuid() {
  UUID made{};
  // The status of UuidCreate is not checked, so a failure gives whatever the zeroed value holds.
  UuidCreate(&made);
  Guid guid;
  guid.data1 = made.Data1;
  guid.data2 = made.Data2;
  guid.data3 = made.Data3;
  for (size_t i = 0; i < 8; ++i) guid.data4[i] = made.Data4[i];
  return guid;
}

std::string Win32System::DesktopFolder() {
  char path[MAX_PATH] = {};
  // FALSE tells the shell not to create the folder when it is missing.
  if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_DESKTOPDIRECTORY, FALSE)) return {};
  return path;
}

void* ModuleOfAddress(const void* address) {
  // The allocation that holds an address inside a module is that module's
  // image: this works on every Windows (GetModuleHandleEx came with XP).
  MEMORY_BASIC_INFORMATION region = {};
  // A null address or a failed query gives null.
  if (!address || !VirtualQuery(address, &region, sizeof region)) return nullptr;
  // The base of the allocation that holds the address, which for an address inside a loaded image
  // is that module's handle.
  return region.AllocationBase;
}

std::string Win32System::ModulePath(const void* address) {
  HMODULE module = nullptr;
  // A null address leaves module null, which makes the call below return the path of the program
  // that started the process.
  if (address && !(module = static_cast<HMODULE>(ModuleOfAddress(address)))) return {};
  char path[MAX_PATH] = {};
  const DWORD size = GetModuleFileNameA(module, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut short, so an empty string is returned instead.
  return size && size < MAX_PATH ? std::string(path, size) : std::string();
}

uint32_t Win32System::LastError() { return GetLastError(); }

void Win32System::SetLastError(uint32_t error) { ::SetLastError(error); }

}  // namespace kvr::platform::win32
