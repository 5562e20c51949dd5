#include "command_trace.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace kvr::device {

TraceStart StartCommandTrace(const std::string& desktopFolder, std::string& tracePath) {
  const std::string path = desktopFolder + "/" + kTraceMarkerName;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return TraceStart::Off;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return TraceStart::CannotWrite;
  tracePath = path;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return TraceStart::On;
}

void AppendTraceRecord(const std::string& tracePath, const TraceCommand& command) {
  std::ofstream file(tracePath, std::ios::binary | std::ios::app);
  if (!file.is_open()) return;
  const auto record = EncodeTraceRecord(command, [](int limit) { return static_cast<uint8_t>(std::rand() % limit); });
  file.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
}

}  // namespace kvr::device
