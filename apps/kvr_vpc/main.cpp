// kvr_vpc: runs a virtual PC as a server and shows what its Windows sees.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulated_device.h"
#include "platform/ports/scsi_pass_through.h"
#include "platform/sim/remote/remote_platform.h"
#include "platform/sim/remote/server.h"
#include "platform/sim/virtual_pc.h"

namespace {

using namespace kvr::platform;
using namespace kvr::platform::sim;

// Help text printed by Usage; it lists the commands main dispatches and the options Serve accepts.
const char kUsage[] =
    "usage: kvr_vpc <command> <home folder> [arguments]\n"
    "  serve <home> [--windows 95|nt4|98|me|2000|2000sp4|xpsp1|xpsp2|vista] [--user admin|user] [--speed FACTOR]\n"
    "        [--import FILE.reg] [--language ID] [--code-page CP]\n"
    "        runs the virtual PC until interrupted; other processes reach it through <home>\n"
    "  plug <home> <hub port 1-8> <device folder>\n"
    "  unplug <home> <hub port>\n"
    "  show <home>      what Windows sees: version, drives, the device's identity, capacity, login state\n"
    "  media <home> <55|AA>   sends the media mode to the device through its drive\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Prints the reason with the program's prefix and returns the exit code 1, so callers can write
// "return Fail(...)".
int Fail(const std::string& why) {
  std::fprintf(stderr, "kvr_vpc: %s\n", why.c_str());
  return 1;
}

// Set by OnSignal on SIGINT or SIGTERM; Serve polls it every 50 ms and stops the server once it is
// true.
std::atomic<bool> stopRequested{false};
void OnSignal(int) { stopRequested = true; }

int Serve(int argc, char** argv) {
  const std::string home = argv[2];
  VirtualPc pc(home);
  // Options are read as name and value pairs from argv[3]. A trailing name without a value is
  // skipped by the loop condition, and an unknown name ends with Usage.
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--windows") {
      const auto release = ParseRelease(value);
      if (!release) return Fail("unknown Windows version " + value);
      pc.SetRelease(*release);
    } else if (option == "--user") {
      if (value != "admin" && value != "user") return Fail("--user is admin or user");
      pc.SetUser(value == "admin" ? UserKind::Administrator : UserKind::Normal);
    } else if (option == "--import") {
      std::ifstream in(value);
      std::stringstream text;
      text << in.rdbuf();
      std::string why;
      // Fails when the file could not be opened or when the registry rejects the text, with the
      // importer's reason appended.
      if (!in || !pc.Registry().ImportRegText(text.str(), &why)) return Fail("cannot import " + value + ": " + why);
    } else if (option == "--language" || option == "--code-page") {
      // The code page follows the language unless given after it.
      const unsigned long number = std::strtoul(value.c_str(), nullptr, 0);
      // strtoul gives 0 for text that is not a number, so the zero check rejects it as well as a
      // literal 0.
      if (number == 0 || number > 0xFFFF) return Fail(option + " needs a number such as 0x0804 or 936");
      if (option == "--language")
        pc.SetLanguage(static_cast<uint16_t>(number));
      else
        pc.SetLanguage(pc.System().DefaultLanguageId(), static_cast<uint32_t>(number));
    } else if (option == "--speed") {
      const double factor = std::atof(value.c_str());
      // atof also returns 0 for non-numeric text, which this check rejects.
      if (factor <= 0) return Fail("--speed needs a positive factor");
      pc.Clock().RunAt(factor);
    } else {
      return Usage();
    }
  }
  std::vector<std::shared_ptr<kvr::emulator::EmulatedDevice>> devices;
  // Each plug request names a device folder; the factory opens an emulated device there and hands
  // it to the server as a DeviceEndpoint, with any error text written through error.
  remote::VirtualPcServer server(pc, [](const std::string& folder, std::string* error) {
    std::shared_ptr<kvr::emulator::DeviceEndpoint> device = kvr::emulator::EmulatedDevice::Open(folder, error);
    return device;
  });
  std::string error;
  if (!server.Start(&error)) return Fail(error);
  // The handlers are installed only after Start succeeds, so an interrupt before that point keeps
  // its default behaviour.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("virtual PC serving in %s (Windows %s, %s)\n", home.c_str(), ReleaseName(pc.Hardware().Release()).c_str(),
              UserKindName(pc.Hardware().User()));
  std::fflush(stdout);
  while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();
  return 0;
}

