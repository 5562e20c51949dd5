// Scratch memory of one comparison or of an open identification. The matcher
// gives it its contents; the frame only owns and releases it.
#pragma once

namespace kvr::engine {

struct MatchWorkspace {};

}  // namespace kvr::engine
