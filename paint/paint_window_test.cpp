// mirtel-paint as a user runs it: a real window on a private Xvfb with
// Mesa's software OpenGL, driven by real X input events from xdotool; the
// files it writes and the window's pixels are read back.
#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that gtest's headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image/image_io.h"
#include "image/test_images.h"
#include "paint/overlay.h"
#include "paint/seed_painter.h"
#include "paint/view.h"
#include "testsupport/child_process.h"
#include "testsupport/glx_window.h"
#include "testsupport/random.h"
#include "testsupport/test_files.h"
#include "testsupport/xvfb.h"

namespace {

const std::string kExample = std::string(MIRTEL_SOURCE_DIR) + "/examples/example.bmp";
const std::string kExampleSeeds = std::string(MIRTEL_SOURCE_DIR) + "/examples/example_seeds.bmp";
constexpr int kWidth = 160, kHeight = 120;  // the example's size
// Long enough for a sanitizer build on a busy machine.
constexpr std::chrono::seconds kPatience(60);

// --- What the test does in the window -----------------------------------------

// One user action. Positions are window pixels from the top-left corner.
struct Action {
  enum Kind { kStroke, kKey, kResize, kWheel, kPan } kind = kStroke;
  int button = 1;  // 1 left, 2 middle, 3 right
  bool shift = false;
  bool space = false;                       // held through a pan with the left button
  std::vector<std::pair<int, int>> points;  // a stroke's or a pan's pointer positions
  std::string key;                          // an xdotool key name
  int width = 0, height = 0;                // a resize
  int clicks = 0;                           // wheel notches, > 0 away from the user
};

Action stroke(int button, std::vector<std::pair<int, int>> points, bool shift = false) {
  Action a;
  a.kind = Action::kStroke;
  a.button = button;
  a.points = std::move(points);
  a.shift = shift;
  return a;
}
Action key(const std::string& name) {
  Action a;
  a.kind = Action::kKey;
  a.key = name;
  return a;
}
Action resize(int width, int height) {
  Action a;
  a.kind = Action::kResize;
  a.width = width;
  a.height = height;
  return a;
}
Action wheel(std::pair<int, int> at, int clicks) {
  Action a;
  a.kind = Action::kWheel;
  a.points = {at};
  a.clicks = clicks;
  return a;
}
// A middle drag, or a left drag with the space bar held.
Action pan(std::vector<std::pair<int, int>> points, bool space = false) {
  Action a;
  a.kind = Action::kPan;
  a.button = space ? 1 : 2;
  a.space = space;
  a.points = std::move(points);
  return a;
}

// The seeds a user expects after the actions: each stroke paints the image
// pixels whose centres lie within the brush (radius + 0.5 image pixels) of
// the lines through the image points under the pointer (the centre of the
// pointer's window pixel, through the zoom the wheel, the pans, `0` and `1`
// made); `z` takes back the last stroke that changed something, `y` paints
// it again, `c` clears; `[` and `]` change the radius by one.
class ExpectedSeeds {
 public:
  explicit ExpectedSeeds(std::vector<uint8_t> start, int windowWidth = kWidth,
                         int windowHeight = kHeight)
      : planes_{std::move(start)}, windowWidth_(windowWidth), windowHeight_(windowHeight) {
    zoom_ = fitZoom(kWidth, kHeight, windowWidth_, windowHeight_);
  }

  void apply(const Action& action) {
    if (action.kind == Action::kResize) {
      windowWidth_ = action.width;
      windowHeight_ = action.height;
      if (fitted_) zoom_ = fitZoom(kWidth, kHeight, windowWidth_, windowHeight_);
    } else if (action.kind == Action::kWheel) {
      const double x = action.points[0].first + 0.5, y = action.points[0].second + 0.5;
      for (int i = 0; i < std::abs(action.clicks); ++i) {
        zoom_ = zoomAround(zoom_, steppedScale(zoom_.scale, action.clicks > 0 ? 1 : -1), x, y);
      }
      fitted_ = false;
    } else if (action.kind == Action::kPan) {
      zoom_.left += action.points.back().first - action.points.front().first;
      zoom_.top += action.points.back().second - action.points.front().second;
      fitted_ = false;
    } else if (action.kind == Action::kKey) {
      if (action.key == "z" && planes_.size() > 1) {
        undone_.push_back(planes_.back());
        planes_.pop_back();
      }
      if (action.key == "y" && !undone_.empty()) {
        planes_.push_back(undone_.back());
        undone_.pop_back();
      }
      if (action.key == "c") push(std::vector<uint8_t>(planes_.back().size(), 0));
      if (action.key == "bracketright") ++radius_;
      if (action.key == "bracketleft") --radius_;
      if (action.key == "0") {
        zoom_ = fitZoom(kWidth, kHeight, windowWidth_, windowHeight_);
        fitted_ = true;
      }
      if (action.key == "1") {
        zoom_ = zoomAround(zoom_, 1.0, windowWidth_ / 2.0, windowHeight_ / 2.0);
        fitted_ = false;
      }
    } else {
      const uint8_t value = action.shift ? 0 : action.button == 1 ? 255 : 128;
      std::vector<uint8_t> plane = planes_.back();
      std::vector<std::pair<double, double>> at;
      for (const auto& p : action.points) {
        double x = 0, y = 0;
        windowToImage(zoom_, kHeight, p.first + 0.5, p.second + 0.5, &x, &y);
        at.push_back({x, y});
      }
      for (size_t s = 0; s < at.size(); ++s) {
        const auto& a = at[s == 0 ? 0 : s - 1];
        const auto& b = at[s];
        for (int y = 0; y < kHeight; ++y) {
          for (int x = 0; x < kWidth; ++x) {
            if (distance(x + 0.5, y + 0.5, a, b) <= radius_ + 0.5) plane[x + kWidth * y] = value;
          }
        }
      }
      push(std::move(plane));
    }
  }

  const std::vector<uint8_t>& plane() const { return planes_.back(); }

