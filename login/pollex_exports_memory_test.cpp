// Memory running out inside an export: each of its allocations refused in
// turn must end in the export's failure result, and the process goes on.
#include <gtest/gtest.h>

#include <string>

#include "login/exports/pollex_exports.h"
#include "login/pollex_library.h"
#include "login/testing/pollex_pc_fixture.h"
#include "testing/allocation_failure/refused_allocation.h"

namespace kvr::login {
namespace {

using kvr::testing::ExpectRefusedAllocationsEndInFailure;

using PollexAllocationFailure = testing::PollexOnVirtualPc;

TEST_F(PollexAllocationFailure, EveryRefusedAllocationEndsInTheFailureResult) {
  ASSERT_GT(SwitchOnDevice(), 0);
  // Both hand on what Ridgeon's open or login-state query answered, so a
  // refusal inside Ridgeon ends in Ridgeon's failure result, -3.
  const long ridgeonFailed = -3;
  EXPECT_GT(ExpectRefusedAllocationsEndInFailure({"SwitchOnDevice", 0, [] { return long(SwitchOnDevice()); }},
                                                 {ridgeonFailed}),
            0);
  ExpectRefusedAllocationsEndInFailure({"GetDiskStatus", 0, [] { return long(GetDiskStatus()); }}, {ridgeonFailed});
  const kvr::testing::ExportCall ownWork[] = {
      {"CheckNormalUser", 1, [] { return long(CheckNormalUser()); }},
      {"GetWindowVersion", 0, [] { return long(GetWindowVersion()); }},
  };
  for (const auto& call : ownWork) ExpectRefusedAllocationsEndInFailure(call);
}

}  // namespace
}  // namespace kvr::login
