#include "sim_shared_memory.h"

#include <filesystem>

#if defined(_WIN32)
#include "platform/win32/windows_headers.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kvr::platform::sim {
namespace {

// A name that stays one file name inside the home folder.
bool PlainName(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\:") == std::string::npos && name != "." && name != "..";
}

#if defined(_WIN32)
void* MapFile(const std::string& path, size_t bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // A mapping larger than the file grows it with zeros.
  const unsigned long long size = bytes;
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, DWORD(size >> 32), DWORD(size), nullptr);
  CloseHandle(file);
  if (!mapping) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  CloseHandle(mapping);
  return view;
}
void UnmapFile(void* address, size_t) { UnmapViewOfFile(address); }
#else
void* MapFile(const std::string& path, size_t bytes) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat status {};
  // Growing a file fills it with zeros; a file already long enough keeps
  // what the other processes wrote.
  const bool sized = fstat(fd, &status) == 0 && (size_t(status.st_size) >= bytes || ftruncate(fd, off_t(bytes)) == 0);
  void* view = sized ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  return view == MAP_FAILED ? nullptr : view;
}
void UnmapFile(void* address, size_t bytes) { munmap(address, bytes); }
#endif

}  // namespace

void* SimSharedMemory::Map(const std::string& name, size_t bytes) {
  if (!PlainName(name) || bytes == 0) return nullptr;
  if (home_.empty()) {
    std::lock_guard<std::mutex> guard(lock_);
    auto& block = inProcess_[name];
    if (!block) block = std::make_unique<std::vector<unsigned char>>(bytes, 0);
    return block->size() >= bytes ? block->data() : nullptr;
  }
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(home_) / "shared";
  std::filesystem::create_directories(folder, ignored);
  return MapFile((folder / name).string(), bytes);
}

void SimSharedMemory::Unmap(void* address, size_t bytes) {
  if (!address || home_.empty()) return;  // in-process blocks live as long as the machine
  UnmapFile(address, bytes);
}

}  // namespace kvr::platform::sim
