// Ridgeon's process-wide state, kept in one record so that every part of the
// device layer finds it in one place and tests can start from a clean one.
#pragma once

#include "cipher/cipher_state.h"

namespace kvr::device {

struct RidgeonState {
  CipherState cipher;
};

RidgeonState& Ridgeon();

// Back to the state of a freshly loaded library.
void ResetRidgeonState();

}  // namespace kvr::device
