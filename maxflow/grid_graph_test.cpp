#include "maxflow/grid_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "maxflow/graph.h"
#include "testsupport/random.h"

namespace {

using testsupport::Random;

// One grid problem: terminal weights per pixel and capacities per pair,
// with a pair given once from its first pixel in directions RIGHT, UP,
// UP_RIGHT and UP_LEFT.
struct Problem {
  int32_t width, height;
  std::vector<int32_t> source, sink;
  struct Pair {
    int32_t x, y;
    int direction;
    int32_t capacity, reverse;
  };
  std::vector<Pair> pairs;
};

Problem randomProblem(int32_t width, int32_t height, Random& random, int32_t maxPair) {
  Problem p{width, height, {}, {}, {}};
  for (int32_t i = 0; i < width * height; ++i) {
    p.source.push_back(random.in(-3000, 3000));
    p.sink.push_back(random.in(-3000, 3000));
  }
  const int forward[4] = {GridGraph::RIGHT, GridGraph::UP, GridGraph::UP_RIGHT, GridGraph::UP_LEFT};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int d : forward) {
        const int32_t nx = x + GridGraph::DX[d], ny = y + GridGraph::DY[d];
        if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
        // Some pairs closed both ways, some one way, most random.
        const int kind = random.in(0, 9);
        const int32_t a = kind == 0 ? 0 : random.in(0, maxPair);
        const int32_t b = kind <= 1 ? 0 : random.in(0, maxPair);
        p.pairs.push_back({x, y, d, a, b});
      }
    }
  }
  return p;
}

// threads: 1, or more to cut bands at once and then merge them; bands: 0
// for the solver's own choice.
std::unique_ptr<GridGraph> buildGrid(const Problem& p, int threads, int bands = 0) {
  std::unique_ptr<GridGraph> grid = GridGraph::create(p.width, p.height);
  grid->setThreads(threads);
  grid->setBands(bands);
  for (size_t i = 0; i < p.source.size(); ++i) {
    EXPECT_TRUE(grid->addTerminalWeights(i, p.source[i], p.sink[i]));
  }
  for (const Problem::Pair& e : p.pairs) grid->setEdge(e.x, e.y, e.direction, e.capacity, e.reverse);
  return grid;
}

// The library's general graph on the same problem: flow and labels.
struct GeneralAnswer {
  int64_t flow;
  std::vector<int> segment;
};

GeneralAnswer solveGeneral(const Problem& p) {
  Graph graph;
  std::vector<Graph::Node*> nodes;
  for (size_t i = 0; i < p.source.size(); ++i) {
    nodes.push_back(graph.addNode());
    graph.addTerminalWeights(nodes.back(), p.source[i], p.sink[i]);
  }
  for (const Problem::Pair& e : p.pairs) {
    const size_t from = size_t(e.x) + size_t(p.width) * size_t(e.y);
    const size_t to = size_t(e.x + GridGraph::DX[e.direction]) +
                      size_t(p.width) * size_t(e.y + GridGraph::DY[e.direction]);
    graph.addEdge(nodes[from], nodes[to], e.capacity, e.reverse);
  }
  GeneralAnswer answer{graph.maxFlow(), {}};
  for (Graph::Node* n : nodes) answer.segment.push_back(graph.segmentOf(n));
  return answer;
}

// Checks a solved grid: pair residuals within bounds and summing to the
// pair's capacities, every arc from the source side to the sink side
// saturated, and no terminal residual left on a side it could cross.
void checkInvariants(const Problem& p, const GridGraph& grid) {
  for (const Problem::Pair& e : p.pairs) {
    const size_t from = size_t(e.x) + size_t(p.width) * size_t(e.y);
    const size_t to = size_t(e.x + GridGraph::DX[e.direction]) +
                      size_t(p.width) * size_t(e.y + GridGraph::DY[e.direction]);
    const int32_t there = grid.residual(from, e.direction);
    const int32_t back = grid.residual(to, e.direction ^ 1);
    EXPECT_GE(there, 0);
    EXPECT_GE(back, 0);
    EXPECT_EQ(there + back, e.capacity + e.reverse);
    if (grid.segmentOf(from) == GridGraph::SOURCE && grid.segmentOf(to) == GridGraph::SINK) {
      EXPECT_EQ(there, 0);
    }
    if (grid.segmentOf(to) == GridGraph::SOURCE && grid.segmentOf(from) == GridGraph::SINK) {
      EXPECT_EQ(back, 0);
    }
  }
  for (size_t i = 0; i < p.source.size(); ++i) {
    // Source residual left only inside the source side, sink residual only
    // inside the sink side.
    if (grid.terminalResidual(i) > 0) {
      EXPECT_EQ(grid.segmentOf(i), GridGraph::SOURCE) << i;
    }
    if (grid.terminalResidual(i) < 0) {
      EXPECT_EQ(grid.segmentOf(i), GridGraph::SINK) << i;
    }
  }
}

