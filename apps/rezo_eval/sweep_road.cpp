/*
 * Runs each image of a set through a full emulated capture and then scores what came out.
 * SweepMachine brings up a virtual PC with one emulated sensor and Ridgeon started. SweepImage
 * sweeps each image over it with conditions from DrawSweep and captures a template through
 * KVRRX720Extract. EvaluateSweepRoad writes each image's covered band with BandView, runs the
 * enciphered templates through GenFeature and Identify1/2/3 for the engine's decisions, and scores
 * the same templates directly, deciphered with the loaded key, for raw scores and error rates.
 * ConfigureEngine must come before RawScores and the stitched-image check, and FinalizeCall after
 * both.
 */
#include "apps/rezo_eval/sweep_road.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "emulator/emulated_device.h"
#include "emulator/finger_image.h"
#include "platform/platform.h"
#include "platform/sim/virtual_pc.h"
#include "sdk/device/capture/sweep_capture.h"
#include "sdk/device/capture/sweep_stitching.h"
#include "sdk/device/capture/template_protection.h"
#include "sdk/device/exports/ridgeon_exports.h"
#include "sdk/device/library_lifecycle.h"
#include "sdk/device/ridgeon_state.h"
#include "sdk/engine/api/engine_calls.h"
#include "testing/fingerprint_disk.h"
#include "testing/recorded_sweep.h"
#include "usbutil/kvrusb_builtin.h"

namespace kvr::apps {
namespace {

namespace fs = std::filesystem;
using Template = std::vector<uint8_t>;
// Used as the decision threshold for both error rates and written back as parameter 200 once
// RawScores has dropped it to 0. ConfigureEngine also sets 48, so the two values must change
// together.
constexpr int kEngineThreshold = 48;
// Impressions 1 to this count are merged into a finger's reference, and later impressions are its
// candidates. The GenFeature call fills exactly three slots, so it assumes this is 3.
constexpr int kEnrolmentImpressions = 3;
constexpr uint32_t kTimeoutMs = 60000;

// A virtual PC running Windows XP with one emulated fingerprint disk on its
// hub, Ridgeon started and the sensor found and calibrated.
class SweepMachine {
 public:
  // Undoes Start in reverse order and also copes with a Start that stopped partway. Ridgeon is
  // ended only if it started, and folder removal ignores errors so a failure there does not throw.
  ~SweepMachine() {
    if (started_) device::EndRidgeon();
    device::ResetRidgeonState();
    platform::UsePlatformForTests(nullptr);
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  // The order matters. Registry settings go in before the platform is handed over. The device is
  // created, given its medium, plugged in and settled before StartRidgeon. The sensor is opened
  // last and must return exactly 1. Each failure fills `error` (Create fills it itself) and leaves
  // cleanup to the destructor.
  bool Start(int sensorModel, const std::string& settingsFile, std::string& error) {
    // The host's waits cost little; its work, even on a loaded machine, stays
    // far inside the capture's time-out.
    pc_.Clock().RunAt(5);
    // `in` fails when the file cannot be opened, so a missing settings file reports the same error
    // as one the registry rejects.
    std::ifstream in(settingsFile);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || !pc_.Registry().ImportRegText(text.str())) {
      error = "cannot import the delivered settings from " + settingsFile;
      return false;
    }
    usbutil::ProvideKvrusbModule(pc_.Hardware());
    platform::UsePlatformForTests(&pc_.AsPlatform());
    // A random suffix gives each machine its own device folder, which the destructor removes.
    folder_ = (fs::temp_directory_path() / ("kvr-sweep-road-" + std::to_string(std::random_device()()))).string();
    auto settings = emulator::DeviceSettings::Defaults(kvr::testing::kCapacity);
    settings.sensorModel = sensorModel;
    auto made = emulator::EmulatedDevice::Create(folder_ + "/device", settings, &error, &clock_);
    if (!made) return false;
    if (!kvr::testing::WriteFingerprintDiskMedium(*made, 1)) {
      error = "cannot write the emulated disk's medium";
      return false;
    }
    device_ = std::move(made);
    if (!pc_.Plug(1, device_) || !pc_.Settle()) {
      error = "the virtual PC did not take the device";
      return false;
    }
    pc_.SetRelease(platform::sim::WindowsRelease::XpSp2);
    pc_.SetUser(platform::sim::UserKind::Administrator);
    device::ResetRidgeonState();
    started_ = device::StartRidgeon("C:\\Host\\Ridgeon.dll");
    // OpenSensor is not called when Ridgeon failed to start, and 0 then appears in the error text.
    const int opened = started_ ? KVRRX720OpenSensor() : 0;
    if (opened != 1) {
      error = "Ridgeon did not open the sensor (" + std::to_string(opened) + ")";
      return false;
    }
    return true;
  }

