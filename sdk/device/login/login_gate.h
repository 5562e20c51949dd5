// Who may log in: the token a capture issued, handed back once with the
// selector of the pattern that hid it. One wrong attempt shuts the gate
// until the next capture issues a new token.
#pragma once

#include <cstdint>

#include "sdk/device/capture/token_issue.h"

namespace kvr::device {

// What `KVRRX720GetMode` was asked for.
enum class ModeRequest { Nothing, Login, Logout };

// The operation codes: 404 or 660 log in, 405 or 661 log out.
ModeRequest RequestOf(uint32_t selector, int32_t operation);

// Internal results of a login request.
enum LoginGateResult : int { kGateOpen = 1, kGateExhausted = -53, kGateWrongToken = -54 };

// Counts the attempt and checks the token and the selector's pattern. On
// success the token is replaced by a fresh one that nobody has seen.
int PassLoginGate(LoginProtection& protection, uint32_t selector, const uint8_t* token, const TokenSeeds& seeds);

}  // namespace kvr::device
