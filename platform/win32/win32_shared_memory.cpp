/*
 * Creates or opens a named section backed by the paging file, maps a read-write view of it, and
 * records each view's mapping handle under the view's address. Map and Unmap share that table
 * behind a mutex, so they may be called from different threads; a view should be released through
 * Unmap, which unmaps it and closes the handle that keeps the name alive.
 */
#include "win32_shared_memory.h"

#include "windows_headers.h"

namespace kvr::platform::win32 {

void* Win32SharedMemory::Map(const std::string& name, size_t bytes) {
  const unsigned long long size = bytes;
  // The 64-bit size is split into high and low halves: 0x100000010 bytes gives 1 and 0x10. When
  // the name already exists, the existing section is opened instead.
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(size >> 32), DWORD(size),
                                      name.c_str());
  if (!mapping) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  if (!view) {
    // The handle is closed at once, since no view will ever be recorded for it.
    CloseHandle(mapping);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(lock_);
  // The lock is taken only around the table, not around the system calls.
  mappingOfView_[view] = mapping;
  return view;
}

void Win32SharedMemory::Unmap(void* address, size_t) {
  if (!address) return;
  UnmapViewOfFile(address);
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = mappingOfView_.find(address);
  // An address that Map never returned is still unmapped, but there is no handle to close.
  if (found == mappingOfView_.end()) return;
  CloseHandle(found->second);
  mappingOfView_.erase(found);
}

}  // namespace kvr::platform::win32