  emulator::EmulatedDevice& Device() { return *device_; }

 private:
  platform::sim::VirtualPc pc_;
  // The sensor's frames cost no time: an evaluation wants figures, not the
  // sensor's pace (frames per second therefore say nothing here).
  emulator::ManualClock clock_;
  std::shared_ptr<emulator::EmulatedDevice> device_;
  std::string folder_;
  // Set only when StartRidgeon succeeded, so the destructor ends Ridgeon only then.
  bool started_ = false;
};

// How a person sweeps: the finger rests with the top of its print on the
// strip for a moment, then slides down at a speed the sensor model can follow, with a
// little sideways drift and wobble, not quite centred, pressing more or less
// firmly. Model 721 compares 4-line strips, two frames apart at first, so
// its sweeps are slower.
emulator::FingerPlacement DrawSweep(std::mt19937& random, int sensorModel, double dpi,
                                    const emulator::PrintExtent& print) {
  // Each call draws exactly seven values from `random` in this order. Changing the order or the
  // count changes every later image's sweep for a given seed.
  auto uniform = [&random](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  emulator::FingerPlacement finger;
  finger.present = true;
  finger.dpi = dpi;
  finger.centreOnPrint = true;
  finger.rowsPerFrame = sensorModel == 721 ? uniform(1.0, 1.5) : uniform(2.5, 5.0);
  finger.driftColumnsPerFrame = uniform(-0.05, 0.05);
  finger.jitterRows = uniform(0, 0.3);
  finger.pressure = uniform(0.8, 1.0);
  finger.columnOffset = uniform(-8, 8);
  // Truncating a draw from [40, 100) gives 40 to 99 still frames.
  finger.stillFrames = static_cast<int>(uniform(40, 100));
  // Starts 16 rows inside the top of the print that FindPrint located.
  finger.startRow = print.firstRow + 16;
  return finger;
}

// A person whose sweep was too short (-4) sweeps again, with new conditions.
constexpr int kAttempts = 3;

// Sweeps one image until a capture is not too short, or until kAttempts sweeps have been made. It
// fills `outcome` with the last attempt's conditions and result, `enciphered` with its template
// (emptied on failure), and the band origin and sensor-resolution image the band is cut from.
// Returns false only when the image file cannot be read; a failed capture still returns true.
bool SweepImage(SweepMachine& machine, const FingerImage& image, const SweepRoadOptions& options,
                std::mt19937& random, SweepOutcome& outcome, Template& enciphered, int& bandRow, int& bandColumn,
                emulator::GreyImage& atSensorResolution, std::string& error) {
  emulator::GreyImage raw;
  if (!emulator::ReadPgm(image.path, &raw, &error)) return false;
  // The print extent is measured on the resampled, background-levelled image, but the device is
  // handed the raw image together with options.dpi.
  atSensorResolution = emulator::ResampleToSensor(raw, options.dpi);
  const emulator::PrintExtent print = emulator::FindPrint(emulator::LevelBackground(atSensorResolution));
  std::vector<uint8_t> preview(150 * 150), token(9216);
  // Once attempts reaches 3 the loop ends whatever the result, so the result can still be -4.
  for (outcome.attempts = 1;; ++outcome.attempts) {
    emulator::FingerPlacement finger = DrawSweep(random, options.sensorModel, options.dpi, print);
    outcome.rowsPerFrame = finger.rowsPerFrame;
    outcome.driftColumnsPerFrame = finger.driftColumnsPerFrame;
    outcome.columnOffset = finger.columnOffset;
    machine.Device().PlaceFingerImage(finger, raw);
    // Zeroed before each attempt so nothing from a failed attempt stays in the buffer.
    enciphered.assign(device::kProtectedTemplateBytes, 0);
    unsigned long length = 0;
    outcome.result = KVRRX720Extract(preview.data(), token.data(), enciphered.data(), &length, kTimeoutMs);
    if (outcome.result != -4 || outcome.attempts == kAttempts) break;
  }
  int32_t value = 0;
  KVRRX720SetMode(897, &value, nullptr);
  outcome.status = value;
  // An empty template marks a failed capture. Enrolment skips it, Identify2 is never called with
  // it, and every raw score involving it is 0.
  if (outcome.result != 1) enciphered.clear();

  const auto& sweep = machine.Device().LastSweep();
  // Restitches the frames the device recorded for the last attempt, using Ridgeon's framesPerRead,
  // to rebuild the image the host built.
  const device::StitchedSweep stitched = kvr::testing::StitchRecordedSweep(
      sweep.raw, sweep.frameBytes, options.sensorModel, device::Ridgeon().link.framesPerRead);
  outcome.rowsStitched = stitched.rows;
  outcome.stitched = stitched.image;
  // Stitching places a frame's rows once a later frame has shown how far the
  // finger moved: the first rows placed are those after the first frame.
  bandRow = static_cast<int>(std::lround(sweep.firstRow)) + (options.sensorModel == 721 ? 8 : 16);
  bandColumn = static_cast<int>(std::lround(sweep.firstColumn));
  return true;
}

// Sets the engine as the device layer does, with raw scores.
bool ConfigureEngine(std::string& error) {
  // A nonzero return is treated as an engine that is already running; the parameters below are
  // applied only to a fresh one.
  if (engine::InitializeCall() != 0) {
    error = "the engine is already initialised";
    return false;
  }
  // Id 200 is the match threshold that RawScores lowers and restores; its 48 equals
  // kEngineThreshold.
  const std::pair<int, int> calls[] = {{10002, 3}, {10001, 1}, {200, 48}, {300, 48}, {1000, 800}, {20001, 1}};
  for (const auto& [id, value] : calls) {
    if (engine::SetParameterCall(id, static_cast<uintptr_t>(value)) < 0) {
      error = "setting engine parameter " + std::to_string(id) + " failed";
      // On failure the engine is finalised here; on success the caller owns the FinalizeCall.
      engine::FinalizeCall();
      return false;
    }
  }
  return true;
}

// Raw scores with the match threshold at 0; absent templates score 0.
bool RawScores(const std::vector<std::pair<const Template*, const Template*>>& comparisons,
               std::vector<int>& scores, std::string& error) {
  // With the threshold at 0, VerifyCall returns the score itself. A negative value is therefore
  // treated as an engine failure, not as a low score.
  if (engine::SetParameterCall(200, 0) < 0) {
    error = "setting the match threshold failed";
    return false;
  }
  scores.clear();
  for (const auto& [reference, candidate] : comparisons) {
    int score = 0;
    // A null or empty template scores 0 without reaching the engine, which keeps `scores` aligned
    // one-for-one with `comparisons`.
    if (reference && candidate && !reference->empty() && !candidate->empty()) {
      score = engine::VerifyCall(reference->data(), candidate->data());
      if (score < 0) {
        error = "verification failed with " + std::to_string(score);
        return false;
      }
    }
    scores.push_back(score);
  }
  // A failed restore of the threshold makes the whole call fail, even though `scores` is complete.
  return engine::SetParameterCall(200, kEngineThreshold) == 0;
}

// Works on a copy because DecipherTemplate works in place. An empty template stays empty, so a
// failed capture is still recognisable after deciphering.
Template Deciphered(const Template& enciphered, const device::TemplateKey& key) {
  Template plain = enciphered;
  if (!plain.empty()) device::DecipherTemplate(key, plain.data());
  return plain;
}

}  // namespace

// Starts from an all-white frame, so source rows and columns outside the image, and frame rows
// past `rows`, stay white. Example: firstRow -3 leaves the top three frame rows white, and
// firstColumn 300 on a 320-wide image fills only the first 20 band columns.
std::vector<uint8_t> BandView(const std::vector<uint8_t>& pixels, int width, int height, int firstRow,
                              int firstColumn, int rows) {
  std::vector<uint8_t> view(device::kImageBytes, 255);
  for (int r = 0; r < std::min(rows, device::kImageHeight); ++r) {
    const int y = firstRow + r;
    if (y < 0 || y >= height) continue;
    for (int x = 0; x < device::kLinePixels; ++x) {
      const int column = firstColumn + x;
      if (column >= 0 && column < width)
        view[static_cast<size_t>(r) * device::kImageWidth + 44 + x] = pixels[static_cast<size_t>(y) * width + column];
    }
  }
  return view;
}

// Returns false with `error` at the first failure, leaving `result` only partly filled.
bool EvaluateSweepRoad(const std::vector<FingerImage>& all, const SweepRoadOptions& options, SweepRoadResult& result,
                       std::string& error) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> fingers;
  result.images.clear();
  for (const FingerImage& image : all) {
    // `fingers` lists distinct finger ids in order of first appearance. An image is kept while at
    // most onlyFingers distinct ids have appeared up to it, which for a set grouped by finger
    // means the first onlyFingers fingers.
    if (std::find(fingers.begin(), fingers.end(), image.finger) == fingers.end()) fingers.push_back(image.finger);
    if (options.onlyFingers <= 0 || static_cast<int>(fingers.size()) <= options.onlyFingers)
      result.images.push_back(image);
  }
  const auto& images = result.images;
  if (options.bandFolder.empty()) {
    error = "no folder for the band views";
    return false;
  }
  SweepMachine machine;
  if (!machine.Start(options.sensorModel, options.settingsFile, error)) return false;
  const std::optional<device::TemplateKey> key = device::LoadTemplateKey();
  if (!key) {
    error = "the template key setting is missing";
    return false;
  }
  std::error_code made;
  // Errors are ignored here; an unusable folder shows up later as a WritePgm failure.
  fs::create_directories(options.bandFolder, made);

