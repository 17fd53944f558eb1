/*
 * Checks the cost tables, the shape and order of the graph and the labels that come out of it.
 * Small images have their arcs and residuals compared with values worked out by hand. Random
 * images are solved a second time by a separate flow solver on a network built from the formulas,
 * and both the minimum and each pixel's label must match. The tests share the globals lambda and
 * pixelVariables, so only one Built may be alive at a time.
 */
#include "segmentation/segmentation_energy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "image/test_images.h"
#include "segmentation/result_images.h"

namespace {

// Builds the energy for a grey plane and a seed plane and owns the result.
struct Built {
  Built(const Image* grey, const Image* seeds, double sigma = 1.0) {
    object.reset(buildSeedHistogram(grey, seeds, OBJECT_SEED));
    background.reset(buildSeedHistogram(grey, seeds, BACKGROUND_SEED));
    // The region costs come from both histograms, so these have to be filled first.
    energy.reset(buildSegmentationEnergy(grey, seeds, object.get(), background.get(), sigma));
  }
  ~Built() {
    // The energy goes before the handle table, and the table is released here because no smart
    // pointer owns the global.
    energy.reset();
    releasePixelVariables();
  }
  std::unique_ptr<Histogram> object, background;
  std::unique_ptr<Energy> energy;
};

// The arcs leaving a node, most recently added first.
std::vector<const Graph::Arc*> arcsOf(const Graph::Node* node) {
  std::vector<const Graph::Arc*> arcs;
  for (const Graph::Arc* a = node->firstOut; a != nullptr; a = a->nextOut) arcs.push_back(a);
  return arcs;
}

// Each pairwise term shows up as one arc at either end, hence the halving. It reads
// pixelVariables, so a Built of the same size must be alive.
size_t edgeCount(int32_t width, int32_t height) {
  size_t arcs = 0;
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    arcs += arcsOf(pixelVariables[i]).size();
  }
  return arcs / 2;
}

// A lone pixel has no neighbours, so K is 0 and the cost 1. The 3x3 centre gives 4 + 4 / sqrt(2) =
// 6.828 and so 6829; a 2x2 corner gives 2 + 1 / sqrt(2) = 2.707 and so 2708.
TEST(SeedCost, IsTruncatedThousandTimesKPlusOne) {
  EXPECT_EQ(seedCost(plane(1, 1, {9}).get(), 1.0), 1);
  EXPECT_EQ(seedCost(plane(3, 3, std::vector<uint8_t>(9, 40)).get(), 1.0), 6829);
  EXPECT_EQ(seedCost(plane(2, 2, std::vector<uint8_t>(4, 40)).get(), 1.0), 2708);
}

TEST(RegionCosts, QuarterShareAgainstNone) {
  Histogram object{};
  object.counts[50] = 1;
  object.total = 4;
  Histogram background{};
  background.counts[0] = 3;
  background.total = 3;
  int32_t objectCost[256], backgroundCost[256];
  ASSERT_TRUE(regionCosts(&object, 1.0, objectCost));
  ASSERT_TRUE(regionCosts(&background, 1.0, backgroundCost));
  // Grey 50 never occurs in the background histogram, so it costs trunc(6907.75). In the object
  // histogram its share is 1/4, which costs trunc(693.14).
  EXPECT_EQ(backgroundCost[50], 6907);  // label 0
  EXPECT_EQ(objectCost[50], 693);       // label 1
  ASSERT_TRUE(regionCosts(&object, 0.0, objectCost));
  for (int g = 0; g < 256; ++g) ASSERT_EQ(objectCost[g], 0) << g;
}

