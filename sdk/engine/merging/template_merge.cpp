/*
 * Merges three decoded captures into one feature record. MergeRecords matches each ordered pair of
 * templates, or only 0 and 1 in first-two mode. Two captures agree when both directed scores pass
 * the threshold. A capture that does not fit fails a strict merge and, in tolerant mode, is
 * replaced by a copy of another. Pair tables become link lists, the capture with most one-to-one
 * links becomes the reference, and the lists are set in the roles reference, first and second.
 * Conflict groups are copied and linked minutiae averaged; singular points, field and clarity come
 * from the reference. MergeTemplates decodes the inputs into a heap workspace, merges and writes
 * the result.
 */
#include "sdk/engine/merging/template_merge.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "sdk/engine/matching/matcher.h"
#include "sdk/engine/merging/minutia_links.h"
#include "sdk/engine/template/engine_results.h"
#include "sdk/engine/template/template_codec.h"

namespace kvr::engine {
namespace {

constexpr int kTemplates = 3;
constexpr int kNoGroup = -1;

// Both directed scores must be strictly above the threshold.
bool Agree(const MergeWorkspace& w, int x, int y, int threshold) {
  return w.scores[x][y] > threshold && w.scores[y][x] > threshold;
}

// The template that does not fit when one or two of the three pairs agree.
int OddTemplate(const MergeWorkspace& w, int threshold) {
  // Only called with one or two agreeing pairs. A single pair leaves the third template, found as
  // 3 minus the pair because the numbers sum to 3; only (0, 2) agreeing gives 1.
  static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  std::vector<int> agreeing;
  for (int p = 0; p < 3; ++p) {
    if (Agree(w, kPairs[p][0], kPairs[p][1], threshold)) agreeing.push_back(p);
  }
  if (agreeing.size() == 1) {
    const int* pair = kPairs[agreeing[0]];
    return 3 - pair[0] - pair[1];
  }
  // Two agreeing pairs share one template; of the two others, the one whose
  // pair scored less in both directions together does not fit.
  const int* first = kPairs[agreeing[0]];
  const int* second = kPairs[agreeing[1]];
  const int shared = (first[0] == second[0] || first[0] == second[1]) ? first[0] : first[1];
  const int firstOther = first[0] == shared ? first[1] : first[0];
  const int secondOther = second[0] == shared ? second[1] : second[0];
  const int firstSum = w.scores[first[0]][first[1]] + w.scores[first[1]][first[0]];
  const int secondSum = w.scores[second[0]][second[1]] + w.scores[second[1]][second[0]];
  // On a tie the first pair's other template is odd. With (0, 1) and (1, 2) agreeing, 1 is shared,
  // and 2 is odd when the two (1, 2) scores sum lower than the (0, 1) scores.
  return secondSum < firstSum ? secondOther : firstOther;
}

// Links between roles x and y (template numbers tx, ty), read as (x, y).
LinkList Oriented(const LinkList lists[3][3], int tx, int ty) {
  // Lists are stored only for tx < ty; the other order is the reversed list.
  return tx < ty ? lists[tx][ty] : Reversed(lists[ty][tx]);
}

bool HasFirst(const std::vector<MinutiaLink>& list, int index) {
  return std::any_of(list.begin(), list.end(), [&](const MinutiaLink& l) { return l.first == index; });
}
bool HasSecond(const std::vector<MinutiaLink>& list, int index) {
  return std::any_of(list.begin(), list.end(), [&](const MinutiaLink& l) { return l.second == index; });
}

// Moves links to their conflict list while one of their minutiae is in
// conflict in another list of the same template.
void SpreadConflicts(LinkList& ra, LinkList& rb, LinkList& ab) {
  auto moveWhere = [](LinkList& list, auto conflicting) {
    bool moved = false;
    // The index advances only when nothing was erased, so the link that slides into place is
    // checked too.
    for (size_t k = 0; k < list.links.size();) {
      if (conflicting(list.links[k])) {
        list.conflicts.push_back(list.links[k]);
        list.links.erase(list.links.begin() + static_cast<std::ptrdiff_t>(k));
        moved = true;
      } else {
        ++k;
      }
    }
    return moved;
  };
  // Repeats until no list changes, since a link moved in one list can put a minutia into conflict
  // for another. ra is (reference, first), rb is (reference, second) and ab is (first, second),
  // and each test reads the matching side of the other two lists.
  bool moved = true;
  while (moved) {
    moved = false;
    moved |= moveWhere(
        ra, [&](const MinutiaLink& l) { return HasFirst(rb.conflicts, l.first) || HasFirst(ab.conflicts, l.second); });
    moved |= moveWhere(
        rb, [&](const MinutiaLink& l) { return HasFirst(ra.conflicts, l.first) || HasSecond(ab.conflicts, l.second); });
    moved |= moveWhere(ab, [&](const MinutiaLink& l) {
      return HasSecond(ra.conflicts, l.first) || HasSecond(rb.conflicts, l.second);
    });
  }
}

// One conflict pair given as roles (0 reference, 1 first, 2 second) and the minutia index in each.
struct RoleLink {
  int roleX, indexX, roleY, indexY;
};

// Conflicting minutiae are grouped; each group is taken over whole from the
// capture that has most minutiae in it, unchanged.
void CopyConflictGroups(const LinkList& ra, const LinkList& rb, const LinkList& ab, const int roleTemplate[3],
                        const FeatureRecord* roleRecord[3], std::vector<Minutia>& out) {
  std::vector<RoleLink> pairs;
  for (const MinutiaLink& l : ra.conflicts) pairs.push_back({0, l.first, 1, l.second});
  for (const MinutiaLink& l : rb.conflicts) pairs.push_back({0, l.first, 2, l.second});
  for (const MinutiaLink& l : ab.conflicts) pairs.push_back({1, l.first, 2, l.second});
  std::vector<std::vector<int>> label(3);
  for (int role = 0; role < 3; ++role) label[role].assign(kMinutiaCapacity, kNoGroup);
  std::vector<bool> taken(pairs.size(), false);

  int group = 0;
  // Groups are connected sets of conflict pairs. Starting from an untaken pair, every pair
  // touching a minutia already labelled with this group is taken, until a pass adds none. A
  // minutia keeps the first group that labels it.
  for (size_t start = 0; start < pairs.size(); ++start) {
    if (taken[start]) continue;
    auto take = [&](size_t k) {
      taken[k] = true;
      int& x = label[pairs[k].roleX][pairs[k].indexX];
      int& y = label[pairs[k].roleY][pairs[k].indexY];
      if (x == kNoGroup) x = group;
      if (y == kNoGroup) y = group;
    };
    take(start);
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t k = 0; k < pairs.size(); ++k) {
        if (taken[k]) continue;
        if (label[pairs[k].roleX][pairs[k].indexX] == group || label[pairs[k].roleY][pairs[k].indexY] == group) {
          take(k);
          grew = true;
        }
      }
    }
    // The capture with most minutiae in the group, the lower template number on ties.
    int bestRole = -1, bestCount = -1;
    // Looping over template numbers rather than roles, with a strict comparison, gives ties to the
    // lower template number. roleTemplate holds each number once, so the role search always ends.
    for (int templateNumber = 0; templateNumber < kTemplates; ++templateNumber) {
      int role = 0;
      while (roleTemplate[role] != templateNumber) ++role;
      const int count = static_cast<int>(std::count(label[role].begin(), label[role].end(), group));
      if (count > bestCount) {
        bestCount = count;
        bestRole = role;
      }
    }
    // Only this capture's members of the group are kept, unchanged; the other captures' members
    // are dropped.
    const FeatureRecord& record = *roleRecord[bestRole];
    for (int i = 0; i < record.minutiaCount; ++i) {
      if (label[bestRole][i] == group) out.push_back(record.minutiae[i]);
    }
    ++group;
  }
}

