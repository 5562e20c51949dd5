/*
 * Lets processes on one machine see one another's top-level windows and post to them through a
 * common folder. Each shown window is a file named by its number in hex that holds a class line
 * and a title line, next to a queue folder; each posted message is a small file in that queue.
 * Files are written under a temporary name and renamed into place. Message names begin with a
 * zero-padded clock reading, so sorting by name gives posting order. Taking messages reads and
 * deletes them, and thread queues follow the same scheme under per-thread folder names.
 */
#include "platform/sim/desktop/shared_windows.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace kvr::platform::sim {
namespace {

namespace fs = std::filesystem;

// Sixteen zero-padded hex digits, so every window file name has the same form and Find can parse
// the stem back in base 16.
std::string Hex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Taken by value because both strings are lowered in place.
bool SameClass(std::string a, std::string b) {
  auto lower = [](std::string& s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  };
  lower(a);
  lower(b);
  return a == b;
}

// Written beside and renamed into place, so a reader sees all of a file or none.
void WriteWhole(const fs::path& path, const std::string& text) {
  // The process id plus a per-process counter keep temporary names apart when threads of several
  // processes write the same target.
  static std::atomic<unsigned> counter{0};
  fs::path temporary = path;
  temporary += ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  {
    std::ofstream out(temporary, std::ios::binary);
    out << text;
  }
  std::error_code ignored;
  // A failed rename is not reported, and the temporary file then stays where it was written.
  fs::rename(temporary, path, ignored);
}

}  // namespace

SharedWindows::SharedWindows(std::string folder) : folder_(std::move(folder)) {
  std::error_code ignored;
  fs::create_directories(folder_, ignored);
}

std::string SharedWindows::WindowFile(uintptr_t window) const { return folder_ + "/" + Hex(window) + ".window"; }
std::string SharedWindows::QueueFolder(uintptr_t window) const { return folder_ + "/" + Hex(window) + ".queue"; }

void SharedWindows::Publish(uintptr_t window, const std::string& className, const std::string& title) {
  std::error_code ignored;
  // The queue folder exists before the window file appears, so a poster that finds the file can
  // append at once.
  fs::create_directories(QueueFolder(window), ignored);
  WriteWhole(WindowFile(window), className + "\n" + title + "\n");
}

void SharedWindows::Withdraw(uintptr_t window) {
  std::error_code ignored;
  fs::remove(WindowFile(window), ignored);
  // Messages still waiting for the window are discarded along with its folder.
  fs::remove_all(QueueFolder(window), ignored);
}

uintptr_t SharedWindows::Find(const std::string& className, const std::string& title) const {
  std::error_code error;
  // If the folder cannot be read, the error code ends the loop at once and the result is 0.
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    if (entry.path().extension() != ".window") continue;
    std::ifstream in(entry.path());
    std::string windowClass, windowTitle;
    // A file without both lines is skipped.
    if (!std::getline(in, windowClass) || !std::getline(in, windowTitle)) continue;
    // The class is compared without regard to case and the title exactly. The first match in
    // directory order wins, and that order is not sorted.
    if ((className.empty() || SameClass(className, windowClass)) && (title.empty() || title == windowTitle))
      return static_cast<uintptr_t>(std::stoull(entry.path().stem().string(), nullptr, 16));
  }
  return 0;
}

bool SharedWindows::Post(uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Only windows that some process currently publishes accept posts; hidden or withdrawn ones give
  // false.
  if (!fs::exists(WindowFile(window))) return false;
  Append(QueueFolder(window), message, wParam, lParam);
  return true;
}

std::vector<SharedWindows::Posted> SharedWindows::Take(uintptr_t window) { return TakeFrom(QueueFolder(window)); }

std::string SharedWindows::ThreadQueueFolder(uint32_t thread) const {
  return folder_ + "/thread-" + std::to_string(thread) + ".queue";
}

void SharedWindows::PostToThread(uint32_t thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::error_code ignored;
  fs::create_directories(ThreadQueueFolder(thread), ignored);
  Append(ThreadQueueFolder(thread), message, wParam, lParam);
}

std::vector<SharedWindows::Posted> SharedWindows::TakeForThread(uint32_t thread) {
  return TakeFrom(ThreadQueueFolder(thread));
}

void SharedWindows::Append(const std::string& queueFolder, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  static std::atomic<unsigned> counter{0};
  // Names sort in the order the messages were posted.
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  char name[96];
  // For example, 00000000123456789012-00004242-00000007.message holds nanoseconds, process id and
  // counter, each zero-padded so that string order follows the numbers.
  std::snprintf(name, sizeof name, "/%020lld-%08d-%08u.message",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                static_cast<int>(getpid()), counter++);
  std::ostringstream text;
  // One line of three decimal numbers; lParam may be negative.
  text << message << ' ' << wParam << ' ' << lParam << '\n';
  WriteWhole(queueFolder + name, text.str());
}

std::vector<SharedWindows::Posted> SharedWindows::TakeFrom(const std::string& queueFolder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(queueFolder, error))
    if (entry.path().extension() == ".message") files.push_back(entry.path());
  // All paths share the folder, so sorting them sorts by file name, which is posting order.
  std::sort(files.begin(), files.end());
  std::vector<Posted> messages;
  for (const auto& file : files) {
    std::ifstream in(file);
    unsigned long long wParam = 0;
    long long lParam = 0;
    uint32_t message = 0;
    // A file that does not parse yields no message but is still deleted below.
    if (in >> message >> wParam >> lParam)
      messages.push_back({message, static_cast<uintptr_t>(wParam), static_cast<intptr_t>(lParam)});
    in.close();
    std::error_code ignored;
    // Removed after reading so that a later take does not return it again.
    fs::remove(file, ignored);
  }
  return messages;
}

}  // namespace kvr::platform::sim
