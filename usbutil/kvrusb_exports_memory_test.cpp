// Memory running out inside an export: each of its allocations refused in
// turn must end in the export's failure result, and the process goes on.
#include <map>
#include <string>
#include <vector>

#include "kvrusb_exports.h"
#include "testing/allocation_failure/refused_allocation.h"
#include "testing/kvrusb_test_pc.h"

namespace kvr::usbutil::test {
namespace {

using kvr::testing::ExpectRefusedAllocationsEndInFailure;
using platform::Handle;
using platform::kInvalidHandle;

constexpr const char* kDeviceKey = "USB\\VID_152D&PID_2339";

using KvrusbAllocationFailure = KvrusbOnVirtualPc;

TEST_F(KvrusbAllocationFailure, EveryRefusedAllocationEndsInTheFailureResult) {
  PlugDevice(2);
  const Handle hub = OpenHub();
  ASSERT_NE(hub, kInvalidHandle);
  PathBuffer paths[16];
  // A handle answer as the number callers compare: the invalid one or 1.
  auto opened = [this](Handle handle) {
    if (handle == kInvalidHandle) return -1L;
    pc.AsPlatform().storage.CloseHandle(handle);
    return 1L;
  };
  const std::vector<uint8_t> identity = {0x80, 0x06, 0x3A, 0xCF, 0x00, 0x00, 13, 0x00};
  const kvr::testing::ExportCall calls[] = {
      {"GetDevicePath", 0, [&] { return long(GetDevicePath(&platform::kUsbHubInterfaceClass, paths)); }},
      {"GetVidPidDevicePath", 0, [&] { return long(GetVidPidDevicePath(paths)); }},
      {"OpenDevice", -1, [&] { return opened(OpenDevice(paths[0])); }},
      {"OpenDeviceN", -1,
       [&] {
         uint8_t count = 0, port = 0;
         return opened(OpenDeviceN(&count, &port, kProbeIdentity, kSearchIndex));
       }},
      {"UserModeCmd", 0,
       [&] {
         uint8_t answer[13] = {};
         return long(UserModeCmd(hub, 2, identity.data(), answer));
       }},
      {"GetUSBVidPid", 0, [&] { return long(GetUSBVidPid(kDeviceKey)); }},
      {"DisableEnableUsbDevice", 0,
       [&] {
         const long result = DisableEnableUsbDevice(kDeviceKey);
         EXPECT_TRUE(pc.Settle());
         return result;
       }},
  };
  std::map<std::string, long> refusedCalls;
  for (const auto& call : calls) refusedCalls[call.name] = ExpectRefusedAllocationsEndInFailure(call);
  // The search and the hub request allocate, so the guard is what answered.
  EXPECT_GT(refusedCalls["OpenDeviceN"], 0);
  EXPECT_GT(refusedCalls["UserModeCmd"], 0);
  pc.AsPlatform().storage.CloseHandle(hub);
}

}  // namespace
}  // namespace kvr::usbutil::test
