// Shared memory of the virtual PC. With a home folder each block is the file
// "shared/<name>" in it, mapped by every process joined to the machine; a
// machine without a home lives in one process, so its blocks are that
// process's memory.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ports/shared_memory_port.h"

namespace kvr::platform::sim {

class SimSharedMemory : public SharedMemoryPort {
 public:
  explicit SimSharedMemory(std::string home) : home_(std::move(home)) {}

  void* Map(const std::string& name, size_t bytes) override;
  void Unmap(void* address, size_t bytes) override;

 private:
  std::string home_;
  std::mutex lock_;
  std::map<std::string, std::unique_ptr<std::vector<unsigned char>>> inProcess_;
};

}  // namespace kvr::platform::sim
