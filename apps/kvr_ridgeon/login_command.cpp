// kvr_ridgeon login [--timeout MS]   sweep a finger, hand its token back, log in
// kvr_ridgeon logout
// kvr_ridgeon hidden-read BLOCK COUNT        hex dump of hidden-area blocks
// kvr_ridgeon hidden-write BLOCK FILE        FILE's bytes, in whole 512-byte blocks
#include "apps/kvr_ridgeon/login_command.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/login_token_layout.h"
#include "platform/platform.h"
#include "sdk/device/exports/ridgeon_exports.h"
#include "sdk/device/library_lifecycle.h"
#include "sdk/device/ridgeon_state.h"
#include "usbutil/kvrusb_builtin.h"

namespace {

// Prints to stderr and returns 2, so a malformed command line exits with a code none of the
// commands below use for their own failures.
int Usage() {
  std::fprintf(stderr,
               "usage: kvr_ridgeon login [--timeout MS] | logout | hidden-read BLOCK COUNT | hidden-write BLOCK FILE\n");
  return 2;
}

// Walks drive letters D through Z and lists only those the platform reports as CD-ROM or
// removable, each with its volume label and its serial in eight hex digits. A drive without volume
// information still appears, with an empty label and no serial.
std::string DeviceLetters() {
  auto& storage = kvr::platform::CurrentPlatform().storage;
  std::string text;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    const auto type = storage.GetDriveType(root);
    const char* kind = type == kvr::platform::DriveType::CdRom       ? "CD-ROM"
                       : type == kvr::platform::DriveType::Removable ? "removable"
                                                                      : nullptr;
    if (!kind) continue;
    const auto volume = storage.GetVolumeInformation(root);
    // Eight hex digits and the terminator fit in 16 bytes; the serial stays empty when the volume
    // cannot be read.
    char serial[16] = "";
    if (volume) std::snprintf(serial, sizeof serial, "%08X", volume->serial);
    text += std::string(text.empty() ? "" : ", ") + letter + ": " + kind + " \"" + (volume ? volume->label : "") +
            "\" " + serial;
  }
  return text.empty() ? "(none)" : text;
}

// Called before and after login or logout, so the printed status and drive list show what the
// command changed.
void ShowState(const char* when) {
  std::printf("%s: GetLoginOutStatus %d; letters %s\n", when, GetLoginOutStatus(), DeviceLetters().c_str());
}

// Sweeps a finger into buffers for a 150 x 150 preview, the token block and a 496-byte template. A
// result other than 1 returns 3 before any token is sent.
int Login(uint32_t timeoutMs) {
  std::vector<uint8_t> preview(150 * 150), block(kvr::login_token::kTokenBlockBytes), templ(496);
  unsigned long length = 0;
  const int extracted = KVRRX720Extract(preview.data(), block.data(), templ.data(), &length, timeoutMs);
  std::printf("KVRRX720Extract: %d\n", extracted);
  if (extracted != 1) return 3;
  // The pattern is ours to choose (mode code 1); the default is the first.
  const int pattern = kvr::device::Ridgeon().login.patternNumber;
  const auto* positions = kvr::login_token::PatternOf(pattern);
  uint8_t token[8] = {};
  // When PatternOf has no table for the pattern, the token keeps its initial bytes.
  if (positions)
    for (size_t i = 0; i < 8; ++i) token[i] = block[positions->positions[i]];
  const int32_t operation = 404;
  KVRRX720GetMode(kvr::login_token::SelectorOfPattern(pattern), &operation, token);
  // Returns 0 whatever GetMode did; LoginCommand then judges success only by GetLoginOutStatus.
  return 0;
}

