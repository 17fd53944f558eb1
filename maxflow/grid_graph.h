// Max-flow on the 8-connected pixel grid.
//
// The same two-search-tree augmenting-path method as Graph, laid out for a
// grid: a node is a pixel index, its eight neighbours follow from the index,
// so no arc stores a head, a next arc or a reverse arc. Per pixel there are
// eight 16-bit residuals (one per direction) and a 16-byte node state, one
// 32-byte record in one array sized once.
//
// A fresh cut and a resumed one take different searches, chosen by
// measurement. The first maxFlow of a grid keeps distance labels, as in
// incremental breadth-first search (Goldberg et al.): a node's label is
// above its parent's, so no chain of parents can close on itself, and the
// orphans an augmentation leaves are repaired least label first, so a
// neighbour whose label is not above the orphan's is known to hang from a
// terminal without walking its chain. An orphan with no such neighbour
// takes one of its own label and rises by one, its children whose labels
// it reaches becoming orphans in turn; or waits for a higher label; or is
// freed. Growth leaves a gap of one label between a node and the children
// it grows, so that a rise by one stops there instead of running through
// the whole subtree. That is 0.6
// to 0.9 of the time of the search below on fresh cuts. A resumed cut
// starts from many small excesses whose roots saturate at once; rising
// labels then cascade through whole subtrees, and the labelled search
// takes 1.2 to 1.4 times as long as the search below, which re-parents an
// orphan under any neighbour whose chain still reaches the terminal
// (checked by walking it, each node's walk stamped with a clock so that
// it is made once per step). The labelled search also augments
// differently along long paths: the roots' residual moves as far as each
// arc takes it, and the node where it stops becomes a root (augment), so
// that the paths after it are short. A fresh cut grows its trees from
// every node with a terminal residual. A resumed cut keeps the trees the
// last cut left (as Kohli and Torr's dynamic cuts do) and repairs them in
// one pass: a node with a terminal residual becomes a root of its side's
// tree, a root without one and a node whose link to its parent lost its
// residual or its tree become orphans, and only the nodes the change
// touched are grown again. Growing every tree anew was two thirds of a resumed cut
// that changed little. Told which pixels may change (the colour model's
// later cuts change its free pixels alone), a resumed cut with too little
// to drain repairs just the nodes the change touched and the rows at the
// seams, and reads every other node's stamp as the repair would have set
// it: no pass over the whole grid.
//
// A resumed cut first drains: the terminal changes leave excesses on the
// sink side of the last cut and deficits on its source side, most of them
// small and many far from anything that takes them, and routing each by
// its own augmenting path dominates the search. So, before the trees are
// grown, push-relabel (Goldberg and Tarjan) moves them a few steps
// towards the nearest node that takes them, merging them on the way;
// every move is a flow along one arc, so the answer stays, and the search
// then finds far fewer paths. A fresh cut drains too, with a shorter
// reach: no node is on a side yet, so every excess is pushed towards the
// nearest deficits. On hard pictures (seeds far from much of the picture,
// texture) the search otherwise routes each pixel's small deficit by a
// path of its own from a distant seed.
//
// The neighbourhood is the DX/DY tables (a direction and its opposite
// paired as d and d ^ 1); the seams between bands close the arcs that cross
// from one row to the next.
//
// Pixel (x, y) has index x + width * y. The arrays carry width + 1 padding
// nodes before the first pixel and after the last, so the neighbour index of
// any pixel, even across the image border, lands inside them; an arc across
// the border keeps residual 0 and is never used.
//
// After maxFlow the source tree is exactly the set of pixels reachable from
// the source in the residual graph, whatever order the solver took: the
// minimal minimum cut.
#ifndef MIRTEL_MAXFLOW_GRID_GRAPH_H_
#define MIRTEL_MAXFLOW_GRID_GRAPH_H_

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

class GridGraph {
 public:
  // Directions; d ^ 1 is the opposite of d.
  enum Direction : int {
    RIGHT = 0,       // (+1, 0)
    LEFT = 1,        // (-1, 0)
    UP = 2,          // (0, +1)
    DOWN = 3,        // (0, -1)
    UP_RIGHT = 4,    // (+1, +1)
    DOWN_LEFT = 5,   // (-1, -1)
    DOWN_RIGHT = 6,  // (+1, -1)
    UP_LEFT = 7,     // (-1, +1)
  };
  static constexpr int DIRECTIONS = 8;
  static constexpr int DX[DIRECTIONS] = {1, -1, 0, 0, 1, -1, 1, -1};
  static constexpr int DY[DIRECTIONS] = {0, 0, 1, -1, 1, -1, -1, 1};

