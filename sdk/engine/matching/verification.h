// Verify and identification on the engine context: the workspace lives in the
// context for the call (Verify) or while the identification is open.
#pragma once

#include <cstdint>

#include "sdk/engine/api/engine_context.h"

namespace kvr::engine {

// A zero-filled workspace with its release function; empty when memory is short.
MatchWorkspaceOwner CreateMatchWorkspace();

// Prepare the reference, match the candidate with threshold 200, release.
// Returns 0 / -1 (or the score with 20001 on), or an error.
int VerifyTemplates(EngineContext& context, const uint8_t* reference, const uint8_t* candidate);

// Prepares the reference into a new workspace and opens the identification;
// on failure nothing stays open.
int StartIdentification(EngineContext& context, const uint8_t* reference);

// One candidate against the open identification's reference; as Verify.
int ContinueIdentification(EngineContext& context, const uint8_t* candidate);

}  // namespace kvr::engine
