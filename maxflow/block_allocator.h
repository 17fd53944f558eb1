// Block allocators for the max-flow graph: records are taken from the heap a
// block of many items at a time, never one by one.
//
// BlockArena is append-only and can be walked in allocation order;
// RecyclingPool hands out single items and takes them back through a LIFO
// free list. Both free their blocks only when destroyed (or cleared). Items
// must be trivial records: they are never constructed or finalised one by one.
#ifndef MIRTEL_MAXFLOW_BLOCK_ALLOCATOR_H_
#define MIRTEL_MAXFLOW_BLOCK_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "maxflow/block_heap.h"

// Optional out-of-memory callback; called once before the process exits.
using ErrorHandler = void (*)(const char* message);

// Process-wide heap interface behind every block request. Tests swap in a
// failing request; the benchmark swaps in a counting one. Change these only
// while no allocator holds a block, so that each block goes back to the
// release that matches the request that made it.
//
// Blocks come from huge-page chunks, except under AddressSanitizer, which
// checks the bounds of every block only when each is a heap block of its own.
#if defined(__SANITIZE_ADDRESS__)
#define MIRTEL_PLAIN_HEAP_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIRTEL_PLAIN_HEAP_BLOCKS 1
#endif
#endif
#ifdef MIRTEL_PLAIN_HEAP_BLOCKS
inline void* (*blockRequest)(std::size_t bytes) = std::malloc;
inline void (*blockRelease)(void* block) = std::free;
#else
inline void* (*blockRequest)(std::size_t bytes) = chunkBlockRequest;
inline void (*blockRelease)(void* block) = chunkBlockRelease;
#endif

namespace block_allocator_detail {

// The one failure path of both allocators. Never returns.
[[noreturn]] inline void outOfMemory(ErrorHandler errorHandler) {
  if (errorHandler != nullptr) errorHandler("Not enough memory!");
  std::exit(1);
}

constexpr std::size_t roundUp(std::size_t size, std::size_t alignment) {
  return (size + alignment - 1) / alignment * alignment;
}

}  // namespace block_allocator_detail

template <typename Item>
class BlockArena {
  static_assert(std::is_trivially_default_constructible<Item>::value &&
                    std::is_trivially_destructible<Item>::value,
                "arena items are neither constructed nor finalised");

 public:
  BlockArena(int32_t itemsPerBlock, ErrorHandler errorHandler)
      : itemsPerBlock_(itemsPerBlock), errorHandler_(errorHandler) {}
  ~BlockArena() {
    Block* block = firstBlock_;
    while (block != nullptr) {
      Block* next = block->next;
      blockRelease(block);
      block = next;
    }
  }
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  // First of `count` contiguous items, contents unset.
  // Precondition: 1 <= count <= itemsPerBlock.
  Item* allocate(int32_t count) {
    if (lastBlock_ == nullptr || lastBlock_->end - lastBlock_->fill < count) {
      addBlock();  // the old block's free tail is abandoned
    }
    Item* result = lastBlock_->fill;
    lastBlock_->fill += count;
    for (int32_t k = 0; k < count; ++k) new (result + k) Item;
    return result;
  }

  // Starts the arena's one scan; null when nothing was ever allocated.
  Item* firstItem() {
    scanBlock_ = firstBlock_;
    if (scanBlock_ == nullptr) return nullptr;
    scanItem_ = itemsOf(scanBlock_);
    return scanItem_++;
  }

  // Item after the one last returned, null after the last. Precondition: the
  // previous firstItem/nextItem returned an item and nothing was allocated
  // since.
  Item* nextItem() {
    if (scanItem_ == scanBlock_->fill) {
      scanBlock_ = scanBlock_->next;
      if (scanBlock_ == nullptr) return nullptr;
      scanItem_ = itemsOf(scanBlock_);
    }
    return scanItem_++;
  }

  int64_t blockCount() const { return blockCount_; }
  // Size of one block request.
  std::size_t blockBytes() const {
    return kItemsOffset + sizeof(Item) * static_cast<std::size_t>(itemsPerBlock_);
  }