TEST(RegionCosts, RefusesLambdaWhoseCostsLeaveTheRange) {
  Histogram empty{};
  int32_t costs[256];
  // 6.907755 * 310000 * 1000 is about 2141404136, just below 2^31 = 2147483648; with 311000 it is
  // about 2148311892 and no longer fits.
  EXPECT_TRUE(regionCosts(&empty, 310000.0, costs));
  EXPECT_EQ(costs[0], int32_t(6.907755278982137 * 310000.0 * 1000));
  EXPECT_FALSE(regionCosts(&empty, 311000.0, costs));
  EXPECT_FALSE(regionCosts(&empty, -311000.0, costs));
  // NaN fails both comparisons in regionCosts, and the negated condition there turns that into a
  // refusal.
  EXPECT_FALSE(regionCosts(&empty, NAN, costs));
  // A cost of exactly -2^31 is refused too: the solvers negate sink
  // residuals, and -2^31 has no 32-bit negation.
  double edge = -2147483648.0 / (regionPenalty(0, &empty) * 1000);
  while (regionPenalty(0, &empty) * edge * 1000 > -2147483648.0) edge = std::nextafter(edge, -1e300);
  // The loop stops at the first product not above -2^31. Staying above -2^31 - 1 means it would
  // still truncate to -2^31, so the refusal below tests that very value.
  ASSERT_GT(regionPenalty(0, &empty) * edge * 1000, -2147483649.0);
  EXPECT_FALSE(regionCosts(&empty, edge, costs));
  EXPECT_TRUE(regionCosts(&empty, std::nextafter(-2147483647.0 / (regionPenalty(0, &empty) * 1000), 0.0), costs));
  // Levels a populated histogram never saw still cost 1e-6's penalty, so a
  // huge lambda is refused for it too, although level 3 would cost 0.
  Histogram full{};
  full.counts[3] = 2;
  full.total = 2;
  EXPECT_FALSE(regionCosts(&full, 1e12, costs));
}

TEST(BuildSegmentationEnergy, GridShapes) {
  const struct {
    int32_t width, height;
  } cases[] = {{1, 1}, {5, 1}, {1, 4}, {3, 3}, {4, 2}, {2, 5}};
  for (const auto& c : cases) {
    const size_t n = size_t(c.width) * size_t(c.height);
    ImagePtr grey = plane(c.width, c.height, std::vector<uint8_t>(n, 77));
    ImagePtr seeds = plane(c.width, c.height, std::vector<uint8_t>(n, 0));
    Built built(grey.get(), seeds.get());
    // Variables are created column by column, one node after the other.
    for (int32_t x = 0; x < c.width; ++x) {
      for (int32_t y = 0; y < c.height; ++y) {
        // Subtracting the handles relies on the nodes lying next to each other in creation order.
        // In a 3x3 image (1,0) comes 3 nodes after (0,0).
        ASSERT_EQ(pixelVariables[size_t(x + c.width * y)] - pixelVariables[0],
                  x * c.height + y)
            << c.width << "x" << c.height << " at " << x << "," << y;
      }
    }
    // Four pairs per 2x2 cell, plus the bottom row and the last column: 4x2 gives 4 * 3 * 1 + 3 +
    // 1 = 16. For 5x1 the first product is 0 and only the 4 pairs of the row remain.
    const size_t expected = 4 * size_t(c.width - 1) * size_t(c.height - 1) +
                            size_t(c.width - 1) + size_t(c.height - 1);
    EXPECT_EQ(edgeCount(c.width, c.height), expected) << c.width << "x" << c.height;
  }
}

TEST(BuildSegmentationEnergy, OneWideAndOneHighJoinOnlyNeighbours) {
  ImagePtr column = plane(1, 3, {5, 5, 5});
  ImagePtr none = plane(1, 3, {0, 0, 0});
  Built built(column.get(), none.get());
  // (0,1) joins (0,0) first, then (0,2): the newest arc leads to (0,2).
  const std::vector<const Graph::Arc*> middle = arcsOf(pixelVariables[1]);
  ASSERT_EQ(middle.size(), 2u);
  EXPECT_EQ(middle[0]->head, pixelVariables[2]);
  EXPECT_EQ(middle[1]->head, pixelVariables[0]);
  EXPECT_EQ(middle[0]->residual, 1000);
}

