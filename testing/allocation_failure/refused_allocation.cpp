/*
 * Replaces every global operator new and delete of the process so that each allocation passes a
 * per-thread countdown; when the countdown reaches zero, that one allocation throws std::bad_alloc
 * and a flag records it. RefuseAllocationAfter arms the countdown and clears the flag, and
 * StopRefusingAllocations disarms it and reports the flag. The export checker brackets each call
 * with these two, refusing one allocation later on each pass.
 */
#include "testing/allocation_failure/refused_allocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Per thread: threads the call starts (and the test framework's own) are
// never refused.
thread_local long allocationsUntilRefusal = -1;  // -1: none refused
// Stays true until the next RefuseAllocationAfter, so StopRefusingAllocations still sees the
// refusal after the countdown has disarmed itself.
thread_local bool refused = false;

void* Allocate(std::size_t size) {
  // Armed with 2, the first two allocations take the count to 1 and then 0; the third sees 0 and
  // throws. It disarms before throwing, so only one allocation is ever refused.
  if (allocationsUntilRefusal == 0) {
    allocationsUntilRefusal = -1;
    refused = true;
    throw std::bad_alloc();
  }
  if (allocationsUntilRefusal > 0) --allocationsUntilRefusal;
  // malloc(0) may answer null, so at least one byte is asked for to keep a zero-size new from
  // counting as running out.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

namespace kvr::testing {

void RefuseAllocationAfter(long allowed) {
  refused = false;
  allocationsUntilRefusal = allowed;
}

bool StopRefusingAllocations() {
  allocationsUntilRefusal = -1;
  return refused;
}

long ExpectRefusedAllocationsEndInFailure(const ExportCall& exportCall, const std::vector<long>& alsoAccepted) {
  SCOPED_TRACE(exportCall.name);
  const long normal = exportCall.call();
  EXPECT_NE(normal, exportCall.failure) << "pick arguments for which the export succeeds";
  // A call making N allocations has one refused for each of allowed 0 to N-1; at allowed N nothing
  // is refused, the loop ends and N is returned.
  for (long allowed = 0;; ++allowed) {
    RefuseAllocationAfter(allowed);
    const long result = exportCall.call();
    if (!StopRefusingAllocations()) {
      EXPECT_EQ(result, normal) << "after " << allowed << " refused calls";
      return allowed;
    }
    if (result != exportCall.failure &&
        std::find(alsoAccepted.begin(), alsoAccepted.end(), result) == alsoAccepted.end()) {
      ADD_FAILURE() << "allocation " << allowed << " refused: " << result << " instead of " << exportCall.failure;
      return allowed;
    }
  }
}

}  // namespace kvr::testing

// Every form goes through Allocate, so that no memory from another allocator
// is ever handed to free().
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms turn the refusal into the null a nothrow new answers on failure.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Allocate takes its memory from malloc, so each delete form hands it to free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
