// The re-cut mirtel-paint runs after a stroke, on a 1-megapixel picture:
// a fresh cut (histograms, costs, a new grid, the max-flow, the mask) against
// the cut that resumes from the previous cut's flow, for a background
// stroke, an object stroke, a doubled lambda without a stroke, and no change
// at all (what rebuilding the search trees costs by itself). Then the
// cut after a stroke made while the previous cut ran: that cut was stopped
// as its max-flow began, and the next one resumes from what it kept.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "bench/photo.h"
#include "image/image.h"
#include "paint/seed_painter.h"
#include "segmentation/cutter.h"

namespace {

constexpr int kSide = 1000;

enum Change { kBackgroundStroke, kObjectStroke, kLambda, kNothing };

// The picture's luminance, the seeds before the change and after it.
struct Scene {
  ImagePtr luminance, before, after;
  double lambdaAfter = 1.0;
};

Scene makeScene(Change change) {
  Scene scene;
  ImagePtr photo(makePhoto(kSide));
  ImagePtr seedImage(makeSeeds(kSide));
  scene.luminance.reset(convertToLuminance(photo.get()));
  scene.before.reset(extractChannel(seedImage.get(), 0));
  Image* after = extractChannel(seedImage.get(), 0);
  // A stroke as the window paints it, default brush, across a stretch of
  // the picture near the object.
  SeedPainter painter(after);
  if (change == kBackgroundStroke) {
    painter.beginStroke(kBackgroundSeed, 0.12 * kSide, 0.3 * kSide);
    painter.extendStroke(0.2 * kSide, 0.6 * kSide);
  } else if (change == kObjectStroke) {
    painter.beginStroke(kObjectSeed, 0.45 * kSide, 0.45 * kSide);
    painter.extendStroke(0.6 * kSide, 0.6 * kSide);
  } else if (change == kLambda) {
    scene.lambdaAfter = 2.0;
  }
  painter.endStroke();
  scene.after.reset(extractChannel(painter.plane(), 0));
  return scene;
}

const char* const kChangeNames[] = {"background stroke", "object stroke", "lambda doubled",
                                    "nothing changed"};

void BM_Recut(benchmark::State& state, bool resume) {
  const Change change = Change(state.range(0));
  const Scene scene = makeScene(change);
  state.SetLabel(kChangeNames[change]);
  CutOptions before, after;
  before.keepFlow = resume;
  after.keepFlow = resume;
  after.lambda = scene.lambdaAfter;
  int64_t flow = -1;
  for (auto _ : state) {
    state.PauseTiming();
    auto cutter = std::make_unique<Cutter>(scene.luminance.get());
    if (resume) freeImage(cutter->cut(scene.before.get(), before).mask);
    state.ResumeTiming();
    const CutResult second = cutter->cut(scene.after.get(), after);
    state.PauseTiming();
    freeImage(second.mask);
    cutter.reset();
    if (second.status != CutStatus::OK || second.resumed != resume) {
      state.SkipWithError(second.status != CutStatus::OK ? "the cut failed"
                                                         : "the cut did not resume as asked");
      break;
    }
    // Fresh and resumed cuts reach the same maximum flow.
    if (flow >= 0 && second.flow != flow) state.SkipWithError("the flow changed between runs");
    flow = second.flow;
    state.ResumeTiming();
  }
  state.counters["flow"] = double(flow);
}

void BM_CutAfterAStoppedCut(benchmark::State& state) {
  const Change change = Change(state.range(0));
  const Scene scene = makeScene(change);
  state.SetLabel(kChangeNames[change]);
  std::atomic<bool> cancel{false};
  CutOptions options;
  options.keepFlow = true;
  options.cancel = &cancel;
  CutOptions stopped = options;
  stopped.lambda = scene.lambdaAfter;
  stopped.onStage = [&](const char* stage) {
    if (std::string(stage) == "build") cancel = true;
  };
  CutOptions after = options;
  after.lambda = scene.lambdaAfter;
  for (auto _ : state) {
    state.PauseTiming();
    auto cutter = std::make_unique<Cutter>(scene.luminance.get());
    freeImage(cutter->cut(scene.before.get(), options).mask);
    const CutResult halfway = cutter->cut(scene.after.get(), stopped);
    cancel = false;
    state.ResumeTiming();
    const CutResult second = cutter->cut(scene.after.get(), after);
    state.PauseTiming();
    freeImage(second.mask);
    cutter.reset();
    if (halfway.status != CutStatus::CANCELLED || second.status != CutStatus::OK) {
      state.SkipWithError("the first cut was not stopped, or the second failed");
      break;
    }
    state.ResumeTiming();
  }
}

void BM_FreshCut(benchmark::State& state) { BM_Recut(state, false); }
void BM_ResumedCut(benchmark::State& state) { BM_Recut(state, true); }

BENCHMARK(BM_FreshCut)->DenseRange(0, 3)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResumedCut)->DenseRange(0, 3)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutAfterAStoppedCut)->DenseRange(0, 1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
