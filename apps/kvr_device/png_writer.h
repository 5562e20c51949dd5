// Writes an 8-bit grey image as PNG without a compression library: the
// image data goes into stored (uncompressed) deflate blocks.
#pragma once

#include <string>

#include "emulator/finger_image.h"

namespace kvr::apps {

bool WriteGreyPng(const std::string& path, const kvr::emulator::GreyImage& image, std::string* error);

}  // namespace kvr::apps
