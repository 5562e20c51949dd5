/*
 * Keeps a process-wide table of BMP files, keyed by module and resource number, and decodes them
 * into pixel canvases. Registering copies the caller's bytes into a map under a mutex. Loading
 * copies them out under the same lock and decodes after releasing it. Module names are upper-cased
 * for the key, so lookups ignore case. DecodeBmp reads the file and info header fields at fixed
 * offsets, checks sizes and bounds, and turns the rows into top-down colours.
 */
#include "platform/sim/desktop/bitmap_resources.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <utility>

namespace kvr::platform::sim {
namespace {

// The mutex guards `bitmaps`, whose key is the upper-cased module name and the resource number.
struct Table {
  std::mutex mutex;
  std::map<std::pair<std::string, int>, std::vector<uint8_t>> bitmaps;
};

// A function-local static is built on its first call, so registration and lookup from any file
// find the same table.
Table& Bitmaps() {
  static Table table;
  return table;
}

// Goes through unsigned char because std::toupper is undefined for negative char values; "shell32"
// becomes "SHELL32", and the empty name stays empty.
std::string Key(std::string module) {
  std::transform(module.begin(), module.end(), module.begin(), [](unsigned char c) { return std::toupper(c); });
  return module;
}

// Little-endian read of `bytes` bytes: 36 00 00 00 gives 54.
uint32_t Le(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

}  // namespace

void RegisterBitmapResource(const std::string& module, int id, const uint8_t* bmp, size_t size) {
  std::lock_guard<std::mutex> lock(Bitmaps().mutex);
  // Registering the same module and number again replaces the earlier copy.
  Bitmaps().bitmaps[{Key(module), id}] = std::vector<uint8_t>(bmp, bmp + size);
}

std::unique_ptr<PixelCanvas> LoadBitmapResource(const std::string& module, int id) {
  std::vector<uint8_t> bytes;
  {
    std::lock_guard<std::mutex> lock(Bitmaps().mutex);
    auto found = Bitmaps().bitmaps.find({Key(module), id});
    if (found == Bitmaps().bitmaps.end()) return nullptr;
    // Copied out so decoding runs without the lock, and a later registration cannot change the
    // bytes being decoded.
    bytes = found->second;
  }
  return DecodeBmp(bytes.data(), bytes.size());
}

std::unique_ptr<PixelCanvas> DecodeBmp(const uint8_t* bytes, size_t size) {
  // 54 bytes are the 14-byte file header plus the 40-byte info header that the reads below
  // address.
  if (size < 54 || bytes[0] != 'B' || bytes[1] != 'M') return nullptr;
  // Offsets: 10 start of pixel data, 14 info header size, 18 width, 22 height, 28 bits per pixel
  // (two bytes), 30 compression.
  uint32_t dataOffset = Le(bytes + 10, 4);
  uint32_t headerSize = Le(bytes + 14, 4);
  auto width = static_cast<int32_t>(Le(bytes + 18, 4));
  auto height = static_cast<int32_t>(Le(bytes + 22, 4));
  int bits = static_cast<int>(Le(bytes + 28, 2));
  uint32_t compression = Le(bytes + 30, 4);
  // A positive height means rows are stored bottom-up; a negative one means top-down.
  bool bottomUp = height > 0;
  height = std::abs(height);
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || (compression != 0 && compression != 3)) return nullptr;
  if (bits != 8 && bits != 24 && bits != 32) return nullptr;
  // Rows are padded to a multiple of 4 bytes: width 3 at 24 bits is 9 bytes, so stride 12.
  size_t stride = (static_cast<size_t>(width) * static_cast<size_t>(bits) / 8 + 3) & ~size_t{3};
  // Written as a subtraction from `size` so the check cannot overflow once dataOffset is known to
  // fit.
  if (dataOffset > size || stride * static_cast<size_t>(height) > size - dataOffset) return nullptr;
  // The palette follows the info header, 4 bytes per entry, blue first.
  const uint8_t* palette = bytes + 14 + headerSize;
  auto canvas = std::make_unique<PixelCanvas>(Size{width, height});
  std::vector<Colour> pixels;
  pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = bytes + dataOffset + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      // At 8 bits the byte indexes the palette; at 24 and 32 bits the pixel's own bytes are blue,
      // green, red, and a fourth byte is ignored.
      const uint8_t* p = bits == 8 ? palette + 4 * row[x] : row + x * (bits / 8);
      // Palette entries are not covered by the size check above, so every read is bounded here.
      if (p + 3 > bytes + size) return nullptr;
      pixels.push_back(Rgb(p[2], p[1], p[0]));
    }
  }
  // Pixels were gathered top row first, matching the canvas's row-major order.
  canvas->SetPixels(pixels);
  return canvas;
}

}  // namespace kvr::platform::sim
