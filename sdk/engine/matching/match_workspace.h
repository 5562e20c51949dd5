// Scratch memory of one Verify or Generalize call or of one open
// identification: the prepared reference and the latest candidate with their
// pair tables, and the histograms and correspondence list of the running match.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sdk/engine/matching/match_settings.h"
#include "sdk/engine/matching/pair_table.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

struct PairCorrespondence {
  int32_t referencePair = 0;  // entry index in the reference pair table
  int32_t candidatePair = 0;  // entry index in the candidate pair table
  uint8_t similarity = 0;
};

constexpr int kTranslationBins = 4096;

// Histograms and the correspondence list, reset by each stage that fills them.
struct MatchScratch {
  std::vector<PairCorrespondence> correspondences;
  std::array<int32_t, kAngleSteps> rotationHistogram{};
  std::array<int32_t, kTranslationBins> translationX{};
  std::array<int32_t, kTranslationBins> translationY{};
};

struct MatchWorkspace {
  FeatureRecord reference;
  PairTable referencePairs;
  FeatureRecord candidate;  // as read
  FeatureRecord working;    // the candidate being turned and shifted
  PairTable candidatePairs;
  FeatureRecord secondCandidate;   // the reference as candidate, both-directions mode
  PairTable secondReferencePairs;  // the candidate as reference, both-directions mode
  AllowedRotations allowedRotations{};
  MatchScratch scratch;
};

}  // namespace kvr::engine
