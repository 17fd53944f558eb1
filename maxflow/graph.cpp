// Graph construction: nodes, edges and terminal weights.
#include "maxflow/graph.h"

namespace {
constexpr int32_t kNodesPerBlock = 512;
constexpr int32_t kArcsPerBlock = 512;
constexpr int32_t kOrphansPerBlock = 128;
}  // namespace

Graph::Graph(ErrorHandler errorHandler)
    : errorHandler_(errorHandler),
      nodeArena_(kNodesPerBlock, errorHandler),
      arcArena_(kArcsPerBlock, errorHandler),
      orphanPool_(kOrphansPerBlock, errorHandler) {}

Graph::Node* Graph::addNode() {
  Node* node = nodeArena_.allocate(1);
  node->firstOut = nullptr;
  node->terminalResidual = 0;
  return node;
}

void Graph::addEdge(Node* from, Node* to, int32_t capacity, int32_t reverseCapacity) {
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

void Graph::setTerminalWeights(Node* node, int32_t sourceCapacity, int32_t sinkCapacity) {
  flow_ += sourceCapacity < sinkCapacity ? sourceCapacity : sinkCapacity;
  node->terminalResidual = sourceCapacity - sinkCapacity;
}

void Graph::addTerminalWeights(Node* node, int32_t sourceCapacity, int32_t sinkCapacity) {
  int32_t residual = node->terminalResidual;
  if (residual > 0) {
    sourceCapacity += residual;
  } else {
    sinkCapacity -= residual;
  }
  flow_ += sourceCapacity < sinkCapacity ? sourceCapacity : sinkCapacity;
  node->terminalResidual = sourceCapacity - sinkCapacity;
}

int64_t Graph::storageBytes() const {
  return nodeArena_.blockCount() * static_cast<int64_t>(nodeArena_.blockBytes()) +
         arcArena_.blockCount() * static_cast<int64_t>(arcArena_.blockBytes());
}
