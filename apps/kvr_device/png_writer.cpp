/*
 * Builds a PNG file from an 8-bit grey image in memory and writes it in one go, without a
 * compression library. WriteGreyPng puts filter byte 0 before each row and wraps the rows in a
 * zlib stream of stored deflate blocks, closed by an Adler-32 checksum. Chunk then frames the IHDR
 * header, that stream and an empty IEND, each with its length and a CRC-32.
 */
#include "apps/kvr_device/png_writer.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

namespace kvr::apps {

namespace {

// Bitwise CRC-32 with the reflected polynomial that PNG chunks use. The mask 0u - (crc & 1) is all
// ones when the low bit is set, so the polynomial is applied without a branch.
uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutBig32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The CRC covers the four type bytes and the data, but not the length field.
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBig32(png, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  png.insert(png.end(), typed.begin(), typed.end());
  PutBig32(png, Crc32(typed.data(), typed.size()));
}

}  // namespace

bool WriteGreyPng(const std::string& path, const kvr::emulator::GreyImage& image, std::string* error) {
  // Scanlines, each led by filter type 0.
  std::vector<uint8_t> raw;
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), image.pixels.begin() + static_cast<long>(y) * image.width,
               image.pixels.begin() + static_cast<long>(y + 1) * image.width);
  }
  // zlib stream of stored blocks (at most 65535 bytes each), then Adler-32.
  std::vector<uint8_t> zlib{0x78, 0x01};
  // The offset == 0 test lets an image with no rows still emit one final, empty block. Each block
  // header holds only the final bit, then LEN and its complement NLEN, low byte first.
  for (size_t offset = 0; offset < raw.size() || offset == 0;) {
    size_t length = std::min<size_t>(65535, raw.size() - offset);
    bool last = offset + length == raw.size();
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(length));
    zlib.push_back(static_cast<uint8_t>(length >> 8));
    zlib.push_back(static_cast<uint8_t>(~length));
    zlib.push_back(static_cast<uint8_t>(~length >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<long>(offset), raw.begin() + static_cast<long>(offset + length));
    offset += length;
    if (last) break;
  }
  // Adler-32 over the uncompressed rows: for the bytes 0 and 5, a ends at 6 and b at 7, giving
  // 0x00070006.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(zlib, (b << 16) | a);

  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBig32(header, static_cast<uint32_t>(image.width));
  PutBig32(header, static_cast<uint32_t>(image.height));
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, no interlace
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", zlib);
  Chunk(png, "IEND", {});
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace kvr::apps
