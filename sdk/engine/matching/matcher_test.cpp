/*
 * Exercises the matcher on seeded synthetic records, both in memory through MatchRecords and as
 * encoded bytes through PrepareReference and MatchCandidateTemplate. Candidates are derived from a
 * reference by turning, shifting, thinning, stretching or editing its fields. Most checks compare
 * the score with the threshold of 48 and read the rotation, shift and pair lists from
 * MatchDetails.
 */
#include "sdk/engine/matching/matcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/matching/synthetic_records_for_test.h"
#include "sdk/engine/template/engine_results.h"
#include "sdk/engine/template/template_codec.h"

namespace kvr::engine {
namespace {

using testing::CopyOf;
using testing::ScatteredRecord;
using testing::TurnedCopy;

// Only the returned settings outlive the call; the heap-allocated context is released on return.
MatchSettings DefaultSettings() {
  auto context = std::make_unique<EngineContext>();
  InitialiseEngineContext(*context);
  return MatchSettingsFrom(*context);
}

// The buffer starts at kMaxTemplateSize bytes and is shrunk to the length WriteTemplate reports,
// so the vector holds exactly one template.
std::vector<uint8_t> TemplateOf(const FeatureRecord& record) {
  std::vector<uint8_t> bytes(kMaxTemplateSize);
  bytes.resize(WriteTemplate(record, bytes.data()));
  return bytes;
}

struct Outcome {
  int score;
  MatchDetails details;
};

// Copies the reference into the workspace and builds its pair table with ReferencePairRule. The
// candidate goes into workspace->working because MatchRecords leaves it turned and shifted, and
// MatchRecords fills candidatePairs itself. The default settings argument is evaluated afresh on
// each call.
Outcome Match(const FeatureRecord& reference, const FeatureRecord& candidate, int rotationTolerance = 120,
              const MatchSettings& settings = DefaultSettings(), int threshold = 48) {
  auto workspace = std::make_unique<MatchWorkspace>();
  workspace->reference = reference;
  BuildPairTable(workspace->reference, ReferencePairRule(settings), workspace->referencePairs);
  workspace->working = candidate;
  Outcome outcome{};
  outcome.score = MatchRecords(settings, workspace->reference, workspace->referencePairs, workspace->working,
                               workspace->candidatePairs, AllowedRotationsFor(rotationTolerance), threshold,
                               workspace->scratch, &outcome.details);
  return outcome;
}

TEST(Matcher, SelfMatchFindsNoMovementAndPairsEveryMinutiaWithItself) {
  // Stray votes near the true rotation and shift must not move the peaks.
  for (unsigned seed = 30; seed < 40; ++seed) {
    auto record = ScatteredRecord(40, seed);
    const Outcome outcome = Match(*record, *record);
    EXPECT_EQ(0, outcome.details.rotation) << seed;
    EXPECT_EQ(0, outcome.details.shiftX) << seed;
    EXPECT_EQ(0, outcome.details.shiftY) << seed;
  }
  auto record = ScatteredRecord(40, 1);
  const Outcome outcome = Match(*record, *record);
  EXPECT_GT(outcome.score, 150);
  EXPECT_EQ(outcome.score, outcome.details.score);
  EXPECT_EQ(0, outcome.details.rotation);
  EXPECT_EQ(0, outcome.details.shiftX);
  EXPECT_EQ(0, outcome.details.shiftY);
  EXPECT_EQ(4120, outcome.details.size);
  ASSERT_GT(outcome.details.pairCount, 30);
  // The candidate is an identical copy, so each pair links a minutia to the one with the same
  // index.
  for (int k = 0; k < outcome.details.pairCount; ++k) {
    EXPECT_EQ(outcome.details.referenceIndex[k], outcome.details.candidateIndex[k]);
  }
}

TEST(Matcher, TurnedCopyIsFoundAtItsRotationWhenThatIsAllowed) {
  auto record = ScatteredRecord(40, 2);
  auto turned = TurnedCopy(*record, 30);  // 45 degrees
  // The candidate must be turned back by 30 steps onto the reference: 240 - 30.
  const Outcome wide = Match(*record, *turned, 120);
  EXPECT_EQ(210, wide.details.rotation);
  EXPECT_GT(wide.score, 100);

  // With the roles swapped, the plain record must be turned forward by the same 30 steps.
  const Outcome reverse = Match(*turned, *record, 120);
  EXPECT_EQ(30, reverse.details.rotation);
  EXPECT_GT(reverse.score, 100);

  // With tolerance 20, only rotations within 20 steps of zero on either side are expected, so the
  // true 30 is out of reach and the score falls below the threshold.
  const Outcome narrow = Match(*turned, *record, 20);
  const int rotation = narrow.details.rotation;
  EXPECT_TRUE(rotation <= 20 || rotation >= 220) << rotation;
  EXPECT_LT(narrow.score, 48);
}

TEST(Matcher, ShiftedAndThinnedCopyStillMatches) {
  auto record = ScatteredRecord(40, 3);
  auto copy = CopyOf(*record);
  // Move by (-17, 9), drop every fourth minutia and jitter the rest by a pixel.
  copy->minutiaCount = 0;
  for (int i = 0; i < record->minutiaCount; ++i) {
    if (i % 4 == 3) continue;
    Minutia m = record->minutiae[i];
    // The jitter (i % 3) - 1 cycles through -1, 0 and +1, so x moves by -18, -17 or -16.
    m.x += -17 + (i % 3) - 1;
    m.y += 9;
    copy->minutiae[copy->minutiaCount++] = m;
  }
  const Outcome outcome = Match(*record, *copy);
  EXPECT_GE(outcome.score, 48);
  EXPECT_EQ(0, outcome.details.rotation);
  EXPECT_NEAR(17, outcome.details.shiftX, 1);  // the jitter
  // The reported shift undoes the move, so +9 in y comes back as -9.
  EXPECT_EQ(-9, outcome.details.shiftY);
  // Every listed pair is a true one: the copy keeps the order of the kept minutiae.
  ASSERT_GT(outcome.details.pairCount, 10);
  for (int k = 0; k < outcome.details.pairCount; ++k) {
    const int referenceIndex = outcome.details.referenceIndex[k];
    // Example: reference 5 maps to candidate 4, because index 3 was skipped before it.
    EXPECT_EQ(referenceIndex - referenceIndex / 4, outcome.details.candidateIndex[k]);
  }
}

TEST(Matcher, UnrelatedRecordsScoreBelowTheThreshold) {
  for (unsigned seed = 10; seed < 30; ++seed) {
    auto reference = ScatteredRecord(40, seed);
    auto candidate = ScatteredRecord(40, seed + 100);
    // Only the comparison with 48 is checked here, not a zero score.
    EXPECT_LT(Match(*reference, *candidate).score, 48) << seed;
  }
}

TEST(Matcher, ShiftsOf2048OrMoreNeverVote) {
  auto record = ScatteredRecord(30, 4);
  struct Case {
    int shift;
    bool matches;
  };
  // A shift of 1500 must be found and reported as its negative, while 2100 must not reach the
  // threshold.
  for (const Case& c : {Case{1500, true}, Case{2100, false}}) {
    auto moved = CopyOf(*record);
    for (int i = 0; i < moved->minutiaCount; ++i) moved->minutiae[i].x += c.shift;
    const Outcome outcome = Match(*record, *moved);
    EXPECT_EQ(c.matches, outcome.score >= 48) << c.shift;
    if (c.matches) {
      EXPECT_EQ(-c.shift, outcome.details.shiftX);
    }
  }
}

// A single minutia forms no pair, so the score is zero in either role, even with a threshold of 0.
TEST(Matcher, FewerThanTwoMinutiaeGiveNoPairsAndScoreZero) {
  auto record = ScatteredRecord(30, 5);
  auto single = CopyOf(*record);
  single->minutiaCount = 1;
  EXPECT_EQ(0, Match(*record, *single).score);
  EXPECT_EQ(0, Match(*single, *record).score);
  EXPECT_EQ(0, Match(*single, *single, 120, DefaultSettings(), 0).score);
}

TEST(Matcher, AlternativeScoringAndOtherResolutionMethodsStillFindTheSelfMatch) {
  auto record = ScatteredRecord(40, 6);
  auto turned = TurnedCopy(*record, 12);
  MatchSettings alternative = DefaultSettings();
  alternative.alternativePairScoring = true;
  alternative.maximumPairDistance = 150;
  alternative.distanceTolerance = 13;
  alternative.angleTolerance = 9;
  // Each correspondence method 0..2 must recover the 12-step turn exactly under plain scoring;
  // under alternative scoring it may be off by up to two steps.
  for (int method = 0; method <= 2; ++method) {
    MatchSettings settings = DefaultSettings();
    settings.correspondenceMethod = method;
    const Outcome plain = Match(*turned, *record, 120, settings);
    EXPECT_GE(plain.score, 48) << "method " << method;
    EXPECT_EQ(12, plain.details.rotation) << "method " << method;
    // The alternative refinement weighs the smoothed sums, stray votes included.
    alternative.correspondenceMethod = method;
    const Outcome refined = Match(*turned, *record, 120, alternative);
    EXPECT_GE(refined.score, 48) << "method " << method;
    EXPECT_NEAR(12, refined.details.rotation, 2) << "method " << method;
  }
}

TEST(Matcher, ClarityAndFieldFactorsScaleTheFinalScore) {
  auto record = ScatteredRecord(40, 9);
  record->field.width = 8;
  record->field.height = 8;
  // Each block's value rises by 10 per column, so every block has a direction to compare.
  for (int row = 0; row < 8; ++row) {
    for (int column = 0; column < 8; ++column) record->field.at(column, row) = static_cast<uint8_t>(10 * column);
  }
  MatchSettings settings = DefaultSettings();
  settings.useClarity = true;
  settings.useOrientationFields = true;
  const int same = Match(*record, *record, 120, settings).score;
  ASSERT_GT(same, 150);

  auto candidate = CopyOf(*record);
  candidate->clarity = static_cast<uint8_t>(record->clarity + 14);  // within the allowance
  EXPECT_EQ(same, Match(*record, *candidate, 120, settings).score);
  candidate->clarity = static_cast<uint8_t>(record->clarity + 40);
  // A clarity gap of 40 is expected to scale the score by (255 - 40) / 255, whereas the gap of 14
  // above leaves it untouched.
  EXPECT_NEAR(same * 215 / 255, Match(*record, *candidate, 120, settings).score, 2);

  // Half the blocks a quarter turn off: they add nothing to the field similarity.
  candidate = CopyOf(*record);
  // Only the top four of the eight rows change, and values wrap modulo 120: a column value of 70
  // becomes 10.
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 8; ++column)
      candidate->field.at(column, row) = static_cast<uint8_t>((10 * column + 60) % 120);
  }
  EXPECT_NEAR(same / 2, Match(*record, *candidate, 120, settings).score, 2);
}

