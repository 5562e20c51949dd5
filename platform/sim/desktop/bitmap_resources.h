// Bitmap resources on the virtual PC: programs and libraries hand over the
// pictures that Windows builds compile into their modules (the same BMP
// files), keyed by module name and resource number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/desktop/pixel_canvas.h"

namespace kvr::platform::sim {

// `module` empty: the program itself.
void RegisterBitmapResource(const std::string& module, int id, const uint8_t* bmp, size_t size);

// Null when the module has no such bitmap.
std::unique_ptr<PixelCanvas> LoadBitmapResource(const std::string& module, int id);

// Decodes an uncompressed BMP (8, 24 or 32 bits per pixel, either row order).
std::unique_ptr<PixelCanvas> DecodeBmp(const uint8_t* bytes, size_t size);

}  // namespace kvr::platform::sim
