#include "command_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// C stdio rather than iostreams or <filesystem>: those bring in run-time code
// that imports functions Windows 98 does not have, and the module would not load.
namespace kvr::device {

TraceStart StartCommandTrace(const std::string& desktopFolder, std::string& tracePath) {
  const std::string path = desktopFolder + "/" + kTraceMarkerName;
  errno = 0;
  std::FILE* marker = std::fopen(path.c_str(), "rb");
  if (marker)
    std::fclose(marker);
  else if (errno == ENOENT)
    return TraceStart::Off;  // anything else is there but no file to read (a folder, say)
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return TraceStart::CannotWrite;
  std::fclose(file);
  tracePath = path;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return TraceStart::On;
}

void AppendTraceRecord(const std::string& tracePath, const TraceCommand& command) {
  std::FILE* file = std::fopen(tracePath.c_str(), "ab");
  if (!file) return;
  const auto record = EncodeTraceRecord(command, [](int limit) { return static_cast<uint8_t>(std::rand() % limit); });
  std::fwrite(record.data(), 1, record.size(), file);
  std::fclose(file);
}

}  // namespace kvr::device
