// Which minutiae of two captures are the same minutia: the pairs both
// directed matches confirmed, split into one-to-one links and conflicts.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sdk/engine/matching/match_details.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

using MinutiaLink = std::pair<int, int>;  // (index in X, index in Y)

struct LinkList {
  std::vector<MinutiaLink> links;  // one-to-one
  std::vector<MinutiaLink> conflicts;
};

// Joins the pairs of X->Y and of Y->X (the latter read as (x, y)), each pair
// once, and sets aside every pair that shares a minutia with another.
LinkList BuildLinkList(const MatchDetails& forward, const MatchDetails& backward);

// The same list seen from Y: every link read as (y, x).
LinkList Reversed(const LinkList& list);

// The merged minutia of two or three linked ones: integer means of position
// and bytes, the majority kind, and a direction mean that respects wrap-around.
Minutia MeanOfMinutiae(const std::vector<Minutia>& minutiae);

}  // namespace kvr::engine
