/*
 * Checks the quality rule for each orientation method, and that FinishExtraction writes the
 * template even when the quality test fails.
 */
#include "sdk/engine/api/extraction_result.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/engine/template/engine_results.h"
#include "sdk/engine/template/template_codec.h"

namespace kvr::engine {
namespace {

TEST(ExtractionResult, QualityTestByMethod) {
  struct Case {
    int32_t returnQuality;
    int32_t secondMethod;
    int quality;
    int result;
  };
  // Defaults: minimum quality 100 (first method), maximum 120 (second method).
  const Case cases[] = {
      {1, 0, 77, 77},
      {1, 1, 200, 200},
      {0, 0, 99, kEngineQualityTooLow},
      {0, 0, 100, kEngineOk},
      {0, 1, 121, kEngineQualityTooLow},
      {0, 1, 120, kEngineOk},
      {0, 1, 0, kEngineOk},
  };
  for (const Case& c : cases) {
    EngineContext context;
    context.returnQualityValue = c.returnQuality;
    context.secondOrientationMethod = c.secondMethod;
    EXPECT_EQ(c.result, QualityResult(context, c.quality))
        << c.returnQuality << " " << c.secondMethod << " " << c.quality;
  }
}

TEST(ExtractionResult, TemplateIsWrittenEvenWhenTheQualityTestFails) {
  EngineContext context;
  auto record = std::make_unique<FeatureRecord>();
  record->clarity = 9;
  std::vector<uint8_t> templ(kMaxTemplateSize);
  unsigned long length = 0;
  // Quality 3 fails the test, yet the record is still written as a 7-byte template that carries
  // clarity 9 at offset 1.
  EXPECT_EQ(kEngineQualityTooLow, FinishExtraction(context, 3, *record, templ.data(), &length));
  EXPECT_EQ(7u, length);
  EXPECT_EQ(9, templ[1]);

  // With a null buffer, the writer's null-pointer error is both returned and stored as the length.
  EXPECT_EQ(kEngineNullPointer, FinishExtraction(context, 150, *record, nullptr, &length));
  EXPECT_EQ(static_cast<unsigned long>(kEngineNullPointer), length);
}

}  // namespace
}  // namespace kvr::engine
