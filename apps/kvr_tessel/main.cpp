// kvr_tessel: Tessel's exports from the command line, on the machine this
// process runs on (the virtual PC named by KVR_VIRTUAL_PC).
//
//   kvr_tessel list                          devices, kinds, letters, capacity, firmware
//   kvr_tessel info [-d N]                   size marker, identity record, drive strings
//   kvr_tessel read LBA COUNT FILE [-d N]    raw sectors into a file
//   kvr_tessel write LBA FILE [-d N]         a file (whole sectors) onto raw sectors
//   kvr_tessel flash FILE [-d N]             firmware update with a progress bar
//   kvr_tessel vidpid VVVV PPPP [-d N]       new USB vendor and product id (hex)
//   kvr_tessel serial TEXT [-d N]            new USB serial number
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "devlib/exports/tessel_exports.h"
#include "platform/platform.h"

namespace {

// Holds what OpenFPDevice fills in: the number of devices, and for each index a handle with its
// adapter and target bytes, which every device call takes together. The destructor closes each
// non-null handle among the first count entries through the platform's storage port, so every
// return path in main releases them.
struct Devices {
  uint8_t count = 0;
  TesselHandle handles[16] = {};
  uint8_t adapters[16] = {};
  uint8_t targets[16] = {};
  ~Devices() {
    for (int i = 0; i < count; ++i)
      if (handles[i]) kvr::platform::CurrentPlatform().storage.CloseHandle(handles[i]);
  }
};

// Returns 2 so that wrong arguments exit differently from a failed device call, which exits with
// 1.
int Usage() {
  std::fprintf(stderr,
               "usage: kvr_tessel list | info | read LBA COUNT FILE | write LBA FILE | flash FILE |\n"
               "                  vidpid VVVV PPPP | serial TEXT   [-d N: the N-th device, from 0]\n");
  return 2;
}

std::string Letters(const uint8_t* letters, int count) {
  std::string text;
  // Each letter is followed by a colon, with a space between entries, so two letters 'E' and 'F'
  // give "E: F:"; a zero count gives "(none)".
  for (int i = 0; i < count; ++i) text += std::string(text.empty() ? "" : " ") + char(letters[i]) + ":";
  return text.empty() ? "(none)" : text;
}

// Each query is printed only when its call returns 1, so a device that refuses one query still
// shows the rest; the bridge kind is IsJ336's raw return value.
void ShowDevice(const Devices& d, int i) {
  const TesselHandle h = d.handles[i];
  const uint8_t a = d.adapters[i], t = d.targets[i];
  std::printf("device %d: bridge kind %d", i, IsJ336(h, a, t));
  uint16_t vendor = 0, product = 0;
  if (GetVIDPID(h, a, t, &vendor, &product) == 1) std::printf(", VID %04X PID %04X", vendor, product);
  uint8_t major = 0, minor = 0;
  if (GetFirmwareVersion(h, a, t, &major, &minor) == 1) std::printf(", firmware %u.%u", major, minor);
  uint32_t capacity = 0;
  if (GetTotalCapacity(h, a, t, &capacity) == 1)
    std::printf(", capacity %u sectors (%.1f MiB)", capacity, capacity / 2048.0);
  std::printf("\n  login state %s, CD-ROM %s, needs replug %s\n",
              GetLoginOutStatus(h, a, t) == 1 ? "unlocked" : "locked", HasCDROM(h, a, t) == 1 ? "yes" : "no",
              NeedPlug(h, a, t) == 1 ? "yes" : "no");
  uint8_t letters[64] = {};
  // The letter buffer holds the Public count in byte 0 and the Security count in byte 1, then the
  // Public letters from byte 2, followed directly by the Security letters.
  if (GetDriveLetter(h, letters) == 1)
    std::printf("  Public: %s  Security: %s\n", Letters(letters + 2, letters[0]).c_str(),
                Letters(letters + 2 + letters[0], letters[1]).c_str());
}

void ShowInfo(const Devices& d, int i) {
  const TesselHandle h = d.handles[i];
  const uint8_t a = d.adapters[i], t = d.targets[i];
  ShowDevice(d, i);
  uint8_t marker[512];
  // In the size marker sector, a four-character tag sits at byte 504 and a big-endian 32-bit
  // Public size at bytes 508 to 511.
  if (Read28(h, a, t, 102399, 1, marker) == 1)
    std::printf("size marker: tag \"%.4s\", Public %u sectors\n", reinterpret_cast<char*>(marker + 504),
                (unsigned(marker[508]) << 24) | (marker[509] << 16) | (marker[510] << 8) | marker[511]);
  uint8_t record[512];
  if (Read28(h, a, t, 102144, 1, record) == 1) {
    // Reads a little-endian 32-bit value at the given offset. The top byte is shifted only after
    // it is widened to unsigned, so a high bit cannot reach a signed int; for example, bytes 00 10
    // 00 00 give 4096.
    auto le = [&](int at) {
      return unsigned(record[at] | (record[at + 1] << 8) | (record[at + 2] << 16)) | (unsigned(record[at + 3]) << 24);
    };
    std::printf("identity record: serial \"%.16s\", disk type %u, USB type %u\n", reinterpret_cast<char*>(record),
                record[32], record[48]);
    std::printf("  first area %u+%u, Public %u at %u, Security %u at %u\n", le(224), le(228), le(232), le(248), le(236),
                le(252));
  }
  // A negative result means the query failed; otherwise bit 0 reports the Public area and bit 1
  // the Security area.
  const int partitions = HasMultiPartitions(h, a, t);
  if (partitions >= 0)
    std::printf("partition tables with two entries: Public %s, Security %s\n", partitions & 1 ? "yes" : "no",
                partitions & 2 ? "yes" : "no");
  // The buffers have one byte more than 64 and 8 characters and start zeroed, so %s finds a
  // terminator as long as the call writes no more than that.
  uint8_t model[65] = {}, revision[9] = {};
  if (GetHDDInfo(h, a, t, model, revision) == 1) std::printf("drive: \"%s\" revision \"%s\"\n", model, revision);
}

// Reads the whole file as bytes. It returns false only when the file cannot be opened; an empty
// file gives true with an empty vector, so callers check the size themselves.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

int Flash(const Devices& d, int i, const std::string& path) {
  std::vector<uint8_t> image;
  if (!ReadFile(path, &image)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  if (image.empty() || image.size() > 65536) {
    std::fprintf(stderr, "a firmware image holds 1 to 65,536 bytes; %s has %zu\n", path.c_str(), image.size());
    return 1;
  }
  // A full 64 KiB image is passed with length 0, because 65536 is the one size that is encoded
  // this way; any shorter image passes its real length.
  const int32_t length = image.size() == 65536 ? 0 : int32_t(image.size());
  // UpdateFlash always gets a 65536-byte buffer; bytes past a shorter image are zero.
  image.resize(65536);
  std::atomic<int> result{0};
  std::atomic<bool> done{false};
  // UpdateFlash blocks until it finishes, so it runs on a worker thread while this thread polls
  // GetUpdateFlashProgress and redraws the bar.
  std::thread worker([&] {
    result = UpdateFlash(d.handles[i], length, image.data());
    done = true;
  });
  constexpr int kBarWidth = 40;
  while (true) {
    // done is read before the progress is sampled. The pass that sees done therefore draws the
    // final progress once more before it leaves the loop.
    const bool finished = done;
    const int percent = GetUpdateFlashProgress();
    // Scales the percentage onto the 40-character bar; for example, 55 % fills 55 × 40 / 100 = 22
    // characters with '#' and the other 18 with '.'.
    const int filled = percent * kBarWidth / 100;
    std::printf("\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(kBarWidth - filled, '.').c_str(),
                percent);
    std::fflush(stdout);
    if (finished) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  worker.join();
  std::printf("\nUpdateFlash: %d (%s)\n", result.load(), result == 1 ? "written and verified" : "failed");
  return result == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  int selected = 0;
  // "-d N" may appear anywhere and is removed from the positional arguments; atoi turns a
  // non-number into device 0. A trailing "-d" with no value stays positional, so the argument
  // count no longer matches and the command falls to Usage.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc)
      selected = std::atoi(argv[++i]);
    else
      args.push_back(argv[i]);
  }
  if (args.empty()) return Usage();
  Devices d;
  // OpenFPDevice must return 1; any other value is printed and ends the program before a command
  // runs.
  const int opened = OpenFPDevice(&d.count, d.handles, d.adapters, d.targets);
  if (opened != 1) {
    std::printf("OpenFPDevice: %d, no device found\n", opened);
    return 1;
  }
  const std::string& command = args[0];
  // list shows every device and ignores -d, so the index check below applies only to the other
  // commands.
  if (command == "list") {
    std::printf("OpenFPDevice: %d, %u device(s)\n", opened, d.count);
    for (int i = 0; i < d.count; ++i) ShowDevice(d, i);
    return 0;
  }
  if (selected < 0 || selected >= d.count) {
    std::fprintf(stderr, "no device %d (%u found)\n", selected, d.count);
    return 1;
  }
  const TesselHandle h = d.handles[selected];
  const uint8_t a = d.adapters[selected], t = d.targets[selected];
  // Each command also requires its exact argument count; a mismatch falls through to Usage at the
  // end of main.
  if (command == "info" && args.size() == 1) {
    ShowInfo(d, selected);
    return 0;
  }
  if (command == "read" && args.size() == 4) {
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so 0x100 and 256 name the
    // same LBA.
    const uint32_t first = uint32_t(std::strtoul(args[1].c_str(), nullptr, 0));
    const uint32_t count = uint32_t(std::strtoul(args[2].c_str(), nullptr, 0));
    if (count == 0 || count > 65535) {
      std::fprintf(stderr, "COUNT is 1 to 65,535 sectors\n");
      return 2;
    }
    // The buffer holds COUNT sectors of 512 bytes, for example 8 sectors give 4096 bytes, and the
    // file is written only when Read28 returns 1.
    std::vector<uint8_t> data(size_t{count} * 512);
    const int result = Read28(h, a, t, first, count, data.data());
    std::printf("Read28: %d\n", result);
    if (result != 1) return 1;
    std::ofstream(args[3], std::ios::binary).write(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    return 0;
  }
  if (command == "write" && args.size() == 3) {
    std::vector<uint8_t> data;
    // The file must be a whole number of 512-byte sectors; for example, 1024 bytes write 2 sectors
    // starting at LBA.
    if (!ReadFile(args[2], &data) || data.empty() || data.size() % 512 != 0 || data.size() / 512 > 65535) {
      std::fprintf(stderr, "FILE must hold 1 to 65,535 whole sectors\n");
      return 2;
    }
    const uint32_t first = uint32_t(std::strtoul(args[1].c_str(), nullptr, 0));
    const int result = Write2A(h, a, t, first, uint32_t(data.size() / 512), data.data());
    std::printf("Write2A: %d\n", result);
    return result == 1 ? 0 : 1;
  }
  if (command == "flash" && args.size() == 2) return Flash(d, selected, args[1]);
  if (command == "vidpid" && args.size() == 3) {
    const unsigned vendor = unsigned(std::strtoul(args[1].c_str(), nullptr, 16));
    const unsigned product = unsigned(std::strtoul(args[2].c_str(), nullptr, 16));
    // The ids are parsed as hexadecimal and passed low byte first, so vendor 1234 goes out as
    // {0x34, 0x12}.
    const uint8_t v[2] = {uint8_t(vendor), uint8_t(vendor >> 8)}, p[2] = {uint8_t(product), uint8_t(product >> 8)};
    const int result = SetVIDPID(h, a, t, v, p);
    std::printf("SetVIDPID: %d\n", result);
    return result == 1 ? 0 : 1;
  }
  if (command == "serial" && args.size() == 2) {
    const int result = SetSerialNO(h, a, t, args[1].c_str());
    std::printf("SetSerialNO: %d\n", result);
    return result == 1 ? 0 : 1;
  }
  return Usage();
}