// The buffer holds count blocks of 512 bytes, and a count of zero or less gives an empty buffer.
// Only a result of exactly 1 is dumped.
int HiddenRead(int block, int count) {
  std::vector<uint8_t> data(size_t(count > 0 ? count : 0) * 512);
  const int result = HiddenAreaReadA(block, count, data.data());
  std::printf("HiddenAreaReadA(%d, %d): %d\n", block, count, result);
  if (result != 1) return 3;
  for (size_t i = 0; i < data.size(); i += 16) {
    // Each line starts with the byte offset in the hidden area: block 2 starts at 2 * 512 = 1024,
    // shown as 000400.
    std::printf("%06zX ", size_t(block) * 512 + i);
    for (size_t j = 0; j < 16; ++j) std::printf(" %02X", data[i + j]);
    std::printf("\n");
  }
  return 0;
}

int HiddenWrite(int block, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to end of file sets eof and fail together, so that is normal. A failure without eof,
  // as when the file cannot be opened, is treated as an error.
  if (!in.good() && !in.eof()) {
    std::printf("cannot read %s\n", path.c_str());
    return 2;
  }
  // Rounds up with zero bytes to whole blocks: a 700-byte file becomes 1024 bytes, count 2. An
  // empty file writes count 0.
  data.resize((data.size() + 511) / 512 * 512, 0);
  const int count = int(data.size() / 512);
  const int result = HiddenAreaWriteA(block, count, data.data());
  std::printf("HiddenAreaWriteA(%d, %d): %d\n", block, count, result);
  return result == 1 ? 0 : 3;
}

}  // namespace

// Checks the argument count for each command before Ridgeon starts, so a bad line never touches
// the device. argv[1] must exist, which main guarantees. Exit codes: 1 start refused, 2 sensor not
// open, 3 command failed, 4 status not as expected.
int LoginCommand(int argc, char** argv) {
  const std::string command = argv[1];
  uint32_t timeoutMs = 10000;
  if (command == "login") {
    // Login takes either no options or exactly "--timeout MS"; a non-numeric MS parses as 0.
    if (argc == 4 && std::string(argv[2]) == "--timeout") timeoutMs = uint32_t(std::strtoul(argv[3], nullptr, 10));
    else if (argc != 2) return Usage();
  } else if (command == "logout") {
    if (argc != 2) return Usage();
  } else if (command == "hidden-read" || command == "hidden-write") {
    if (argc != 4) return Usage();
  } else {
    return Usage();
  }
  kvr::usbutil::OfferKvrusbToEveryVirtualPc();
  if (!kvr::device::StartRidgeon(kvr::platform::CurrentPlatform().system.ModulePath(nullptr))) {
    std::printf("Ridgeon refused to start (the trace file cannot be written)\n");
    return 1;
  }
  const int opened = KVRRX720OpenSensor();
  std::printf("KVRRX720OpenSensor: %d\n", opened);
  int code = 2;
  // Open results 1 and 2 both count as an open sensor; any other result leaves code 2.
  if (opened == 1 || opened == 2) {
    if (command == "hidden-read") {
      // atoi turns non-numeric BLOCK or COUNT into 0.
      code = HiddenRead(std::atoi(argv[2]), std::atoi(argv[3]));
    } else if (command == "hidden-write") {
      code = HiddenWrite(std::atoi(argv[2]), argv[3]);
    } else {
      ShowState("before");
      if (command == "login") {
        code = Login(timeoutMs);
      } else {
        // Logout sends operation 405 with no token, under the current pattern's selector. Its
        // result is not checked; only the status afterwards counts.
        const int32_t operation = 405;
        KVRRX720GetMode(kvr::login_token::SelectorOfPattern(kvr::device::Ridgeon().login.patternNumber), &operation,
                        nullptr);
        code = 0;
      }
      ShowState("after");
      // Only a command that returned 0 is checked: login must end with status 1, logout with 2,
      // otherwise the exit code is 4.
      if (code == 0 && GetLoginOutStatus() != (command == "login" ? 1 : 2)) code = 4;
    }
  }
  // Reached on every path after a successful start, including when the sensor did not open.
  kvr::device::EndRidgeon();
  return code;
}
