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
    const int32_t x0 = int32_t(first / kMarkBytes), x1 = int32_t(last / kMarkBytes);
    rect = SeedPainter::unite(rect, {x0, y, x1 - x0 + 1, 1});
  }
  return rect;
}

}  // namespace

std::vector<uint8_t> makeMarks(const LabelBits& labels) {
  std::vector<uint8_t> marks;
  makeMarks(labels, &marks);
  return marks;
}

void makeMarks(const LabelBits& labels, std::vector<uint8_t>* out) {
  const int32_t width = labels.width(), height = labels.height();
  out->resize(size_t(width) * size_t(height) * kMarkBytes);
  std::vector<uint8_t>& marks = *out;
  if (width <= 0 || height <= 0) return;
  const size_t rowWords = (size_t(width) + 63) / 64;
  const size_t allWords = (size_t(width) * size_t(height) + 63) / 64;
  const uint64_t* words = labels.words();
  const uint64_t kAll = ~uint64_t(0);
  // Row y's labels as words from its first pixel. Bits past the row's end,
  // and rows beyond the picture, read as object: the picture's edge is no
  // background.
  const auto rowBits = [&](int32_t y, uint64_t* out) {
    for (size_t w = 0; w < rowWords; ++w) {
      if (y < 0 || y >= height) {
        out[w] = kAll;
        continue;
      }
      const size_t bit = size_t(y) * size_t(width) + 64 * w;
      const size_t word = bit >> 6, shift = bit & 63;
      uint64_t value = words[word] >> shift;
      if (shift != 0 && word + 1 < allWords) value |= words[word + 1] << (64 - shift);
      const size_t inRow = size_t(width) - 64 * w;
      if (inRow < 64) value |= kAll << inRow;
      out[w] = value;
    }
  };
  // 64 pixels at a time: a pixel is outline when it is object and one of
  // its four neighbours is not. Each row's marks are its own: bands of rows
  // at once.
  const auto markRows = [&](int64_t first, int64_t end) {
    std::vector<uint64_t> below(rowWords), row(rowWords), above(rowWords);
    rowBits(int32_t(first) - 1, below.data());
    rowBits(int32_t(first), row.data());
    for (int32_t y = int32_t(first); y < int32_t(end); ++y) {
      rowBits(y + 1, above.data());
      uint8_t* rowMarks = marks.data() + size_t(y) * size_t(width) * kMarkBytes;
      std::memset(rowMarks, 0, size_t(width) * kMarkBytes);
      for (size_t w = 0; w < rowWords; ++w) {
        const uint64_t c = row[w];
        const uint64_t left = (c << 1) | (w > 0 ? row[w - 1] >> 63 : 1);
        const uint64_t right = (c >> 1) | ((w + 1 < rowWords ? row[w + 1] : kAll) << 63);
        const uint64_t edge = c & ~(left & right & below[w] & above[w]);
        const size_t inRow = size_t(width) - 64 * w;
        uint64_t object = inRow < 64 ? c & ~(kAll << inRow) : c;
        while (object != 0) {
          const int bit = __builtin_ctzll(object);
          object &= object - 1;
          uint8_t* mark = rowMarks + (64 * w + size_t(bit)) * kMarkBytes;
          mark[0] = 255;
          if ((edge >> bit) & 1) mark[1] = 255;
        }
      }
      below.swap(row);
      row.swap(above);
    }
  };
  forEachPart(height, (int64_t(1) << 19) / width, 1, markRows);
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
  ImagePtr copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    copy = std::move(spareSeeds_);
  }
  if (copy == nullptr || copy->type != seeds->type || copy->width != seeds->width ||
      copy->height != seeds->height) {
    copy.reset(createImage(seeds->type, seeds->width, seeds->height));
  }
  if (copy == nullptr) return false;
  std::memcpy(copy->pixels, seeds->pixels,
              size_t(seeds->width) * size_t(seeds->height) * size_t(seeds->channels));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A request not yet begun gives its copy back.
    if (pendingSeeds_ != nullptr) spareSeeds_ = std::move(pendingSeeds_);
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
      std::shared_ptr<std::vector<uint8_t>> marks = freeMarkBuffer();
      if (result.status == CutStatus::OK) {
        makeMarks(result.labels, marks.get());
        delivery->labels = std::move(result.labels);
      } else {
        marks->assign(size_t(width) * size_t(height) * kMarkBytes, 0);
      }
      delivery->changed = difference(lastMarks_.get(), *marks, width, height);
      delivery->marks = marks;
    }

    lock.lock();
    cutting_ = false;
    if (spareSeeds_ == nullptr) spareSeeds_ = std::move(seeds);
    if (wanted && number == latest_) {
      lastMarks_ = delivery->marks;
      // Marks not yet taken were never drawn: what differs from the ones
      // before them differs too.
      if (ready_ != nullptr) {
        delivery->changed = SeedPainter::unite(delivery->changed, ready_->changed);
      }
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

std::shared_ptr<std::vector<uint8_t>> CutWorker::freeMarkBuffer() {
  // Only this thread copies these pointers, so a count of one cannot rise.
  for (const auto& buffer : markBuffers_) {
    if (buffer.use_count() == 1) return buffer;
  }
  auto buffer = std::make_shared<std::vector<uint8_t>>();
  // The last marks, a delivery not yet taken and one being drawn: beyond
  // that, buffers are not kept.
  if (markBuffers_.size() < 3) markBuffers_.push_back(buffer);
  return buffer;
}