  // Largest pair capacity: the two residuals of a pair always sum to the
  // two capacities set with setEdge, so each stays within 16 bits.
  static constexpr int32_t MAX_PAIR_CAPACITY = 32767;

  static constexpr int SOURCE = 0;
  static constexpr int SINK = 1;

  // Bytes the arrays of a width x height grid take; -1 when the grid cannot
  // be indexed (more nodes than 32 bits count) or either side is below 1.
  static int64_t bytesFor(int32_t width, int32_t height);

  // A grid with every residual 0 and no flow; null when a side is below 1,
  // the grid is too large, or memory cannot be had.
  static std::unique_ptr<GridGraph> create(int32_t width, int32_t height);
  ~GridGraph();
  GridGraph(const GridGraph&) = delete;
  GridGraph& operator=(const GridGraph&) = delete;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  // Capacity of the arc from pixel (x, y) to its neighbour in direction d,
  // and of the arc back. Precondition (asserted): the neighbour lies inside
  // the grid, both capacities are in 0..MAX_PAIR_CAPACITY, and the pair was
  // not set before (or only before the first maxFlow, and is being
  // replaced).
  void setEdge(int32_t x, int32_t y, int direction, int32_t capacity, int32_t reverseCapacity);

  // Adds to the pixel's terminal links as Graph::addTerminalWeights does:
  // the part common to both goes into the flow total, the rest is kept as
  // one signed residual. May be called after maxFlow; the next maxFlow then
  // resumes from the flow already pushed. Returns false, changing nothing,
  // when the residual would leave -(2^31 - 1) .. 2^31 - 1. Precondition
  // (asserted): the pixel is inside the grid, the arguments below 2^62 in
  // magnitude.
  bool addTerminalWeights(size_t pixel, int64_t sourceCapacity, int64_t sinkCapacity) {
    return addTerminalWeights(pixel, sourceCapacity, sinkCapacity, &flow_);
  }
  // The same, but the common part goes into *flow, for addFlow later: so
  // threads can change the links of different pixels at once.
  bool addTerminalWeights(size_t pixel, int64_t sourceCapacity, int64_t sinkCapacity,
                          int64_t* flow);

  // Changes to the terminal links that the next maxFlow makes itself, each
  // band's rows just ahead of its first pass over them, instead of the
  // caller making them all first: a pass over the grid less. update(first,
  // end, flow) changes the pixels [first, end) as addTerminalWeights(pixel,
  // ..., flow) does, and returns false when a residual would leave 32 bits.
  // It is called once for every row (or, in a cut that visits the
  // changeable pixels alone, for every run of them in a row), on the
  // threads maxFlow runs (never twice at once for the same pixels), also
  // when the cut is cancelled; whatever it reads must outlive that
  // maxFlow. Only the next maxFlow makes it.
  using TerminalUpdate = std::function<bool(size_t first, size_t end, int64_t* flow)>;
  void setTerminalUpdate(TerminalUpdate update) { update_ = std::move(update); }
  // The pixels whose terminal links may change before the next maxFlow
  // (ascending, each once), or null for any. With a list, a resumed cut
  // whose changes leave too little to move for a drain visits the listed
  // pixels, those their direct paths reach and the rows at the bands'
  // seams, not every node: the colour model's later cuts change its free
  // pixels alone. A pixel not listed must keep its links (by
  // addTerminalWeights and the update alike), or the answer is wrong. The
  // list must outlive the next maxFlow, which alone uses it.
  void setChangeablePixels(const std::vector<uint32_t>* pixels) { changeable_ = pixels; }
  // After maxFlow: an update returned false. The cut stopped as if
  // cancelled, and the terminal links are partly changed: build anew.
  bool terminalUpdateFailed() const { return updateFailed_.load(std::memory_order_relaxed); }

  // Pushes a maximum flow and returns the total flow so far (64-bit),
  // including what addTerminalWeights booked. Throws std::bad_alloc when
  // its orphan or path lists cannot grow; the graph is then of no further
  // use.
  // When the cancel flag turns true it stops within a few milliseconds;
  // cancelled() then says so and the segments mean nothing, but the grid
  // holds a flow (what was pushed so far, counted in flow()) from which
  // the next maxFlow resumes.
  int64_t maxFlow();

  // A flag maxFlow polls; null (the default) for none.
  void setCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  // After maxFlow: SOURCE when the pixel is reachable from the source in
  // the residual graph, else SINK.
  int segmentOf(size_t pixel) const {
    assert(pixel < size_t(width_) * size_t(height_));
    return onSourceSide(node_[pixel + pad_].state) ? SOURCE : SINK;
  }

