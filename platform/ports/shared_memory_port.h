// Memory that every process of the machine sees under one name.
#pragma once

#include <cstddef>
#include <string>

namespace kvr::platform {

class SharedMemoryPort {
 public:
  virtual ~SharedMemoryPort() = default;
  // The named block of `bytes` bytes, zero-filled when this call made it;
  // nullptr when it cannot be had. Every process that maps the same name and
  // size sees the same bytes.
  virtual void* Map(const std::string& name, size_t bytes) = 0;
  virtual void Unmap(void* address, size_t bytes) = 0;
};

}  // namespace kvr::platform
