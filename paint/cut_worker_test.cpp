/*
 * Checks the display marks on their own, then the thread that makes cuts. Marks are compared with
 * a drawn example and with a plain pixel-by-pixel rule on random labels. The worker tests paint
 * strokes into a session, request a cut of its seed plane, wait until the worker is idle and only
 * then take the delivery, since the cut runs on another thread.
 */
#include "paint/cut_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "image/test_images.h"
#include "testsupport/random.h"
#include "testsupport/test_files.h"

namespace {

// This picture is 160x120, which the worker tests write out as plain numbers.
const std::string kExample = std::string(MIRTEL_SOURCE_DIR) + "/examples/example.bmp";

TEST(Marks, ObjectAndItsEdgeAgainstTheBackground) {
  // 4x3, rows from the bottom: an object of 3x2 in the top-left corner.
  LabelBits labels;
  ASSERT_TRUE(labels.reset(4, 3));
  for (int y : {1, 2}) {
    // Bits count pixels along the rows, so x 2 of row 1 is bit 6; all twelve pixels fit in the
    // first word.
    for (int x : {0, 1, 2}) labels.words()[0] |= uint64_t(1) << (x + 4 * y);
  }
  const std::vector<uint8_t> marks = makeMarks(labels);
  std::string text;
  // The top row has the highest y, so counting down makes the text read upright.
  for (int y = 2; y >= 0; --y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t* m = marks.data() + 2 * (x + 4 * y);
      text += m[0] == 0 ? '.' : m[1] == 0 ? 'o' : 'e';
    }
    text += '\n';
  }
  // The image's edge is no background: in the top row only the pixel
  // beside the background is edge; the row above the background all is.
  EXPECT_EQ(text, "ooe.\neee.\n....\n");
}

// Marks made 64 pixels at a time against a pixel-by-pixel reading, at
// widths around the word size and rows that start mid-word; a buffer used
// before is wholly rewritten.
TEST(Marks, EveryWidthAndABufferUsedBefore) {
  testsupport::Random random{5};
  // The wrong size and the nonzero bytes make the first call resize and clear; each later one
  // meets what the call before it left.
  std::vector<uint8_t> marks(7, 99);
  // At width 65, for example, row 1 starts at bit 1 of the second word and its own bits spread
  // over two words.
  for (const auto& size : {std::pair<int, int>{1, 1}, {1, 9}, {9, 1}, {2, 3}, {63, 5}, {64, 4},
                           {65, 6}, {130, 7}, {200, 33}}) {
    const int width = size.first, height = size.second;
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    for (int density : {0, 1, 3, 5}) {
      LabelBits labels;
      ASSERT_TRUE(labels.reset(width, height));
      for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        if (random.below(5) < density) labels.words()[i >> 6] |= uint64_t(1) << (i & 63);
      }
      makeMarks(labels, &marks);
      ASSERT_EQ(marks.size(), size_t(width) * size_t(height) * 2);
      const auto object = [&](int x, int y) {
        // Outside counts as object, so the picture's edge alone makes no outline. The bounds are
        // tested first, which keeps a bad index from reaching the labels.
        return x < 0 || y < 0 || x >= width || y >= height ||
               labels.object(size_t(x) + size_t(width) * size_t(y));
      };
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint8_t* m = marks.data() + 2 * (size_t(x) + size_t(width) * size_t(y));
          const bool on = object(x, y);
          const bool edge = on && !(object(x - 1, y) && object(x + 1, y) && object(x, y - 1) &&
                                    object(x, y + 1));
          ASSERT_EQ(m[0], on ? 255 : 0) << x << "," << y;
          ASSERT_EQ(m[1], edge ? 255 : 0) << x << "," << y;
        }
      }
    }
  }
}

// Waits for the worker's deliveries.
struct Deliveries {
  std::mutex mutex;
  std::condition_variable ready;
  int count = 0;
  // Called on the worker's thread, so the count changes under the lock.
  void wake() {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    ready.notify_all();
  }
};

// A session on the example picture, ready for strokes. Each test makes its worker as a local, so
// the worker's thread is joined before the session and the deliveries it uses are destroyed.
class CutWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PaintSettings settings;
    settings.imageName = kExample;
    settings.seedName = folder_.at("none.bmp");
    std::string error;
    ASSERT_TRUE(session_.open(settings, &error)) << error;
  }
  void paint(uint8_t value, double x0, double y0, double x1, double y1) {
    session_.painter().beginStroke(value, x0, y0);
    session_.painter().extendStroke(x1, y1);
    session_.painter().endStroke();
  }
  // Read this after the strokes and at the request, so that the revision matches the seeds being
  // copied.
  CutSnapshot snapshot() const { return {session_.painter().revision(), session_.choice()}; }

  testsupport::TempFolder folder_;
  PaintSession session_;
  Deliveries deliveries_;
};