// Connects to the server that runs in home; on failure it prints the error with the serve command
// that would start it, and returns null.
std::unique_ptr<remote::RemoteVirtualPc> Client(const std::string& home) {
  std::string error;
  auto client = remote::RemoteVirtualPc::Connect(home, &error);
  if (!client) std::fprintf(stderr, "kvr_vpc: %s (start it with: kvr_vpc serve %s)\n", error.c_str(), home.c_str());
  return client;
}

// One SCSI command through the direct pass-through on an open volume.
bool Command(StoragePort& storage, Handle volume, std::vector<uint8_t> cdb, uint8_t direction,
             std::vector<uint8_t>& data) {
  using namespace scsi;
  // The 80-byte block is both the request and the reply: the same buffer is the ioctl's input and
  // output, and the SCSI status is read back from it.
  std::vector<uint8_t> block(80, 0);
  BuildDirect(block.data(), block.size(),
              MakeRequest(cdb.data(), static_cast<uint8_t>(cdb.size()), direction, static_cast<uint32_t>(data.size()), 20),
              data.empty() ? nullptr : data.data());
  uint32_t returned = 0;
  // Success requires both that the ioctl succeeds and that the device returns SCSI status 0; a
  // check condition therefore counts as failure.
  return storage.DeviceIoControl(volume, kIoctlScsiPassThroughDirect, block.data(), kStructSize, block.data(), 80,
                                 &returned) &&
         block[kScsiStatus] == 0;
}

// Maps the storage port's drive type to the word printed in the drive list; any other value prints
// as "unknown".
const char* TypeName(DriveType type) {
  switch (type) {
    case DriveType::Removable:
      return "removable";
    case DriveType::Fixed:
      return "fixed";
    case DriveType::CdRom:
      return "CD-ROM";
    case DriveType::Remote:
      return "network";
    case DriveType::RamDisk:
      return "RAM disk";
    default:
      return "unknown";
  }
}

// Copies size bytes starting at from; the caller must keep from + size within data.
std::string Text(const std::vector<uint8_t>& data, size_t from, size_t size) {
  return std::string(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + size));
}

int Show(const std::string& home) {
  auto client = Client(home);
  if (!client) return 1;
  // Settle is called before anything is read, and again after each plug, unplug or media change,
  // so that queries see the updated state.
  client->Settle();
  Platform& platform = client->AsPlatform();
  const WindowsVersion v = platform.system.Version();
  std::printf("Windows %s: version %u.%u build %u, platform %u, \"%s\"; %s\n", ReleaseName(client->Release()).c_str(),
              v.major, v.minor, v.build, v.platformId, v.servicePack.c_str(),
              client->User() == UserKind::Administrator ? "administrator" : "normal user");
  std::printf("Language 0x%04X, ANSI code page %u\n", platform.system.DefaultLanguageId(),
              platform.system.AnsiCodePage());
  std::printf("Drives:\n");
  const uint32_t mask = platform.storage.LogicalDrives();
  bool shownDevice = false;
  // Bit i of the mask stands for letter 'A' + i; for example, mask 0x1C gives C:, D: and E:.
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\";
    const auto info = platform.storage.GetVolumeInformation(root);
    char serial[16] = "-";
    // The 32-bit volume serial prints as two 16-bit hex halves, so 0x12345678 shows as 1234-5678.
    if (info) std::snprintf(serial, sizeof serial, "%04X-%04X", info->serial >> 16, info->serial & 0xFFFF);
    std::printf("  %c:  %-9s  %-5s  serial %-9s  label \"%s\"\n", 'A' + i,
                TypeName(platform.storage.GetDriveType(root)), info ? info->fileSystem.c_str() : "-", serial,
                info ? info->label.c_str() : "");
    // A, B and C are never probed, and probing stops after the first device is found, so only the
    // first of its letters gets the detail lines.
    if (shownDevice || i < 3) continue;
    // The device behind the first of its letters: identity, capacity, login state.
    const std::string path = "\\\\.\\" + root.substr(0, 2);
    const Handle volume = platform.storage.OpenDevice(path, access::kGenericRead | access::kGenericWrite,
                                                      access::kShareRead | access::kShareWrite);
    if (volume == kInvalidHandle) {
      std::printf("      (raw access to %s refused, error %u)\n", path.c_str(), platform.system.LastError());
      continue;
    }
    std::vector<uint8_t> inquiry(80);
    // INQUIRY with an allocation length of 0x50 fills the 80-byte buffer; the device is recognised
    // only when bytes 36 to 38 read "j33".
    if (Command(platform.storage, volume, {0x12, 0, 0, 0, 0x50, 0}, scsi::kDataIn, inquiry) &&
        Text(inquiry, 36, 3) == "j33") {
      shownDevice = true;
      // Uses the standard INQUIRY layout: vendor in bytes 8–15, product in 16–31 and revision in
      // 32–35.
      std::printf("  Device on %c: INQUIRY vendor \"%s\" product \"%s\" revision \"%s\", bridge \"%s\"\n", 'A' + i,
                  Text(inquiry, 8, 8).c_str(), Text(inquiry, 16, 16).c_str(), Text(inquiry, 32, 4).c_str(),
                  Text(inquiry, 36, 4).c_str());
      std::vector<uint8_t> capacity(8);
      if (Command(platform.storage, volume, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, scsi::kDataIn, capacity)) {
        // READ CAPACITY returns the last block address and the block length, both big-endian. The
        // block count is last + 1, so a last address of 0x1FFFF with 512-byte blocks gives 131072
        // blocks and 67108864 bytes.
        const uint32_t last =
            static_cast<uint32_t>(capacity[0] << 24 | capacity[1] << 16 | capacity[2] << 8 | capacity[3]);
        const uint32_t size =
            static_cast<uint32_t>(capacity[4] << 24 | capacity[5] << 16 | capacity[6] << 8 | capacity[7]);
        // The byte total is computed in 64 bits so that large units do not overflow 32 bits.
        std::printf("    capacity of this unit: %u blocks of %u bytes (%llu bytes)\n", last + 1, size,
                    static_cast<unsigned long long>(last + 1) * size);
      }
      std::vector<uint8_t> login(4);
      // The first two reply bytes are read as logged in only when both are 0xAA; any other pair
      // prints as logged out.
      if (Command(platform.storage, volume, {0xCF, 0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, scsi::kDataIn, login))
        std::printf("    login state: %02X %02X (%s)\n", login[0], login[1],
                    login[0] == 0xAA && login[1] == 0xAA ? "logged in" : "logged out");
    }
    // Every volume that was opened is closed here, whether or not it turned out to be the device.
    platform.storage.CloseHandle(volume);
  }
  return 0;
}

