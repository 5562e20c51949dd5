// Tessel's raw sector transfers through the virtual PC's pass-through to an
// emulated device, in the chunks the library sends (120-sector reads,
// 30-sector writes): throughput per CPU second of the whole path, host
// library, virtual PC and device together.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "devlib/exports/tessel_exports.h"
#include "devlib/tessel_state.h"
#include "emulator/emulated_device.h"
#include "platform/platform.h"
#include "platform/sim/virtual_pc.h"

namespace {

constexpr uint32_t kPublicStart = 307200;
constexpr uint32_t kTransferSectors = 2048;  // 1 MiB per call

struct TesselBench {
  TesselBench() {
    // A random suffix keeps separate runs from sharing a folder. The destructor removes the
    // folder, ignoring any error.
    folder = (std::filesystem::temp_directory_path() / ("kvr-tessel-bench-" + std::to_string(std::random_device()())))
                 .string();
    pc.Clock().RunAt(1000);
    // Platform calls are routed to the virtual PC for the lifetime of the bench, and the
    // destructor restores nullptr.
    kvr::platform::UsePlatformForTests(&pc.AsPlatform());
    // The Tessel state is reset both here and in the destructor, so each benchmark starts from the
    // same state.
    kvr::tessel::ResetTesselState();
    std::string error;
    std::shared_ptr<kvr::emulator::EmulatedDevice> device = kvr::emulator::EmulatedDevice::Create(
        folder, kvr::emulator::DeviceSettings::Defaults(kPublicStart + 65536), &error);
    pc.Plug(1, device);
    // Settle runs after plugging in the device and before OpenFPDevice looks for it.
    pc.Settle();
    uint8_t count = 0, adapters[16], targets[16];
    kvr::platform::Handle handles[16] = {};
    // The handle stays 0 unless OpenFPDevice returns 1. In that case the transfers below fail and
    // the benchmark is skipped with an error.
    if (OpenFPDevice(&count, handles, adapters, targets) == 1) handle = handles[0];
  }
  ~TesselBench() {
    pc.AsPlatform().storage.CloseHandle(handle);
    kvr::tessel::ResetTesselState();
    kvr::platform::UsePlatformForTests(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
  kvr::platform::sim::VirtualPc pc;
  kvr::platform::Handle handle = 0;
};

void BM_TesselRead28(benchmark::State& state) {
  TesselBench bench;
  std::vector<uint8_t> data(kTransferSectors * 512, 0x5A);
  // The range is written once before timing, so every timed read covers sectors that hold data.
  if (Write2A(bench.handle, 0, 0, kPublicStart, kTransferSectors, data.data()) != 1) state.SkipWithError("no device");
  for (auto _ : state)
    if (Read28(bench.handle, 0, 0, kPublicStart, kTransferSectors, data.data()) != 1) state.SkipWithError("failed");
  // Each iteration moves 2048 × 512 bytes, which is 1 MiB.
  state.SetBytesProcessed(int64_t(state.iterations()) * kTransferSectors * 512);
}
BENCHMARK(BM_TesselRead28)->Unit(benchmark::kMillisecond);

void BM_TesselWrite2A(benchmark::State& state) {
  TesselBench bench;
  std::vector<uint8_t> data(kTransferSectors * 512, 0xA5);
  for (auto _ : state)
    if (Write2A(bench.handle, 0, 0, kPublicStart, kTransferSectors, data.data()) != 1) state.SkipWithError("failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kTransferSectors * 512);
}
BENCHMARK(BM_TesselWrite2A)->Unit(benchmark::kMillisecond);

}  // namespace
