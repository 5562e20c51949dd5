// Extraction must not change a single byte when its stages are reworked for
// speed: every template, quality value, stage image and image handed back is
// folded into one digest per group of images and compared with the digest the
// engine gave before the rework. A mismatch names the group; rerun with the
// environment variable KVR_DIGEST_EACH=1 to see the digest of every image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sdk/engine/api/engine_calls.h"
#include "sdk/engine/api/engine_state.h"
#include "sdk/engine/minutiae/feature_extraction.h"
#include "sdk/engine/minutiae/synthetic_finger_for_test.h"
#include "sdk/engine/preprocessing/wide_lanes.h"
#include "sdk/engine/template/template_codec.h"

namespace kvr::engine {
namespace {

const std::string kDataFolder = std::string(KVR_SOURCE_DIR) + "/../shared/data/fingerprints/";
const char* const kSets[] = {"FVC2002_DB1_B", "FVC2002_DB2_B", "FVC2002_DB3_B", "FVC2002_DB4_B"};

// FNV-1a, 64 bits: enough to notice any change, and the same on every build.
class Digest {
 public:
  void Add(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) value_ = (value_ ^ bytes[i]) * 0x100000001B3ull;
  }
  void Add(int32_t number) { Add(&number, sizeof number); }
  void Add(const GreyImage& image) {
    Add(image.width);
    Add(image.height);
    Add(image.pixels.data(), image.pixels.size());
  }
  std::string Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value_));
    return text;
  }

 private:
  uint64_t value_ = 0xCBF29CE484222325ull;
};

bool ReadPgm(const std::string& path, GreyImage& image) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  int width = 0, height = 0, maximum = 0;
  bool read = std::fscanf(file, "P5 %d %d %d", &width, &height, &maximum) == 3 && width > 0 && height > 0 &&
              width <= 4096 && height <= 4096 && std::fgetc(file) != EOF;
  if (read) {
    image = GreyImage(width, height);
    read = std::fread(image.pixels.data(), 1, image.pixels.size(), file) == image.pixels.size();
  }
  std::fclose(file);
  return read;
}

bool DataAvailable() {
  GreyImage probe;
  return ReadPgm(kDataFolder + "FVC2002_DB1_B/101_1.pgm", probe);
}

GreyImage SetImage(const std::string& set, int finger, int impression) {
  GreyImage image;
  const std::string path = kDataFolder + set + "/" + std::to_string(finger) + "_" + std::to_string(impression) + ".pgm";
  EXPECT_TRUE(ReadPgm(path, image)) << path;
  return image;
}

// The device's frame size, cut from the centre of the first image of the first set.
GreyImage DeviceFrame() {
  GreyImage source = SetImage(kSets[0], 101, 1);
  GreyImage frame(280, 320);
  const int left = (source.width - 280) / 2, top = (source.height - 320) / 2;
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 280; ++x) frame.at(x, y) = source.at(left + x, top + y);
  return frame;
}

EngineContext DefaultSettings() {
  EngineContext settings;
  InitialiseEngineContext(settings);
  // The record then carries the field and singular points too, so they are
  // covered; nothing else in extraction depends on these two switches.
  settings.storeOrientationField = 1;
  settings.storeSingularPoints = 1;
  return settings;
}

// Everything one extraction produces.
std::string AddExtraction(Digest& digest, const GreyImage& image, const EngineContext& settings) {
  auto record = std::make_unique<FeatureRecord>();
  ExtractionStages stages;
  ExtractionResult result = ExtractFeatures(image, settings, *record, &stages);
  std::vector<uint8_t> templ(kMaxTemplateSize);
  const int length = WriteTemplate(*record, templ.data());
  Digest own;
  for (Digest* target : {&digest, &own}) {
    target->Add(length);
    if (length > 0) target->Add(templ.data(), static_cast<size_t>(length));
    target->Add(result.quality);
    target->Add(record->clarity);
    target->Add(result.outputImage);
    target->Add(stages.normalised);
    target->Add(stages.directions);
    target->Add(stages.binary);
    target->Add(stages.skeleton);
  }
  return own.Hex();
}

bool ShowEach() { return std::getenv("KVR_DIGEST_EACH") != nullptr; }

std::string DigestOfImages(const std::vector<std::pair<std::string, GreyImage>>& images) {
  Digest digest;
  const EngineContext settings = DefaultSettings();
  for (const auto& [name, image] : images) {
    std::string own = AddExtraction(digest, image, settings);
    if (ShowEach()) std::printf("%s %s\n", name.c_str(), own.c_str());
  }
  return digest.Hex();
}

class WithImages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DataAvailable()) GTEST_SKIP() << "public fingerprint images not found under " << kDataFolder;
  }
};

// The tests below run once per copy of the vectorised loops this build has,
// each copy kept to its lanes through the whole extraction.
class ExtractionDigest : public WithImages, public ::testing::WithParamInterface<Lanes> {
 protected:
  void SetUp() override {
    WithImages::SetUp();
    LaneCeiling() = GetParam();
  }
  void TearDown() override { LaneCeiling() = Lanes::kAvx512; }
};

