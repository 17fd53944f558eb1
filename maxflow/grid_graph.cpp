// The grid solver: two search trees grown from the terminals, augmented
// along the path where they meet, repaired by adopting orphans (in order of
// their labels in a first cut, by walks checked against a clock in a
// resumed one) and kept from one augmentation to the next. Every walk is a
// loop; nothing recurses.
#include "maxflow/grid_graph.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "system/cores.h"

namespace {

// The arcs that cross from a row to the row above.
constexpr int kUpward[3] = {GridGraph::UP, GridGraph::UP_RIGHT, GridGraph::UP_LEFT};

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build takes the heap, so that ASan sees the bounds.
std::atomic<bool> mapMemory{false};
#else
std::atomic<bool> mapMemory{true};
#endif

// Steps a node for a drain; -1 for DRAIN_BUDGET.
std::atomic<int64_t> drainBudget{-1};

// The arrays are large and touched all at once: ask for transparent huge
// pages, one fault per 2 MiB instead of one per 4 KiB. Fresh anonymous
// pages read as zero and start on a page, so they are aligned for Node.
// The heap's are aligned to the node's 32 bytes.
void* allocateZeroed(size_t bytes, size_t alignment, bool map) {
  if (map) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
  }
  void* p = std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

void release(void* p, size_t bytes, bool mapped) {
  if (p == nullptr) return;
  if (mapped) {
    munmap(p, bytes);
  } else {
    std::free(p);
  }
}

// Starts left before thread starts fail; -1 for no limit.
std::atomic<int> threadStartsLeft{-1};

template <typename Work>
std::thread startThread(const Work& work) {
  for (int left = threadStartsLeft.load(); left >= 0;) {
    if (left == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (threadStartsLeft.compare_exchange_weak(left, left - 1)) break;
  }
  return std::thread(work);
}

}  // namespace

void GridGraph::failThreadStartsForTesting(int starts) { threadStartsLeft = starts; }

void GridGraph::drainBudgetForTesting(int64_t stepsPerNode) {
  drainBudget = stepsPerNode < 0 ? -1 : stepsPerNode;
}

void GridGraph::mapMemoryForTesting(bool map) {
#if defined(__SANITIZE_ADDRESS__)
  mapMemory = map;
#else
  (void)map;
#endif
}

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
  const bool map = mapMemory;
  auto* node = static_cast<Node*>(allocateZeroed(nodes * sizeof(Node), alignof(Node), map));
  if (node == nullptr) return nullptr;
  std::unique_ptr<GridGraph> grid(new (std::nothrow) GridGraph(width, height, nodes, node, map));
  if (grid == nullptr) release(node, nodes * sizeof(Node), map);
  return grid;
}

GridGraph::GridGraph(int32_t width, int32_t height, size_t nodes, Node* node, bool mapped,
                     bool setUp)
    : width_(width),
      height_(height),
      pad_(size_t(width) + 1),
      nodes_(nodes),
      node_(node),
      mapped_(mapped) {
  for (int d = 0; d < DIRECTIONS; ++d) offset_[d] = DX[d] + int64_t(width) * DY[d];
  // Padding nodes are never in a tree: a neighbour test must not take
  // their zeroed parent field for a direction. fillRow sets the pixels'.
  if (setUp) {
    for (size_t n = 0; n < nodes_; ++n) node_[n].state.parent = PARENT_NONE;
  } else {
    for (size_t n = 0; n < pad_; ++n) node_[n].state.parent = PARENT_NONE;
    for (size_t n = nodes_ - pad_; n < nodes_; ++n) node_[n].state.parent = PARENT_NONE;
  }
}

std::unique_ptr<GridGraph> GridGraph::createUnfilled(int32_t width, int32_t height) {
  if (bytesFor(width, height) < 0) return nullptr;
  const size_t nodes = size_t(width) * size_t(height) + 2 * (size_t(width) + 1);
  const bool map = mapMemory;
  auto* node = static_cast<Node*>(allocateZeroed(nodes * sizeof(Node), alignof(Node), map));
  if (node == nullptr) return nullptr;
  std::unique_ptr<GridGraph> grid(new (std::nothrow)
                                      GridGraph(width, height, nodes, node, map, false));
  if (grid == nullptr) release(node, nodes * sizeof(Node), map);
  return grid;
}

void GridGraph::fillRow(int32_t y, const NodeFill* nodes) {
  Node* out = node_ + pad_ + size_t(width_) * size_t(y);
  for (int32_t x = 0; x < width_; ++x, ++out, ++nodes) {
    Node n;
    n.state.terminal = nodes->terminal;
    n.state.next = 0;
    n.state.label = 0;
    n.state.parent = PARENT_NONE;
    n.state.sink = 0;
    n.state.distance = 0;
    for (int d = 0; d < DIRECTIONS; ++d) n.residual[d] = nodes->residual[d];
    *out = n;
  }
}

GridGraph::~GridGraph() {
  release(node_, nodes_ * sizeof(Node), mapped_);
}

void GridGraph::setEdge(int32_t x, int32_t y, int direction, int32_t capacity,
                        int32_t reverseCapacity) {
  assert(x >= 0 && x < width_ && y >= 0 && y < height_);
  assert(direction >= 0 && direction < DIRECTIONS);
  assert(x + DX[direction] >= 0 && x + DX[direction] < width_);
  assert(y + DY[direction] >= 0 && y + DY[direction] < height_);
  assert(capacity >= 0 && capacity <= MAX_PAIR_CAPACITY);
  assert(reverseCapacity >= 0 && reverseCapacity <= MAX_PAIR_CAPACITY);
  const uint32_t node = uint32_t(pad_ + size_t(x) + size_t(width_) * size_t(y));
  res(node, direction) = uint16_t(capacity);
  res(neighbour(node, direction), direction ^ 1) = uint16_t(reverseCapacity);
}

void GridGraph::solve(Search& s, bool recycle) {
  pushDirect(s);
  if (terminalUpdateFailed()) return;
  const bool drains = drainPays(s);
  // The drain moves flow at nodes a sparse repair does not know of: then
  // every node is repaired.
  if (drains) {
    s.reach = !s.labelled ? DRAIN_REACH : denseExcess(s) ? DENSE_FRESH_DRAIN_REACH
                                                          : FRESH_DRAIN_REACH;
    drain(s);
  }
  if (s.sparse && !drains) {
    repairTouched(s);
  } else if (recycle) {
    recycleTrees(s);
  } else {
    initSearch(s);
  }
  search(s);
}

