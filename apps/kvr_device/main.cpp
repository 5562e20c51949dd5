// kvr_device: create and drive emulated KVR-RX720 devices from the command
// line (see the README's "Emulated device tool" section).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/png/png_file.h"
#include "emulator/emulated_device.h"
#include "emulator/reference_frame_decoder.h"
#if !defined(_WIN32)
#include "emulator/factory_image.h"
#endif

namespace {

using namespace kvr::emulator;

// Sent to stderr by Usage. The commands return Usage for a wrong positional count or an unparsable
// positional number, and Fail for a bad option value.
const char kUsage[] =
    "usage: kvr_device <command> <device folder> [arguments]\n"
    "  create <dir> [--size 4G | --capacity SECTORS] [--public SECTORS] [--bridge-kind 5|6]\n"
    "         [--model 720|721] [--three-bit] [--first-area cdrom|appdisk] [--speed high|full]\n"
    "         [--serial TEXT] [--device-state HEX4] [--firmware MAJOR.MINOR] [--flash-chip NAME]\n"
    "         [--frames-per-second N] [--noise N] [--blank]\n"
    "  show <dir>\n"
    "  read <dir> <first raw sector> <count> <file>\n"
    "  write <dir> <first raw sector> <file>\n"
    "  cdb <dir> [--lun N] [--in LENGTH | --out FILE] <CDB hex bytes ...>\n"
    "  usb <dir> <8 setup bytes in hex>\n"
    "  finger <dir> <image.pgm | none> [--speed ROWS] [--start-row ROW] [--offset COLUMNS]\n"
    "         [--drift COLUMNS] [--jitter ROWS] [--pressure 0..1] [--still FRAMES]\n"
    "         [--sweep-rows ROWS] [--dpi DPI] [--centre-on-print] [--raw-greys]\n"
    "  capture <dir> <frames> <out.pgm | out.png> [--registers R1,R2,R3]\n";

// Exit status 2 marks a usage error, apart from the 1 that Fail returns for a failed operation.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Adds the program name in front of the message and returns exit status 1, so a caller can write
// return Fail(...).
int Fail(const std::string& message) {
  std::fprintf(stderr, "kvr_device: %s\n", message.c_str());
  return 1;
}

// Options "--name value" (or a bare "--flag") after the positional arguments.
struct Arguments {
  // Words without a leading "--", in command-line order; for each command that parses Arguments,
  // the first is the device folder.
  std::vector<std::string> positional;
  // Maps the option name, dashes included, to its value. A repeated option keeps its last value,
  // and a flag maps to an empty string.
  std::map<std::string, std::string> options;

  // Scans argv from index first (2 skips the program and command names). A "--" word listed in
  // flags, or one that is the last argument, gets an empty value; any other takes the next word,
  // even one that starts with "--". With flags {"--blank"}, "dir --size 4G --blank" gives
  // positional {dir} and options {--size: 4G, --blank: ""}.
  static Arguments Parse(int argc, char** argv, int first, const std::vector<std::string>& flags) {
    Arguments args;
    for (int i = first; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg.rfind("--", 0) == 0) {
        if (std::find(flags.begin(), flags.end(), arg) != flags.end() || i + 1 >= argc)
          args.options[arg] = "";
        else
          args.options[arg] = argv[++i];
      } else {
        args.positional.push_back(arg);
      }
    }
    return args;
  }
  bool Has(const char* name) const { return options.count(name) > 0; }
  // Returns fallback only when the option is absent; an option given with no value returns the
  // empty string.
  std::string Get(const char* name, const std::string& fallback = "") const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  }
};

// Base 0 lets strtoull read "0x" hexadecimal and leading-zero octal as well as decimal, so "0x10",
// "020" and "16" all give 16. Empty text or any trailing character fails.
bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 0);
  return *end == '\0';
}

