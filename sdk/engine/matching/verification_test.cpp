/*
 * Drives the engine's call layer end to end with templates encoded from synthetic records. These
 * are a scatter of 35 minutiae, the same scatter turned 20 steps, and a scatter from another seed.
 * Each test starts from a reset, initialized engine. The tests check match and no-match results,
 * raw scores with parameter 20001, too few minutiae, parameter 201's limit on turns found, and the
 * start, next and end cycle of identification.
 */
#include "sdk/engine/matching/verification.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/engine/api/engine_calls.h"
#include "sdk/engine/api/engine_state.h"
#include "sdk/engine/matching/synthetic_records_for_test.h"
#include "sdk/engine/template/engine_results.h"
#include "sdk/engine/template/template_codec.h"

namespace kvr::engine {
namespace {

// Sized for the largest template, then cut to the length WriteTemplate returns.
std::vector<uint8_t> TemplateOf(const FeatureRecord& record) {
  std::vector<uint8_t> bytes(kMaxTemplateSize);
  bytes.resize(WriteTemplate(record, bytes.data()));
  return bytes;
}

class Verification : public ::testing::Test {
 protected:
  void SetUp() override {
    // State is reset before and after every test, so changed parameters and open identifications
    // do not carry into the next test.
    ResetEngineState();
    ASSERT_EQ(0, InitializeCall());
  }
  void TearDown() override { ResetEngineState(); }

  const std::vector<uint8_t> finger_ = TemplateOf(*testing::ScatteredRecord(35, 21));
  // Seed 21 again, so this is the same scatter as finger_, turned 20 steps about the centre of its
  // minutiae.
  const std::vector<uint8_t> turnedFinger_ = TemplateOf(*testing::TurnedCopy(*testing::ScatteredRecord(35, 21), 20));
  const std::vector<uint8_t> otherFinger_ = TemplateOf(*testing::ScatteredRecord(35, 22));
};

TEST_F(Verification, MatchNoMatchAndRawScore) {
  EXPECT_EQ(kEngineOk, VerifyCall(finger_.data(), finger_.data()));
  EXPECT_EQ(kEngineOk, VerifyCall(finger_.data(), turnedFinger_.data()));
  EXPECT_EQ(kEngineNoMatch, VerifyCall(finger_.data(), otherFinger_.data()));
  EXPECT_EQ(nullptr, Engine().identification);  // Verify opens nothing

  ASSERT_EQ(0, SetParameterCall(20001, 1));
  // With parameter 20001 set, Verify returns the raw score instead of a result code: above 150 for
  // identical templates and 0 for unrelated ones.
  EXPECT_GT(VerifyCall(finger_.data(), finger_.data()), 150);
  EXPECT_EQ(0, VerifyCall(finger_.data(), otherFinger_.data()));
}

TEST_F(Verification, FewerThanTwoMinutiaeNeverMatch) {
  auto lone = testing::ScatteredRecord(1, 23);
  const std::vector<uint8_t> single = TemplateOf(*lone);
  EXPECT_EQ(kEngineNoMatch, VerifyCall(single.data(), single.data()));
  ASSERT_EQ(0, SetParameterCall(20001, 1));
  EXPECT_EQ(0, VerifyCall(finger_.data(), single.data()));
}

TEST_F(Verification, RotationToleranceLimitsTheTurnsFound) {
  auto record = testing::ScatteredRecord(35, 24);
  const std::vector<uint8_t> straight = TemplateOf(*record);
  const std::vector<uint8_t> turned = TemplateOf(*testing::TurnedCopy(*record, 30));
  EXPECT_EQ(kEngineOk, VerifyCall(turned.data(), straight.data()));
  // Parameter 201 set to 20 narrows the rotation tolerance, so the 30-step turn that matched above
  // is no longer found.
  ASSERT_EQ(0, SetParameterCall(201, 20));
  EXPECT_EQ(kEngineNoMatch, VerifyCall(turned.data(), straight.data()));
}

TEST_F(Verification, IdentificationKeepsItsReferenceUntilTheEnd) {
  ASSERT_EQ(kEngineOk, IdentifyStartCall(finger_.data()));
  std::vector<uint8_t> malformed = finger_;
  // A changed first byte makes the template count as malformed.
  malformed[0] = 0x80;
  // Two rounds show that no-match and malformed candidates leave the prepared reference usable.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(kEngineOk, IdentifyNextCall(finger_.data()));
    EXPECT_EQ(kEngineNoMatch, IdentifyNextCall(otherFinger_.data()));
    EXPECT_EQ(kEngineOk, IdentifyNextCall(turnedFinger_.data()));
    EXPECT_EQ(kEngineMalformedTemplate, IdentifyNextCall(malformed.data()));
  }
  EXPECT_EQ(kEngineOk, IdentifyEndCall());
  // Once the identification has ended, Next is refused with the identification-state error.
  EXPECT_EQ(kEngineIdentificationState, IdentifyNextCall(finger_.data()));
  EXPECT_EQ(nullptr, Engine().identification);

  // A failed start opens nothing.
  EXPECT_EQ(kEngineMalformedTemplate, IdentifyStartCall(malformed.data()));
  EXPECT_EQ(kEngineIdentificationState, IdentifyNextCall(finger_.data()));
  // Verify is unaffected by the failed start.
  EXPECT_EQ(kEngineOk, VerifyCall(finger_.data(), finger_.data()));
}

}  // namespace
}  // namespace kvr::engine
