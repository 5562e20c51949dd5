// xwd_png: an X window dump as PNG, optionally cut to a rectangle.
//   xwd_png IN.xwd OUT.png [X Y WIDTH HEIGHT]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tools/xwd_png/xwd_reader.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 7) {
    std::fprintf(stderr, "usage: xwd_png IN.xwd OUT.png [X Y WIDTH HEIGHT]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kvr::png::Picture picture;
  std::string error;
  if (!kvr::tools::DecodeXwd(bytes, picture, error)) {
    std::fprintf(stderr, "xwd_png: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (argc == 7)
    picture = kvr::tools::Crop(picture, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  if (!kvr::png::Write(argv[2], picture, &error)) {
    std::fprintf(stderr, "xwd_png: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
