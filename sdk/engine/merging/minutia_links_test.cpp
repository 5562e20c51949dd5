/*
 * Tests link building and minutia means, with MatchDetails filled directly from index pairs.
 */
#include "sdk/engine/merging/minutia_links.h"

#include <gtest/gtest.h>

namespace kvr::engine {
namespace {

MatchDetails DetailsOf(std::initializer_list<MinutiaLink> pairs) {
  MatchDetails details;
  for (const MinutiaLink& pair : pairs) {
    details.referenceIndex[details.pairCount] = static_cast<uint16_t>(pair.first);
    details.candidateIndex[details.pairCount] = static_cast<uint16_t>(pair.second);
    ++details.pairCount;
  }
  return details;
}

TEST(MinutiaLinks, BothDirectionsJoinedOnceAndSharedMinutiaeSetAside) {
  // X->Y lists (x, y); Y->X lists (y, x). (2,2) and (2,3) share x = 2, and
  // (5,3) shares y = 3 with (2,3).
  const MatchDetails forward = DetailsOf({{0, 0}, {1, 1}, {2, 2}, {2, 3}});
  // Backward pairs are (y, x): (0,0) and (1,1) repeat forward pairs and are dropped, (4,4) is new,
  // and (3,5) is read as (5,3).
  const MatchDetails backward = DetailsOf({{0, 0}, {4, 4}, {1, 1}, {3, 5}});
  const LinkList list = BuildLinkList(forward, backward);
  EXPECT_EQ((std::vector<MinutiaLink>{{0, 0}, {1, 1}, {4, 4}}), list.links);
  EXPECT_EQ((std::vector<MinutiaLink>{{2, 2}, {2, 3}, {5, 3}}), list.conflicts);
  const LinkList reversed = Reversed(list);
  // Reversal keeps the order, so the third conflict (5,3) reads as (3,5) from Y.
  EXPECT_EQ((MinutiaLink{3, 5}), reversed.conflicts[2]);
}

TEST(MinutiaLinks, MeansOfLinkedMinutiae) {
  struct Case {
    std::vector<Minutia> in;
    Minutia expected;
  };
  // Minutiae are written as x, y, kind, direction, deviation and density. In the fifth case 236 is
  // read as -4, and -4 + 10 + 0 = 6 divided by 3 gives 2. In the last case the spread of 119 stays
  // under the half circle, so the plain mean of 10 and 129 is 69.
  const Case cases[] = {
      // Positions and bytes truncate; an ending among bifurcations that do not outnumber it decides.
      {{{10, 21, kRidgeEnding, 30, 4, 100}, {13, 24, kBifurcation, 40, 7, 51}}, {11, 22, kRidgeEnding, 35, 5, 75}},
      {{{0, 0, kBifurcation, 0}, {0, 0, kBifurcation, 0}, {0, 0, kRidgeEnding, 0}}, {0, 0, kBifurcation, 0}},
      {{{0, 0, kKindUnknown, 0}, {0, 0, kKindUnknown, 0}}, {0, 0, kKindUnknown, 0}},
      // Directions across 0 are averaged as -120..119.
      {{{0, 0, kRidgeEnding, 230}, {0, 0, kRidgeEnding, 6}}, {0, 0, kRidgeEnding, 238}},
      {{{0, 0, kRidgeEnding, 236}, {0, 0, kRidgeEnding, 10}, {0, 0, kRidgeEnding, 0}}, {0, 0, kRidgeEnding, 2}},
      {{{0, 0, kRidgeEnding, 10}, {0, 0, kRidgeEnding, 129}}, {0, 0, kRidgeEnding, 69}},
  };
  for (const Case& c : cases) {
    const Minutia mean = MeanOfMinutiae(c.in);
    EXPECT_EQ(c.expected.x, mean.x);
    EXPECT_EQ(c.expected.y, mean.y);
    EXPECT_EQ(c.expected.kind, mean.kind);
    // On failure the message shows the first two input directions.
    EXPECT_EQ(c.expected.direction, mean.direction) << int(c.in[0].direction) << " " << int(c.in[1].direction);
    EXPECT_EQ(c.expected.deviation, mean.deviation);
    EXPECT_EQ(c.expected.density, mean.density);
  }
}

}  // namespace
}  // namespace kvr::engine
