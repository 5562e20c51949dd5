/*
 * Drives the merge through the engine's call layer. Each test encodes synthetic FeatureRecords
 * into templates, passes three of them to GeneralizeCall with a mode, and decodes a successful
 * result back into one shared record to inspect its minutiae. Captures of one finger are made by
 * turning, shifting, thinning and jittering a scattered record. Templates of other scattered
 * records stand for other fingers. Every test starts and ends with the engine state reset, and
 * SetUp initialises the engine before it sets parameter 300.
 */
#include "sdk/engine/merging/template_merge.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/engine/api/engine_calls.h"
#include "sdk/engine/api/engine_state.h"
#include "sdk/engine/matching/synthetic_records_for_test.h"
#include "sdk/engine/template/engine_results.h"
#include "sdk/engine/template/template_codec.h"

namespace kvr::engine {
namespace {

using Template = std::vector<uint8_t>;

// Encodes into a buffer of the largest template size, then shrinks the buffer to the byte count
// WriteTemplate returns, so data() and size() describe exactly one template.
Template TemplateOf(const FeatureRecord& record) {
  Template bytes(kMaxTemplateSize);
  bytes.resize(WriteTemplate(record, bytes.data()));
  return bytes;
}

// Another capture of a finger: moved, with every `dropEvery`-th minutia
// missing (offset by `phase`) and a pixel of jitter.
std::unique_ptr<FeatureRecord> Capture(const FeatureRecord& finger, int rotation, int shiftX, int shiftY, int dropEvery,
                                       int phase) {
  auto turned = testing::TurnedCopy(finger, rotation);
  auto capture = testing::CopyOf(*turned);
  capture->minutiaCount = 0;
  for (int i = 0; i < turned->minutiaCount; ++i) {
    // Drops each index whose remainder equals phase. With dropEvery 5 and phase 1, indices 1, 6,
    // …, 36 go, which leaves 32 of 40 minutiae. A dropEvery of 0 keeps them all.
    if (dropEvery > 0 && i % dropEvery == phase) continue;
    Minutia m = turned->minutiae[i];
    // (i % 3) - 1 cycles the x jitter through -1, 0 and +1 pixel on top of the shift, while y gets
    // the shift alone.
    m.x += shiftX + (i % 3) - 1;
    m.y += shiftY;
    capture->minutiae[capture->minutiaCount++] = m;
  }
  return capture;
}

// record means something only when result is non-negative. It points at the fixture's single
// record_, so the next Generalize call overwrites it.
struct Merged {
  int result;
  long length;
  FeatureRecord* record;
};

class TemplateMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    ASSERT_EQ(0, InitializeCall());
    ASSERT_EQ(0, SetParameterCall(300, 48));  // the device layer's merge threshold
  }
  void TearDown() override { ResetEngineState(); }

  Merged Generalize(const Template& t0, const Template& t1, const Template& t2, uint8_t mode) {
    const uint8_t* templs[3] = {t0.data(), t1.data(), t2.data()};
    // Refilling with 0xEE before every call keeps bytes left by an earlier call from passing for
    // this call's output.
    buffer_.assign(kMaxTemplateSize, 0xEE);
    unsigned long length = 0;
    const int result = GeneralizeCall(templs, buffer_.data(), &length, mode);
    Merged merged{result, static_cast<long>(length), record_.get()};
    // Only a successful result is decoded, and the decoder must consume exactly the reported
    // length, which checks the length written beside the template.
    if (result >= 0) {
      EXPECT_EQ(static_cast<int>(length), ReadTemplate(buffer_.data(), length, *record_));
    }
    return merged;
  }

  // The first seven output bytes, the size of the empty template that failures write.
  Template Empty() const { return Template(buffer_.begin(), buffer_.begin() + 7); }

