// Enrolment merges three captures of one finger into one template that keeps
// the minutiae confirmed by at least two captures, in the frame of the capture
// that agrees best with the other two.
#pragma once

#include <cstdint>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/matching/match_details.h"
#include "sdk/engine/matching/match_settings.h"
#include "sdk/engine/matching/match_workspace.h"

namespace kvr::engine {

constexpr int kMergeTolerant = 22;  // a template that does not fit is replaced
constexpr int kMergeStrict = 23;    // a template that does not fit is an error
constexpr int kMergeFirstTwo = 24;  // only the first two templates take part

struct MergeWorkspace {
  FeatureRecord templates[3];
  PairTable referencePairs[3];
  PairTable candidatePairs;
  FeatureRecord aligned[3][3];  // [reference][candidate]: the candidate moved onto the reference
  MatchDetails details[3][3];
  int32_t scores[3][3] = {};
  MatchScratch scratch;
  FeatureRecord merged;
};

// Merges the three records in workspace.templates into workspace.merged.
// Returns the index of the reference template, or kEngineMergeNoAgreement,
// kEngineMerge{First,Second,Third}DoesNotFit, kEngineMergeUnknownMode, or
// kEngineValueOutOfRange when more than 1023 minutiae would result (the
// merged record is then empty).
int MergeRecords(const MatchSettings& settings, int rotationTolerance, int threshold, uint8_t mode,
                 MergeWorkspace& workspace);

// The whole call: read the three templates, merge with the merge threshold
// and rotation tolerance, write the merged template (a 7-byte empty one when
// the templates do not agree) and its length.
int MergeTemplates(const EngineContext& context, const uint8_t* const* templs, uint8_t* merged,
                   unsigned long* mergedLen, uint8_t mode);

}  // namespace kvr::engine
