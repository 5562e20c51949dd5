// The resizing tool's pictures. On Windows they are resources of the
// program (tarvik_art.rc, linked into each program that shows them); on the
// virtual PC this hands the same pictures to the desktop.
#pragma once

namespace kvr::tool {

void RegisterTarvikArt();

}  // namespace kvr::tool
