// Named shared memory of real Windows (a file mapping backed by the paging file).
#pragma once

#include <map>
#include <mutex>

#include "platform/ports/shared_memory_port.h"

namespace kvr::platform::win32 {

class Win32SharedMemory : public SharedMemoryPort {
 public:
  void* Map(const std::string& name, size_t bytes) override;
  void Unmap(void* address, size_t bytes) override;

 private:
  // A name stays known only while a handle to its mapping is open, so each
  // view keeps its mapping's handle until it is unmapped.
  std::mutex lock_;
  std::map<void*, void*> mappingOfView_;
};

}  // namespace kvr::platform::win32
