/*
 * Tests the state rules of the entry points against the process-wide engine record: the counted
 * initialisation, how long the context lives, the refusal of every operation before
 * initialisation, the rules of an open identification, null arguments and the image-side limits.
 * SetUp and TearDown both call ResetEngineState, so nothing left in the static record by one test
 * reaches the next.
 */
#include "sdk/engine/api/engine_calls.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/engine/api/engine_state.h"
#include "sdk/engine/template/engine_results.h"

namespace kvr::engine {
namespace {

class EngineCalls : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineState(); }
  void TearDown() override { ResetEngineState(); }

  // A small template passed only where the expected result is a state or argument error, so the
  // calls are refused without relying on its contents.
  const uint8_t templ_[8] = {0, 0, 0, 8, 0x80, 0, 0};
};

// InitializeCall returns the count before it raises it (0, 1, 2), and FinalizeCall the count after
// it lowers it (2, 1, 0). The context survives until the count reaches 0, and finalising at 0 is
// an error.
TEST_F(EngineCalls, InitialisationIsCounted) {
  EXPECT_EQ(kEngineNotInitialised, FinalizeCall());
  EXPECT_EQ(0, InitializeCall());
  EXPECT_EQ(1, InitializeCall());
  EXPECT_EQ(2, InitializeCall());
  EXPECT_EQ(2, FinalizeCall());
  EXPECT_EQ(1, FinalizeCall());
  EXPECT_NE(nullptr, CurrentEngineContext());
  EXPECT_EQ(0, FinalizeCall());
  EXPECT_EQ(nullptr, CurrentEngineContext());
  EXPECT_EQ(kEngineNotInitialised, FinalizeCall());
}

// A value set after the first initialisation survives an inner initialise and finalise pair. Only
// finalising down to 0 drops the context, so the next initialisation reads the default threshold
// 48 again.
TEST_F(EngineCalls, ParametersReturnToDefaultsAfterTheLastFinalisation) {
  ASSERT_EQ(0, InitializeCall());
  ASSERT_EQ(kEngineOk, SetParameterCall(200, 5));
  ASSERT_EQ(1, InitializeCall());
  ASSERT_EQ(1, FinalizeCall());
  int32_t threshold = 0;
  ASSERT_EQ(kEngineOk, GetParameterCall(200, &threshold));
  EXPECT_EQ(5, threshold) << "an inner finalisation keeps the context";
  ASSERT_EQ(0, FinalizeCall());
  ASSERT_EQ(0, InitializeCall());
  ASSERT_EQ(kEngineOk, GetParameterCall(200, &threshold));
  EXPECT_EQ(48, threshold);
}

// Before InitializeCall, every operation reports kEngineNotInitialised, including IdentifyEnd.
TEST_F(EngineCalls, EveryOperationNeedsTheEngine) {
  uint8_t image[32 * 32] = {};
  uint8_t out[64];
  unsigned long length = 0;
  const uint8_t* three[3] = {templ_, templ_, templ_};
  EXPECT_EQ(kEngineNotInitialised, ExtractCall(32, 32, image, out, &length));
  EXPECT_EQ(kEngineNotInitialised, GeneralizeCall(three, out, &length, 22));
  EXPECT_EQ(kEngineNotInitialised, VerifyCall(templ_, templ_));
  EXPECT_EQ(kEngineNotInitialised, IdentifyStartCall(templ_));
  EXPECT_EQ(kEngineNotInitialised, IdentifyNextCall(templ_));
  EXPECT_EQ(kEngineNotInitialised, IdentifyEndCall());
}

