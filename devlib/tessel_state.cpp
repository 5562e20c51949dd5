#include "tessel_state.h"

#include <memory>

namespace kvr::tessel {
namespace {
// Built on first use, so that a caller during another module's static
// initialisation never sees a record that is initialised again later.
std::unique_ptr<TesselState>& Holder() {
  static std::unique_ptr<TesselState> state = std::make_unique<TesselState>();
  return state;
}
}  // namespace

TesselState& Tessel() { return *Holder(); }

void ResetTesselState() { Holder() = std::make_unique<TesselState>(); }

}  // namespace kvr::tessel