  int64_t flow() const { return flow_; }

  // Has the pixel's node fetched into the cache; a pixel past the grid is
  // ignored. A pass over the nodes in order (a terminal update) asks for
  // those a few kilobytes ahead: else it waits on their loads one at a
  // time.
  void prefetch(size_t pixel) const {
    if (pixel + pad_ < nodes_) __builtin_prefetch(&node_[pixel + pad_]);
  }

  // Test access: the residual of the arc from `pixel` in `direction`, and
  // the terminal residual (> 0 from the source, < 0 to the sink).
  int32_t residual(size_t pixel, int direction) const {
    assert(pixel < size_t(width_) * size_t(height_) && direction >= 0 && direction < DIRECTIONS);
    return node_[pixel + pad_].residual[direction];
  }
  int32_t terminalResidual(size_t pixel) const { return node_[pixel + pad_].state.terminal; }

  // Filling a fresh grid row by row, each node written once and whole: the
  // quick way to set a large grid up (setEdge and addTerminalWeights touch
  // each node several times). `terminal` is the residual terminalResidual
  // reports (> 0 from the source, < 0 to the sink); `residual` the eight
  // arcs' capacities, 0 across the border, each pair's two arcs as its two
  // ends give them.
  struct NodeFill {
    int32_t terminal;
    uint16_t residual[DIRECTIONS];
  };
  // A grid whose pixel nodes are left unset: every row must be filled with
  // fillRow before anything else is asked of it. Its pages are touched
  // only as the rows are filled.
  static std::unique_ptr<GridGraph> createUnfilled(int32_t width, int32_t height);
  // Sets the width nodes of row y. Rows may be filled in any order, from
  // several threads at once.
  void fillRow(int32_t y, const NodeFill* nodes);
  // Books flow into the total, as addTerminalWeights does with the part
  // common to a pixel's two terminal links.
  void addFlow(int64_t flow) { flow_ += flow; }

  // How many threads maxFlow may use to cut bands of rows at once (the arcs
  // between bands closed) and then merge them. 0, the default, takes every
  // core the process may use (usableCores) for grids of at least
  // SPLIT_PIXELS pixels, one thread below. A thread that cannot be started
  // leaves its work to the others. The answer is the same either way.
  void setThreads(int threads) { threads_ = threads; }
  static constexpr int64_t SPLIT_PIXELS = int64_t(1) << 18;

  // How many bands of rows maxFlow cuts: 1 for the whole grid at once. 0,
  // the default, takes 1 on one thread, else a power of two of at least
  // twice the threads (and 16), bands of at least 64 rows, so that a
  // thread that drew an easy band takes another. At most one per row.
  void setBands(int bands) { bands_ = bands; }

  // Test hook: after `starts` more threads have started, starting one
  // fails as it does when the process may have no more (std::system_error);
  // -1 lifts the limit. Process-wide.
  static void failThreadStartsForTesting(int starts);

  // Test hook: the sanitizer build allocates the arrays on the heap, so
  // that it sees their bounds; this makes it map them as the optimised
  // build does. Process-wide.
  static void mapMemoryForTesting(bool map);

  // Test hook: a drain stops after this many steps a node of its band
  // (DRAIN_BUDGET otherwise; -1 restores it), so that drains cut short can
  // be had on small grids. Process-wide.
  static void drainBudgetForTesting(int64_t stepsPerNode);

  // Test hook: on the next maxFlow the terminals' own label (1 otherwise)
  // in a fresh cut, the clock's start (0 otherwise) in a resumed one: so
  // that the labels' ceiling and the clock's wrap-around can be reached
  // without billions of steps.
  void setClockForTesting(uint32_t time) {
    labelStart_ = time;
    clockStart_ = time;
  }

  // True when every tree node's chain of parents ends at a terminal within
  // as many steps as there are nodes: no cycle, no dangling orphan. Builds
  // with assertions check it after every maxFlow.
  bool parentChainsEndAtTerminals() const;
  // True when every tree node's label is above its parent's: what the
  // labelled search keeps, and what lets an orphan's repair trust a
  // neighbour of no higher label. Meaningful after a fresh cut on one
  // thread (a resumed cut and the seams keep stamps there).
  bool labelsRiseAlongParents() const;

