#include "emulator/finger_image.h"

#include <cctype>
#include <fstream>
#include <iterator>

namespace kvr::emulator {

namespace {

// Reads the next whitespace-separated header number, skipping '#' comments.
bool NextNumber(const std::vector<uint8_t>& bytes, size_t* pos, long* value) {
  while (*pos < bytes.size()) {
    if (bytes[*pos] == '#') {
      while (*pos < bytes.size() && bytes[*pos] != '\n') ++*pos;
    } else if (std::isspace(bytes[*pos])) {
      ++*pos;
    } else {
      break;
    }
  }
  if (*pos >= bytes.size() || !std::isdigit(bytes[*pos])) return false;
  long number = 0;
  while (*pos < bytes.size() && std::isdigit(bytes[*pos])) {
    number = number * 10 + (bytes[*pos] - '0');
    if (number > 1000000) return false;
    ++*pos;
  }
  *value = number;
  return true;
}

}  // namespace

bool ParsePgm(const std::vector<uint8_t>& bytes, GreyImage* image, std::string* error) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '2')) {
    *error = "not a PGM image (P5 or P2)";
    return false;
  }
  bool binary = bytes[1] == '5';
  size_t pos = 2;
  long width = 0, height = 0, maxValue = 0;
  if (!NextNumber(bytes, &pos, &width) || !NextNumber(bytes, &pos, &height) || !NextNumber(bytes, &pos, &maxValue) ||
      width <= 0 || height <= 0 || width > 20000 || height > 20000 || maxValue <= 0 || maxValue > 255) {
    *error = "bad PGM header (only 8-bit images are read)";
    return false;
  }
  GreyImage result;
  result.width = static_cast<int>(width);
  result.height = static_cast<int>(height);
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  result.pixels.resize(count);
  if (binary) {
    ++pos;  // the single whitespace byte after the header
    if (bytes.size() < pos || bytes.size() - pos < count) {
      *error = "PGM image is truncated";
      return false;
    }
    for (size_t i = 0; i < count; ++i) result.pixels[i] = static_cast<uint8_t>(bytes[pos + i] * 255 / maxValue);
  } else {
    for (size_t i = 0; i < count; ++i) {
      long value = 0;
      if (!NextNumber(bytes, &pos, &value) || value > maxValue) {
        *error = "PGM image is truncated or has a value above its maximum";
        return false;
      }
      result.pixels[i] = static_cast<uint8_t>(value * 255 / maxValue);
    }
  }
  *image = std::move(result);
  return true;
}

bool ReadPgm(const std::string& path, GreyImage* image, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!ParsePgm(bytes, image, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool WritePgm(const std::string& path, const GreyImage& image, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "P5\n" << image.width << ' ' << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace kvr::emulator
