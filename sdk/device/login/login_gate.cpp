/*
 * Maps a selector and operation code to a login or logout request. It also decides whether a
 * presented token opens the login gate, issuing a new token on success and shutting the gate after
 * any failure.
 */
#include "login_gate.h"

#include <algorithm>

#include "common/login_token_layout.h"

namespace kvr::device {
namespace {

// A failed attempt parks the counter here, so the next call counts to 12, goes past this limit and
// is refused without the token being checked.
constexpr uint8_t kRefusing = 11;

}  // namespace

ModeRequest RequestOf(uint32_t selector, int32_t operation) {
  // Selectors that name no pattern give Nothing, whatever the operation code.
  if (login_token::PatternOfSelector(selector) == 0) return ModeRequest::Nothing;
  if (operation == 404 || operation == 660) return ModeRequest::Login;
  if (operation == 405 || operation == 661) return ModeRequest::Logout;
  return ModeRequest::Nothing;
}

int PassLoginGate(LoginProtection& protection, uint32_t selector, const uint8_t* token, const TokenSeeds& seeds) {
  // Held just above the limit: counting on would wrap the byte and reopen
  // the gate after enough wrong attempts.
  protection.attemptCounter = uint8_t(std::min(protection.attemptCounter + 1, kRefusing + 1));
  if (protection.attemptCounter > kRefusing) return kGateExhausted;
  const bool tokenMatches = token && std::equal(protection.token.begin(), protection.token.end(), token);
  if (tokenMatches && login_token::PatternOfSelector(selector) == protection.patternNumber) {
    MakeToken(protection, seeds);
    protection.attemptCounter = 0;
    return kGateOpen;
  }
  protection.attemptCounter = kRefusing;
  return kGateWrongToken;
}

}  // namespace kvr::device