std::string LaneName(const ::testing::TestParamInfo<Lanes>& info) {
  const char* const names[] = {"SSE2", "AVX2", "AVX512"};
  return names[static_cast<int>(info.param)];
}

#if KVR_WIDE_LANES
INSTANTIATE_TEST_SUITE_P(Lanes, ExtractionDigest, ::testing::Values(Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2),
                         LaneName);
#else
INSTANTIATE_TEST_SUITE_P(Lanes, ExtractionDigest, ::testing::Values(Lanes::kSse2), LaneName);
#endif

#ifdef KVR_FULL_EXTRACTION_DIGEST
// All 80 images of each development set, one test per set so that they can
// run side by side. Only in the optimised native build: under the sanitizers
// and Wine the first impressions below stand in.
class EveryImageOfASet : public WithImages, public ::testing::WithParamInterface<int> {};

TEST_P(EveryImageOfASet, MatchesTheRecordedDigest) {
  const char* const expected[] = {"7cec61306e651ca0", "ccffb356449b4cec", "e7c9281cc1d2f85c", "90bfadc00a5e53c8"};
  const int set = GetParam();
  std::vector<std::pair<std::string, GreyImage>> images;
  for (int finger = 101; finger <= 110; ++finger)
    for (int impression = 1; impression <= 8; ++impression)
      images.emplace_back(std::to_string(finger) + "_" + std::to_string(impression),
                          SetImage(kSets[set], finger, impression));
  EXPECT_EQ(DigestOfImages(images), expected[set]) << kSets[set];
}

INSTANTIATE_TEST_SUITE_P(DevelopmentSets, EveryImageOfASet, ::testing::Range(0, 4));
#endif

TEST_P(ExtractionDigest, FirstImpressionOfEachSet) {
  std::vector<std::pair<std::string, GreyImage>> images;
  for (const char* set : kSets) images.emplace_back(set, SetImage(set, 101, 1));
  EXPECT_EQ(DigestOfImages(images), "7d40db80afe52b77");
}

// The entry point on the device's frame, with every choice of image handed
// back, and the template exactly as the caller receives it.
TEST_P(ExtractionDigest, DeviceFrameThroughTheEntryPoint) {
  ResetEngineState();
  ASSERT_EQ(InitializeCall(), 0);
  const GreyImage frame = DeviceFrame();
  Digest digest;
  for (int writeBack = 0; writeBack <= 3; ++writeBack) {
    ASSERT_EQ(SetParameterCall(10002, static_cast<uintptr_t>(writeBack)), 0);
    std::vector<uint8_t> image = frame.pixels, templ(kMaxTemplateSize);
    unsigned long length = 0;
    digest.Add(ExtractCall(frame.width, frame.height, image.data(), templ.data(), &length));
    digest.Add(static_cast<int32_t>(length));
    digest.Add(templ.data(), length);
    digest.Add(image.data(), image.size());
  }
  ResetEngineState();
  EXPECT_EQ(digest.Hex(), "b925c88de2fa7810");
}

// Switches and shapes that the development sets with default settings never
// reach: each changes which stages run or how they meet the image's edges.
TEST_P(ExtractionDigest, RarerPaths) {
  const GreyImage frame = DeviceFrame();
  GreyImage canvas(640, 480, 255);   // the frame on a white page, for cropping
  GreyImage margins(440, 320, 240);  // bright strips left and right of the frame, for margin filling
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) canvas.at(x + 200, y + 90) = margins.at(x + 80, y) = frame.at(x, y);
  GreyImage noise(37, 53);
  uint32_t state = 12345;
  for (uint8_t& pixel : noise.pixels) {
    state = state * 1103515245u + 12345u;
    pixel = static_cast<uint8_t>(state >> 24);
  }
  GreyImage whorl(300, 300);
  for (int y = 0; y < whorl.height; ++y)
    for (int x = 0; x < whorl.width; ++x) {
      double r = std::hypot(x - 150.0, y - 100.0);
      whorl.at(x, y) = static_cast<uint8_t>(128 + 100 * std::cos(r * 2 * 3.14159265 / 9.0));
    }
  const GreyImage breaks = testing::RidgesWithBreaks(280, 320);
  GreyImage smallest(16, 16);
  std::copy_n(noise.pixels.begin(), smallest.pixels.size(), smallest.pixels.begin());
  const GreyImage white(100, 120, 255);

  struct Case {
    const char* name;
    const GreyImage* image;
    std::function<void(EngineContext&)> change;
  };
  const std::vector<Case> cases = {
      {"crop to finger", &canvas, [](EngineContext& s) { s.cropToFinger = 1; }},
      {"bright margin fill", &margins, [](EngineContext& s) { s.brightMarginFill = 1; }},
      {"noise flattening and extra means", &frame,
       [](EngineContext& s) { s.noiseFlattening = s.extraInputMean = s.extraNormalisedMean = 1; }},
      {"second orientation method", &frame, [](EngineContext& s) { s.secondOrientationMethod = 1; }},
      {"mean binarisation", &frame, [](EngineContext& s) { s.adaptiveBinarisation = 0; }},
      {"four-direction ridge smoothing", &frame, [](EngineContext& s) { s.ridgeSmoothingVariant = 1; }},
      {"gradient pass counts", &frame,
       [](EngineContext& s) {
         s.fourDirectionEstimate = 0;
         s.extraSmoothingPasses = 3;
       }},
      {"no smoothing", &frame,
       [](EngineContext& s) { s.ridgeSmoothingIterations = s.extraSmoothingPasses = s.baseSmoothingPasses = 0; }},
      {"no deviation or density", &frame, [](EngineContext& s) { s.computeDeviation = s.computeDensity = 0; }},
      {"noise", &noise, [](EngineContext&) {}},
      {"smallest image", &smallest, [](EngineContext&) {}},
      {"whorl", &whorl, [](EngineContext&) {}},
      {"ridges with breaks", &breaks, [](EngineContext&) {}},
      {"white", &white, [](EngineContext&) {}},
  };

  Digest digest;
  for (const Case& c : cases) {
    EngineContext settings = DefaultSettings();
    c.change(settings);
    std::string own = AddExtraction(digest, *c.image, settings);
    if (ShowEach()) std::printf("%s %s\n", c.name, own.c_str());
  }
  EXPECT_EQ(digest.Hex(), "37af3651490b1e5f");
}

