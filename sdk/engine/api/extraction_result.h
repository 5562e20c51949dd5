// The end of an extraction: the result the caller sees for the image quality,
// and the template written from the extracted record.
#pragma once

#include <cstdint>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

// 0, the quality value itself (10001 on), or kEngineQualityTooLow.
int QualityResult(const EngineContext& context, int quality);

// Writes the record into templ and its length (or the writer's error) into
// templLen; returns the writer's error, else QualityResult. The template is
// written also when the quality test fails.
int FinishExtraction(const EngineContext& context, int quality, const FeatureRecord& record, uint8_t* templ,
                     unsigned long* templLen);

}  // namespace kvr::engine
