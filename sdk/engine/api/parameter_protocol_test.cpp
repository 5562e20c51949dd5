/*
 * Checks the integer parameter protocol of GetParameterCall and SetParameterCall. It covers id 0
 * as a type query that carries the asked id in its pointer, and description ids that answer before
 * initialisation. It also covers clamping and refusal on set, detail modes that drive switches,
 * sensor profiles, and the array and profile-list ids. Each fixture test starts from a reset,
 * initialised process-wide engine and resets it afterwards, so no value carries into the next
 * test. Read chooses a one-byte or four-byte destination from the type query.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/engine/api/engine_calls.h"
#include "sdk/engine/api/engine_state.h"
#include "sdk/engine/template/engine_results.h"

namespace kvr::engine {
namespace {

// GetParameterCall with id 0 reads its pointer argument as the id to describe and returns that
// parameter's type code, e.g. 1 for 10502.
void* CarriedId(intptr_t id) { return reinterpret_cast<void*>(id); }
// Sign-extends through intptr_t, so on a 64-bit build Value(-7) keeps all ones in its upper bits
// instead of becoming the zero-extended 4294967289.
uintptr_t Value(int32_t value) { return static_cast<uintptr_t>(static_cast<intptr_t>(value)); }

// Reads a parameter of any scalar type; byte parameters write one byte.
int32_t Read(int32_t id) {
  // Type code 1 marks a one-byte parameter; an int32_t destination would keep three bytes of its
  // start value, so the value is read into a uint8_t and widened.
  if (GetParameterCall(0, CarriedId(id)) == 1) {
    uint8_t byte = 0;
    EXPECT_EQ(kEngineOk, GetParameterCall(id, &byte)) << "parameter " << id;
    return byte;
  }
  int32_t value = -12345;
  EXPECT_EQ(kEngineOk, GetParameterCall(id, &value)) << "parameter " << id;
  return value;
}

std::vector<int32_t> ReadArray(int32_t id, int count) {
  std::vector<int32_t> values(count);
  // Array ids answer with the element count instead of kEngineOk, so the count also checks the
  // array's length.
  EXPECT_EQ(count, GetParameterCall(id, values.data()));
  return values;
}

class EngineParameters : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    ASSERT_EQ(0, InitializeCall());
  }
  void TearDown() override { ResetEngineState(); }
};

// Before initialisation the description ids 10 to 13 and the type query answer. Other reads and
// sets report kEngineNotInitialised, while read-only and unknown ids are still told apart.
TEST(EngineParametersWithoutEngine, DescriptionIdsWorkOthersNeedTheEngine) {
  ResetEngineState();
  EXPECT_EQ(15, GetParameterCall(10, nullptr));
  EXPECT_EQ(29, GetParameterCall(13, nullptr));
  char name[32];
  // Prefilling with 'x' means a strlen of 15 proves the call wrote its own terminator.
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(15, GetParameterCall(10, name));
  EXPECT_EQ(15u, std::strlen(name));
  char notice[32];
  EXPECT_EQ(29, GetParameterCall(13, notice));
  EXPECT_EQ(29u, std::strlen(notice));
  EXPECT_EQ('.', notice[28]);
  int32_t version = 0;
  EXPECT_EQ(kEngineOk, GetParameterCall(11, &version));
  EXPECT_EQ(2, version);
  EXPECT_EQ(kEngineOk, GetParameterCall(12, &version));
  EXPECT_EQ(1, version);
  EXPECT_EQ(kEngineNullPointer, GetParameterCall(11, nullptr));
  EXPECT_EQ(1, GetParameterCall(0, CarriedId(10502)));
  EXPECT_EQ(kEngineUnknownParameter, GetParameterCall(50, &version));
  EXPECT_EQ(kEngineReadOnlyParameter, SetParameterCall(10, 1));
  EXPECT_EQ(kEngineUnknownParameter, SetParameterCall(50, 1));

  int32_t value = 0;
  EXPECT_EQ(kEngineNotInitialised, GetParameterCall(200, &value));
  EXPECT_EQ(kEngineNotInitialised, GetParameterCall(10502, &value));
  EXPECT_EQ(kEngineNotInitialised, SetParameterCall(200, 5));
  EXPECT_EQ(kEngineNotInitialised, SetParameterCall(1001, 5));
}

// Codes seen: 100 for strings, 5 for versions, 6 for plain integers, 10 for switches, 1 for bytes,
// 1030 for integer arrays and the id list, 1124 for the name list, and -5 for ids that do not
// exist.
TEST_F(EngineParameters, TypeCodes) {
  const std::pair<intptr_t, int> cases[] = {
      {0, 0},       {10, 100},    {11, 5},     {12, 5},     {13, 100},  {110, 6},      {200, 6},
      {201, 6},     {210, 6},     {220, 6},    {300, 6},    {301, 6},   {1000, 6},     {1001, 6},
      {1002, 1030}, {1003, 1124}, {10001, 10}, {10002, 6},  {10502, 1}, {20301, 1030}, {20302, 1030},
      {29005, 10},  {12345, -5},  {99, -5},    {20303, -5},
  };
  for (const auto& [id, type] : cases) EXPECT_EQ(type, GetParameterCall(0, CarriedId(id))) << "parameter " << id;
}

// Each set succeeds and stores the clamped value. 201 and 301 keep 0..120 and 10002 keeps 0..3.
// 20601 rises to 50, 20602 falls to 200, 20603 rises to 1 and 10911 stops at 7. Bytes saturate at
// 255, even for a sign-extended -1. Parameter 200 takes 70000 unchanged and switch 29004 keeps -9
// as given.
TEST_F(EngineParameters, SetRulesStoreTheRuledValue) {
  struct Case {
    int32_t id;
    int32_t value;
    int32_t stored;
  };
  const Case cases[] = {
      {201, 500, 120},     {201, -3, 0},        {301, 121, 120},  {200, -7, 0},    {300, -1, 0},
      {200, 70000, 70000}, {10011, 0x1FF, 255}, {10502, -1, 255}, {10002, 9, 3},   {10002, -1, 0},
      {10098, -5, 0},      {10001, 7, 7},       {29004, -9, -9},  {20601, 10, 50}, {20602, 201, 200},
      {20603, 0, 1},       {20401, 3, 2},       {20500, -1, 0},   {10911, 9, 7},   {20211, -4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kEngineOk, SetParameterCall(c.id, Value(c.value))) << "parameter " << c.id;
    EXPECT_EQ(c.stored, Read(c.id)) << "parameter " << c.id;
  }
  // The base passes are bounded by what the extra passes leave of 7.
  EXPECT_EQ(kEngineOk, SetParameterCall(10911, 5));
  // With 10911 at 5, 7 - 5 = 2 caps 10912, so the 9 is stored as 2.
  EXPECT_EQ(kEngineOk, SetParameterCall(10912, 9));
  EXPECT_EQ(2, Read(10912));
}

TEST_F(EngineParameters, ByteParametersWriteOneByte) {
  uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(kEngineOk, GetParameterCall(10502, bytes));
  // The 0xEE left in bytes[1] proves the get writes exactly one byte.
  EXPECT_EQ(70, bytes[0]);
  EXPECT_EQ(0xEE, bytes[1]);
  EXPECT_EQ(kEngineNullPointer, GetParameterCall(10502, nullptr));
}

// These values are refused rather than clamped: 220 takes only 0 or 256, profile 999 is not in the
// list, and modes 110 and 210 lie in 0..2. The reads after the loop show the defaults kept.
TEST_F(EngineParameters, RefusedSetsChangeNothing) {
  struct Case {
    int32_t id;
    int32_t value;
    int result;
  };
  const Case cases[] = {
      {220, 128, kEngineValueOutOfRange},  {1000, 999, kEngineValueOutOfRange}, {110, 3, kEngineValueOutOfRange},
      {210, -1, kEngineValueOutOfRange},   {1001, 1, kEngineReadOnlyParameter}, {1002, 1, kEngineReadOnlyParameter},
      {1003, 1, kEngineReadOnlyParameter}, {12345, 1, kEngineUnknownParameter}, {0, 1, kEngineReadOnlyParameter},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, SetParameterCall(c.id, Value(c.value))) << "parameter " << c.id;
  EXPECT_EQ(256, Read(220));
  EXPECT_EQ(0, Read(1000));
  EXPECT_EQ(1, Read(110));
  EXPECT_EQ(1, Read(210));
}

// Each detail mode writes two switches: 19001 and 19003 for 110, and 29004 and 29002 for 210. Mode
// 0 turns both on, 1 only the second, and 2 neither. Reading a mode back derives it from those
// switches.
TEST_F(EngineParameters, DetailModesDriveTheirSwitches) {
  struct Case {
    int32_t mode;
    int32_t sectionSwitch;
    int32_t extraSwitch;
  };
  const Case cases[] = {{0, 1, 1}, {1, 0, 1}, {2, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(kEngineOk, SetParameterCall(110, Value(c.mode)));
    EXPECT_EQ(c.sectionSwitch, Read(19001));
    EXPECT_EQ(c.extraSwitch, Read(19003));
    EXPECT_EQ(c.mode, Read(110));
    EXPECT_EQ(kEngineOk, SetParameterCall(210, Value(c.mode)));
    EXPECT_EQ(c.sectionSwitch, Read(29004));
    EXPECT_EQ(c.extraSwitch, Read(29002));
    EXPECT_EQ(c.mode, Read(210));
  }
  // The extra switch off wins over the section switch.
  EXPECT_EQ(kEngineOk, SetParameterCall(19001, 1));
  EXPECT_EQ(2, Read(110));
}

TEST_F(EngineParameters, SwitchesAreIndependent) {
  EXPECT_EQ(kEngineOk, SetParameterCall(10800, 1));
  EXPECT_EQ(1, Read(10800));
  EXPECT_EQ(0, Read(10500));
}

// Budget mode 256 is in force after initialisation, so 20101 reads 60 where profile 0's row gives
// 120 in full mode 0.
TEST_F(EngineParameters, DefaultsAfterInitialisation) {
  EXPECT_EQ(48, Read(200));
  EXPECT_EQ(120, Read(201));
  EXPECT_EQ(60, Read(300));
  EXPECT_EQ(120, Read(301));
  EXPECT_EQ(256, Read(220));
  EXPECT_EQ(60, Read(20101));
  EXPECT_EQ(150, Read(20111));
  EXPECT_EQ(300, Read(20112));
  EXPECT_EQ((std::vector<int32_t>{202, 236, 291, 342, 154, 179, 219, 254}), ReadArray(20301, 8));
  EXPECT_EQ((std::vector<int32_t>{986, 1035, 1200, 1265}), ReadArray(20302, 4));
  EXPECT_EQ(1, Read(10002));
  EXPECT_EQ(2048, Read(10099));
  EXPECT_EQ(1700, Read(20211));
}

TEST_F(EngineParameters, DeviceLayerSettings) {
  for (auto [id, value] : {std::pair{10002, 3}, {10001, 1}, {200, 48}, {300, 48}, {1000, 800}}) {
    ASSERT_EQ(kEngineOk, SetParameterCall(id, Value(value))) << "parameter " << id;
  }
  EXPECT_EQ(100, Read(20101));
  EXPECT_EQ((std::vector<int32_t>{187, 214, 288, 334, 145, 166, 224, 258}), ReadArray(20301, 8));
  EXPECT_EQ((std::vector<int32_t>{991, 1014, 1117, 1140}), ReadArray(20302, 4));
  EXPECT_EQ(50, Read(10502));
  EXPECT_EQ(50, Read(10512));
  EXPECT_EQ(800, Read(1000));
}

// Profile 800 restores its own 50 for 10502 and the table default 4 for 10401. Meanwhile 10001,
// 10002, 200 and 20601 keep the values set before it.
TEST_F(EngineParameters, ApplyingAProfileResetsOnlyProfileParameters) {
  ASSERT_EQ(kEngineOk, SetParameterCall(10502, 99));
  ASSERT_EQ(kEngineOk, SetParameterCall(10401, 9));
  ASSERT_EQ(kEngineOk, SetParameterCall(10001, 1));
  ASSERT_EQ(kEngineOk, SetParameterCall(10002, 3));
  ASSERT_EQ(kEngineOk, SetParameterCall(200, 33));
  ASSERT_EQ(kEngineOk, SetParameterCall(20601, 90));
  ASSERT_EQ(kEngineOk, SetParameterCall(1000, 800));
  EXPECT_EQ(50, Read(10502));
  EXPECT_EQ(4, Read(10401));
  EXPECT_EQ(1, Read(10001));
  EXPECT_EQ(3, Read(10002));
  EXPECT_EQ(33, Read(200));
  EXPECT_EQ(90, Read(20601));
}

TEST_F(EngineParameters, ProfileOverridesAndScoreRows) {
  struct Case {
    int32_t profile;
    int32_t id;
    int32_t value;
  };
  const Case cases[] = {
      {100000, 10301, 1}, {100000, 10500, 1},  {100000, 10522, 160},  {100000, 10531, 17}, {100000, 10532, 160},
      {100000, 10800, 1}, {100000, 20201, 14}, {100000, 20211, 1400}, {300, 10711, 102},   {300, 10712, 92},
      {900, 10302, 1},    {900, 10391, 1},     {900, 10512, 100},     {1300, 10100, 1},    {200404, 20202, 10},
      {1, 20200, 1},      {1, 20201, 13},      {100, 10210, 1},       {100, 10901, 20},    {1200, 10502, 70},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(kEngineOk, SetParameterCall(1000, Value(c.profile)));
    EXPECT_EQ(c.value, Read(c.id)) << "profile " << c.profile << " parameter " << c.id;
  }

  ASSERT_EQ(kEngineOk, SetParameterCall(1000, 900));
  ASSERT_EQ(kEngineOk, SetParameterCall(220, 0));
  EXPECT_EQ(150, Read(20101));
  EXPECT_EQ(700, Read(20111));
  EXPECT_EQ(1400, Read(20112));
  EXPECT_EQ((std::vector<int32_t>{290, 342, 422, 506, 226, 268, 325, 387}), ReadArray(20301, 8));
  EXPECT_EQ((std::vector<int32_t>{987, 1024, 987, 1024}), ReadArray(20302, 4));
  ASSERT_EQ(kEngineOk, SetParameterCall(220, 256));
  EXPECT_EQ(75, Read(20101));
  EXPECT_EQ(150, Read(20111));
}

TEST_F(EngineParameters, AlternativeScoringProfilesKeepTheirPairDistance) {
  // Profile 200401 keeps 20101 at 150 in both budget modes, whereas profile 900 gives 150 in mode
  // 0 and 75 under 256.
  ASSERT_EQ(kEngineOk, SetParameterCall(1000, 200401));
  EXPECT_EQ(150, Read(20101));
  EXPECT_EQ(1, Read(10100));
  ASSERT_EQ(kEngineOk, SetParameterCall(220, 0));
  EXPECT_EQ(150, Read(20101));
  EXPECT_EQ((std::vector<int32_t>{1000, 1043, 1196, 1250}), ReadArray(20302, 4));

  // Back to the general profile: the switches reset and the row applies again.
  ASSERT_EQ(kEngineOk, SetParameterCall(1000, 0));
  EXPECT_EQ(0, Read(20200));
  EXPECT_EQ(12, Read(20201));
  EXPECT_EQ(0, Read(10100));
  EXPECT_EQ(120, Read(20101));
  // Applying profile 0 leaves the budget mode at 0 from the earlier set, so 20101 reads profile
  // 0's full 120.
  EXPECT_EQ(0, Read(220));
}

TEST_F(EngineParameters, MultiplierArrays) {
  const int32_t availability[8] = {1, 2, 3, 4, 5, 6, 7, -8};
  // A set on an array id takes the address of the values and returns how many it stored; values
  // are kept as given, -8 included.
  EXPECT_EQ(8, SetParameterCall(20301, reinterpret_cast<uintptr_t>(availability)));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, -8}), ReadArray(20301, 8));
  EXPECT_EQ(8, GetParameterCall(20301, nullptr));
  // A zero address still returns the count 4 and leaves the initial multipliers in place.
  EXPECT_EQ(4, SetParameterCall(20302, 0));
  EXPECT_EQ((std::vector<int32_t>{986, 1035, 1200, 1265}), ReadArray(20302, 4));
}

TEST_F(EngineParameters, ProfileList) {
  EXPECT_EQ(21, Read(1001));
  EXPECT_EQ(21, GetParameterCall(1002, nullptr));
  std::vector<int32_t> ids(21);
  EXPECT_EQ(kEngineOk, GetParameterCall(1002, ids.data()));
  EXPECT_EQ(0, ids[0]);
  EXPECT_EQ(100000, ids[2]);
  EXPECT_EQ(800, ids[10]);
  EXPECT_EQ(1200, ids[20]);

  EXPECT_EQ(21, GetParameterCall(1003, nullptr));
  // Only the first and last slots get buffers, so the null slots show what the call does without
  // one.
  std::vector<char*> names(21, nullptr);
  char first[32];
  char last[32];
  names[0] = first;
  names[20] = last;
  EXPECT_EQ(21, GetParameterCall(1003, names.data()));
  EXPECT_EQ("General", std::string(first));
  EXPECT_EQ("Ethentica", std::string(last));
  // A null slot receives the length of that profile's name in place of text.
  EXPECT_EQ(static_cast<uintptr_t>(std::strlen("STMicroelectronics TouchChip")),
            reinterpret_cast<uintptr_t>(names[16]));
}

TEST_F(EngineParameters, OpenIdentificationBlocksChangesButNotReads) {
  Engine().identification = CreateMatchWorkspace();
  // With an identification open, writable ids refuse sets with kEngineIdentificationState, a
  // read-only id still reports read-only first, and reads keep working.
  EXPECT_EQ(kEngineIdentificationState, SetParameterCall(200, 5));
  EXPECT_EQ(kEngineIdentificationState, SetParameterCall(10502, 5));
  EXPECT_EQ(kEngineReadOnlyParameter, SetParameterCall(13, 5));
  EXPECT_EQ(48, Read(200));
}

}  // namespace
}  // namespace kvr::engine