// Through templates: what Verify and IdentifyNext run.
TEST(Matcher, TemplatesOfAPreparedReference) {
  auto record = ScatteredRecord(35, 7);
  const std::vector<uint8_t> reference = TemplateOf(*record);
  const std::vector<uint8_t> stranger = TemplateOf(*ScatteredRecord(35, 70));
  const MatchSettings settings = DefaultSettings();
  auto workspace = std::make_unique<MatchWorkspace>();
  ASSERT_EQ(kEngineOk, PrepareReference(settings, 120, reference.data(), *workspace));

  const int self = MatchCandidateTemplate(settings, *workspace, reference.data(), 48, nullptr);
  EXPECT_GT(self, 150);
  // The stranger must come back as exactly 0, not just as a score below 48.
  EXPECT_EQ(0, MatchCandidateTemplate(settings, *workspace, stranger.data(), 48, nullptr));
  std::vector<uint8_t> malformed = reference;
  // Overwriting the first byte must make both the candidate match and, at the end,
  // PrepareReference report a malformed template.
  malformed[0] = 0x20;
  EXPECT_EQ(kEngineMalformedTemplate, MatchCandidateTemplate(settings, *workspace, malformed.data(), 48, nullptr));
  EXPECT_EQ(kEngineNullPointer, MatchCandidateTemplate(settings, *workspace, nullptr, 48, nullptr));
  // The prepared reference is untouched by matches and failures.
  EXPECT_EQ(self, MatchCandidateTemplate(settings, *workspace, reference.data(), 48, nullptr));

  EXPECT_EQ(kEngineMalformedTemplate, PrepareReference(settings, 120, malformed.data(), *workspace));
}

