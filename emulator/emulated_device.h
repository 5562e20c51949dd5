// The emulated KVR-RX720: a folder holding its settings ("settings.txt"),
// its state ("state.txt"), its raw medium ("medium.img", sparse), its
// bridge flash ("flash.bin"). It answers SCSI commands per logical unit and
// control requests on endpoint 0 as the real device does, and presents the
// Public disk on unit 0 and the first area or the Security disk on unit 1.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/bridge_flash.h"
#include "emulator/device_endpoint.h"
#include "emulator/device_settings.h"
#include "emulator/fault_injection.h"
#include "emulator/sensor_clock.h"
#include "emulator/sparse_medium.h"
#include "emulator/sweep_sensor.h"

namespace kvr::emulator {

// Fixed places on the raw medium.
constexpr uint32_t kIdentityRecordSector = 102144;
constexpr uint32_t kIdentityRecordCopySector = 102160;
constexpr uint32_t kSizeMarkerCopySector = 102383;
constexpr uint32_t kSizeMarkerSector = 102399;
constexpr uint32_t kFirstAreaStart = 102400;
constexpr uint32_t kFirstAreaSectors = 204800;
constexpr uint32_t kPublicStart = 307200;
constexpr uint32_t kCdBlockSize = 2048;

// Product tags the kind-1 and kind-2 probes look for at the start of the
// identity (13-byte) and status (7-byte) answers.
constexpr uint8_t kIdentityTag[6] = {'K', 'V', 'R', '7', '2', '0'};
constexpr uint8_t kStatusTag[4] = {'K', 'V', 'R', 0x02};

// The two guard bytes of the hardware data protection command.
constexpr uint8_t kDataProtectionGuard[2] = {0x33, 0x59};

class EmulatedDevice : public DeviceEndpoint {
 public:
  // Makes a new device folder (which must not hold a device yet) with a blank medium.
  static std::unique_ptr<EmulatedDevice> Create(const std::string& folder, const DeviceSettings& settings,
                                                std::string* error, DeviceClock* clock = nullptr);
  // Opens a device folder made before.
  static std::unique_ptr<EmulatedDevice> Open(const std::string& folder, std::string* error,
                                              DeviceClock* clock = nullptr);

  // DeviceEndpoint
  ScsiOutcome ExecuteScsi(int lun, const uint8_t* cdb, size_t cdbLength, DataDirection direction, uint8_t* data,
                          size_t dataLength) override;
  ControlOutcome ControlTransfer(const UsbSetupPacket& setup, uint8_t* data, size_t dataLength) override;
  std::vector<PresentedUnit> Presentation() override;
  uint64_t PresentationGeneration() override;
  UsbSpeed Speed() override { return settings_.speed; }
  uint16_t VendorId() override;
  uint16_t ProductId() override;
  std::string SerialText() override;
  bool PluggedIn() override;

  // Pulling the device out and putting it back: a replugged device starts
  // logged out with its sensor off.
  void Unplug();
  void Plug();

  // Puts a finger on the sensor (kept in the state file), or takes it away.
  bool PlaceFinger(const FingerPlacement& finger, std::string* error);
  // The same with an image already in memory (not kept across restarts).
  void PlaceFingerImage(const FingerPlacement& finger, GreyImage image);

  // The frames a host read during the last sweep (control state 2), as they
  // were sent, and where the finger lay at the first of them: exactly what
  // the host had to stitch. Kept in memory, and written to the folder as
  // "sweep.raw" and "sweep.txt" when the sweep ends.
  struct SweepRecord {
    std::vector<uint8_t> raw;  // whole frames back to back
    size_t frameBytes = 0;
    double firstRow = 0;     // image row under the strip's first line (sensor pixels)
    double firstColumn = 0;  // image column under the strip's first pixel
  };
  const SweepRecord& LastSweep() const { return sweep_; }