TEST(BuildSegmentationEnergy, UniformThreeByThreeWeightsAndTermOrder) {
  ImagePtr grey = plane(3, 3, std::vector<uint8_t>(9, 128));
  ImagePtr seeds = plane(3, 3, std::vector<uint8_t>(9, 0));
  Built built(grey.get(), seeds.get());
  auto v = [](int32_t x, int32_t y) { return pixelVariables[size_t(x + 3 * y)]; };
  // Pixel (1,0) meets, in the order of the terms: (0,0) [from (0,0)],
  // (0,1) [anti-diagonal at x 0], then (2,0), (1,1), (2,1) at x 1.
  const std::vector<const Graph::Arc*> arcs = arcsOf(v(1, 0));
  // Newest first, so the reverse of the order just given. Diagonal pairs weigh trunc(1000 /
  // sqrt(2)) = 707, straight ones 1000.
  const std::vector<Graph::Node*> heads = {v(2, 1), v(1, 1), v(2, 0), v(0, 1), v(0, 0)};
  const std::vector<int32_t> weights = {707, 1000, 1000, 707, 1000};
  ASSERT_EQ(arcs.size(), heads.size());
  for (size_t i = 0; i < arcs.size(); ++i) {
    EXPECT_EQ(arcs[i]->head, heads[i]) << i;
    EXPECT_EQ(arcs[i]->residual, weights[i]) << i;
    EXPECT_EQ(arcs[i]->reverse->residual, weights[i]) << i;
  }
  // The last column: (2,0)-(2,1) and (2,1)-(2,2) are the last terms added.
  EXPECT_EQ(arcsOf(v(2, 2))[0]->head, v(2, 1));
  EXPECT_EQ(arcsOf(v(2, 1))[0]->head, v(2, 2));
  EXPECT_EQ(arcsOf(v(2, 1))[1]->head, v(2, 0));
}

TEST(BuildSegmentationEnergy, SeedsAndRegionTermsOnTheNodes) {
  // 1x1 image: K = 0, so a seed costs 1 on its forbidden label.
  for (uint8_t seed : {255, 128}) {
    ImagePtr grey = plane(1, 1, {10});
    ImagePtr seeds = plane(1, 1, {seed});
    Built built(grey.get(), seeds.get());
    // Object seed: label 0 costs 1 (sink capacity 1 -> residual -1).
    EXPECT_EQ(pixelVariables[0]->terminalResidual, seed == 255 ? -1 : 1) << int(seed);
    // The seed takes the label that costs it nothing, and there is no pair to pay for.
    EXPECT_EQ(built.energy->findMinimum(), 0);
    EXPECT_EQ(built.energy->labelOf(pixelVariables[0]), seed == 255 ? 1 : 0);
  }
}

// ---- an independent check of the labels --------------------------------

// Edmonds-Karp on a dense matrix: the textbook solver, nothing shared with
// the project's. Returns the flow; `reach` gets the nodes reachable from s in
// the final residual graph (the smallest source side of a minimum cut).
int64_t textbookMaxFlow(std::vector<std::vector<int64_t>> cap, int s, int t,
                        std::vector<bool>* reach) {
  const int n = int(cap.size());
  int64_t flow = 0;
  for (;;) {
    // A parent of -1 marks a node not yet visited. The source is its own parent, so it counts as
    // visited and is not entered again.
    std::vector<int> parent(size_t(n), -1);
    parent[size_t(s)] = s;
    std::deque<int> queue{s};
    // Breadth-first search finds a shortest path with spare capacity. When the sink cannot be
    // reached the queue runs empty, so every node the source still reaches has a parent, and that
    // is what `reach` reports.
    while (!queue.empty() && parent[size_t(t)] < 0) {
      const int u = queue.front();
      queue.pop_front();
      for (int v = 0; v < n; ++v) {
        if (parent[size_t(v)] < 0 && cap[size_t(u)][size_t(v)] > 0) {
          parent[size_t(v)] = u;
          queue.push_back(v);
        }
      }
    }
    if (parent[size_t(t)] < 0) {
      reach->assign(size_t(n), false);
      for (int v = 0; v < n; ++v) (*reach)[size_t(v)] = parent[size_t(v)] >= 0;
      return flow;
    }
    int64_t bottleneck = INT64_MAX;
    for (int v = t; v != s; v = parent[size_t(v)]) {
      bottleneck = std::min(bottleneck, cap[size_t(parent[size_t(v)])][size_t(v)]);
    }
    for (int v = t; v != s; v = parent[size_t(v)]) {
      cap[size_t(parent[size_t(v)])][size_t(v)] -= bottleneck;
      // Capacity given to the opposite direction lets a later path take back flow sent along this
      // one.
      cap[size_t(v)][size_t(parent[size_t(v)])] += bottleneck;
    }
    flow += bottleneck;
  }
}