 private:
  void push(std::vector<uint8_t> plane) {
    if (plane == planes_.back()) return;
    planes_.push_back(std::move(plane));
    undone_.clear();
  }

  static double distance(double px, double py, std::pair<double, double> a,
                         std::pair<double, double> b) {
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((px - a.first) * dx + (py - a.second) * dy) / length2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return std::hypot(px - a.first - t * dx, py - a.second - t * dy);
  }

  std::vector<std::vector<uint8_t>> planes_;
  std::vector<std::vector<uint8_t>> undone_;
  int radius_ = kDefaultBrushRadius;
  int windowWidth_, windowHeight_;
  Zoom zoom_;
  bool fitted_ = true;
};

// --- The fixture -----------------------------------------------------------------

class PaintWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  void TearDown() override {
    if (program_ > 0) {
      kill(program_, SIGKILL);
      waitpid(program_, nullptr, 0);
    }
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::string at(const std::string& name) const { return folder_.at(name); }

  void startServer(const std::string& screen = "320x240x24") {
    std::string why;
    ASSERT_TRUE(server_.start(&why, screen)) << why;
    display_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(display_, nullptr);
  }

  // Starts `program` in the test's folder with `display` as DISPLAY (none
  // when empty).
  pid_t spawn(const std::string& program, const std::vector<std::string>& args,
              const std::string& display) {
    return startProcess(folder_.path(), program, args, {{"DISPLAY", display}});
  }

  ProcessOutcome finish(pid_t pid) { return finishProcess(pid, folder_.path(), kPatience); }

  // mirtel-paint with `display`. GLFW unloads the GL stack at its end, so
  // LeakSanitizer could neither name nor suppress the driver's lifetime
  // allocations: leaks are not looked for here (paint_test looks for them
  // in the painter, the session and the overlay); address errors are.
  pid_t spawnPaint(const std::vector<std::string>& args, const std::string& display) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                                "detect_leaks=0";
    return startProcess(folder_.path(), MIRTEL_PAINT_EXECUTABLE, args,
                        {{"DISPLAY", display}, {"ASAN_OPTIONS", options},
                         {"MIRTEL_PAINT_TILE", tileSide_}});
  }

  ProcessOutcome runPaint(const std::vector<std::string>& args, const std::string& display) {
    return finish(spawnPaint(args, display));
  }

  // Runs xdotool on the test's server; its standard output.
  std::string xdotool(const std::vector<std::string>& args, int* status = nullptr) {
    const ProcessOutcome o = finish(spawn("xdotool", args, server_.display()));
    if (status != nullptr) {
      *status = o.status;
    } else {
      EXPECT_EQ(o.status, 0) << "xdotool " << args[0] << ": " << o.err;
    }
    return o.out;
  }

  // Starts mirtel-paint and waits for its window to be on the screen.
  void openPaint(const std::vector<std::string>& args) {
    program_ = spawnPaint(args, server_.display());
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const std::string found =
          xdotool({"search", "--onlyvisible", "--name", "^mirtel-paint "}, &status);
      if (status == 0 && !found.empty()) {
        window_ = found.substr(0, found.find('\n'));
        xdotool({"windowfocus", "--sync", window_});
        return;
      }
      ASSERT_EQ(waitpid(program_, nullptr, WNOHANG), 0) << "mirtel-paint ended before its window";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "no mirtel-paint window";
  }

  void perform(const Action& action) {
    if (action.kind == Action::kKey) {
      xdotool({"key", action.key});
    } else if (action.kind == Action::kResize) {
      xdotool({"windowsize", "--sync", window_, std::to_string(action.width),
               std::to_string(action.height)});
    } else if (action.kind == Action::kWheel) {
      xdotool({"mousemove", "--window", window_, std::to_string(action.points[0].first),
               std::to_string(action.points[0].second), "click", "--repeat",
               std::to_string(std::abs(action.clicks)), action.clicks > 0 ? "4" : "5"});
    } else {
      std::vector<std::string> args;
      const auto moveTo = [&](std::pair<int, int> p) {
        args.insert(args.end(), {"mousemove", "--window", window_, std::to_string(p.first),
                                 std::to_string(p.second)});
      };
      moveTo(action.points[0]);
      if (action.shift) args.insert(args.end(), {"keydown", "shift"});
      if (action.space) args.insert(args.end(), {"keydown", "space"});
      args.insert(args.end(), {"mousedown", std::to_string(action.button)});
      for (size_t i = 1; i < action.points.size(); ++i) moveTo(action.points[i]);
      args.insert(args.end(), {"mouseup", std::to_string(action.button)});
      if (action.shift) args.insert(args.end(), {"keyup", "shift"});
      if (action.space) args.insert(args.end(), {"keyup", "space"});
      xdotool(args);
    }
  }

  // Waits until every file exists (the program writes them in this order,
  // each whole under its name at once).
  bool waitForFiles(const std::vector<std::string>& names) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (const std::string& name : names) {
      while (!testsupport::fileExists(at(name))) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return true;
  }

  bool startCutOnNoise();

  // Quits with `q` and expects a clean, silent end.
  void quit() {
    xdotool({"key", "q"});
    const ProcessOutcome o = finish(program_);
    program_ = -1;
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }

  // The window's top-left width x height pixels, RGB.
  std::vector<uint8_t> screenshot(int width, int height) {
    std::vector<uint8_t> rgb;
    XImage* image = XGetImage(display_, Window(std::stoul(window_)), 0, 0, unsigned(width),
                              unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return rgb;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        rgb.push_back(uint8_t((pixel & image->red_mask) >> 16));
        rgb.push_back(uint8_t((pixel & image->green_mask) >> 8));
        rgb.push_back(uint8_t(pixel & image->blue_mask));
      }
    }
    XDestroyImage(image);
    return rgb;
  }

  XvfbServer server_;
  Display* display_ = nullptr;
  testsupport::TempFolder folder_;
  pid_t program_ = -1;
  std::string window_;
  std::string tileSide_;  // MIRTEL_PAINT_TILE for mirtel-paint, none when empty

  std::string title() { return xdotool({"getwindowname", window_}); }

  // Polls the window's title until `wanted` holds for it; the last title.
  template <typename Wanted>
  std::string waitForTitle(Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string last;
    while (!wanted(last = title()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return last;
  }

  void stopServer() {
    XCloseDisplay(display_);
    display_ = nullptr;
    server_.stop();
  }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<uint8_t> redOf(const std::string& file) {
  ImagePtr image(loadImage(file.c_str()));
  std::vector<uint8_t> red;
  if (image == nullptr) return red;
  for (int i = 0; i < image->width * image->height; ++i) red.push_back(image->pixels[4 * i]);
  return red;
}

// --- Painting and writing ------------------------------------------------------

// The ball's stroke and a frame of background strokes near the border, in a
// 160x120 window.
const std::vector<std::pair<int, int>> kBallStroke = {{60, 60}, {80, 62}, {100, 60}};
const std::vector<std::pair<int, int>> kFrame = {{10, 10}, {150, 10}, {150, 110}, {10, 110},
                                                 {10, 10}};

std::vector<std::pair<int, int>> halved(const std::vector<std::pair<int, int>>& points) {
  std::vector<std::pair<int, int>> half;
  for (const auto& p : points) half.push_back({p.first / 2, p.second / 2});
  return half;
}

struct Scenario {
  const char* name;
  std::vector<std::string> extraArgs;  // after the image
  bool startingSeeds;                  // example_seeds.bmp lies in the folder
  std::vector<Action> actions;         // `w` follows them
  std::string seeds, mask, composite;  // the files written
  std::string lambda, sigma;           // what the tool is given to compare
};

// gtest names a failing case by this instead of the object's bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class PaintScenario : public PaintWindowTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(PaintScenario, WritesTheSeedsUnderTheStrokesAndTheToolsResults) {
  const Scenario& s = GetParam();
  startServer();
  std::vector<uint8_t> start(kWidth * kHeight, 0);
  if (s.startingSeeds) {
    ASSERT_EQ(std::system(("cp '" + kExampleSeeds + "' '" + at(s.seeds) + "'").c_str()), 0);
    start = redOf(kExampleSeeds);
    for (uint8_t& v : start) v = v == 255 || v == 128 ? v : 0;
  }
  ExpectedSeeds expected(start);
  std::vector<std::string> args = {kExample};
  args.insert(args.end(), s.extraArgs.begin(), s.extraArgs.end());
  openPaint(args);
  for (const Action& action : s.actions) {
    perform(action);
    expected.apply(action);
  }
  perform(key("w"));
  ASSERT_TRUE(waitForFiles({s.seeds, s.mask, s.composite}));
  quit();

  // The seed file: exactly the expected values in red, nothing in green and blue.
  ImagePtr seeds(loadImage(at(s.seeds).c_str()));
  ASSERT_NE(seeds, nullptr);
  ASSERT_EQ(seeds->width, kWidth);
  ASSERT_EQ(seeds->height, kHeight);
  int object = 0, background = 0, wrong = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const uint8_t* p = seeds->pixels + 4 * i;
    const uint8_t want = expected.plane()[size_t(i)];
    if (p[0] != want || p[1] != 0 || p[2] != 0) {
      if (++wrong <= 5) ADD_FAILURE() << "pixel " << i % kWidth << "," << i / kWidth << " red "
                                      << int(p[0]) << " instead of " << int(want);
    }
    object += want == 255;
    background += want == 128;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(object, 50);
  EXPECT_GT(background, 500);

  // The tool on the written seed file writes the very same files.
  const ProcessOutcome tool = finish(spawn(MIRTEL_EXECUTABLE,
                                    {kExample, s.seeds, "tool.bmp", s.lambda, s.sigma}, ""));
  ASSERT_EQ(tool.status, 0) << tool.out << tool.err;
  const std::string mask = testsupport::readText(at(s.mask));
  EXPECT_EQ(mask, testsupport::readText(at("tool.bmp")));
  EXPECT_EQ(testsupport::readText(at(s.composite)), testsupport::readText(at("combtool.bmp")));
  // A real cut: the ball is object, the border background.
  const std::vector<uint8_t> maskRed = redOf(at(s.mask));
  ASSERT_EQ(maskRed.size(), size_t(kWidth * kHeight));
  EXPECT_EQ(maskRed[80 + kWidth * 60], 255);
  EXPECT_EQ(maskRed[3 + kWidth * 3], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Window, PaintScenario,
    ::testing::Values(
        Scenario{"DefaultNames",
                 {},
                 false,
                 {stroke(1, kBallStroke), stroke(3, kFrame)},
                 "example_seeds.bmp", "example_mask.bmp", "combexample_mask.bmp", "1", "1"},
        Scenario{"HalfSizeWindowNamedFilesAndSettings",
                 {"s.bmp", "r.bmp", "2", "0.5"},
                 false,
                 {resize(80, 60), stroke(1, halved(kBallStroke)), stroke(3, halved(kFrame))},
                 "s.bmp", "r.bmp", "combr.bmp", "2", "0.5"},
        Scenario{"UndoEraseBrushAndSettingKeys",
                 {},
                 false,
                 {stroke(1, kBallStroke), stroke(3, kFrame),
                  stroke(1, {{20, 100}, {40, 100}}),      // a slip into the background
                  key("z"),                               // taken back
                  stroke(3, {{5, 60}, {5, 20}}, true),    // shift erases
                  stroke(1, {{150, 30}, {150, 50}}, true),
                  key("z"), key("y"),                     // undone and done again
                  key("c"), key("z"),                     // all cleared, then back
                  key("bracketright"), key("bracketright"), key("bracketleft"),
                  stroke(3, {{30, 30}, {30, 90}}),        // with radius 4
                  key("L"), key("L"), key("s")},
                 "example_seeds.bmp", "example_mask.bmp", "combexample_mask.bmp", "4", "0.5"},
        Scenario{"StartingSeedsFromTheFile",
                 {"example_seeds.bmp"},
                 true,
                 {stroke(3, {{40, 20}, {120, 20}}), stroke(1, {{80, 80}, {80, 90}})},
                 "example_seeds.bmp", "example_mask.bmp", "combexample_mask.bmp", "1", "1"},
        // Two notches in at a point, a middle-button pan, a stroke; then
        // out, `0` to fit, a pan with the space bar held, a stroke.
        Scenario{"ZoomedAndPanned",
                 {},
                 false,
                 {wheel({40, 30}, 2), pan({{100, 100}, {80, 90}, {70, 85}}),
                  stroke(1, {{50, 74}, {90, 78}, {130, 74}}),
                  wheel({120, 100}, -3), key("0"), pan({{50, 50}, {55, 45}}, true),
                  stroke(3, {{15, 5}, {155, 5}, {155, 105}, {15, 105}, {15, 5}})},
                 "example_seeds.bmp", "example_mask.bmp", "combexample_mask.bmp", "1", "1"},
        // lambda typed as 0; sigma halved down to 0 (eleven steps from 1),
        // then doubled back up to 1.
        Scenario{"TypedLambdaAndSigmaStepsThroughZero",
                 {},
                 false,
                 {stroke(1, kBallStroke), stroke(3, kFrame), key("e"), key("0"), key("Return"),
                  key("s"), key("s"), key("s"), key("s"), key("s"), key("s"), key("s"), key("s"),
                  key("s"), key("s"), key("s"), key("S"), key("S"), key("S"), key("S"), key("S"),
                  key("S"), key("S"), key("S"), key("S"), key("S"), key("S")},
                 "example_seeds.bmp", "example_mask.bmp", "combexample_mask.bmp", "0", "1"},
        // `1` and `0` after a zoom out: the frame lands where it did at the start.
        Scenario{"OneToOneAndFit",
                 {},
                 false,
                 {wheel({80, 60}, -1), key("1"), stroke(1, kBallStroke), wheel({10, 10}, 3),
                  key("0"), stroke(3, kFrame)},
                 "example_seeds.bmp", "example_mask.bmp", "combexample_mask.bmp", "1", "1"}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// --- What the window shows -------------------------------------------------------

TEST_F(PaintWindowTest, ShowsTheBackgroundDimmedAndTheObjectOutlined) {
  // Whole, and from tiles of 37 pixels: 5 x 4 of them, the last ones narrower.
  for (const char* side : {"", "37"}) {
  SCOPED_TRACE(side);
  tileSide_ = side;
  startServer();
  openPaint({kExample});
  perform(stroke(1, kBallStroke));
  perform(stroke(3, kFrame));
  perform(key("w"));
  ASSERT_TRUE(waitForFiles({"example_seeds.bmp", "example_mask.bmp", "combexample_mask.bmp"}));

  // What a user must see at 1:1, pixel by pixel, from the written files:
  // seeds in their colours, off the object a third of the image's colour, on
  // the object's edge (a background pixel beside it) the outline colour,
  // inside it the image itself. The window's top row is the image's last.
  ImagePtr image(loadImage(kExample.c_str()));
  const std::vector<uint8_t> mask = redOf(at("example_mask.bmp"));
  const std::vector<uint8_t> seeds = redOf(at("example_seeds.bmp"));
  ASSERT_EQ(mask.size(), size_t(kWidth * kHeight));
  ASSERT_EQ(seeds.size(), size_t(kWidth * kHeight));
  const auto onObject = [&](int x, int y) { return mask[size_t(x + kWidth * y)] == 255; };
  std::vector<uint8_t> want;
  int outline = 0, dimmed = 0;
  for (int row = 0; row < kHeight; ++row) {
    const int y = kHeight - 1 - row;
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* c = image->pixels + 4 * (x + kWidth * y);
      Rgb shown{c[0], c[1], c[2]};
      const uint8_t seed = seeds[size_t(x + kWidth * y)];
      if (seed == 255) {
        shown = kObjectSeedColour;
      } else if (seed == 128) {
        shown = kBackgroundSeedColour;
      } else if (!onObject(x, y)) {
        shown = {uint8_t(c[0] / 3), uint8_t(c[1] / 3), uint8_t(c[2] / 3)};
        ++dimmed;
      } else if ((x > 0 && !onObject(x - 1, y)) || (x + 1 < kWidth && !onObject(x + 1, y)) ||
                 (y > 0 && !onObject(x, y - 1)) || (y + 1 < kHeight && !onObject(x, y + 1))) {
        shown = kOutlineColour;
        ++outline;
      }
      want.insert(want.end(), {shown.r, shown.g, shown.b});
    }
  }
  // The ball's outline runs all round it; most of the picture is background.
  EXPECT_GT(outline, 150);
  EXPECT_GT(dimmed, kWidth * kHeight / 3);
  // The last frame reaches the server just after the files are written.
  std::vector<uint8_t> shot;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    shot = screenshot(kWidth, kHeight);
  } while (shot != want && std::chrono::steady_clock::now() < deadline &&
           (std::this_thread::sleep_for(std::chrono::milliseconds(50)), true));
  ASSERT_EQ(shot.size(), want.size());
  int differing = 0;
  for (size_t i = 0; i < want.size(); i += 3) {
    if (shot[i] != want[i] || shot[i + 1] != want[i + 1] || shot[i + 2] != want[i + 2]) {
      if (++differing <= 5) {
        ADD_FAILURE() << "window pixel " << (i / 3) % kWidth << "," << (i / 3) / kWidth << " is "
                      << int(shot[i]) << "," << int(shot[i + 1]) << "," << int(shot[i + 2])
                      << " instead of " << int(want[i]) << "," << int(want[i + 1]) << ","
                      << int(want[i + 2]);
      }
    }
  }
  EXPECT_EQ(differing, 0);
  quit();
  // The next round starts without seeds.
  for (const char* name : {"example_seeds.bmp", "example_mask.bmp", "combexample_mask.bmp"}) {
    std::remove(at(name).c_str());
  }
  stopServer();
  }
}

TEST_F(PaintWindowTest, OpensOneToOneWhenTheImageFitsElseScaledToTheScreen) {
  const struct {
    const char* screen;
    const char* geometry;
  } cases[] = {
      {"320x240x24", "160x120"},
      // 112x72 is left beside the frame margin: 72/120 of the image.
      {"160x120x24", "96x72"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    startServer(c.screen);
    openPaint({kExample});
    const std::string shape = xdotool({"getwindowgeometry", "--shell", window_});
    const std::string geometry(c.geometry);
    const std::string width = geometry.substr(0, geometry.find('x'));
    const std::string height = geometry.substr(geometry.find('x') + 1);
    EXPECT_NE(shape.find("WIDTH=" + width + "\n"), std::string::npos) << shape;
    EXPECT_NE(shape.find("HEIGHT=" + height + "\n"), std::string::npos) << shape;
    quit();
    XCloseDisplay(display_);
    display_ = nullptr;
    server_.stop();
  }
}

TEST_F(PaintWindowTest, QuittingWithUnwrittenSeedsAsksASecondTime) {
  for (const char* quitKey : {"q", "Escape"}) {
    SCOPED_TRACE(quitKey);
    startServer();
    openPaint({kExample});
    perform(stroke(1, kBallStroke));
    perform(stroke(3, kFrame));
    xdotool({"key", quitKey});
    const std::string asked = waitForTitle(
        [](const std::string& t) { return contains(t, "seeds not written: q again quits"); });
    EXPECT_TRUE(contains(asked, "seeds not written: q again quits")) << asked;
    EXPECT_EQ(waitpid(program_, nullptr, WNOHANG), 0) << "quit at the first " << quitKey;
    // Another key takes the question back; then two in a row quit.
    xdotool({"key", "bracketright"});
    EXPECT_FALSE(contains(waitForTitle([](const std::string& t) { return contains(t, "brush 4"); }),
                          "q again"));
    xdotool({"key", quitKey});
    waitForTitle([](const std::string& t) { return contains(t, "q again quits"); });
    EXPECT_EQ(waitpid(program_, nullptr, WNOHANG), 0);
    xdotool({"key", quitKey});
    const ProcessOutcome o = finish(program_);
    program_ = -1;
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(testsupport::fileExists(at("example_seeds.bmp")));
    EXPECT_FALSE(testsupport::fileExists(at("example_mask.bmp")));
    stopServer();
  }
}

// --- Errors --------------------------------------------------------------------

TEST_F(PaintWindowTest, ErrorsAreOneLineAndStatusOne) {
  startServer();
  std::ofstream(at("text.bmp")) << "not an image";
  {
    ImagePtr small(createImage(IMAGE_RGBA, 3, 2));
    std::memset(small->pixels, 0, 24);
    ASSERT_EQ(saveImage(at("small.bmp").c_str(), small.get()), 0);
  }
  const std::string noServer = ":" + std::to_string(std::stoi(server_.display().substr(1)) + 1000);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string display;
    std::string line;  // the whole of stderr, or its start when it ends in "..."
  } cases[] = {
      {"no DISPLAY", {kExample}, "", "Error: cannot open a window: ..."},
      {"no server on DISPLAY", {kExample}, noServer, "Error: cannot open a window: ..."},
      {"image missing", {at("none.bmp")}, server_.display(),
       "Error: " + at("none.bmp") + ": no such file\n"},
      {"image not an image", {at("text.bmp")}, server_.display(),
       "Error: " + at("text.bmp") + ": not an image in a format this tool reads\n"},
      {"seeds not an image", {kExample, "text.bmp"}, server_.display(),
       "Error: text.bmp: not an image in a format this tool reads\n"},
      {"seeds of another size", {kExample, "small.bmp"}, server_.display(),
       "Error: the seed image is 3x2 but the image is 160x120\n"},
      {"lambda not finite", {kExample, "s.bmp", "r.bmp", "inf"}, server_.display(),
       "Error: lambda is not a finite number\n"},
  };
  for (const auto& c : cases) {
    const ProcessOutcome o = runPaint(c.args, c.display);
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.out, "") << c.name;
    const std::string line(c.line);
    if (line.size() > 3 && line.compare(line.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(o.err.compare(0, line.size() - 3, line, 0, line.size() - 3), 0) << c.name << ": " << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.name << ": " << o.err;
      EXPECT_EQ(o.err.back(), '\n') << c.name;
    } else {
      EXPECT_EQ(o.err, line) << c.name;
    }
  }
  // Nothing was written by any of them.
  EXPECT_FALSE(testsupport::fileExists(at("example_seeds.bmp")));
  EXPECT_FALSE(testsupport::fileExists(at("s.bmp")));
}

TEST_F(PaintWindowTest, UsageWithoutAnImage) {
  const ProcessOutcome o = runPaint({}, "");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "mirtel-paint: paint the seeds on the image and watch the cut follow\n"
            "Use: mirtel-paint [--model=colour] IMAGE [SEEDS] [RESULT] [lambda] [sigma]\n");
  EXPECT_EQ(o.err, "");
  // An option it does not take: the tool's line, before any window.
  const ProcessOutcome bad = runPaint({"--model=blue", kExample}, "");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: malformed option --model=blue: the model is grey or colour\n");
}

// --- The rectangle start ---------------------------------------------------------

TEST_F(PaintWindowTest, RectangleMakesTheOutsideBackgroundAndCutsWithTheColourModel) {
  startServer();
  openPaint({kExample});
  xdotool({"key", "r"});
  perform(stroke(1, {{40, 30}, {90, 70}, {120, 90}}));
  perform(key("w"));
  ASSERT_TRUE(waitForFiles({"example_seeds.bmp", "example_mask.bmp", "combexample_mask.bmp"}));
  EXPECT_TRUE(contains(title(), " - colour model, ")) << title();
  // Pixels whose centres lie in the rectangle between the image points
  // under the pointer (40.5, 89.5) and (120.5, 29.5) stay free.
  const std::vector<uint8_t> seeds = redOf(at("example_seeds.bmp"));
  ASSERT_EQ(seeds.size(), size_t(kWidth * kHeight));
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= 40 && x <= 120 && y >= 29 && y <= 89;
      wrong += seeds[size_t(x + kWidth * y)] != (inside ? 0 : 128);
    }
  }
  EXPECT_EQ(wrong, 0);
  // What the tool writes with the colour model for these seeds; the ball
  // inside the rectangle is found.
  const ProcessOutcome tool = finish(spawn(
      MIRTEL_EXECUTABLE, {"--model=colour", kExample, "example_seeds.bmp", "tool.bmp"}, ""));
  ASSERT_EQ(tool.status, 0) << tool.out << tool.err;
  EXPECT_EQ(testsupport::readText(at("example_mask.bmp")), testsupport::readText(at("tool.bmp")));
  const std::vector<uint8_t> mask = redOf(at("example_mask.bmp"));
  ASSERT_EQ(mask.size(), size_t(kWidth * kHeight));
  EXPECT_EQ(mask[80 + kWidth * 60], 255);
  EXPECT_EQ(mask[45 + kWidth * 85], 0);
  // Undone as one step: no seed left.
  perform(key("z"));
  perform(key("w"));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::vector<uint8_t> after;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = redOf(at("example_seeds.bmp"));
  } while (std::count(after.begin(), after.end(), 128) != 0 &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(std::count(after.begin(), after.end(), 0), kWidth * kHeight);
  quit();
}

