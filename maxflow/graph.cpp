// Graph construction; the per-node and per-edge operations are inline in
// graph.h.
#include "maxflow/graph.h"

namespace {
constexpr int32_t kNodesPerBlock = 512;
// addEdge takes arcs in pairs, so an even count fills each block exactly, 256 pairs, with no tail
// abandoned.
constexpr int32_t kArcsPerBlock = 512;
constexpr int32_t kOrphansPerBlock = 128;
}  // namespace

Graph::Graph(ErrorHandler errorHandler)
    : errorHandler_(errorHandler),
      nodeArena_(kNodesPerBlock, errorHandler),
      arcArena_(kArcsPerBlock, errorHandler),
      orphanPool_(kOrphansPerBlock, errorHandler) {}

// Whole blocks count, filled or not: the first node alone adds room for 512.
int64_t Graph::storageBytes() const {
  return nodeArena_.blockCount() * static_cast<int64_t>(nodeArena_.blockBytes()) +
         arcArena_.blockCount() * static_cast<int64_t>(arcArena_.blockBytes());
}