 private:
  struct Block {
    Item* fill;  // first free item; items before it are in use
    Item* end;   // just past the block's last item
    Block* next;
  };
  static constexpr std::size_t kItemsOffset =
      block_allocator_detail::roundUp(sizeof(Block), alignof(Item));

  static Item* itemsOf(Block* block) {
    return reinterpret_cast<Item*>(reinterpret_cast<char*>(block) + kItemsOffset);
  }

  void addBlock() {
    void* memory = blockRequest(blockBytes());
    if (memory == nullptr) block_allocator_detail::outOfMemory(errorHandler_);
    Block* block = new (memory) Block;
    block->fill = itemsOf(block);
    block->end = block->fill + itemsPerBlock_;
    block->next = nullptr;
    if (lastBlock_ == nullptr) {
      firstBlock_ = block;
    } else {
      lastBlock_->next = block;
    }
    lastBlock_ = block;
    ++blockCount_;
  }

  int32_t itemsPerBlock_;
  Block* firstBlock_ = nullptr;  // oldest; the chain runs to lastBlock_
  Block* lastBlock_ = nullptr;   // newest; the only one that still fills
  Block* scanBlock_ = nullptr;
  Item* scanItem_ = nullptr;
  ErrorHandler errorHandler_;
  int64_t blockCount_ = 0;
};

template <typename Item>
class RecyclingPool {
  static_assert(std::is_trivially_default_constructible<Item>::value &&
                    std::is_trivially_destructible<Item>::value,
                "pool items are neither constructed nor finalised");

 public:
  RecyclingPool(int32_t itemsPerBlock, ErrorHandler errorHandler)
      : itemsPerBlock_(itemsPerBlock), errorHandler_(errorHandler) {}
  ~RecyclingPool() { clear(); }
  RecyclingPool(const RecyclingPool&) = delete;
  RecyclingPool& operator=(const RecyclingPool&) = delete;

  // One item, contents unset.
  Item* allocate() {
    if (freeHead_ == nullptr) addBlock();
    Slot* slot = freeHead_;
    freeHead_ = slot->next;
    return new (&slot->item) Item;
  }

  // Precondition: item came from this pool and is not free already.
  void release(Item* item) {
    Slot* slot = reinterpret_cast<Slot*>(item);
    slot->next = freeHead_;
    freeHead_ = slot;
  }

  // Frees every block; items still handed out become invalid.
  void clear() {
    while (firstBlock_ != nullptr) {
      Block* next = firstBlock_->next;
      blockRelease(firstBlock_);
      firstBlock_ = next;
    }
    freeHead_ = nullptr;
  }

  int64_t blockCount() const { return blockCount_; }
  std::size_t blockBytes() const {
    return kSlotsOffset + sizeof(Slot) * static_cast<std::size_t>(itemsPerBlock_);
  }

 private:
  // A free slot's link overlays the item's first field.
  union Slot {
    Item item;
    Slot* next;
  };
  struct Block {
    Block* next;  // the block created before this one
  };
  static constexpr std::size_t kSlotsOffset =
      block_allocator_detail::roundUp(sizeof(Block), alignof(Slot));

  void addBlock() {
    void* memory = blockRequest(blockBytes());
    if (memory == nullptr) block_allocator_detail::outOfMemory(errorHandler_);
    Block* block = new (memory) Block;
    Slot* slots =
        reinterpret_cast<Slot*>(reinterpret_cast<char*>(block) + kSlotsOffset);
    // Threaded in address order, so a fresh block hands out its first slot
    // first.
    for (int32_t k = 0; k + 1 < itemsPerBlock_; ++k) slots[k].next = &slots[k + 1];
    slots[itemsPerBlock_ - 1].next = nullptr;
    freeHead_ = slots;
    block->next = firstBlock_;
    firstBlock_ = block;
    ++blockCount_;
  }

  int32_t itemsPerBlock_;
  Block* firstBlock_ = nullptr;  // newest; chained newest first
  Slot* freeHead_ = nullptr;
  ErrorHandler errorHandler_;
  int64_t blockCount_ = 0;  // requests made over the pool's life
};

#endif  // MIRTEL_MAXFLOW_BLOCK_ALLOCATOR_H_