TEST(Matcher, BothDirectionsAndScaleSearch) {
  auto record = ScatteredRecord(35, 8);
  // The candidate is the reference stretched by 10 % in x.
  auto stretched = CopyOf(*record);
  ScaleMinutiae(*stretched, 110, 100);
  const std::vector<uint8_t> reference = TemplateOf(*record);
  const std::vector<uint8_t> candidate = TemplateOf(*stretched);

  MatchSettings settings = DefaultSettings();
  auto workspace = std::make_unique<MatchWorkspace>();
  ASSERT_EQ(kEngineOk, PrepareReference(settings, 120, reference.data(), *workspace));
  const int plain = MatchCandidateTemplate(settings, *workspace, candidate.data(), 0, nullptr);

  // The candidate was widened to 110 % in x. The search runs scales from 80 to 100 in steps of 10
  // and must beat the plain score, and details must record the searched score.
  settings.scaleSearch = true;
  settings.scaleSearchStart = 80;
  settings.scaleSearchEnd = 100;
  settings.scaleSearchStep = 10;
  MatchDetails details;
  const int searched = MatchCandidateTemplate(settings, *workspace, candidate.data(), 0, &details);
  EXPECT_GT(searched, plain);
  EXPECT_EQ(searched, details.score);

  // Both directions average two matches; a self-match is symmetric.
  settings = DefaultSettings();
  const int oneWay = MatchCandidateTemplate(settings, *workspace, reference.data(), 48, nullptr);
  settings.matchBothDirections = true;
  EXPECT_EQ(oneWay, MatchCandidateTemplate(settings, *workspace, reference.data(), 48, nullptr));
}

}  // namespace
}  // namespace kvr::engine
