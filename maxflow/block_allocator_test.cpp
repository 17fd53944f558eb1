/*
 * Checks the arena and the pool by what a caller can observe: the addresses handed out, the walk
 * order, the block counts and the calls made to the heap hooks. The first tests run on the default
 * hooks. The ownership tests log requests and releases through a fixture that swaps both hooks and
 * puts them back, and the death tests install a failing request in a child process.
 */
#include "maxflow/block_allocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Trivial, as both allocators demand. In the pool a released item's free link overlays value, so
// those tests compare addresses and never contents.
struct Record {
  int64_t value;
  int64_t spare;
};

// Walks the arena and returns the values in walk order.
std::vector<int64_t> walk(BlockArena<Record>& arena) {
  std::vector<int64_t> values;
  // The scan position lives in the arena: a new walk restarts it, and nothing may be allocated
  // until the walk ends.
  for (Record* r = arena.firstItem(); r != nullptr; r = arena.nextItem()) {
    values.push_back(r->value);
  }
  return values;
}

TEST(BlockArena, NewArenaHasNothingToWalk) {
  BlockArena<Record> arena(512, nullptr);
  EXPECT_EQ(arena.firstItem(), nullptr);
  EXPECT_EQ(arena.blockCount(), 0);
}

TEST(BlockArena, SingleAllocationsFillBlocksAndWalkInOrder) {
  struct Case {
    int32_t itemsPerBlock;
    int count;
    int64_t blocks;
  };
  // 1025 is two full blocks plus one item, hence three; with one item per block, each allocation
  // needs its own.
  const Case cases[] = {{512, 1, 1},   {512, 511, 1},  {512, 512, 1},
                        {512, 513, 2}, {512, 1025, 3}, {1, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "itemsPerBlock " << c.itemsPerBlock << " count " << c.count);
    BlockArena<Record> arena(c.itemsPerBlock, nullptr);
    std::vector<Record*> handed;
    for (int k = 0; k < c.count; ++k) {
      Record* r = arena.allocate(1);
      r->value = k;
      handed.push_back(r);
    }
    EXPECT_EQ(arena.blockCount(), c.blocks);
    std::vector<int64_t> expected(c.count);
    for (int k = 0; k < c.count; ++k) expected[k] = k;
    EXPECT_EQ(walk(arena), expected);
    // Items never move: every handle still holds what was written.
    for (int k = 0; k < c.count; ++k) EXPECT_EQ(handed[k]->value, k);
  }
}

TEST(BlockArena, PairRequestSkipsAShortTail) {
  struct Case {
    int singlesFirst;       // single items taken before the pair
    int64_t blocks;         // blocks after the pair
    bool pairFollowsSingles;  // the pair sits right after the last single
  };
  // 511 singles leave one free item: the pair must start a new block and the
  // left-over item is never handed out nor walked. 510 leave exactly two.
  const Case cases[] = {{511, 2, false}, {510, 1, true}, {1, 1, true}, {512, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "singles " << c.singlesFirst);
    BlockArena<Record> arena(512, nullptr);
    std::vector<int64_t> expected;
    Record* last = nullptr;
    for (int k = 0; k < c.singlesFirst; ++k) {
      last = arena.allocate(1);
      last->value = k;
      expected.push_back(k);
    }
    Record* pair = arena.allocate(2);
    pair[0].value = -1;
    pair[1].value = -2;
    expected.push_back(-1);
    expected.push_back(-2);
    // After 512 singles, last + 1 is the old block's end. The new block opens with its header, so
    // the pair cannot land there even if the blocks touch.
    EXPECT_EQ(pair == last + 1, c.pairFollowsSingles);
    EXPECT_EQ(arena.blockCount(), c.blocks);
    EXPECT_EQ(walk(arena), expected);
  }
}

TEST(RecyclingPool, ReleasedItemsComeBackLastInFirstOut) {
  RecyclingPool<Record> pool(128, nullptr);
  Record* a = pool.allocate();
  Record* b = pool.allocate();
  Record* c = pool.allocate();
  // Each release goes to the front, so the list becomes b, c, a, ahead of the 125 slots not yet
  // used.
  pool.release(a);
  pool.release(c);
  pool.release(b);
  EXPECT_EQ(pool.allocate(), b);
  EXPECT_EQ(pool.allocate(), c);
  EXPECT_EQ(pool.allocate(), a);
  EXPECT_EQ(pool.blockCount(), 1);
}

