#include "log_file.h"

#include <cstdio>

namespace kvr::login {
namespace {

std::string LogFilePath(const std::string& desktop) {
  // The virtual PC's desktop on Linux is a host folder with '/' separators.
  const bool slashes = desktop.find('\\') == std::string::npos && desktop.find('/') != std::string::npos;
  return desktop + (slashes ? "/" : "\\") + kLogFileName;
}

}  // namespace

std::string FormatLogLine(const platform::SystemTime& localTime, const std::string& message) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "[ %d : %d : %d ]  ", localTime.hour, localTime.minute, localTime.second);
  return stamp + message + "\r\n";
}

std::string WithStatus(const std::string& text, int status) { return text + " : " + std::to_string(status); }

void Log(platform::Platform& platform, const std::string& message) {
  const std::string desktop = platform.system.DesktopFolder();
  if (desktop.empty()) return;
  // "r+b" opens only a file that is there, for writing: the log is never created here.
  std::FILE* file = std::fopen(LogFilePath(desktop).c_str(), "r+b");
  if (!file) return;
  const std::string line = FormatLogLine(platform.system.LocalTime(), message);
  if (std::fseek(file, 0, SEEK_END) == 0) std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

void Log(const std::string& message) { Log(platform::CurrentPlatform(), message); }

}  // namespace kvr::login
