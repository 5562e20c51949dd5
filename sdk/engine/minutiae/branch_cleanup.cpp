/*
 * Repairs a thinned ridge skeleton around its forks. CleanUpBranches walks the rows inside a
 * 21-pixel margin, marks forks with MarkCrossings and hands each one to ExamineFork. ExamineFork
 * traces the fork's branches, whose traced pixels are listed in each branch's cleared, and undoes
 * the trace with SetBack unless it keeps some of them erased. A branch with status 2 leads to a
 * second fork near its end. That fork is traced too, and the pair is then tested as a triangle, a
 * bridge or a short link, each redrawn its own way.
 */
#include "sdk/engine/minutiae/branch_cleanup.h"

#include <algorithm>
#include <vector>

#include "sdk/engine/minutiae/skeleton_tracing.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/line_drawing.h"

namespace kvr::engine {
namespace {

// Caps the trace length and sets fullLengthPositions in CleanupRules.
constexpr int kBranchCapacity = 30;
// Forks nearer than this to an edge are never examined: columns run from 21 to width - 22 and rows
// from 21 to height - 22.
constexpr int kForkMargin = 21;

BranchRules CleanupRules(const EngineContext& settings) {
  BranchRules rules;
  // The context's trace length is used but capped at 30, so a branchTraceLength of 45 traces 30
  // steps.
  rules.maxSteps = std::min(settings.branchTraceLength, kBranchCapacity);
  rules.firstCheckedStep = 2;
  rules.fullLengthPositions = kBranchCapacity;
  return rules;
}

// Undoes a trace by writing every branch's cleared pixels back as ridge.
void SetBack(GreyImage& skeleton, const std::vector<Branch>& branches) {
  for (const Branch& branch : branches) SetPixels(skeleton, branch.cleared, kRidge);
}

bool Holds(const Branch& branch, PixelPosition position) {
  return std::find(branch.positions.begin(), branch.positions.end(), position) != branch.positions.end();
}

// Reads only the first three branches' directions. Both callers have already checked that at least
// three branches exist.
int ClassOf(const std::vector<Branch>& branches, const EngineContext& settings) {
  return ForkShapeClass(branches[0].direction, branches[1].direction, branches[2].direction, settings);
}

// The second fork at or beside the end of a branch that ran into one.
bool FindForkNear(const GreyImage& skeleton, PixelPosition end, PixelPosition firstFork, PixelPosition* fork) {
  // dy is the search radius. A radius of 1 visits the eight neighbours in row-major order, and the
  // first ridge pixel with crossing number 3 that is not the first fork is taken.
  for (int dy = 0; dy <= 1; ++dy) {
    // The end itself first, then its neighbours.
    for (int ny = end.y - dy; ny <= end.y + dy; ++ny)
      for (int nx = end.x - dy; nx <= end.x + dy; ++nx) {
        if (dy == 1 && nx == end.x && ny == end.y) continue;
        PixelPosition candidate{nx, ny};
        if (candidate == firstFork || !InsideTraceMargin(skeleton, nx, ny) || skeleton.at(nx, ny) != kRidge) continue;
        if (CrossingNumber(skeleton, nx, ny) == 3) {
          *fork = candidate;
          return true;
        }
      }
  }
  return false;
}

void DrawLine(GreyImage& skeleton, PixelPosition from, PixelPosition to) {
  // LongerDelta + 1 steps include both endpoints: from (65,48) to (60,50) the longer delta is 5,
  // so 6 pixels are set. Points outside the image are skipped.
  StepAlongLine(from.x, from.y, to.x, to.y, LongerDelta(from.x, from.y, to.x, to.y) + 1, [&](int x, int y) {
    if (skeleton.contains(x, y)) skeleton.at(x, y) = kRidge;
  });
}

// Restores the starts of a fork's outer branches after the link between two
// forks has been cut.
void RestoreStarts(GreyImage& skeleton, const std::vector<const Branch*>& firstOthers,
                   const std::vector<const Branch*>& secondOthers, PixelPosition firstFork, PixelPosition secondFork,
                   const EngineContext& settings) {
  // The first fork's outer branches are redrawn only up to branchSpurLength positions from the
  // fork, while the second fork's are redrawn whole. Both fork pixels are set last.
  for (const Branch* branch : firstOthers) {
    size_t count = std::min<size_t>(branch->positions.size(), static_cast<size_t>(settings.branchSpurLength));
    for (size_t i = 0; i < count; ++i) skeleton.at(branch->positions[i].x, branch->positions[i].y) = kRidge;
  }
  for (const Branch* branch : secondOthers) SetPixels(skeleton, branch->positions, kRidge);
  skeleton.at(firstFork.x, firstFork.y) = kRidge;
  skeleton.at(secondFork.x, secondFork.y) = kRidge;
}

void ExamineFork(GreyImage& skeleton, PixelPosition fork, const EngineContext& settings) {
  const BranchRules rules = CleanupRules(settings);
  std::vector<Branch> branches = TraceForkBranches(skeleton, fork, rules);
  // With fewer than three branches there is no fork to repair, so the trace is undone.
  if (branches.size() < 3) {
    SetBack(skeleton, branches);
    return;
  }
  // Every repair below needs a branch with status 2, the status that leads to FindForkNear.
  // Without one the trace is undone.
  if (std::none_of(branches.begin(), branches.end(), [](const Branch& b) { return b.status == 2; })) {
    SetBack(skeleton, branches);
    return;
  }

  // A small loop: two branches met again. Keep the longer one erased.
  for (size_t a = 0; a < 3; ++a)
    for (size_t b = a + 1; b < 3; ++b) {
      // Only the first pair with a shared end is handled. On equal lengths the second branch of
      // the pair stays erased. The other two are restored and the examination ends.
      if (branches[a].end() != branches[b].end()) continue;
      size_t erased = branches[a].positions.size() > branches[b].positions.size() ? a : b;
      for (size_t i = 0; i < 3; ++i)
        if (i != erased) SetPixels(skeleton, branches[i].cleared, kRidge);
      return;
    }

  // From here on the skeleton is whole again, and each case below erases only what it removes.
  // firstClass is computed once for all links.
  SetBack(skeleton, branches);
  const int firstClass = ClassOf(branches, settings);
  for (size_t link = 0; link < 3; ++link) {
    const Branch& connecting = branches[link];
    if (connecting.status != 2) continue;
    PixelPosition secondFork;
    // If no second fork sits beside the link's end, the whole examination stops, even if another
    // branch also has status 2.
    if (!FindForkNear(skeleton, connecting.end(), fork, &secondFork)) return;
    std::vector<Branch> secondBranches = TraceForkBranches(skeleton, secondFork, rules);
    // The second trace is undone at once, so its branches only describe the skeleton and every
    // later case starts from an unchanged image.
    SetBack(skeleton, secondBranches);
    if (secondBranches.size() < 3) return;

    // The second fork's branch back towards the first fork, and the others.
    size_t back = 3;
    for (size_t i = 0; i < 3 && back == 3; ++i) {
      if (Holds(secondBranches[i], fork)) back = i;
      for (const PixelPosition& position : connecting.positions)
        if (back == 3 && Holds(secondBranches[i], position)) back = i;
    }
    if (back == 3) {
      int towards = DirectionBetween(secondFork.x, secondFork.y, fork.x, fork.y);
      // Failing that, the branch pointing closest to the direction back to the first fork is
      // taken. Starting at 121 lets any difference of 120 or less be chosen.
      int best = 121;
      for (size_t i = 0; i < 3; ++i) {
        int difference = FoldedFullCircleDifference(secondBranches[i].direction, towards);
        if (difference < best) {
          best = difference;
          back = i;
        }
      }
    }
    std::vector<const Branch*> firstOthers, secondOthers;
    for (size_t i = 0; i < 3; ++i) {
      if (i != link) firstOthers.push_back(&branches[i]);
      if (i != back) secondOthers.push_back(&secondBranches[i]);
    }

    // Triangle: a short branch of the first fork meets a branch of the second.
    int shortBranches = 0;
    for (const Branch& branch : branches)
      shortBranches += static_cast<int>(branch.positions.size()) <= settings.shortBranchLength;
    // A triangle needs at least two of the first fork's branches no longer than shortBranchLength,
    // and one short outer branch ending on the same pixel as an outer branch of the second fork.
    if (shortBranches >= 2) {
      for (const Branch* side : firstOthers) {
        if (static_cast<int>(side->positions.size()) > settings.shortBranchLength) continue;
        for (const Branch* other : secondOthers) {
          if (side->end() != other->end()) continue;
          const PixelPosition corner = side->end();
          const PixelPosition linkEnd = connecting.end();
          SetPixels(skeleton, connecting.positions, kValley);
          SetPixels(skeleton, side->positions, kValley);
          SetPixels(skeleton, other->positions, kValley);
          skeleton.at(fork.x, fork.y) = kValley;
          // The three sides and the fork pixel are cleared, then a new fork at the integer mean of
          // the corners gets straight arms. Fork (60,50), link end (70,50) and corner (65,44) give
          // the centre (65,48).
          const PixelPosition centre{(fork.x + linkEnd.x + corner.x) / 3, (fork.y + linkEnd.y + corner.y) / 3};
          DrawLine(skeleton, centre, fork);
          DrawLine(skeleton, centre, linkEnd);
          DrawLine(skeleton, centre, corner);
          return;
        }
      }
    }

    const int secondClass = ClassOf(secondBranches, settings);
    const int linkLength = static_cast<int>(connecting.positions.size());
    // Bridge: a short link between two forks that both look like a ridge
    // touching a neighbour.
    if (linkLength < settings.branchBridgeLength && firstClass == 2 && secondClass == 2) {
      SetPixels(skeleton, connecting.positions, kValley);
      RestoreStarts(skeleton, firstOthers, secondOthers, fork, secondFork, settings);
      return;
    }
    // Short link: both forks' outer branches run the same way.
    if (linkLength <= settings.branchLoopLength &&
        FoldedFullCircleDifference(firstOthers[0]->direction, firstOthers[1]->direction) <=
            settings.branchAngleTolerance &&
        FoldedFullCircleDifference(secondOthers[0]->direction, secondOthers[1]->direction) <=
            settings.branchAngleTolerance) {
      // Only the link's interior is erased, keeping its first and last pixels. A link of two or
      // fewer positions has no interior and stays as it is.
      if (linkLength > 2) {
        std::vector<PixelPosition> middle(connecting.positions.begin() + 1, connecting.positions.end() - 1);
        SetPixels(skeleton, middle, kValley);
      }
      RestoreStarts(skeleton, firstOthers, secondOthers, fork, secondFork, settings);
      return;
    }
  }
}

}  // namespace

int ForkShapeClass(int direction0, int direction1, int direction2, const EngineContext& settings) {
  int differences[3] = {FoldedFullCircleDifference(direction0, direction1),
                        FoldedFullCircleDifference(direction0, direction2),
                        FoldedFullCircleDifference(direction1, direction2)};
  // Sorting puts the widest angle in differences[2] and its two neighbours below it. Class 1 is
  // tested first, so a fork that meets both rules gets 1. With default settings, 0, 60, 120 give
  // 60, 60, 120 and class 1, while 0, 45, 120 give 45, 75, 120 and class 2.
  std::sort(differences, differences + 3);
  const int largest = differences[2];
  auto strictlyBetween = [](int value, int low, int high) { return value > low && value < high; };
  if (largest > settings.branchLevel1 &&
      strictlyBetween(differences[0], settings.branchLevel4, settings.branchLevel3) &&
      strictlyBetween(differences[1], settings.branchLevel4, settings.branchLevel3))
    return 1;
  if (largest > settings.branchLevel2 &&
      strictlyBetween(differences[0], settings.branchLevel5, settings.branchLevel2) &&
      strictlyBetween(differences[1], settings.branchLevel5, settings.branchLevel2))
    return 2;
  return 0;
}

void CleanUpBranches(GreyImage& skeleton, const GreyImage& directions, const EngineContext& settings) {
  const int width = skeleton.width;
  // An image narrower than 43 pixels gives first > last, and then no row is scanned.
  const int first = kForkMargin, last = width - kForkMargin - 1;
  // std::max keeps a negative width from wrapping the size, and 8 extra entries lie past the
  // width.
  std::vector<uint8_t> marks(static_cast<size_t>(std::max(width, 0)) + 8, 0);
  for (int y = kForkMargin; y + kForkMargin < skeleton.height && first <= last; ++y) {
    MarkCrossings(skeleton, directions, y, first, last, kForks, marks.data());
    // The row ends once NextMark returns a column past last.
    for (int x = NextMark(marks.data(), first, last); x <= last; x = NextMark(marks.data(), x + 1, last)) {
      ExamineFork(skeleton, {x, y}, settings);
      // Read the rest of the row as it is now: examining a fork removes
      // branches.
      if (x < last) MarkCrossings(skeleton, directions, y, x + 1, last, kForks, marks.data());
    }
  }
}

}  // namespace kvr::engine
