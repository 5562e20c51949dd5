#include "token_issue.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "common/login_token_layout.h"

namespace kvr::device {
namespace {

using namespace kvr::login_token;

// The layout shared with the caller: a clash would let a filler byte or the
// repeated token overwrite a token byte, and the caller would read garbage.
TEST(LoginTokenLayout, PatternsAreDistinctPositionsInsideTheBlock) {
  for (int p = 1; p <= kPatternCount; ++p) {
    const TokenPattern* pattern = PatternOf(p);
    ASSERT_NE(pattern, nullptr);
    ASSERT_TRUE(pattern->count == 8 || pattern->count == 16) << p;
    std::set<uint16_t> seen;
    for (size_t i = 0; i < pattern->count; ++i) {
      EXPECT_LT(pattern->positions[i], kTokenBlockBytes) << p;
      // Increasing order: the caller reads the token in increasing position order.
      if (i > 0) {
        EXPECT_LT(pattern->positions[i - 1], pattern->positions[i]) << p;
      }
      seen.insert(pattern->positions[i]);
    }
    EXPECT_EQ(seen.size(), pattern->count) << p;
  }
  EXPECT_EQ(PatternOf(0), nullptr);
  EXPECT_EQ(PatternOf(kNoTokenPattern), nullptr);
}

TEST(LoginTokenLayout, SelectorsNameEveryPatternOnceAndElevenTwice) {
  std::set<uint32_t> distinct(kLoginSelectors.begin(), kLoginSelectors.end());
  EXPECT_EQ(distinct.size(), kLoginSelectors.size());
  std::vector<int> named(kPatternCount + 1, 0);
  for (uint32_t selector : kLoginSelectors) ++named[size_t(PatternOfSelector(selector))];
  for (int p = 1; p <= kPatternCount; ++p) {
    EXPECT_EQ(named[size_t(p)], p == 11 ? 2 : 1) << p;
    EXPECT_EQ(PatternOfSelector(SelectorOfPattern(p)), p);
  }
  EXPECT_EQ(named[0], 0);
  EXPECT_EQ(PatternOfSelector(0x12345678), 0);
}

std::vector<uint8_t> TokenAt(const std::vector<uint8_t>& block, int patternNumber, size_t from) {
  const TokenPattern* pattern = PatternOf(patternNumber);
  std::vector<uint8_t> token;
  for (size_t i = from; i < from + 8; ++i) token.push_back(block[pattern->positions[i]]);
  return token;
}

TEST(TokenIssue, TheTokenSitsAtThePatternsPositions) {
  for (int p : {3, 11, 20}) {
    LoginProtection protection;
    protection.patternNumber = p;
    std::vector<uint8_t> block(kTokenBlockBytes, 255);
    IssueToken(protection, block.data(), TokenSeeds{12, 34, 567, 1000, 0xFEEDull});
    const std::vector<uint8_t> token(protection.token.begin(), protection.token.end());
    EXPECT_EQ(TokenAt(block, p, 0), token) << p;
    if (PatternOf(p)->count == 16) {
      EXPECT_EQ(TokenAt(block, p, 8), token) << p;
    }
    EXPECT_EQ(protection.attemptCounter, 10);
  }
}

TEST(TokenIssue, NoTokenPatternPlacesNothingButStillIssuesAFreshToken) {
  const TokenSeeds seeds{12, 34, 567, 1000, 0xFEEDull};
  LoginProtection with, without;
  without.patternNumber = kNoTokenPattern;
  std::vector<uint8_t> a(kTokenBlockBytes), b(kTokenBlockBytes);
  IssueToken(with, a.data(), seeds);
  IssueToken(without, b.data(), seeds);
  EXPECT_EQ(with.token, without.token);
  // Only pattern 1's positions differ between the two blocks.
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
  EXPECT_LE(differing, 8u);
  EXPECT_EQ(without.attemptCounter, 10);
}

// Same time of day, different random source: another token and another
// filler; the time alone must not decide the token.
TEST(TokenIssue, TheRandomSourceChangesTokenAndFiller) {
  LoginProtection one, two;
  std::vector<uint8_t> a(kTokenBlockBytes), b(kTokenBlockBytes);
  IssueToken(one, a.data(), TokenSeeds{12, 34, 567, 1000, 1});
  IssueToken(two, b.data(), TokenSeeds{12, 34, 567, 1000, 2});
  EXPECT_NE(one.token, two.token);
  size_t same = 0;
  for (size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  EXPECT_LT(same, a.size() / 64);  // about 1 in 256 bytes agree by chance
  // The filler is not one byte repeated.
  EXPECT_GT(std::set<uint8_t>(a.begin(), a.end()).size(), 200u);
  EXPECT_NE(CurrentTokenSeeds().entropy, CurrentTokenSeeds().entropy);
}

}  // namespace
}  // namespace kvr::device
