#include "maxflow/block_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Held {
  uint8_t* block;
  std::size_t bytes;
  uint8_t mark;
};

// Every block is aligned, writable over its whole size and apart from the
// others: fill each with its own byte, then check none was overwritten.
void expectApart(const std::vector<Held>& held) {
  for (const Held& h : held) {
    for (std::size_t i = 0; i < h.bytes; ++i) {
      ASSERT_EQ(h.block[i], h.mark) << "block of " << h.bytes << " bytes, byte " << i;
    }
  }
}

TEST(ChunkBlocks, AlignedWritableAndApart) {
  std::vector<Held> held;
  // Sizes like the graph's (node, arc and orphan blocks) and odd ones, in
  // enough number to span several chunks.
  const std::size_t sizes[] = {24640, 16448, 2056, 1, 63, 64, 65, 100000, 3 << 20};
  for (int round = 0; round < 300; ++round) {
    const std::size_t bytes = sizes[round % 9];
    uint8_t* block = static_cast<uint8_t*>(chunkBlockRequest(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u) << bytes;
    const uint8_t mark = uint8_t(round * 7 + 1);
    std::memset(block, mark, bytes);
    held.push_back({block, bytes, mark});
  }
  expectApart(held);
  // Release every other block, then take new ones: the survivors stay intact.
  std::vector<Held> kept;
  for (size_t i = 0; i < held.size(); ++i) {
    if (i % 2 == 0) {
      chunkBlockRelease(held[i].block);
    } else {
      kept.push_back(held[i]);
    }
  }
  for (int round = 0; round < 100; ++round) {
    uint8_t* block = static_cast<uint8_t*>(chunkBlockRequest(4096));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xEE, 4096);
    kept.push_back({block, 4096, 0xEE});
  }
  expectApart(kept);
  for (const Held& h : kept) chunkBlockRelease(h.block);
}

TEST(ChunkBlocks, AnEmptiedChunkIsUsedAgain) {
  void* first = chunkBlockRequest(1000);
  ASSERT_NE(first, nullptr);
  chunkBlockRelease(first);
  // The chunk is empty and current: the next block starts where the last did.
  void* again = chunkBlockRequest(1000);
  EXPECT_EQ(again, first);
  chunkBlockRelease(again);
}

TEST(ChunkBlocks, RefusesAbsurdSizes) {
  EXPECT_EQ(chunkBlockRequest(std::size_t(1) << 40), nullptr);
  chunkBlockRelease(nullptr);
}

}  // namespace
