// Memory running out inside an export: each of its allocations refused in
// turn must end in the export's failure result, and the process goes on.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "login/exports/pollex_exports.h"
#include "login/pollex_library.h"
#include "sdk/device/exports/ridgeon_pc_fixture.h"
#include "testing/allocation_failure/refused_allocation.h"

namespace kvr::login {
namespace {

using kvr::testing::ExpectRefusedAllocationsEndInFailure;

class PollexAllocationFailure : public device::testing::RidgeonOnVirtualPc {
 protected:
  void SetUp() override {
    RidgeonOnVirtualPc::SetUp();
    std::ifstream in(std::string(KVR_SOURCE_DIR) + "/config/delivered_settings.reg");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_TRUE(pc.Registry().ImportRegText(text.str()));
    Pollex().Attach({flags.get(), data.get()}, 1);
    Plug(1);
    Start(platform::sim::WindowsRelease::XpSp2);
  }
  void TearDown() override {
    Pollex().Detach();
    RidgeonOnVirtualPc::TearDown();
  }

  std::unique_ptr<DeviceFlags> flags = std::make_unique<DeviceFlags>();
  std::unique_ptr<SharedData> data = std::make_unique<SharedData>();
};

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
