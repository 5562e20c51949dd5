// Sweep capture on the host: stitching a recorded sweep (frames stitched per
// second, to set against the sensor's frame rate), and one whole capture on
// an emulated device on a machine whose clock only the frames step, so that
// the figure is the host's own work (carrier, road, stitching, engine).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "emulator/finger_image.h"
#include "emulator/sweep_sensor.h"
#include "platform/sim/virtual_pc.h"
#include "sdk/device/capture/capture_calls.h"
#include "sdk/device/capture/sweep_capture.h"
#include "sdk/device/discovery/device_discovery.h"
#include "sdk/device/library_lifecycle.h"
#include "sdk/device/ridgeon_state.h"
#include "sdk/engine/api/rezo01.h"
#include "testing/fingerprint_disk.h"
#include "usbutil/kvrusb_builtin.h"

namespace {

using namespace kvr;

const std::string kFinger = std::string(KVR_FINGERPRINT_DATA_DIR) + "/FVC2002_DB1_B/101_1.pgm";

// The frames a sweep of the whole finger gives at the model's pace: 720 fills
// its 300-frame budget, 721 records 1000 frames.
std::vector<uint8_t> RecordedSweep(int model, int* frames, std::string* error) {
  emulator::DeviceSettings settings = emulator::DeviceSettings::Defaults(1 << 20);
  settings.sensorModel = model;
  emulator::ManualClock clock;
  emulator::SweepSensor sensor(settings, &clock);
  sensor.LoadRegisters(emulator::SensorRegisters{0x84, 0xFC, 24, 208, 0x41});
  emulator::FingerPlacement finger;
  finger.present = true;
  finger.imagePath = kFinger;
  *frames = model == 721 ? 1000 : 300;
  finger.rowsPerFrame = 360.0 / *frames;
  if (!sensor.PlaceFinger(finger, error)) return {};
  std::vector<uint8_t> lines;
  for (int f = 0; f < *frames; ++f) {
    const auto frame = sensor.NextFrameBrightness();
    lines.insert(lines.end(), frame.begin(), frame.end());
  }
  return lines;
}

void BM_StitchRecordedSweep(benchmark::State& state) {
  const int model = int(state.range(0));
  int frames = 0;
  std::string error;
  const std::vector<uint8_t> lines = RecordedSweep(model, &frames, &error);
  if (lines.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const device::SweepFrames sweep = device::SweepFramesOf(lines, model);
  int rows = 0;
  for (auto _ : state) {
    const auto stitched = device::StitchSweep(sweep, device::SpeedClassOf(frames));
    rows = stitched.rows;
    benchmark::DoNotOptimize(stitched.image.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * frames);
  state.counters["rows"] = rows;
}
BENCHMARK(BM_StitchRecordedSweep)->Arg(720)->Arg(721)->Unit(benchmark::kMillisecond);

const device::EngineEntryPoints kEngine{REZO01Initialize,    REZO01Finalize,     REZO01Extract,     REZO01Generalize,
                                        REZO01IdentifyStart, REZO01IdentifyNext, REZO01IdentifyEnd, REZO01SetParameter};

// One KVRRX720Extract's work on the virtual PC, SCSI carrier, model 720.
void BM_ExtractOnEmulatedDevice(benchmark::State& state) {
  std::random_device random;
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("kvr-capture-bench-" + std::to_string(random()))).string();
  {
    platform::sim::VirtualPc pc;
    pc.Clock().RunAt(1000);
    std::ifstream in(std::string(KVR_SOURCE_DIR) + "/config/delivered_settings.reg");
    std::stringstream text;
    text << in.rdbuf();
    pc.Registry().ImportRegText(text.str());
    usbutil::ProvideKvrusbModule(pc.Hardware());
    platform::UsePlatformForTests(&pc.AsPlatform());
    // Once the device is open the machine stands still and only the frames
    // step its clock: the figure is the host's work, not the sensor's pace.
    testing::MachineDeviceClock deviceClock(pc.Clock());
    std::string error;
    std::shared_ptr<emulator::EmulatedDevice> device(emulator::EmulatedDevice::Create(
        folder, emulator::DeviceSettings::Defaults(testing::kCapacity), &error, &deviceClock));
    emulator::GreyImage finger;
    if (!device || !testing::WriteFingerprintDiskMedium(*device, 1) || !emulator::ReadPgm(kFinger, &finger, &error) ||
        !pc.Plug(1, device) || !pc.Settle()) {
      state.SkipWithError(("no emulated device: " + error).c_str());
    } else {
      device::ResetRidgeonState();
      device::StartRidgeon("C:\\Host\\Ridgeon.dll");
      device::Ridgeon().openPurpose = device::kOpenDiscover;
      const int opened = device::ToExported(device::OpenSensor(device::Ridgeon()));
      std::vector<uint8_t> preview(150 * 150), block(9216), templ(496);
      unsigned long length = 0;
      const device::ExtractBuffers buffers{preview.data(), block.data(), templ.data(), &length};
      emulator::FingerPlacement placement;
      placement.present = true;
      placement.startRow = 40;
      placement.rowsPerFrame = 3;
      int result = opened;
      pc.Clock().Stop();
      for (auto _ : state) {
        device->Sensor().PlaceFingerImage(placement, finger);
        result = device::ToExported(device::ExtractCall(device::Ridgeon(), kEngine, buffers, 5000));
        if (result != 1) break;
      }
      if (result != 1) state.SkipWithError(("capture result " + std::to_string(result)).c_str());
      device::EndRidgeon();
      device::ResetRidgeonState();
    }
    platform::UsePlatformForTests(nullptr);
    device.reset();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ExtractOnEmulatedDevice)->Unit(benchmark::kMillisecond);

}  // namespace
