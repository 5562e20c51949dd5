/*
 * Keeps the single EngineState in a function-local static and resets it by assigning a fresh
 * record.
 */
#include "sdk/engine/api/engine_state.h"

namespace kvr::engine {

EngineState& Engine() {
  static EngineState state;
  return state;
}

void ResetEngineState() { Engine() = EngineState{}; }

EngineContext* CurrentEngineContext() { return Engine().context.get(); }

}  // namespace kvr::engine
