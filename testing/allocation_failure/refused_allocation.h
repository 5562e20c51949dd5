// Refusing one allocation at a time, for the tests that check what memory
// running out does to an export: a test executable that links this library
// has every operator new of the process go through a counter, which can make
// one chosen allocation of the calling thread throw std::bad_alloc.
#pragma once

#include <functional>
#include <vector>

namespace kvr::testing {

// The allocation after `allowed` more on this thread throws, once.
void RefuseAllocationAfter(long allowed);
// Ends the refusal; true when an allocation was refused since it was armed.
bool StopRefusingAllocations();

struct ExportCall {
  const char* name;
  long failure;                // the export's failure result
  std::function<long()> call;  // the export with its arguments, its result as a number
};

// Calls the export as it answers normally, then again and again with its
// first, second, third ... allocation refused until a call runs through
// without a refusal. Every refused call must answer the failure result (or
// one of `alsoAccepted`: what the export makes of a failure of another
// library's export that it calls), the last one what the first answered.
// The number of refused calls.
long ExpectRefusedAllocationsEndInFailure(const ExportCall& exportCall, const std::vector<long>& alsoAccepted = {});

}  // namespace kvr::testing