// Uses the same whole-string rule as ParseNumber, for values such as "2.5" or "1e3".
bool ParseReal(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// "4G", "512M", "300000K" in bytes (powers of 1024) to sectors.
bool ParseSize(const std::string& text, uint64_t* sectors) {
  if (text.empty()) return false;
  uint64_t unit = 1;
  std::string digits = text;
  // Only an upper-case K, M or G is a unit. Any other last character keeps the text whole, and it
  // is read as a byte count.
  switch (text.back()) {
    case 'K':
      unit = 1ull << 10;
      break;
    case 'M':
      unit = 1ull << 20;
      break;
    case 'G':
      unit = 1ull << 30;
      break;
    default:
      unit = 0;
  }
  // A unit of 0 marks "no suffix": nothing is stripped, and the count stays in bytes.
  if (unit)
    digits.pop_back();
  else
    unit = 1;
  // For "4G" the digits are "4", so the result is 4 * 2^30 / kSectorSize sectors. The division
  // rounds down, so a byte count below one sector gives 0.
  uint64_t value = 0;
  if (!ParseNumber(digits, &value)) return false;
  *sectors = value * unit / kSectorSize;
  return true;
}

// Joins words[from..] before decoding, so "12 34" and "1234" give the same two bytes. An odd
// number of hex digits, or text FromHex rejects, makes *ok false. The vector is sized first, so it
// holds text.size() / 2 bytes whatever *ok says.
std::vector<uint8_t> ParseHexWords(const std::vector<std::string>& words, size_t from, bool* ok) {
  std::string text;
  for (size_t i = from; i < words.size(); ++i) text += words[i];
  std::vector<uint8_t> bytes(text.size() / 2);
  *ok = text.size() % 2 == 0 && FromHex(text, bytes.data(), bytes.size());
  return bytes;
}

// Prints 16 bytes per line: an eight-digit hex offset, the bytes in hex, then the bytes 32 to 126
// as characters and all others as '.'.
void HexDump(const std::vector<uint8_t>& data) {
  for (size_t line = 0; line < data.size(); line += 16) {
    std::printf("%08zx ", line);
    for (size_t i = line; i < line + 16; ++i) {
      // A short last line gets three spaces for each missing byte, so its character column lines
      // up with the full lines.
      if (i < data.size())
        std::printf(" %02x", data[i]);
      else
        std::printf("   ");
    }
    std::printf("  ");
    for (size_t i = line; i < std::min(line + 16, data.size()); ++i)
      std::putchar(data[i] >= 32 && data[i] < 127 ? data[i] : '.');
    std::putchar('\n');
  }
}

// Each command opens the device folder afresh; when the result is null, callers pass *error to
// Fail.
std::unique_ptr<EmulatedDevice> OpenDevice(const std::string& folder, std::string* error) {
  return EmulatedDevice::Open(folder, error);
}

// Builds DeviceSettings in layers: defaults for the capacity, then --bridge-kind, --model and
// --three-bit, then the remaining options through the settings text parser. Each later layer
// overrides the earlier ones.
int Create(int argc, char** argv) {
  Arguments args = Arguments::Parse(argc, argv, 2, {"--three-bit", "--blank"});
  if (args.positional.size() != 1) return Usage();
  // --capacity is parsed after --size, so it wins when both are given.
  uint64_t capacity = 8388608;  // 4 GB
  if (args.Has("--size") && !ParseSize(args.Get("--size"), &capacity)) return Fail("bad --size");
  if (args.Has("--capacity") && !ParseNumber(args.Get("--capacity"), &capacity)) return Fail("bad --capacity");
  DeviceSettings settings = DeviceSettings::Defaults(capacity);
  uint64_t number = 0;
  // Bridge kind 6 selects the parallel flash chip and three-bit pixels; any other kind selects the
  // serial chip and turns three-bit pixels off. --flash-chip can still replace the chip below.
  if (args.Has("--bridge-kind")) {
    if (!ParseNumber(args.Get("--bridge-kind"), &number)) return Fail("bad --bridge-kind");
    settings.bridgeKind = static_cast<int>(number);
    settings.flashChip = number == 6 ? FlashChip::Parallel5555 : FlashChip::Serial64K;
    settings.threeBitPixels = number == 6;
  }
  if (args.Has("--model")) {
    if (!ParseNumber(args.Get("--model"), &number)) return Fail("bad --model");
    settings.sensorModel = static_cast<int>(number);
    // A 721 model turns three-bit pixels off even after --bridge-kind 6; only the --three-bit
    // flag, applied next, turns them back on.
    if (number == 721) settings.threeBitPixels = false;
  }
  if (args.Has("--three-bit")) settings.threeBitPixels = true;
  // Everything else goes through the settings file's own parser.
  KeyValues values = settings.ToKeyValues();
  // Each option replaces its named key in the text form of the settings, so FromKeyValues checks
  // it just as it checks a settings file; "--speed full" sets usb_speed=full.
  const std::pair<const char*, const char*> direct[] = {{"--first-area", "first_area"},
                                                        {"--speed", "usb_speed"},
                                                        {"--serial", "serial_text"},
                                                        {"--device-state", "device_state"},
                                                        {"--firmware", "firmware_version"},
                                                        {"--flash-chip", "flash_chip"},
                                                        {"--frames-per-second", "frames_per_second"},
                                                        {"--noise", "sensor_noise"}};
  for (const auto& [option, key] : direct)
    if (args.Has(option)) values[key] = args.Get(option);
  std::string error;
  // A bad value fails here, before anything is written to the folder.
  if (!DeviceSettings::FromKeyValues(values, &settings, &error)) return Fail(error);

#if defined(_WIN32)
  // On Windows only a blank device can be made; this check comes before Create, so nothing is
  // written.
  if (!args.Has("--blank")) return Fail("the factory image needs mkfs.fat and xorriso (Linux); use --blank here");
#endif
  std::unique_ptr<EmulatedDevice> device = EmulatedDevice::Create(args.positional[0], settings, &error);
  if (!device) return Fail(error);
  // --blank stops right after Create, with no factory image put on the medium.
  if (args.Has("--blank")) {
    std::printf("made a blank device in %s\n", args.positional[0].c_str());
    return 0;
  }
#if !defined(_WIN32)
  FactoryOptions options;
  // A bad --public count goes through the same cleanup as a failed image build, because the device
  // files already exist by now.
  bool made = !args.Has("--public") || ParseNumber(args.Get("--public"), &options.publicSectors);
  if (!made) error = "bad --public";
  made = made && MakeFactoryImage(*device, options, &error);
  if (!made) {
    // A device without its factory image would only mislead: remove what
    // was made (the folder too, when nothing else is in it).
    device.reset();
    // Errors are ignored: missing files are skipped, and removing the folder fails and leaves it
    // in place while it still holds other entries.
    std::error_code ignored;
    for (const char* name : {"settings.txt", "state.txt", "medium.img", "flash.bin"})
      std::filesystem::remove(std::filesystem::path(args.positional[0]) / name, ignored);
    std::filesystem::remove(args.positional[0], ignored);
    return Fail(error);
  }
  std::printf("made a factory-fresh device in %s\n", args.positional[0].c_str());
#endif
  return 0;
}

// Any kind other than CdRom is printed as "disk".
const char* KindName(UnitKind kind) { return kind == UnitKind::CdRom ? "CD-ROM" : "disk"; }

// Takes only the device folder. Prints settings and state as key=value lines in their ToKeyValues
// order, then the USB identity and the units the device presents.
int Show(int argc, char** argv) {
  if (argc != 3) return Usage();
  std::string error;
  auto device = OpenDevice(argv[2], &error);
  if (!device) return Fail(error);
  std::printf("[settings]\n");
  for (const auto& [key, value] : device->Settings().ToKeyValues()) std::printf("%s=%s\n", key.c_str(), value.c_str());
  std::printf("\n[state]\n");
  for (const auto& [key, value] : device->State().ToKeyValues()) std::printf("%s=%s\n", key.c_str(), value.c_str());
  std::printf("\n[usb]\nvendor_id=%04X\nproduct_id=%04X\nserial=%s\n", device->VendorId(), device->ProductId(),
              device->SerialText().c_str());
  std::printf("\n[presentation]\n");
  // With mediaMode 0xAA every unit other than LUN 0 is labelled "Security disk", otherwise "first
  // area"; LUN 0 is labelled Public disk.
  const char* side = device->State().mediaMode == 0xAA ? "Security disk" : "first area";
  for (const PresentedUnit& unit : device->Presentation()) {
    std::printf("unit %d: %s, %u-byte blocks, %llu blocks%s%s\n", unit.lun, KindName(unit.kind), unit.blockSize,
                static_cast<unsigned long long>(unit.blockCount), unit.lun == 0 ? " (Public disk)" : " (",
                unit.lun == 0 ? "" : (std::string(side) + ")").c_str());
  }
  return 0;
}

// Copies count raw sectors from the medium into a file, at most 2048 sectors per Read; for a count
// of 5000 the reads are 2048, 2048 and 904 sectors.
int ReadSectors(int argc, char** argv) {
  uint64_t first = 0, count = 0;
  if (argc != 6 || !ParseNumber(argv[3], &first) || !ParseNumber(argv[4], &count)) return Usage();
  std::string error;
  auto device = OpenDevice(argv[2], &error);
  if (!device) return Fail(error);
  std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> chunk;
  for (uint64_t done = 0; done < count;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(2048, count - done));
    chunk.resize(size_t{n} * kSectorSize);
    // Stops at the first range the medium rejects; chunks written before it stay in the output
    // file.
    if (!device->Medium().Read(first + done, n, chunk.data()))
      return Fail("sectors " + std::to_string(first + done) + " and on are not on the medium");
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    done += n;
  }
  // One check after the loop catches both a failed open and a failed write, since a stream that
  // failed to open keeps its fail state through the writes.
  if (!out) return Fail(std::string("cannot write ") + argv[5]);
  return 0;
}

