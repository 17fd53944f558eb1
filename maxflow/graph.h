// Directed graph with capacities to two implicit terminals (source and sink)
// and an augmenting-path max-flow solver whose two search trees are reused
// between augmentations. After maxFlow every node is labelled SOURCE or SINK.
//
// Capacities and residuals are signed 32-bit; arc capacities must not be
// negative, terminal weights may be. The caller keeps every capacity and
// residual within the 32-bit range; the flow total is 64-bit.
#ifndef MIRTEL_MAXFLOW_GRAPH_H_
#define MIRTEL_MAXFLOW_GRAPH_H_

#include <cstdint>

#include "maxflow/block_allocator.h"

class Graph {
 public:
  struct Arc;

  struct Node {
    Arc* firstOut;       // most recently added first, through Arc::nextOut
    Arc* parent;         // arc to the tree parent, a marker, or null if free
    Node* nextActive;    // next in an active queue; self when last; null if none
    int64_t timestamp;   // time at which distance was last verified
    int32_t distance;    // links from the node's terminal; a root has 1
    int16_t inSinkTree;  // 0 source tree, 1 sink tree; valid while parent set
    // > 0: residual of source -> node; < 0: negated residual of node -> sink.
    int32_t terminalResidual;
  };

  struct Arc {
    Node* head;
    Arc* nextOut;  // next arc leaving the same node
    Arc* reverse;  // the paired opposite arc; adjacent in the arc arena
    int32_t residual;
  };

  struct OrphanEntry {
    Node* node;  // the pool's free link overlays this field
    OrphanEntry* next;
  };

  // Parent markers: reference values that no real arc can have.
  static inline Arc* const PARENT_TERMINAL = reinterpret_cast<Arc*>(std::uintptr_t{1});
  static inline Arc* const PARENT_ORPHAN = reinterpret_cast<Arc*>(std::uintptr_t{2});
  static constexpr int32_t DISTANCE_INFINITE = 1000000000;
  static constexpr int SOURCE = 0;
  static constexpr int SINK = 1;

  explicit Graph(ErrorHandler errorHandler = nullptr);
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Handle valid until the graph is destroyed; no arcs, terminalResidual 0.
  Node* addNode();
  // Arc from -> to with `capacity`, arc to -> from with `reverseCapacity`,
  // both >= 0. Self-loops and parallel edges are stored like any other.
  void addEdge(Node* from, Node* to, int32_t capacity, int32_t reverseCapacity);
  // Overwrites the node's terminal links; the common part goes into flow.
  void setTerminalWeights(Node* node, int32_t sourceCapacity, int32_t sinkCapacity);
  // Adds to the node's terminal links, folding in what it holds already.
  void addTerminalWeights(Node* node, int32_t sourceCapacity, int32_t sinkCapacity);

  // Pushes a maximum flow and returns the total flow so far, including what
  // the terminal-weight operations booked. May run again: it resumes from the
  // residual capacities left by the previous run.
  int64_t maxFlow();
  // SOURCE for nodes the last maxFlow left in the source tree, else SINK.
  int segmentOf(const Node* node) const {
    return (node->parent != nullptr && node->inSinkTree == 0) ? SOURCE : SINK;
  }

  int64_t flow() const { return flow_; }
  // Bytes held in node and arc blocks (the orphan pool is released after
  // every run).
  int64_t storageBytes() const;

 private:
  void initSearch();
  void enqueueActive(Node* node);
  Node* takeActive();
  void augment(Arc* meeting);
  void addOrphanFront(Node* node);
  void addOrphanBack(Node* node);
  void adoptOrphans();
  void adoptSourceOrphan(Node* orphan);
  void adoptSinkOrphan(Node* orphan);
  template <bool kSinkTree>
  void adoptOrphan(Node* orphan);

  ErrorHandler errorHandler_;
  BlockArena<Node> nodeArena_;
  BlockArena<Arc> arcArena_;
  RecyclingPool<OrphanEntry> orphanPool_;  // holds blocks only during maxFlow
  int64_t flow_ = 0;
  Node* activeFirst_[2] = {nullptr, nullptr};  // queue 0 is read, 1 receives
  Node* activeLast_[2] = {nullptr, nullptr};
  OrphanEntry* orphanHead_ = nullptr;
  OrphanEntry* orphanTail_ = nullptr;
  int64_t time_ = 0;
};

// Construction runs once per pixel and per neighbour pair: kept inline.
inline Graph::Node* Graph::addNode() {
  Node* node = nodeArena_.allocate(1);
  node->firstOut = nullptr;
  node->terminalResidual = 0;
  return node;
}

inline void Graph::addEdge(Node* from, Node* to, int32_t capacity, int32_t reverseCapacity) {
  Arc* forward = arcArena_.allocate(2);  // the pair stays side by side
  Arc* backward = forward + 1;
  forward->reverse = backward;
  backward->reverse = forward;
  forward->nextOut = from->firstOut;
  from->firstOut = forward;
  backward->nextOut = to->firstOut;
  to->firstOut = backward;
  forward->head = to;
  backward->head = from;
  forward->residual = capacity;
  backward->residual = reverseCapacity;
}

inline void Graph::setTerminalWeights(Node* node, int32_t sourceCapacity, int32_t sinkCapacity) {
  flow_ += sourceCapacity < sinkCapacity ? sourceCapacity : sinkCapacity;
  node->terminalResidual = sourceCapacity - sinkCapacity;
}

inline void Graph::addTerminalWeights(Node* node, int32_t sourceCapacity, int32_t sinkCapacity) {
  int32_t residual = node->terminalResidual;
  if (residual > 0) {
    sourceCapacity += residual;
  } else {
    sinkCapacity -= residual;
  }
  flow_ += sourceCapacity < sinkCapacity ? sourceCapacity : sinkCapacity;
  node->terminalResidual = sourceCapacity - sinkCapacity;
}

static_assert(sizeof(Graph::Node) <= 48, "node record grew");
static_assert(sizeof(Graph::Arc) <= 32, "arc record grew");

#endif  // MIRTEL_MAXFLOW_GRAPH_H_