void EraseWhere(std::vector<MinutiaLink>& list, bool byFirst, int index) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const MinutiaLink& l) { return (byFirst ? l.first : l.second) == index; }),
             list.end());
}

// The lists are taken by value because links are used up here. A reference minutia linked to both
// others is averaged over three, and its rb link is consumed.
void AddLinkedMeans(LinkList ra, LinkList rb, LinkList ab, const FeatureRecord* roleRecord[3],
                    std::vector<Minutia>& out) {
  const FeatureRecord& r = *roleRecord[0];
  const FeatureRecord& a = *roleRecord[1];
  const FeatureRecord& b = *roleRecord[2];
  for (const MinutiaLink& link : ra.links) {
    auto third =
        std::find_if(rb.links.begin(), rb.links.end(), [&](const MinutiaLink& l) { return l.first == link.first; });
    if (third != rb.links.end()) {
      out.push_back(MeanOfMinutiae({r.minutiae[link.first], a.minutiae[link.second], b.minutiae[third->second]}));
      rb.links.erase(third);
    } else {
      out.push_back(MeanOfMinutiae({r.minutiae[link.first], a.minutiae[link.second]}));
    }
    // ab links from this first-role minutia are removed so it is not averaged a second time.
    EraseWhere(ab.links, true, link.second);
  }
  for (const MinutiaLink& link : rb.links) {
    out.push_back(MeanOfMinutiae({r.minutiae[link.first], b.minutiae[link.second]}));
    EraseWhere(ab.links, false, link.second);
  }
  // What remains pairs first and second minutiae that are not linked to the reference.
  for (const MinutiaLink& link : ab.links) {
    out.push_back(MeanOfMinutiae({a.minutiae[link.first], b.minutiae[link.second]}));
  }
}

