/*
 * Parses PGM images in their binary (P5) and plain (P2) forms into 8-bit grey images, scaling each
 * sample to 0..255. It also writes raw bytes or PNG pictures. ParsePgm walks the header with
 * ReadHeaderNumber, which also reads each sample of the plain form. ReadPgm only loads the file's
 * bytes for ParsePgm.
 */
#include "apps/rezo_extract/image_files.h"

#include "common/png/png_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace kvr::apps {
namespace {

// Checked as each digit is read, so 32768 itself passes and 32769 fails before the number can grow
// further.
constexpr int kLargestSide = 1 << 15;


// Skips whitespace and comments, then reads one decimal number.
bool ReadHeaderNumber(const std::vector<uint8_t>& bytes, size_t& at, int& value) {
  // A '#' runs to the end of its line, so comments may sit between any two numbers.
  while (at < bytes.size()) {
    if (bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n') ++at;
    } else if (std::isspace(bytes[at])) {
      ++at;
    } else {
      break;
    }
  }
  if (at >= bytes.size() || !std::isdigit(bytes[at])) return false;
  long number = 0;
  while (at < bytes.size() && std::isdigit(bytes[at])) {
    number = number * 10 + (bytes[at++] - '0');
    // Checking after every digit means an overlong number cannot overflow `number`.
    if (number > kLargestSide) return false;
  }
  value = static_cast<int>(number);
  return true;
}

}  // namespace

bool ParsePgm(const std::vector<uint8_t>& bytes, engine::GreyImage& image, std::string& error) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '2')) {
    error = "not a PGM file (P5 or P2 expected)";
    return false;
  }
  const bool binary = bytes[1] == '5';
  size_t at = 2;
  int width = 0, height = 0, maximum = 0;
  if (!ReadHeaderNumber(bytes, at, width) || !ReadHeaderNumber(bytes, at, height) ||
      !ReadHeaderNumber(bytes, at, maximum) || width < 1 || height < 1 || maximum < 1 || maximum > 255) {
    error = "bad PGM header (8-bit images up to 32768 pixels a side only)";
    return false;
  }
  image = engine::GreyImage(width, height);
  if (binary) {
    // ReadHeaderNumber stopped on this byte. Only it is skipped, because a first pixel byte that
    // looks like whitespace must not be consumed.
    ++at;  // the single whitespace after the maximum
    if (bytes.size() < at + image.pixels.size()) {
      error = "PGM pixel data is truncated";
      return false;
    }
    for (size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = static_cast<uint8_t>(bytes[at + i] * 255 / maximum);
  } else {
    for (uint8_t& pixel : image.pixels) {
      int value = 0;
      if (!ReadHeaderNumber(bytes, at, value) || value > maximum) {
        error = "PGM pixel data is truncated or out of range";
        return false;
      }
      pixel = static_cast<uint8_t>(value * 255 / maximum);
    }
  }
  return true;
}

bool ReadPgm(const std::string& path, engine::GreyImage& image, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return ParsePgm(bytes, image, error);
}

bool WritePng(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels,
              std::string* error) {
  png::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.channels = channels == 1 ? png::Channels::Grey : png::Channels::Rgb;
  picture.pixels = pixels;
  return png::Write(path, picture, error);
}

// Success means the stream is still good after the write, so an unopenable path fails here.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace kvr::apps
