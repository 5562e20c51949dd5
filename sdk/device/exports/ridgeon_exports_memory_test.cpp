// Memory running out inside an export: each of its allocations refused in
// turn must end in the export's failure result, and the process goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ridgeon_exports.h"
#include "ridgeon_pc_fixture.h"
#include "sdk/engine/api/rezo01.h"
#include "sdk/engine/template/engine_results.h"
#include "testing/allocation_failure/refused_allocation.h"

namespace kvr::device {
namespace {

using kvr::testing::ExpectRefusedAllocationsEndInFailure;
using platform::sim::WindowsRelease;

using RidgeonAllocationFailure = testing::RidgeonOnVirtualPc;

// Each entry pairs an export with the result it must return when an allocation inside it is
// refused; the sensor is opened once beforehand, on one plugged device under XP SP2.
TEST_F(RidgeonAllocationFailure, EveryRefusedAllocationEndsInTheFailureResult) {
  ImportDeliveredSettings();
  Plug(1);
  Start(WindowsRelease::XpSp2);
  ASSERT_EQ(KVRRX720OpenSensor(), 1);
  // Two 512-byte blocks, matching the count of 2 that the hidden-area calls pass (2 × 512 = 1024
  // bytes).
  std::vector<uint8_t> sectors(2 * 512, 0x5A);
  uint8_t bytes[80] = {};
  // Sixteen bytes to match the key length of 16 passed to KVRAESCipher; only the first three are
  // non-zero.
  const uint8_t key[16] = {1, 2, 3};
  const kvr::testing::ExportCall calls[] = {
      {"KVRRX720OpenSensor", -3, [] { return long(KVRRX720OpenSensor()); }},
      {"CheckDeviceStatus", -3, [&] { return long(CheckDeviceStatus(bytes)); }},
      {"KVRGetInquiry", -3, [&] { return long(KVRGetInquiry(bytes)); }},
      {"KVRGetDrive", 0, [&] { return long(KVRGetDrive(bytes)); }},
      {"KVRRX720Exist", -3, [] { return long(KVRRX720Exist()); }},
      {"GetLoginOutStatus", -3, [] { return long(GetLoginOutStatus()); }},
      {"HiddenAreaWriteA", -3, [&] { return long(HiddenAreaWriteA(3, 2, sectors.data())); }},
      {"HiddenAreaReadA", -3, [&] { return long(HiddenAreaReadA(3, 2, sectors.data())); }},
      {"KVRRX720SetMode", 0,
       [&] {
         int32_t count = 0;
         return long(KVRRX720SetMode(11, &count, nullptr));
       }},
      {"KVRAESCipher", 0, [&] { return long(KVRAESCipher(bytes, key, 16, 16)); }},
      {"REZO01Initialize", engine::kEngineOutOfMemory,
       [] {
         // Finalizing after every attempt, whatever it returned, lets the next refused allocation
         // start from an engine that was shut down.
         const int result = REZO01Initialize();
         REZO01Finalize();
         return long(result);
       }},
  };
  // The value each sweep returns is kept by export name; reading a name never stored would give 0
  // and fail the checks below.
  std::map<std::string, long> refusedCalls;
  for (const auto& call : calls) refusedCalls[call.name] = ExpectRefusedAllocationsEndInFailure(call);
  // Discovery and the hidden area allocate, so the guard is what answered.
  EXPECT_GT(refusedCalls["KVRRX720OpenSensor"], 0);
  EXPECT_GT(refusedCalls["HiddenAreaReadA"], 0);
  EXPECT_GT(refusedCalls["REZO01Initialize"], 0);
}

}  // namespace
}  // namespace kvr::device