// The grid's flow and segments are the general graph's.
void expectGeneralAnswer(const GeneralAnswer& general, const GridGraph& grid, int64_t gridFlow) {
  ASSERT_EQ(gridFlow, general.flow);
  for (size_t i = 0; i < general.segment.size(); ++i) {
    ASSERT_EQ(grid.segmentOf(i), general.segment[i]) << "pixel " << i;
  }
}

void expectSameAnswer(const Problem& p, GridGraph& grid, int64_t gridFlow) {
  expectGeneralAnswer(solveGeneral(p), grid, gridFlow);
  checkInvariants(p, grid);
}

// Adds the changes to a grid's terminals, now or through the next cut as
// it takes each row: then the vectors must outlive that cut.
void changeTerminals(GridGraph* grid, const std::vector<int32_t>& addSource,
                     const std::vector<int32_t>& addSink, bool inCut) {
  auto add = [grid, &addSource, &addSink](size_t first, size_t end, int64_t* flow) {
    for (size_t i = first; i < end; ++i) {
      if (!grid->addTerminalWeights(i, addSource[i], addSink[i], flow)) return false;
    }
    return true;
  };
  if (inCut) {
    grid->setTerminalUpdate(add);
  } else {
    int64_t booked = 0;
    EXPECT_TRUE(add(0, addSource.size(), &booked));
    grid->addFlow(booked);
  }
}

void expectTheGeneralAnswerOnRandomGrids() {
  const struct {
    int32_t width, height, maxPair;
  } shapes[] = {{1, 1, 100},  {1, 9, 2000},  {9, 1, 2000},   {2, 2, 2000},
                {3, 7, 500},  {16, 12, 2000}, {40, 30, 6000}, {25, 25, GridGraph::MAX_PAIR_CAPACITY},
                // Tall enough for 8 bands of 64 rows on two threads.
                {6, 520, 2000}};
  for (const auto& shape : shapes) {
    for (uint64_t seed = 1; seed <= (shape.height > 100 ? 4 : 20); ++seed) {
      SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + " seed " +
                   std::to_string(seed));
      Random random{seed * 7919 + uint64_t(shape.width)};
      const Problem p = randomProblem(shape.width, shape.height, random, shape.maxPair);
      for (int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::unique_ptr<GridGraph> grid = buildGrid(p, threads);
        const int64_t flow = grid->maxFlow();
        expectSameAnswer(p, *grid, flow);
      }
    }
  }
}

TEST(GridGraph, MatchesTheGeneralGraphOnRandomGrids) { expectTheGeneralAnswerOnRandomGrids(); }

// Terminal weights added after a max-flow: the next run resumes from the
// residual graph and ends where a fresh run of the summed weights ends.
void expectResumedCutsToEndWhereFreshOnesEnd() {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random{seed};
    Problem p = randomProblem(14, 11, random, 2000);
    std::unique_ptr<GridGraph> grid = buildGrid(p, seed % 2 == 0 ? 2 : 1);
    grid->maxFlow();
    for (size_t i = 0; i < p.source.size(); ++i) {
      const int32_t moreSource = random.in(-2000, 2000), moreSink = random.in(-2000, 2000);
      ASSERT_TRUE(grid->addTerminalWeights(i, moreSource, moreSink));
      p.source[i] += moreSource;
      p.sink[i] += moreSink;
    }
    const int64_t flow = grid->maxFlow();
    expectSameAnswer(p, *grid, flow);
  }
}

TEST(GridGraph, ResumesAfterTerminalWeightsChange) { expectResumedCutsToEndWhereFreshOnesEnd(); }

// Drains stopped by their budget at once, after a step a node and after
// two, in fresh and resumed cuts: the search routes the rest.
TEST(GridGraph, DrainsCutShortGiveTheGeneralAnswer) {
  for (int64_t budget : {0, 1, 2}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    GridGraph::drainBudgetForTesting(budget);
    expectTheGeneralAnswerOnRandomGrids();
    expectResumedCutsToEndWhereFreshOnesEnd();
  }
  GridGraph::drainBudgetForTesting(-1);
}

// A move of a resumed cut between a node in no tree and a node of the
// source tree opens an arc from that tree to the node: the tree must grow
// there. Pixels 0, 1, 2: 1 hangs from the source root 2, and 0 is in no
// tree (the arc 1 -> 0 closed, 0 reaches no sink). Then 0 gains as much
// source weight as 1 gains sink weight, and the direct push 0 -> 1 leaves
// both with none: 0 is reached through 1 -> 0 alone.
TEST(GridGraph, ANodeInNoTreeThatPushesIntoTheSourceTreeJoinsIt) {
  for (bool inCut : {false, true}) {
    SCOPED_TRACE(inCut ? "changed by the cut" : "changed before it");
    Problem p{3, 1, {0, 0, 100}, {0, 0, 0}, {{0, 0, GridGraph::RIGHT, 10, 0},
                                             {1, 0, GridGraph::RIGHT, 0, 50}}};
    std::unique_ptr<GridGraph> grid = buildGrid(p, 1);
    ASSERT_EQ(grid->maxFlow(), 0);
    ASSERT_EQ(grid->segmentOf(0), GridGraph::SINK);
    ASSERT_EQ(grid->segmentOf(1), GridGraph::SOURCE);
    p.source[0] += 5;
    p.sink[1] += 5;
    const std::vector<int32_t> addSource{5, 0, 0}, addSink{0, 5, 0};
    changeTerminals(grid.get(), addSource, addSink, inCut);
    const int64_t flow = grid->maxFlow();
    EXPECT_EQ(flow, 5);
    expectSameAnswer(p, *grid, flow);
    EXPECT_EQ(grid->segmentOf(0), GridGraph::SOURCE);
  }
}