// --- Cuts that take a while --------------------------------------------------------

// A noisy picture on which one cut takes well over half a second: its
// region term weighed a quarter, so that the boundary's cost moves much
// flow (at lambda 1 a cut took 0.44 s on 15 cores, at 0.25 2.2 s).
constexpr int kNoiseSide = 640;
constexpr const char* kNoiseLambda = "0.25";

void writeNoise(const std::string& name) {
  ImagePtr image(createImage(IMAGE_RGBA, kNoiseSide, kNoiseSide));
  ASSERT_NE(image, nullptr);
  testsupport::Random random{18};
  for (int64_t i = 0; i < int64_t{kNoiseSide} * kNoiseSide; ++i) {
    const uint64_t r = random.next();
    uint8_t* p = image->pixels + 4 * i;
    p[0] = uint8_t(r);
    p[1] = uint8_t(r >> 8);
    p[2] = uint8_t(r >> 16);
    p[3] = 255;
  }
  ASSERT_EQ(saveImage(name.c_str(), image.get()), 0);
}

bool cutting(const std::string& title) { return contains(title, " - cutting"); }

// The noise picture shown 1:1 with an object and a background stroke: its
// first cut takes half a second or more. True once the title says it runs.
bool PaintWindowTest::startCutOnNoise() {
  writeNoise(at("noise.bmp"));
  startServer("800x800x24");
  openPaint({"noise.bmp", "noise_seeds.bmp", "noise_mask.bmp", kNoiseLambda, "1"});
  perform(stroke(1, {{100, 300}, {540, 320}}));
  perform(stroke(3, {{10, 10}, {630, 10}}));
  return cutting(waitForTitle(cutting));
}