void GridGraph::initSearch(Search& s) {
  s.activeFirst = s.activeLast = 0;
  s.orphans.clear();
  for (std::vector<uint32_t>& bucket : s.ring) bucket.clear();
  s.inRing = 0;
  s.repairing = false;
  s.stampedOrphans.clear();
  s.time = s.start;
  for (uint32_t n = s.first; n < s.end; ++n) {
    NodeState& state = node_[n].state;
    state.next = 0;
    if (!s.labelled) state.label = s.time;
    if (state.terminal != 0) {
      state.parent = PARENT_TERMINAL;
      state.sink = state.terminal < 0 ? 1 : 0;
      if (s.labelled) {
        state.label = labelStart_;
      } else {
        state.distance = 1;
      }
      // A node whose every arc leads into its own tree has nothing to grow
      // into; it is woken if a neighbour is ever freed (adopt).
      const bool frontier = state.sink ? onFrontier<true>(n) : onFrontier<false>(n);
      if (frontier) enqueue(s, n);
    } else {
      state.parent = PARENT_NONE;
      state.sink = 0;
    }
  }
}

void GridGraph::recycleTrees(Search& s) {
  s.activeFirst = s.activeLast = 0;
  s.stampedOrphans.clear();
  s.time = s.start;
  // A node's parent lies within a row and a pixel of it: the first pass
  // runs that far ahead of the second, which reads the parent's new state.
  const uint32_t ahead = uint32_t(width_) + 1;
  // A drain stopped by the cancel flag leaves its links in `next`: none
  // is queued yet.
  for (uint32_t n = s.first; n < s.end && n < s.first + ahead; ++n) {
    if (node_[n].state.next != 0) node_[n].state.next = 0;
    recycleNode(s, n);
  }
  for (uint32_t n = s.first; n < s.end; ++n) {
    if (uint64_t(n) + ahead < s.end) {
      if (node_[n + ahead].state.next != 0) node_[n + ahead].state.next = 0;
      recycleNode(s, n + ahead);
    }
    checkParent(s, n);
  }
  // Every stamp the passes left is older than the search's clock: no
  // chain counts as verified before it is walked.
  tick(s);
}

// The nodes a sparse cut touched, repaired as recycleTrees repairs all;
// every other node is as the last cut left it: in its tree, its link to
// its parent kept (its residual changed by no move, its parent on its
// side), its stamp older than s.stale, which reads as the repair's.
void GridGraph::repairTouched(Search& s) {
  s.activeFirst = s.activeLast = 0;
  s.stampedOrphans.clear();
  s.time = s.start;
  const uint32_t pad = uint32_t(pad_);
  // Those that became a root of another tree: their children's links.
  std::vector<uint32_t> moved;
  for (size_t k = 0; k < s.listedCount; ++k) {
    if (recycleNode(s, s.listed[k] + pad)) moved.push_back(s.listed[k] + pad);
  }
  for (const uint32_t n : s.reached) {
    if (recycleNode(s, n)) moved.push_back(n);
  }
  for (size_t k = 0; k < s.listedCount; ++k) checkParent(s, s.listed[k] + pad);
  for (const uint32_t n : s.reached) checkParent(s, n);
  for (const uint32_t n : moved) {
    for (int d = 0; d < DIRECTIONS; ++d) {
      const uint32_t j = neighbour(n, d);
      if (j >= s.first && j < s.end) checkParent(s, j);
    }
  }
  // Links across the closed seams have no residual now.
  const uint32_t w = uint32_t(width_);
  for (uint32_t n = s.first; n < s.first + w; ++n) checkParent(s, n);
  for (uint32_t n = s.end - w; n < s.end; ++n) checkParent(s, n);
  tick(s);
}

// All stamps equal, every distance but the roots' the largest: up every
// chain the distance never rises, as the stamped search needs.
// With stale stamps the node already reads so, and one that keeps its
// tree and flags is not written at all: the pass leaves most of the
// band's cache lines clean.
bool GridGraph::recycleNode(Search& s, uint32_t n) {
  NodeState& state = node_[n].state;
  const uint8_t gained = state.sink;
  if ((gained & ~SINK_TREE) != 0) state.sink = gained & SINK_TREE;
  if (s.stale == 0) {
    state.label = s.time;
    state.distance = DISTANCE_MAX;
  }
  if (state.terminal != 0) {
    // A root of its side's tree, whatever it was: joining a tree or
    // changing sides, it must grow (the other tree may border it now).
    const uint8_t sink = state.terminal < 0 ? 1 : 0;
    const bool moved = state.parent == PARENT_NONE || state.sink != sink;
    if (moved || state.parent != PARENT_TERMINAL) {
      state.parent = PARENT_TERMINAL;
      state.sink = sink;
    }
    if (s.stale == 0) state.distance = 1;
    if (moved) {
      enqueue(s, n);
      return true;
    }
  } else if (state.parent == PARENT_TERMINAL) {
    makeOrphan(s, n);
  }
  // A source tree grows out of a node, a sink tree into it.
  if (state.parent != PARENT_NONE && (gained & (state.sink ? GAINED_IN : GAINED_OUT)) != 0) {
    enqueue(s, n);
  }
  return false;
}

// Orphans a node whose link to its parent lost its residual, or whose
// parent changed tree. A link without residual is not followed: it may
// cross a closed seam.
void GridGraph::checkParent(Search& s, uint32_t n) {
  const NodeState& state = node_[n].state;
  if (state.parent >= DIRECTIONS) return;
  const int d = int(state.parent);
  const uint32_t p = neighbour(n, d);
  if ((state.sink ? res(n, d) : res(p, d ^ 1)) != 0) {
    const NodeState& sp = node_[p].state;
    if (sp.parent != PARENT_NONE && sp.sink == state.sink) return;
  }
  makeOrphan(s, n);
}

// Whether a node that starts in a tree has an arc along which its tree
// grows (out of a source-tree node, into a sink-tree node) to a node that
// starts free or in the other tree. Arcs across a closed seam have no
// residual, so no node beyond the band is read.
template <bool kSink>
bool GridGraph::onFrontier(uint32_t node) const {
  for (int d = 0; d < DIRECTIONS; ++d) {
    const uint32_t j = neighbour(node, d);
    if ((kSink ? node_[j].residual[d ^ 1] : node_[node].residual[d]) == 0) continue;
    const int32_t terminal = node_[j].state.terminal;
    if (kSink ? terminal >= 0 : terminal <= 0) return true;
  }
  return false;
}

// Appends to the active queue unless the node is queued already or is the
// node being expanded (whose link points at itself). Index 0 is padding,
// never queued, so 0 can mean "none".
void GridGraph::enqueue(Search& s, uint32_t node) {
  NodeState& state = node_[node].state;
  if (state.next != 0) return;
  if (s.activeLast != 0) {
    node_[s.activeLast].state.next = node;
  } else {
    s.activeFirst = node;
  }
  s.activeLast = node;
  state.next = node;
}

// Front of the queue, skipping nodes that lost their tree while queued;
// 0 when the queue is empty.
uint32_t GridGraph::takeActive(Search& s) {
  while (s.activeFirst != 0) {
    const uint32_t node = s.activeFirst;
    NodeState& state = node_[node].state;
    if (state.next == node) {
      s.activeFirst = s.activeLast = 0;
    } else {
      s.activeFirst = state.next;
    }
    state.next = 0;
    if (state.parent != PARENT_NONE) return node;
  }
  return 0;
}

