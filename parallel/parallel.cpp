/*
 * Both functions hand work to new threads, do a share on the calling thread, and join the workers
 * last, so a task may use the caller's locals by reference. Work whose thread fails to start runs
 * here instead.
 */
#include "parallel/parallel.h"

#include "system/cores.h"

#include <system_error>
#include <thread>
#include <vector>

void forEachPart(int64_t count, int64_t minimum, int64_t grain,
                 const std::function<void(int64_t begin, int64_t end)>& task) {
  if (count <= 0) return;
  if (grain < 1) grain = 1;
  if (minimum < 1) minimum = 1;
  int64_t parts = usableCores();
  if (parts > count / minimum) parts = count / minimum;
  if (parts < 1) parts = 1;
  // Part k begins at the grain boundary nearest below k * count / parts.
  std::vector<int64_t> bounds;
  // With count 1000, minimum 300, grain 64 and at least three cores, the bounds are 0, 320, 640
  // and 1000.
  for (int64_t k = 0; k < parts; ++k) bounds.push_back(count * k / parts / grain * grain);
  bounds.push_back(count);
  std::vector<std::thread> workers;
  std::vector<int64_t> inline_;  // parts whose thread did not start
  for (int64_t k = 1; k < parts; ++k) {
    // Rounding down to the grain can make neighbouring bounds equal, which leaves an empty part.
    if (bounds[k] >= bounds[k + 1]) continue;
    try {
      workers.emplace_back(task, bounds[k], bounds[k + 1]);
    } catch (const std::system_error&) {
      inline_.push_back(k);
    }
  }
  if (bounds[0] < bounds[1]) task(bounds[0], bounds[1]);
  for (int64_t k : inline_) task(bounds[k], bounds[k + 1]);
  for (std::thread& worker : workers) worker.join();
}

void runBoth(const std::function<void()>& first, const std::function<void()>& second) {
  std::thread worker;
  try {
    worker = std::thread(second);
  } catch (const std::system_error&) {
    first();
    second();
    return;
  }
  first();
  worker.join();
}
