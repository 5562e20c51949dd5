#include "sdk/engine/matching/verification.h"

#include <new>

#include "sdk/engine/matching/match_workspace.h"
#include "sdk/engine/matching/matcher.h"
#include "sdk/engine/template/engine_results.h"

namespace kvr::engine {
namespace {

void ReleaseMatchWorkspace(MatchWorkspace* workspace) { delete workspace; }

int PrepareInto(EngineContext& context, const uint8_t* reference) {
  context.workspace = CreateMatchWorkspace();
  if (!context.workspace) return kEngineOutOfMemory;
  const int prepared =
      PrepareReference(MatchSettingsFrom(context), context.referenceRotationTolerance, reference, *context.workspace);
  if (prepared != kEngineOk) context.workspace.reset();
  return prepared;
}

int MatchInto(EngineContext& context, const uint8_t* candidate) {
  const int score = MatchCandidateTemplate(MatchSettingsFrom(context), *context.workspace, candidate,
                                           context.matchThreshold, nullptr);
  if (score < 0) return score;
  return ScoreToResult(context.returnRawScore != 0, score, context.matchThreshold);
}

}  // namespace

MatchWorkspaceOwner CreateMatchWorkspace() {
  return MatchWorkspaceOwner(new (std::nothrow) MatchWorkspace(), ReleaseMatchWorkspace);
}

int VerifyTemplates(EngineContext& context, const uint8_t* reference, const uint8_t* candidate) {
  const int prepared = PrepareInto(context, reference);
  if (prepared != kEngineOk) return prepared;
  struct ReleaseOnExit {
    EngineContext& context;
    ~ReleaseOnExit() { context.workspace.reset(); }
  } release{context};
  return MatchInto(context, candidate);
}

int StartIdentification(EngineContext& context, const uint8_t* reference) {
  const int prepared = PrepareInto(context, reference);
  if (prepared != kEngineOk) return prepared;
  context.identificationActive = 1;
  return kEngineOk;
}

int ContinueIdentification(EngineContext& context, const uint8_t* candidate) {
  if (!context.workspace) return kEngineIdentificationState;
  return MatchInto(context, candidate);
}

}  // namespace kvr::engine