TEST(SegmentationLabels, MatchATextbookMinimumCutOnRandomImages) {
  // A fixed start gives the same images on every run. It must not be 0, which xorshift never
  // leaves. All draws come from this one sequence, so adding or moving a call to next() changes
  // the cases that follow.
  uint32_t state = 2026;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t w = 1 + int32_t(next() % 6);
    const int32_t h = 1 + int32_t(next() % 6);
    const int n = w * h;
    std::vector<uint8_t> grey(static_cast<size_t>(n)), seed(static_cast<size_t>(n));
    const int levels = 2 + int(next() % 6);  // few levels, so histograms overlap
    for (int i = 0; i < n; ++i) {
      // The levels are spread evenly over the grey range: 3 of them give 0, 127 and 254.
      grey[size_t(i)] = uint8_t((next() % uint32_t(levels)) * (255 / (levels - 1)));
      const uint32_t r = next() % 10;
      // About a tenth of the pixels each become object seeds, background seeds and 254, a near
      // value that must act as no seed. Small images may get no seeds of a kind, which exercises
      // the empty histogram as well.
      seed[size_t(i)] = r == 0 ? 255 : r == 1 ? 128 : r == 2 ? 254 : 0;
    }
    // Set before Built, whose energy reads the global. The range includes 0, where region terms
    // vanish.
    lambda = double(next() % 3000) / 1000.0;
    const double sigma = 0.02 + double(next() % 1000) / 1000.0;
    ImagePtr greyPlane = plane(w, h, grey);
    ImagePtr seedPlane = plane(w, h, seed);
    Built built(greyPlane.get(), seedPlane.get(), sigma);
    // The minimum has to be found before the labels are read further down.
    const int64_t minimum = built.energy->findMinimum();

    // The same energy, from the formulas, as a flow network.
    auto penalty = [&](int i, int j, int dist2) {
      const double d = (double(grey[size_t(i)]) - double(grey[size_t(j)])) / 256.0;
      // Truncated pair by pair, as the cost table does; rounding once after summing would give a
      // different minimum.
      return int64_t(std::exp(-(d * d) / (2.0 * sigma * sigma)) / std::sqrt(double(dist2)) *
                     1000.0);
    };
    double k = 0;
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t y = 0; y < h; ++y) {
        double s = 0;
        const int32_t nb[8][2] = {{x - 1, y},     {x + 1, y},     {x, y + 1},     {x, y - 1},
                                  {x - 1, y - 1}, {x + 1, y - 1}, {x + 1, y + 1}, {x - 1, y + 1}};
        for (const auto& q : nb) {
          if (q[0] < 0 || q[0] >= w || q[1] < 0 || q[1] >= h) continue;
          const double d = (double(grey[size_t(x + w * y)]) - grey[size_t(q[0] + w * q[1])]) / 256;
          s += std::exp(-(d * d) / (2.0 * sigma * sigma)) /
               std::sqrt(double((x - q[0]) * (x - q[0]) + (y - q[1]) * (y - q[1])));
        }
        // K is the largest neighbour sum over all pixels, kept as a double and truncated only
        // after scaling. Neighbours outside the image add nothing, so a 1x1 image keeps K = 0.
        k = std::max(k, s);
      }
    }
    const int64_t kc = int64_t(k * 1000.0) + 1;
    int objectCount[256] = {}, backgroundCount[256] = {}, objects = 0, backgrounds = 0;
    for (int i = 0; i < n; ++i) {
      if (seed[size_t(i)] == 255) ++objectCount[grey[size_t(i)]], ++objects;
      if (seed[size_t(i)] == 128) ++backgroundCount[grey[size_t(i)]], ++backgrounds;
    }
    auto region = [&](const int* counts, int total, int g) {
      double p = total == 0 ? 0.0 : double(counts[g]) / total;
      if (p == 0) p = 1e-6;
      return int64_t(-0.5 * std::log(p) * lambda * 1000.0);
    };
    const int s = n, t = n + 1;
    // Pixel i is node i; the source and the sink take the two numbers after the last pixel.
    std::vector<std::vector<int64_t>> cap(size_t(n + 2), std::vector<int64_t>(size_t(n + 2), 0));
    for (int i = 0; i < n; ++i) {
      int64_t cost0, cost1;  // label 0 background, label 1 object
      if (seed[size_t(i)] == 255) {
        cost0 = kc, cost1 = 0;
      } else if (seed[size_t(i)] == 128) {
        cost0 = 0, cost1 = kc;
      } else {
        cost0 = region(backgroundCount, backgrounds, grey[size_t(i)]);
        cost1 = region(objectCount, objects, grey[size_t(i)]);
      }
      // A node on the sink side (label 1) cuts s->i; on the source side, i->t.
      cap[size_t(s)][size_t(i)] += cost1;
      cap[size_t(i)][size_t(t)] += cost0;
    }
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t y = 0; y < h; ++y) {
        const int i = x + w * y;
        // These four offsets meet each unordered pair once, since the opposite four start from the
        // other pixel. None points upwards, so qy needs no test against 0.
        for (const auto& q : {std::pair<int, int>{1, 0}, {0, 1}, {1, 1}, {-1, 1}}) {
          const int32_t qx = x + q.first, qy = y + q.second;
          if (qx < 0 || qx >= w || qy >= h) continue;
          const int j = qx + w * qy;
          const int64_t weight = penalty(i, j, q.first * q.first + q.second * q.second);
          // The pair costs the same whichever of the two pixels ends on the source side, so both
          // directions get the weight.
          cap[size_t(i)][size_t(j)] += weight;
          cap[size_t(j)][size_t(i)] += weight;
        }
      }
    }
    std::vector<bool> reach;
    const int64_t flow = textbookMaxFlow(cap, s, t, &reach);
    // Exact equality is possible because both sides add up integers that were truncated in the
    // same way.
    ASSERT_EQ(minimum, flow) << "trial " << trial << ", " << w << "x" << h;
    ImagePtr mask(makeMaskImage(energyLabels(built.energy.get(), w, h)));
    // Several cuts can share the minimum, so comparing pixel by pixel also fixes which one is
    // chosen: label 0 goes only to pixels the source still reaches, and ties become label 1.
    for (int i = 0; i < n; ++i) {
      // Label 1 (white) exactly where the source does not reach.
      ASSERT_EQ(mask->pixels[4 * i] == 255, !reach[size_t(i)])
          << "trial " << trial << " pixel " << i;
      if (seed[size_t(i)] == 255) {
        // Seeds must keep their label whatever lambda is, because flipping one costs kc, more than
        // all its pair costs together.
        ASSERT_EQ(mask->pixels[4 * i], 255) << "object seed " << i;
      }
      if (seed[size_t(i)] == 128) {
        ASSERT_EQ(mask->pixels[4 * i], 0) << "background seed " << i;
      }
    }
  }
  // The global outlives this test, so it goes back to its initial value for whatever runs next.
  lambda = 1.0;
}

}  // namespace