// The stamped search re-parents a node in growth only under one of no
// older stamp and smaller distance. That cannot make a cycle while, up every
// chain of parents, the stamp never falls and, at equal stamps, the
// distance never rises. When the clock would wrap, every stamp goes back to
// 0; so that chains keep that order with all stamps equal, every node but
// the terminals' children takes the largest distance (children of adopted
// nodes may hold smaller stale ones), and those take 1 (a repair that
// left stale stamps did not write theirs: a root read as farther would be
// re-parented in growth). Distances only steer the choice of parents, so
// the answer stays.
void GridGraph::tick(Search& s) {
  if (++s.time != 0) return;
  resetStamps(s.first, s.end);
  s.time = 1;
  s.stale = 0;
}

void GridGraph::resetStamps(uint32_t first, uint32_t end) {
  for (uint32_t n = first; n < end; ++n) {
    NodeState& state = node_[n].state;
    state.label = 0;
    state.distance = state.parent == PARENT_TERMINAL ? 1 : DISTANCE_MAX;
  }
}

namespace {
inline uint32_t saturate(int64_t distance, uint32_t limit) {
  return distance > int64_t(limit) ? limit : uint32_t(distance);
}
}  // namespace

int64_t GridGraph::maxFlow() {
  cancelled_ = false;
  updateFailed_ = false;
  const bool labelled = !solved_;
  solved_ = true;
  const bool recycle = treesKept_;
  treesKept_ = false;
  int threads = threads_;
  if (threads <= 0) {
    threads = int64_t(width_) * height_ >= SPLIT_PIXELS ? usableCores() : 1;
  }
  int64_t bands = bands_;
  if (bands <= 0) {
    bands = 1;
    if (threads >= 2) {
      int64_t target = 16;
      while (target < 2 * int64_t(threads)) target *= 2;
      bands = 2;
      while (bands < target && height_ / (2 * bands) >= 64) bands *= 2;
    }
  }
  if (bands > height_) bands = height_;
  // Every stamp is older than a resumed cut's repair, whose clock the
  // nodes read as theirs until a step stamps them: the repair need not
  // write them (a sparse one does not even visit most). Far from wrapping
  // (a wrap in a cut resets the band's stamps).
  Search plan;
  plan.labelled = labelled;
  const bool stale = recycle && clock_ < (uint32_t(1) << 31);
  plan.sparse = stale && changeable_ != nullptr;
  plan.start = stale ? std::max(clock_ + 1, clockStart_) : clockStart_;
  plan.stale = stale ? plan.start : 0;
  uint32_t clock = 0;
  if (bands >= 2) {
    clock = maxFlowInBands(int32_t(bands), threads, plan, recycle);
  } else {
    Search whole;
    setUp(&whole, plan, uint32_t(pad_), uint32_t(nodes_ - pad_));
    solve(whole, recycle);
    flow_ += whole.flow;
    clock = whole.time;
  }
  treesKept_ = !cancelled();
  // Every label is a stamp of at most the clock, or after the labelled
  // search a label of at most the terminals' label plus LABEL_STEP times
  // the nodes.
  clock_ = labelled ? uint32_t(std::min<uint64_t>(
                          uint64_t(labelStart_) + LABEL_STEP * uint64_t(nodes_), UINT32_MAX))
                    : clock;
  changeable_ = nullptr;
  update_ = nullptr;
  assert(cancelled() || parentChainsEndAtTerminals());
  return flow_;
}