  // Every image swept and captured, and its band written for the direct road.
  std::mt19937 random(options.seed);
  std::vector<Template> enciphered(images.size());
  result.sweeps.assign(images.size(), SweepOutcome());
  result.bandImages.clear();
  for (size_t i = 0; i < images.size(); ++i) {
    int bandRow = 0, bandColumn = 0;
    emulator::GreyImage sensorImage;
    if (!SweepImage(machine, images[i], options, random, result.sweeps[i], enciphered[i], bandRow, bandColumn,
                    sensorImage, error))
      return false;
    const int rows = result.sweeps[i].rowsStitched > 0 ? result.sweeps[i].rowsStitched : device::kImageHeight;
    emulator::GreyImage band;
    band.width = device::kImageWidth;
    band.height = device::kImageHeight;
    band.pixels = BandView(sensorImage.pixels, sensorImage.width, sensorImage.height, bandRow, bandColumn, rows);
    const std::string path = options.bandFolder + "/" + fs::path(images[i].path).filename().string();
    if (!emulator::WritePgm(path, band, &error)) return false;
    result.bandImages.push_back({images[i].finger, images[i].impression, path});
  }

  // The enrolment road through the exports: GenFeature merges impressions
  // 1-3 (it deciphers its inputs in place: copies go in), then Identify1
  // opens an identification with the merged template, Identify2 decides on
  // each sweep of impressions 4-8, and Identify3 closes it.
  std::map<int, std::vector<size_t>> byFinger;
  // std::map orders fingers by id, so identification and the enrolled score list both run in
  // ascending finger order.
  for (size_t i = 0; i < images.size(); ++i) byFinger[images[i].finger].push_back(i);
  std::map<int, Template> merged;
  result.enrolmentFailures = 0;
  for (const auto& [finger, indices] : byFinger) {
    std::vector<Template> copies;
    for (size_t i : indices)
      if (images[i].impression <= kEnrolmentImpressions && !enciphered[i].empty()) copies.push_back(enciphered[i]);
    Template joined(device::kProtectedTemplateBytes, 0);
    unsigned long length = 0;
    int merge = -1;
    // Exactly three usable templates are required. A finger with a failed sweep among impressions
    // 1 to 3, or with a duplicated impression, counts as an enrolment failure.
    if (copies.size() == kEnrolmentImpressions) {
      uint8_t* templs[kEnrolmentImpressions] = {copies[0].data(), copies[1].data(), copies[2].data()};
      merge = KVRRX720GenFeature(templs, joined.data(), &length);
    }
    if (merge != 1) {
      ++result.enrolmentFailures;
      continue;
    }
    merged[finger] = joined;
    // A copy goes in, as with GenFeature, so the template stored in `merged` stays as the export
    // returned it.
    Template reference = joined;
    if (KVRRX720Identify1(reference.data()) != 1) {
      error = "KVRRX720Identify1 refused the merged template of finger " + std::to_string(finger);
      return false;
    }
    for (size_t j = 0; j < images.size(); ++j) {
      if (images[j].impression <= kEnrolmentImpressions) continue;
      const int genuine = images[j].finger == finger ? 1 : 0;
      // Counted before the empty check, so a failed candidate sweep is a comparison that can never
      // match.
      ++result.identifyComparisons[genuine];
      if (enciphered[j].empty()) continue;
      Template candidate = enciphered[j];
      if (KVRRX720Identify2(candidate.data()) == 1) ++result.identifyMatches[genuine];
    }
    if (KVRRX720Identify3() != 1) {
      error = "KVRRX720Identify3 failed";
      return false;
    }
  }
  // Fingers that did not enrol count as no match in every comparison.
  for (const auto& [finger, indices] : byFinger) {
    // These fingers get comparisons but no matches, so rates over identifyComparisons count them
    // as rejections.
    if (merged.count(finger)) continue;
    for (size_t j = 0; j < images.size(); ++j)
      if (images[j].impression > kEnrolmentImpressions) ++result.identifyComparisons[images[j].finger == finger];
  }