  // Members initialise in declaration order, so finger_ exists before the captures derived from
  // it. t1_ and t2_ are turned by 8 and 236 and shifted differently, and otherA_ and otherB_ come
  // from other scattered records.
  std::unique_ptr<FeatureRecord> finger_ = testing::ScatteredRecord(40, 31);
  Template t0_ = TemplateOf(*finger_);
  Template t1_ = TemplateOf(*Capture(*finger_, 8, 14, -9, 5, 1));
  Template t2_ = TemplateOf(*Capture(*finger_, 236, -6, 11, 6, 2));
  Template otherA_ = TemplateOf(*testing::ScatteredRecord(40, 32));
  Template otherB_ = TemplateOf(*testing::ScatteredRecord(40, 33));
  std::vector<uint8_t> buffer_;
  std::unique_ptr<FeatureRecord> record_ = std::make_unique<FeatureRecord>();
};

TEST_F(TemplateMerge, ThreeIdenticalTemplatesGiveTheFirstsMinutiae) {
  // Every mode must return reference index 0 here, and every merged minutia must equal one of
  // finger_'s field for field.
  for (uint8_t mode : {23, 22, 24}) {
    const Merged merged = Generalize(t0_, t0_, t0_, mode);
    ASSERT_EQ(0, merged.result) << int(mode);
    EXPECT_GE(merged.record->minutiaCount, 30) << int(mode);
    for (int i = 0; i < merged.record->minutiaCount; ++i) {
      const Minutia& m = merged.record->minutiae[i];
      bool found = false;
      for (int k = 0; k < finger_->minutiaCount; ++k) {
        const Minutia& o = finger_->minutiae[k];
        found |= o.x == m.x && o.y == m.y && o.kind == m.kind && o.direction == m.direction &&
                 o.deviation == m.deviation && o.density == m.density;
      }
      EXPECT_TRUE(found) << "merged minutia " << i;
    }
  }
}

TEST_F(TemplateMerge, MovedCapturesMergeIntoOneFinger) {
  // Strict mode succeeds only if all three captures fit. The upper bound holds because captures
  // only drop minutiae from finger_'s 40.
  const Merged merged = Generalize(t0_, t1_, t2_, 23);
  ASSERT_GE(merged.result, 0);
  EXPECT_GE(merged.record->minutiaCount, 30);
  EXPECT_LE(merged.record->minutiaCount, 40);
  // The merged template matches every capture.
  const Template result(buffer_.begin(), buffer_.begin() + merged.length);
  for (const Template* capture : {&t0_, &t1_, &t2_}) EXPECT_EQ(kEngineOk, VerifyCall(result.data(), capture->data()));
  EXPECT_EQ(kEngineNoMatch, VerifyCall(result.data(), otherA_.data()));
}

TEST_F(TemplateMerge, AMinutiaOfOneCaptureOnlyIsLeftOut) {
  auto withExtra = testing::CopyOf(*finger_);
  const Minutia extra{500, 500, kBifurcation, 17, 5, 120};  // far from all others
  withExtra->minutiae[withExtra->minutiaCount++] = extra;
  // Only the first template holds the extra minutia, so it has one capture behind it where the
  // merge needs two. No merged minutia may lie within Manhattan distance 20 of it.
  const Merged merged = Generalize(TemplateOf(*withExtra), t0_, t0_, 23);
  ASSERT_GE(merged.result, 0);
  for (int i = 0; i < merged.record->minutiaCount; ++i) {
    EXPECT_GT(std::abs(merged.record->minutiae[i].x - extra.x) + std::abs(merged.record->minutiae[i].y - extra.y), 20);
  }
}

TEST_F(TemplateMerge, ATemplateOfAnotherFinger) {
  // Mode 24 ignores the third template.
  EXPECT_EQ(0, Generalize(t0_, t1_, otherA_, 24).result);
  // Strict mode names the misfit, tolerant mode merges the other two.
  struct Case {
    int oddPosition;
    int strictResult;
  };
  // The test pairs strict codes -112, -113 and -114 with a misfit in the first, second and third
  // position. A tolerant result is a reference index and must never be the misfit's position.
  for (const Case& c : {Case{0, -112}, Case{1, -113}, Case{2, -114}}) {
    Template inputs[3] = {t0_, t1_, t2_};
    inputs[c.oddPosition] = otherA_;
    const Merged strict = Generalize(inputs[0], inputs[1], inputs[2], 23);
    EXPECT_EQ(c.strictResult, strict.result);
    // A strict failure still writes the seven-byte empty template.
    EXPECT_EQ(7, strict.length);
    const Merged tolerant = Generalize(inputs[0], inputs[1], inputs[2], 22);
    ASSERT_GE(tolerant.result, 0) << c.oddPosition;
    EXPECT_NE(c.oddPosition, tolerant.result);
    EXPECT_GE(tolerant.record->minutiaCount, 20);
  }
}