 private:
  // Marks in a node's parent field beside the directions.
  static constexpr uint32_t PARENT_TERMINAL = DIRECTIONS;
  static constexpr uint32_t PARENT_ORPHAN = DIRECTIONS + 1;
  static constexpr uint32_t PARENT_NONE = DIRECTIONS + 2;
  static_assert(DIRECTIONS <= 32, "directions are kept in 32-bit sets");
  static constexpr uint32_t LABEL_MAX = 0xffffffff;
  // How far above its own label growth puts a child. An orphan rises by
  // one under a neighbour of its own label, so with a gap its grown
  // children keep their links. On the colour model's rectangle of a 4 MP
  // photograph it took 28 million adoptions instead of 35 (a gap of 3: 25),
  // on a 16.8 MP texture 478 million instead of 787; a gap of 3 was within
  // the spread, 7 took the generated 16.7 MP photograph to 1.1 of its time.
  static constexpr uint32_t LABEL_STEP = 2;
  // Distances only steer the stamped search's choice of parents; a longer
  // path saturates.
  static constexpr uint32_t DISTANCE_MAX = 65535;

  // 16 bytes per node, all a search step reads or writes of it beside the
  // residuals: the terminal residual (what the node may still take from
  // the source or give to the sink), the active queue's link, the tree
  // (parent, side) and the label (the stamped search: the clock stamp and
  // the distance). The drain borrows `next` for its buckets before the
  // search sets it up.
  struct NodeState {
    int32_t terminal;  // > 0: residual source -> node; < 0: negated node -> sink
    uint32_t next;     // active queue link: 0 none, own index when last
    // Above the parent's label; a terminal's own child has the terminals'
    // label plus LABEL_STEP. Steers the trees towards short paths and
    // orders the orphans' repair. A label is at most LABEL_STEP more than a
    // node's that hangs from a terminal, so it stays within the terminals'
    // label plus LABEL_STEP times the nodes: 32 bits below 2^31 nodes (on
    // reaching the ceiling, with the test hook or beyond, the labels are
    // recomputed as depths). The stamped search keeps here the clock
    // value at which `distance` was last verified.
    uint32_t label;
    uint8_t parent;     // direction to the tree parent, or a PARENT_ mark
    // SINK_TREE: sink tree (valid while parent != NONE). From a resumed
    // cut's first pass to its repair also GAINED_OUT / GAINED_IN: an arc
    // out of / into the node gained residual, so the source / sink tree
    // may grow there again.
    uint8_t sink;
    uint16_t distance;  // stamped search: links to the terminal, saturating
  };
  static_assert(sizeof(NodeState) == 16, "node state grew");

  static constexpr uint8_t SINK_TREE = 1;
  static constexpr uint8_t GAINED_OUT = 2;
  static constexpr uint8_t GAINED_IN = 4;

  // In the source tree: after maxFlow, reachable from the source.
  static bool onSourceSide(const NodeState& state) {
    return state.parent != PARENT_NONE && (state.sink & SINK_TREE) == 0;
  }

  // A node's state and the residuals of its eight arcs share one half of a
  // cache line: a visit touches one line, not two.
  struct alignas(32) Node {
    NodeState state;
    uint16_t residual[DIRECTIONS];
  };
  static_assert(sizeof(Node) == 32, "node grew");

  // setUp false leaves the pixel nodes to fillRow.
  GridGraph(int32_t width, int32_t height, size_t nodes, Node* node, bool mapped,
            bool setUp = true);

  uint16_t& res(uint32_t node, int direction) {
    return node_[node].residual[direction];
  }
  uint32_t neighbour(uint32_t node, int direction) const {
    return uint32_t(int64_t(node) + offset_[direction]);
  }
  // One search over the nodes [first, end): its active queue, orphans
  // and the flow it pushed. Searches may run at once on disjoint
  // bands whose connecting arcs are closed: a search then reads no node
  // outside its band but for residuals that nobody writes.
  struct Search {
    uint32_t first = 0, end = 0;
    uint32_t activeFirst = 0, activeLast = 0;
    // Orphans by the label at which each is next repaired, each in once.
    // While they are repaired, those of labels [least, least + RING) sit in
    // buckets, the rest in a heap of (label << 32 | node) with the least on
    // top; the repair of one orphan queues others mostly one label on.
    static constexpr uint32_t RING = 64;
    std::vector<uint32_t> ring[RING];
    size_t inRing = 0;
    uint32_t least = 0;
    bool repairing = false;
    std::vector<uint64_t> orphans;
    // The stamped search's orphans, in the order they were made, and its
    // clock.
    std::vector<uint32_t> stampedOrphans;
    uint32_t time = 0;
    // The clock at the trees' repair, and the stamp below which a label
    // reads as that repair leaves a node (stampOf, distanceOf): a resumed
    // cut's repair writes no stamps, and a sparse one leaves most nodes
    // as the last cut did. 0: every label as stored.
    uint32_t start = 0;
    uint32_t stale = 0;
    // A sparse cut: the band's changeable pixels (node indices less the
    // padding) and the nodes its direct paths reached.
    bool sparse = false;
    const uint32_t* listed = nullptr;
    size_t listedCount = 0;
    std::vector<uint32_t> reached;
    bool labelled = true;  // which search
    // moveAlong's, node first: as long as the longest path moved along.
    std::vector<uint32_t> path;
    int64_t flow = 0;
    // pushDirect's count of what a drain would move: in a resumed cut,
    // nodes with source residual on the sink side of the last cut, or sink
    // residual on its source side; in a fresh cut, nodes left with source
    // residual after giving some to the deficits beside them (the
    // excesses inside a region of them, as under a seed, mostly stay
    // where they are).
    uint32_t unsettled = 0;
    // The drain's reach: DRAIN_REACH in a resumed cut, a fresh cut's by
    // its excesses.
    uint32_t reach = DRAIN_REACH;
    // The drain's distances of a push and of a pull: node n's at n -
    // distanceBase, for the band's nodes and a row and a pixel either
    // side (those stay DRAIN_FAR). A byte each, so that the neighbours a
    // drain step tests lie in a few cache lines instead of one each: on
    // the benchmarks' resumed cuts of a 1 MP picture that took the whole
    // cut to 0.85-0.9 of its time.
    std::vector<uint8_t> pushDistance, pullDistance;
    uint32_t distanceBase = 0;
    uint32_t untilPoll = 0;  // steps left before the cancel flag is read
    uint64_t drainStepsLeft = 0;  // the drain's budget (DRAIN_BUDGET)
  };

