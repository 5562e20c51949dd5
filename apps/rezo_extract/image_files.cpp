#include "apps/rezo_extract/image_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace kvr::apps {
namespace {

constexpr int kLargestSide = 1 << 15;

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBigEndian32(out, static_cast<uint32_t>(data.size()));
  size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBigEndian32(out, Crc32(&out[typeAt], data.size() + 4));
}

// Skips whitespace and comments, then reads one decimal number.
bool ReadHeaderNumber(const std::vector<uint8_t>& bytes, size_t& at, int& value) {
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

std::vector<uint8_t> EncodePng(int width, int height, int channels, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBigEndian32(header, static_cast<uint32_t>(width));
  PutBigEndian32(header, static_cast<uint32_t>(height));
  header.push_back(8);                      // bits per channel
  header.push_back(channels == 3 ? 2 : 0);  // RGB or grey
  header.insert(header.end(), {0, 0, 0});   // deflate, adaptive filters, no interlace
  PutChunk(png, "IHDR", header);

  // Raw scanlines with filter type 0, wrapped in stored deflate blocks.
  const size_t rowBytes = static_cast<size_t>(width) * channels;
  std::vector<uint8_t> raw;
  raw.reserve((rowBytes + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + y * rowBytes, pixels.begin() + (y + 1) * rowBytes);
  }
  std::vector<uint8_t> zlib = {0x78, 0x01};
  size_t at = 0;
  do {
    size_t block = std::min<size_t>(raw.size() - at, 65535);
    bool last = at + block == raw.size();
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(block));
    zlib.push_back(static_cast<uint8_t>(block >> 8));
    zlib.push_back(static_cast<uint8_t>(~block));
    zlib.push_back(static_cast<uint8_t>(~block >> 8));
    zlib.insert(zlib.end(), raw.begin() + at, raw.begin() + at + block);
    at += block;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBigEndian32(zlib, (b << 16) | a);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});
  return png;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace kvr::apps