TEST_F(PaintWindowTest, AnswersKeysWhileACutRuns) {
  ASSERT_TRUE(startCutOnNoise());
  xdotool({"key", "bracketright"});
  const std::string answered =
      waitForTitle([](const std::string& t) { return contains(t, "brush 4"); });
  EXPECT_TRUE(contains(answered, "brush 4")) << answered;
  // Answered while the cut still ran, and that cut took half a second or more.
  EXPECT_TRUE(cutting(answered)) << answered;
  const std::string done = waitForTitle([](const std::string& t) { return !cutting(t); });
  const size_t cut = done.find(", cut ");
  ASSERT_NE(cut, std::string::npos) << done;
  EXPECT_GE(std::atof(done.c_str() + cut + 6), 500.0) << done;
  perform(key("w"));
  ASSERT_TRUE(waitForFiles({"noise_seeds.bmp", "noise_mask.bmp", "combnoise_mask.bmp"}));
  quit();
}

// The pointer as the server shows it over the window.
struct PointerPicture {
  int width = 0, height = 0, hotX = 0, hotY = 0;
  std::vector<unsigned long> argb;
};

TEST_F(PaintWindowTest, ThePointerShowsTheBrushAtTheZoom) {
  startServer("800x600x24");
  int event = 0, error = 0;
  ASSERT_TRUE(XFixesQueryExtension(display_, &event, &error));
  openPaint({kExample});  // shown 1:1, brush radius 3
  xdotool({"mousemove", "--window", window_, "80", "60"});
  const auto pointer = [&] {
    PointerPicture p;
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (image == nullptr) return p;
    p.width = image->width, p.height = image->height, p.hotX = image->xhot, p.hotY = image->yhot;
    p.argb.assign(image->pixels, image->pixels + size_t(image->width) * image->height);
    XFree(image);
    return p;
  };
  // Waits until the pointer is `wanted`'s picture.
  const auto expectPointer = [&](const CursorPicture& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    PointerPicture p = pointer();
    while (p.width != wanted.width && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      p = pointer();
    }
    ASSERT_EQ(p.width, wanted.width);
    ASSERT_EQ(p.height, wanted.height);
    EXPECT_EQ(p.hotX, wanted.hotX);
    EXPECT_EQ(p.hotY, wanted.hotY);
    // Opaque white on the ring's outer pixels, opaque black inside them.
    for (size_t i = 0; i < p.argb.size(); ++i) {
      const uint8_t* rgba = wanted.rgba.data() + 4 * i;
      const unsigned long argb = p.argb[i] & 0xFFFFFFFFul;
      const unsigned long expected = (unsigned long)rgba[3] << 24 | (unsigned long)rgba[0] << 16 |
                                     (unsigned long)rgba[1] << 8 | rgba[2];
      ASSERT_EQ(argb, expected) << "pixel " << i;
    }
  };
  expectPointer(brushCursor(3, 1.0));
  xdotool({"key", "bracketright"});
  expectPointer(brushCursor(4, 1.0));
  // A wheel step in at the pointer.
  xdotool({"click", "4"});
  expectPointer(brushCursor(4, steppedScale(1.0, 1)));
  // Drawing a rectangle takes a crosshair.
  xdotool({"key", "r"});
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pointer().width == brushCursor(4, steppedScale(1.0, 1)).width &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(pointer().width, brushCursor(4, steppedScale(1.0, 1)).width);
  xdotool({"key", "Escape"});
  expectPointer(brushCursor(4, steppedScale(1.0, 1)));
  quit();
}