  // True, marking the graph cancelled, when the cancel flag has turned
  // true; reads it once every 256 calls.
  bool stopNow(Search& s) {
    if (s.untilPoll-- != 0) return false;
    s.untilPoll = 255;
    if (cancel_ == nullptr || !cancel_->load(std::memory_order_relaxed)) return false;
    cancelled_.store(true, std::memory_order_relaxed);
    return true;
  }

  // Makes update_'s changes to nodes [first, end) (whole rows), booking
  // their flow in the band's; false, stopping the cut, when it fails.
  bool applyUpdate(Search& s, uint32_t first, uint32_t end);
  void pushDirect(Search& s);
  // pushDirect's work at one node.
  void directAt(Search& s, uint32_t p);
  // pushDirect's paths through the node: from its excess to neighbours that
  // take (a push), or to its deficit from neighbours with source residual
  // (a pull).
  template <bool kPull>
  void moveDirect(Search& s, uint32_t node);
  // Sends `amount` along the arc from the node in direction d, the
  // terminal residuals of both ends taking it up: a flow of the grid stays
  // a flow. The arc back gains residual: its ends are marked for the
  // trees' repair, unless both are in one tree, which cannot grow along an
  // arc inside itself (a node that changes tree in the repair grows anyway,
  // and one that is freed wakes its neighbours). On a stroke's resumed cut
  // of a 1 MP picture that left 63 thousand nodes to grow instead of 155
  // thousand. Precondition: the arc's residual is at least `amount`.
  void send(uint32_t node, int d, int32_t amount) {
    const uint32_t to = neighbour(node, d);
    res(node, d) = uint16_t(res(node, d) - amount);
    res(to, d ^ 1) = uint16_t(res(to, d ^ 1) + amount);
    NodeState& a = node_[node].state;
    NodeState& b = node_[to].state;
    a.terminal -= amount;
    b.terminal += amount;
    if (a.parent == PARENT_NONE || b.parent == PARENT_NONE ||
        ((a.sink ^ b.sink) & SINK_TREE) != 0) {
      a.sink |= GAINED_IN;
      b.sink |= GAINED_OUT;
    }
  }
  // How far (in arcs) the drain of a resumed cut moves an excess or a
  // deficit: far enough to merge most of them (16 took a tenth longer on
  // a stroke's cut of a 16.7 MP picture, 64 was no faster).
  static constexpr uint32_t DRAIN_REACH = 32;
  // The same for a fresh cut, which pushes every excess, not only those a
  // change left: on textures 8 to 16 were within the machine's spread and
  // 24 took 1.15 to 1.2 times as long, 128 twice as long as no drain
  // (excesses pushed far from where the flow needs them, for the search
  // to route back). Bands of dense excesses take a longer one (below).
  static constexpr uint32_t FRESH_DRAIN_REACH = 16;
  // A fresh band where one node in DENSE_SHARE or more has excess left
  // after the direct paths drains with a longer reach: the deficits near
  // the excesses fill first, and the rest has further to go. The generated
  // 16.7 MP photograph has such bands (6 to 7.4% of their nodes), and this
  // reach took its whole run to 0.89 of its time (24 did as well); the
  // textures' bands hold 1 to 1.9%.
  static constexpr uint32_t DENSE_SHARE = 25;
  static constexpr uint32_t DENSE_FRESH_DRAIN_REACH = 32;
  bool denseExcess(const Search& s) const {
    return uint64_t(s.unsettled) * DENSE_SHARE >= uint64_t(s.end - s.first);
  }
  static_assert(FRESH_DRAIN_REACH <= DRAIN_REACH && DENSE_FRESH_DRAIN_REACH <= DRAIN_REACH,
                "the drain's buckets hold DRAIN_REACH");
  static_assert(DRAIN_REACH + 1 < 0xff, "a drain distance fits a byte below DRAIN_FAR");
  // A distance beyond the reach: nothing is moved there.
  static constexpr uint32_t DRAIN_FAR = 0xff;
  // The most steps a drain takes, a node of its band: it then stops as if
  // cancelled, and the search routes what is left. Where the excesses find
  // no node to take them (tiles of one texture inside and outside the
  // object, 6.6% of the nodes with excess), each climbs to the reach, and
  // the fresh drain took 44 steps a node: 11.2 s of a 12.2 s cut on one
  // core (3.7 s before any drain). With this budget that picture's grey
  // run is 1.04 of its time before the drain, the generated 16.7 MP
  // photograph (at most 21 steps a node) 1.04 of its time without the
  // budget, the 16.8 MP texture 1.02; 24 kept the photograph's time but left the
  // textured tiles at 1.19, 12 took the photograph to 1.15.
  static constexpr uint32_t DRAIN_BUDGET = 16;
  void drain(Search& s);
  // A drain pays once at least one node in DRAIN_SHARE has something to
  // move; below that the search routes it all in less time than the two
  // sweeps take (measured on the colour model's later cuts). A fresh
  // cut's count was 1.3-3.3% of the nodes on hard pictures, where the
  // drain took the whole run to 0.72-0.85 of its time, and 0.05-0.5% on
  // photographs with a lasso or strokes, where draining made it up to 1.25
  // times as long.
  static constexpr uint32_t DRAIN_SHARE = 100;
  bool drainPays(const Search& s) const {
    return uint64_t(s.unsettled) * DRAIN_SHARE >= uint64_t(s.end - s.first);
  }
  // The drain sweeps both ways once one node in DRAIN_BOTH_WAYS_SHARE has
  // something to move (on a painter's stroke of a 16.8 MP photograph about
  // one in 30 has, and sweeping one way took 0.9 of the time; on the
  // benchmarks' 1 MP strokes one in 10, and one way took up to 1.1).
  // A fresh cut's drain always sweeps both ways.
  static constexpr uint32_t DRAIN_BOTH_WAYS_SHARE = 20;
  // The node's distance from the nearest node that takes a push (sink
  // side) or a pull (source side), from those of its neighbours.
  void drainRelax(Search& s, uint32_t node);
  void drainInit(Search& s, uint32_t node);
  // Moves what the buckets hold, farthest first: excesses towards the sink
  // (a push), or deficits towards the source (a pull: the flow runs the
  // other way). false when the cancel flag stopped it.
  template <bool kPull>
  bool drainSide(Search& s, uint32_t* bucket);
  // Puts the node on the bucket's stack for `distance`.
  void pushOnto(uint32_t* bucket, uint32_t distance, uint32_t node) {
    node_[node].state.next = bucket[distance] != 0 ? bucket[distance] : node;
    bucket[distance] = node;
  }
  // A push moves excess (terminal > 0) towards the sink along the arc; a
  // pull moves a deficit (terminal < 0) towards the source, the flow
  // running back along the arc. What the node has to move (> 0), or takes
  // (< 0):
  template <bool kPull>
  int32_t moveValue(uint32_t node) const {
    return kPull ? -node_[node].state.terminal : node_[node].state.terminal;
  }
  // Residual of moving from the node to its neighbour in direction d.
  template <bool kPull>
  int32_t moveCapacity(uint32_t node, int d) const {
    return kPull ? node_[neighbour(node, d)].residual[d ^ 1] : node_[node].residual[d];
  }
  // Moves `amount` from the node to its neighbour in direction d.
  template <bool kPull>
  void move(uint32_t node, int d, int32_t amount) {
    if (kPull) {
      send(neighbour(node, d), d ^ 1, amount);
    } else {
      send(node, d, amount);
    }
  }
  template <bool kPull>
  static uint32_t drainDistance(const Search& s, uint32_t node) {
    return (kPull ? s.pullDistance : s.pushDistance)[node - s.distanceBase];
  }
  template <bool kPull>
  static void setDrainDistance(Search& s, uint32_t node, uint32_t distance) {
    (kPull ? s.pullDistance : s.pushDistance)[node - s.distanceBase] = uint8_t(distance);
  }
  // 1 + the least distance among the neighbours the node can move to;
  // DRAIN_FAR when that is beyond the reach.
  template <bool kPull>
  uint32_t drainNearest(const Search& s, uint32_t node) const;
  // Cuts the band of `s`: pushDirect, the drain when it pays, the
  // trees (kept from the last cut when `recycle`, else grown anew) and the
  // search.
  void solve(Search& s, bool recycle);
  // Sets the search up with trees grown from every terminal node.
  void initSearch(Search& s);
  // Sets a resumed search up from the trees the last cut left (valid
  // search trees, none of their nodes active, but for what the terminal
  // changes, pushDirect and drain did since): roots by the terminal
  // residuals, orphans where a chain broke, and the touched nodes and
  // those that changed tree queued. The orphans are left to the search.
  void recycleTrees(Search& s);
  // The same for a sparse cut, from the nodes it touched: the listed and
  // reached ones, the children of those that changed tree, and the rows
  // beside the band's closed seams.
  void repairTouched(Search& s);
  // True when the node became a root of a tree it was not in.
  bool recycleNode(Search& s, uint32_t node);
  void checkParent(Search& s, uint32_t node);
  // A node's stamp and distance as the stamped search reads them: labels
  // below s.stale read as the repair leaves every node, its clock and
  // distance 1 for a root, DISTANCE_MAX for the rest.
  uint32_t stampOf(const Search& s, const NodeState& state) const {
    return state.label < s.stale ? s.stale : state.label;
  }
  uint32_t distanceOf(const Search& s, const NodeState& state) const {
    if (state.label >= s.stale) return state.distance;
    return state.parent == PARENT_TERMINAL ? 1 : DISTANCE_MAX;
  }
  // Gives the nodes [first, end) stamp 0 and, but for the terminals'
  // children, the largest distance: when the clock wraps.
  void resetStamps(uint32_t first, uint32_t end);
  // Grows, augments and adopts until no active node is left, or until the
  // cancel flag turns true.
  void search(Search& s);
  // Grows the tree of `node` by one layer; true with the arc where it meets
  // the other tree (from the source tree's side) in *from and *direction.
  template <bool kSink, bool kLabelled>
  bool grow(Search& s, uint32_t node, uint32_t* from, int* direction);
  template <bool kSink>
  bool onFrontier(uint32_t node) const;
  void enqueue(Search& s, uint32_t node);
  uint32_t takeActive(Search& s);
  // Pushes flow from the source root of `from` to the sink root of the
  // node across the arc. A path shorter than MOVE_PATH, and every path of
  // the stamped search, passes the bottleneck of the whole path, as Boykov
  // and Kolmogorov's search does. Along a longer one of the labelled
  // search the root's excess (source side) or deficit (sink side) moves as
  // far as each arc takes it, and what an arc holds back stays on the node
  // before it, which becomes a root of its tree: the next augmentations
  // there start from it instead of walking the path again. Every move is a
  // flow along one arc, so the answer stays; a tree node that is no root
  // keeps terminal residual 0.
  void augment(Search& s, uint32_t from, int direction);
  // Paths of at least this many nodes move their roots' residual. Against
  // the bottleneck alone, moving on paths of 64 nodes or more took 0.87 of
  // the time on the colour model's rectangle of a 4 MP photograph and 0.97
  // on the generated 16.7 MP one, moving on every path 0.86 and 0.93; on
  // textures, whose paths after the drain are short, moving on every path
  // took 1.01 to 1.02.
  static constexpr size_t MOVE_PATH = 64;
  // augment's long side: records the path from `node` to its root in
  // s.path, then moves the root's residual down it to `node`.
  template <bool kSink>
  void moveAlong(Search& s, uint32_t node);
  // augment's short side: `amount` from the root to `node` (source side)
  // or from `node` to the root (sink side); links that lose all residual
  // orphan their child, a root left without residual is orphaned.
  template <bool kSink>
  void passAlong(Search& s, uint32_t node, int32_t amount);
  // After a move: a node on the path is a root if it keeps residual of its
  // side, else an orphan if it was a root without any or its link to its
  // parent lost its residual.
  void settle(Search& s, uint32_t node, bool root);
  // Cuts the node from its parent; adopt() finds it a new one or frees it.
  // Throws std::bad_alloc when the orphan heap cannot grow.
  void makeOrphan(Search& s, uint32_t node) {
    node_[node].state.parent = PARENT_ORPHAN;
    if (s.labelled) {
      queueOrphan(s, node, node_[node].state.label);
    } else {
      s.stampedOrphans.push_back(node);
    }
  }
  void queueOrphan(Search& s, uint32_t node, uint32_t label);
  // Repairs the orphans, least label first, until none is left; false when
  // the cancel flag stopped it.
  bool adoptOrphans(Search& s);
  template <bool kSink>
  void adopt(Search& s, uint32_t orphan, uint32_t label);
  // The stamped search's repair: a parent whose chain still reaches the
  // terminal, the nearest, or else the orphan is freed.
  template <bool kSink>
  void adoptStamped(Search& s, uint32_t orphan);
  // Repairs the stamped search's orphans in order; false when the cancel
  // flag stopped it.
  bool adoptStampedOrphans(Search& s);
  // Distance of `node` from its terminal, walking its parents; -1 when the
  // walk meets an orphan.
  int64_t originDistance(const Search& s, uint32_t node);
  // Advances the stamped search's clock, resetting the stamps when it
  // wraps.
  void tick(Search& s);
  // Gives every tree node its depth below its terminal plus 1 as label:
  // for a label that reached the ceiling. No orphan may be waiting.
  void relabelByDepth(Search& s);
  // Whether the arc from column x in direction d stays inside the grid's
  // columns.
  bool insideRow(uint32_t x, int direction) const {
    const int64_t to = int64_t(x) + DX[direction];
    return to >= 0 && to < width_;
  }
  // Closes the arcs between row `row` - 1 and row `row` (residuals 0),
  // keeping their residuals in `saved`; openSeam puts them back.
  void closeSeam(int32_t row, std::vector<uint16_t>* saved);
  void openSeam(int32_t row, const std::vector<uint16_t>& saved);
  // A search over the nodes [first, end) of the cut `plan` describes
  // (labelled, sparse, start and stale), with its share of the listed
  // pixels.
  void setUp(Search* s, const Search& plan, uint32_t first, uint32_t end) const;
  // Cuts `bands` bands of rows on `threads` threads, each band with the
  // arcs to its neighbours closed, then the whole grid from their flow;
  // returns the stamped search's clock at the end.
  uint32_t maxFlowInBands(int32_t bands, int threads, const Search& plan, bool recycle);