TEST_F(CutWorkerTest, OnlyTheLatestRequestIsDeliveredAndEqualsAFreshCut) {
  CutWorker worker(&session_, [this] { deliveries_.wake(); });
  paint(kObjectSeed, 60, 60, 100, 60);
  // The seeds are copied within the call, so painting may go on while this cut runs.
  ASSERT_TRUE(worker.request(session_.painter().plane(), snapshot()));
  paint(kBackgroundSeed, 5, 5, 155, 5);
  paint(kBackgroundSeed, 5, 115, 155, 115);
  ASSERT_TRUE(worker.request(session_.painter().plane(), snapshot()));
  session_.setLambda(2);
  ASSERT_TRUE(worker.request(session_.painter().plane(), snapshot()));
  worker.waitIdle();
  CutDelivery delivery;
  // The delivery is stored under the same lock that ends the busy state, so it is there as soon as
  // waitIdle returns.
  ASSERT_TRUE(worker.take(&delivery));
  CutDelivery again;
  EXPECT_FALSE(worker.take(&again));  // once only
  EXPECT_EQ(delivery.snapshot.revision, session_.painter().revision());
  // The last two requests have the same strokes; lambda tells which of them was delivered.
  EXPECT_EQ(delivery.snapshot.choice.lambda, 2);
  ASSERT_EQ(delivery.status, CutStatus::OK) << delivery.error;
  ASSERT_FALSE(delivery.labels.empty());
  // The same labels as a cut of the final seeds made afresh, and its marks.
  Cutter fresh(session_.luminance());
  CutOptions options;
  options.lambda = 2;
  options.labelsOnly = true;
  // This cutter has made no cut before, so it has nothing to resume from, while the worker's may
  // have started on an earlier request.
  const CutResult result = fresh.cut(session_.painter().plane(), options);
  ASSERT_EQ(result.status, CutStatus::OK);
  // 19200 pixels fill exactly 300 words, or 2400 bytes, so no spare bits enter the comparison.
  EXPECT_EQ(std::memcmp(result.labels.words(), delivery.labels.words(), (160 * 120 + 63) / 64 * 8),
            0);
  EXPECT_EQ(*delivery.marks, makeMarks(result.labels));
  // The first delivery changes the whole picture.
  EXPECT_EQ(delivery.changed.width, 160);
  // This holds even if an earlier request's marks were ready first: their rectangle, the whole
  // picture, is united with that of the marks replacing them.
  EXPECT_EQ(delivery.changed.height, 120);
}

TEST_F(CutWorkerTest, LaterDeliveriesNameTheRectangleThatChangedAndFailuresClearTheMarks) {
  CutWorker worker(&session_, [this] { deliveries_.wake(); });
  paint(kObjectSeed, 60, 60, 100, 60);
  paint(kBackgroundSeed, 5, 5, 155, 5);
  paint(kBackgroundSeed, 5, 115, 155, 115);
  ASSERT_TRUE(worker.request(session_.painter().plane(), snapshot()));
  worker.waitIdle();
  CutDelivery first;
  // Taken before the next request: left untaken, this delivery's rectangle would be joined to the
  // next one, and the width check below would fail.
  ASSERT_TRUE(worker.take(&first));
  // Background across the ball's right part: the object shrinks there only.
  paint(kBackgroundSeed, 95, 30, 95, 90);
  ASSERT_TRUE(worker.request(session_.painter().plane(), snapshot()));
  worker.waitIdle();
  // The first delivery still holds its mark buffer, so the worker has written these marks into
  // another and the two can be compared.
  CutDelivery second;
  ASSERT_TRUE(worker.take(&second));
  ASSERT_EQ(second.status, CutStatus::OK);
  int differ = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      const size_t i = 2 * size_t(x + 160 * y);
      const bool changed = (*first.marks)[i] != (*second.marks)[i] ||
                           (*first.marks)[i + 1] != (*second.marks)[i + 1];
      const bool inside = x >= second.changed.x && x < second.changed.x + second.changed.width &&
                          y >= second.changed.y && y < second.changed.y + second.changed.height;
      differ += changed;
      // Every changed pixel must lie inside the rectangle; unchanged pixels may lie there too.
      EXPECT_TRUE(!changed || inside) << x << "," << y;
    }
  }
  EXPECT_GT(differ, 0);
  // Without this, a rectangle naming the whole picture would pass the check above.
  EXPECT_LT(second.changed.width, 160);
  session_.setLambda(1e300);
  ASSERT_TRUE(worker.request(session_.painter().plane(), snapshot()));
  worker.waitIdle();
  CutDelivery failed;
  // A cut that fails is still delivered, unlike one that is cancelled or overtaken by a newer
  // request.
  ASSERT_TRUE(worker.take(&failed));
  EXPECT_EQ(failed.error, "Error: lambda is too large: a region cost leaves the 32-bit range\n");
  EXPECT_TRUE(failed.labels.empty());
  EXPECT_EQ(std::count(failed.marks->begin(), failed.marks->end(), 0),
            std::ptrdiff_t(failed.marks->size()));
}

}  // namespace