// How the terminal weights change between two cuts.
enum class Change {
  kMoreSource,  // only source weight added: excesses
  kMoreSink,    // only sink weight added: deficits
  kBothSigns,   // added and taken away, either side
  kSeeds,       // a few pixels pinned to one side with a weight no path carries
  kTies,        // the same weight to both sides: only the booked flow moves
  kToNothing,   // every residual taken back to 0
  kFewFlips,    // a few residuals turned to the other side, by little: nodes
                // change tree and run dry before they grow
};
const char* const kChangeNames[] = {"more source", "more sink", "both signs", "seeds",
                                    "ties",        "to nothing", "few flips"};

// Resumed cuts against the general solver on the summed weights, on one
// thread and on several with bands of a few rows, after one change and a
// second one on top (six for the few flips). Sizes from a single pixel up; starting from a grid
// without terminal weights too (the source reaches nothing).
TEST(GridGraph, ResumedCutsMatchTheGeneralGraphAfterEveryKindOfChange) {
  const struct {
    int32_t width, height;
  } shapes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {5, 5}, {14, 11}, {9, 70}};
  const Change changes[] = {Change::kMoreSource, Change::kMoreSink, Change::kBothSigns,
                            Change::kSeeds,      Change::kTies,     Change::kToNothing,
                            Change::kFewFlips};
  for (const auto& shape : shapes) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      for (Change change : changes) {
        for (bool startEmpty : {false, true}) {
          Random random{seed * 1009 + uint64_t(shape.width) * 31 + uint64_t(shape.height)};
          Problem p = randomProblem(shape.width, shape.height, random, 3000);
          if (startEmpty) {
            std::fill(p.source.begin(), p.source.end(), 0);
            std::fill(p.sink.begin(), p.sink.end(), 0);
          }
          for (int threads : {1, 2, 3}) {
           for (bool inCut : {false, true}) {
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                         " seed " + std::to_string(seed) + ", " + kChangeNames[int(change)] +
                         (startEmpty ? " from no weights" : "") +
                         ", " + std::to_string(threads) + " threads" +
                         (inCut ? ", changed by the cut" : ""));
            Problem q = p;
            std::unique_ptr<GridGraph> grid = buildGrid(q, threads, threads == 1 ? 0 : 5);
            grid->maxFlow();
            Random steps{seed * 17 + uint64_t(threads)};
            const int rounds = change == Change::kFewFlips ? 6 : 2;
            for (int round = 0; round < rounds; ++round) {
              std::vector<int32_t> addSource(q.source.size()), addSink(q.source.size());
              for (size_t i = 0; i < q.source.size(); ++i) {
                int32_t moreSource = 0, moreSink = 0;
                switch (change) {
                  case Change::kMoreSource:
                    moreSource = steps.in(0, 1500);
                    break;
                  case Change::kMoreSink:
                    moreSink = steps.in(0, 1500);
                    break;
                  case Change::kBothSigns:
                    moreSource = steps.in(-1500, 1500);
                    moreSink = steps.in(-1500, 1500);
                    break;
                  case Change::kSeeds:
                    if (steps.below(5) == 0) {
                      (steps.below(2) == 0 ? moreSource : moreSink) = 1 << 24;
                    }
                    break;
                  case Change::kTies:
                    moreSource = moreSink = steps.in(0, 1500);
                    break;
                  case Change::kToNothing: {
                    const int32_t r = grid->terminalResidual(i);
                    (r > 0 ? moreSink : moreSource) = r > 0 ? r : -r;
                    break;
                  }
                  case Change::kFewFlips: {
                    if (steps.below(8) != 0) break;
                    const int32_t r = grid->terminalResidual(i);
                    const int32_t by = (r > 0 ? r : -r) + steps.in(1, 300);
                    (r > 0 ? moreSink : moreSource) = by;
                    break;
                  }
                }
                addSource[i] = moreSource;
                addSink[i] = moreSink;
                q.source[i] += moreSource;
                q.sink[i] += moreSink;
              }
              changeTerminals(grid.get(), addSource, addSink, inCut);
              const int64_t flow = grid->maxFlow();
              ASSERT_FALSE(grid->cancelled());
              ASSERT_FALSE(grid->terminalUpdateFailed());
              ASSERT_NO_FATAL_FAILURE(expectSameAnswer(q, *grid, flow));
              EXPECT_TRUE(grid->parentChainsEndAtTerminals());
            }
           }
          }
        }
      }
    }
  }
}

