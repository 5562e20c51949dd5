#include "sdk/engine/matching/correspondence_resolution.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kvr::engine {
namespace {

using Pairs = std::vector<std::pair<int, int>>;

Pairs Kept(const std::vector<PairCorrespondence>& list, int method) {
  Pairs pairs;
  for (const PairCorrespondence& c : ResolveOneToOne(list, method, 16)) {
    pairs.emplace_back(c.referencePair, c.candidatePair);
  }
  return pairs;
}

TEST(CorrespondenceResolution, EachMethodOnGroupsOfEveryShape) {
  const std::vector<PairCorrespondence> list = {
      // A small group linked through candidate pair 1: its best member wins.
      {0, 0, 10},
      {0, 1, 20},
      {1, 1, 15},
      // Four members, two distinct pairs on each side: resolved on the reference side.
      {2, 5, 10},
      {2, 6, 12},
      {3, 5, 11},
      {3, 6, 9},
      // Fewer distinct candidate pairs: resolved on the candidate side.
      {4, 7, 5},
      {5, 7, 8},
      {6, 7, 6},
      {6, 8, 3},
  };
  struct Case {
    int method;
    Pairs expected;
  };
  const Case cases[] = {
      {0, {{0, 0}, {0, 1}, {1, 1}, {2, 5}, {2, 6}, {3, 5}, {3, 6}, {4, 7}, {5, 7}, {6, 7}, {6, 8}}},
      {1, {{0, 1}, {1, 1}, {2, 6}, {3, 5}, {4, 7}, {5, 7}, {6, 7}}},
      {2, {{0, 1}, {2, 6}, {3, 5}, {5, 7}, {6, 8}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Kept(list, c.method)) << "method " << c.method;
}

TEST(CorrespondenceResolution, TiesKeepTheFirstMember) {
  const std::vector<PairCorrespondence> list = {{0, 3, 9}, {0, 4, 9}};
  EXPECT_EQ((Pairs{{0, 3}}), Kept(list, 1));
  EXPECT_EQ((Pairs{{0, 3}}), Kept(list, 2));
}

}  // namespace
}  // namespace kvr::engine
