// Memory running out inside an export: each of its allocations refused in
// turn must end in the export's failure result, and the process goes on.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devlib/exports/tessel_pc_fixture.h"
#include "testing/allocation_failure/refused_allocation.h"

namespace kvr::tessel {
namespace {

using kvr::testing::ExpectRefusedAllocationsEndInFailure;

using TesselAllocationFailure = testing::TesselOnVirtualPc;

TEST_F(TesselAllocationFailure, EveryRefusedAllocationEndsInTheFailureResult) {
  // One kind-5 device on port 1, opened over XP pass-through, so every export below runs against a
  // real handle and address.
  Plug(1, 5);
  const testing::Address a = Open(platform::sim::WindowsRelease::XpSp2);
  // Four 512-byte sectors, enough for the 4-sector Write2A and Read28 and for the three blocks
  // HiddenAreaReadA reads.
  std::vector<uint8_t> sectors(4 * 512, 0xA5);
  // bytes takes GetDriveLetter's letters and GetHDDInfo's model; more takes the firmware major and
  // minor in its first two bytes, and the revision.
  uint8_t bytes[64] = {}, more[8] = {};
  uint16_t vendor = 0, product = 0;
  uint32_t capacity = 0;
  // The number beside each name is the result the export must give when an allocation is refused,
  // such as 0 for OpenFPDevice and -3 for GetVIDPID.
  const kvr::testing::ExportCall calls[] = {
      {"OpenFPDevice", 0,
       [this] {
         uint8_t found = 0;
         TesselHandle opened[16] = {};
         uint8_t adapterIds[16] = {}, targetIds[16] = {};
         const long result = OpenFPDevice(&found, opened, adapterIds, targetIds);
         // Closes each handle this run opened, because the export is run again for every
         // allocation refused in turn.
         for (int i = 0; i < found; ++i) pc.AsPlatform().storage.CloseHandle(opened[i]);
         return result;
       }},
      {"GetDriveLetter", 0, [&] { return long(GetDriveLetter(a.handle, bytes)); }},
      {"GetVIDPID", -3, [&] { return long(GetVIDPID(a.handle, a.adapter, a.target, &vendor, &product)); }},
      {"Write2A", 0,
       [&] { return long(Write2A(a.handle, a.adapter, a.target, testing::kPublicStart + 100, 4, sectors.data())); }},
      {"Read28", 0,
       [&] { return long(Read28(a.handle, a.adapter, a.target, testing::kPublicStart + 100, 4, sectors.data())); }},
      {"HiddenAreaReadA", -3,
       [&] { return long(HiddenAreaReadA(a.handle, a.adapter, a.target, 5, 3, sectors.data())); }},
      {"GetTotalCapacity", 0, [&] { return long(GetTotalCapacity(a.handle, a.adapter, a.target, &capacity)); }},
      {"GetFirmwareVersion", -13,
       [&] { return long(GetFirmwareVersion(a.handle, a.adapter, a.target, more, more + 1)); }},
      {"GetHDDInfo", 0, [&] { return long(GetHDDInfo(a.handle, a.adapter, a.target, bytes, more)); }},
      {"GetLoginOutStatus", -3, [&] { return long(GetLoginOutStatus(a.handle, a.adapter, a.target)); }},
  };
  std::map<std::string, long> refusedCalls;
  // Each helper result is kept by export name for the checks below.
  for (const auto& call : calls) refusedCalls[call.name] = ExpectRefusedAllocationsEndInFailure(call);
  // Enumeration and the drive letters allocate, so the guard is what answered.
  EXPECT_GT(refusedCalls["OpenFPDevice"], 0);
  EXPECT_GT(refusedCalls["GetDriveLetter"], 0);
}

}  // namespace
}  // namespace kvr::tessel
