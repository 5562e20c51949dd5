/*
 * Reduces a list of pair correspondences toward a one-to-one matching by one of three methods
 * chosen by number. Method 0 returns the list unchanged. Method 1 keeps the most similar entry of
 * each run of equal reference pairs. Any other value groups the entries connected through shared
 * reference or candidate pairs and resolves each group separately. Runs are found only by
 * comparing neighbours, so entries for one reference pair are treated as one run only when they
 * sit together. Candidate pairs index a vector of candidatePairCount slots.
 */
#include "sdk/engine/matching/correspondence_resolution.h"

#include <algorithm>

namespace kvr::engine {
namespace {

// Caps a group's size. Connected entries left out once the cap is reached stay ungrouped and later
// start groups of their own.
constexpr size_t kMaxGroupMembers = 255;
// Groups of up to three keep only their single most similar entry.
constexpr size_t kSmallGroup = 3;

// Ties keep the earliest entry, because only a strictly greater similarity replaces best. For
// example, a run with similarities 40, 70 and 70 keeps the second entry.
std::vector<PairCorrespondence> BestOfEachRun(const std::vector<PairCorrespondence>& list) {
  std::vector<PairCorrespondence> kept;
  for (size_t start = 0; start < list.size();) {
    size_t end = start;
    size_t best = start;
    while (end < list.size() && list[end].referencePair == list[start].referencePair) {
      if (list[end].similarity > list[best].similarity) best = end;
      ++end;
    }
    kept.push_back(list[best]);
    start = end;
  }
  return kept;
}

// Members (list indices, ascending) of the group that starts at `start`.
std::vector<size_t> CollectGroup(const std::vector<PairCorrespondence>& list, size_t start,
                                 const std::vector<size_t>& runStart, const std::vector<size_t>& runEnd,
                                 const std::vector<std::vector<size_t>>& byCandidate, std::vector<bool>& grouped) {
  // A breadth-first walk in which members doubles as the queue. Each visited member pulls in its
  // whole reference run and every entry that shares its candidate pair.
  std::vector<size_t> members{start};
  grouped[start] = true;
  auto take = [&](size_t k) {
    // grouped is shared across calls, so an entry joins only one group.
    if (grouped[k] || members.size() >= kMaxGroupMembers) return;
    grouped[k] = true;
    members.push_back(k);
  };
  // Expansion stops at the cap even when queued members remain unvisited.
  for (size_t next = 0; next < members.size() && members.size() < kMaxGroupMembers; ++next) {
    const size_t member = members[next];
    for (size_t k = runStart[member]; k < runEnd[member]; ++k) take(k);
    for (size_t k : byCandidate[list[member].candidatePair]) take(k);
  }
  // Sorting restores list order, and ResolveGroup scans members in that order when it picks each
  // round's first live entry.
  std::sort(members.begin(), members.end());
  return members;
}

// Larger groups get a greedy pass. Each round takes the earliest member that still has positive
// similarity and keeps the most similar entry sharing its side pair. It then zeroes every entry
// with that pair, so large groups never keep an entry with similarity 0 or below.
void ResolveGroup(const std::vector<PairCorrespondence>& list, const std::vector<size_t>& members,
                  std::vector<PairCorrespondence>& kept) {
  if (members.size() <= kSmallGroup) {
    size_t best = members[0];
    for (size_t k : members) {
      if (list[k].similarity > list[best].similarity) best = k;
    }
    kept.push_back(list[best]);
    return;
  }
  std::vector<int32_t> references, candidates;
  for (size_t k : members) {
    references.push_back(list[k].referencePair);
    candidates.push_back(list[k].candidatePair);
  }
  auto distinct = [](std::vector<int32_t> values) {
    std::sort(values.begin(), values.end());
    return static_cast<size_t>(std::unique(values.begin(), values.end()) - values.begin());
  };
  const size_t referenceCount = distinct(references);
  const size_t candidateCount = distinct(candidates);
  // Work on the side with fewer distinct pairs: each of them keeps one partner.
  const bool referenceSide = referenceCount <= candidateCount;
  // Keeps at most one entry per distinct side pair, with ties in the counts going to the reference
  // side. For example, 5 members over 2 reference pairs and 3 candidate pairs give 2 rounds on the
  // reference side.
  const size_t rounds = referenceSide ? referenceCount : candidateCount;
  auto sidePair = [&](size_t k) { return referenceSide ? list[k].referencePair : list[k].candidatePair; };

  std::vector<int> similarity;
  for (size_t k : members) similarity.push_back(list[k].similarity);
  for (size_t round = 0; round < rounds; ++round) {
    size_t first = members.size();
    for (size_t m = 0; m < members.size(); ++m) {
      if (similarity[m] > 0) {
        first = m;
        break;
      }
    }
    // Ends early once no member has positive similarity left.
    if (first == members.size()) break;
    const int32_t pair = sidePair(members[first]);
    size_t best = first;
    // Starting at first is enough, because every earlier member already has similarity 0 or below.
    for (size_t m = first; m < members.size(); ++m) {
      if (sidePair(members[m]) == pair && similarity[m] > similarity[best]) best = m;
    }
    kept.push_back(list[members[best]]);
    for (size_t m = 0; m < members.size(); ++m) {
      if (sidePair(members[m]) == pair) similarity[m] = 0;
    }
  }
}

// A single pass records, for each entry, the bounds of its run of equal reference pairs.
std::vector<PairCorrespondence> ResolveGroups(const std::vector<PairCorrespondence>& list, int candidatePairCount) {
  const size_t count = list.size();
  std::vector<size_t> runStart(count), runEnd(count);
  for (size_t start = 0; start < count;) {
    size_t end = start;
    while (end < count && list[end].referencePair == list[start].referencePair) ++end;
    for (size_t k = start; k < end; ++k) {
      runStart[k] = start;
      runEnd[k] = end;
    }
    start = end;
  }
  // A negative count yields no slots.
  std::vector<std::vector<size_t>> byCandidate(static_cast<size_t>(std::max(candidatePairCount, 0)));
  for (size_t k = 0; k < count; ++k) byCandidate[list[k].candidatePair].push_back(k);

  std::vector<bool> grouped(count, false);
  std::vector<PairCorrespondence> kept;
  for (size_t start = 0; start < count; ++start) {
    if (grouped[start]) continue;
    // Each entry not yet grouped starts a new group, so every entry is resolved in exactly one
    // group.
    ResolveGroup(list, CollectGroup(list, start, runStart, runEnd, byCandidate, grouped), kept);
  }
  return kept;
}

}  // namespace

std::vector<PairCorrespondence> ResolveOneToOne(const std::vector<PairCorrespondence>& correspondences, int method,
                                                int candidatePairCount) {
  // Any value other than 0 or 1, including a negative one, selects group resolution.
  switch (method) {
    case 0:
      return correspondences;
    case 1:
      return BestOfEachRun(correspondences);
    default:
      return ResolveGroups(correspondences, candidatePairCount);
  }
}

}  // namespace kvr::engine
