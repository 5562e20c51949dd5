#include "tool/art/tarvik_art.h"

namespace kvr::tool {

// On Windows the pictures are resources of the program itself.
void RegisterTarvikArt() {}

}  // namespace kvr::tool
