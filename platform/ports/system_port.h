// System facts the libraries ask of Windows.
#pragma once

#include <string>

namespace kvr::platform {

class SystemPort {
 public:
  virtual ~SystemPort() = default;

  // Text for the debugger (OutputDebugString); the libraries' diagnostics.
  virtual void DebugOutput(const std::string& text) = 0;
};

}  // namespace kvr::platform
