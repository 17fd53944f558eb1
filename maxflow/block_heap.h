// The heap behind the graph's block requests.
//
// A graph of a photograph holds hundreds of megabytes of small blocks that
// are all touched at once and all released together. Carving them out of
// large chunks that ask the kernel for transparent huge pages costs one page
// fault per 2 MiB instead of one per 4 KiB, and spares the solver most of
// its TLB misses.
#ifndef MIRTEL_MAXFLOW_BLOCK_HEAP_H_
#define MIRTEL_MAXFLOW_BLOCK_HEAP_H_

#include <cstddef>

// A block of at least `bytes`, aligned to 64 bytes; null when memory cannot
// be had. Not thread-safe: the graph has one thread.
void* chunkBlockRequest(std::size_t bytes);

// Gives back a block from chunkBlockRequest. A chunk returns to the system
// when its last block is released.
void chunkBlockRelease(void* block);

#endif  // MIRTEL_MAXFLOW_BLOCK_HEAP_H_
