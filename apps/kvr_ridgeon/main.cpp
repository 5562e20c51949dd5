// kvr_ridgeon: opens the sensor through Ridgeon's device layer on the machine
// this process runs on (the virtual PC named by KVR_VIRTUAL_PC) and shows
// what discovery and calibration found.
#include <cstdio>
#include <string>

#include "apps/kvr_ridgeon/login_command.h"
#include "apps/kvr_ridgeon/sweep_command.h"
#include "platform/platform.h"
#include "sdk/device/exports/ridgeon_exports.h"
#include "sdk/device/library_lifecycle.h"
#include "sdk/device/ridgeon_state.h"
#include "usbutil/kvrusb_builtin.h"

namespace {

// PassThrough falls through to the return after the switch, as would any value outside the three
// named cases.
const char* CarrierName(const kvr::device::DeviceLink& link) {
  switch (link.carrier) {
    case kvr::device::CarrierKind::Aspi:
      return "ASPI";
    case kvr::device::CarrierKind::HubPort:
      return "user-mode requests through KVRUSB";
    case kvr::device::CarrierKind::PassThrough:
      break;
  }
  return "SCSI pass-through";
}

// Turns count letter bytes into text like "E: F:", or "(none)" when count is 0.
std::string Letters(const uint8_t* letters, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(text.empty() ? "" : " ") + char(letters[i]) + ":";
  return text.empty() ? "(none)" : text;
}

}  // namespace

// "sweep" goes to SweepCommand and any other first argument goes to LoginCommand, which rejects
// words it does not know. With no argument, this prints the discovery and calibration report.
int main(int argc, char** argv) {
  using namespace kvr::device;
  if (argc > 1 && std::string(argv[1]) == "sweep") return SweepCommand(argc, argv);
  if (argc > 1) return LoginCommand(argc, argv);
  kvr::usbutil::OfferKvrusbToEveryVirtualPc();
  auto& system = kvr::platform::CurrentPlatform().system;
  if (!StartRidgeon(system.ModulePath(nullptr))) {
    std::printf("Ridgeon refused to start (the trace file cannot be written)\n");
    return 1;
  }
  const RidgeonState& state = Ridgeon();
  std::printf("carrier: %s\n", CarrierName(state.link));
  const int opened = KVRRX720OpenSensor();
  std::printf("KVRRX720OpenSensor: %d\n", opened);
  if (opened != 1 && opened != 2) return 2;

  int32_t found = 0;
  // The count is read back through mode 11 into found.
  KVRRX720SetMode(11, &found, nullptr);
  std::printf("devices found: %d, selected: %d\n", found, state.devices.selected);
  // Bytes 0 and 1 hold the lengths of two letter lists that follow back to back from byte 2. For
  // example, lengths 2 and 1 put the first list in bytes 2-3 and the second in byte 4.
  uint8_t drives[38] = {};
  const int drive = KVRGetDrive(drives);
  std::printf("KVRGetDrive: %d  first list: %s  second list: %s\n", drive, Letters(drives + 2, drives[0]).c_str(),
              Letters(drives + 2 + drives[0], drives[1]).c_str());
  uint8_t inquiry[28] = {};
  if (KVRGetInquiry(inquiry) == 1) {
    if (state.link.ScsiPath()) {
      // %.28s stops after 28 characters, so the unterminated 28-byte buffer prints without
      // overrun.
      std::printf("KVRGetInquiry: \"%.28s\"\n", reinterpret_cast<char*>(inquiry));
    } else {
      // The user-mode path answers 13 identity bytes, not all of them text.
      std::printf("KVRGetInquiry:");
      for (int i = 0; i < 13; ++i) std::printf(" %02X", inquiry[i]);
      std::printf("\n");
    }
  }
  uint8_t status[7] = {};
  // The seven status bytes are printed raw, only when the call returns 1.
  if (CheckDeviceStatus(status) == 1)
    std::printf("CheckDeviceStatus: %02X %02X %02X %02X %02X %02X %02X\n", status[0], status[1], status[2], status[3],
                status[4], status[5], status[6]);
  const CaptureSettings& c = state.capture;
  std::printf("sensor model %d, %d-byte frames, three-bit pixels %d\n", state.link.sensorModel, state.link.frameBytes,
              state.link.threeBitPixels);
  std::printf("calibration: pair A r2=%d r3=%d, pair B r2=%d r3=%d; registers %02X %02X %02X %02X %02X\n", c.pairA[0],
              c.pairA[1], c.pairB[0], c.pairB[1], c.s0, c.s1, c.s2, c.s3, c.s4);
  (void)argc;
  (void)argv;
  EndRidgeon();
  return 0;
}