TEST_F(PaintWindowTest, StrokeDuringACutEndsWithTheCutOfTheFinalSeeds) {
  ASSERT_TRUE(startCutOnNoise());
  // Both while the first cut runs: the second cancels what the first started.
  perform(stroke(3, {{10, 630}, {630, 630}}));
  EXPECT_TRUE(cutting(title()));
  perform(stroke(1, {{100, 120}, {140, 120}}));
  // `w`, and `q` at once: the results of the final cut are written, then
  // the window goes.
  perform(key("w"));
  xdotool({"key", "q"});
  const ProcessOutcome o = finish(program_);
  program_ = -1;
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ASSERT_TRUE(testsupport::fileExists(at("combnoise_mask.bmp")));
  const std::vector<uint8_t> seeds = redOf(at("noise_seeds.bmp"));
  EXPECT_GT(std::count(seeds.begin(), seeds.end(), 255), 1000);
  EXPECT_GT(std::count(seeds.begin(), seeds.end(), 128), 1000);
  const ProcessOutcome tool =
      finish(spawn(MIRTEL_EXECUTABLE,
                   {"noise.bmp", "noise_seeds.bmp", "tool.bmp", kNoiseLambda, "1"}, ""));
  ASSERT_EQ(tool.status, 0) << tool.out << tool.err;
  EXPECT_EQ(testsupport::readText(at("noise_mask.bmp")), testsupport::readText(at("tool.bmp")));
  EXPECT_EQ(testsupport::readText(at("combnoise_mask.bmp")),
            testsupport::readText(at("combtool.bmp")));
}

