// Grid energies of synthetic photograph-like images: the cost of building the
// energy, of one maxFlow, and the bytes of graph storage, all per pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "segmentation/energy.h"

namespace {

constexpr int32_t kSeedCost = 6829;

// Precomputed costs of one image, so that the timed part is the energy alone.
struct Scene {
  int side = 0;
  std::vector<int32_t> cost0, cost1;  // per pixel, column by column
  // Pair weights towards the neighbours (x+1, y), (x, y+1), (x+1, y+1),
  // (x+1, y-1), indexed by the pixel; -1 where the neighbour is outside.
  std::vector<int32_t> weight[4];
};

double smoothBlob(double x, double y, double cx, double cy, double r) {
  const double d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
  return 1.0 / (1.0 + std::exp((d - r) / 3.0));  // soft edge, a few pixels wide
}

Scene makeScene(int side) {
  Scene s;
  s.side = side;
  const size_t n = static_cast<size_t>(side) * side;
  std::vector<uint8_t> grey(n);
  std::vector<uint8_t> seed(n, 0);  // 255 object, 128 background
  std::mt19937 rng(12345);
  std::normal_distribution<double> noise(0.0, 9.0);
  const double u = side / 512.0;  // shapes scale with the image
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double fx = x, fy = y;
      double object = smoothBlob(fx, fy, 200 * u, 260 * u, 110 * u);
      object = std::max(object, smoothBlob(fx, fy, 330 * u, 180 * u, 70 * u));
      object = std::max(object, smoothBlob(fx, fy, 140 * u, 120 * u, 40 * u));
      const double background = 60 + 50 * fy / side + 18 * std::sin(fx / (9 * u)) * std::cos(fy / (13 * u));
      const double foreground = 175 + 25 * std::sin((fx + fy) / (5 * u));
      double g = background + object * (foreground - background) + noise(rng);
      g = std::min(255.0, std::max(0.0, g));
      grey[static_cast<size_t>(y) * side + x] = static_cast<uint8_t>(g);
    }
  }
  // Strokes: a cross inside the big shape and a frame of background marks.
  auto stroke = [&](int x0, int y0, int x1, int y1, uint8_t value) {
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int k = 0; k <= steps; ++k) {
      const int x = x0 + (x1 - x0) * k / std::max(steps, 1);
      const int y = y0 + (y1 - y0) * k / std::max(steps, 1);
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          const int px = x + dx, py = y + dy;
          if (px >= 0 && py >= 0 && px < side && py < side) seed[static_cast<size_t>(py) * side + px] = value;
        }
      }
    }
  };
  const auto at = [u](double v) { return static_cast<int>(v * u); };
  stroke(at(140), at(260), at(260), at(260), 255);
  stroke(at(200), at(200), at(200), at(320), 255);
  stroke(at(310), at(180), at(350), at(180), 255);
  stroke(at(20), at(20), at(490), at(20), 128);
  stroke(at(20), at(490), at(490), at(490), 128);
  stroke(at(480), at(40), at(480), at(470), 128);
  stroke(at(30), at(300), at(60), at(450), 128);

  // Region likelihoods from the grey levels under the strokes, smoothed.
  std::vector<double> objectCount(256, 1.0), backgroundCount(256, 1.0);
  double objectTotal = 256, backgroundTotal = 256;
  for (size_t i = 0; i < n; ++i) {
    if (seed[i] == 255) objectCount[grey[i]] += 1, objectTotal += 1;
    if (seed[i] == 128) backgroundCount[grey[i]] += 1, backgroundTotal += 1;
  }
  s.cost0.resize(n);
  s.cost1.resize(n);
  for (auto& w : s.weight) w.assign(n, -1);
  size_t v = 0;
  for (int x = 0; x < side; ++x) {
    for (int y = 0; y < side; ++y, ++v) {
      const size_t i = static_cast<size_t>(y) * side + x;
      const uint8_t g = grey[i];
      // Label 1 is object: it pays the object's negative log-likelihood.
      int32_t c1 = static_cast<int32_t>(-500.0 * std::log(objectCount[g] / objectTotal));
      int32_t c0 = static_cast<int32_t>(-500.0 * std::log(backgroundCount[g] / backgroundTotal));
      if (seed[i] == 255) c0 = kSeedCost, c1 = 0;
      if (seed[i] == 128) c0 = 0, c1 = kSeedCost;
      s.cost0[v] = c0;
      s.cost1[v] = c1;
      const int dx[4] = {1, 0, 1, 1}, dy[4] = {0, 1, 1, -1};
      for (int k = 0; k < 4; ++k) {
        const int nx = x + dx[k], ny = y + dy[k];
        if (nx >= side || ny < 0 || ny >= side) continue;
        const double d = (static_cast<double>(g) - grey[static_cast<size_t>(ny) * side + nx]) / 256.0;
        const double dist = (dx[k] != 0 && dy[k] != 0) ? std::sqrt(2.0) : 1.0;
        s.weight[k][v] = static_cast<int32_t>(1000.0 * std::exp(-d * d / 2.0) / dist);
      }
    }
  }
  return s;
}

