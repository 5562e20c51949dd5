// kvr_ridgeon sweep --device DIR --stitched FILE.png --preview FILE.png [--timeout MS]
//
// Opens the sensor, captures one sweep with KVRRX720Extract and shows what
// came of it. The export hands out a preview, not the stitched image: that
// is stitched again from the frames the emulated device in DIR kept of the
// sweep (sweep.raw, sweep.txt), as Ridgeon stitched them.
#include "apps/kvr_ridgeon/sweep_command.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/png/png_file.h"
#include "emulator/key_value_file.h"
#include "platform/platform.h"
#include "sdk/device/exports/ridgeon_exports.h"
#include "sdk/device/library_lifecycle.h"
#include "sdk/device/ridgeon_state.h"
#include "testing/recorded_sweep.h"
#include "usbutil/kvrusb_builtin.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kvr_ridgeon sweep --device DIR --stitched FILE.png --preview FILE.png [--timeout MS]\n"
               "  DIR: the emulated device's folder (its last sweep is stitched again from there)\n");
  return 2;
}

// Copies width * height bytes from pixels into a one-channel PNG, so the caller must supply at
// least that many. On failure it prints the error and returns false.
bool WriteGrey(const std::string& path, int width, int height, const uint8_t* pixels) {
  kvr::png::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.channels = kvr::png::Channels::Grey;
  picture.pixels.assign(pixels, pixels + size_t(width) * height);
  std::string error;
  if (kvr::png::Write(path, picture, &error)) return true;
  std::printf("cannot write %s: %s\n", path.c_str(), error.c_str());
  return false;
}

}  // namespace

// Options are read in pairs starting at argv[2]. A valid line such as "sweep --device D --stitched
// S --preview P" has an even argc (8). A trailing option without a value makes argc odd; the loop
// skips it and the check below rejects the line.
int SweepCommand(int argc, char** argv) {
  using namespace kvr::device;
  std::string device, stitchedPath, previewPath;
  uint32_t timeoutMs = 10000;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--device") device = value;
    else if (option == "--stitched") stitchedPath = value;
    else if (option == "--preview") previewPath = value;
    else if (option == "--timeout") timeoutMs = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
    else return Usage();
  }
  if (argc % 2 != 0 || device.empty() || stitchedPath.empty() || previewPath.empty()) return Usage();

  kvr::usbutil::OfferKvrusbToEveryVirtualPc();
  if (!StartRidgeon(kvr::platform::CurrentPlatform().system.ModulePath(nullptr))) {
    std::printf("Ridgeon refused to start (the trace file cannot be written)\n");
    return 1;
  }
  const int opened = KVRRX720OpenSensor();
  std::printf("KVRRX720OpenSensor: %d\n", opened);
  if (opened != 1 && opened != 2) return 2;

  // The token buffer is 9216 bytes and the template 496; length receives the template's actual
  // size.
  std::vector<uint8_t> preview(150 * 150), token(9216), templ(496);
  unsigned long length = 0;
  const int result = KVRRX720Extract(preview.data(), token.data(), templ.data(), &length, timeoutMs);
  int32_t status = 0, framesPerSecond = 0;
  // After the extract, modes 897 and 899 fill the values printed as status and frames per second.
  KVRRX720SetMode(897, &status, nullptr);
  KVRRX720SetMode(899, &framesPerSecond, nullptr);
  std::printf("KVRRX720Extract: %d  status %d  frames per second %d  template %lu bytes\n", result, status,
              framesPerSecond, length);
  // These values are kept in locals before EndRidgeon, because the stitching below uses them after
  // the library has ended.
  const int framesPerRead = Ridgeon().link.framesPerRead;
  const int model = Ridgeon().link.sensorModel;
  EndRidgeon();
  // A failed extract still ends Ridgeon first, then exits with 3.
  if (result != 1) return 3;

  std::ifstream in(device + "/sweep.raw", std::ios::binary);
  const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kvr::emulator::KeyValues sweep;
  std::string error;
  // A missing sweep.raw or an unreadable sweep.txt means the device kept no sweep, giving exit
  // code 4.
  if (!in || !kvr::emulator::ReadKeyValueFile(device + "/sweep.txt", &sweep, &error)) {
    std::printf("the device kept no sweep in %s\n", device.c_str());
    return 4;
  }
  // A missing or non-numeric frame_bytes gives 0, and the frame count below then prints 0 rather
  // than dividing by zero.
  const size_t frameBytes = std::strtoul(sweep["frame_bytes"].c_str(), nullptr, 10);
  const StitchedSweep stitched = kvr::testing::StitchRecordedSweep(raw, frameBytes, model, framesPerRead);
  std::printf("frames read %zu, rows stitched %d (%s run)\n", frameBytes ? raw.size() / frameBytes : 0, stitched.rows,
              stitched.forwardChosen ? "forward" : "backward");
  // Writes the stitched kImageWidth x kImageHeight image, then the 150 x 150 preview. If either
  // write fails, the code is 5 and the second file may not be written.
  if (!WriteGrey(stitchedPath, kImageWidth, kImageHeight, stitched.image.data()) ||
      !WriteGrey(previewPath, 150, 150, preview.data()))
    return 5;
  std::printf("stitched image (280 x 320): %s\npreview (150 x 150): %s\n", stitchedPath.c_str(), previewPath.c_str());
  return 0;
}
