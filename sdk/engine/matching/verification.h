// Verify and identification with the engine's settings: Verify's workspace
// lives for the call only, an identification's from its start to its end.
// Nothing here is process-wide, so Verify calls on separate threads do not
// meet.
#pragma once

#include <cstdint>
#include <memory>

#include "sdk/engine/context/engine_context.h"

namespace kvr::engine {

// Defined by the matcher. Whoever holds a workspace also holds the function
// that releases it, so holders do not depend on the matcher's layout.
struct MatchWorkspace;
using MatchWorkspaceOwner = std::unique_ptr<MatchWorkspace, void (*)(MatchWorkspace*)>;

// A zero-filled workspace with its release function; empty when memory is short.
MatchWorkspaceOwner CreateMatchWorkspace();

// Prepare the reference, match the candidate with threshold 200, release.
// Returns 0 / -1 (or the score with 20001 on), or an error.
int VerifyTemplates(const EngineContext& context, const uint8_t* reference, const uint8_t* candidate);

// Prepares the reference into a new workspace, handed to `identification`
// on success only.
int StartIdentification(const EngineContext& context, const uint8_t* reference, MatchWorkspaceOwner& identification);

// One candidate against the prepared reference of an open identification; as Verify.
int ContinueIdentification(const EngineContext& context, MatchWorkspace& identification, const uint8_t* candidate);

}  // namespace kvr::engine
