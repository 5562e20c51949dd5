/*
 * Converts DeviceSettings and DeviceState to and from string key-value maps, with hex helpers for
 * the byte fields. Each FromKeyValues reads every key through a Reader, which keeps only the first
 * error and goes on reading. The result is written to the caller's record only when every key
 * parsed (and, for settings, Validate also passed), so a failure leaves the output untouched. The
 * names and formats that ToKeyValues writes are the ones FromKeyValues parses, so a record
 * survives the round trip.
 */
#include "emulator/device_settings.h"

#include <cstdio>
#include <cstdlib>

namespace kvr::emulator {

namespace {

// These names match the strings that FromKeyValues accepts for flash_chip.
const char* FlashChipName(FlashChip chip) {
  switch (chip) {
    case FlashChip::Serial64K:
      return "serial-64k";
    case FlashChip::Parallel5555:
      return "parallel-5555";
    case FlashChip::Parallel555:
      return "parallel-555";
  }
  return "?";
}

// Base 0 follows C prefixes: "0x10" is 16 and "010" is 8. Trailing text fails. A negative or
// out-of-range input converts to the largest unsigned value and so fails the max check.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || value > max) return false;
  *out = value;
  return true;
}

// strtod accepts "nan". Validate and the dpi check catch it because their tests are negated
// comparisons, which NaN fails.
bool ParseDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// Ten significant digits, so a value written and read back keeps only that precision.
std::string DoubleText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// Reads values key by key, remembering the first problem.
class Reader {
 public:
  Reader(const KeyValues& values, std::string* error) : values_(values), error_(error) {}

