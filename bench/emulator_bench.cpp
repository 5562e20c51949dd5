// The emulated device's own speed: raw sector transfers, frame delivery and
// the word-wise user-mode write, each through the device's command interface.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "emulator/emulated_device.h"

namespace {

using namespace kvr::emulator;

// Owns one emulated device in a fresh temporary folder named with a random number; the destructor
// releases the device before removing the folder and ignores removal errors.
struct BenchDevice {
  BenchDevice(int model, bool threeBit) {
    std::random_device random;
    folder = (std::filesystem::temp_directory_path() / ("kvr-emulator-bench-" + std::to_string(random()))).string();
    DeviceSettings settings = DeviceSettings::Defaults(307200 + 2 * 81920);
    settings.sensorModel = model;
    settings.threeBitPixels = threeBit;
    settings.bridgeKind = threeBit ? 6 : 5;
    settings.flashChip = threeBit ? FlashChip::Parallel5555 : FlashChip::Serial64K;
    settings.framesPerSecond = 100000;  // the clock is manual: frames are not paced here
    std::string error;
    device = EmulatedDevice::Create(folder, settings, &error, &clock);
  }
  ~BenchDevice() {
    device.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // Takes the command block by value so callers can pass a brace list; with no data vector it
  // passes a null buffer of length zero, as the DataDirection::None calls do.
  ScsiOutcome Scsi(std::vector<uint8_t> cdb, DataDirection direction, std::vector<uint8_t>* data = nullptr) {
    return device->ExecuteScsi(0, cdb.data(), cdb.size(), direction, data ? data->data() : nullptr,
                               data ? data->size() : 0);
  }
  std::string folder;
  ManualClock clock;
  std::unique_ptr<EmulatedDevice> device;
};

// 120-sector raw reads and 30-sector raw writes, the sizes the host sends.
void BM_EmulatorRawRead120(benchmark::State& state) {
  BenchDevice bench(720, false);
  std::vector<uint8_t> written(30 * 512, 0x5A);
  // Writes 30 sectors before timing so the region read below holds data; bytes 2 to 5 give the
  // start 0x0004B000 = 307200 and byte 8 the sector count.
  bench.Scsi({0xCF, 0x32, 0, 4, 0xB0, 0, 0, 0, 30, 0}, DataDirection::Out, &written);
  std::vector<uint8_t> data(120 * 512);
  for (auto _ : state) {
    // Each timed read fetches 120 sectors from that same start into one reused buffer.
    ScsiOutcome outcome = bench.Scsi({0xCF, 0x31, 0, 4, 0xB0, 0, 0, 0, 120, 0}, DataDirection::In, &data);
    benchmark::DoNotOptimize(outcome.bytesTransferred);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 120 * 512);
}
BENCHMARK(BM_EmulatorRawRead120);

void BM_EmulatorRawWrite30(benchmark::State& state) {
  BenchDevice bench(720, false);
  std::vector<uint8_t> data(30 * 512, 0x5A);
  uint32_t sector = 307200;
  for (auto _ : state) {
    // Splits the sector number into the command's four big-endian address bytes.
    uint8_t l[4] = {static_cast<uint8_t>(sector >> 24), static_cast<uint8_t>(sector >> 16),
                    static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector)};
    bench.Scsi({0xCF, 0x32, l[0], l[1], l[2], l[3], 0, 0, 30, 0}, DataDirection::Out, &data);
    // Advances by 30 while the next write stays below 387200 (307200 + 80000), then wraps: 387150
    // moves on to 387180, and 387180 returns to 307200.
    sector = sector + 30 < 307200 + 80000 ? sector + 30 : 307200;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 30 * 512);
}
BENCHMARK(BM_EmulatorRawWrite30);

// Ten frames per frame-buffer read, as a sweep fetches them; argument: 0 model 720, 1 model 721, 2 three-bit.
void BM_EmulatorFrameRead10(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  BenchDevice bench(kind == 1 ? 721 : 720, kind == 2);
  GreyImage image;
  image.width = 300;
  image.height = 400;
  image.pixels.assign(300 * 400, 128);
  FingerPlacement finger;
  finger.rowsPerFrame = 0;
  finger.startRow = 100;
  bench.device->PlaceFingerImage(finger, image);
  // Both setup commands run once, before timing starts.
  bench.Scsi({0xCF, 0x90, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None);
  bench.Scsi({0xCF, 0x5F, 0x55, 0xAA, 2, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None);
  // Byte 5 of the read command carries bytes / 512, so the ten frames are asked for in whole
  // 512-byte units.
  size_t bytes = 10 * bench.device->Sensor().RawFrameBytes();
  std::vector<uint8_t> data(bytes);
  for (auto _ : state) {
    ScsiOutcome outcome =
        bench.Scsi({0xCF, 0x21, 0, 0, 0, static_cast<uint8_t>(bytes / 512)}, DataDirection::In, &data);
    benchmark::DoNotOptimize(outcome.bytesTransferred);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10);
  state.SetLabel("frames");
}
BENCHMARK(BM_EmulatorFrameRead10)->Arg(0)->Arg(1)->Arg(2);

// One sector written word by word: 256 word requests and the two commit requests.
void BM_EmulatorUserModeSectorWrite(benchmark::State& state) {
  BenchDevice bench(720, false);
  for (auto _ : state) {
    for (int i = 0; i < 256; ++i) {
      // Word i goes out with value 0xCD00 + i and index i * 257, whose high and low bytes both
      // equal i: i = 3 gives 0x0303.
      UsbSetupPacket word{0x80, 0x06, static_cast<uint16_t>(0xCD00 + i), static_cast<uint16_t>(i * 257), 0};
      bench.device->ControlTransfer(word, nullptr, 0);
    }
    // After all 256 words, the two commit requests follow, the high one first.
    UsbSetupPacket high{0x80, 0x06, 0xCF30, 0x0000, 0}, low{0x80, 0x06, 0xCF31, 0x2800, 0};
    bench.device->ControlTransfer(high, nullptr, 0);
    bench.device->ControlTransfer(low, nullptr, 0);
  }
}
BENCHMARK(BM_EmulatorUserModeSectorWrite);

}  // namespace
