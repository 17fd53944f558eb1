/*
 * Checks the graph through its public nodes and arcs as well as its totals, so the tests also pin
 * the memory layout. Nodes come from addNode and are then passed to the terminal-weight and edge
 * calls, after which the tests read residuals, list links and storage size directly. Apart from
 * the empty graph, no test runs maxFlow: the flow compared is what the terminal weights alone have
 * booked.
 */
#include "maxflow/graph.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Graph, NewGraphHasNoFlowAndNoStorage) {
  Graph graph;
  EXPECT_EQ(graph.flow(), 0);
  EXPECT_EQ(graph.storageBytes(), 0);
  EXPECT_EQ(graph.maxFlow(), 0);
}

TEST(Graph, TerminalWeightsFoldAndBookTheirCommonPart) {
  struct Op {
    bool set;  // setTerminalWeights instead of addTerminalWeights
    int32_t source;
    int32_t sink;
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    int64_t flow;
    // Source weight minus sink weight after folding: positive is left towards the source, negative
    // towards the sink.
    int32_t residual;
  };
  // In "fold positive into sink", 5 and 3 book 3 and leave 2; that 2 joins the next source weight,
  // so 2 against 4 books 2 more (flow 5) and leaves -2. A set drops the old residual but keeps the
  // flow booked: 1, then min(2, 6) = 2, gives 3.
  const Case cases[] = {
      {"equal weights", {{false, 5, 5}}, 5, 0},
      {"source larger", {{false, 5, 3}}, 3, 2},
      {"fold positive into sink", {{false, 5, 3}, {false, 0, 4}}, 5, -2},
      {"fold negative into sink", {{false, 1, 4}, {false, 6, 0}}, 4, 3},
      {"negative sink weight", {{false, 0, -7}}, -7, 7},
      {"negative both", {{false, -3, -5}}, -5, 2},
      {"set overwrites residual", {{false, 9, 1}, {true, 2, 6}}, 3, -4},
      {"add after set", {{true, 2, 6}, {false, 5, 0}}, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph graph;
    Graph::Node* node = graph.addNode();
    EXPECT_EQ(node->terminalResidual, 0);
    EXPECT_EQ(node->firstOut, nullptr);
    for (const Op& op : c.ops) {
      if (op.set) {
        graph.setTerminalWeights(node, op.source, op.sink);
      } else {
        graph.addTerminalWeights(node, op.source, op.sink);
      }
    }
    EXPECT_EQ(graph.flow(), c.flow);
    EXPECT_EQ(node->terminalResidual, c.residual);
  }
}

TEST(Graph, EdgesArePairedAndListedMostRecentFirst) {
  Graph graph;
  Graph::Node* p = graph.addNode();
  Graph::Node* q = graph.addNode();
  Graph::Node* r = graph.addNode();
  graph.addEdge(p, q, 3, 4);
  graph.addEdge(p, r, 1, 0);

  Graph::Arc* pr = p->firstOut;
  // ASSERT rather than EXPECT, since the lines below dereference the pointer.
  ASSERT_NE(pr, nullptr);
  Graph::Arc* pq = pr->nextOut;
  ASSERT_NE(pq, nullptr);
  EXPECT_EQ(pq->nextOut, nullptr);
  EXPECT_EQ(pr->head, r);
  EXPECT_EQ(pr->residual, 1);
  EXPECT_EQ(pq->head, q);
  EXPECT_EQ(pq->residual, 3);

  Graph::Arc* qp = q->firstOut;
  ASSERT_NE(qp, nullptr);
  EXPECT_EQ(qp->nextOut, nullptr);
  EXPECT_EQ(qp->head, p);
  EXPECT_EQ(qp->residual, 4);
  Graph::Arc* rp = r->firstOut;
  ASSERT_NE(rp, nullptr);
  EXPECT_EQ(rp->head, p);
  // A capacity of 0 still gets its arc, so that flow pushed along p to r has a reverse to return
  // on.
  EXPECT_EQ(rp->residual, 0);

  // Each pair is one request, forward arc first, and the reverses point back.
  EXPECT_EQ(pq + 1, qp);
  EXPECT_EQ(pr + 1, rp);
  for (Graph::Arc* a : {pq, qp, pr, rp}) EXPECT_EQ(a->reverse->reverse, a);
  EXPECT_EQ(pq->reverse, qp);
  EXPECT_EQ(pr->reverse, rp);
}

TEST(Graph, SelfLoopIsStoredAsAnOrdinaryPair) {
  Graph graph;
  Graph::Node* p = graph.addNode();
  graph.addEdge(p, p, 2, 7);
  // Both arcs leave p, and the reverse is linked in last, so it heads the list.
  Graph::Arc* backward = p->firstOut;
  ASSERT_NE(backward, nullptr);
  ASSERT_NE(backward->nextOut, nullptr);
  Graph::Arc* forward = backward->nextOut;
  EXPECT_EQ(forward + 1, backward);
  EXPECT_EQ(forward->residual, 2);
  EXPECT_EQ(backward->residual, 7);
  EXPECT_EQ(forward->head, p);
  EXPECT_EQ(backward->head, p);
}

TEST(Graph, StorageGrowsOneBlockPer512NodesOr256Edges) {
  Graph graph;
  std::vector<Graph::Node*> nodes;
  for (int k = 0; k < 512; ++k) nodes.push_back(graph.addNode());
  const int64_t oneNodeBlock = graph.storageBytes();
  EXPECT_GE(oneNodeBlock, 512 * static_cast<int64_t>(sizeof(Graph::Node)));
  graph.addNode();
  // Exact doubling on node 513 shows that the first 512 filled a single block.
  EXPECT_EQ(graph.storageBytes(), 2 * oneNodeBlock);
  for (int k = 0; k < 256; ++k) graph.addEdge(nodes[k], nodes[k + 1], 1, 1);
  const int64_t oneArcBlock = graph.storageBytes() - 2 * oneNodeBlock;
  // An edge takes two arcs, so 256 edges fill 512 arc slots; the bound is loose to allow for block
  // overhead.
  EXPECT_GE(oneArcBlock, 512 * static_cast<int64_t>(sizeof(Graph::Arc)));
  graph.addEdge(nodes[0], nodes[1], 1, 1);
  EXPECT_EQ(graph.storageBytes(), 2 * oneNodeBlock + 2 * oneArcBlock);
}

}  // namespace
