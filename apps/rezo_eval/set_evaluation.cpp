/*
 * Evaluates one image set on the engine. EvaluateSet picks the first fingers and sets the engine's
 * global state with ConfigureEngine. RunEvaluation then extracts every image, scores every pair
 * and every enrolment comparison through ForEachItem, and turns the scores into ErrorRates. The
 * engine stays initialised from ConfigureEngine until EvaluateSet calls FinalizeCall, so
 * evaluations must not overlap. Worker threads share only a read-only copy of the configured
 * context and write each result at its own index. Each comparison list is scored twice: at
 * threshold 48 for the engine's decisions and at 0 for raw scores.
 */
#include "apps/rezo_eval/set_evaluation.h"

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <thread>

#include "apps/rezo_extract/image_files.h"
#include "sdk/engine/api/engine_calls.h"
#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/api/engine_state.h"
#include "sdk/engine/matching/verification.h"
#include "sdk/engine/template/engine_results.h"
#include "sdk/engine/template/template_codec.h"

namespace kvr::apps {
namespace {

using Template = std::vector<uint8_t>;
// The threshold at which the engine's own accept decisions are taken and atEngineThreshold is
// read.
constexpr int kEngineThreshold = 48;
// Impressions numbered 1 up to this are merged into the enrolment reference; higher impressions
// are the candidates.
constexpr int kEnrolmentImpressions = 3;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs work(i) for i in 0..count-1 on `threads` threads. Each result goes to
// its own slot, so the outcome does not depend on the order in which threads
// pick the items. Returns false (and the error of the lowest failing item)
// when any item fails.
template <typename Work>
bool ForEachItem(size_t count, int threads, Work work, std::string& error) {
  std::vector<std::string> errors(count);
  std::vector<char> failed(count, 0);
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // Each thread claims the next unclaimed index from the atomic counter, so every index is
    // worked exactly once whatever the thread count. With threads at 1 or less no helper starts
    // and the caller does every item.
    for (size_t i = next++; i < count; i = next++) {
      try {
        // Only bad_alloc is caught here; it becomes this item's failure.
        failed[i] = !work(i, errors[i]);
      } catch (const std::bad_alloc&) {
        errors[i] = "out of memory";
        failed[i] = 1;
      }
    }
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) helpers.emplace_back(worker);
  // The calling thread works too, so `threads` includes it.
  worker();
  for (std::thread& helper : helpers) helper.join();
  // Scanning in index order picks the lowest failing item's error, the same one whichever thread
  // ran first.
  for (size_t i = 0; i < count; ++i) {
    if (failed[i]) {
      error = errors[i];
      return false;
    }
  }
  return true;
}

// Initialises the engine with the chosen settings and raw scores; the
// device layer's order of calls is kept.
bool ConfigureEngine(EngineSettings settings, std::string& error) {
  using namespace engine;
  // A nonzero return is reported as an engine already initialised. EvaluateSet finalises after
  // each run, so runs must follow one another.
  if (InitializeCall() != 0) {
    error = "the engine is already initialised";
    return false;
  }
  std::vector<std::pair<int, int>> calls;
  // The device list sets five parameters in the device layer's order, among them the match
  // threshold (200) and the merge threshold (300) at 48. General changes only the merge threshold,
  // so the enrolment road merges alike under both settings.
  if (settings == EngineSettings::kDevice) {
    calls = {{10002, 3}, {10001, 1}, {200, 48}, {300, 48}, {1000, 800}};
  } else {
    calls = {{300, 48}};  // the merge threshold of the enrolment road
  }
  calls.push_back({20001, 1});
  for (const auto& [id, value] : calls) {
    const int result = SetParameterCall(id, static_cast<uintptr_t>(value));
    if (result < 0) {
      error = "setting parameter " + std::to_string(id) + " failed with " + std::to_string(result);
      // The engine is finalised here because EvaluateSet returns without finalising when
      // configuration fails.
      FinalizeCall();
      return false;
    }
  }
  return true;
}

// As the entry point extracts, with the configured engine's settings: a
// failed quality test (-103) still yields a template.
bool Extract(const engine::EngineContext& settings, const FingerImage& image, Template& templ, int& minutiae,
             std::string& error) {
  using namespace engine;
  GreyImage grey;
  if (!ReadPgm(image.path, grey, error)) return false;
  // The buffer is grown to the largest template size before extraction and cut back to the written
  // length afterwards, so the template holds only the engine's output.
  templ.assign(kMaxTemplateSize, 0);
  unsigned long length = 0;
  const int result = ExtractWithSettings(settings, grey.width, grey.height, grey.pixels.data(), templ.data(), &length);
  // Any other negative result fails the whole set.
  if (result < 0 && result != kEngineQualityTooLow) {
    error = image.path + ": extraction failed with " + std::to_string(result);
    return false;
  }
  templ.resize(length);
  auto record = std::make_unique<FeatureRecord>();
  // Reading the template back checks that it parses and gives the minutia count for the set's
  // mean.
  if (ReadTemplate(templ.data(), templ.size(), *record) < 0) {
    error = image.path + ": the extracted template does not read back";
    return false;
  }
  minutiae = record->minutiaCount;
  return true;
}

// A pair of reference and candidate templates. A null reference stands for a finger that did not
// enrol, and its score stays 0.
struct Comparison {
  const Template* reference;
  const Template* candidate;
  bool genuine;
};

// Scores every comparison with the match threshold (parameter 200) set to
// `threshold`: 0 gives the full score range, the engine's threshold gives
// its decisions (scores below it are 0).
bool ScoreAll(const engine::EngineContext& configured, const std::vector<Comparison>& comparisons, int threshold,
              int threads, std::vector<int>& genuine, std::vector<int>& impostor, std::string& error) {
  // Works on a copy so the caller's context keeps its threshold; every thread reads this one copy.
  engine::EngineContext settings = configured;
  settings.matchThreshold = threshold;
  // Pre-filled zeros give null-reference comparisons a score of 0 and let each thread write only
  // its own index.
  std::vector<int> scores(comparisons.size(), 0);
  const bool scored = ForEachItem(
      comparisons.size(), threads,
      [&](size_t i, std::string& itemError) {
        const Comparison& c = comparisons[i];
        if (c.reference == nullptr) return true;
        scores[i] = engine::VerifyTemplates(settings, c.reference->data(), c.candidate->data());
        // A negative score is an engine error and fails the whole scoring.
        if (scores[i] >= 0) return true;
        itemError = "verification failed with " + std::to_string(scores[i]);
        return false;
      },
      error);
  if (!scored) return false;
  genuine.clear();
  impostor.clear();
  // The split keeps comparison order, so both lists come out in the same order whatever the thread
  // count.
  for (size_t i = 0; i < comparisons.size(); ++i) (comparisons[i].genuine ? genuine : impostor).push_back(scores[i]);
  return true;
}

// Error rates over the full score range; the rates at the engine's threshold
// from the engine's own decisions.
bool Rates(const engine::EngineContext& settings, const std::vector<Comparison>& comparisons, int threads,
           std::vector<int>& genuine, std::vector<int>& impostor, ErrorRates& rates, std::string& error) {
  std::vector<int> decidedGenuine, decidedImpostor;
  // The decisions at 48 go into local vectors; the raw scores of the second pass are what the
  // caller keeps.
  if (!ScoreAll(settings, comparisons, kEngineThreshold, threads, decidedGenuine, decidedImpostor, error)) return false;
  if (!ScoreAll(settings, comparisons, 0, threads, genuine, impostor, error)) return false;
  rates = ComputeErrorRates(genuine, impostor, kEngineThreshold);
  // Only the operating point at 48 is taken from the decisions. The EER, the low-FMR points and
  // the curve come from the raw scores.
  rates.atEngineThreshold = ComputeErrorRates(decidedGenuine, decidedImpostor, kEngineThreshold).atEngineThreshold;
  return true;
}

bool RunEvaluation(const std::vector<FingerImage>& images, int threads, SetEvaluation& result, std::string& error) {
  // The configured engine's settings, shared read-only by the threads.
  const engine::EngineContext settings = *engine::CurrentEngineContext();
  const auto extractionStart = std::chrono::steady_clock::now();
  std::vector<Template> templates(images.size());
  std::vector<int> minutiae(images.size(), 0);
  if (!ForEachItem(
          images.size(), threads,
          [&](size_t i, std::string& itemError) {
            return Extract(settings, images[i], templates[i], minutiae[i], itemError);
          },
          error))
    return false;
  long minutiaSum = 0;
  for (int count : minutiae) minutiaSum += count;
  result.images = static_cast<int>(images.size());
  // For example, minutiae 30, 40 and 50 give 40.0. An empty image list gives 0 instead of dividing
  // by zero.
  result.meanMinutiae = images.empty() ? 0 : static_cast<double>(minutiaSum) / images.size();
  result.extractionSeconds = SecondsSince(extractionStart);

  const auto matchingStart = std::chrono::steady_clock::now();
  std::vector<Comparison> pairs;
  // Every unordered pair i < j is taken once, so n images give n(n-1)/2 comparisons. For example,
  // 2 fingers of 8 impressions give 120: 56 genuine (2 × 28 same-finger) and 64 impostor.
  for (size_t i = 0; i < images.size(); ++i) {
    for (size_t j = i + 1; j < images.size(); ++j) {
      pairs.push_back({&templates[i], &templates[j], images[i].finger == images[j].finger});
    }
  }
  if (!Rates(settings, pairs, threads, result.genuine, result.impostor, result.pairs, error)) return false;
  result.matchingSeconds = SecondsSince(matchingStart);

  // Enrolment road: the merged template of impressions 1-3 is the reference;
  // a finger that does not enrol scores 0 against everything.
  std::map<int, std::vector<size_t>> byFinger;
  // The map keeps fingers in ascending order, so the enrolment comparisons come in a fixed order.
  for (size_t i = 0; i < images.size(); ++i) byFinger[images[i].finger].push_back(i);
  std::vector<Template> merged;
  // The reserve keeps merged from reallocating, which would leave the Comparison pointers to
  // earlier merged templates dangling.
  merged.reserve(byFinger.size());
  std::vector<Comparison> enrolled;
  for (const auto& [finger, indices] : byFinger) {
    std::vector<const uint8_t*> enrolment;
    for (size_t i : indices) {
      if (images[i].impression <= kEnrolmentImpressions) enrolment.push_back(templates[i].data());
    }
    // Exactly three impressions numbered 3 or below are needed; a missing or repeated low
    // impression fails the set.
    if (enrolment.size() != kEnrolmentImpressions) {
      error = "finger " + std::to_string(finger) + " lacks impressions 1-3";
      return false;
    }
    merged.emplace_back(engine::kMaxTemplateSize);
    unsigned long length = 0;
    const int merge = engine::GeneralizeCall(enrolment.data(), merged.back().data(), &length, 22);
    // A merge with no agreement is not an error: the finger counts as not enrolled. Any other
    // negative result fails the set.
    if (merge < 0 && merge != engine::kEngineMergeNoAgreement) {
      error = "merging finger " + std::to_string(finger) + " failed with " + std::to_string(merge);
      return false;
    }
    if (merge < 0) ++result.enrolmentFailures;
    // Each finger's reference is compared with every impression above 3 of every finger. For
    // example, 2 fingers of 8 give 10 candidates each, 5 genuine and 5 impostor.
    for (size_t j = 0; j < images.size(); ++j) {
      if (images[j].impression <= kEnrolmentImpressions) continue;
      enrolled.push_back({merge < 0 ? nullptr : &merged.back(), &templates[j], images[j].finger == finger});
    }
  }
  return Rates(settings, enrolled, threads, result.enrolledGenuine, result.enrolledImpostor, result.enrolment, error);
}

}  // namespace

