#include "paint/cut_worker.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "parallel/parallel.h"

namespace {

// Grows `rect` to hold pixel (x, y).
void include(SeedPainter::Rect* rect, int32_t x, int32_t y) {
  if (rect->width == 0) {
    *rect = {x, y, 1, 1};
    return;
  }
  const int32_t x1 = std::max(rect->x + rect->width - 1, x);
  const int32_t y1 = std::max(rect->y + rect->height - 1, y);
  rect->x = std::min(rect->x, x);
  rect->y = std::min(rect->y, y);
  rect->width = x1 - rect->x + 1;
  rect->height = y1 - rect->y + 1;
}

SeedPainter::Rect unite(SeedPainter::Rect a, const SeedPainter::Rect& b) {
  if (b.width == 0) return a;
  include(&a, b.x, b.y);
  include(&a, b.x + b.width - 1, b.y + b.height - 1);
  return a;
}

// The rectangle in which two mark planes differ; the whole plane when there
// is no `before`.
SeedPainter::Rect difference(const std::vector<uint8_t>* before, const std::vector<uint8_t>& after,
                             int32_t width, int32_t height) {
  SeedPainter::Rect rect;
  if (before == nullptr) return {0, 0, width, height};
  const size_t rowBytes = size_t(width) * kMarkBytes;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* a = before->data() + rowBytes * size_t(y);
    const uint8_t* b = after.data() + rowBytes * size_t(y);
    if (std::memcmp(a, b, rowBytes) == 0) continue;
    size_t first = 0, last = rowBytes - 1;
    while (a[first] == b[first]) ++first;
    while (a[last] == b[last]) --last;
    include(&rect, int32_t(first / kMarkBytes), y);
    include(&rect, int32_t(last / kMarkBytes), y);
  }
  return rect;
}

}  // namespace

std::vector<uint8_t> makeMarks(const LabelBits& labels) {
  const int32_t width = labels.width(), height = labels.height();
  std::vector<uint8_t> marks(size_t(width) * size_t(height) * kMarkBytes, 0);
  const auto onObject = [&](int32_t x, int32_t y) {
    return labels.object(size_t(x) + size_t(width) * size_t(y));
  };
  // Each row's marks are its own: bands of rows at once.
  const auto markRows = [&](int64_t first, int64_t end) {
    for (int32_t y = int32_t(first); y < int32_t(end); ++y) {
      for (int32_t x = 0; x < width; ++x) {
        if (!onObject(x, y)) continue;
        uint8_t* mark = marks.data() + (size_t(x) + size_t(width) * size_t(y)) * kMarkBytes;
        mark[0] = 255;
        if ((x > 0 && !onObject(x - 1, y)) || (x + 1 < width && !onObject(x + 1, y)) ||
            (y > 0 && !onObject(x, y - 1)) || (y + 1 < height && !onObject(x, y + 1))) {
          mark[1] = 255;
        }
      }
    }
  };
  forEachPart(height, (int64_t(1) << 19) / std::max(width, 1), 1, markRows);
  return marks;
}

CutWorker::CutWorker(const PaintSession* session, std::function<void()> wake)
    : session_(session), wake_(std::move(wake)), cutter_(new Cutter(session->luminance(), session->image())) {
  thread_ = std::thread([this] { run(); });
}

CutWorker::~CutWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cancel_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool CutWorker::request(const Image* seeds, const CutSnapshot& snapshot) {
  ImagePtr copy(createImage(seeds->type, seeds->width, seeds->height));
  if (copy == nullptr) return false;
  std::memcpy(copy->pixels, seeds->pixels,
              size_t(seeds->width) * size_t(seeds->height) * size_t(seeds->channels));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pendingSeeds_ = std::move(copy);
    pending_ = snapshot;
    hasPending_ = true;
    ++latest_;
    cancel_ = true;
  }
  changed_.notify_all();
  return true;
}

bool CutWorker::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasPending_ || cutting_;
}

bool CutWorker::take(CutDelivery* delivery) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ready_ == nullptr) return false;
  *delivery = std::move(*ready_);
  ready_.reset();
  return true;
}

void CutWorker::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !hasPending_ && !cutting_; });
}

void CutWorker::run() {
#if defined(__linux__)
  // The window's thread must win the processor the moment input comes:
  // the cut, and the threads it starts (which inherit this), yield to it.
  setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#endif
  const int32_t width = session_->luminance()->width, height = session_->luminance()->height;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return hasPending_ || stop_; });
    if (stop_) return;
    ImagePtr seeds = std::move(pendingSeeds_);
    const CutSnapshot snapshot = pending_;
    const uint64_t number = latest_;
    hasPending_ = false;
    cutting_ = true;
    cancel_ = false;
    lock.unlock();

    std::unique_ptr<CutDelivery> delivery(new CutDelivery);
    delivery->snapshot = snapshot;
    CutOptions options = cutOptions(snapshot.choice);
    options.keepFlow = true;
    // The marks and the result files are made from the labels alone.
    options.labelsOnly = true;
    options.cancel = &cancel_;
    const auto start = std::chrono::steady_clock::now();
    CutResult result = cutter_->cut(seeds.get(), options);
    delivery->milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A cut no longer wanted stops within milliseconds (CANCELLED) or, when
    // it ended first, is dropped all the same.
    const bool wanted = !cancel_ && result.status != CutStatus::CANCELLED;
    if (wanted) {
      delivery->status = result.status;
      delivery->resumed = result.resumed;
      delivery->error = cutErrorMessage(result);
      std::shared_ptr<std::vector<uint8_t>> marks;
      if (result.status == CutStatus::OK) {
        marks = std::make_shared<std::vector<uint8_t>>(makeMarks(result.labels));
        delivery->labels = std::move(result.labels);
      } else {
        marks = std::make_shared<std::vector<uint8_t>>(
            size_t(width) * size_t(height) * kMarkBytes, 0);
      }
      delivery->changed = difference(lastMarks_.get(), *marks, width, height);
      delivery->marks = marks;
    }

    lock.lock();
    cutting_ = false;
    if (wanted && number == latest_) {
      lastMarks_ = delivery->marks;
      // Marks not yet taken were never drawn: what differs from the ones
      // before them differs too.
      if (ready_ != nullptr) delivery->changed = unite(delivery->changed, ready_->changed);
      ready_ = std::move(delivery);
      lock.unlock();
      changed_.notify_all();
      if (wake_) wake_();
      lock.lock();
    } else {
      changed_.notify_all();
    }
  }
}
