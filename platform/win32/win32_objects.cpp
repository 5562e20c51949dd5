// Run-time modules, named mutexes and the shell.
#include "windows_headers.h"
// windows.h first: the shell header needs its types.
#include <shellapi.h>

#include "win32_platform_parts.h"

namespace kvr::platform::win32 {

Handle Win32Modules::LoadModule(const std::string& nameOrPath) {
  // A null Handle means the module could not be loaded.
  return reinterpret_cast<Handle>(LoadLibraryA(nameOrPath.c_str()));
}

ProcAddress Win32Modules::BindByName(Handle module, const std::string& name) {
  return reinterpret_cast<ProcAddress>(GetProcAddress(reinterpret_cast<HMODULE>(module), name.c_str()));
}

ProcAddress Win32Modules::BindByOrdinal(Handle module, uint16_t ordinal) {
  // An ordinal travels in the low word of the name pointer, which GetProcAddress takes as an
  // ordinal rather than a string.
  return reinterpret_cast<ProcAddress>(
      GetProcAddress(reinterpret_cast<HMODULE>(module), reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal))));
}

// Each successful LoadModule needs one matching unload.
bool Win32Modules::UnloadModule(Handle module) { return FreeLibrary(reinterpret_cast<HMODULE>(module)) != FALSE; }

NamedMutex Win32Sync::CreateNamedMutex(const std::string& name, bool initiallyOwned) {
  NamedMutex result;
  const HANDLE mutex = CreateMutexA(nullptr, initiallyOwned ? TRUE : FALSE, name.c_str());
  // Read at once: ERROR_ALREADY_EXISTS is only reported through the last error, even though the
  // call succeeds.
  const DWORD error = GetLastError();
  result.handle = reinterpret_cast<Handle>(mutex);
  // Counts only when a handle came back, so a failed call never reports an existing mutex.
  result.alreadyExisted = mutex && error == ERROR_ALREADY_EXISTS;
  // Put back so a caller can still read the reason for a null handle.
  SetLastError(error);
  return result;
}

uint32_t Win32Sync::WaitForMutex(Handle mutex, uint32_t timeoutMilliseconds) {
  // Returns the wait's raw status code; a timeout of INFINITE waits without limit.
  return WaitForSingleObject(reinterpret_cast<HANDLE>(mutex), timeoutMilliseconds);
}

bool Win32Sync::ReleaseMutex(Handle mutex) { return ::ReleaseMutex(reinterpret_cast<HANDLE>(mutex)) != FALSE; }

bool Win32Sync::CloseMutex(Handle mutex) { return ::CloseHandle(reinterpret_cast<HANDLE>(mutex)) != FALSE; }

// ShellExecute reports success with a value above 32.
bool Win32Shell::OpenFolder(const std::string& path) {
  return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

bool Win32Shell::StartProgram(const std::string& path, const std::string& arguments) {
  // An empty argument string is passed as null, so the program starts with no parameters at all.
  return reinterpret_cast<INT_PTR>(ShellExecuteA(
             nullptr, "open", path.c_str(), arguments.empty() ? nullptr : arguments.c_str(), nullptr, SW_SHOWNORMAL)) >
         32;
}

}  // namespace kvr::platform::win32