TEST_F(TemplateMerge, AReplacedTemplateBringsNoLinksOfTheCaptureItReplaced) {
  // T1 and T2 each hold a part of T0 and overlap in a few minutiae only: both
  // agree with T0 but not with each other, so one of them is replaced by a
  // copy of another. Pairs found with the replaced capture must not be read
  // as pairs of the copy: every merged minutia stays on one of T0's.
  auto firstPart = testing::CopyOf(*finger_);
  auto secondPart = testing::CopyOf(*finger_);
  // firstPart keeps minutiae 0 to 21 and secondPart keeps 18 to 39, so the two share only indices
  // 18 to 21.
  firstPart->minutiaCount = 22;
  secondPart->minutiaCount = 0;
  for (int i = 18; i < finger_->minutiaCount; ++i)
    secondPart->minutiae[secondPart->minutiaCount++] = finger_->minutiae[i];
  // For this split, strict mode reports the third template as the misfit.
  EXPECT_EQ(-114, Generalize(t0_, TemplateOf(*firstPart), TemplateOf(*secondPart), 23).result);
  const Merged merged = Generalize(t0_, TemplateOf(*firstPart), TemplateOf(*secondPart), 22);
  ASSERT_GE(merged.result, 0);
  ASSERT_GT(merged.record->minutiaCount, 10);
  for (int i = 0; i < merged.record->minutiaCount; ++i) {
    const Minutia& m = merged.record->minutiae[i];
    bool onAMinutia = false;
    for (int k = 0; k < finger_->minutiaCount; ++k) {
      onAMinutia |= std::abs(finger_->minutiae[k].x - m.x) <= 1 && std::abs(finger_->minutiae[k].y - m.y) <= 1;
    }
    EXPECT_TRUE(onAMinutia) << "merged minutia " << i << " at " << m.x << ", " << m.y;
  }
}

TEST_F(TemplateMerge, FailuresStillWriteAnEmptyTemplate) {
  struct Case {
    uint8_t mode;
    const Template* t1;
    int result;
  };
  const Case cases[] = {
      {22, &otherA_, -111}, {23, &otherA_, -111}, {24, &otherA_, -111}, {25, &t0_, -115}, {0, &t0_, -115}};
  for (const Case& c : cases) {
    const Merged merged = Generalize(t0_, *c.t1, otherB_, c.mode);
    EXPECT_EQ(c.result, merged.result) << int(c.mode);
    EXPECT_EQ(7, merged.length);
    EXPECT_EQ((Template{0x00, 0x00, 0x00, 0x08, 0x80, 0x00, 0x00}), Empty());
  }
}

TEST_F(TemplateMerge, InputAndOutputErrors) {
  Template malformed = t1_;
  // Changing only the first byte is enough for the second template to be rejected as malformed.
  malformed[0] = 0x40;
  EXPECT_EQ(kEngineMalformedTemplate, Generalize(t0_, malformed, t2_, 22).result);
  const uint8_t* templs[3] = {t0_.data(), t1_.data(), t2_.data()};
  unsigned long length = 0;
  EXPECT_EQ(kEngineNullPointer, GeneralizeCall(templs, nullptr, &length, 22));
  // After IdentifyStartCall succeeds, GeneralizeCall is refused with the identification-state
  // code.
  ASSERT_EQ(kEngineOk, IdentifyStartCall(t0_.data()));
  EXPECT_EQ(kEngineIdentificationState, GeneralizeCall(templs, buffer_.data(), &length, 22));
}

}  // namespace
}  // namespace kvr::engine
