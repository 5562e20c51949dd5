// The engine's process-wide state: the context, the open identification and
// the initialisation count, kept in one record so that tests can start from a
// clean engine.
#pragma once

#include <cstdint>
#include <memory>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/matching/verification.h"

namespace kvr::engine {

struct EngineState {
  std::unique_ptr<EngineContext> context;  // present while the count is above 0
  // The open identification's workspace with its prepared reference; empty
  // while none is open.
  MatchWorkspaceOwner identification{nullptr, nullptr};
  int32_t initialisationCount = 0;
};

EngineState& Engine();

// Back to the state of a freshly loaded library.
void ResetEngineState();

}  // namespace kvr::engine
