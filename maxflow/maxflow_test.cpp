#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <vector>

#include "maxflow/graph.h"

namespace {

using Node = Graph::Node;
using Arc = Graph::Arc;

TEST(MaxFlow, SmallGraphsEndWithTheExpectedFlowCutAndResiduals) {
  struct Case {
    const char* name;
    int32_t pSource, pSink, qSource, qSink;  // addTerminalWeights of p and q
    int32_t capacity, reverseCapacity;       // addEdge(p, q, ...)
    int64_t flow;
    int pSegment, qSegment;
    int32_t pResidual, qResidual;
    int32_t forwardResidual, reverseResidual;
  };
  const Case cases[] = {
      {"edge saturates", 10, 0, 0, 10, 4, 0, 4, Graph::SOURCE, Graph::SINK, 6, -6, 0, 4},
      {"terminals saturate", 10, 0, 0, 10, 20, 0, 10, Graph::SINK, Graph::SINK, 0, 0, 10, 10},
      {"edge points the wrong way", 10, 0, 0, 10, 0, 5, 0, Graph::SOURCE, Graph::SINK, 10, -10, 0, 5},
      {"no terminal residual", 3, 3, 2, 2, 7, 7, 5, Graph::SINK, Graph::SINK, 0, 0, 7, 7},
      {"both on the source side", 6, 1, 4, 0, 9, 9, 1, Graph::SOURCE, Graph::SOURCE, 5, 4, 9, 9},
      {"both on the sink side", 0, 6, 0, 4, 9, 9, 0, Graph::SINK, Graph::SINK, -6, -4, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph graph;
    Node* p = graph.addNode();
    Node* q = graph.addNode();
    graph.addTerminalWeights(p, c.pSource, c.pSink);
    graph.addTerminalWeights(q, c.qSource, c.qSink);
    graph.addEdge(p, q, c.capacity, c.reverseCapacity);
    EXPECT_EQ(graph.maxFlow(), c.flow);
    EXPECT_EQ(graph.flow(), c.flow);
    EXPECT_EQ(graph.segmentOf(p), c.pSegment);
    EXPECT_EQ(graph.segmentOf(q), c.qSegment);
    EXPECT_EQ(p->terminalResidual, c.pResidual);
    EXPECT_EQ(q->terminalResidual, c.qResidual);
    EXPECT_EQ(p->firstOut->residual, c.forwardResidual);
    EXPECT_EQ(q->firstOut->residual, c.reverseResidual);
  }
}

TEST(MaxFlow, SingleNodeKeepsItsBookedFlow) {
  Graph graph;
  Node* node = graph.addNode();
  graph.addTerminalWeights(node, 5, 3);
  EXPECT_EQ(graph.flow(), 3);
  EXPECT_EQ(graph.maxFlow(), 3);
  EXPECT_EQ(graph.segmentOf(node), Graph::SOURCE);
}

TEST(MaxFlow, NodesNoTerminalReachesAreSink) {
  Graph graph;
  Node* a = graph.addNode();
  Node* b = graph.addNode();
  Node* lone = graph.addNode();
  graph.addEdge(a, b, 5, 5);
  EXPECT_EQ(graph.maxFlow(), 0);
  for (Node* n : {a, b, lone}) EXPECT_EQ(graph.segmentOf(n), Graph::SINK);
}

// A long chain: the walks must not recurse, and the flow must pass the whole
// chain's bottleneck.
TEST(MaxFlow, LongChainCarriesItsBottleneck) {
  const int length = 200000;
  Graph graph;
  std::vector<Node*> nodes;
  for (int k = 0; k < length; ++k) nodes.push_back(graph.addNode());
  for (int k = 0; k + 1 < length; ++k) graph.addEdge(nodes[k], nodes[k + 1], 3 + k % 5, 0);
  graph.addTerminalWeights(nodes.front(), 100, 0);
  graph.addTerminalWeights(nodes.back(), 0, 100);
  EXPECT_EQ(graph.maxFlow(), 3);
  EXPECT_EQ(graph.segmentOf(nodes.front()), Graph::SOURCE);
  EXPECT_EQ(graph.segmentOf(nodes.back()), Graph::SINK);
  // The first saturated link is the edge 0 -> 1 (capacity 3): the source
  // side is only node 0.
  EXPECT_EQ(graph.segmentOf(nodes[1]), Graph::SINK);
}

// ---- Random graphs against enumeration of every cut. ----

struct TerminalOp {
  int node;
  bool set;
  int32_t source, sink;
};
struct EdgeSpec {
  int from, to;
  int32_t capacity, reverseCapacity;
};
struct RandomGraph {
  int nodeCount = 0;
  std::vector<TerminalOp> terminalOps;
  std::vector<EdgeSpec> edges;
};

RandomGraph makeRandomGraph(std::mt19937& rng) {
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  RandomGraph g;
  g.nodeCount = uniform(0, 20) == 0 ? uniform(13, 14) : uniform(0, 10);
  if (g.nodeCount == 0) return g;
  const int opCount = uniform(0, 2 * g.nodeCount);
  for (int k = 0; k < opCount; ++k) {
    TerminalOp op{uniform(0, g.nodeCount - 1), uniform(0, 7) == 0, uniform(-20, 40), uniform(-20, 40)};
    if (uniform(0, 3) == 0) op.source = 0;
    if (uniform(0, 3) == 0) op.sink = 0;
    g.terminalOps.push_back(op);
  }
  const int edgeCount = uniform(0, 3 * g.nodeCount);
  for (int k = 0; k < edgeCount; ++k) {
    EdgeSpec e{uniform(0, g.nodeCount - 1), uniform(0, g.nodeCount - 1), uniform(0, 30), uniform(0, 30)};
    if (uniform(0, 3) == 0) e.capacity = 0;
    if (uniform(0, 3) == 0) e.reverseCapacity = 0;
    g.edges.push_back(e);
  }
  return g;
}

// Minimum cut computed from the operations alone: a node on the source side
// pays its total sink weight, one on the sink side its total source weight;
// a set replaces both totals but what the old ones booked stays in the flow.
int64_t bruteForceMinimumCut(const RandomGraph& g) {
  std::vector<int64_t> sourceWeight(g.nodeCount, 0), sinkWeight(g.nodeCount, 0);
  int64_t constant = 0;
  for (const TerminalOp& op : g.terminalOps) {
    if (op.set) {
      constant += std::min(sourceWeight[op.node], sinkWeight[op.node]);
      sourceWeight[op.node] = op.source;
      sinkWeight[op.node] = op.sink;
    } else {
      sourceWeight[op.node] += op.source;
      sinkWeight[op.node] += op.sink;
    }
  }
  int64_t best = std::numeric_limits<int64_t>::max();
  for (uint32_t sourceSide = 0; sourceSide < (1u << g.nodeCount); ++sourceSide) {
    int64_t cut = constant;
    for (int v = 0; v < g.nodeCount; ++v) {
      cut += (sourceSide >> v & 1u) ? sinkWeight[v] : sourceWeight[v];
    }
    for (const EdgeSpec& e : g.edges) {
      const bool fromSource = sourceSide >> e.from & 1u;
      const bool toSource = sourceSide >> e.to & 1u;
      if (fromSource && !toSource) cut += e.capacity;
      if (toSource && !fromSource) cut += e.reverseCapacity;
    }
    best = std::min(best, cut);
  }
  return g.nodeCount == 0 ? 0 : best;
}

struct Built {
  std::vector<Node*> nodes;
  std::vector<Arc*> forwardArcs;  // one per EdgeSpec
};

Built build(Graph& graph, const RandomGraph& g) {
  Built b;
  for (int v = 0; v < g.nodeCount; ++v) b.nodes.push_back(graph.addNode());
  // Interleave edges and terminal operations: their order must not matter.
  size_t op = 0;
  for (const EdgeSpec& e : g.edges) {
    if (op < g.terminalOps.size() && (e.capacity & 1)) {
      const TerminalOp& t = g.terminalOps[op++];
      if (t.set) {
        graph.setTerminalWeights(b.nodes[t.node], t.source, t.sink);
      } else {
        graph.addTerminalWeights(b.nodes[t.node], t.source, t.sink);
      }
    }
    graph.addEdge(b.nodes[e.from], b.nodes[e.to], e.capacity, e.reverseCapacity);
    b.forwardArcs.push_back(b.nodes[e.to]->firstOut->reverse);
  }
  for (; op < g.terminalOps.size(); ++op) {
    const TerminalOp& t = g.terminalOps[op];
    if (t.set) {
      graph.setTerminalWeights(b.nodes[t.node], t.source, t.sink);
    } else {
      graph.addTerminalWeights(b.nodes[t.node], t.source, t.sink);
    }
  }
  return b;
}

// Nodes reached from the source through a positive terminal residual and
// then arcs of non-zero residual.
std::vector<bool> reachableFromSource(const Built& b) {
  std::vector<bool> reached(b.nodes.size(), false);
  std::deque<size_t> queue;
  auto indexOf = [&b](const Node* n) {
    return static_cast<size_t>(std::find(b.nodes.begin(), b.nodes.end(), n) - b.nodes.begin());
  };
  for (size_t v = 0; v < b.nodes.size(); ++v) {
    if (b.nodes[v]->terminalResidual > 0) {
      reached[v] = true;
      queue.push_back(v);
    }
  }
  while (!queue.empty()) {
    const size_t v = queue.front();
    queue.pop_front();
    for (const Arc* a = b.nodes[v]->firstOut; a != nullptr; a = a->nextOut) {
      if (a->residual == 0) continue;
      const size_t w = indexOf(a->head);
      if (!reached[w]) {
        reached[w] = true;
        queue.push_back(w);
      }
    }
  }
  return reached;
}

TEST(MaxFlow, RandomGraphsReachTheMinimumCut) {
  std::mt19937 rng(20240611);
  const int graphCount = 8000;
  for (int iteration = 0; iteration < graphCount; ++iteration) {
    const RandomGraph g = makeRandomGraph(rng);
    SCOPED_TRACE(testing::Message() << "graph " << iteration << ": " << g.nodeCount << " nodes, "
                                    << g.edges.size() << " edges");
    Graph graph;
    const Built b = build(graph, g);
    const int64_t booked = graph.flow();
    std::vector<int32_t> initialResidual;
    for (const Node* n : b.nodes) initialResidual.push_back(n->terminalResidual);

    const int64_t flow = graph.maxFlow();
    ASSERT_EQ(flow, bruteForceMinimumCut(g));
    ASSERT_EQ(graph.flow(), flow);

    // Arc residuals stay within their pair's capacity and conserve it.
    std::vector<int64_t> netOut(g.nodeCount, 0);
    for (size_t k = 0; k < g.edges.size(); ++k) {
      const EdgeSpec& e = g.edges[k];
      const Arc* f = b.forwardArcs[k];
      const int64_t total = int64_t{e.capacity} + e.reverseCapacity;
      ASSERT_GE(f->residual, 0) << "edge " << k;
      ASSERT_GE(f->reverse->residual, 0) << "edge " << k;
      ASSERT_LE(f->residual, total) << "edge " << k;
      ASSERT_EQ(int64_t{f->residual} + f->reverse->residual, total) << "edge " << k;
      const int64_t pushed = int64_t{e.capacity} - f->residual;
      netOut[e.from] += pushed;
      netOut[e.to] -= pushed;
    }
    // Conservation at every node; terminal links only ever drain.
    int64_t fromSource = 0, intoSink = 0;
    for (int v = 0; v < g.nodeCount; ++v) {
      const int32_t before = initialResidual[v];
      const int32_t after = b.nodes[v]->terminalResidual;
      ASSERT_EQ(int64_t{before} - after, netOut[v]) << "node " << v;
      if (before >= 0) {
        ASSERT_TRUE(after >= 0 && after <= before) << "node " << v;
        fromSource += before - after;
      } else {
        ASSERT_TRUE(after <= 0 && after >= before) << "node " << v;
        intoSink += after - before;
      }
    }
    ASSERT_EQ(fromSource, flow - booked);
    ASSERT_EQ(intoSink, flow - booked);

    // The source side is exactly what the residual graph reaches.
    const std::vector<bool> reached = reachableFromSource(b);
    std::vector<int> labels;
    for (int v = 0; v < g.nodeCount; ++v) {
      labels.push_back(graph.segmentOf(b.nodes[v]));
      ASSERT_EQ(labels[v], reached[v] ? Graph::SOURCE : Graph::SINK) << "node " << v;
    }

    // A second run finds nothing more and keeps the cut.
    ASSERT_EQ(graph.maxFlow(), flow);
    for (int v = 0; v < g.nodeCount; ++v) {
      ASSERT_EQ(graph.segmentOf(b.nodes[v]), labels[v]) << "node " << v;
    }
  }
}

// Adoption stress: a grid with many equal capacities makes many orphans and
// re-attachments; the cut value must still match a plain augmenting-path
// count through the residual graph.
TEST(MaxFlow, GridFlowLeavesNoResidualPath) {
  std::mt19937 rng(7);
  const int side = 60;
  Graph graph;
  std::vector<Node*> nodes;
  for (int k = 0; k < side * side; ++k) nodes.push_back(graph.addNode());
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      Node* n = nodes[y * side + x];
      const int w = std::uniform_int_distribution<int>(-50, 50)(rng);
      graph.addTerminalWeights(n, w > 0 ? w : 0, w < 0 ? -w : 0);
      if (x + 1 < side) graph.addEdge(n, nodes[y * side + x + 1], 20, 20);
      if (y + 1 < side) graph.addEdge(n, nodes[(y + 1) * side + x], 20, 20);
    }
  }
  const int64_t flow = graph.maxFlow();
  Built b;
  b.nodes = nodes;
  const std::vector<bool> reached = reachableFromSource(b);
  int64_t cut = 0;
  for (size_t v = 0; v < nodes.size(); ++v) {
    EXPECT_EQ(graph.segmentOf(nodes[v]), reached[v] ? Graph::SOURCE : Graph::SINK);
    // No residual path: a reached node has no sink residual.
    if (reached[v]) {
      ASSERT_GE(nodes[v]->terminalResidual, 0);
      for (const Arc* a = nodes[v]->firstOut; a != nullptr; a = a->nextOut) {
        const size_t w = static_cast<size_t>(std::find(nodes.begin(), nodes.end(), a->head) - nodes.begin());
        if (!reached[w]) {
          ASSERT_EQ(a->residual, 0);
          cut += 20;  // saturated edge across the cut, original capacity 20
        }
      }
    }
  }
  // Cut value: the arcs leaving the source side plus the terminal links the
  // cut severs, which is the flow.
  int64_t severed = 0;
  rng.seed(7);
  for (size_t v = 0; v < nodes.size(); ++v) {
    const int w = std::uniform_int_distribution<int>(-50, 50)(rng);
    if (reached[v] && w < 0) severed += -w;
    if (!reached[v] && w > 0) severed += w;
  }
  EXPECT_EQ(flow, cut + severed);
}

