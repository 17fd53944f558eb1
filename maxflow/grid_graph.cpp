// The grid solver: two search trees grown from the terminals, augmented
// along the path where they meet, repaired by adopting orphans and kept from
// one augmentation to the next. Every walk is a loop; nothing recurses.
#include "maxflow/grid_graph.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>
#include <new>

namespace {

// The arrays are large and touched all at once: ask for transparent huge
// pages, one fault per 2 MiB instead of one per 4 KiB. Fresh anonymous
// pages read as zero. The sanitizer build keeps calloc so that ASan sees the
// bounds of each array.
void* allocateZeroed(size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  return std::calloc(bytes, 1);
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  madvise(p, bytes, MADV_HUGEPAGE);
  return p;
#endif
}

void release(void* p, size_t bytes) {
  if (p == nullptr) return;
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
  std::free(p);
#else
  munmap(p, bytes);
#endif
}

}  // namespace

int64_t GridGraph::bytesFor(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return -1;
  const uint64_t nodes = uint64_t(width) * uint64_t(height) + 2 * (uint64_t(width) + 1);
  // Node indices and the active queue's "none" (0) must fit 32 bits.
  if (nodes >= std::numeric_limits<uint32_t>::max()) return -1;
  return int64_t(nodes * sizeof(Node));
}

std::unique_ptr<GridGraph> GridGraph::create(int32_t width, int32_t height) {
  if (bytesFor(width, height) < 0) return nullptr;
  const size_t nodes = size_t(width) * size_t(height) + 2 * (size_t(width) + 1);
  auto* node = static_cast<Node*>(allocateZeroed(nodes * sizeof(Node)));
  if (node == nullptr) return nullptr;
  std::unique_ptr<GridGraph> grid(new (std::nothrow) GridGraph(width, height, nodes, node));
  if (grid == nullptr) release(node, nodes * sizeof(Node));
  return grid;
}

GridGraph::GridGraph(int32_t width, int32_t height, size_t nodes, Node* node)
    : width_(width),
      height_(height),
      pad_(size_t(width) + 1),
      nodes_(nodes),
      node_(node) {
  for (int d = 0; d < DIRECTIONS; ++d) offset_[d] = DX[d] + int64_t(width) * DY[d];
  // Padding nodes are never in a tree: a neighbour test must not take
  // their zeroed parent field for a direction.
  for (size_t n = 0; n < nodes_; ++n) node_[n].state.parent = PARENT_NONE;
}

GridGraph::~GridGraph() {
  release(node_, nodes_ * sizeof(Node));
}

void GridGraph::setEdge(int32_t x, int32_t y, int direction, int32_t capacity,
                        int32_t reverseCapacity) {
  const uint32_t node = uint32_t(pad_ + size_t(x) + size_t(width_) * size_t(y));
  res(node, direction) = uint16_t(capacity);
  res(neighbour(node, direction), direction ^ 1) = uint16_t(reverseCapacity);
}

