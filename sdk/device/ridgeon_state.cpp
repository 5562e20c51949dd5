#include "ridgeon_state.h"

namespace kvr::device {

// Made on first use: the library's load hook fills it before any
// namespace-scope initialiser of this file would run.
RidgeonState& Ridgeon() {
  static RidgeonState state;
  return state;
}

void ResetRidgeonState() { Ridgeon() = RidgeonState{}; }

}  // namespace kvr::device
