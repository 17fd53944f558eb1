/*
 * Checks the minimum and labels of an energy, first on small tables worked by hand, then on random
 * energies compared with enumeration. Terms name variables by plain index, so one list feeds both
 * the solver, through the handles in vars, and valueOf, through bit positions. Where labels are
 * read, the order is variables, costs, findMinimum, labelOf.
 */
#include "segmentation/energy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Unary {
  int v;
  int32_t cost0, cost1;
};
struct Pair {
  int x, y;
  int32_t A, B, C, D;
};

// Labels are compared one by one, so a row needs a single cheapest labelling or must rely on the
// tie rule: a free node reads as 1.
struct EnergyCase {
  const char* name;
  int variables;
  std::vector<Unary> unaries;
  std::vector<Pair> pairs;
  int64_t minimum;
  std::vector<int> labels;
};

TEST(Energy, SmallEnergiesFindTheirMinimumAndLabels) {
  const EnergyCase cases[] = {
      {"label 1 cheaper", 1, {{0, 5, 3}}, {}, 3, {1}},
      {"label 0 cheaper", 1, {{0, 3, 5}}, {}, 3, {0}},
      {"equal costs leave the node free", 1, {{0, 4, 4}}, {}, 4, {1}},
      {"unary terms add up", 1, {{0, 5, 0}, {0, 0, 2}}, {}, 2, {1}},
      {"negative costs", 1, {{0, -5, -2}}, {}, -5, {0}},
      {"pair between opposite pulls", 2, {{0, 0, 10}, {1, 10, 0}}, {{0, 1, 0, 3, 3, 0}}, 3, {0, 1}},
      {"strong pair overrides a weak pull", 2, {{0, 0, 10}, {1, 2, 0}}, {{0, 1, 0, 5, 5, 0}}, 2, {0, 0}},
      // A + D = B + C: the edge has capacity 0 both ways and only terminal
      // weights remain; (0, 0) is the one cheapest labelling.
      {"modular pair", 2, {}, {{0, 1, 1, 2, 3, 4}}, 1, {0, 0}},
      {"B below A", 2, {{1, 0, 1}}, {{0, 1, 5, 1, 9, 2}}, 2, {0, 1}},
      {"C below D", 2, {{0, 1, 0}}, {{0, 1, 2, 8, 0, 3}}, 0, {1, 0}},
  };
  for (const EnergyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Energy energy;
    std::vector<Energy::Variable> vars;
    for (int k = 0; k < c.variables; ++k) vars.push_back(energy.newVariable());
    for (const Unary& u : c.unaries) energy.addUnaryCost(vars[u.v], u.cost0, u.cost1);
    // "B below A" (5, 1, 9, 2) leaves B = -4 and C = 7, so the edge gets capacities 0 and 3; "C
    // below D" takes the mirrored branch.
    for (const Pair& p : c.pairs) energy.addPairCost(vars[p.x], vars[p.y], p.A, p.B, p.C, p.D);
    EXPECT_EQ(energy.findMinimum(), c.minimum);
    for (int k = 0; k < c.variables; ++k) EXPECT_EQ(energy.labelOf(vars[k]), c.labels[k]) << "variable " << k;
  }
}

TEST(Energy, EmptyEnergyHasMinimumZero) {
  Energy energy;
  EXPECT_EQ(energy.findMinimum(), 0);
}

// Here B becomes 1 and C becomes -1, so the edge is added with B + C = 0 one way and 0 the other.
// It must still be linked into x's list, as its only entry.
TEST(Energy, ModularPairAddsAnEdgeOfZeroCapacity) {
  Energy energy;
  Energy::Variable x = energy.newVariable();
  Energy::Variable y = energy.newVariable();
  energy.addPairCost(x, y, 1, 2, 3, 4);
  ASSERT_NE(x->firstOut, nullptr);
  EXPECT_EQ(x->firstOut->head, y);
  EXPECT_EQ(x->firstOut->residual, 0);
  EXPECT_EQ(x->firstOut->reverse->residual, 0);
  EXPECT_EQ(x->firstOut->nextOut, nullptr);
}