TEST_F(EngineCalls, IdentificationStateRules) {
  ASSERT_EQ(0, InitializeCall());
  // With no identification open, both Next and End are state errors.
  EXPECT_EQ(kEngineIdentificationState, IdentifyNextCall(templ_));
  EXPECT_EQ(kEngineIdentificationState, IdentifyEndCall());

  // Opened as a successful IdentifyStart leaves it.
  static int released = 0;
  static int workspaceStandIn = 0;
  // Installs an owner directly, whose deleter counts its runs, so the test sees exactly when
  // IdentifyEnd releases the workspace.
  Engine().identification =
      MatchWorkspaceOwner(reinterpret_cast<MatchWorkspace*>(&workspaceStandIn), [](MatchWorkspace*) { ++released; });
  uint8_t out[64];
  unsigned long length = 0;
  const uint8_t* three[3] = {templ_, templ_, templ_};
  // While an identification is open, Verify, a second IdentifyStart and Generalize are all
  // refused.
  EXPECT_EQ(kEngineIdentificationState, VerifyCall(templ_, templ_));
  EXPECT_EQ(kEngineIdentificationState, IdentifyStartCall(templ_));
  EXPECT_EQ(kEngineIdentificationState, GeneralizeCall(three, out, &length, 22));
  uint8_t tiny[4] = {};
  // The identification state does not block extraction, so this call reaches the side check and
  // fails there instead.
  EXPECT_EQ(kEngineImageSideOutOfRange, ExtractCall(2, 2, tiny, out, &length)) << "extraction stays allowed";

  // IdentifyEnd empties the owner and runs the deleter exactly once; afterwards the rules for a
  // closed identification apply again.
  EXPECT_EQ(kEngineOk, IdentifyEndCall());
  EXPECT_EQ(nullptr, Engine().identification);
  EXPECT_EQ(1, released);
  EXPECT_EQ(kEngineIdentificationState, IdentifyNextCall(templ_));
  EXPECT_EQ(kEngineIdentificationState, IdentifyEndCall());
}

TEST_F(EngineCalls, NullArguments) {
  ASSERT_EQ(0, InitializeCall());
  uint8_t image[32 * 32] = {};
  uint8_t out[64];
  unsigned long length = 0;
  const uint8_t* withNull[3] = {templ_, nullptr, templ_};
  EXPECT_EQ(kEngineNullPointer, ExtractCall(32, 32, image, out, nullptr));
  EXPECT_EQ(kEngineNullPointer, ExtractCall(32, 32, nullptr, out, &length));
  EXPECT_EQ(kEngineNullPointer, GeneralizeCall(nullptr, out, &length, 22));
  EXPECT_EQ(kEngineNullPointer, GeneralizeCall(withNull, out, &length, 22));
  EXPECT_EQ(kEngineNullPointer, VerifyCall(nullptr, templ_));
  EXPECT_EQ(kEngineNullPointer, VerifyCall(templ_, nullptr));
  EXPECT_EQ(kEngineNullPointer, IdentifyStartCall(nullptr));
  // A refused IdentifyStart leaves no identification open.
  EXPECT_EQ(nullptr, Engine().identification);
}

TEST_F(EngineCalls, ExtractRefusesImageSidesOutsideTheLimits) {
  ASSERT_EQ(0, InitializeCall());
  struct Case {
    int width;
    int height;
  };
  const Case cases[] = {{15, 320}, {280, 15}, {2049, 320}, {280, 2049}, {-1, 320}, {0, 0}};
  std::vector<uint8_t> image(16 * 2049, 0x80);
  for (const Case& c : cases) {
    std::vector<uint8_t> out(64, 0xEE);
    unsigned long length = 12345;
    EXPECT_EQ(kEngineImageSideOutOfRange, ExtractCall(c.width, c.height, image.data(), out.data(), &length))
        << c.width << " x " << c.height;
    // A refused extraction writes neither the length nor the output buffer.
    EXPECT_EQ(12345u, length) << "nothing is written";
    EXPECT_EQ(std::vector<uint8_t>(64, 0xEE), out);
  }
  // The limits are parameters.
  ASSERT_EQ(kEngineOk, SetParameterCall(10098, 15));
  unsigned long length = 0;
  uint8_t out[64];
  // Setting parameter 10098 to 15 lets a 15-pixel side pass. The call may still fail later; only
  // the side error is ruled out.
  EXPECT_NE(kEngineImageSideOutOfRange, ExtractCall(15, 16, image.data(), out, &length));
}

}  // namespace
}  // namespace kvr::engine
