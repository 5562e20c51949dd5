// Ridgeon's process-wide state, kept in one record so that every part of the
// device layer finds it in one place and tests can start from a clean one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/token_issue.h"
#include "cipher/cipher_state.h"
#include "discovery/device_table.h"
#include "platform/ports/handle.h"
#include "transport/carrier_modules.h"
#include "windows_family.h"

namespace kvr::device {

// Why the sensor is being opened; decides discovery and what is left open.
enum OpenPurpose : uint8_t {
  kOpenDiscover = 0,     // rebuild the device table, detect and calibrate, close again
  kOpenCapture = 1,      // load the sensor registers and start the engine, stay open
  kOpenQuery = 2,        // stay open for one device query
  kOpenStatus = 4,       // stay open for the status query
  kOpenReselect = 0xAA,  // reopen the selected record, detect and calibrate, close again
};

// How commands reach the device, chosen once when the library starts.
enum class CarrierKind : uint8_t {
  PassThrough,  // SCSI pass-through on a volume handle (Windows 2000, XP, Vista)
  Aspi,         // ASPI to a host adapter and target (Windows 98, Me)
  HubPort,      // control requests to the device's hub port through KVRUSB (no raw volume access)
};

// The carrier and the sensor's shape, shared by every command.
struct DeviceLink {
  WindowsFamily windows = WindowsFamily::Unsupported;
  CarrierKind carrier = CarrierKind::PassThrough;
  // The SCSI command set (pass-through or ASPI) rather than hub-port requests.
  bool ScsiPath() const { return carrier != CarrierKind::HubPort; }

  platform::Handle handle = platform::kNullHandle;  // volume handle, or hub handle on the user-mode path
  uint8_t aspiTarget = 0;
  uint8_t aspiHostAdapter = 0;
  uint8_t hubPort = 0;
  int32_t sensorModel = 720;
  int32_t frameBytes = 192 * 16;
  int32_t threeBitPixels = 0;
  uint8_t framesPerRead = 10;
  uint8_t cropOffset = 5;
  uint8_t rawRowBytes = 16;
  uint8_t rawRows = 192;
  uint8_t opened = 0;
  uint8_t partitionKind = 0;
};

// The sensor register bytes a capture sends and what calibration found.
struct CaptureSettings {
  uint8_t s0 = 0x84, s1 = 0xFC, s2 = 0x20, s3 = 0xD0, s4 = 0x41;
  int frameBudget = 2000;
  int minimumFrames = 120;
  uint8_t pairA[2] = {0, 0};  // r2, r3 with the base register 1
  uint8_t pairB[2] = {0, 0};  // r2, r3 with the alternate register 1
  uint8_t speedClass = 0;
  int fingerThreshold = 240;
  int centringTolerance = 15;
  int status = 0;  // of the last capture: 0, 3 / 4 (off-centre high / low side), 5 (no template)
  uint8_t motionMinimum = 8;
  uint8_t mergeMode = 22;
  bool diagnosticMode = false;
  int framesPerSecond = 0;  // of the last sweep
};

// Set by the caller's other thread while a capture runs, read by the capture
// loop: an atomic byte, so the hand-over is race-free without a lock.
class AbortFlag {
 public:
  AbortFlag() = default;
  AbortFlag(const AbortFlag& other) : value_(other.value_.load()) {}
  AbortFlag& operator=(const AbortFlag& other) {
    value_.store(other.value_.load());
    return *this;
  }
  void Set() { value_.store(1); }
  void Clear() { value_.store(0); }
  bool IsSet() const { return value_.load() != 0; }

 private:
  std::atomic<uint8_t> value_{0};
};

struct RidgeonState {
  uint8_t openPurpose = kOpenDiscover;
  DeviceLink link;
  DeviceTable devices;
  // A session is open: a handle on the SCSI and user-mode paths, a chosen
  // target on ASPI (which has no handle).
  bool sessionOpen = false;
  int32_t busy = 0;
  AbortFlag abort;
  uint8_t fullSpeed = 2;  // 1 once the user-mode path finds a full-speed link
  CaptureSettings capture;
  CipherState cipher;
  uint8_t encipherTemplates = 1;
  LoginProtection login;
  char deviceLetter = 0;
  std::string cdromLabel = "DOvoru";
  uint8_t actionAfterLogout = 0;
  uint8_t fullCheck = 1;

  CarrierModules modules;
  // The command trace: on when the marker file was there at load.
  bool traceOn = false;
  std::string tracePath;
  // The library refused to start (the trace file could not be opened).
  bool startRefused = false;
  // Windows 95 or NT 4: every open fails.
  bool unsupportedWindows = false;
};

RidgeonState& Ridgeon();

// Back to the state of a freshly loaded library.
void ResetRidgeonState();

}  // namespace kvr::device