// Resumed cuts whose change falls mostly on one band's rows: that band
// holds nearly all there is to drain, the others a few changed pixels
// each. The first, a middle and the last
// band (rows beside the grid's border and beside closed seams), changes
// of each sign and of both, on one thread and several, made before the
// cut and by it.
TEST(GridGraph, ResumedCutsChangedMostlyInOneBandMatchTheGeneralGraph) {
  const int32_t width = 24, rows = 12, bands = 8;
  const char* const kSigns[] = {"more sink", "both signs", "more source"};
  for (int32_t band : {0, 3, bands - 1}) {
    for (int sign : {-1, 0, 1}) {
      for (int threads : {1, 2, 4}) {
        for (bool inCut : {false, true}) {
          SCOPED_TRACE("band " + std::to_string(band) + ", " + kSigns[sign + 1] + ", " +
                       std::to_string(threads) + " threads" +
                       (inCut ? ", changed by the cut" : ""));
          Random random{uint64_t(band) * 131 + uint64_t(sign + 1) * 17 + uint64_t(threads)};
          Problem q = randomProblem(width, rows * bands, random, 3000);
          std::unique_ptr<GridGraph> grid = buildGrid(q, threads, bands);
          grid->maxFlow();
          for (int round = 0; round < 2; ++round) {
            std::vector<int32_t> addSource(q.source.size()), addSink(q.source.size());
            for (size_t i = 0; i < q.source.size(); ++i) {
              const bool inBand = int32_t(i) / (width * rows) == band;
              if (!inBand && random.below(40) != 0) continue;
              if (sign >= 0) addSource[i] = random.in(0, 1500);
              if (sign <= 0) addSink[i] = random.in(0, 1500);
              q.source[i] += addSource[i];
              q.sink[i] += addSink[i];
            }
            changeTerminals(grid.get(), addSource, addSink, inCut);
            const int64_t flow = grid->maxFlow();
            ASSERT_FALSE(grid->cancelled());
            ASSERT_NO_FATAL_FAILURE(expectSameAnswer(q, *grid, flow));
            EXPECT_TRUE(grid->parentChainsEndAtTerminals());
          }
        }
      }
    }
  }
}

// Resumed cuts told which pixels changed, against the general solver: a
// few pixels of both signs each round, so that the drain does not pay and
// the cut visits the listed nodes alone; a round that changes many between
// them (the drain and the whole repair), one that lists unchanged pixels
// too, and one that changes nothing; one thread and several, with the
// clock started near its wrap too.
TEST(GridGraph, ResumedCutsOfListedPixelsMatchTheGeneralGraph) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    for (int threads : {1, 2, 3}) {
      for (bool nearWrap : {false, true}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads) +
                     " threads" + (nearWrap ? ", clock near its wrap" : ""));
        Random random{seed * 7919 + uint64_t(threads)};
        Problem q = randomProblem(61, 47, random, 3000);
        std::unique_ptr<GridGraph> grid = buildGrid(q, threads, threads == 1 ? 0 : 16);
        grid->maxFlow();
        for (int round = 0; round < 9; ++round) {
          SCOPED_TRACE("round " + std::to_string(round));
          const size_t n = q.source.size();
          std::vector<int32_t> addSource(n), addSink(n);
          std::vector<uint32_t> listed;
          const uint32_t share = round == 3 ? 3 : round == 6 ? 1000000 : round == 7 ? 8 : 60;
          for (size_t i = 0; i < n; ++i) {
            const bool changes = random.below(share) == 0;
            if (changes && round == 7) {
              // Many, by little: most stay on their side.
              addSource[i] = random.in(0, 60);
              addSink[i] = random.in(0, 60);
            } else if (changes) {
              // Often past the residual, so that nodes change tree.
              const int32_t r = grid->terminalResidual(i);
              const int32_t by = (r > 0 ? r : -r) + random.in(-200, 400);
              (r > 0) == (random.below(3) != 0) ? addSink[i] = by : addSource[i] = by;
            }
            if (changes || (round == 5 && random.below(10) == 0)) listed.push_back(uint32_t(i));
            q.source[i] += addSource[i];
            q.sink[i] += addSink[i];
          }
          grid->setTerminalUpdate([&](size_t first, size_t end, int64_t* flow) {
            for (size_t i = first; i < end; ++i) {
              if (!grid->addTerminalWeights(i, addSource[i], addSink[i], flow)) return false;
            }
            return true;
          });
          grid->setChangeablePixels(&listed);
          if (nearWrap && round == 4) grid->setClockForTesting(0xffffffffu - 40);
          const int64_t flow = grid->maxFlow();
          ASSERT_FALSE(grid->cancelled());
          ASSERT_NO_FATAL_FAILURE(expectSameAnswer(q, *grid, flow));
          EXPECT_TRUE(grid->parentChainsEndAtTerminals());
        }
      }
    }
  }
}

