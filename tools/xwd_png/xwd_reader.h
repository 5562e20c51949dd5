// X window dumps (the files `xwd` writes) of TrueColor screens, as pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/png/png_file.h"

namespace kvr::tools {

// Reads a ZPixmap dump with 24 or 32 bits per pixel; false with `error` otherwise.
bool DecodeXwd(const std::vector<uint8_t>& bytes, png::Picture& picture, std::string& error);

// Keeps the part inside (x, y, width, height), cut to the picture.
png::Picture Crop(const png::Picture& picture, int x, int y, int width, int height);

}  // namespace kvr::tools
