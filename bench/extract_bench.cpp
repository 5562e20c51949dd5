// Extraction time per image: the device's 280 x 320 frame and the sizes of the
// public image sets. Reads one image of each set; a synthetic finger stands in
// where the data is missing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/finger_images.h"
#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/minutiae/feature_extraction.h"

namespace {

using kvr::bench::DeviceFrameFrom;
using kvr::bench::LoadPgm;
using kvr::engine::GreyImage;

GreyImage SyntheticFinger(int width, int height) {
  GreyImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double r = std::hypot(x - width / 2.0, y - height / 3.0);
      image.at(x, y) = static_cast<uint8_t>(128 + 100 * std::cos(r * 2 * 3.14159265 / 9.0));
    }
  return image;
}

GreyImage SetImage(const char* set, int width, int height) {
  GreyImage image = LoadPgm(std::string(KVR_FINGERPRINT_DATA_DIR) + "/" + set + "/101_1.pgm");
  return image.pixels.empty() ? SyntheticFinger(width, height) : image;
}

void RunExtraction(benchmark::State& state, const GreyImage& image) {
  kvr::engine::EngineContext settings;
  kvr::engine::InitialiseEngineContext(settings);
  settings.writeBackImage = 3;  // as the device layer asks
  auto record = std::make_unique<kvr::engine::FeatureRecord>();
  for (auto _ : state) {
    kvr::engine::ExtractionResult result = kvr::engine::ExtractFeatures(image, settings, *record);
    benchmark::DoNotOptimize(result.quality);
  }
  state.counters["minutiae"] = record->minutiaCount;
}

void BM_Extract280x320(benchmark::State& state) {
  // The centre of a 388 x 374 image cut to the device's frame size.
  RunExtraction(state, DeviceFrameFrom(SetImage("FVC2002_DB1_B", 388, 374)));
}
BENCHMARK(BM_Extract280x320)->Unit(benchmark::kMillisecond);

void BM_ExtractPublicSet(benchmark::State& state, const char* set, int width, int height) {
  GreyImage image = SetImage(set, width, height);
  state.SetLabel(std::to_string(image.width) + "x" + std::to_string(image.height));
  RunExtraction(state, image);
}
BENCHMARK_CAPTURE(BM_ExtractPublicSet, DB1, "FVC2002_DB1_B", 388, 374)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPublicSet, DB2, "FVC2002_DB2_B", 296, 560)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPublicSet, DB3, "FVC2002_DB3_B", 300, 300)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPublicSet, DB4, "FVC2002_DB4_B", 288, 384)->Unit(benchmark::kMillisecond);

}  // namespace
