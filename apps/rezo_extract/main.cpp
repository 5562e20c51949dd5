// rezo_extract: extracts a fingerprint template from an image file and can
// save a picture of every extraction stage.
//
//   rezo_extract IMAGE.pgm [--template OUT] [--stages PREFIX] [--profile ID] [--set ID=VALUE]...
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "apps/rezo_extract/image_files.h"
#include "apps/rezo_extract/stage_pictures.h"
#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/context/parameter_table.h"
#include "sdk/engine/context/sensor_profiles.h"
#include "sdk/engine/minutiae/feature_extraction.h"
#include "sdk/engine/template/template_codec.h"

namespace {

using namespace kvr;

// Exit code 2 marks a command-line error, while 1 marks a failure reading the image or writing
// output.
int Usage() {
  std::fprintf(stderr,
               "usage: rezo_extract IMAGE.pgm [--template OUT] [--stages PREFIX] [--profile ID] [--set ID=VALUE]...\n"
               "  --template OUT   write the template bytes to OUT\n"
               "  --stages PREFIX  write PREFIXnormalised.png, orientation.png, mask.png, binary.png,\n"
               "                   skeleton.png and minutiae.png\n"
               "  --profile ID     apply a sensor profile (e.g. 800, 200401)\n"
               "  --set ID=VALUE   set an extraction parameter by its id (e.g. 10100=1)\n"
               "  --quiet          print the summary line only\n");
  return 2;
}

// Accepts only a whole base-10 number. Empty text, or any trailing character as in "12x", is
// refused.
bool ParseInteger(const std::string& text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && end && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  std::string imagePath, templatePath, stagePrefix;
  bool quiet = false;
  // Defaults are set first. --profile and --set then change them in command-line order, so a later
  // option overrides an earlier one.
  auto settings = std::make_unique<engine::EngineContext>();
  engine::InitialiseEngineContext(*settings);
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // Consumes the following argument as the option's value, and returns false when the option is
    // the last argument.
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string value;
    if (argument == "--template") {
      if (!next(&templatePath)) return Usage();
    } else if (argument == "--stages") {
      if (!next(&stagePrefix)) return Usage();
    } else if (argument == "--quiet") {
      quiet = true;
    } else if (argument == "--profile") {
      long id = 0;
      // An unparsable or unknown profile id stops the run before any image is read.
      if (!next(&value) || !ParseInteger(value, &id)) return Usage();
      const engine::SensorProfile* profile = engine::FindSensorProfile(static_cast<int32_t>(id));
      if (!profile) {
        std::fprintf(stderr, "rezo_extract: unknown profile %ld\n", id);
        return 2;
      }
      engine::ApplySensorProfile(*settings, *profile);
    } else if (argument == "--set") {
      long id = 0, number = 0;
      size_t equals = 0;
      if (!next(&value) || (equals = value.find('=')) == std::string::npos ||
          !ParseInteger(value.substr(0, equals), &id) || !ParseInteger(value.substr(equals + 1), &number))
        return Usage();
      const engine::ParameterDefinition* parameter = engine::FindParameter(static_cast<int32_t>(id));
      // Ids at or above 20000 are refused even when defined, which keeps --set to extraction
      // parameters.
      if (!parameter || id >= 20000) {
        std::fprintf(stderr, "rezo_extract: %ld is not an extraction parameter\n", id);
        return 2;
      }
      engine::SetParameterByRule(*settings, *parameter, static_cast<int32_t>(number));
    } else if (!argument.empty() && argument[0] == '-') {
      return Usage();
    } else if (imagePath.empty()) {
      imagePath = argument;
    } else {
      return Usage();
    }
  }
  if (imagePath.empty()) return Usage();

  engine::GreyImage image;
  std::string error;
  if (!apps::ReadPgm(imagePath, image, error)) {
    std::fprintf(stderr, "rezo_extract: %s\n", error.c_str());
    return 1;
  }
  // The engine context's own side limits are checked here, separately from the parser's
  // 32768-pixel cap.
  if (image.width < settings->minimumImageSide || image.height < settings->minimumImageSide ||
      image.width > settings->maximumImageSide || image.height > settings->maximumImageSide) {
    std::fprintf(stderr, "rezo_extract: image sides must lie in %d..%d\n", settings->minimumImageSide,
                 settings->maximumImageSide);
    return 1;
  }

  // An allocation failure anywhere in extraction, template writing or the stage pictures ends with
  // code 1 instead of an uncaught exception.
  try {
    auto record = std::make_unique<engine::FeatureRecord>();
    engine::ExtractionStages stages;
    engine::ExtractionResult result = engine::ExtractFeatures(image, *settings, *record, &stages);
    // The summary line is printed even with --quiet; only the per-minutia lines are suppressed.
    std::printf("%s: %dx%d quality %d clarity %d minutiae %d singular points %zu\n", imagePath.c_str(), image.width,
                image.height, result.quality, record->clarity, record->minutiaCount, stages.singularPoints.size());
    if (!quiet) {
      for (int i = 0; i < record->minutiaCount; ++i) {
        const engine::Minutia& m = record->minutiae[i];
        std::printf("  %4d %4d %s direction %3d deviation %3d density %3d\n", m.x, m.y,
                    m.kind == engine::kRidgeEnding ? "ending     " : "bifurcation", m.direction, m.deviation,
                    m.density);
      }
    }
    if (!templatePath.empty()) {
      // Written into a buffer of the largest template size, then cut to the length WriteTemplate
      // reports. A negative length means the writer failed.
      std::vector<uint8_t> bytes(engine::kMaxTemplateSize);
      int length = engine::WriteTemplate(*record, bytes.data());
      if (length < 0) {
        std::fprintf(stderr, "rezo_extract: the template writer failed with %d\n", length);
        return 1;
      }
      bytes.resize(static_cast<size_t>(length));
      if (!apps::WriteFile(templatePath, bytes)) {
        std::fprintf(stderr, "rezo_extract: cannot write %s\n", templatePath.c_str());
        return 1;
      }
    }
    // Stage pictures are written last, so a failure here still leaves any template file that was
    // already written.
    if (!stagePrefix.empty() && !apps::WriteStagePictures(stagePrefix, image, stages, *record)) {
      std::fprintf(stderr, "rezo_extract: cannot write the stage pictures at %s\n", stagePrefix.c_str());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "rezo_extract: out of memory\n");
    return 1;
  }
  return 0;
}