// Grids whose search trees keep changing shape: the labels of whole
// subtrees rise, orphans wait for labels far ahead and are freed.
enum class Shape {
  kSnake,      // one corridor through every row: paths as long as the grid
  kManyRoots,  // small terminal weights on every pixel, wide pairs: roots run dry
  kOneWay,     // every pair open one way only: orphans often find no parent
  kTies,       // equal weights everywhere: many minimum cuts, one minimal
  // A source block inside a sink frame, even pairs: the cut runs round the
  // block, so the links near it saturate and whole subtrees of equal labels
  // are orphaned, adopted by their siblings and risen label by label.
  kBlock,
};
const char* const kShapeNames[] = {"snake", "many roots", "one way", "ties", "block"};

Problem shapedProblem(Shape shape, int32_t width, int32_t height, Random& random) {
  Problem p{width, height, {}, {}, {}};
  const int32_t pixels = width * height;
  for (int32_t i = 0; i < pixels; ++i) {
    int32_t source = 0, sink = 0;
    switch (shape) {
      case Shape::kSnake:
        // Mostly nothing; a few small weights along the way.
        if (random.below(6) == 0) (random.below(2) == 0 ? source : sink) = random.in(1, 40);
        break;
      case Shape::kManyRoots:
        (random.below(2) == 0 ? source : sink) = random.in(1, 30);
        break;
      case Shape::kOneWay:
        source = random.in(0, 3000);
        sink = random.in(0, 3000);
        break;
      case Shape::kTies:
        if (random.below(3) != 0) (random.below(2) == 0 ? source : sink) = 5;
        break;
      case Shape::kBlock: {
        const int32_t x = i % width, y = i / width;
        if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
          sink = 100000;
        } else if (std::abs(2 * x - width) <= width / 4 && std::abs(2 * y - height) <= height / 4) {
          source = 100000;
        }
        break;
      }
    }
    p.source.push_back(source);
    p.sink.push_back(sink);
  }
  if (shape == Shape::kSnake) {
    p.source[0] += 100000;
    p.sink[size_t(pixels) - 1] += 100000;
  }
  const int forward[4] = {GridGraph::RIGHT, GridGraph::UP, GridGraph::UP_RIGHT, GridGraph::UP_LEFT};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int d : forward) {
        const int32_t nx = x + GridGraph::DX[d], ny = y + GridGraph::DY[d];
        if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
        int32_t a = 0, b = 0;
        switch (shape) {
          case Shape::kSnake: {
            // Along each row, and up at its right end (even rows) or its
            // left end (odd rows).
            const bool open = d == GridGraph::RIGHT ||
                              (d == GridGraph::UP && x == (y % 2 == 0 ? width - 1 : 0));
            if (open) {
              a = random.in(1, 200);
              b = random.in(0, 200);
            }
            break;
          }
          case Shape::kManyRoots:
            a = random.in(1000, 3000);
            b = random.in(1000, 3000);
            break;
          case Shape::kOneWay:
            (random.below(2) == 0 ? a : b) = random.in(1, 3000);
            break;
          case Shape::kTies:
            a = b = 5;
            break;
          case Shape::kBlock:
            a = random.in(4, 6);
            b = random.in(4, 6);
            break;
        }
        p.pairs.push_back({x, y, d, a, b});
      }
    }
  }
  return p;
}

// Each shape, fresh and then resumed after changes of both signs, on 1, 2
// and 3 threads (bands of a few rows on several), against the general
// solver. The mask is the minimal minimum cut, the same on every thread
// count.
TEST(GridGraph, GridsThatReshapeTheirTreesGiveTheGeneralAnswer) {
  const struct {
    int32_t width, height;
  } sizes[] = {{1, 1}, {1, 12}, {12, 1}, {3, 2}, {17, 13}, {40, 31}, {9, 200}};
  const Shape shapes[] = {Shape::kSnake, Shape::kManyRoots, Shape::kOneWay, Shape::kTies,
                          Shape::kBlock};
  for (const auto& size : sizes) {
    for (Shape shape : shapes) {
      for (uint64_t seed = 1; seed <= 3; ++seed) {
        Random random{seed * 131 + uint64_t(size.width) * 7 + uint64_t(size.height)};
        Problem p = shapedProblem(shape, size.width, size.height, random);
        std::vector<int32_t> moreSource(p.source.size()), moreSink(p.source.size());
        for (size_t i = 0; i < p.source.size(); ++i) {
          moreSource[i] = random.in(-40, 40);
          moreSink[i] = random.in(-40, 40);
        }
        const GeneralAnswer fresh = solveGeneral(p);
        Problem changed = p;
        for (size_t i = 0; i < p.source.size(); ++i) {
          changed.source[i] += moreSource[i];
          changed.sink[i] += moreSink[i];
        }
        const GeneralAnswer resumed = solveGeneral(changed);
        for (int threads : {1, 2, 3}) {
          SCOPED_TRACE(std::string(kShapeNames[int(shape)]) + " " + std::to_string(size.width) +
                       "x" + std::to_string(size.height) + " seed " + std::to_string(seed) + ", " +
                       std::to_string(threads) + " threads");
          std::unique_ptr<GridGraph> grid = buildGrid(p, threads, threads == 1 ? 0 : 6);
          ASSERT_NO_FATAL_FAILURE(expectGeneralAnswer(fresh, *grid, grid->maxFlow()));
          checkInvariants(p, *grid);
          ASSERT_TRUE(grid->parentChainsEndAtTerminals());
          if (threads == 1) {
            ASSERT_TRUE(grid->labelsRiseAlongParents());
          }
          for (size_t i = 0; i < p.source.size(); ++i) {
            ASSERT_TRUE(grid->addTerminalWeights(i, moreSource[i], moreSink[i]));
          }
          ASSERT_NO_FATAL_FAILURE(expectGeneralAnswer(resumed, *grid, grid->maxFlow()));
          checkInvariants(changed, *grid);
          ASSERT_TRUE(grid->parentChainsEndAtTerminals());
        }
      }
    }
  }
}

