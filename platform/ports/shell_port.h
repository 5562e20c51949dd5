// The shell: open a folder (a drive) in the file browser, start a program.
#pragma once

#include <string>

namespace kvr::platform {

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  virtual bool OpenFolder(const std::string& path) = 0;
  virtual bool StartProgram(const std::string& path, const std::string& arguments) = 0;
};

}  // namespace kvr::platform