// A negative code is converted through long to unsigned long, so it is stored as its modular
// unsigned value.
void StoreLength(unsigned long* mergedLen, int lengthOrError) {
  *mergedLen = static_cast<unsigned long>(static_cast<long>(lengthOrError));
}

}  // namespace

int MergeRecords(const MatchSettings& settings, int rotationTolerance, int threshold, uint8_t mode, MergeWorkspace& w) {
  // Cleared first, so every early return leaves an empty merged record.
  w.merged = FeatureRecord{};
  if (mode != kMergeTolerant && mode != kMergeStrict && mode != kMergeFirstTwo) return kEngineMergeUnknownMode;

  const AllowedRotations allowed = AllowedRotationsFor(rotationTolerance);
  // Each template's reference pair table is built once and serves both matches in which it is the
  // reference.
  for (int t = 0; t < kTemplates; ++t) BuildPairTable(w.templates[t], ReferencePairRule(settings), w.referencePairs[t]);
  for (int reference = 0; reference < kTemplates; ++reference) {
    for (int candidate = 0; candidate < kTemplates; ++candidate) {
      if (reference == candidate) continue;
      // The candidate is matched on its own copy for each ordered pair, so w.templates keep their
      // decoded content; later steps read these copies as the candidate seen against that
      // reference.
      w.aligned[reference][candidate] = w.templates[candidate];
      // Cleared details and a zero score make a skipped match yield no pairs and no agreement.
      w.details[reference][candidate].ClearHeader();
      w.scores[reference][candidate] = 0;
      // True only for (0, 1) and (1, 0).
      const bool firstTwo = reference + candidate == 1;
      if (mode == kMergeFirstTwo && !firstTwo) continue;  // not run; their details stay empty
      w.scores[reference][candidate] =
          MatchRecords(settings, w.templates[reference], w.referencePairs[reference], w.aligned[reference][candidate],
                       w.candidatePairs, allowed, threshold, w.scratch, &w.details[reference][candidate]);
    }
  }

  if (mode == kMergeFirstTwo) {
    if (!Agree(w, 0, 1, threshold)) return kEngineMergeNoAgreement;
  } else {
    const int agreeing = Agree(w, 0, 1, threshold) + Agree(w, 0, 2, threshold) + Agree(w, 1, 2, threshold);
    if (agreeing == 0) return kEngineMergeNoAgreement;
    if (agreeing < 3) {
      const int odd = OddTemplate(w, threshold);
      // The code names the odd template: the first's code for template 0, and codes one and two
      // below it for templates 1 and 2.
      if (mode == kMergeStrict) return kEngineMergeFirstDoesNotFit - odd;
      // The odd capture's place is taken by an unaligned copy of another. Its
      // matches are not run again, and the pairs they found name minutiae of
      // the capture that is gone: they are dropped, or the merge would average
      // minutiae of one capture with unrelated ones of the copy.
      static const int kReplacement[3] = {2, 0, 1};
      // Odd 0 is replaced by template 2, odd 1 by template 0, and odd 2 by template 1.
      const FeatureRecord& replacement = w.templates[kReplacement[odd]];
      for (int other = 0; other < kTemplates; ++other) {
        if (other == odd) continue;
        w.aligned[other][odd] = replacement;
        w.details[other][odd].ClearHeader();
        w.details[odd][other].ClearHeader();
      }
      w.templates[odd] = replacement;
    }
  }

  LinkList lists[3][3];
  lists[0][1] = BuildLinkList(w.details[0][1], w.details[1][0]);
  lists[0][2] = BuildLinkList(w.details[0][2], w.details[2][0]);
  lists[1][2] = BuildLinkList(w.details[1][2], w.details[2][1]);
  // For each template, the one-to-one links in the two lists it takes part in.
  const size_t linked[3] = {lists[0][1].links.size() + lists[0][2].links.size(),
                            lists[0][1].links.size() + lists[1][2].links.size(),
                            lists[0][2].links.size() + lists[1][2].links.size()};
  int reference = 0;
  for (int t = 1; t < kTemplates; ++t) {
    // The strict comparison keeps the lower template number on ties.
    if (linked[t] > linked[reference]) reference = t;
  }
  // The other two templates in increasing order: reference 0 gives 1 and 2, 1 gives 0 and 2, and 2
  // gives 0 and 1.
  const int first = reference == 0 ? 1 : 0;
  const int second = reference == 2 ? 1 : 2;
  const int roleTemplate[3] = {reference, first, second};
  // The first and second roles use the copies matched against the reference, not the decoded
  // templates.
  const FeatureRecord* roleRecord[3] = {&w.templates[reference], &w.aligned[reference][first],
                                        &w.aligned[reference][second]};
  LinkList ra = Oriented(lists, reference, first);
  LinkList rb = Oriented(lists, reference, second);
  LinkList ab = Oriented(lists, first, second);
  // Runs before grouping and averaging, so links that touch a conflicting minutia in any list are
  // grouped rather than averaged.
  SpreadConflicts(ra, rb, ab);

  std::vector<Minutia> minutiae;
  // Conflict groups are collected before the means, which fixes the order of the merged minutiae.
  CopyConflictGroups(ra, rb, ab, roleTemplate, roleRecord, minutiae);
  AddLinkedMeans(ra, rb, ab, roleRecord, minutiae);
  // Checked before anything is stored, so on overflow the merged record stays empty.
  if (static_cast<int>(minutiae.size()) > kMaxMinutiaCount) return kEngineValueOutOfRange;

  const FeatureRecord& chosen = w.templates[reference];
  w.merged.clarity = chosen.clarity;
  w.merged.minutiaCount = static_cast<int32_t>(minutiae.size());
  std::copy(minutiae.begin(), minutiae.end(), w.merged.minutiae);
  w.merged.singularPointCount = chosen.singularPointCount;
  std::copy(chosen.singularPoints, chosen.singularPoints + chosen.singularPointCount, w.merged.singularPoints);
  w.merged.field = chosen.field;
  // Success returns the reference's template number, which MergeTemplates passes on.
  return reference;
}