std::vector<FingerImage> ListFingerImages(const std::string& folder, std::string& error) {
  std::vector<FingerImage> images;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) {
    error = "cannot read the folder " + folder;
    return images;
  }
  while (dirent* entry = readdir(directory)) {
    int finger = 0, impression = 0;
    char extension[8] = {};
    // For example, "101_3.pgm" gives finger 101 and impression 3. Since %4s stops at four
    // characters, "101_3.pgm.bak" reads "pgm." and is skipped.
    if (std::sscanf(entry->d_name, "%d_%d.%4s", &finger, &impression, extension) == 3 &&
        std::string(extension) == "pgm") {
      images.push_back({finger, impression, folder + "/" + entry->d_name});
    }
  }
  closedir(directory);
  // readdir returns names in no set order. Sorting by finger, then impression, makes the list
  // repeatable, and with it every index-based result.
  std::sort(images.begin(), images.end(), [](const FingerImage& a, const FingerImage& b) {
    return a.finger != b.finger ? a.finger < b.finger : a.impression < b.impression;
  });
  if (images.empty()) error = "no FFF_I.pgm image in " + folder;
  return images;
}

const char* SettingsName(EngineSettings settings) {
  return settings == EngineSettings::kGeneral ? "General (profile 0)" : "device (profile 800)";
}

bool EvaluateSet(const std::vector<FingerImage>& images, EngineSettings settings, int onlyFingers,
                 SetEvaluation& result, std::string& error, int threads) {
  // hardware_concurrency may return 0, hence the floor of 1.
  if (threads <= 0) threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  std::vector<FingerImage> chosen;
  std::vector<int> fingers;
  for (const FingerImage& image : images) {
    // Fingers are counted in order of first appearance, and an image is kept while that count is
    // within onlyFingers. On the sorted list this keeps the first onlyFingers fingers. For
    // example, with 2, the first image of a third finger and every image after it are dropped.
    if (std::find(fingers.begin(), fingers.end(), image.finger) == fingers.end()) fingers.push_back(image.finger);
    if (onlyFingers <= 0 || static_cast<int>(fingers.size()) <= onlyFingers) chosen.push_back(image);
  }
  if (!ConfigureEngine(settings, error)) return false;
  bool ok = false;
  // bad_alloc is caught here so that the engine is still finalised.
  try {
    ok = RunEvaluation(chosen, threads, result, error);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  // Runs whenever ConfigureEngine succeeded, whether the evaluation passed or not.
  engine::FinalizeCall();
  return ok;
}

}  // namespace kvr::apps