  // A missing optional key or a bad value leaves *out unchanged, so the default stays.
  template <typename T>
  void Unsigned(const char* key, T* out, uint64_t max, bool required = true) {
    auto it = values_.find(key);
    if (it == values_.end()) {
      if (required) Fail(std::string("missing setting ") + key);
      return;
    }
    uint64_t value = 0;
    if (!ParseUnsigned(it->second, max, &value)) return Fail(std::string("bad value for ") + key + ": " + it->second);
    *out = static_cast<T>(value);
  }
  // Seeded with the current value so that a missing optional key keeps it. Only 0 and 1, in any
  // base form, pass the max of 1.
  void Bool(const char* key, bool* out, bool required = true) {
    uint64_t value = *out;
    Unsigned(key, &value, 1, required);
    *out = value != 0;
  }
  // A bad value may already have overwritten *out with a partial parse; the record being filled is
  // then discarded.
  void Double(const char* key, double* out, bool required = true) {
    auto it = values_.find(key);
    if (it == values_.end()) {
      if (required) Fail(std::string("missing setting ") + key);
      return;
    }
    if (!ParseDouble(it->second, out)) Fail(std::string("bad value for ") + key + ": " + it->second);
  }
  const std::string* Text(const char* key, bool required = true) {
    auto it = values_.find(key);
    if (it == values_.end()) {
      if (required) Fail(std::string("missing setting ") + key);
      return nullptr;
    }
    return &it->second;
  }
  // Only the first message reaches the caller; later failures only keep ok_ false.
  void Fail(const std::string& message) {
    if (ok_) *error_ = message;
    ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  const KeyValues& values_;
  std::string* error_;
  bool ok_ = true;
};

}  // namespace

// Uppercase, two digits per byte. For example, {0x01, 0x02} gives "0102".
std::string ToHex(const uint8_t* data, size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

// The text must be exactly two digits per byte, in either case. A bad digit returns false after
// the earlier bytes were already written.
bool FromHex(const std::string& text, uint8_t* out, size_t length) {
  if (text.size() != 2 * length) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < length; ++i) {
    int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// Vendor and product ids are stored little-endian: vendor 0x1234 puts 0x34 in byte 0 and 0x12 in
// byte 1. The fixed bytes follow, and every other byte is zero.
std::array<uint8_t, 128> FactoryConfigBlock(uint16_t vendorId, uint16_t productId) {
  std::array<uint8_t, 128> block{};
  block[0] = vendorId & 0xFF;
  block[1] = vendorId >> 8;
  block[2] = productId & 0xFF;
  block[3] = productId >> 8;
  block[6] = 0x01;
  block[7] = 0x02;
  block[8] = 0x05;
  block[9] = 0x01;
  block[12] = 0x02;
  block[13] = 0x03;
  block[52] = 0x02;
  block[53] = 0x03;
  block[96] = 0x02;
  block[97] = 0x03;
  block[124] = 0x08;
  block[125] = 0xB6;
  block[126] = 'J';
  block[127] = 'M';
  return block;
}

DeviceSettings DeviceSettings::Defaults(uint64_t capacitySectors) {
  DeviceSettings settings;
  settings.capacitySectors = capacitySectors;
  // 0x0FFFFFFF is the largest 28-bit sector number, so 0x10000000 sectors or more turns ata48Bit
  // on.
  settings.ata48Bit = capacitySectors > 0x0FFFFFFF;
  return settings;
}

// Reports only the first failed check. Capacity must lie between 307201 and 0xFFFFFFFF sectors.
bool DeviceSettings::Validate(std::string* error) const {
  // The first area and the reserved sectors come before the Public disk.
  if (capacitySectors <= 307200) {
    *error = "capacity must exceed 307200 sectors";
    return false;
  }
  if (capacitySectors > 0xFFFFFFFFull) {
    *error = "capacity must fit the 32-bit sector numbers of the raw commands";
    return false;
  }
  if (bridgeKind != 5 && bridgeKind != 6) {
    *error = "bridge kind must be 5 or 6";
    return false;
  }
  if (sensorModel != 720 && sensorModel != 721) {
    *error = "sensor model must be 720 or 721";
    return false;
  }
  // The host learns of three-bit packing only from the kind-6 mark, and a
  // kind-6 bridge always packs: the two go together.
  if (threeBitPixels != (bridgeKind == 6)) {
    *error = "three-bit pixels go with bridge kind 6, and only with it";
    return false;
  }
  if (threeBitPixels && sensorModel != 720) {
    *error = "three-bit pixels pack frames of the 8-bit sensor (model 720)";
    return false;
  }
  bool serialChip = flashChip == FlashChip::Serial64K;
  if (serialChip != (bridgeKind == 5)) {
    *error = "a kind-5 bridge carries the serial flash, a kind-6 bridge a parallel flash";
    return false;
  }
  if (serialText.empty() || serialText.size() > 31) {
    *error = "serial text must have 1 to 31 characters";
    return false;
  }
  // Written negated so that NaN fails as well.
  if (!(framesPerSecond > 0 && framesPerSecond <= 100000)) {
    *error = "frames per second must be in (0, 100000]";
    return false;
  }
  if (sensorNoise < 0 || sensorNoise > 64) {
    *error = "sensor noise must be 0..64";
    return false;
  }
  return true;
}

// Writes every key that FromKeyValues requires. For example, firmware 1.2 becomes "1.2" and
// deviceState {0x01, 0x02} becomes "0102".
KeyValues DeviceSettings::ToKeyValues() const {
  KeyValues values;
  values["capacity_sectors"] = std::to_string(capacitySectors);
  values["bridge_kind"] = std::to_string(bridgeKind);
  values["sensor_model"] = std::to_string(sensorModel);
  values["three_bit_pixels"] = threeBitPixels ? "1" : "0";
  values["first_area"] = firstArea == FirstAreaKind::CdRom ? "cdrom" : "appdisk";
  values["device_state"] = ToHex(deviceState.data(), 2);
  values["usb_speed"] = speed == UsbSpeed::High ? "high" : "full";
  values["serial_text"] = serialText;
  values["firmware_version"] = std::to_string(firmwareMajor) + "." + std::to_string(firmwareMinor);
  values["flash_chip"] = FlashChipName(flashChip);
  values["bridge_register"] = ToHex(&bridgeRegister, 1);
  values["ata_48bit"] = ata48Bit ? "1" : "0";
  values["frames_per_second"] = DoubleText(framesPerSecond);
  values["sensor_noise"] = std::to_string(sensorNoise);
  return values;
}

// The read bounds here are wider than Validate allows (bridge_kind up to 6, for instance);
// Validate narrows them afterwards.
bool DeviceSettings::FromKeyValues(const KeyValues& values, DeviceSettings* settings, std::string* error) {
  DeviceSettings s;
  Reader read(values, error);
  read.Unsigned("capacity_sectors", &s.capacitySectors, 0xFFFFFFFFull);
  read.Unsigned("bridge_kind", &s.bridgeKind, 6);
  read.Unsigned("sensor_model", &s.sensorModel, 721);
  read.Bool("three_bit_pixels", &s.threeBitPixels);
  if (const std::string* area = read.Text("first_area")) {
    if (*area == "cdrom")
      s.firstArea = FirstAreaKind::CdRom;
    else if (*area == "appdisk")
      s.firstArea = FirstAreaKind::ApplicationDisk;
    else
      read.Fail("first_area must be cdrom or appdisk");
  }
  if (const std::string* state = read.Text("device_state")) {
    if (!FromHex(*state, s.deviceState.data(), 2)) read.Fail("device_state must be two hex bytes, e.g. 0102");
  }
  if (const std::string* speed = read.Text("usb_speed")) {
    if (*speed == "high")
      s.speed = UsbSpeed::High;
    else if (*speed == "full")
      s.speed = UsbSpeed::Full;
    else
      read.Fail("usb_speed must be high or full");
  }
  if (const std::string* serial = read.Text("serial_text")) s.serialText = *serial;
  if (const std::string* version = read.Text("firmware_version")) {
    unsigned major = 0, minor = 0;
    char extra = 0;
    // "%c" catches trailing text: "1.2" returns 2 and passes, while "1.2x" returns 3 and fails.
    if (std::sscanf(version->c_str(), "%u.%u%c", &major, &minor, &extra) != 2 || major > 255 || minor > 255)
      read.Fail("firmware_version must be major.minor");
    s.firmwareMajor = static_cast<uint8_t>(major);
    s.firmwareMinor = static_cast<uint8_t>(minor);
  }
  if (const std::string* chip = read.Text("flash_chip")) {
    if (*chip == "serial-64k")
      s.flashChip = FlashChip::Serial64K;
    else if (*chip == "parallel-5555")
      s.flashChip = FlashChip::Parallel5555;
    else if (*chip == "parallel-555")
      s.flashChip = FlashChip::Parallel555;
    else
      read.Fail("flash_chip must be serial-64k, parallel-5555 or parallel-555");
  }
  if (const std::string* reg = read.Text("bridge_register")) {
    if (!FromHex(*reg, &s.bridgeRegister, 1)) read.Fail("bridge_register must be one hex byte");
  }
  read.Bool("ata_48bit", &s.ata48Bit);
  read.Double("frames_per_second", &s.framesPerSecond);
  read.Unsigned("sensor_noise", &s.sensorNoise, 64);
  if (!read.ok()) return false;
  // Runs only after every key parsed, so the Reader's first message is never overwritten.
  if (!s.Validate(error)) return false;
  *settings = s;
  return true;
}

KeyValues DeviceState::ToKeyValues() const {
  KeyValues values;
  values["media_mode"] = ToHex(&mediaMode, 1);
  values["sensor_powered"] = sensorPowered ? "1" : "0";
  values["control_state"] = std::to_string(controlState);
  values["data_protected"] = dataProtected ? "1" : "0";
  values["config_block"] = ToHex(configBlock.data(), configBlock.size());
  values["finger.present"] = finger.present ? "1" : "0";
  values["finger.image"] = finger.imagePath;
  values["finger.rows_per_frame"] = DoubleText(finger.rowsPerFrame);
  values["finger.start_row"] = DoubleText(finger.startRow);
  values["finger.column_offset"] = DoubleText(finger.columnOffset);
  values["finger.drift_columns_per_frame"] = DoubleText(finger.driftColumnsPerFrame);
  values["finger.jitter_rows"] = DoubleText(finger.jitterRows);
  values["finger.pressure"] = DoubleText(finger.pressure);
  values["finger.still_frames"] = std::to_string(finger.stillFrames);
  values["finger.sweep_rows"] = DoubleText(finger.sweepRows);
  values["finger.dpi"] = DoubleText(finger.dpi);
  values["finger.level_background"] = finger.levelBackground ? "1" : "0";
  values["finger.centre_on_print"] = finger.centreOnPrint ? "1" : "0";
  return values;
}

bool DeviceState::FromKeyValues(const KeyValues& values, DeviceState* state, std::string* error) {
  DeviceState s;
  Reader read(values, error);
  if (const std::string* mode = read.Text("media_mode")) {
    // "55" or "AA" in either case; any other byte is refused.
    if (!FromHex(*mode, &s.mediaMode, 1) || (s.mediaMode != 0x55 && s.mediaMode != 0xAA))
      read.Fail("media_mode must be 55 or AA");
  }
  read.Bool("sensor_powered", &s.sensorPowered);
  // control_state must be 0 to 4.
  read.Unsigned("control_state", &s.controlState, 4);
  read.Bool("data_protected", &s.dataProtected);
  if (const std::string* block = read.Text("config_block")) {
    if (!FromHex(*block, s.configBlock.data(), s.configBlock.size())) read.Fail("config_block must be 128 hex bytes");
  }
  read.Bool("finger.present", &s.finger.present);
  if (const std::string* image = read.Text("finger.image")) s.finger.imagePath = *image;
  read.Double("finger.rows_per_frame", &s.finger.rowsPerFrame);
  read.Double("finger.start_row", &s.finger.startRow);
  read.Double("finger.column_offset", &s.finger.columnOffset);
  read.Double("finger.drift_columns_per_frame", &s.finger.driftColumnsPerFrame);
  read.Double("finger.jitter_rows", &s.finger.jitterRows);
  read.Double("finger.pressure", &s.finger.pressure);
  read.Unsigned("finger.still_frames", &s.finger.stillFrames, 1000000);
  // Later additions: a state written before them keeps the defaults.
  read.Double("finger.sweep_rows", &s.finger.sweepRows, false);
  read.Double("finger.dpi", &s.finger.dpi, false);
  // Also checks the default when the key is absent, and rejects NaN through the negated form.
  if (!(s.finger.dpi >= 100 && s.finger.dpi <= 2000)) read.Fail("finger.dpi must be between 100 and 2000");
  read.Bool("finger.level_background", &s.finger.levelBackground, false);
  read.Bool("finger.centre_on_print", &s.finger.centreOnPrint, false);
  if (!read.ok()) return false;
  *state = s;
  return true;
}

}  // namespace kvr::emulator