const Scene& sceneOf(int side) {
  static std::map<int, std::unique_ptr<Scene>> scenes;
  auto& slot = scenes[side];
  if (!slot) slot = std::make_unique<Scene>(makeScene(side));
  return *slot;
}

// Counts every block the allocators request.
int64_t requestedBytes = 0;
// The heap the graph uses by default, counted on the way through.
void* (*const defaultBlockRequest)(std::size_t) = blockRequest;
void* countingRequest(std::size_t bytes) {
  requestedBytes += static_cast<int64_t>(bytes);
  return defaultBlockRequest(bytes);
}

void BM_GridEnergy(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const Scene& scene = sceneOf(side);
  const size_t n = static_cast<size_t>(side) * side;
  std::vector<Energy::Variable> vars(n);
  double buildSeconds = 0, flowSeconds = 0;
  int64_t storageBytes = 0, allBytes = 0, objectPixels = 0;
  blockRequest = countingRequest;  // no energy exists between iterations
  for (auto _ : state) {
    requestedBytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto energy = std::make_unique<Energy>();
    for (size_t v = 0; v < n; ++v) vars[v] = energy->newVariable();
    for (size_t v = 0; v < n; ++v) energy->addUnaryCost(vars[v], scene.cost0[v], scene.cost1[v]);
    // Neighbour offsets in column-major variable order.
    const ptrdiff_t offset[4] = {side, 1, side + 1, side - 1};
    for (size_t v = 0; v < n; ++v) {
      for (int k = 0; k < 4; ++k) {
        const int32_t w = scene.weight[k][v];
        if (w >= 0) energy->addPairCost(vars[v], vars[v + offset[k]], 0, w, w, 0);
      }
    }
    const auto t1 = std::chrono::steady_clock::now();
    const int64_t minimum = energy->findMinimum();
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(minimum);
    buildSeconds += std::chrono::duration<double>(t1 - t0).count();
    flowSeconds += std::chrono::duration<double>(t2 - t1).count();
    storageBytes = energy->storageBytes();
    allBytes = requestedBytes;
    objectPixels = 0;
    for (size_t v = 0; v < n; ++v) objectPixels += energy->labelOf(vars[v]);
  }
  blockRequest = defaultBlockRequest;
  const double pixels = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["build_ns_per_px"] = 1e9 * buildSeconds / pixels;
  state.counters["maxflow_ns_per_px"] = 1e9 * flowSeconds / pixels;
  state.counters["graph_bytes_per_px"] = static_cast<double>(storageBytes) / n;
  state.counters["orphan_pool_bytes_per_px"] = static_cast<double>(allBytes - storageBytes) / n;
  state.counters["object_fraction"] = static_cast<double>(objectPixels) / n;
}

BENCHMARK(BM_GridEnergy)->Arg(512)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridEnergy)->Arg(1024)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridEnergy)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