  int32_t width_, height_;
  size_t pad_;
  size_t nodes_;  // padding included
  int64_t offset_[DIRECTIONS];
  Node* node_;
  bool mapped_;  // node_ from mmap, else from the heap
  int64_t flow_ = 0;
  int threads_ = 0;
  int bands_ = 0;
  uint32_t labelStart_ = 1;
  uint32_t clockStart_ = 0;
  bool solved_ = false;  // a maxFlow ran: the next one resumes
  // No label is above this after the last maxFlow: a sparse cut's repair
  // takes a later clock.
  uint32_t clock_ = 0;
  const std::vector<uint32_t>* changeable_ = nullptr;
  // The last maxFlow finished: its trees are search trees the next one
  // may repair rather than grow anew.
  bool treesKept_ = false;
  const std::atomic<bool>* cancel_ = nullptr;
  std::atomic<bool> cancelled_{false};
  TerminalUpdate update_;
  std::atomic<bool> updateFailed_{false};
};

// Inline: the terminal update of a resumed cut calls it for every pixel.
inline bool GridGraph::addTerminalWeights(size_t pixel, int64_t sourceCapacity,
                                          int64_t sinkCapacity, int64_t* flow) {
  assert(pixel < size_t(width_) * size_t(height_));
  assert(sourceCapacity > -(int64_t(1) << 62) && sourceCapacity < (int64_t(1) << 62));
  assert(sinkCapacity > -(int64_t(1) << 62) && sinkCapacity < (int64_t(1) << 62));
  NodeState& s = node_[pixel + pad_].state;
  // The residual joins the link of its side; the part common to both
  // links is the sink's less what the new residual owes it. Without a
  // branch on the residual's sign: a terminal update of a stroke's resumed
  // cut (1 MP, its loads prefetched) took 0.75 to 0.98 of the time it took
  // with one, measured in turns.
  const int64_t terminal = s.terminal;
  const int64_t residual = sourceCapacity - sinkCapacity + terminal;
  // Symmetric range: the solver negates sink residuals.
  if (residual < -std::numeric_limits<int32_t>::max() ||
      residual > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *flow += sinkCapacity - std::min<int64_t>(terminal, 0) + std::min<int64_t>(residual, 0);
  s.terminal = int32_t(residual);
  return true;
}

#endif  // MIRTEL_MAXFLOW_GRID_GRAPH_H_