int MergeTemplates(const EngineContext& context, const uint8_t* const* templs, uint8_t* merged,
                   unsigned long* mergedLen, uint8_t mode) {
  if (templs == nullptr || mergedLen == nullptr) return kEngineNullPointer;
  // The workspace comes from nothrow new and is released by the unique_ptr on every return.
  std::unique_ptr<MergeWorkspace> workspace(new (std::nothrow) MergeWorkspace());
  if (!workspace) return kEngineOutOfMemory;
  for (int t = 0; t < kTemplates; ++t) {
    if (templs[t] == nullptr) return kEngineNullPointer;
    // Each input is read with kMaxTemplateSize as its length; a negative result is an error code
    // returned as it is.
    const int read = ReadTemplate(templs[t], kMaxTemplateSize, workspace->templates[t]);
    if (read < 0) return read;
  }
  const int result = MergeRecords(MatchSettingsFrom(context), context.mergeRotationTolerance, context.mergeThreshold,
                                  mode, *workspace);
  // With too many minutiae nothing is written, and mergedLen carries the error code.
  if (result == kEngineValueOutOfRange) {
    StoreLength(mergedLen, result);
    return result;
  }
  // A merge that failed still leaves an empty template behind.
  const int written = WriteTemplate(workspace->merged, merged);
  StoreLength(mergedLen, written);
  // A merge error wins over the write's result; otherwise a write error is returned, and else the
  // reference number.
  if (result < 0) return result;
  return written < 0 ? written : result;
}

}  // namespace kvr::engine
