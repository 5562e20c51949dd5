#include "ridgeon_state.h"

namespace kvr::device {
namespace {
RidgeonState state;
}

RidgeonState& Ridgeon() { return state; }

void ResetRidgeonState() { state = RidgeonState{}; }

}  // namespace kvr::device
