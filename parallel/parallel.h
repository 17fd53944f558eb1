// Splitting a pass over a large picture between the cores the process may
// run on. A pass of a few megabytes is done on the calling thread alone:
// starting a thread costs more than it saves.
#ifndef MIRTEL_PARALLEL_PARALLEL_H_
#define MIRTEL_PARALLEL_PARALLEL_H_

#include <cstdint>
#include <functional>

// Calls task(begin, end) on consecutive parts [begin, end) that together
// cover [0, count), each part's bounds a multiple of `grain` (but the last
// end, which is `count`), at most one part per usable core (usableCores of
// system/cores.h) and none smaller
// than `minimum` items. The parts run at once, the calling thread taking
// the first; when a thread cannot be started its part runs on the calling
// thread. Returns when every part is done. `task` must not throw.
void forEachPart(int64_t count, int64_t minimum, int64_t grain,
                 const std::function<void(int64_t begin, int64_t end)>& task);

// Runs the two tasks at once (the second on a new thread), or one after the
// other when a thread cannot be started. Neither may throw.
void runBoth(const std::function<void()>& first, const std::function<void()>& second);

#endif  // MIRTEL_PARALLEL_PARALLEL_H_
