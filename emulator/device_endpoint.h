// What a host machine sees of a USB mass-storage device across the cable:
// SCSI commands per logical unit, control transfers on endpoint 0, the units
// it presents, and whether it is still plugged in. The emulated KVR-RX720
// implements it; the virtual PC (platform/sim/) attaches anything that does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvr::emulator {

enum class DataDirection { None, In, Out };

// Outcome of one SCSI command, as a pass-through request reports it.
struct ScsiOutcome {
  uint8_t scsiStatus = 0;             // 0 GOOD, 2 CHECK CONDITION
  std::vector<uint8_t> senseData;     // fixed-format sense when status is 2
  size_t bytesTransferred = 0;        // data actually moved
  bool deviceGone = false;            // the device vanished during the command
};

struct UsbSetupPacket {
  uint8_t requestType = 0;  // bmRequestType
  uint8_t request = 0;      // bRequest
  uint16_t value = 0;       // wValue
  uint16_t index = 0;       // wIndex
  uint16_t length = 0;      // wLength
};

// Result of a control transfer: bytes moved, or -1 when the device stalls.
struct ControlOutcome {
  int bytesTransferred = -1;
  bool deviceGone = false;
};

enum class UnitKind { Disk, CdRom };

struct PresentedUnit {
  int lun = 0;
  UnitKind kind = UnitKind::Disk;
  uint32_t blockSize = 512;   // 2048 for a CD-ROM unit
  uint64_t blockCount = 0;    // 0: no medium
};

enum class UsbSpeed { Full, High };

class DeviceEndpoint {
 public:
  virtual ~DeviceEndpoint() = default;

  // One command block to a logical unit. For In, `data` receives up to
  // `dataLength` bytes; for Out, `data` holds `dataLength` bytes to send.
  virtual ScsiOutcome ExecuteScsi(int lun, const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                                  uint8_t* data, size_t dataLength) = 0;

  // A control transfer on endpoint 0; the direction is bit 7 of requestType.
  virtual ControlOutcome ControlTransfer(const UsbSetupPacket& setup, uint8_t* data, size_t dataLength) = 0;

  // The logical units the device presents now (they change with the media mode).
  virtual std::vector<PresentedUnit> Presentation() = 0;

  // Incremented whenever the presentation changes (media mode, unplug), so a
  // host can notice that units left and arrived.
  virtual uint64_t PresentationGeneration() = 0;

  virtual UsbSpeed Speed() = 0;
  virtual uint16_t VendorId() = 0;
  virtual uint16_t ProductId() = 0;
  // The USB serial number string (iSerialNumber), as Windows puts it in instance ids.
  virtual std::string SerialText() = 0;
  virtual bool PluggedIn() = 0;
};

}  // namespace kvr::emulator