namespace {

// Runs task(0) ... task(count - 1) on up to `threads` threads, the calling
// one among them, each taking the next task when done; rethrows the first
// exception a task threw. Threads that cannot be started leave their tasks
// to those that did, or to the calling thread alone.
template <typename Task>
void runTasks(int32_t count, int threads, const Task& task) {
  std::atomic<int32_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto work = [&] {
    for (int32_t k = next++; k < count; k = next++) {
      try {
        task(k);
      } catch (...) {
        std::lock_guard<std::mutex> hold(failureLock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> workers;
  const int wanted = threads < count ? threads - 1 : count - 1;
  try {
    workers.reserve(size_t(wanted > 0 ? wanted : 0));
    for (int t = 0; t < wanted; ++t) workers.push_back(startThread(work));
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  work();
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Each band's flow is a flow of the whole grid, and each band's trees are
// search trees of the whole grid with every node expanded; only the nodes
// beside a reopened seam can grow further. So two neighbouring bands merge
// by reopening the seam between them and resuming with just the two rows
// beside it active; merges of one round run at once, until one band is left.
void GridGraph::setUp(Search* s, const Search& plan, uint32_t first, uint32_t end) const {
  s->first = first;
  s->end = end;
  s->labelled = plan.labelled;
  s->sparse = plan.sparse;
  s->start = plan.start;
  s->stale = plan.stale;
  if (!s->sparse) return;
  const uint32_t* begin = changeable_->data();
  const uint32_t* last = begin + changeable_->size();
  s->listed = std::lower_bound(begin, last, uint32_t(first - pad_));
  s->listedCount = size_t(std::lower_bound(s->listed, last, uint32_t(end - pad_)) - s->listed);
}

uint32_t GridGraph::maxFlowInBands(int32_t bands, int threads, const Search& plan,
                                   bool recycle) {
  const bool labelled = plan.labelled;
  std::vector<int32_t> rows;  // first row of each band, then the height
  for (int32_t b = 0; b <= bands; ++b) rows.push_back(int32_t(int64_t(height_) * b / bands));
  std::vector<std::vector<uint16_t>> saved(static_cast<size_t>(bands));
  for (int32_t b = 1; b < bands; ++b) closeSeam(rows[size_t(b)], &saved[size_t(b)]);

  std::vector<Search> band(static_cast<size_t>(bands));
  for (int32_t b = 0; b < bands; ++b) {
    setUp(&band[size_t(b)], plan, uint32_t(pad_ + size_t(width_) * size_t(rows[size_t(b)])),
          uint32_t(pad_ + size_t(width_) * size_t(rows[size_t(b) + 1])));
  }
  // Bands not yet begun are skipped at once when the flag is up, their
  // terminal links changed all the same: the next cut resumes from them.
  // In index order: a painter's cut stopped by a stroke leaves whole bands
  // routed and the rest untouched; routing the bands with most to drain
  // first (1 MP strokes 0.9 of the time) left every band half done, and the
  // cut after it took 1.2 times as long on a 16.8 MP photograph.
  runTasks(bands, threads, [&](int32_t b) {
    Search& s = band[size_t(b)];
    if (stopNow(s)) {
      applyUpdate(s, s.first, s.end);
      return;
    }
    solve(s, recycle);
  });

  // A cancelled band may hold orphans it never adopted: no merge may walk
  // its trees, and none is worth starting threads for.
  for (int32_t step = 1; step < bands && !cancelled(); step *= 2) {
    const int32_t merges = (bands - step + 2 * step - 1) / (2 * step);
    runTasks(merges, threads, [&](int32_t m) {
      const size_t lower = size_t(m) * 2 * size_t(step);
      const size_t upper = lower + size_t(step);
      Search& s = band[lower];
      Search& above = band[upper];
      openSeam(rows[upper], saved[upper]);
      saved[upper].clear();
      if (!labelled && s.stale != above.stale) {
        // One band's clock wrapped and reset its stamps; the other's stale
        // ones read otherwise: the same for both.
        resetStamps(s.first, above.end);
        s.stale = 0;
      }
      s.end = above.end;
      s.flow += above.flow;
      above.flow = 0;
      if (!labelled) {
        // Later than every stamp either band left.
        if (above.time > s.time) s.time = above.time;
        tick(s);
      }
      const uint32_t seam = uint32_t(pad_ + size_t(width_) * size_t(rows[upper] - 1));
      for (uint32_t n = seam; n < seam + 2 * uint32_t(width_); ++n) {
        if (node_[n].state.parent != PARENT_NONE) enqueue(s, n);
      }
      search(s);
    });
  }
  // A cancelled run leaves a flow of the whole grid all the same (each
  // augmentation is whole) once every seam is open again, for the next
  // run to resume from.
  for (int32_t b = 1; b < bands; ++b) {
    if (!saved[size_t(b)].empty()) openSeam(rows[size_t(b)], saved[size_t(b)]);
  }
  for (const Search& s : band) flow_ += s.flow;
  return band[0].time;
}

// The arcs up, up-right and up-left from row - 1, and their reverses. Arcs
// across the left and right borders are skipped: they stay 0 anyway, and
// their far end lies in another row, which may be another merge's while
// seams are opened at once.
void GridGraph::closeSeam(int32_t row, std::vector<uint16_t>* saved) {
  saved->clear();
  saved->reserve(size_t(width_) * 6);
  const uint32_t first = uint32_t(pad_ + size_t(width_) * size_t(row - 1));
  for (uint32_t n = first; n < first + uint32_t(width_); ++n) {
    for (int d : kUpward) {
      if (!insideRow(n - first, d)) continue;
      const uint32_t m = neighbour(n, d);
      saved->push_back(res(n, d));
      saved->push_back(res(m, d ^ 1));
      res(n, d) = 0;
      res(m, d ^ 1) = 0;
    }
  }
}

void GridGraph::openSeam(int32_t row, const std::vector<uint16_t>& saved) {
  size_t k = 0;
  const uint32_t first = uint32_t(pad_ + size_t(width_) * size_t(row - 1));
  for (uint32_t n = first; n < first + uint32_t(width_); ++n) {
    for (int d : kUpward) {
      if (!insideRow(n - first, d)) continue;
      res(n, d) = saved[k++];
      res(neighbour(n, d), d ^ 1) = saved[k++];
    }
  }
}

void GridGraph::search(Search& s) {
  if (!s.labelled && !adoptStampedOrphans(s)) return;
  uint32_t current = 0;
  for (;;) {
    // Growth steps and adoptions both count: either may come in long runs.
    if (stopNow(s)) return;
    uint32_t i = current;
    if (i != 0) {
      node_[i].state.next = 0;
      if (node_[i].state.parent == PARENT_NONE) i = 0;
    }
    if (i == 0) {
      i = takeActive(s);
      if (i == 0) break;
    }

    // Grow the tree of i by one layer, or find an arc into the other tree.
    uint32_t meetFrom = 0;
    int meetDirection = -1;
    bool met;
    if (s.labelled) {
      met = node_[i].state.sink ? grow<true, true>(s, i, &meetFrom, &meetDirection)
                                : grow<false, true>(s, i, &meetFrom, &meetDirection);
    } else {
      met = node_[i].state.sink ? grow<true, false>(s, i, &meetFrom, &meetDirection)
                                : grow<false, false>(s, i, &meetFrom, &meetDirection);
      tick(s);
    }

    if (!met) {
      current = 0;
      continue;
    }
    // Keep expanding i after the repair; meanwhile its link marks it queued.
    node_[i].state.next = i;
    current = i;
    augment(s, meetFrom, meetDirection);
    if (!(s.labelled ? adoptOrphans(s) : adoptStampedOrphans(s))) return;
  }
}

bool GridGraph::adoptStampedOrphans(Search& s) {
  for (size_t k = 0; k < s.stampedOrphans.size(); ++k) {
    if (stopNow(s)) return false;
    const uint32_t orphan = s.stampedOrphans[k];
    if (node_[orphan].state.sink) {
      adoptStamped<true>(s, orphan);
    } else {
      adoptStamped<false>(s, orphan);
    }
  }
  s.stampedOrphans.clear();
  return true;
}

template <bool kSink, bool kLabelled>
bool GridGraph::grow(Search& s, uint32_t i, uint32_t* from, int* direction) {
  NodeState& si = node_[i].state;
  if (kLabelled && si.label > LABEL_MAX - LABEL_STEP) relabelByDepth(s);
  const uint32_t nextLabel = si.label + (kLabelled ? LABEL_STEP : 1);
  // The stamped search's view of i (its own stamps, written below, are
  // never stale).
  const uint32_t stamp = kLabelled ? 0 : stampOf(s, si);
  const uint32_t distance = kLabelled ? 0 : distanceOf(s, si);
  const uint16_t nextDistance = uint16_t(saturate(int64_t(distance) + 1, DISTANCE_MAX));
  for (int d = 0; d < DIRECTIONS; ++d) {
    const uint32_t j = neighbour(i, d);
    // Source tree: flow goes out to j; sink tree: it comes in from j.
    if ((kSink ? res(j, d ^ 1) : res(i, d)) == 0) continue;
    NodeState& sj = node_[j].state;
    if (sj.parent == PARENT_NONE) {
      sj.sink = kSink ? 1 : 0;
      sj.parent = uint8_t(d ^ 1);
      if (kLabelled) {
        sj.label = nextLabel;
      } else {
        sj.label = stamp;
        sj.distance = nextDistance;
      }
      enqueue(s, j);
    } else if (sj.sink != (kSink ? 1 : 0)) {
      *from = kSink ? j : i;
      *direction = kSink ? d ^ 1 : d;
      return true;
    } else if (!kLabelled) {
      if (stampOf(s, sj) <= stamp && distanceOf(s, sj) > distance) {
        sj.parent = uint8_t(d ^ 1);
        sj.label = stamp;
        sj.distance = nextDistance;
      }
    } else if (sj.label > nextLabel && sj.parent != PARENT_TERMINAL) {
      // Nearer the terminal under i. Its label falls; its children's stay
      // above it, and i, whose label is lower, is none of its descendants.
      sj.parent = uint8_t(d ^ 1);
      sj.label = nextLabel;
    }
  }
  return false;
}

void GridGraph::augment(Search& s, uint32_t from, int direction) {
  const uint32_t to = neighbour(from, direction);
  // What each side can pass, the arc across included, and how long it is.
  int32_t sourceLimit = res(from, direction);
  int32_t sinkLimit = sourceLimit;
  size_t sourceNodes = 1, sinkNodes = 1;
  for (uint32_t n = from;; ++sourceNodes) {
    const NodeState& state = node_[n].state;
    if (state.parent == PARENT_TERMINAL) {
      if (sourceLimit > state.terminal) sourceLimit = state.terminal;
      break;
    }
    const uint32_t p = neighbour(n, int(state.parent));
    if (sourceLimit > res(p, int(state.parent) ^ 1)) sourceLimit = res(p, int(state.parent) ^ 1);
    n = p;
  }
  for (uint32_t n = to;; ++sinkNodes) {
    const NodeState& state = node_[n].state;
    if (state.parent == PARENT_TERMINAL) {
      if (sinkLimit > -state.terminal) sinkLimit = -state.terminal;
      break;
    }
    if (sinkLimit > res(n, int(state.parent))) sinkLimit = res(n, int(state.parent));
    n = neighbour(n, int(state.parent));
  }
  const bool moveSource = s.labelled && sourceNodes >= MOVE_PATH;
  const bool moveSink = s.labelled && sinkNodes >= MOVE_PATH;
  // A long side's limit becomes what its move brought to its end (the
  // sink side's keeps the arc across).
  if (moveSource) {
    moveAlong<false>(s, from);
    sourceLimit = node_[from].state.terminal;
  }
  if (moveSink) {
    moveAlong<true>(s, to);
    sinkLimit = std::min<int32_t>(-node_[to].state.terminal, res(from, direction));
  }
  const int32_t amount = sourceLimit < sinkLimit ? sourceLimit : sinkLimit;
  // Pair residuals move between the two arcs of a pair, so each stays
  // within the sum of the pair's capacities (below 2^16).
  res(from, direction) = uint16_t(res(from, direction) - amount);
  res(to, direction ^ 1) = uint16_t(res(to, direction ^ 1) + amount);
  if (moveSource) {
    node_[from].state.terminal -= amount;
    settle(s, from, false);
  } else {
    passAlong<false>(s, from, amount);
  }
  if (moveSink) {
    node_[to].state.terminal += amount;
    settle(s, to, false);
  } else {
    passAlong<true>(s, to, amount);
  }
  s.flow += amount;
}

template <bool kSink>
inline void GridGraph::passAlong(Search& s, uint32_t node, int32_t amount) {
  for (uint32_t n = node;;) {
    NodeState& state = node_[n].state;
    if (state.parent == PARENT_TERMINAL) {
      state.terminal += kSink ? amount : -amount;
      if (state.terminal == 0) makeOrphan(s, n);
      return;
    }
    const int up = int(state.parent);
    const uint32_t p = neighbour(n, up);
    // Source side: the flow comes down the link from the parent; sink
    // side: it goes up the link to the parent.
    uint16_t& link = kSink ? res(n, up) : res(p, up ^ 1);
    uint16_t& back = kSink ? res(p, up ^ 1) : res(n, up);
    link = uint16_t(link - amount);
    back = uint16_t(back + amount);
    if (link == 0) makeOrphan(s, n);
    n = p;
  }
}

template <bool kSink>
void GridGraph::moveAlong(Search& s, uint32_t node) {
  std::vector<uint32_t>& path = s.path;
  path.clear();
  for (uint32_t n = node;; n = neighbour(n, int(node_[n].state.parent))) {
    path.push_back(n);
    if (node_[n].state.parent == PARENT_TERMINAL) break;
  }
  // From the root: a node passes on what the link to the next takes of
  // what it holds (below the root, only what came to it).
  int32_t held = kSink ? -node_[path.back()].state.terminal : node_[path.back()].state.terminal;
  for (size_t k = path.size() - 1; k > 0; --k) {
    const uint32_t n = path[k], next = path[k - 1];
    const int d = int(node_[next].state.parent);  // next -> n
    // Source side: flow from n down to next; sink side: from next up to n.
    uint16_t& link = kSink ? res(next, d) : res(n, d ^ 1);
    uint16_t& back = kSink ? res(n, d ^ 1) : res(next, d);
    const int32_t moved = std::min<int32_t>(held, link);
    link = uint16_t(link - moved);
    back = uint16_t(back + moved);
    node_[n].state.terminal += kSink ? moved : -moved;
    node_[next].state.terminal += kSink ? -moved : moved;
    settle(s, n, k == path.size() - 1);
    held = moved;
  }
}

void GridGraph::settle(Search& s, uint32_t node, bool root) {
  NodeState& state = node_[node].state;
  const bool sink = state.sink != 0;
  if (root) {
    if (state.terminal == 0) makeOrphan(s, node);
  } else if (sink ? state.terminal < 0 : state.terminal > 0) {
    // Its label stays: above its parent's before, none now.
    state.parent = PARENT_TERMINAL;
  } else {
    const int d = int(state.parent);
    if ((sink ? res(node, d) : res(neighbour(node, d), d ^ 1)) == 0) makeOrphan(s, node);
  }
}

bool GridGraph::applyUpdate(Search& s, uint32_t first, uint32_t end) {
  if (!update_ || first >= end) return true;
  int64_t flow = 0;
  if (!update_(first - pad_, end - pad_, &flow)) {
    updateFailed_.store(true, std::memory_order_relaxed);
    cancelled_.store(true, std::memory_order_relaxed);
    return false;
  }
  s.flow += flow;
  return true;
}

// Inline: pushDirect makes it at every node of a whole pass.
inline void GridGraph::directAt(Search& s, uint32_t p) {
  const int32_t terminal = node_[p].state.terminal;
  if (terminal == 0) return;
  const bool sourceSide = onSourceSide(node_[p].state);
  if (terminal < 0) {
    // A deficit on the source side.
    if (s.labelled || !sourceSide) return;
    moveDirect<true>(s, p);
    s.unsettled += node_[p].state.terminal < 0;
    return;
  }
  // In a resumed cut the arcs out of the source side stay on it: its
  // paths are found from their deficits above.
  if (!s.labelled && sourceSide) return;
  moveDirect<false>(s, p);
  const int32_t left = node_[p].state.terminal;
  // A fresh cut counts the excesses larger than what the deficits beside
  // them took: those that have further to go.
  s.unsettled += left > 0 && (s.labelled ? left != terminal : !sourceSide);
}

// Sends flow along every path source -> p -> q -> sink of two neighbours,
// before the trees are grown: one pass over the grid saturates most of the
// short paths that would otherwise each take a search and an augmentation.
// A resumed cut looks for them from the nodes the change unsettled, the
// rarer end: most of the source side has source residual, and scanning
// all of their neighbours cost more than the paths saved.
void GridGraph::pushDirect(Search& s) {
  s.unsettled = 0;
  if (s.sparse) {
    // Only the listed nodes' links changed: every other node was settled
    // when the last cut ended.
    s.reached.clear();
    const uint32_t pad = uint32_t(pad_), w = uint32_t(width_);
    for (size_t k = 0; k < s.listedCount;) {
      // A run of listed pixels within a row.
      size_t last = k + 1;
      while (last < s.listedCount && s.listed[last] == s.listed[last - 1] + 1 &&
             s.listed[last] % w != 0) {
        ++last;
      }
      if (!applyUpdate(s, s.listed[k] + pad, s.listed[last - 1] + 1 + pad)) return;
      k = last;
    }
    for (size_t k = 0; k < s.listedCount; ++k) directAt(s, s.listed[k] + pad);
    return;
  }
  const uint32_t w = uint32_t(width_);
  assert((s.end - s.first) % w == 0);
  // The terminal update runs a row ahead: a node's moves read and change
  // the rows beside it.
  uint32_t updated = s.first;
  for (uint32_t row = s.first; row < s.end; row += w) {
    const uint32_t ahead = uint32_t(std::min<uint64_t>(uint64_t(row) + 2 * w, s.end));
    if (updated < ahead) {
      if (!applyUpdate(s, updated, ahead)) return;
      updated = ahead;
    }
    for (uint32_t p = row; p < row + w; ++p) directAt(s, p);
  }
}

template <bool kPull>
void GridGraph::moveDirect(Search& s, uint32_t p) {
  for (int d = 0; d < DIRECTIONS && moveValue<kPull>(p) > 0; ++d) {
    const int32_t r = moveCapacity<kPull>(p, d);
    if (r == 0) continue;
    const int32_t takes = moveValue<kPull>(neighbour(p, d));
    if (takes >= 0) continue;
    int32_t b = r;
    if (b > moveValue<kPull>(p)) b = moveValue<kPull>(p);
    if (b > -takes) b = -takes;
    move<kPull>(p, d, b);
    s.flow += b;
    if (s.sparse) s.reached.push_back(neighbour(p, d));
  }
}

// Both distances start at 0 on the nodes that take what is moved there:
// the sink's (terminal < 0) for a push, the source's (> 0) for a pull.
void GridGraph::drainInit(Search& s, uint32_t node) {
  NodeState& state = node_[node].state;
  state.next = 0;
  s.pushDistance[node - s.distanceBase] = state.terminal < 0 ? 0 : DRAIN_FAR;
  s.pullDistance[node - s.distanceBase] = state.terminal > 0 ? 0 : DRAIN_FAR;
}

// A neighbour's distance is read before the arc's residual, and only a
// nearer one's arc: the rows beside the band keep DRAIN_FAR, so no node
// beyond a closed seam is read.
void GridGraph::drainRelax(Search& s, uint32_t node) {
  // Source side: pulls only. Most of it has source residual (distance 0).
  const bool pull = onSourceSide(node_[node].state);
  std::vector<uint8_t>& distance = pull ? s.pullDistance : s.pushDistance;
  const uint32_t base = s.distanceBase;
  uint32_t least = distance[node - base];
  if (least == 0) return;
  for (int d = 0; d < DIRECTIONS; ++d) {
    const uint32_t m = neighbour(node, d);
    const uint32_t through = uint32_t(distance[m - base]) + 1;
    if (through < least && (pull ? res(m, d ^ 1) : res(node, d)) != 0) least = through;
  }
  distance[node - base] = uint8_t(least > s.reach ? DRAIN_FAR : least);
}

template <bool kPull>
uint32_t GridGraph::drainNearest(const Search& s, uint32_t node) const {
  uint32_t nearest = DRAIN_FAR;
  for (int d = 0; d < DIRECTIONS; ++d) {
    const uint32_t distance = drainDistance<kPull>(s, neighbour(node, d));
    if (distance < nearest && moveCapacity<kPull>(node, d) != 0) nearest = distance;
  }
  return nearest >= s.reach ? DRAIN_FAR : nearest + 1;
}

// Distances by two sweeps, forward and back, each node taking the least of
// its neighbours' plus one (exact along paths that turn back at most
// once; elsewhere too long, which only moves less). A sweep sets each node
// up just before the first node that reads it. With little to move, the
// backward sweep alone: paths then only run towards later rows, but the
// forward sweep would cost more than it moves.
void GridGraph::drain(Search& s) {
  if (s.end <= s.first) return;
  const uint32_t ahead = uint32_t(width_) + 1;
  // Bands start at least a row and a pixel into the padded arrays.
  s.distanceBase = s.first - ahead;
  s.pushDistance.assign(size_t(s.end - s.first) + 2 * size_t(ahead), uint8_t(DRAIN_FAR));
  s.pullDistance.assign(size_t(s.end - s.first) + 2 * size_t(ahead), uint8_t(DRAIN_FAR));
  const bool bothWays =
      s.labelled || uint64_t(s.unsettled) * DRAIN_BOTH_WAYS_SHARE >= uint64_t(s.end - s.first);
  if (bothWays) {
    for (uint32_t n = s.first; n < s.end && n < s.first + ahead; ++n) drainInit(s, n);
    for (uint32_t n = s.first; n < s.end; ++n) {
      if ((n & 4095) == 0 && stopNow(s)) return;
      if (uint64_t(n) + ahead < s.end) drainInit(s, n + ahead);
      drainRelax(s, n);
    }
  } else {
    for (uint32_t n = s.end; n-- > s.first && uint64_t(n) + ahead >= s.end;) drainInit(s, n);
  }
  uint32_t pushes[DRAIN_REACH + 1] = {};
  uint32_t pulls[DRAIN_REACH + 1] = {};
  for (uint32_t n = s.end; n-- > s.first;) {
    if ((n & 4095) == 0 && stopNow(s)) return;
    if (!bothWays && n >= s.first + ahead) drainInit(s, n - ahead);
    drainRelax(s, n);
    // Excess on the sink side of the last cut, deficits on its source
    // side: what the change left to move. The source side's own source
    // links are not excess to push: the flow takes them only as far as it
    // needs (pushing them all would flood the grid), and the sink side's
    // sink links likewise. A fresh cut's nodes are in no tree yet, so all
    // count as the sink side: it pushes every excess.
    NodeState& state = node_[n].state;
    const bool sourceSide = onSourceSide(state);
    uint32_t* bucket = nullptr;
    uint32_t distance = 0;
    if (state.terminal > 0 && !sourceSide) {
      bucket = pushes;
      distance = s.pushDistance[n - s.distanceBase];
    } else if (state.terminal < 0 && sourceSide) {
      bucket = pulls;
      distance = s.pullDistance[n - s.distanceBase];
    }
    if (bucket == nullptr || distance > s.reach) continue;
    pushOnto(bucket, distance, n);
  }
  const int64_t budget = drainBudget.load();
  s.drainStepsLeft = (budget < 0 ? uint64_t(DRAIN_BUDGET) : uint64_t(budget)) * uint64_t(s.end - s.first);
  // Pushes first: pulling first left more to the search.
  if (drainSide<false>(s, pushes)) drainSide<true>(s, pulls);
  // Only the bands draining at once hold distances: 2 bytes a pixel of
  // the whole grid was 4% of a 16.7 MP grey run's peak.
  std::vector<uint8_t>().swap(s.pushDistance);
  std::vector<uint8_t>().swap(s.pullDistance);
}

// Push-relabel, highest distance first: a node moves what it has to the
// neighbours one step nearer; what is left raises its distance past its
// nearest neighbour's, until it is beyond reach and stays. A node that
// takes (distance 0) takes no more than it can; once full it gets a
// distance of its own. The buckets are stacks linked through `next` (own
// index when last), so a node is in at most one.
template <bool kPull>
bool GridGraph::drainSide(Search& s, uint32_t* bucket) {
  for (uint32_t level = s.reach; level > 0;) {
    const uint32_t p = bucket[level];
    if (p == 0) {
      --level;
      continue;
    }
    if (s.drainStepsLeft == 0 || stopNow(s)) return false;
    --s.drainStepsLeft;
    NodeState& sp = node_[p].state;
    bucket[level] = sp.next == p ? 0 : sp.next;
    sp.next = 0;
    if (drainDistance<kPull>(s, p) != level || moveValue<kPull>(p) <= 0) continue;
    for (int d = 0; d < DIRECTIONS && moveValue<kPull>(p) > 0; ++d) {
      // The distance first: it is the cheaper read, and the one that
      // rules out the rows beside the band.
      const uint32_t q = neighbour(p, d);
      if (drainDistance<kPull>(s, q) != level - 1) continue;
      const int32_t r = moveCapacity<kPull>(p, d);
      if (r == 0) continue;
      const int32_t has = moveValue<kPull>(p);
      const int32_t qValue = moveValue<kPull>(q);
      int32_t amount = r < has ? r : has;
      if (qValue < 0) {
        // A node that takes (so is one even if its distance is not 0: the
        // pushes may have made it one for the pulls): no more than it can.
        if (amount > -qValue) amount = -qValue;
        s.flow += amount;
      } else if (level == 1) {
        continue;  // full
      } else if (amount > std::numeric_limits<int32_t>::max() - qValue) {
        // Excesses merging past 32 bits: what does not fit stays behind.
        amount = std::numeric_limits<int32_t>::max() - qValue;
        if (amount == 0) continue;
      }
      move<kPull>(p, d, amount);
      if (qValue < 0) {
        if (level == 1 && qValue + amount == 0) {
          setDrainDistance<kPull>(s, q, drainNearest<kPull>(s, q));
        }
      } else if (qValue == 0 && node_[q].state.next == 0) {
        pushOnto(bucket, level - 1, q);
      }
    }
    if (moveValue<kPull>(p) > 0) {
      uint32_t distance = drainNearest<kPull>(s, p);
      if (distance <= level) distance = level + 1;
      if (distance > s.reach) {
        setDrainDistance<kPull>(s, p, DRAIN_FAR);
      } else {
        setDrainDistance<kPull>(s, p, distance);
        pushOnto(bucket, distance, p);
        level = distance;
      }
    }
  }
  return true;
}

bool GridGraph::parentChainsEndAtTerminals() const {
  // 0 not yet seen, 1 on the walk being made, 2 known to reach a terminal.
  std::vector<uint8_t> mark(nodes_, 0);
  std::vector<uint32_t> walk;
  for (uint32_t n = uint32_t(pad_); n < uint32_t(nodes_ - pad_); ++n) {
    walk.clear();
    uint32_t k = n;
    for (;;) {
      const NodeState& state = node_[k].state;
      if (state.parent == PARENT_NONE && k == n) break;
      if (mark[k] == 2 || state.parent == PARENT_TERMINAL) break;
      if (mark[k] == 1 || state.parent >= DIRECTIONS || walk.size() >= nodes_) return false;
      mark[k] = 1;
      walk.push_back(k);
      k = neighbour(k, int(state.parent));
      if (node_[k].state.parent == PARENT_NONE) return false;
    }
    for (uint32_t w : walk) mark[w] = 2;
  }
  return true;
}

bool GridGraph::labelsRiseAlongParents() const {
  for (uint32_t n = uint32_t(pad_); n < uint32_t(nodes_ - pad_); ++n) {
    const NodeState& state = node_[n].state;
    if (state.parent >= DIRECTIONS) continue;
    if (node_[neighbour(n, int(state.parent))].state.label >= state.label) return false;
  }
  return true;
}

void GridGraph::queueOrphan(Search& s, uint32_t node, uint32_t label) {
  if (s.repairing && uint64_t(label) < uint64_t(s.least) + Search::RING) {
    s.ring[label % Search::RING].push_back(node);
    ++s.inRing;
    return;
  }
  s.orphans.push_back(uint64_t(label) << 32 | node);
  std::push_heap(s.orphans.begin(), s.orphans.end(), std::greater<uint64_t>());
}

namespace {
inline uint32_t labelOf(uint64_t key) { return uint32_t(key >> 32); }
}  // namespace

// Orphans come out least label first, and nothing is queued below the label
// taken last: so when an orphan is taken at label L, every tree node of
// label L or less that is not itself an orphan hangs from a terminal (its
// ancestors have lower labels, and none of them is still an orphan).
bool GridGraph::adoptOrphans(Search& s) {
  s.repairing = true;
  for (;;) {
    if (s.inRing == 0) {
      if (s.orphans.empty()) break;
      s.least = labelOf(s.orphans.front());
    } else {
      while (s.ring[s.least % Search::RING].empty()) ++s.least;
    }
    // Into the buckets whatever the window now covers.
    while (!s.orphans.empty() &&
           uint64_t(labelOf(s.orphans.front())) < uint64_t(s.least) + Search::RING) {
      std::pop_heap(s.orphans.begin(), s.orphans.end(), std::greater<uint64_t>());
      const uint64_t key = s.orphans.back();
      s.orphans.pop_back();
      s.ring[labelOf(key) % Search::RING].push_back(uint32_t(key));
      ++s.inRing;
    }
    std::vector<uint32_t>& bucket = s.ring[s.least % Search::RING];
    while (!bucket.empty()) {
      if (stopNow(s)) return false;
      const uint32_t orphan = bucket.back();
      bucket.pop_back();
      --s.inRing;
      if (node_[orphan].state.sink) {
        adopt<true>(s, orphan, s.least);
      } else {
        adopt<false>(s, orphan, s.least);
      }
    }
  }
  s.repairing = false;
  return true;
}

// Gives the orphan taken at `label` the neighbour of least label among
// those known to hang from its terminal (label `label` or less) as parent,
// or the first below its own label: its label then does not rise, so its
// children are not needed and the other neighbours are not read.
// If there is none but a neighbour of a higher label that is not its own
// child, the orphan waits for that label (its children, whose chains it
// no longer ends, become orphans). Otherwise it is freed: the tree
// neighbours that can grow back into it are woken and its children
// orphaned.
template <bool kSink>
void GridGraph::adopt(Search& s, uint32_t orphan, uint32_t label) {
  NodeState& si = node_[orphan].state;
  const uint8_t sink = kSink ? 1 : 0;
  int best = -1;
  uint32_t bestLabel = LABEL_MAX;
  uint32_t later = LABEL_MAX;  // least label above `label` of a possible parent
  unsigned children = 0;       // directions of the orphan's children
  unsigned woken = 0;          // directions of tree neighbours that could grow into it
  for (int d = 0; d < DIRECTIONS; ++d) {
    const uint32_t j = neighbour(orphan, d);
    // A possible parent or a neighbour that could grow back into the
    // orphan has residual towards it (source tree) or from it (sink tree),
    // and a child keeps residual on its link from (source tree) or to
    // (sink tree) its parent. A pair closed both ways is neither, and its
    // node is not read: it may lie across a closed seam.
    const bool toOrphan = (kSink ? res(orphan, d) : res(j, d ^ 1)) != 0;
    const bool childLink = (kSink ? res(j, d ^ 1) : res(orphan, d)) != 0;
    if (!toOrphan && !childLink) continue;
    const NodeState& sj = node_[j].state;
    if (sj.parent == PARENT_NONE || sj.sink != sink) continue;
    if (sj.parent == uint32_t(d ^ 1)) {
      if (childLink) children |= 1u << d;
      if (toOrphan) woken |= 1u << d;
      continue;
    }
    if (!toOrphan) continue;
    woken |= 1u << d;
    if (sj.parent == PARENT_ORPHAN) continue;
    if (sj.label <= label) {
      if (sj.label < bestLabel) {
        best = d;
        bestLabel = sj.label;
        if (bestLabel < si.label) break;
      }
    } else if (sj.label < later) {
      later = sj.label;
    }
  }
  if (best >= 0 && bestLabel < LABEL_MAX) {
    si.parent = uint8_t(best);
    const uint32_t newLabel = bestLabel + 1;
    // Children whose labels the orphan's would reach are cut too.
    if (newLabel > si.label) {
      for (; children != 0; children &= children - 1) {
        const int d = __builtin_ctz(children);
        const uint32_t j = neighbour(orphan, d);
        if (node_[j].state.label <= newLabel) makeOrphan(s, j);
      }
    }
    si.label = newLabel;
    return;
  }

  const bool wait = later < LABEL_MAX;
  if (wait) {
    queueOrphan(s, orphan, later);
  } else {
    si.parent = PARENT_NONE;
    for (; woken != 0; woken &= woken - 1) enqueue(s, neighbour(orphan, __builtin_ctz(woken)));
  }
  for (; children != 0; children &= children - 1) {
    makeOrphan(s, neighbour(orphan, __builtin_ctz(children)));
  }
}

void GridGraph::relabelByDepth(Search& s) {
  std::vector<uint32_t> layer, next;
  for (uint32_t n = s.first; n < s.end; ++n) {
    NodeState& state = node_[n].state;
    if (state.parent == PARENT_TERMINAL) {
      state.label = 1;
      layer.push_back(n);
    }
  }
  for (uint32_t label = 2; !layer.empty(); ++label) {
    next.clear();
    for (uint32_t n : layer) {
      const bool sink = node_[n].state.sink != 0;
      for (int d = 0; d < DIRECTIONS; ++d) {
        const uint32_t j = neighbour(n, d);
        // A tree link keeps residual from (source tree) or to (sink tree)
        // the parent; without it the node is not read (it may lie across
        // a closed seam).
        if ((sink ? res(j, d ^ 1) : res(n, d)) == 0) continue;
        NodeState& sj = node_[j].state;
        if (sj.parent != uint32_t(d ^ 1) || (sj.sink != 0) != sink) continue;
        sj.label = label;
        next.push_back(j);
      }
    }
    layer.swap(next);
  }
}

int64_t GridGraph::originDistance(const Search& s, uint32_t node) {
  int64_t distance = 0;
  for (uint32_t k = node;;) {
    NodeState& state = node_[k].state;
    if (state.label == s.time) return distance + state.distance;
    ++distance;
    if (state.parent == PARENT_TERMINAL) {
      state.label = s.time;
      state.distance = 1;
      return distance;
    }
    if (state.parent == PARENT_ORPHAN) return -1;
    k = neighbour(k, int(state.parent));
  }
}

// Finds the orphan a new parent in its own tree, the one nearest to the
// terminal among those whose path still reaches it; otherwise frees it,
// wakes the tree neighbours that can grow back into it and orphans its
// children.
template <bool kSink>
void GridGraph::adoptStamped(Search& s, uint32_t orphan) {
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
    int64_t distance = originDistance(s, j);
    if (distance < 0) continue;
    if (distance < bestDistance) {
      best = d;
      bestDistance = distance;
    }
    for (uint32_t k = j; node_[k].state.label != s.time;
         k = neighbour(k, int(node_[k].state.parent))) {
      node_[k].state.label = s.time;
      node_[k].state.distance = uint16_t(saturate(distance, DISTANCE_MAX));
      --distance;
    }
  }
  if (best >= 0) {
    si.parent = uint8_t(best);
    si.label = s.time;
    si.distance = uint16_t(saturate(bestDistance + 1, DISTANCE_MAX));
    return;
  }

  si.parent = PARENT_NONE;
  for (int d = 0; d < DIRECTIONS; ++d) {
    const uint32_t j = neighbour(orphan, d);
    // A neighbour that could grow back into the orphan has residual towards
    // it, and a child keeps residual on its link from (source tree) or to
    // (sink tree) its parent. A pair closed both ways is neither, and its
    // node is not read: it may lie across a closed seam.
    const bool toOrphan = (kSink ? res(orphan, d) : res(j, d ^ 1)) != 0;
    const bool childLink = (kSink ? res(j, d ^ 1) : res(orphan, d)) != 0;
    if (!toOrphan && !childLink) continue;
    NodeState& sj = node_[j].state;
    if (sj.parent == PARENT_NONE) continue;
    if (sj.sink != sink) {
      // The other tree grows into the orphan along the child's kind of
      // link. After a repair it may border the orphan unexpanded (the
      // orphan changed tree there and was never grown): it must wake.
      if (childLink) enqueue(s, j);
      continue;
    }
    if (toOrphan) enqueue(s, j);
    if (sj.parent == uint32_t(d ^ 1)) makeOrphan(s, j);
  }
}
