// The resizing tool's whole layout write on a 32 GiB emulated device (a
// 50/50 split, a 1 MB CD-ROM image): host CPU time per write, and the bytes
// the writer sent against the least the layout needs (both disks' boot
// regions, FATs and root clusters, the image, the three records).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "devlib/tessel_state.h"
#include "emulator/emulated_device.h"
#include "lorvent/fat32_templates.h"
#include "platform/platform.h"
#include "platform/ports/scsi_pass_through.h"
#include "platform/sim/virtual_pc.h"
#include "tool/layout/layout_writer.h"

namespace {

namespace pt = kvr::platform::scsi;
// 2097152 sectors of 512 bytes make 1 GiB, so this is 67108864 sectors, or 32 GiB.
constexpr uint64_t kCapacity = 32ull * 2097152;
constexpr size_t kImageBytes = 1 << 20;

// Passes every request on and adds up the data of raw writes (CF 32).
class CountingStorage final : public kvr::platform::StoragePort {
 public:
  // Holds a reference to the real storage port, which must outlive it; written sums over every
  // iteration of the benchmark.
  explicit CountingStorage(kvr::platform::StoragePort& inner) : inner_(inner) {}
  uint64_t written = 0;

  uint32_t LogicalDrives() override { return inner_.LogicalDrives(); }
  kvr::platform::DriveType GetDriveType(const std::string& root) override { return inner_.GetDriveType(root); }
  std::optional<kvr::platform::VolumeInformation> GetVolumeInformation(const std::string& root) override {
    return inner_.GetVolumeInformation(root);
  }
  std::optional<kvr::platform::DiskSpace> GetDiskFreeSpace(const std::string& root) override {
    return inner_.GetDiskFreeSpace(root);
  }
  kvr::platform::Handle OpenDevice(const std::string& path, uint32_t access, uint32_t share) override {
    return inner_.OpenDevice(path, access, share);
  }
  bool DeviceIoControl(kvr::platform::Handle device, uint32_t code, const void* in, uint32_t inSize, void* out,
                       uint32_t outSize, uint32_t* returned) override {
    const auto* block = static_cast<const uint8_t*>(in);
    // Counts only pass-through requests with a non-null block whose command bytes start CF 32. It
    // adds the transfer length the request declares, read before the request is passed on.
    if (code == pt::kIoctlScsiPassThroughDirect && in && block[pt::kCdb] == 0xCF && block[pt::kCdb + 1] == 0x32)
      written += pt::Get32(block, pt::kDataTransferLength);
    return inner_.DeviceIoControl(device, code, in, inSize, out, outSize, returned);
  }
  bool CloseHandle(kvr::platform::Handle device) override { return inner_.CloseHandle(device); }

 private:
  kvr::platform::StoragePort& inner_;
};

// Lower bound for one FAT32 disk. For example, 8000 FAT sectors and 64 sectors per cluster give (2
// + 4 + 16000 + 64) * 512 = 8227840 bytes.
uint64_t LeastBytes(uint32_t diskSectors) {
  const auto g = kvr::lorvent::GeometryFor(diskSectors);
  // Table and its copy, boot record and FSInfo with their backups, two FATs, the root cluster.
  return (2 + 4 + 2ull * g.fatSectors + g.sectorsPerCluster) * 512;
}

void BM_LayoutWrite32GiB(benchmark::State& state) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("kvr-layout-bench-" + std::to_string(std::random_device()())))
          .string();
  std::filesystem::create_directories(folder + "/program");
  std::vector<char> image(kImageBytes, 'i');
  std::ofstream(folder + "/program/MyISO.iso", std::ios::binary).write(image.data(), std::streamsize(image.size()));
  kvr::platform::sim::VirtualPc pc;
  pc.Clock().RunAt(1000);
  auto& base = pc.AsPlatform();
  CountingStorage storage(base.storage);
  // The same platform with the counting port in place of storage, so everything the layout tool
  // sends passes through the counter.
  kvr::platform::Platform counted{base.registry, base.system, storage,   base.devices,
                                  base.modules,  base.sync,   base.shell};
  kvr::platform::UsePlatformForTests(&counted);
  kvr::tessel::ResetTesselState();
  std::string error;
  std::shared_ptr<kvr::emulator::EmulatedDevice> device = kvr::emulator::EmulatedDevice::Create(
      folder + "/device", kvr::emulator::DeviceSettings::Defaults(kCapacity), &error);
  pc.Plug(1, device);
  pc.Settle();
  kvr::tool::PartitionLayout layout;
  if (kvr::tool::ReadDeviceIntoLayout(layout) != 1) state.SkipWithError("no device");
  // Half the first disk's usable sectors, rounded down to a multiple of 2048. For example,
  // 67000000 usable sectors give 33500000, then 16357 * 2048 = 33499136.
  const uint32_t publicSectors = layout.usableSectors[0] / 2 / 2048 * 2048;
  for (auto _ : state)
    if (kvr::tool::WriteLayout(layout, 0, publicSectors, folder + "/program/Tarvik.exe") != 1)
      state.SkipWithError("write failed");
  const uint64_t least =
      LeastBytes(publicSectors) + LeastBytes(layout.usableSectors[0] - publicSectors) + (kImageBytes + 1024) + 3 * 512;
  // written covers all iterations, so it is divided by the iteration count to give per-write
  // figures.
  state.counters["MB_written"] = double(storage.written) / state.iterations() / 1e6;
  state.counters["MB_least"] = double(least) / 1e6;
  state.counters["written_per_least"] = double(storage.written) / state.iterations() / double(least);
  // Handles opened while reading the device are closed through the counting port. Shared state and
  // the platform are then reset, and the device is released before its folder is removed.
  for (int i = 0; i < layout.deviceCount; ++i) storage.CloseHandle(layout.handles[i]);
  kvr::tessel::ResetTesselState();
  kvr::platform::UsePlatformForTests(nullptr);
  device.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_LayoutWrite32GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