  // Raw scores for the curves, from the deciphered templates.
  std::vector<Template> plain;
  for (const Template& t : enciphered) plain.push_back(Deciphered(t, *key));
  std::map<int, Template> plainMerged;
  for (const auto& [finger, t] : merged) plainMerged[finger] = Deciphered(t, *key);
  std::vector<std::pair<const Template*, const Template*>> pairs, enrolled;
  std::vector<bool> pairGenuine, enrolledGenuine;
  // Every unordered pair of images, enrolment impressions included: n images give n(n-1)/2 pairs,
  // so 16 images give 120.
  for (size_t i = 0; i < images.size(); ++i)
    for (size_t j = i + 1; j < images.size(); ++j) {
      pairs.push_back({&plain[i], &plain[j]});
      pairGenuine.push_back(images[i].finger == images[j].finger);
    }
  // Every finger, enrolled or not, is compared against every later impression; an unenrolled
  // finger's null reference scores 0.
  for (const auto& [finger, indices] : byFinger)
    for (size_t j = 0; j < images.size(); ++j) {
      if (images[j].impression <= kEnrolmentImpressions) continue;
      auto found = plainMerged.find(finger);
      enrolled.push_back({found == plainMerged.end() ? nullptr : &found->second, &plain[j]});
      enrolledGenuine.push_back(images[j].finger == finger);
    }
  // The engine is brought up only after the export calls have finished, and it must stay up
  // through the stitched-image check below.
  if (!ConfigureEngine(error)) return false;
  std::vector<int> pairScores, enrolledScores;
  const bool scored = RawScores(pairs, pairScores, error) && RawScores(enrolled, enrolledScores, error);
  // The stitched images shown for the first finger are the host's own if
  // they extract to the very template the export returned.
  for (size_t i = 0; scored && i < images.size() && images[i].finger == images[0].finger; ++i) {
    SweepOutcome& sweep = result.sweeps[i];
    if (sweep.result != 1) continue;
    std::vector<uint8_t> image = sweep.stitched;
    Template templ(device::kProtectedTemplateBytes, 0);
    unsigned long length = 0;
    const int extracted = engine::ExtractCall(device::kImageWidth, device::kImageHeight, image.data(), templ.data(),
                                              &length);
    // Only the first `length` bytes are compared; a length longer than the export's template
    // counts as no match.
    sweep.matchesHost = extracted >= 0 && length <= plain[i].size() &&
                        std::equal(templ.begin(), templ.begin() + static_cast<long>(length), plain[i].begin());
  }
  // Finalised whether or not scoring succeeded, before any failure is returned.
  engine::FinalizeCall();
  if (!scored) return false;
  auto split = [](const std::vector<int>& scores, const std::vector<bool>& genuine, std::vector<int>& g,
                  std::vector<int>& im) {
    g.clear();
    im.clear();
    for (size_t k = 0; k < scores.size(); ++k) (genuine[k] ? g : im).push_back(scores[k]);
  };
  split(pairScores, pairGenuine, result.genuine, result.impostor);
  split(enrolledScores, enrolledGenuine, result.enrolledGenuine, result.enrolledImpostor);
  result.pairs = ComputeErrorRates(result.genuine, result.impostor, kEngineThreshold);
  result.enrolment = ComputeErrorRates(result.enrolledGenuine, result.enrolledImpostor, kEngineThreshold);
  // Wall time of the whole call, including machine start-up and every sweep.
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

}  // namespace kvr::apps