// A frame in which only seeds or marks changed draws the picture again just
// where they did, over the last frame's copy: what it shows must be what a
// whole frame shows, also shrunk, where filtering spreads a pixel's change.
TEST_F(PaintWindowTest, ChangesDrawnInPlaceShowWhatAWholeFrameShows) {
  // A stroke, then the frame on the screen once its cut is: the same as
  // after whole frames (each view is one; the fourth is the first view
  // again, once its message is gone).
  const auto expectStrokeDrawnAsWholeFrame = [&](const Action& stroke) {
    const std::vector<uint8_t> before = screenshot(kWidth, kHeight);
    perform(stroke);
    const auto shown = std::chrono::steady_clock::now() + kPatience;
    while (screenshot(kWidth, kHeight) == before && std::chrono::steady_clock::now() < shown) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The cut of a picture this small takes milliseconds; the title follows
    // the frame that shows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    waitForTitle([](const std::string& t) { return contains(t, ", cut ") && !cutting(t); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<uint8_t> inPlace = screenshot(kWidth, kHeight);
    ASSERT_TRUE(inPlace != before) << "the stroke is not shown";
    for (int i = 0; i < 4; ++i) perform(key("v"));
    std::vector<uint8_t> whole;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      whole = screenshot(kWidth, kHeight);
    } while (whole != inPlace && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(whole.size(), inPlace.size());
    int differing = 0;
    for (size_t i = 0; i < whole.size(); i += 3) {
      differing += whole[i] != inPlace[i] || whole[i + 1] != inPlace[i + 1] ||
                   whole[i + 2] != inPlace[i + 2];
    }
    EXPECT_EQ(differing, 0);
  };
  for (const char* side : {"", "37"}) {
    SCOPED_TRACE(side);
    tileSide_ = side;
    startServer();
    openPaint({kExample});
    // Shrunk by a step: a pixel's change spreads to its window pixel's
    // neighbours.
    perform(wheel({80, 60}, -1));
    // The ball's stroke and a frame at this zoom (the picture now spans
    // x 24 to 136, y 18 to 102).
    perform(stroke(1, {{66, 60}, {80, 61}, {94, 60}}));
    perform(stroke(3, {{27, 21}, {133, 21}, {133, 99}, {27, 99}, {27, 21}}));
    // The first cut is a whole frame; then a short stroke near the top on
    // background (its seeds alone change) and one on the ball, each drawn
    // in place.
    waitForTitle([](const std::string& t) { return contains(t, ", cut ") && !cutting(t); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    expectStrokeDrawnAsWholeFrame(stroke(3, {{40, 27}, {60, 28}}));
    expectStrokeDrawnAsWholeFrame(stroke(1, {{78, 52}, {82, 68}}));
    // The seeds are not written: the first `q` asks.
    xdotool({"key", "q"});
    waitForTitle([](const std::string& t) { return contains(t, "q again quits"); });
    quit();
    stopServer();
  }
}

// --- Help, messages, large pictures -------------------------------------------------

// Pixels that are white in `after` and not in `before`.
int newWhite(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  int count = 0;
  for (size_t i = 0; i + 2 < after.size() && i + 2 < before.size(); i += 3) {
    const bool white = after[i] == 255 && after[i + 1] == 255 && after[i + 2] == 255;
    const bool was = before[i] == 255 && before[i + 1] == 255 && before[i + 2] == 255;
    count += white && !was;
  }
  return count;
}

TEST_F(PaintWindowTest, HelpShownAndHidden) {
  // The example three times as large: a window with room for the help.
  std::vector<uint8_t> plain;  // the picture as the window shows it at 1:1
  {
    ImagePtr example(loadImage(kExample.c_str()));
    ASSERT_NE(example, nullptr);
    ImagePtr large(createImage(IMAGE_RGBA, 3 * kWidth, 3 * kHeight));
    ASSERT_NE(large, nullptr);
    for (int y = 0; y < 3 * kHeight; ++y) {
      for (int x = 0; x < 3 * kWidth; ++x) {
        std::memcpy(large->pixels + 4 * (x + 3 * kWidth * y),
                    example->pixels + 4 * (x / 3 + kWidth * (y / 3)), 4);
      }
    }
    ASSERT_EQ(saveImage(at("large.bmp").c_str(), large.get()), 0);
    for (int row = 0; row < 3 * kHeight; ++row) {
      for (int x = 0; x < 3 * kWidth; ++x) {
        const uint8_t* p = large->pixels + 4 * (x + 3 * kWidth * (3 * kHeight - 1 - row));
        plain.insert(plain.end(), {p[0], p[1], p[2]});
      }
    }
  }
  startServer("800x600x24");
  openPaint({at("large.bmp")});
  const auto drawn = std::chrono::steady_clock::now() + kPatience;
  while (screenshot(480, 360) != plain && std::chrono::steady_clock::now() < drawn) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(screenshot(480, 360) == plain) << "the picture is not shown 1:1";
  for (const char* helpKey : {"h", "F1"}) {
    SCOPED_TRACE(helpKey);
    xdotool({"key", helpKey});
    std::vector<uint8_t> shown;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shown = screenshot(480, 360);
    } while (newWhite(plain, shown) < 2000 && std::chrono::steady_clock::now() < deadline);
    // Twenty lines of white letters.
    EXPECT_GE(newWhite(plain, shown), 2000);
    xdotool({"key", helpKey});
    std::vector<uint8_t> hidden;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      hidden = screenshot(480, 360);
    } while (hidden != plain && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(hidden == plain);
  }
  quit();
}

TEST_F(PaintWindowTest, SeedWarningsArePrintedAndShown) {
  // The example's seeds without their background: the tool warns.
  {
    ImagePtr seeds(loadImage(kExampleSeeds.c_str()));
    ASSERT_NE(seeds, nullptr);
    for (int i = 0; i < seeds->width * seeds->height; ++i) {
      if (seeds->pixels[4 * i] != 255) seeds->pixels[4 * i] = 0;
    }
    ASSERT_EQ(saveImage(at("object_only.bmp").c_str(), seeds.get()), 0);
  }
  startServer("800x600x24");
  openPaint({kExample, "object_only.bmp"});
  // The line at the bottom of the window, in white letters.
  ImagePtr image(loadImage(kExample.c_str()));
  std::vector<uint8_t> picture;
  for (int row = 0; row < kHeight; ++row) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = image->pixels + 4 * (x + kWidth * (kHeight - 1 - row));
      picture.insert(picture.end(), {p[0], p[1], p[2]});
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int letters = 0;
  do {
    letters = std::max(letters, newWhite(picture, screenshot(kWidth, kHeight)));
  } while (letters < 100 && std::chrono::steady_clock::now() < deadline);
  EXPECT_GE(letters, 100);
  xdotool({"key", "q"});
  const ProcessOutcome o = finish(program_);
  program_ = -1;
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "Warning: the seed image marks no background pixels (red 128)\n");
}

