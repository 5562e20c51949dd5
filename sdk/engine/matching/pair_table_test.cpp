#include "sdk/engine/matching/pair_table.h"

#include <gtest/gtest.h>

#include <memory>

#include "sdk/engine/context/engine_context.h"

namespace kvr::engine {
namespace {

std::unique_ptr<FeatureRecord> RecordOf(std::initializer_list<Minutia> minutiae) {
  auto record = std::make_unique<FeatureRecord>();
  for (const Minutia& m : minutiae) record->minutiae[record->minutiaCount++] = m;
  return record;
}

// Pairs 20..60 apart, distance tolerance 12.
MatchSettings DefaultSettings() {
  auto context = std::make_unique<EngineContext>();
  InitialiseEngineContext(*context);
  return MatchSettingsFrom(*context);
}

TEST(PairTable, DistanceRangeDecidesWhichPairsExist) {
  struct Case {
    int separation;
    size_t entries;  // stored twice in a reference table
    int distance;
  };
  // Distances are odd: 21 stays 21, 19 is below the minimum of 20, 60 becomes 61 and is above the maximum.
  for (const Case& c : {Case{21, 2, 21}, Case{19, 0, 0}, Case{20, 2, 21}, Case{59, 2, 59}, Case{60, 0, 0}}) {
    auto record = RecordOf({{100, 100, kRidgeEnding, 0}, {100 + c.separation, 100, kRidgeEnding, 0}});
    PairTable table;
    BuildPairTable(*record, ReferencePairRule(DefaultSettings()), table);
    ASSERT_EQ(c.entries, table.entries.size()) << "separation " << c.separation;
    if (c.entries > 0) {
      EXPECT_EQ(c.distance, table.entries[0].distance);
      EXPECT_EQ(c.distance, table.largestDistance);
    } else {
      EXPECT_EQ(20, table.largestDistance);  // the range's low end when nothing is kept
    }
  }
}

TEST(PairTable, AnglesAreMeasuredAgainstTheJoiningLine) {
  // First minutia points along +x towards the second, the second points down.
  auto record = RecordOf({{100, 100, kRidgeEnding, 0}, {130, 100, kBifurcation, 60}});
  PairTable table;
  BuildPairTable(*record, ReferencePairRule(DefaultSettings()), table);
  ASSERT_EQ(2u, table.entries.size());
  // Bucket order: first angle 0 (the original pair) before 60 (the swapped copy).
  const MinutiaPair& forward = table.entries[0];
  EXPECT_EQ(0, forward.first);
  EXPECT_EQ(1, forward.second);
  EXPECT_EQ(0, forward.lineDirection);
  EXPECT_EQ(0, forward.firstAngle);
  EXPECT_EQ(60, forward.secondAngle);  // line back is 120, minus 60
  const MinutiaPair& swapped = table.entries[1];
  EXPECT_EQ(1, swapped.first);
  EXPECT_EQ(0, swapped.second);
  EXPECT_EQ(60, swapped.firstAngle);
  EXPECT_EQ(0, swapped.secondAngle);
  EXPECT_EQ(1, table.bucketStart[1] - table.bucketStart[0]);
  EXPECT_EQ(1, table.bucketStart[61] - table.bucketStart[60]);
}

TEST(PairTable, EqualDistancesPutTheLaterFindFirstAndCandidatesAreStoredOnce) {
  // (0,1) and (1,2) are both 31 long with first angle 0; (0,2) at 63 is
  // beyond the candidate range 20..31 + 12.
  auto record = RecordOf({{100, 100, kRidgeEnding, 0}, {131, 100, kRidgeEnding, 0}, {162, 100, kRidgeEnding, 0}});
  PairTable table;
  BuildPairTable(*record, CandidatePairRule(DefaultSettings(), 31), table);
  ASSERT_EQ(2u, table.entries.size());
  ASSERT_EQ(2, table.bucketStart[1]);
  EXPECT_EQ(1, table.entries[0].first);  // found later, listed first
  EXPECT_EQ(0, table.entries[1].first);
  EXPECT_EQ(31, table.largestDistance);
}

TEST(PairTable, CentreAndAvailabilityFlags) {
  auto record = RecordOf({{11, 20, kKindUnknown, 0, kNoValue, 7},
                          {-4, 41, kRidgeEnding, 0, kNoValue, kNoValue},
                          {30, 25, kKindUnknown, 0, 3, 9}});
  record->clarity = kNoValue;
  record->field.width = 4;
  record->field.height = 0;
  PairTable table;
  BuildPairTable(*record, ReferencePairRule(DefaultSettings()), table);
  EXPECT_EQ(13, table.centreX);  // (-4 + 30) / 2
  EXPECT_EQ(30, table.centreY);  // (20 + 41) / 2, truncated
  EXPECT_FALSE(table.hasKinds);  // one of three
  EXPECT_FALSE(table.hasDeviation);
  EXPECT_TRUE(table.hasDensity);  // two of three
  EXPECT_FALSE(table.hasField);
  EXPECT_FALSE(table.hasClarity);
}

TEST(PairTable, BudgetsApplyOnlyWithAlternativeScoring) {
  // Twelve minutiae on a line 21 apart: many pairs in range.
  auto record = std::make_unique<FeatureRecord>();
  for (int i = 0; i < 12; ++i) record->minutiae[record->minutiaCount++] = {100 + 21 * i, 100, kRidgeEnding, 0};
  MatchSettings settings = DefaultSettings();
  settings.referencePairBudget = 7;  // rounded down to 6: 3 pairs stored twice
  settings.candidatePairBudget = 5;  // rounded down to 4
  PairTable table;
  BuildPairTable(*record, ReferencePairRule(settings), table);
  EXPECT_EQ(2u * 11 + 2u * 10, table.entries.size());  // distances 21 and 41 (63 is out)

  settings.alternativePairScoring = true;
  BuildPairTable(*record, ReferencePairRule(settings), table);
  EXPECT_EQ(6u, table.entries.size());
  EXPECT_EQ(22, table.largestDistance);  // largest kept distance plus one

  BuildPairTable(*record, CandidatePairRule(settings, table.largestDistance), table);
  // Range 21..21: lo raised by one (21), hi = 22 - 1.
  EXPECT_EQ(4u, table.entries.size());
  for (const MinutiaPair& pair : table.entries) EXPECT_EQ(21, pair.distance);
}

}  // namespace
}  // namespace kvr::engine