// Labels that reach their 32-bit ceiling are recomputed as depths below the
// terminals, and a clock that wraps resets its stamps; starting either just
// below the ceiling must change nothing.
TEST(GridGraph, ClockWrapLeavesTheAnswerAlone) {
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    Random random{seed};
    const Problem p = randomProblem(30, 20, random, 2000);
    std::unique_ptr<GridGraph> grid = buildGrid(p, seed % 2 == 0 ? 2 : 1);
    grid->setClockForTesting(std::numeric_limits<uint32_t>::max() - 37);
    const int64_t flow = grid->maxFlow();
    expectSameAnswer(p, *grid, flow);
    EXPECT_TRUE(grid->parentChainsEndAtTerminals());
    // The same start for the clock of a resumed cut that has nothing to do.
    grid->setClockForTesting(std::numeric_limits<uint32_t>::max() - 37);
    expectSameAnswer(p, *grid, grid->maxFlow());
    EXPECT_TRUE(grid->parentChainsEndAtTerminals());
  }
}

// A fresh cut reaching the labels' ceiling K labels above the terminals',
// and a resumed cut whose clock wraps after K ticks, for K all through runs
// with many adoptions. Fresh: orphans that cannot rise above the ceiling
// are freed and growth recomputes the labels. Resumed: once adopted nodes
// sit above descendants with stale distances, a wrap that forgot the order
// of the stamps could make a node its own ancestor.
TEST(GridGraph, ClockWrapAtAnyTickFormsNoCycle) {
  for (uint64_t seed = 1; seed <= 2; ++seed) {
    Random random{seed * 31};
    const Problem p = randomProblem(16, 130, random, 6000);
    // The resumed cut starts from a third of each terminal weight.
    Problem start = p;
    for (size_t i = 0; i < p.source.size(); ++i) {
      start.source[i] = p.source[i] / 3;
      start.sink[i] = p.sink[i] / 3;
    }
    const GeneralAnswer general = solveGeneral(p);
    for (bool resumed : {false, true}) {
      for (int threads : {1, 2}) {
        for (uint32_t k = 1; k < 4000; k += k < 100 ? 1 : 97) {
          SCOPED_TRACE("seed " + std::to_string(seed) + (resumed ? ", resumed, " : ", fresh, ") +
                       std::to_string(threads) + " threads, wrap after " + std::to_string(k));
          std::unique_ptr<GridGraph> grid = buildGrid(resumed ? start : p, threads);
          if (resumed) {
            grid->maxFlow();
            for (size_t i = 0; i < p.source.size(); ++i) {
              ASSERT_TRUE(grid->addTerminalWeights(i, p.source[i] - start.source[i],
                                                   p.sink[i] - start.sink[i]));
            }
          }
          grid->setClockForTesting(std::numeric_limits<uint32_t>::max() - k);
          ASSERT_NO_FATAL_FAILURE(expectGeneralAnswer(general, *grid, grid->maxFlow()));
          ASSERT_TRUE(grid->parentChainsEndAtTerminals());
        }
      }
    }
  }
}

// Every band count with every thread count, on grids tall enough that each
// band has rows of its own: 16 bands is what every image of 1024 rows or
// more gets.
TEST(GridGraph, AnyBandsOnAnyThreadsGiveTheGeneralAnswer) {
  const int counts[] = {1, 2, 3, 4, 8, 16};
  for (uint64_t seed = 1; seed <= 2; ++seed) {
    Random random{seed * 101};
    const Problem p = randomProblem(9, 16 * 12 + int32_t(seed), random, 3000);
    const GeneralAnswer general = solveGeneral(p);
    for (int bands : counts) {
      for (int threads : counts) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(bands) + " bands on " +
                     std::to_string(threads) + " threads");
        std::unique_ptr<GridGraph> grid = buildGrid(p, threads, bands);
        ASSERT_NO_FATAL_FAILURE(expectGeneralAnswer(general, *grid, grid->maxFlow()));
        checkInvariants(p, *grid);
        EXPECT_TRUE(grid->parentChainsEndAtTerminals());
      }
    }
  }
}

