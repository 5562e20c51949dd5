// What an emulated KVR-RX720 is (its settings, fixed when it is made) and
// what it currently does (its state, which commands change). Both are kept
// as key=value files in the device's folder so that a device survives a
// restart of the process that hosts it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "emulator/device_endpoint.h"
#include "emulator/key_value_file.h"

namespace kvr::emulator {

enum class FirstAreaKind { CdRom, ApplicationDisk };

// Which flash chip holds the bridge's firmware. Kind-5 bridges carry a serial
// flash; kind-6 bridges a parallel flash that decodes either 15 address bits
// (programmed through 5555/2AAA) or 11 (555/2AA).
enum class FlashChip { Serial64K, Parallel5555, Parallel555 };

struct DeviceSettings {
  uint64_t capacitySectors = 0;
  int bridgeKind = 5;     // 5 or 6
  int sensorModel = 720;  // 720 (8-bit pixels) or 721 (4-bit pixels)
  bool threeBitPixels = false;
  FirstAreaKind firstArea = FirstAreaKind::CdRom;
  std::array<uint8_t, 2> deviceState{1, 2};  // the two bytes the device-state command reports
  UsbSpeed speed = UsbSpeed::High;
  std::string serialText = "KVR000000001";
  uint8_t firmwareMajor = 1;
  uint8_t firmwareMinor = 6;
  FlashChip flashChip = FlashChip::Serial64K;
  uint8_t bridgeRegister = 0x04;  // bit 0x40: drive answers as 0xB0, else bit 0x04: 0xA0, else 0x00
  bool ata48Bit = true;           // IDENTIFY reports 48-bit addressing
  double framesPerSecond = 500;   // sensor frame rate
  int sensorNoise = 2;            // amplitude of fixed-pattern and frame noise; 0 for exact frames

  // The settings a new device of this capacity gets unless told otherwise.
  static DeviceSettings Defaults(uint64_t capacitySectors);

  // Checks ranges and combinations; says what is wrong.
  bool Validate(std::string* error) const;

  KeyValues ToKeyValues() const;
  static bool FromKeyValues(const KeyValues& values, DeviceSettings* settings, std::string* error);
};

// The finger on the sensor: a grey image (dark ridges on white) moving over the strip.
// Rows and columns count in sensor pixels (500 dpi), after the image is resampled.
struct FingerPlacement {
  bool present = false;
  std::string imagePath;    // PGM
  double rowsPerFrame = 4;  // sweep speed; negative sweeps the other way; 0 rests for good
  double startRow = 0;      // image row under the strip's first line at the first moving frame
  double columnOffset = 0;  // lateral position: image column under the strip's centre, relative to the image centre
  double driftColumnsPerFrame = 0;  // lateral slide while moving
  double jitterRows = 0;            // random extra rows per frame, up to this many either way
  double pressure = 1;              // 0..1: contrast of the ridges
  int stillFrames = 0;              // frames the finger rests before it moves
  double sweepRows = 0;             // rows moved before the finger lifts; 0: it slides on past the image
  double dpi = 500;                 // the image's resolution
  bool levelBackground = true;      // grey backgrounds and valleys read white, as on a contact sensor
  bool centreOnPrint = false;       // columnOffset counts from the print's centre, not the image's
};

struct DeviceState {
  uint8_t mediaMode = 0x55;  // 0x55 first area on unit 1, 0xAA Security disk
  bool sensorPowered = false;
  uint8_t controlState = 1;
  bool dataProtected = false;  // set by the hardware data protection command
  std::array<uint8_t, 128> configBlock{};
  FingerPlacement finger;

  KeyValues ToKeyValues() const;
  static bool FromKeyValues(const KeyValues& values, DeviceState* state, std::string* error);
};

// The configuration block a bridge leaves the factory with (vendor and product id, "JM" signature).
std::array<uint8_t, 128> FactoryConfigBlock(uint16_t vendorId, uint16_t productId);

std::string ToHex(const uint8_t* data, size_t length);
bool FromHex(const std::string& text, uint8_t* out, size_t length);

}  // namespace kvr::emulator