TEST_F(PaintWindowTest, ShowsAPictureWiderThanTheTextureLimit) {
  GLint largest = 0;
  {
    GlxWindow gl;
    std::string why;
    ASSERT_TRUE(gl.start(16, &why)) << why;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  }
  ASSERT_GT(largest, 0);
  // Green up to the limit, magenta in the 64 columns beyond it.
  const int width = largest + 64, height = 256;
  {
    ImagePtr wide(createImage(IMAGE_RGBA, width, height));
    ASSERT_NE(wide, nullptr);
    for (int64_t i = 0; i < int64_t{width} * height; ++i) {
      const bool beyond = i % width >= largest;
      uint8_t* p = wide->pixels + 4 * i;
      p[0] = beyond ? 255 : 0;
      p[1] = beyond ? 0 : 255;
      p[2] = beyond ? 255 : 0;
      p[3] = 255;
    }
    ASSERT_EQ(saveImage(at("wide.bmp").c_str(), wide.get()), 0);
  }
  startServer("1024x400x24");
  openPaint({at("wide.bmp")});
  // At 1:1 with the right edge in the middle of the window: the magenta
  // columns, then the window's background.
  perform(resize(400, 100));
  xdotool({"key", "1"});
  const int panBy = -(width / 2 - 32);
  for (int moved = 0; moved > panBy;) {
    const int step = std::max(panBy - moved, -300);
    perform(pan({{350, 50}, {350 + step, 50}}));
    moved += step;
  }
  std::vector<uint8_t> shot;
  const auto isMagenta = [&](int x, int y) {
    const uint8_t* p = shot.data() + 3 * (x + 400 * y);
    return p[0] == 255 && p[1] == 0 && p[2] == 255;
  };
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shot = screenshot(400, 100);
  } while (!isMagenta(200, 50) && std::chrono::steady_clock::now() < deadline);
  // The image's right edge is at window x 200 + 32: green, magenta, grey.
  int green = 0, magenta = 0, beyond = 0;
  for (int x = 0; x < 400; ++x) {
    const uint8_t* p = shot.data() + 3 * (x + 400 * 50);
    green += p[0] == 0 && p[1] == 255 && p[2] == 0;
    magenta += isMagenta(x, 50);
    beyond += p[1] != 255 && !isMagenta(x, 50);
  }
  EXPECT_EQ(green, 200 - 32);
  EXPECT_EQ(magenta, 64);
  EXPECT_EQ(beyond, 400 - 200 - 32);
  quit();
}

}  // namespace
