/*
 * Runs one-off verification and multi-candidate identification on a heap MatchWorkspace.
 * PrepareInto allocates a workspace, prepares the reference into it and moves it into the caller's
 * owner only on success. MatchInto scores one candidate against a prepared workspace with the
 * context's threshold. VerifyTemplates chains both with a local owner, while Start and Continue
 * split them so one prepared reference serves many candidates.
 */
#include "sdk/engine/matching/verification.h"

#include <new>

#include "sdk/engine/matching/match_workspace.h"
#include "sdk/engine/matching/matcher.h"
#include "sdk/engine/template/engine_results.h"

namespace kvr::engine {
namespace {

// Stored in every owner so the workspace is freed with delete, matching the new in
// CreateMatchWorkspace.
void ReleaseMatchWorkspace(MatchWorkspace* workspace) { delete workspace; }

int PrepareInto(const EngineContext& context, const uint8_t* reference, MatchWorkspaceOwner& workspace) {
  MatchWorkspaceOwner created = CreateMatchWorkspace();
  if (!created) return kEngineOutOfMemory;
  const int prepared =
      PrepareReference(MatchSettingsFrom(context), context.referenceRotationTolerance, reference, *created);
  // On failure `created` frees the workspace on return and the caller's owner is left as it was.
  if (prepared == kEngineOk) workspace = std::move(created);
  return prepared;
}

int MatchInto(const EngineContext& context, MatchWorkspace& workspace, const uint8_t* candidate) {
  const int score =
      MatchCandidateTemplate(MatchSettingsFrom(context), workspace, candidate, context.matchThreshold, nullptr);
  // Negative values are error codes and are returned without conversion; ScoreToResult handles
  // only scores.
  if (score < 0) return score;
  return ScoreToResult(context.returnRawScore != 0, score, context.matchThreshold);
}

}  // namespace

MatchWorkspaceOwner CreateMatchWorkspace() {
  // nothrow new yields null on failure, giving an empty owner that PrepareInto reports as out of
  // memory.
  return MatchWorkspaceOwner(new (std::nothrow) MatchWorkspace(), ReleaseMatchWorkspace);
}

int VerifyTemplates(const EngineContext& context, const uint8_t* reference, const uint8_t* candidate) {
  MatchWorkspaceOwner workspace(nullptr, ReleaseMatchWorkspace);  // released on every path
  const int prepared = PrepareInto(context, reference, workspace);
  if (prepared != kEngineOk) return prepared;
  return MatchInto(context, *workspace, candidate);
}

int StartIdentification(const EngineContext& context, const uint8_t* reference, MatchWorkspaceOwner& identification) {
  return PrepareInto(context, reference, identification);
}

int ContinueIdentification(const EngineContext& context, MatchWorkspace& identification, const uint8_t* candidate) {
  return MatchInto(context, identification, candidate);
}

}  // namespace kvr::engine
