#include "maxflow/block_heap.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr std::size_t kLine = 64;
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kFirstChunk = kHugePage;
constexpr std::size_t kLargestChunk = std::size_t(64) << 20;

// At the start of every chunk; each block is preceded by one line holding
// its chunk, so a release finds the chunk in constant time.
struct Chunk {
  std::size_t size;  // bytes mapped
  std::size_t used;  // bytes handed out, this header included
  int64_t live;      // blocks not yet released
};

Chunk* current = nullptr;
std::size_t nextChunkSize = kFirstChunk;

constexpr std::size_t roundUp(std::size_t v, std::size_t to) { return (v + to - 1) / to * to; }

// Maps `size` bytes starting on a huge-page boundary (else the kernel cannot
// back them with huge pages) and asks for huge pages.
Chunk* mapChunk(std::size_t size) {
  const std::size_t span = size + kHugePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = roundUp(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = aligned + size;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
  void* memory = reinterpret_cast<void*>(aligned);
  madvise(memory, size, MADV_HUGEPAGE);  // advice only: without it, 4 KiB pages
  Chunk* chunk = static_cast<Chunk*>(memory);
  chunk->size = size;
  chunk->used = kLine;
  chunk->live = 0;
  return chunk;
}

}  // namespace

void* chunkBlockRequest(std::size_t bytes) {
  if (bytes > kLargestChunk) return nullptr;  // far beyond any block of the graph
  const std::size_t need = kLine + roundUp(bytes, kLine);
  if (current == nullptr || current->used + need > current->size) {
    std::size_t size = nextChunkSize;
    while (size < kLine + need) size *= 2;
    Chunk* fresh = mapChunk(size);
    if (fresh == nullptr) return nullptr;
    if (current != nullptr && current->live == 0) munmap(current, current->size);
    current = fresh;
    if (nextChunkSize < kLargestChunk) nextChunkSize *= 2;
  }
  char* line = reinterpret_cast<char*>(current) + current->used;
  current->used += need;
  ++current->live;
  *reinterpret_cast<Chunk**>(line) = current;
  return line + kLine;
}

void chunkBlockRelease(void* block) {
  if (block == nullptr) return;
  Chunk* chunk = *reinterpret_cast<Chunk**>(static_cast<char*>(block) - kLine);
  if (--chunk->live > 0) return;
  if (chunk == current) {
    // Empty again: the next graph starts over in the same memory.
    chunk->used = kLine;
    return;
  }
  munmap(chunk, chunk->size);
}
