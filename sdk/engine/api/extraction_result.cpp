/*
 * Turns an extraction's quality into the result the caller sees and writes the template. A
 * negative result from the template writer outranks the quality result.
 */
#include "sdk/engine/api/extraction_result.h"

#include "sdk/engine/template/engine_results.h"
#include "sdk/engine/template/template_codec.h"

namespace kvr::engine {

int QualityResult(const EngineContext& context, int quality) {
  if (context.returnQualityValue != 0) return quality;
  // The second orientation method rates images the other way round: higher is worse.
  if (context.secondOrientationMethod != 0) return quality > context.maximumQuality ? kEngineQualityTooLow : kEngineOk;
  // With the first method, a quality below the minimum fails; for example, 99 against a minimum of
  // 100 gives kEngineQualityTooLow, while 100 itself passes.
  return quality < context.minimumQuality ? kEngineQualityTooLow : kEngineOk;
}

int FinishExtraction(const EngineContext& context, int quality, const FeatureRecord& record, uint8_t* templ,
                     unsigned long* templLen) {
  const int result = QualityResult(context, quality);
  const int written = WriteTemplate(record, templ);
  *templLen = static_cast<unsigned long>(static_cast<long>(written));
  return written < 0 ? written : result;
}

}  // namespace kvr::engine