TEST(RecyclingPool, FreshBlocksHandOutItemsInAddressOrder) {
  RecyclingPool<Record> pool(128, nullptr);
  Record* first = pool.allocate();
  // Stepping by Record matches the pool's slots because Record is no smaller than the free link
  // sharing its slot.
  for (int k = 1; k < 128; ++k) EXPECT_EQ(pool.allocate(), first + k) << "item " << k;
  EXPECT_EQ(pool.blockCount(), 1);
  Record* second = pool.allocate();  // free list empty: a new block
  EXPECT_EQ(pool.blockCount(), 2);
  EXPECT_EQ(pool.allocate(), second + 1);
  // A release in between puts that item before the rest of the new block.
  pool.release(first + 5);
  EXPECT_EQ(pool.allocate(), first + 5);
  EXPECT_EQ(pool.allocate(), second + 2);
}

// Counting heap for the ownership checks below.
std::vector<void*> requested;
std::vector<void*> released;
// The hooks are plain function pointers and carry no state, so both logs are globals.
void* countingRequest(std::size_t bytes) {
  void* block = std::malloc(bytes);
  requested.push_back(block);
  return block;
}
void countingRelease(void* block) {
  released.push_back(block);
  std::free(block);
}

// Clears the logs, which outlive each test, and swaps the hooks as a pair so that malloc's blocks
// reach free.
class CountingHeap : public testing::Test {
 protected:
  void SetUp() override {
    requested.clear();
    released.clear();
    savedRequest_ = blockRequest;
    savedRelease_ = blockRelease;
    blockRequest = countingRequest;
    blockRelease = countingRelease;
  }
  void TearDown() override {
    blockRequest = savedRequest_;
    blockRelease = savedRelease_;
  }
  void* (*savedRequest_)(std::size_t) = nullptr;
  void (*savedRelease_)(void*) = nullptr;
};

TEST_F(CountingHeap, DestroyingAnArenaReleasesEveryBlockOnce) {
  {
    // The inner scope ends the arena before the logs are compared and before TearDown restores the
    // hooks.
    BlockArena<Record> arena(512, nullptr);
    for (int k = 0; k < 1025; ++k) arena.allocate(1);
    EXPECT_EQ(requested.size(), 3u);
    EXPECT_GE(arena.blockBytes(), 512 * sizeof(Record));
    EXPECT_TRUE(released.empty());
  }
  EXPECT_EQ(released, requested);  // oldest first, each once
}

TEST_F(CountingHeap, DestroyingAPoolReleasesEveryBlockNewestFirst) {
  {
    RecyclingPool<Record> pool(4, nullptr);
    for (int k = 0; k < 9; ++k) pool.allocate();
    EXPECT_EQ(requested.size(), 3u);
    EXPECT_TRUE(released.empty());
  }
  // clear() follows the chain from the newest block, so the request log is compared reversed.
  std::vector<void*> newestFirst(requested.rbegin(), requested.rend());
  EXPECT_EQ(released, newestFirst);
}

void* failingRequest(std::size_t) { return nullptr; }
void reportToStderr(const char* message) { std::fprintf(stderr, "handler got <%s>\n", message); }

TEST(BlockAllocatorDeathTest, FailedBlockCallsHandlerAndExitsWithOne) {
  // The block runs in a child process, so the failing hook stays there; the pattern is matched
  // against the child's stderr, where the handler prints.
  EXPECT_EXIT(
      {
        blockRequest = failingRequest;
        BlockArena<Record> arena(512, reportToStderr);
        arena.allocate(1);
      },
      testing::ExitedWithCode(1), "handler got <Not enough memory!>");
  EXPECT_EXIT(
      {
        blockRequest = failingRequest;
        RecyclingPool<Record> pool(128, reportToStderr);
        pool.allocate();
      },
      testing::ExitedWithCode(1), "handler got <Not enough memory!>");
}

TEST(BlockAllocatorDeathTest, FailedBlockWithoutHandlerExitsSilentlyWithOne) {
  // The pattern matches only if nothing was printed: with a null handler, outOfMemory goes
  // straight to exit(1).
  EXPECT_EXIT(
      {
        blockRequest = failingRequest;
        BlockArena<Record> arena(512, nullptr);
        arena.allocate(2);
      },
      testing::ExitedWithCode(1), "^$");
}

}  // namespace