#if KVR_WIDE_LANES
// Every copy of the vectorised loops must give the same bytes on any input,
// not only on prints: ridge fields that turn, flat patches and noise, at
// random sizes and with random window radii, so that rows shorter than a lane
// group, clipped windows and sums near each path's limits all occur.
TEST(LaneCopies, AgreeOnRandomImagesAndRadii) {
#ifdef KVR_FULL_EXTRACTION_DIGEST
  constexpr int kRounds = 24;
#else
  constexpr int kRounds = 6;  // the sanitizers' build, ten times slower, still checks memory on odd sizes
#endif
  std::mt19937 random(20261216);
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int round = 0; round < kRounds; ++round) {
    GreyImage image(uniform(16, 320), uniform(16, 320));
    const double turnX = uniform(-20, 20) / 2000.0, turnY = uniform(-20, 20) / 2000.0, start = uniform(0, 179);
    const double whorl = uniform(0, 2) / 2.0, period = uniform(5, 14), amplitude = uniform(10, 127);
    const int mean = uniform(60, 200), noise = uniform(0, 60);
    const double centreX = uniform(0, image.width), centreY = uniform(0, image.height);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const double angle = (start + turnX * x * 180 + turnY * y * 180) * 3.14159265 / 180 +
                             whorl * std::atan2(y - centreY, x - centreX);
        const double phase = (x * std::cos(angle) + y * std::sin(angle)) * 2 * 3.14159265 / period;
        const int grey = mean + static_cast<int>(amplitude * std::cos(phase)) + uniform(-noise, noise);
        image.at(x, y) = static_cast<uint8_t>(std::clamp(grey, 0, 255));
      }
    for (int patch = uniform(0, 4); patch > 0; --patch) {
      const int left = uniform(0, image.width - 1), top = uniform(0, image.height - 1);
      const int right = std::min(image.width, left + uniform(1, 120)), bottom = std::min(image.height, top + uniform(1, 120));
      const int kind = uniform(0, 3);
      for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
          image.at(x, y) = static_cast<uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? mean : uniform(0, 255));
    }
    EngineContext settings = DefaultSettings();
    int32_t* const radii[] = {&settings.backgroundMeanRadius,         &settings.pixelOrientationRadius,
                              &settings.segmentationRadius,           &settings.ridgeDensityRadius,
                              &settings.densityMapSmoothingRadius,    &settings.smallBinarisationRadius,
                              &settings.mediumBinarisationRadius,     &settings.largeBinarisationRadius,
                              &settings.ridgeSmoothingOrientationRadius, &settings.directionalSmoothingRadius};
    for (int32_t* radius : radii)
      if (uniform(0, 3) == 0) *radius = uniform(0, 70);
    if (uniform(0, 4) == 0) settings.secondOrientationMethod = 1;
    if (uniform(0, 4) == 0) settings.ridgeSmoothingVariant = 1;
    if (uniform(0, 4) == 0) settings.fourDirectionEstimate = 0;
    if (uniform(0, 4) == 0) settings.adaptiveBinarisation = 0;

    std::string digests[3];
    for (Lanes lanes : {Lanes::kSse2, Lanes::kAvx2, Lanes::kAvx512}) {
      LaneCeiling() = lanes;
      Digest digest;
      digests[static_cast<int>(lanes)] = AddExtraction(digest, image, settings);
    }
    LaneCeiling() = Lanes::kAvx512;
    EXPECT_EQ(digests[1], digests[0]) << "AVX2 against SSE2, round " << round;
    EXPECT_EQ(digests[2], digests[0]) << "AVX-512 against SSE2, round " << round;
  }
}
#endif

}  // namespace
}  // namespace kvr::engine
