// PNG files through libpng: every picture the project writes (screenshots,
// captured frames, stage pictures) goes through here. Builds without libpng
// (the Windows cross builds) answer every call with an error that says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::png {

enum class Channels { Grey = 1, Rgb = 3, Rgba = 4 };

// Rows top to bottom, `width * channels` bytes each, no padding.
struct Picture {
  int width = 0;
  int height = 0;
  Channels channels = Channels::Rgb;
  std::vector<uint8_t> pixels;
};

// False when this build carries no PNG library.
bool Available();

// Encodes into memory or a file. False with `error` set when the picture is
// inconsistent (pixel count against size) or the library refuses it.
bool Encode(const Picture& picture, std::vector<uint8_t>& out, std::string* error);
bool Write(const std::string& path, const Picture& picture, std::string* error);

// Decodes any PNG libpng reads, expanded to 8 bits per channel in the
// picture's own channel count (grey, RGB or RGBA; palettes become RGB/RGBA).
bool Decode(const std::vector<uint8_t>& bytes, Picture& picture, std::string* error);
bool Read(const std::string& path, Picture& picture, std::string* error);

}  // namespace kvr::png