// A process that may start no more threads, or only some: the bands go to
// the threads that started, or to the caller alone, and the answer stays.
TEST(GridGraph, ThreadsThatCannotStartLeaveTheirWorkToOthers) {
  Random random{77};
  const Problem p = randomProblem(10, 300, random, 3000);
  const GeneralAnswer general = solveGeneral(p);
  for (int starts : {0, 1, 2, 5}) {
    SCOPED_TRACE(std::to_string(starts) + " threads may start");
    GridGraph::failThreadStartsForTesting(starts);
    std::unique_ptr<GridGraph> grid = buildGrid(p, 4, 8);
    const int64_t flow = grid->maxFlow();
    GridGraph::failThreadStartsForTesting(-1);
    expectGeneralAnswer(general, *grid, flow);
  }
}

// The optimised build maps the arrays; the sanitizer build takes the heap
// unless told otherwise, and runs the mapped path here once.
TEST(GridGraph, MappedArraysGiveTheSameAnswer) {
  Random random{5};
  const Problem p = randomProblem(33, 150, random, 2000);
  const GeneralAnswer general = solveGeneral(p);
  GridGraph::mapMemoryForTesting(true);
  std::unique_ptr<GridGraph> grid = buildGrid(p, 2);
  GridGraph::mapMemoryForTesting(false);
  expectGeneralAnswer(general, *grid, grid->maxFlow());
}

// A raised flag stops the cut at its first poll, on one thread and on
// several; a flag never raised changes nothing.
TEST(GridGraph, CancelStopsTheCut) {
  Random random{9};
  const Problem p = randomProblem(40, 300, random, 6000);
  const GeneralAnswer general = solveGeneral(p);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::unique_ptr<GridGraph> grid = buildGrid(p, threads);
    std::atomic<bool> cancel{true};
    grid->setCancel(&cancel);
    EXPECT_NE(grid->maxFlow(), general.flow);
    EXPECT_TRUE(grid->cancelled());

    std::unique_ptr<GridGraph> whole = buildGrid(p, threads);
    std::atomic<bool> never{false};
    whole->setCancel(&never);
    EXPECT_EQ(whole->maxFlow(), general.flow);
    EXPECT_FALSE(whole->cancelled());
  }
}

// The flag raised at any moment, on several threads: the cut ends, and a
// cut that finished first gives the answer. A band stopped in the middle of
// its adoptions must not be merged. What a stopped cut pushed is a flow of
// the whole grid (its seams open again), and the next run finishes it.
// The same for a resumed cut, stopped in its drain or its search.
TEST(GridGraph, CancelAtAnyMomentEndsTheCut) {
  Random random{21};
  const Problem before = randomProblem(60, 400, random, 6000);
  Problem p = before;
  std::vector<int32_t> addSource(p.source.size()), addSink(p.source.size());
  for (size_t i = 0; i < p.source.size(); ++i) {
    addSource[i] = random.in(0, 2000);
    p.source[i] += addSource[i];
  }
  const GeneralAnswer general = solveGeneral(p);
  // 0: a fresh cut; 1: resumed, the change made before it; 2: resumed, the
  // change made by the cut itself, which makes all of it even when stopped.
  for (int resumed : {0, 1, 2}) {
    for (int micros : {0, 20, 100, 300, 1000, 3000, 10000}) {
      SCOPED_TRACE(std::string(resumed == 0 ? "" : resumed == 1 ? "resumed, " : "resumed, changed by the cut, ") +
                   "raised after " + std::to_string(micros) + " us");
      std::unique_ptr<GridGraph> grid = buildGrid(resumed != 0 ? before : p, 2, 8);
      if (resumed != 0) {
        grid->maxFlow();
        changeTerminals(grid.get(), addSource, addSink, resumed == 2);
      }
      std::atomic<bool> cancel{false};
      grid->setCancel(&cancel);
      std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
        cancel = true;
      });
      const int64_t flow = grid->maxFlow();
      raiser.join();
      if (grid->cancelled()) {
        EXPECT_LE(flow, general.flow);
        cancel = false;
        const int64_t finished = grid->maxFlow();
        EXPECT_FALSE(grid->cancelled());
        expectGeneralAnswer(general, *grid, finished);
        checkInvariants(p, *grid);
      } else {
        EXPECT_EQ(flow, general.flow);
        EXPECT_TRUE(grid->parentChainsEndAtTerminals());
      }
    }
  }
}

// A change made by the cut: every pixel once, in whole rows, on every
// number of threads and bands; for that cut only. One that fails stops the
// cut as a cancel does, and says so.
TEST(GridGraph, ChangesMadeByTheCutCoverEveryRowOnceAndMayFail) {
  Random random{5};
  const Problem p = randomProblem(20, 150, random, 2000);
  for (int threads : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::unique_ptr<GridGraph> grid = buildGrid(p, threads, threads == 1 ? 1 : 6);
    const int64_t flow = grid->maxFlow();
    std::mutex lock;
    std::vector<int> seen(p.source.size(), 0);
    grid->setTerminalUpdate([&](size_t first, size_t end, int64_t*) {
      EXPECT_EQ(first % 20, 0u);
      EXPECT_EQ(end % 20, 0u);
      std::lock_guard<std::mutex> hold(lock);
      for (size_t i = first; i < end; ++i) ++seen[i];
      return true;
    });
    EXPECT_EQ(grid->maxFlow(), flow);
    EXPECT_FALSE(grid->terminalUpdateFailed());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(seen.size()));
    EXPECT_EQ(grid->maxFlow(), flow);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(seen.size()));

    grid->setTerminalUpdate([](size_t first, size_t, int64_t*) { return first < 20 * 70; });
    grid->maxFlow();
    EXPECT_TRUE(grid->terminalUpdateFailed());
    EXPECT_TRUE(grid->cancelled());
  }
}

