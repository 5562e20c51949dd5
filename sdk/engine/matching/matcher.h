// Comparing a reference with a candidate: pairs of both records are matched
// within tolerances, the matches vote for a rotation and a shift, the
// candidate is moved accordingly, only correspondences that then agree in
// position survive, and their similarities make the score.
#pragma once

#include <cstdint>

#include "sdk/engine/matching/match_details.h"
#include "sdk/engine/matching/match_settings.h"
#include "sdk/engine/matching/match_workspace.h"

namespace kvr::engine {

// One plain match of two records in memory. `candidate` is a working copy: it
// is left turned and shifted onto the reference. `candidatePairs` is filled
// here. Returns the score (0 when rejected on the way).
int MatchRecords(const MatchSettings& settings, const FeatureRecord& reference, const PairTable& referencePairs,
                 FeatureRecord& candidate, PairTable& candidatePairs, const AllowedRotations& allowedRotations,
                 int threshold, MatchScratch& scratch, MatchDetails* details);

// Reads the reference template into the workspace and builds its pair table.
// Returns 0, kEngineNullPointer or kEngineMalformedTemplate.
int PrepareReference(const MatchSettings& settings, int rotationTolerance, const uint8_t* referenceTemplate,
                     MatchWorkspace& workspace);

// Reads a candidate template and matches it against the prepared reference,
// with the scale search and both-directions averaging when they are on.
// Returns the score, or kEngineNullPointer / kEngineMalformedTemplate (the
// prepared reference stays usable).
int MatchCandidateTemplate(const MatchSettings& settings, MatchWorkspace& workspace, const uint8_t* candidateTemplate,
                           int threshold, MatchDetails* details);

// What Verify and IdentifyNext return for a score.
int ScoreToResult(bool returnRawScore, int score, int threshold);

}  // namespace kvr::engine
