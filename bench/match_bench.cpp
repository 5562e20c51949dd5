// Matching speed on templates extracted from a public image set (FVC2002
// DB1_B, engine defaults): one-to-one Verify, IdentifyNext against a prepared
// reference, and three-template merges, each through the engine's calls.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "apps/rezo_eval/set_evaluation.h"
#include "apps/rezo_extract/image_files.h"
#include "sdk/engine/api/engine_calls.h"
#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/minutiae/extract_image.h"
#include "sdk/engine/template/template_codec.h"

namespace {

using Template = std::vector<uint8_t>;
// There are eight impressions per finger. BM_Generalize relies on this: the templates of finger f
// start at index f * kImpressions in the (finger, impression) order.
constexpr int kImpressions = 8;

// All templates of the set in (finger, impression) order, extracted once.
const std::vector<Template>& SetTemplates() {
  // The function-local static is built once, on the first call. That call comes from HaveTemplates
  // before any timed loop, so extraction is never timed.
  static const std::vector<Template> templates = [] {
    using namespace kvr;
    std::vector<Template> out;
    std::string error;
    const auto images = apps::ListFingerImages(std::string(KVR_FINGERPRINT_DATA_DIR) + "/FVC2002_DB1_B", error);
    auto settings = std::make_unique<engine::EngineContext>();
    engine::InitialiseEngineContext(*settings);
    auto record = std::make_unique<engine::FeatureRecord>();
    for (const auto& image : images) {
      engine::GreyImage grey;
      int quality = 0;
      // An image that cannot be read, or whose extraction returns a negative result, is skipped.
      // The vector can therefore hold fewer templates than there are images.
      if (!apps::ReadPgm(image.path, grey, error) ||
          engine::ExtractImage(*settings, grey.width, grey.height, grey.pixels.data(), *record, &quality) < 0) {
        continue;
      }
      // The buffer starts at the largest template size and is then cut down to the byte count that
      // WriteTemplate returns.
      Template bytes(engine::kMaxTemplateSize);
      bytes.resize(static_cast<size_t>(engine::WriteTemplate(*record, bytes.data())));
      out.push_back(std::move(bytes));
    }
    return out;
  }();
  return templates;
}

// The engine initialised with its defaults for the length of one benchmark.
struct EngineSession {
  EngineSession() { kvr::engine::InitializeCall(); }
  ~EngineSession() { kvr::engine::FinalizeCall(); }
};

bool HaveTemplates(benchmark::State& state) {
  // At least 16 templates (two fingers) are required, or the benchmark is skipped with an error.
  if (SetTemplates().size() < 2 * kImpressions) {
    state.SkipWithError("FVC2002_DB1_B is missing: no templates to match");
    return false;
  }
  return true;
}

void BM_Verify(benchmark::State& state) {
  if (!HaveTemplates(state)) return;
  const auto& templates = SetTemplates();
  EngineSession session;
  size_t reference = 0, candidate = 1;
  for (auto _ : state) {
    // DoNotOptimize keeps the result alive, so the compiler cannot drop the call.
    benchmark::DoNotOptimize(kvr::engine::VerifyCall(templates[reference].data(), templates[candidate].data()));
    // Walk through every ordered pair, genuine and impostor alike.
    if (++candidate == templates.size()) {
      candidate = 0;
      // The reference moves on only when the candidate wraps past the end.
      reference = (reference + 1) % templates.size();
    }
    // The candidate steps past the reference, so no template is verified against itself. Because
    // at least two templates exist, (reference + 1) % size always differs from the reference.
    if (candidate == reference) candidate = (candidate + 1) % templates.size();
  }
  // Each iteration counts as one item, so the items-per-second rate is matches per second.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("matches");
}
BENCHMARK(BM_Verify);

void BM_IdentifyNext(benchmark::State& state) {
  if (!HaveTemplates(state)) return;
  const auto& templates = SetTemplates();
  EngineSession session;
  // Template 0 is prepared as the reference once, outside the timed loop. Each IdentifyNextCall
  // then only compares one candidate against it, and IdentifyEndCall runs after the loop.
  kvr::engine::IdentifyStartCall(templates[0].data());
  size_t candidate = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kvr::engine::IdentifyNextCall(templates[candidate].data()));
    // The candidate cycles through indices 1 to size - 1 and never reaches 0, the reference
    // itself.
    if (++candidate == templates.size()) candidate = 1;
  }
  kvr::engine::IdentifyEndCall();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("candidates");
}
BENCHMARK(BM_IdentifyNext);

void BM_Generalize(benchmark::State& state) {
  if (!HaveTemplates(state)) return;
  const auto& templates = SetTemplates();
  EngineSession session;
  // The parameter is set before the loop, so every merge runs with it.
  kvr::engine::SetParameterCall(300, 48);  // the device layer's merge threshold
  // One output buffer of the largest template size is reused by every merge. The length written
  // back is not checked.
  Template merged(kvr::engine::kMaxTemplateSize);
  size_t finger = 0;
  // For example, 80 templates give 10 fingers. Each iteration merges impressions 0, 1 and 2 of one
  // finger, and the finger index wraps 0 to 9.
  const size_t fingers = templates.size() / kImpressions;
  for (auto _ : state) {
    const uint8_t* three[3] = {templates[finger * kImpressions].data(), templates[finger * kImpressions + 1].data(),
                               templates[finger * kImpressions + 2].data()};
    unsigned long length = 0;
    benchmark::DoNotOptimize(kvr::engine::GeneralizeCall(three, merged.data(), &length, 22));
    finger = (finger + 1) % fingers;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("merges");
}
BENCHMARK(BM_Generalize);

}  // namespace