// Excesses that a drain merges on their way to the one node that takes
// them: a corridor in which a pixel two steps from that node already holds
// nearly 2^31 - 1 of source residual when the excesses from beyond it
// arrive. What would pass 32 bits stays behind, in a resumed cut and in a
// fresh one.
TEST(GridGraph, DrainedExcessesThatWouldPass32BitsStayBehind) {
  const int32_t most = std::numeric_limits<int32_t>::max();
  Problem before{8, 1, std::vector<int32_t>(8, 0), std::vector<int32_t>(8, 0), {}};
  before.sink[0] = 1000;
  for (int32_t x = 0; x + 1 < 8; ++x) before.pairs.push_back({x, 0, GridGraph::RIGHT, 30000, 30000});
  Problem after = before;
  after.source[2] = most - 5;
  for (size_t x = 3; x < 8; ++x) after.source[x] = 20000;
  for (int threads : {1, 2}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::unique_ptr<GridGraph> grid = buildGrid(before, threads);
    grid->maxFlow();
    for (size_t x = 0; x < 8; ++x) ASSERT_TRUE(grid->addTerminalWeights(x, after.source[x], 0));
    const int64_t flow = grid->maxFlow();
    ASSERT_NO_FATAL_FAILURE(expectSameAnswer(after, *grid, flow));
    EXPECT_EQ(flow, 1000);
    std::unique_ptr<GridGraph> fresh = buildGrid(after, threads);
    const int64_t freshFlow = fresh->maxFlow();
    ASSERT_NO_FATAL_FAILURE(expectSameAnswer(after, *fresh, freshFlow));
    EXPECT_EQ(freshFlow, 1000);
  }
}

#ifndef NDEBUG
// Preconditions are assertions in builds that keep them (the sanitizer's).
TEST(GridGraphDeathTest, PreconditionsAreAsserted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<GridGraph> grid = GridGraph::create(3, 2);
  EXPECT_DEATH(grid->setEdge(2, 0, GridGraph::RIGHT, 1, 1), "");      // across the border
  EXPECT_DEATH(grid->setEdge(0, 1, GridGraph::UP, 1, 1), "");         // across the border
  EXPECT_DEATH(grid->setEdge(3, 0, GridGraph::LEFT, 1, 1), "");       // outside the grid
  EXPECT_DEATH(grid->setEdge(0, 0, GridGraph::RIGHT, 32768, 0), "");  // does not fit
  EXPECT_DEATH(grid->setEdge(0, 0, GridGraph::RIGHT, 0, -1), "");
  EXPECT_DEATH(grid->addTerminalWeights(6, 1, 0), "");
  EXPECT_DEATH(grid->addTerminalWeights(0, int64_t(1) << 62, 0), "");
  EXPECT_DEATH(grid->segmentOf(6), "");
}
#endif

TEST(GridGraph, TerminalResidualOutside32BitsIsRefused) {
  std::unique_ptr<GridGraph> grid = GridGraph::create(2, 1);
  ASSERT_TRUE(grid->addTerminalWeights(0, std::numeric_limits<int32_t>::max(), 0));
  EXPECT_FALSE(grid->addTerminalWeights(0, 1, 0));
  EXPECT_EQ(grid->terminalResidual(0), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(grid->flow(), 0);
  ASSERT_TRUE(grid->addTerminalWeights(1, 0, std::numeric_limits<int32_t>::max()));
  EXPECT_TRUE(grid->addTerminalWeights(1, 5, 5));  // both sides: folded into the flow
  EXPECT_EQ(grid->flow(), 5);
  EXPECT_FALSE(grid->addTerminalWeights(1, 0, 1));  // would be -2^31, which has no negation
}

TEST(GridGraph, SizesItCannotIndexAreRefused) {
  EXPECT_EQ(GridGraph::bytesFor(0, 5), -1);
  EXPECT_EQ(GridGraph::bytesFor(5, -1), -1);
  EXPECT_EQ(GridGraph::bytesFor(65536, 65536), -1);  // 2^32 nodes
  EXPECT_EQ(GridGraph::bytesFor(10, 10), (100 + 2 * 11) * 32);
  EXPECT_EQ(GridGraph::create(0, 1), nullptr);
  EXPECT_EQ(GridGraph::create(std::numeric_limits<int32_t>::max(), 2), nullptr);
}

}  // namespace
