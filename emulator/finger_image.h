// A grey finger image (8-bit, dark ridges on white) read from a PGM file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::emulator {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row by row

  uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Reads binary (P5) or text (P2) PGM with a maximum value up to 255; values
// are scaled to 0..255. Fails with a reason on anything else.
bool ReadPgm(const std::string& path, GreyImage* image, std::string* error);
bool ParsePgm(const std::vector<uint8_t>& bytes, GreyImage* image, std::string* error);

// Writes a binary PGM.
bool WritePgm(const std::string& path, const GreyImage& image, std::string* error);

// The sensor's resolution: finger images of other resolutions are resampled to it.
constexpr double kSensorDpi = 500;

// The image scaled (bilinear) from `dpi` to the sensor's resolution.
GreyImage ResampleToSensor(const GreyImage& image, double dpi);

// What a contact sensor makes of a print taken by any sensor: ridges dark,
// valleys and everything off the finger white. Optical and capacitive images
// come with grey backgrounds and uneven lighting; each pixel is compared with
// the local white level (the brightest valleys around it) and the darkness
// between a faint and a firm ridge is stretched to the full range.
GreyImage LevelBackground(const GreyImage& image);

// Where the print lies in an image: the rows holding ridges and the mean
// column of the ridge pixels (pixels darker than 128).
struct PrintExtent {
  bool found = false;
  int firstRow = 0;
  int lastRow = 0;
  double centreColumn = 0;
};
PrintExtent FindPrint(const GreyImage& image);

}  // namespace kvr::emulator
