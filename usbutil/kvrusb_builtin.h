// KVRUSB as a module of the virtual PC: loading "KVRUSB.DLL" through the
// module port there binds these very exports by name.
#pragma once

#include "platform/sim/machine.h"

namespace kvr::usbutil {

constexpr const char* kModuleName = "KVRUSB.DLL";

platform::sim::BuiltInModule KvrusbBuiltInModule();
// Puts KVRUSB in place on a virtual PC; `SetModuleMissing(kModuleName, true)`
// takes it away again.
void ProvideKvrusbModule(platform::sim::Machine& machine);
// The same for every virtual PC of this process, including a served one that
// the process reaches as a client: call once at start.
void OfferKvrusbToEveryVirtualPc();

}  // namespace kvr::usbutil