// Reads the whole file into memory before opening the device, then writes it in one Write call
// that starts at raw sector first.
int WriteSectors(int argc, char** argv) {
  uint64_t first = 0;
  if (argc != 5 || !ParseNumber(argv[3], &first)) return Usage();
  std::ifstream in(argv[4], std::ios::binary);
  if (!in) return Fail(std::string("cannot read ") + argv[4]);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  data.resize((data.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);  // last sector padded with zeros
  std::string error;
  auto device = OpenDevice(argv[2], &error);
  if (!device) return Fail(error);
  // The sector count is the padded size over kSectorSize; with 512-byte sectors a 1000-byte file
  // pads to 1024 bytes, or 2 sectors. A false return from Write is reported as a range that does
  // not fit.
  if (!device->Medium().Write(first, static_cast<uint32_t>(data.size() / kSectorSize), data.data()))
    return Fail("the sectors do not fit on the medium");
  std::printf("wrote %zu sectors at %llu\n", data.size() / kSectorSize, static_cast<unsigned long long>(first));
  return 0;
}

// Sends one SCSI command block and reports the outcome. positional[0] is the folder, and all later
// positional words together form the CDB hex.
int RawCdb(int argc, char** argv) {
  Arguments args = Arguments::Parse(argc, argv, 2, {});
  if (args.positional.size() < 2) return Usage();
  bool ok = false;
  std::vector<uint8_t> cdb = ParseHexWords(args.positional, 1, &ok);
  if (!ok || cdb.size() < 6 || cdb.size() > 16) return Fail("the CDB must be 6 to 16 bytes of hex");
  uint64_t lun = 0, length = 0;
  if (args.Has("--lun") && !ParseNumber(args.Get("--lun"), &lun)) return Fail("bad --lun");
  DataDirection direction = DataDirection::None;
  std::vector<uint8_t> data;
  // --in wins when both are given: it makes a zeroed receive buffer of LENGTH bytes. --out sends
  // the whole file, and with neither option the command has no data buffer.
  if (args.Has("--in")) {
    if (!ParseNumber(args.Get("--in"), &length)) return Fail("bad --in");
    direction = DataDirection::In;
    data.resize(length);
  } else if (args.Has("--out")) {
    std::ifstream in(args.Get("--out"), std::ios::binary);
    if (!in) return Fail("cannot read " + args.Get("--out"));
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    direction = DataDirection::Out;
  }
  std::string error;
  auto device = OpenDevice(args.positional[0], &error);
  if (!device) return Fail(error);
  ScsiOutcome outcome =
      device->ExecuteScsi(static_cast<int>(lun), cdb.data(), cdb.size(), direction, data.data(), data.size());
  // Any nonzero status is printed as CHECK CONDITION.
  std::printf("status %s, %zu bytes moved\n", outcome.scsiStatus == 0 ? "GOOD" : "CHECK CONDITION",
              outcome.bytesTransferred);
  // Fixed-format sense data keeps the sense key in byte 2 and ASC and ASCQ in bytes 12 and 13, so
  // at least 14 bytes are needed; byte 2 is printed whole.
  if (outcome.scsiStatus != 0 && outcome.senseData.size() >= 14)
    std::printf("sense key %02X, ASC %02X, ASCQ %02X\n", outcome.senseData[2], outcome.senseData[12],
                outcome.senseData[13]);
  if (direction == DataDirection::In) {
    // Only the bytes the device moved are dumped, not the whole requested length.
    data.resize(outcome.bytesTransferred);
    HexDump(data);
  }
  // Exit status 1 on a nonzero SCSI status, so a script can test the result.
  return outcome.scsiStatus == 0 ? 0 : 1;
}

// Runs one control transfer. The three 16-bit fields are little-endian as in a USB setup packet:
// bytes 6 and 7 given as "12 00" make a length of 0x0012, or 18.
int Usb(int argc, char** argv) {
  Arguments args = Arguments::Parse(argc, argv, 2, {});
  if (args.positional.size() < 2) return Usage();
  bool ok = false;
  std::vector<uint8_t> s = ParseHexWords(args.positional, 1, &ok);
  if (!ok || s.size() != 8) return Fail("the setup packet must be 8 bytes of hex");
  UsbSetupPacket setup{s[0], s[1], static_cast<uint16_t>(s[2] | (s[3] << 8)), static_cast<uint16_t>(s[4] | (s[5] << 8)),
                       static_cast<uint16_t>(s[6] | (s[7] << 8))};
  std::string error;
  auto device = OpenDevice(args.positional[0], &error);
  if (!device) return Fail(error);
  // The buffer is wLength bytes for either direction and starts zeroed.
  std::vector<uint8_t> data(setup.length);
  ControlOutcome outcome = device->ControlTransfer(setup, data.data(), data.size());
  // A negative byte count is how ControlTransfer reports a stall, and the exit status is then 1.
  if (outcome.bytesTransferred < 0) {
    std::printf("stall\n");
    return 1;
  }
  std::printf("%d bytes\n", outcome.bytesTransferred);
  data.resize(static_cast<size_t>(outcome.bytesTransferred));
  HexDump(data);
  return 0;
}

// Stores a finger placement on the device. "none" skips every option and leaves finger.present at
// the placement's default; any other word is taken as an image path, and the options are applied.
int Finger(int argc, char** argv) {
  Arguments args = Arguments::Parse(argc, argv, 2, {"--centre-on-print", "--raw-greys"});
  if (args.positional.size() != 2) return Usage();
  FingerPlacement finger;
  if (args.positional[1] != "none") {
    finger.present = true;
    finger.imagePath = args.positional[1];
    // Maps each real-valued option to the placement field it overwrites; absent options keep the
    // placement's own defaults.
    const std::pair<const char*, double*> reals[] = {
        {"--speed", &finger.rowsPerFrame},  {"--start-row", &finger.startRow},
        {"--offset", &finger.columnOffset}, {"--drift", &finger.driftColumnsPerFrame},
        {"--jitter", &finger.jitterRows},   {"--pressure", &finger.pressure},
        {"--sweep-rows", &finger.sweepRows}, {"--dpi", &finger.dpi}};
    for (const auto& [option, target] : reals)
      if (args.Has(option) && !ParseReal(args.Get(option), target)) return Fail(std::string("bad ") + option);
    // Checked after parsing, so the range also applies to the default dpi when --dpi is absent.
    if (finger.dpi < 100 || finger.dpi > 2000) return Fail("--dpi must be between 100 and 2000");
    finger.centreOnPrint = args.Has("--centre-on-print");
    // Background levelling is on unless --raw-greys is given.
    finger.levelBackground = !args.Has("--raw-greys");
    uint64_t still = 0;
    if (args.Has("--still")) {
      if (!ParseNumber(args.Get("--still"), &still)) return Fail("bad --still");
      // --still is read as a whole number of frames and cast to int.
      finger.stillFrames = static_cast<int>(still);
    }
  }
  std::string error;
  auto device = OpenDevice(args.positional[0], &error);
  if (!device) return Fail(error);
  if (!device->PlaceFinger(finger, &error)) return Fail(error);
  std::printf(finger.present ? "finger placed\n" : "sensor empty\n");
  return 0;
}

// Captures frames as a host would and writes them as one tall grey image. It takes exactly three
// positional words, with a frame count from 1 to 2000.
int Capture(int argc, char** argv) {
  Arguments args = Arguments::Parse(argc, argv, 2, {});
  uint64_t frames = 0;
  if (args.positional.size() != 3 || !ParseNumber(args.positional[1], &frames) || frames == 0 || frames > 2000)
    return Usage();
  // Default: gain 1 and a white level of 255, so the frames show the finger image's own greys.
  uint64_t r1 = 0x30, r2 = 239, r3 = 0;
  if (args.Has("--registers")) {
    std::string text = args.Get("--registers");
    // Needs exactly two commas; a third makes the last part fail ParseNumber, and each register
    // must fit in a byte.
    size_t a = text.find(','), b = text.find(',', a + 1);
    if (a == std::string::npos || b == std::string::npos || !ParseNumber(text.substr(0, a), &r1) ||
        !ParseNumber(text.substr(a + 1, b - a - 1), &r2) || !ParseNumber(text.substr(b + 1), &r3) || r1 > 255 ||
        r2 > 255 || r3 > 255)
      return Fail("--registers takes R1,R2,R3");
  }
  std::string error;
  auto device = OpenDevice(args.positional[0], &error);
  if (!device) return Fail(error);
  const DeviceSettings& settings = device->Settings();
  FrameFormat format = FrameFormat::ForDevice(settings.sensorModel, settings.threeBitPixels);
  bool model721 = settings.sensorModel == 721;
  // The 721 model takes R2 and R3 in the other order in bytes 6 and 7 of the register command.
  // With the defaults 239 and 0, a 721 gets x=239 and y=0, and other models get x=0 and y=239.
  uint8_t x = static_cast<uint8_t>(model721 ? r2 : r3), y = static_cast<uint8_t>(model721 ? r3 : r2);

  // As a host would: sensor on, registers, sweep mode, frame-buffer reads, sweep off, sensor off.
  auto send = [&](std::vector<uint8_t> cdb, DataDirection direction, std::vector<uint8_t>* data) {
    ScsiOutcome outcome = device->ExecuteScsi(0, cdb.data(), cdb.size(), direction, data ? data->data() : nullptr,
                                              data ? data->size() : 0);
    // A command counts as done only with status 0 and the device still present.
    return outcome.scsiStatus == 0 && !outcome.deviceGone;
  };
  // Byte 3 of the first command is 1 here and 0 in the closing one, and byte 4 of the third is 2
  // here and 1 when the sweep ends. A failure in any of these three stops before frames are read.
  if (!send({0xCF, 0x90, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, nullptr) ||
      !send({0xCF, 0x20, 0, 0, 0x06, static_cast<uint8_t>(r1), x, y, 0x41, 0}, DataDirection::None, nullptr) ||
      !send({0xCF, 0x5F, 0x55, 0xAA, 2, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, nullptr))
    return Fail("the sensor did not start");
  std::vector<uint8_t> raw;
  for (uint64_t done = 0; done < frames;) {
    // Frames are read in batches of at most 10, so 25 frames take reads of 10, 10 and 5. Byte 5 of
    // each read gives the batch length in 512-byte units.
    size_t batch = static_cast<size_t>(std::min<uint64_t>(10, frames - done));
    std::vector<uint8_t> data(batch * format.rawBytes);
    if (!send({0xCF, 0x21, 0, 0, 0, static_cast<uint8_t>(data.size() / 512)}, DataDirection::In, &data))
      return Fail("frame-buffer read failed");
    raw.insert(raw.end(), data.begin(), data.end());
    done += batch;
  }
  // The results of the two closing commands are ignored, so frames already read are still written.
  send({0xCF, 0x5F, 0x55, 0xAA, 1, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, nullptr);
  send({0xCF, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::None, nullptr);

  GreyImage image;
  image.width = 192;
  // Each frame adds format.rowBytes lines of 192 pixels to the height.
  image.height = static_cast<int>(frames) * format.rowBytes;
  image.pixels = ReferenceDecodeFrames(raw, static_cast<size_t>(frames), format);
  const std::string& out = args.positional[2];
  // Only a lower-case ".png" ending selects PNG; any other name is written as PGM.
  bool png = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
  if (!(png ? kvr::png::Write(out, {image.width, image.height, kvr::png::Channels::Grey, image.pixels}, &error)
            : WritePgm(out, image, &error)))
    return Fail(error);
  std::printf("%llu frames, %d lines of 192 pixels, in %s\n", static_cast<unsigned long long>(frames), image.height,
              out.c_str());
  return 0;
}

}  // namespace

// Needs at least a command and a device folder; each command checks the rest of its arguments and
// returns the process exit status.
int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[1];
  if (command == "create") return Create(argc, argv);
  if (command == "show") return Show(argc, argv);
  if (command == "read") return ReadSectors(argc, argv);
  if (command == "write") return WriteSectors(argc, argv);
  if (command == "cdb") return RawCdb(argc, argv);
  if (command == "usb") return Usb(argc, argv);
  if (command == "finger") return Finger(argc, argv);
  if (command == "capture") return Capture(argc, argv);
  return Usage();
}