// The table leaves B = 1 and C = -2, a sum of -1. The pattern skips the function name, whose
// spelling depends on the compiler, and escapes the plus sign.
TEST(EnergyDeathTest, NonRegularPairAborts) {
  EXPECT_EXIT(
      {
        Energy energy;
        Energy::Variable x = energy.newVariable();
        Energy::Variable y = energy.newVariable();
        energy.addPairCost(x, y, 0, 1, 1, 3);
      },
      testing::KilledBySignal(SIGABRT), "energy:220: .*Assertion `B \\+ C >= 0' failed");
}

// ---- Random energies against enumeration of every labelling. ----

int64_t valueOf(const std::vector<Unary>& unaries, const std::vector<Pair>& pairs, uint32_t labels) {
  int64_t value = 0;
  // Bit v of labels is the label of variable v: labels = 5 gives variables 0 and 2 label 1.
  for (const Unary& u : unaries) value += (labels >> u.v & 1u) ? u.cost1 : u.cost0;
  for (const Pair& p : pairs) {
    const bool lx = labels >> p.x & 1u;
    const bool ly = labels >> p.y & 1u;
    value += lx ? (ly ? p.D : p.C) : (ly ? p.B : p.A);
  }
  return value;
}

TEST(Energy, RandomEnergiesReachTheLeastValue) {
  std::mt19937 rng(99);
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int iteration = 0; iteration < 2000; ++iteration) {
    const int n = uniform(1, 10);
    std::vector<Unary> unaries;
    std::vector<Pair> pairs;
    const int unaryCount = uniform(0, 2 * n);
    for (int k = 0; k < unaryCount; ++k) unaries.push_back({uniform(0, n - 1), uniform(-30, 60), uniform(-30, 60)});
    if (n >= 2) {
      const int pairCount = uniform(0, 3 * n);
      for (int k = 0; k < pairCount; ++k) {
        const int x = uniform(0, n - 1);
        int y = uniform(0, n - 2);
        // Skips x so that a pair never joins a variable to itself: with n = 4 and x = 1, draws 0,
        // 1, 2 become 0, 2, 3.
        if (y >= x) ++y;
        const int32_t A = uniform(-20, 30), B = uniform(-20, 30), D = uniform(-20, 30);
        // Solving for C keeps A + D <= B + C, or addPairCost would abort. At least a quarter of
        // the pairs are expected to be modular.
        const int32_t C = A + D - B + (uniform(0, 3) == 0 ? 0 : uniform(0, 25));
        pairs.push_back({x, y, A, B, C, D});
      }
    }
    SCOPED_TRACE(testing::Message() << "energy " << iteration << ": " << n << " variables");

    Energy energy;
    std::vector<Energy::Variable> vars;
    for (int k = 0; k < n; ++k) vars.push_back(energy.newVariable());
    // Interleave the two kinds of term; their order must not matter.
    size_t u = 0, p = 0;
    while (u < unaries.size() || p < pairs.size()) {
      // Once one list is used up, the other supplies the rest; the loop condition guarantees it
      // still has a term.
      if (p == pairs.size() || (u < unaries.size() && uniform(0, 1) == 0)) {
        energy.addUnaryCost(vars[unaries[u].v], unaries[u].cost0, unaries[u].cost1);
        ++u;
      } else {
        const Pair& t = pairs[p++];
        energy.addPairCost(vars[t.x], vars[t.y], t.A, t.B, t.C, t.D);
      }
    }

    int64_t least = std::numeric_limits<int64_t>::max();
    // With n at most 10 this tries no more than 1024 labellings.
    for (uint32_t labels = 0; labels < (1u << n); ++labels) least = std::min(least, valueOf(unaries, pairs, labels));
    const int64_t found = energy.findMinimum();
    ASSERT_EQ(found, least);
    uint32_t labels = 0;
    for (int k = 0; k < n; ++k) {
      const int label = energy.labelOf(vars[k]);
      ASSERT_TRUE(label == 0 || label == 1);
      labels |= static_cast<uint32_t>(label) << k;
    }
    // Several labellings may tie for the minimum, so the value is compared, not the labels.
    ASSERT_EQ(valueOf(unaries, pairs, labels), least);
  }
}

}  // namespace
