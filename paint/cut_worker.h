// The painter's cut on a thread of its own, so that the window never waits
// for it: each request is a snapshot of the seeds and settings; a newer one
// cancels the cut in progress. Only the latest request's cut is delivered,
// with the display marks the window draws from.
#ifndef MIRTEL_PAINT_CUT_WORKER_H_
#define MIRTEL_PAINT_CUT_WORKER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "paint/seed_painter.h"
#include "paint/session.h"
#include "segmentation/cutter.h"

// What a cut is made from.
struct CutSnapshot {
  uint64_t revision = 0;  // the seed painter's
  CutChoice choice;
};

// Two bytes a pixel, rows from the bottom as in Image: object (255 on the
// cut's object) and outline (255 on object pixels with a background pixel
// left, right, above or below).
constexpr int kMarkBytes = 2;
std::vector<uint8_t> makeMarks(const LabelBits& labels);
// The same into *marks, which is sized to fit and wholly written: a buffer
// used before takes them without the price of fresh pages.
void makeMarks(const LabelBits& labels, std::vector<uint8_t>* marks);

struct CutDelivery {
  CutSnapshot snapshot;
  CutStatus status = CutStatus::OK;
  std::string error;            // the tool's line when the cut failed
  LabelBits labels;             // on OK: the mask's pixels; else empty
  double milliseconds = 0;
  bool resumed = false;
  // The marks (all 0 after a failed cut), and the rectangle in which they
  // differ from those of the delivery before; width 0 when they do not.
  std::shared_ptr<const std::vector<uint8_t>> marks;
  SeedPainter::Rect changed;
};

class CutWorker {
 public:
  // Cuts with the images of `session`, which outlives the worker.
  // `wake` is called on the worker's thread when a delivery is ready.
  CutWorker(const PaintSession* session, std::function<void()> wake);
  ~CutWorker();
  CutWorker(const CutWorker&) = delete;
  CutWorker& operator=(const CutWorker&) = delete;

  // Cuts `seeds` (copied) with the choice; a cut in progress is cancelled
  // and its result never delivered. False when memory for the copy is short.
  bool request(const Image* seeds, const CutSnapshot& snapshot);

  // A request is waiting or being cut.
  bool busy() const;
  // The latest request's delivery, once; false when none is ready.
  bool take(CutDelivery* delivery);
  // Waits until nothing is busy (for tests and the end).
  void waitIdle();

 private:
  void run();

  const PaintSession* session_;
  std::function<void()> wake_;
  std::unique_ptr<Cutter> cutter_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // A mark buffer no delivery holds any more, or a new one.
  std::shared_ptr<std::vector<uint8_t>> freeMarkBuffer();

  ImagePtr pendingSeeds_;
  // A seed copy a cut is done with, for the next request: fresh pages cost
  // more than the copy itself.
  ImagePtr spareSeeds_;
  // The worker's mark buffers, reused once only this list holds them.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> markBuffers_;
  CutSnapshot pending_;
  bool hasPending_ = false;
  bool cutting_ = false;
  bool stop_ = false;
  uint64_t latest_ = 0;  // number of the latest request
  std::atomic<bool> cancel_{false};
  std::unique_ptr<CutDelivery> ready_;
  std::shared_ptr<const std::vector<uint8_t>> lastMarks_;
  std::thread thread_;
};

#endif  // MIRTEL_PAINT_CUT_WORKER_H_
