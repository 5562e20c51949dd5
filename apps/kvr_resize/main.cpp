// kvr_resize: runs the resizing tool's layout writer on the first device of
// the machine this process runs on (the virtual PC named by KVR_VIRTUAL_PC),
// with a progress bar, for testers and the main job.
//
//   kvr_resize [--public MB | --percent N] [--images DIR]
//
// "MyISO.iso" or "AP.KVR" (whichever the device's first area takes) is read
// from DIR, by default the folder this program is in.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "devlib/exports/tessel_exports.h"
#include "platform/platform.h"
#include "tool/layout/layout_writer.h"

namespace {

using namespace kvr::tool;

int Usage() {
  std::fprintf(stderr, "usage: kvr_resize [--public MB | --percent N] [--images DIR]\n");
  return 2;
}

void ShowSplit(const char* when, const PartitionLayout& layout) {
  std::printf("%s: Public %u MB, Security %u MB (usable %u MB), first area: %s\n", when, layout.publicMb[0],
              layout.securityMb[0], layout.usableSectors[0] >> 11,
              layout.cdromKind[0] == 1   ? "CD-ROM"
              : layout.cdromKind[0] == 0 ? "application disk"
                                         : "unknown");
}

}  // namespace

int main(int argc, char** argv) {
  long publicMb = -1, percent = -1;
  std::string images;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (std::strcmp(argv[i], "--public") == 0 && more)
      publicMb = std::strtol(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--percent") == 0 && more)
      percent = std::strtol(argv[++i], nullptr, 10);
    else if (std::strcmp(argv[i], "--images") == 0 && more)
      images = argv[++i];
    else
      return Usage();
  }
  if ((publicMb < 0) == (percent < 0) || percent > 100) return Usage();

  PartitionLayout layout;
  if (ReadDeviceIntoLayout(layout) != 1) {
    std::printf("no device found\n");
    return 1;
  }
  ShowSplit("before", layout);
  const uint32_t usable = layout.usableSectors[0];
  uint32_t publicSectors = 0;
  if (publicMb >= 0) {
    publicSectors = uint32_t(publicMb) * kSectorsPerMb;
  } else {
    // The split in whole megabytes, each side keeping at least 40 MB, as the dialog's slider does.
    const uint32_t totalMb = usable >> 11;
    uint32_t mb = uint32_t(uint64_t{totalMb} * uint32_t(percent) / 100);
    if (mb < 40) mb = 40;
    if (totalMb - mb < 40) mb = totalMb - 40;
    publicSectors = mb * kSectorsPerMb;
  }
  const std::string program =
      images.empty() ? kvr::platform::CurrentPlatform().system.ModulePath(nullptr) : images + "/kvr_resize";
  std::printf("writing Public %u MB, Security %u MB\n", publicSectors >> 11, (usable - publicSectors) >> 11);

  std::atomic<int> result{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = WriteLayout(layout, 0, publicSectors, program);
    done = true;
  });
  constexpr int kBarWidth = 40;
  while (true) {
    const bool finished = done;
    const int percentDone = layout.progress[0];
    const int filled = percentDone * kBarWidth / 100;
    std::printf("\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(kBarWidth - filled, '.').c_str(),
                percentDone);
    std::fflush(stdout);
    if (finished) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  std::printf("\n");
  for (int i = 0; i < layout.deviceCount; ++i) kvr::platform::CurrentPlatform().storage.CloseHandle(layout.handles[i]);
  if (result <= 0) {
    std::printf("the layout was not written: %d\n", result.load());
    return 1;
  }
  PartitionLayout after;
  if (ReadDeviceIntoLayout(after) == 1) ShowSplit("after", after);
  for (int i = 0; i < after.deviceCount; ++i) kvr::platform::CurrentPlatform().storage.CloseHandle(after.handles[i]);
  std::printf("done; the new disks appear when the device is plugged in again\n");
  return 0;
}
