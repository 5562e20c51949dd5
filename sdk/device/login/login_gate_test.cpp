/*
 * Exercises the login gate against tokens issued by the capture code. It checks which operations
 * count as login or logout, that a token opens exactly once with its own pattern's selector, and
 * the refusals for a foreign selector, an earlier wrong attempt, a pattern with no layout, and
 * repeated tries on a shut gate.
 */
#include "login_gate.h"

#include <gtest/gtest.h>

#include <array>

#include "common/login_token_layout.h"

namespace kvr::device {
namespace {

using login_token::SelectorOfPattern;

// Only the entropy is set; every other seed field keeps its default initialisation.
TokenSeeds Seeds(uint64_t entropy) {
  TokenSeeds seeds;
  seeds.entropy = entropy;
  return seeds;
}

// The token as the caller reads it back from the block.
std::array<uint8_t, 8> Issue(LoginProtection& protection, int pattern) {
  // One block is shared by all calls, but the token is copied out before returning, so a later
  // issue does not disturb a token already handed back.
  static std::array<uint8_t, login_token::kTokenBlockBytes> block;
  protection.patternNumber = pattern;
  IssueToken(protection, block.data(), Seeds(0x1234 + uint64_t(pattern)));
  std::array<uint8_t, 8> token{};
  // A pattern without a layout, such as 99, leaves the returned token all zeros.
  if (const auto* layout = login_token::PatternOf(pattern))
    for (size_t i = 0; i < 8; ++i) token[i] = block[layout->positions[i]];
  return token;
}

TEST(LoginGate, OperationsAndUnknownSelectors) {
  const uint32_t selector = SelectorOfPattern(3);
  EXPECT_EQ(RequestOf(selector, 404), ModeRequest::Login);
  EXPECT_EQ(RequestOf(selector, 660), ModeRequest::Login);
  EXPECT_EQ(RequestOf(selector, 405), ModeRequest::Logout);
  EXPECT_EQ(RequestOf(selector, 661), ModeRequest::Logout);
  EXPECT_EQ(RequestOf(selector, 406), ModeRequest::Nothing);
  EXPECT_EQ(RequestOf(0x12345678, 404), ModeRequest::Nothing);
  EXPECT_EQ(RequestOf(login_token::kLoginSelectors[20], 404), ModeRequest::Login) << "the second name of pattern 11";
}

TEST(LoginGate, ATokenOpensOnceWithItsOwnPatternsSelector) {
  LoginProtection protection;
  const auto token = Issue(protection, 7);
  // Success resets the counter to 0 and replaces the token, so the same bytes fail on the second
  // try.
  EXPECT_EQ(PassLoginGate(protection, SelectorOfPattern(7), token.data(), Seeds(9)), kGateOpen);
  EXPECT_EQ(protection.attemptCounter, 0);
  EXPECT_EQ(PassLoginGate(protection, SelectorOfPattern(7), token.data(), Seeds(9)), kGateWrongToken)
      << "a used token is replaced";
}

TEST(LoginGate, RefusedRequests) {
  struct Case {
    const char* what;
    int pattern;
    int selectorPattern;
    bool wrongFirst;
    int expected;
  };
  const Case cases[] = {
      {"another pattern's selector", 5, 6, false, kGateWrongToken},
      {"the right token after a wrong attempt", 5, 5, true, kGateExhausted},
      {"pattern 99 places no token", 99, 1, false, kGateWrongToken},
  };
  // Each case starts from fresh protection, and only the final request's result is compared with
  // the expected value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoginProtection protection;
    const auto token = Issue(protection, c.pattern);
    if (c.wrongFirst) {
      std::array<uint8_t, 8> wrong = token;
      // Flipping one bit makes the token wrong, which parks the counter and refuses the correct
      // token that follows.
      wrong[3] ^= 1;
      EXPECT_EQ(PassLoginGate(protection, SelectorOfPattern(c.pattern), wrong.data(), Seeds(1)), kGateWrongToken);
    }
    EXPECT_EQ(PassLoginGate(protection, SelectorOfPattern(c.selectorPattern), token.data(), Seeds(1)), c.expected);
  }
}

TEST(LoginGate, ShutUntilTheNextTokenHoweverOftenItIsTried) {
  LoginProtection protection;
  const std::array<uint8_t, 8> zeros{};
  EXPECT_EQ(PassLoginGate(protection, SelectorOfPattern(1), zeros.data(), Seeds(1)), kGateExhausted)
      << "no token issued yet";
  auto token = Issue(protection, 2);
  EXPECT_EQ(PassLoginGate(protection, SelectorOfPattern(2), nullptr, Seeds(1)), kGateWrongToken);
  // 300 tries go past 255, so a counter that kept counting would have wrapped the byte and
  // reopened the gate.
  for (int attempt = 0; attempt < 300; ++attempt)
    ASSERT_EQ(PassLoginGate(protection, SelectorOfPattern(2), token.data(), Seeds(1)), kGateExhausted) << attempt;
  // A fresh issue reopens the gate.
  token = Issue(protection, 2);
  EXPECT_EQ(PassLoginGate(protection, SelectorOfPattern(2), token.data(), Seeds(1)), kGateOpen);
}

}  // namespace
}  // namespace kvr::device
