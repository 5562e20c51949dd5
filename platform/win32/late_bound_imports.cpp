#include "late_bound_imports.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "windows_headers.h"

namespace kvr::platform::win32 {

uint64_t ExtendTickCount(TickExtension& state, uint32_t now) {
  if (now < state.last) ++state.wraps;
  state.last = now;
  return state.wraps << 32 | now;
}

namespace {

// Looked up once; a function the running Windows lacks stays null. Plain
// kernel32 calls only: the thread library may call in before static
// initialisation is done.
template <typename Function>
Function SystemFunction(std::atomic<void*>& cache, const char* module, const char* name) {
  void* found = cache.load(std::memory_order_acquire);
  if (!found) {
    const HMODULE loaded = GetModuleHandleA(module);
    found = loaded ? reinterpret_cast<void*>(GetProcAddress(loaded, name)) : nullptr;
    // The null entry is remembered as the address of the cache itself.
    cache.store(found ? found : &cache, std::memory_order_release);
  }
  return found == &cache ? nullptr : reinterpret_cast<Function>(found);
}

template <typename Function>
Function Kernel32Function(std::atomic<void*>& cache, const char* name) {
  return SystemFunction<Function>(cache, "kernel32.dll", name);
}

std::atomic<void*> addHandler{nullptr}, removeHandler{nullptr}, tickCount64{nullptr}, tryEnter{nullptr},
    handleInformation{nullptr}, setAffinity{nullptr}, fileStatus64{nullptr};

PVOID WINAPI AddVectoredExceptionHandlerLate(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  const auto real = Kernel32Function<PVOID(WINAPI*)(ULONG, PVECTORED_EXCEPTION_HANDLER)>(
      addHandler, "AddVectoredExceptionHandler");
  return real ? real(first, handler) : nullptr;  // no handler: the caller goes without
}

ULONG WINAPI RemoveVectoredExceptionHandlerLate(PVOID handle) {
  const auto real = Kernel32Function<ULONG(WINAPI*)(PVOID)>(removeHandler, "RemoveVectoredExceptionHandler");
  return real ? real(handle) : 0;
}

ULONGLONG WINAPI GetTickCount64Late() {
  const auto real = Kernel32Function<ULONGLONG(WINAPI*)()>(tickCount64, "GetTickCount64");
  if (real) return real();
  static volatile LONG busy = 0;
  static TickExtension state;
  while (InterlockedExchange(&busy, 1)) Sleep(0);
  const uint64_t ticks = ExtendTickCount(state, GetTickCount());
  InterlockedExchange(&busy, 0);
  return ticks;
}

// Without it the section counts as busy: a try never blocks.
BOOL WINAPI TryEnterCriticalSectionLate(LPCRITICAL_SECTION section) {
  const auto real = Kernel32Function<BOOL(WINAPI*)(LPCRITICAL_SECTION)>(tryEnter, "TryEnterCriticalSection");
  return real ? real(section) : FALSE;
}

// The NT family's handle check: elsewhere a handle the caller holds is taken
// as valid (it only asks in order to refuse stale ones).
BOOL WINAPI GetHandleInformationLate(HANDLE handle, LPDWORD flags) {
  const auto real = Kernel32Function<BOOL(WINAPI*)(HANDLE, LPDWORD)>(handleInformation, "GetHandleInformation");
  if (real) return real(handle, flags);
  if (!handle || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (flags) *flags = 0;
  return TRUE;
}

BOOL WINAPI SetProcessAffinityMaskLate(HANDLE process, DWORD_PTR mask) {
  const auto real = Kernel32Function<BOOL(WINAPI*)(HANDLE, DWORD_PTR)>(setAffinity, "SetProcessAffinityMask");
  if (real) return real(process, mask);
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return FALSE;
}

// The C runtime of Windows 98 has no 64-bit file status; the stream library
// asks only to learn how much is left to read, and copes with "unknown".
int __cdecl FileStatus64Late(int descriptor, struct _stat64* status) {
  const auto real = SystemFunction<int(__cdecl*)(int, struct _stat64*)>(fileStatus64, "msvcrt.dll", "_fstat64");
  if (real) return real(descriptor, status);
  errno = ENOSYS;
  return -1;
}

}  // namespace
}  // namespace kvr::platform::win32

// The slots the linker would otherwise fill from the import libraries.

extern "C" {
void* kvrSlotAddVectoredExceptionHandler __asm__(KVR_IMPORT_SLOT(AddVectoredExceptionHandler, 8)) =
    reinterpret_cast<void*>(&kvr::platform::win32::AddVectoredExceptionHandlerLate);
void* kvrSlotRemoveVectoredExceptionHandler __asm__(KVR_IMPORT_SLOT(RemoveVectoredExceptionHandler, 4)) =
    reinterpret_cast<void*>(&kvr::platform::win32::RemoveVectoredExceptionHandlerLate);
void* kvrSlotGetTickCount64 __asm__(KVR_IMPORT_SLOT(GetTickCount64, 0)) =
    reinterpret_cast<void*>(&kvr::platform::win32::GetTickCount64Late);
void* kvrSlotTryEnterCriticalSection __asm__(KVR_IMPORT_SLOT(TryEnterCriticalSection, 4)) =
    reinterpret_cast<void*>(&kvr::platform::win32::TryEnterCriticalSectionLate);
void* kvrSlotGetHandleInformation __asm__(KVR_IMPORT_SLOT(GetHandleInformation, 8)) =
    reinterpret_cast<void*>(&kvr::platform::win32::GetHandleInformationLate);
void* kvrSlotSetProcessAffinityMask __asm__(KVR_IMPORT_SLOT(SetProcessAffinityMask, 8)) =
    reinterpret_cast<void*>(&kvr::platform::win32::SetProcessAffinityMaskLate);
#if defined(__i386__)
void* kvrSlotFileStatus64 __asm__("__imp___fstat64") =
#else
void* kvrSlotFileStatus64 __asm__("__imp__fstat64") =
#endif
    reinterpret_cast<void*>(&kvr::platform::win32::FileStatus64Late);
}