// The orphan pool holds blocks only while maxFlow runs.
int64_t liveBlocks = 0;
int64_t peakBlocks = 0;
void* trackedRequest(std::size_t bytes) {
  peakBlocks = std::max(peakBlocks, ++liveBlocks);
  return std::malloc(bytes);
}
void trackedRelease(void* block) {
  --liveBlocks;
  std::free(block);
}

TEST(MaxFlow, OrphanPoolBlocksAreGoneAfterTheRun) {
  liveBlocks = peakBlocks = 0;
  void* (*const savedRequest)(std::size_t) = blockRequest;
  void (*const savedRelease)(void*) = blockRelease;
  blockRequest = trackedRequest;
  blockRelease = trackedRelease;
  {
    // A chain whose every fifth edge saturates at once: thousands of
    // orphans, so the pool needs many blocks.
    Graph graph;
    std::vector<Node*> nodes;
    for (int k = 0; k < 5000; ++k) nodes.push_back(graph.addNode());
    for (int k = 0; k + 1 < 5000; ++k) graph.addEdge(nodes[k], nodes[k + 1], 3 + k % 5, 0);
    graph.addTerminalWeights(nodes.front(), 100, 0);
    graph.addTerminalWeights(nodes.back(), 0, 100);
    const int64_t arenaBlocks = liveBlocks;
    EXPECT_EQ(graph.maxFlow(), 3);
    EXPECT_GE(peakBlocks, arenaBlocks + 5);  // ~1000 orphans, 128 per block
    EXPECT_EQ(liveBlocks, arenaBlocks);
  }
  EXPECT_EQ(liveBlocks, 0);
  blockRequest = savedRequest;
  blockRelease = savedRelease;
}

}  // namespace