bool GridGraph::addTerminalWeights(size_t pixel, int64_t sourceCapacity, int64_t sinkCapacity) {
  NodeState& s = node_[pixel + pad_].state;
  int64_t source = sourceCapacity;
  int64_t sink = sinkCapacity;
  if (s.terminal > 0) {
    source += s.terminal;
  } else {
    sink -= s.terminal;
  }
  const int64_t residual = source - sink;
  // Symmetric range: the solver negates sink residuals.
  if (residual < -std::numeric_limits<int32_t>::max() ||
      residual > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  flow_ += source < sink ? source : sink;
  s.terminal = int32_t(residual);
  return true;
}

void GridGraph::initSearch() {
  activeFirst_ = activeLast_ = 0;
  orphans_.clear();
  time_ = clockStart_;
  const uint32_t first = uint32_t(pad_);
  const uint32_t end = uint32_t(nodes_ - pad_);
  for (uint32_t n = first; n < end; ++n) {
    NodeState& s = node_[n].state;
    s.next = 0;
    s.stamp = time_;
    if (s.terminal != 0) {
      s.parent = PARENT_TERMINAL;
      s.sink = s.terminal < 0 ? 1 : 0;
      s.distance = 1;
      enqueue(n);
    } else {
      s.parent = PARENT_NONE;
    }
  }
}

// Appends to the active queue unless the node is queued already or is the
// node being expanded (whose link points at itself). Index 0 is padding,
// never queued, so 0 can mean "none".
void GridGraph::enqueue(uint32_t node) {
  NodeState& s = node_[node].state;
  if (s.next != 0) return;
  if (activeLast_ != 0) {
    node_[activeLast_].state.next = node;
  } else {
    activeFirst_ = node;
  }
  activeLast_ = node;
  s.next = node;
}

// Front of the queue, skipping nodes that lost their tree while queued;
// 0 when the queue is empty.
uint32_t GridGraph::takeActive() {
  while (activeFirst_ != 0) {
    const uint32_t node = activeFirst_;
    NodeState& s = node_[node].state;
    if (s.next == node) {
      activeFirst_ = activeLast_ = 0;
    } else {
      activeFirst_ = s.next;
    }
    s.next = 0;
    if (s.parent != PARENT_NONE) return node;
  }
  return 0;
}

// The clock orders distance checks only. When it would wrap, every stamp
// goes back to 0: all distances count as unverified, which is always safe.
void GridGraph::tick() {
  if (++time_ != 0) return;
  for (size_t n = 0; n < nodes_; ++n) node_[n].state.stamp = 0;
  time_ = 1;
}

namespace {
inline uint32_t saturate(int64_t distance, uint32_t limit) {
  return distance > int64_t(limit) ? limit : uint32_t(distance);
}
}  // namespace

int64_t GridGraph::maxFlow() {
  pushDirect();
  initSearch();
  uint32_t current = 0;
  for (;;) {
    uint32_t i = current;
    if (i != 0) {
      node_[i].state.next = 0;
      if (node_[i].state.parent == PARENT_NONE) i = 0;
    }
    if (i == 0) {
      i = takeActive();
      if (i == 0) break;
    }

    // Grow the tree of i by one layer, or find an arc into the other tree.
    NodeState& si = node_[i].state;
    const uint16_t nextDistance = uint16_t(saturate(int64_t(si.distance) + 1, DISTANCE_MAX));
    uint32_t meetFrom = 0;
    int meetDirection = -1;
    if (!si.sink) {
      for (int d = 0; d < DIRECTIONS; ++d) {
        if (res(i, d) == 0) continue;
        const uint32_t j = neighbour(i, d);
        NodeState& sj = node_[j].state;
        if (sj.parent == PARENT_NONE) {
          sj.sink = 0;
          sj.parent = uint8_t(d ^ 1);
          sj.stamp = si.stamp;
          sj.distance = nextDistance;
          enqueue(j);
        } else if (sj.sink) {
          meetFrom = i;
          meetDirection = d;
          break;
        } else if (sj.stamp <= si.stamp && sj.distance > si.distance) {
          sj.parent = uint8_t(d ^ 1);
          sj.stamp = si.stamp;
          sj.distance = nextDistance;
        }
      }
    } else {
      for (int d = 0; d < DIRECTIONS; ++d) {
        const uint32_t j = neighbour(i, d);
        if (res(j, d ^ 1) == 0) continue;
        NodeState& sj = node_[j].state;
        if (sj.parent == PARENT_NONE) {
          sj.sink = 1;
          sj.parent = uint8_t(d ^ 1);
          sj.stamp = si.stamp;
          sj.distance = nextDistance;
          enqueue(j);
        } else if (!sj.sink) {
          meetFrom = j;
          meetDirection = d ^ 1;
          break;
        } else if (sj.stamp <= si.stamp && sj.distance > si.distance) {
          sj.parent = uint8_t(d ^ 1);
          sj.stamp = si.stamp;
          sj.distance = nextDistance;
        }
      }
    }
    tick();

    if (meetDirection < 0) {
      current = 0;
      continue;
    }
    // Keep expanding i after the repair; meanwhile its link marks it queued.
    si.next = i;
    current = i;
    augment(meetFrom, meetDirection);
    for (size_t k = 0; k < orphans_.size(); ++k) adopt(orphans_[k]);
    orphans_.clear();
  }
  return flow_;
}

// Pushes the bottleneck along source root ... from -> to ... sink root.
// Nodes whose link to their parent saturates become orphans.
void GridGraph::augment(uint32_t from, int direction) {
  const uint32_t to = neighbour(from, direction);
  int32_t bottleneck = res(from, direction);
  for (uint32_t n = from;;) {
    const NodeState& s = node_[n].state;
    if (s.parent == PARENT_TERMINAL) {
      if (bottleneck > s.terminal) bottleneck = s.terminal;
      break;
    }
    const uint32_t p = neighbour(n, int(s.parent));
    if (bottleneck > res(p, int(s.parent) ^ 1)) bottleneck = res(p, int(s.parent) ^ 1);
    n = p;
  }
  for (uint32_t n = to;;) {
    const NodeState& s = node_[n].state;
    if (s.parent == PARENT_TERMINAL) {
      if (bottleneck > -s.terminal) bottleneck = -s.terminal;
      break;
    }
    if (bottleneck > res(n, int(s.parent))) bottleneck = res(n, int(s.parent));
    n = neighbour(n, int(s.parent));
  }

  // Pair residuals move between the two arcs of a pair, so each stays
  // within the sum of the pair's capacities (below 2^16).
  res(from, direction) = uint16_t(res(from, direction) - bottleneck);
  res(to, direction ^ 1) = uint16_t(res(to, direction ^ 1) + bottleneck);
  for (uint32_t n = from;;) {
    NodeState& s = node_[n].state;
    if (s.parent == PARENT_TERMINAL) {
      s.terminal -= bottleneck;
      if (s.terminal == 0) makeOrphan(n);
      break;
    }
    const int up = int(s.parent);
    const uint32_t p = neighbour(n, up);
    res(n, up) = uint16_t(res(n, up) + bottleneck);
    res(p, up ^ 1) = uint16_t(res(p, up ^ 1) - bottleneck);
    if (res(p, up ^ 1) == 0) makeOrphan(n);
    n = p;
  }
  for (uint32_t n = to;;) {
    NodeState& s = node_[n].state;
    if (s.parent == PARENT_TERMINAL) {
      s.terminal += bottleneck;
      if (s.terminal == 0) makeOrphan(n);
      break;
    }
    const int up = int(s.parent);
    const uint32_t p = neighbour(n, up);
    res(p, up ^ 1) = uint16_t(res(p, up ^ 1) + bottleneck);
    res(n, up) = uint16_t(res(n, up) - bottleneck);
    if (res(n, up) == 0) makeOrphan(n);
    n = p;
  }
  flow_ += bottleneck;
}

// Sends flow along every path source -> p -> q -> sink of two neighbours,
// before the trees are grown: one pass over the grid saturates most of the
// short paths that would otherwise each take a search and an augmentation.
void GridGraph::pushDirect() {
  const uint32_t first = uint32_t(pad_);
  const uint32_t end = uint32_t(nodes_ - pad_);
  for (uint32_t p = first; p < end; ++p) {
    NodeState& sp = node_[p].state;
    if (sp.terminal <= 0) continue;
    for (int d = 0; d < DIRECTIONS && sp.terminal > 0; ++d) {
      const int32_t r = res(p, d);
      if (r == 0) continue;
      const uint32_t q = neighbour(p, d);
      NodeState& sq = node_[q].state;
      if (sq.terminal >= 0) continue;
      int32_t b = r;
      if (b > sp.terminal) b = sp.terminal;
      if (b > -sq.terminal) b = -sq.terminal;
      res(p, d) = uint16_t(r - b);
      res(q, d ^ 1) = uint16_t(res(q, d ^ 1) + b);
      sp.terminal -= b;
      sq.terminal += b;
      flow_ += b;
    }
  }
}

int64_t GridGraph::originDistance(uint32_t node) {
  int64_t distance = 0;
  for (uint32_t k = node;;) {
    NodeState& s = node_[k].state;
    if (s.stamp == time_) return distance + s.distance;
    ++distance;
    if (s.parent == PARENT_TERMINAL) {
      s.stamp = time_;
      s.distance = 1;
      return distance;
    }
    if (s.parent == PARENT_ORPHAN) return -1;
    k = neighbour(k, int(s.parent));
  }
}

// Finds the orphan a new parent in its own tree, the one nearest to the
// terminal among those whose path still reaches it; otherwise frees it,
// wakes the tree neighbours that can grow back into it and orphans its
// children.
void GridGraph::adopt(uint32_t orphan) {
  if (node_[orphan].state.sink) {
    adoptIn<true>(orphan);
  } else {
    adoptIn<false>(orphan);
  }
}

template <bool kSink>
void GridGraph::adoptIn(uint32_t orphan) {
  NodeState& si = node_[orphan].state;
  const uint8_t sink = kSink ? 1 : 0;
  int best = -1;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  for (int d = 0; d < DIRECTIONS; ++d) {
    const uint32_t j = neighbour(orphan, d);
    // Source tree: flow comes in from j; sink tree: it goes out to j.
    if ((kSink ? res(orphan, d) : res(j, d ^ 1)) == 0) continue;
    const NodeState& sj = node_[j].state;
    if (sj.parent == PARENT_NONE || sj.sink != sink) continue;
    int64_t distance = originDistance(j);
    if (distance < 0) continue;
    if (distance < bestDistance) {
      best = d;
      bestDistance = distance;
    }
    for (uint32_t k = j; node_[k].state.stamp != time_; k = neighbour(k, int(node_[k].state.parent))) {
      node_[k].state.stamp = time_;
      node_[k].state.distance = uint16_t(saturate(distance, DISTANCE_MAX));
      --distance;
    }
  }
  if (best >= 0) {
    si.parent = uint8_t(best);
    si.stamp = time_;
    si.distance = uint16_t(saturate(bestDistance + 1, DISTANCE_MAX));
    return;
  }

  si.parent = PARENT_NONE;
  for (int d = 0; d < DIRECTIONS; ++d) {
    const uint32_t j = neighbour(orphan, d);
    NodeState& sj = node_[j].state;
    if (sj.parent == PARENT_NONE || sj.sink != sink) continue;
    if ((kSink ? res(orphan, d) : res(j, d ^ 1)) != 0) enqueue(j);
    if (sj.parent == uint32_t(d ^ 1)) makeOrphan(j);
  }
}