  // Direct access for tests and tools, while nothing else drives the device.
  const std::string& Folder() const { return folder_; }
  const DeviceSettings& Settings() const { return settings_; }
  const DeviceState& State() const { return state_; }
  SparseMedium& Medium() { return medium_; }
  BridgeFlash& Flash() { return flash_; }
  SweepSensor& Sensor() { return sensor_; }
  FaultInjector& Faults() { return faults_; }

  // Where the presented disks lie on the raw medium now.
  uint64_t PublicSectors();
  uint64_t SecuritySectors();
  uint32_t CdRomBlocks();

  // Fails loudly when the state cannot be written: a device that forgets its
  // state across restarts would mislead the host.
  bool SaveState(std::string* error);

 private:
  EmulatedDevice(const std::string& folder, const DeviceSettings& settings, DeviceClock* clock);
  bool Load(std::string* error);

  struct Call;
  ScsiOutcome Dispatch(int lun, Call& call);
  ScsiOutcome Standard(int lun, Call& call);
  ScsiOutcome Vendor(Call& call);
  ScsiOutcome Bridge(Call& call);
  ScsiOutcome FlashCommand(Call& call);
  ScsiOutcome Inquiry(int lun, Call& call);
  ScsiOutcome UnitReadWrite(int lun, Call& call, bool write);
  ScsiOutcome RawReadWrite(Call& call, bool write);
  ScsiOutcome MediaMode(Call& call);
  ScsiOutcome CaptureFrame(Call& call);
  ScsiOutcome ReadFrameBuffer(Call& call);
  bool ExecuteCapture(const SensorRegisters& registers, int blocks, std::vector<uint8_t>* answer);
  bool TakeFrames(size_t bytes, std::vector<uint8_t>* answer);

  ControlOutcome UserModeRequest(const UsbSetupPacket& setup, uint8_t* data, size_t dataLength);
  ControlOutcome StandardDescriptor(const UsbSetupPacket& setup, uint8_t* data, size_t dataLength);
  ControlOutcome TunnelledCommand(const UsbSetupPacket& setup, uint8_t* data, size_t dataLength);

  std::vector<uint8_t> InquiryData(int lun, size_t allocationLength);
  std::vector<uint8_t> IdentityAnswer();
  std::vector<uint8_t> StatusAnswer();
  std::vector<uint8_t> AtaIdentify();
  std::vector<uint8_t> DeviceDescriptor();
  std::vector<uint8_t> ConfigurationDescriptor();
  // Both return false when the state file cannot be written; the command then fails.
  bool SetMediaMode(uint8_t mode);
  bool SetControlState(uint8_t controlState);
  bool StateChanged();

  // One command at a time, as the real device works, whichever host thread
  // or process (through the virtual PC) sends it.
  std::recursive_mutex mutex_;

  std::string folder_;
  DeviceSettings settings_;
  DeviceState state_;
  SteadyClock steadyClock_;
  DeviceClock* clock_;
  SparseMedium medium_;
  BridgeFlash flash_;
  SweepSensor sensor_;
  FaultInjector faults_;
  bool pluggedIn_ = true;
  uint64_t generation_ = 1;
  std::vector<uint8_t> lastSense_;

  std::deque<std::vector<uint8_t>> frameBuffer_;  // frames captured for a later frame-buffer read
  SweepRecord sweep_;

  // User-mode request latches.
  uint16_t readHighWord_ = 0;
  uint16_t writeHighWord_ = 0;
  bool writeHighLatched_ = false;
  std::array<uint8_t, 512> writeSector_{};
  bool captureStaged_[2] = {false, false};
  SensorRegisters stagedRegisters_;

  // The mass-storage command carried in control requests.
  std::vector<uint8_t> tunnelWrapper_;
  int tunnelParts_ = -1;  // -1: no wrapper being received
  std::vector<uint8_t> tunnelData_;
  std::vector<uint8_t> tunnelStatus_;
  enum class TunnelPhase { Idle, Data, Status } tunnelPhase_ = TunnelPhase::Idle;
};

}  // namespace kvr::emulator