int Media(const std::string& home, const std::string& modeText) {
  // Only "55", "AA" and "aa" are accepted; the last two both mean 0xAA.
  if (modeText != "55" && modeText != "AA" && modeText != "aa") return Usage();
  const uint8_t mode = modeText == "55" ? 0x55 : 0xAA;
  auto client = Client(home);
  if (!client) return 1;
  client->Settle();
  Platform& platform = client->AsPlatform();
  const uint32_t mask = platform.storage.LogicalDrives();
  // The search starts at D:, like Show, and the first drive that answers INQUIRY with "j33"
  // receives the mode; drives that cannot be opened are skipped.
  for (int i = 3; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const std::string path = std::string("\\\\.\\") + static_cast<char>('A' + i) + ":";
    const Handle volume = platform.storage.OpenDevice(path, access::kGenericRead | access::kGenericWrite,
                                                      access::kShareRead | access::kShareWrite);
    if (volume == kInvalidHandle) continue;
    std::vector<uint8_t> inquiry(80), none;
    const bool ours = Command(platform.storage, volume, {0x12, 0, 0, 0, 0x50, 0}, scsi::kDataIn, inquiry) &&
                      Text(inquiry, 36, 3) == "j33";
    const bool sent = ours && Command(platform.storage, volume, {0xCF, 0x30, mode, 0, 0, 0}, scsi::kDataOut, none);
    // The handle is closed before the outcome is acted on, so none of the return paths below
    // leaves a volume open.
    platform.storage.CloseHandle(volume);
    if (!ours) continue;
    if (!sent) return Fail("the device refused the media mode");
    std::printf("media mode %02X sent through %c:; waiting for Windows to re-enumerate\n", mode, 'A' + i);
    client->Settle();
    return 0;
  }
  return Fail("no drive of the device could be opened for raw access");
}

}  // namespace

// Needing at least three arguments guarantees argv[2], the home folder, for every command.
int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "serve") return Serve(argc, argv);
  if (command == "show" && argc == 3) return Show(argv[2]);
  if (command == "media" && argc == 4) return Media(argv[2], argv[3]);
  if (command == "plug" && argc == 5) {
    auto client = Client(argv[2]);
    if (!client) return 1;
    std::string error;
    // The hub port is parsed with atoi, so text that is not a number becomes port 0, and the
    // server decides whether to accept it.
    if (!client->Plug(std::atoi(argv[3]), argv[4], &error)) return Fail(error);
    client->Settle();
    return 0;
  }
  if (command == "unplug" && argc == 4) {
    auto client = Client(argv[2]);
    if (!client) return 1;
    // Unplug reports no result; Settle then waits for the change before the program exits.
    client->Unplug(std::atoi(argv[3]));
    client->Settle();
    return 0;
  }
  return Usage();
}
