#include "paint/paint_window.h"

// Shaders and the texture calls of OpenGL 2 and later come from the
// library's own exports.
#define GL_GLEXT_PROTOTYPES 1
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "text/read_number.h"
#include "image/gl_texture.h"
#include "paint/bitmap_font.h"
#include "paint/cut_worker.h"
#include "paint/overlay.h"
#include "paint/view.h"
#include "text/messages.h"

namespace {

using Clock = std::chrono::steady_clock;

// GLFW reports why a call failed through this callback only.
std::string lastGlfwError;

void keepGlfwError(int /*code*/, const char* description) {
  lastGlfwError = description != nullptr ? description : "unknown error";
}

// Tiles stay well below the usual texture limits, so that a stroke's
// upload and the first mipmaps stay small; MIRTEL_PAINT_TILE makes them
// smaller still (the tests use it to see many tiles on a small picture).
constexpr int32_t kTileSide = 4096;

// The views `v` cycles through.
enum ViewMode { kDimmed, kOutline, kCutOut, kSeedsOnly, kViewCount };
const char* const kViewNames[kViewCount] = {"dimmed background", "outline",
                                            "cut-out on checkerboard", "seeds only"};
const double kOpacities[] = {1.0, 0.75, 0.5, 0.25, 0.0};
constexpr int kOpacityCount = sizeof kOpacities / sizeof kOpacities[0];

// l and s halve and double; below this they go to 0, and from 0 back to it.
constexpr double kSmallestStep = 1.0 / 1024;

const char kHelpText[] =
    "mirtel-paint keys\n"
    "\n"
    "left drag         object seeds\n"
    "right drag        background seeds\n"
    "shift + drag      erase\n"
    "middle drag       pan (or space + left drag)\n"
    "wheel             zoom at the pointer\n"
    "0 / 1             fit the window / 1:1\n"
    "r + left drag     rectangle: outside is background,\n"
    "                  colour model\n"
    "[ ]               brush smaller / larger\n"
    "z / y             undo / redo\n"
    "c                 clear all seeds\n"
    "l L / s S         lambda / sigma halved / doubled\n"
    "e / E             type lambda / sigma\n"
    "m                 grey or colour model\n"
    "v                 view: dimmed, outline, cut-out, seeds\n"
    "o                 overlay opacity\n"
    "w                 write seeds, mask and composite\n"
    "q / Esc           quit (twice when seeds are unwritten)\n"
    "h / F1            this help";

const char kVertexShader[] =
    "void main() {\n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "  gl_Position = ftransform();\n"
    "}\n";

// Picture, seeds (luminance: object, alpha: background) and the cut's marks
// (luminance: object, alpha: outline) composed per pixel. At full opacity
// the dimmed view is makeOverlay's picture to the bit.
const char kFragmentShader[] =
    "uniform sampler2D pictureTexture;\n"
    "uniform sampler2D seedTexture;\n"
    "uniform sampler2D markTexture;\n"
    "uniform int view;\n"
    "uniform float opacity;\n"
    "uniform bool hasCut;\n"
    "void main() {\n"
    "  vec2 at = gl_TexCoord[0].st;\n"
    "  vec3 c = texture2D(pictureTexture, at).rgb;\n"
    "  vec4 seed = texture2D(seedTexture, at);\n"
    "  vec4 mark = texture2D(markTexture, at);\n"
    "  vec3 base = c;\n"
    "  vec3 shown = c;\n"
    "  if (hasCut && view == 0) {\n"
    "    vec3 dim = floor(floor(c * 255.0 + 0.5) / 3.0) / 255.0;\n"
    "    shown = mix(dim, c, mark.r);\n"
    "    shown = mix(shown, vec3(1.0, 1.0, 0.0), mark.a);\n"
    "  } else if (hasCut && view == 1) {\n"
    "    shown = mix(c, vec3(1.0, 1.0, 0.0), mark.a);\n"
    "  } else if (hasCut && view == 2) {\n"
    "    vec2 cell = floor(gl_FragCoord.xy / 8.0);\n"
    "    vec3 board = vec3(mod(cell.x + cell.y, 2.0) * 0.2 + 0.6);\n"
    "    base = mix(board, c, mark.r);\n"
    "    shown = base;\n"
    "  }\n"
    "  shown = mix(shown, vec3(1.0, 0.0, 0.0), seed.r);\n"
    "  shown = mix(shown, vec3(0.0, 128.0 / 255.0, 1.0), seed.a);\n"
    "  gl_FragColor = vec4(mix(base, shown, opacity), 1.0);\n"
    "}\n";

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// One piece of the picture, each texture exactly its size.
struct Tile {
  int32_t x = 0, y = 0, width = 0, height = 0;  // in image pixels, y up
  GLuint picture = 0, seeds = 0, marks = 0;
};

struct Message {
  std::string text;
  Clock::time_point until;
};

class PaintWindow {
 public:
  PaintWindow(PaintSession* session, std::FILE* err) : session_(session), err_(err) {}
  ~PaintWindow();

  // Opens the window; false after printing the error line.
  bool open();
  void run();

 private:
  static PaintWindow* of(GLFWwindow* window) {
    return static_cast<PaintWindow*>(glfwGetWindowUserPointer(window));
  }
  static void onButton(GLFWwindow* window, int button, int action, int mods);
  static void onCursor(GLFWwindow* window, double x, double y);
  static void onScroll(GLFWwindow* window, double x, double y);
  static void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);
  static void onCharacter(GLFWwindow* window, unsigned int codepoint);
  static void onClose(GLFWwindow* window);
  static void onRedraw(GLFWwindow* window) { of(window)->redraw_ = true; }
  static void onResize(GLFWwindow* window, int, int);

  bool makeProgram();
  bool makeTiles();
  void uploadSeeds(const SeedPainter::Rect& rect);
  void uploadMarks(const std::vector<uint8_t>& marks, const SeedPainter::Rect& rect);
  void takeDelivery();
  void requestCutIfDue();
  void updateCursor();
  void saveIfDue();

  // The pointer in framebuffer pixels (the centre of its pixel), and the
  // image position under it.
  void pointer(double* x, double* y) const;
  void pointerInImage(double* x, double* y) const;
  void fit();
  void character(unsigned int codepoint);
  void askToQuit();
  void setLambda(double lambda);
  void setSigma(double sigma);
  void settingsChanged();
  void typedEntryDone();
  void say(const std::string& text, double seconds = 4.0);
  std::string statusText() const;
  std::string title() const;
  bool animating() const;

  void draw();
  void drawPicture(int width, int height);
  void drawText(const std::string& text, int x, int y, int scale, bool fromBottom, int height);
  void drawRectangle(int height);
  void copyPicture(int width, int height);
  void drawPictureCopy(int width, int height);
  void redrawChanged(int width, int height);
  void windowCorners(const SeedPainter::Rect& rect, double* left, double* top, double* right,
                     double* bottom) const;

  PaintSession* session_;
  std::FILE* err_;
  GLFWwindow* window_ = nullptr;
  std::unique_ptr<CutWorker> worker_;
  GLuint program_ = 0, vertexShader_ = 0, fragmentShader_ = 0;
  std::vector<Tile> tiles_;
  GLuint textTexture_ = 0;

  Zoom zoom_;
  bool fitted_ = true;  // refit on resize until the user zooms or pans
  // Where the last pointer event was, in window units: a button event
  // carries no position, and asking the server for one would give where the
  // pointer is now, not where it was when the button went down.
  double pointerX_ = 0, pointerY_ = 0;
  int stroke_ = -1;    // the button painting the stroke in progress
  int panning_ = -1;   // the button panning
  bool spaceHeld_ = false;
  bool rectangleArmed_ = false;  // `r` was pressed: the next left drag
  bool rectangling_ = false;
  // The pointer shows the brush at the zoom; remade when either changes.
  GLFWcursor* cursor_ = nullptr;
  bool cursorMade_ = false;
  int32_t cursorRadius_ = 0;
  double cursorScale_ = 0;
  bool cursorCross_ = false;
  double rectangleX0_ = 0, rectangleY0_ = 0, rectangleX1_ = 0, rectangleY1_ = 0;

  int view_ = kDimmed;
  int opacity_ = 0;
  bool help_ = false;
  std::string entry_;           // typed text; entryFor_ names the setting
  const char* entryFor_ = nullptr;
  bool quitAsked_ = false;
  bool quitWhenWritten_ = false;

  bool cutWanted_ = false;
  bool requested_ = false;  // a request went out: lastRequest_ is valid
  CutSnapshot lastRequest_;
  Clock::time_point cutStart_;
  bool hasCut_ = false;       // marks of a finished cut are on the textures
  // The latest request's cut is not on the screen yet.
  bool awaitingCut_ = false;
  bool savePending_ = false;  // `w`: the results wait for the current cut
  bool redraw_ = true;
  Clock::time_point resizedAt_;
  Clock::time_point nextTick_;
  std::vector<Message> messages_;
  std::string title_;
  std::string textShown_;
  int textScale_ = 0;
  int textWidth_ = 0, textHeight_ = 0;

  // The picture as last drawn, window-sized: a frame in which only the
  // text or the rectangle changes copies it instead of sampling the tiles
  // again (the costly part of a frame in software GL, 35 to 50 ms on a
  // 1232 x 924 window), and one in which only uploads changed samples
  // them again just where they did: a stroke's frames, on which the cut
  // it asks for waits.
  struct PictureKey {
    double scale = 0, left = 0, top = 0;
    int view = -1, opacity = -1, width = 0, height = 0;
    bool hasCut = false;
    uint64_t uploads = 0;
    bool sameView(const PictureKey& o) const {
      return scale == o.scale && left == o.left && top == o.top && view == o.view &&
             opacity == o.opacity && width == o.width && height == o.height &&
             hasCut == o.hasCut;
    }
    bool operator==(const PictureKey& o) const { return sameView(o) && uploads == o.uploads; }
  };
  GLuint pictureCopy_ = 0;
  PictureKey copied_;
  uint64_t uploads_ = 0;  // texture uploads so far
  SeedPainter::Rect uploadedSinceCopy_;  // image pixels the uploads since the copy changed
};

PaintWindow::~PaintWindow() {
  // The worker wakes the event loop: it ends before GLFW does.
  worker_.reset();
  if (window_ != nullptr) {
    for (const Tile& tile : tiles_) {
      const GLuint names[] = {tile.picture, tile.seeds, tile.marks};
      glDeleteTextures(3, names);
    }
    if (textTexture_ != 0) glDeleteTextures(1, &textTexture_);
    if (pictureCopy_ != 0) glDeleteTextures(1, &pictureCopy_);
    if (program_ != 0) glDeleteProgram(program_);
    if (vertexShader_ != 0) glDeleteShader(vertexShader_);
    if (fragmentShader_ != 0) glDeleteShader(fragmentShader_);
    glfwDestroyWindow(window_);
  }
  if (cursor_ != nullptr) glfwDestroyCursor(cursor_);
  glfwTerminate();
}

bool PaintWindow::makeProgram() {
  const auto compile = [](GLenum kind, const char* source, GLuint* shader) {
    *shader = glCreateShader(kind);
    glShaderSource(*shader, 1, &source, nullptr);
    glCompileShader(*shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(*shader, GL_COMPILE_STATUS, &ok);
    return ok == GL_TRUE;
  };
  if (!compile(GL_VERTEX_SHADER, kVertexShader, &vertexShader_) ||
      !compile(GL_FRAGMENT_SHADER, kFragmentShader, &fragmentShader_)) {
    return false;
  }
  program_ = glCreateProgram();
  glAttachShader(program_, vertexShader_);
  glAttachShader(program_, fragmentShader_);
  glLinkProgram(program_);
  GLint ok = GL_FALSE;
  glGetProgramiv(program_, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) return false;
  glUseProgram(program_);
  glUniform1i(glGetUniformLocation(program_, "pictureTexture"), 0);
  glUniform1i(glGetUniformLocation(program_, "seedTexture"), 1);
  glUniform1i(glGetUniformLocation(program_, "markTexture"), 2);
  glUseProgram(0);
  return true;
}

bool PaintWindow::makeTiles() {
  const Image* image = session_->image();
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  int32_t side = std::min<int32_t>(largest, kTileSide);
  if (const char* forced = std::getenv("MIRTEL_PAINT_TILE")) {
    side = std::clamp<int32_t>(int32_t(readNumber(forced, side)), 1, side);
  }
  for (int32_t y = 0; y < image->height; y += side) {
    for (int32_t x = 0; x < image->width; x += side) {
      Tile tile;
      tile.x = x;
      tile.y = y;
      tile.width = std::min(side, image->width - x);
      tile.height = std::min(side, image->height - y);
      tiles_.push_back(tile);
    }
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, image->width);
  const std::vector<uint8_t> zeros(size_t(side) * size_t(side) * kMarkBytes, 0);
  for (Tile& tile : tiles_) {
    GLuint names[3];
    glGenTextures(3, names);
    tile.picture = names[0];
    tile.seeds = names[1];
    tile.marks = names[2];
    glBindTexture(GL_TEXTURE_2D, tile.picture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, image->width);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, tile.x);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, tile.y);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, tile.width, tile.height, 0,
                 GLenum(imagePixelFormat(image)), GL_UNSIGNED_BYTE, image->pixels);
    // Mipmaps: a picture shrunk to the window is drawn from them.
    glGenerateMipmap(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    for (GLuint name : {tile.seeds, tile.marks}) {
      glBindTexture(GL_TEXTURE_2D, name);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8_ALPHA8, tile.width, tile.height, 0,
                   GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, zeros.data());
    }
    for (GLuint name : names) {
      glBindTexture(GL_TEXTURE_2D, name);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    if (glGetError() == GL_OUT_OF_MEMORY) return false;
  }
  uploadSeeds({0, 0, image->width, image->height});
  return glGetError() != GL_OUT_OF_MEMORY;
}

// Uploads the seeds of `rect` to the tiles it meets, one tile's part at a
// time, so that the staging buffer stays within a tile.
void PaintWindow::uploadSeeds(const SeedPainter::Rect& rect) {
  if (rect.width <= 0) return;
  ++uploads_;
  uploadedSinceCopy_ = SeedPainter::unite(uploadedSinceCopy_, rect);
  const Image* plane = session_->painter().plane();
  std::vector<uint8_t> staged;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (const Tile& tile : tiles_) {
    const int32_t x0 = std::max(rect.x, tile.x), y0 = std::max(rect.y, tile.y);
    const int32_t x1 = std::min(rect.x + rect.width, tile.x + tile.width);
    const int32_t y1 = std::min(rect.y + rect.height, tile.y + tile.height);
    if (x0 >= x1 || y0 >= y1) continue;
    staged.resize(size_t(x1 - x0) * size_t(y1 - y0) * 2);
    uint8_t* to = staged.data();
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* from = plane->pixels + int64_t{plane->width} * y + x0;
      for (int32_t x = x0; x < x1; ++x, ++from, to += 2) {
        to[0] = *from == kObjectSeed ? 255 : 0;
        to[1] = *from == kBackgroundSeed ? 255 : 0;
      }
    }
    glBindTexture(GL_TEXTURE_2D, tile.seeds);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0 - tile.x, y0 - tile.y, x1 - x0, y1 - y0,
                    GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, staged.data());
  }
  redraw_ = true;
}

void PaintWindow::uploadMarks(const std::vector<uint8_t>& marks, const SeedPainter::Rect& rect) {
  if (rect.width <= 0) return;
  ++uploads_;
  uploadedSinceCopy_ = SeedPainter::unite(uploadedSinceCopy_, rect);
  const Image* image = session_->image();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, image->width);
  for (const Tile& tile : tiles_) {
    const int32_t x0 = std::max(rect.x, tile.x), y0 = std::max(rect.y, tile.y);
    const int32_t x1 = std::min(rect.x + rect.width, tile.x + tile.width);
    const int32_t y1 = std::min(rect.y + rect.height, tile.y + tile.height);
    if (x0 >= x1 || y0 >= y1) continue;
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, x0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, y0);
    glBindTexture(GL_TEXTURE_2D, tile.marks);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0 - tile.x, y0 - tile.y, x1 - x0, y1 - y0,
                    GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, marks.data());
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  redraw_ = true;
}

bool PaintWindow::open() {
  const Image* image = session_->image();
  glfwSetErrorCallback(keepGlfwError);
  if (!glfwInit()) {
    std::fprintf(err_, "Error: cannot open a window: %s\n", lastGlfwError.c_str());
    return false;
  }
  double scale = 1.0;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &width, &height);
    if (width > 0 && height > 0) scale = initialScale(image->width, image->height, width, height);
  }
  const int width = std::max(1, int(std::floor(image->width * scale)));
  const int height = std::max(1, int(std::floor(image->height * scale)));
  title_ = session_->title();
  window_ = glfwCreateWindow(width, height, title_.c_str(), nullptr, nullptr);
  if (window_ == nullptr) {
    std::fprintf(err_, "Error: cannot create an OpenGL window: %s\n", lastGlfwError.c_str());
    return false;
  }
  glfwMakeContextCurrent(window_);
  glfwGetCursorPos(window_, &pointerX_, &pointerY_);
  if (!makeProgram()) {
    std::fputs("Error: the OpenGL driver cannot compile the painter's shaders\n", err_);
    return false;
  }
  if (!makeTiles()) {
    std::fputs(kNotEnoughMemory, err_);
    return false;
  }
  fit();

  glfwSetWindowUserPointer(window_, this);
  glfwSetMouseButtonCallback(window_, onButton);
  glfwSetCursorPosCallback(window_, onCursor);
  glfwSetScrollCallback(window_, onScroll);
  glfwSetKeyCallback(window_, onKey);
  glfwSetCharCallback(window_, onCharacter);
  glfwSetWindowCloseCallback(window_, onClose);
  glfwSetWindowRefreshCallback(window_, onRedraw);
  glfwSetFramebufferSizeCallback(window_, onResize);
  worker_.reset(new CutWorker(session_, [] { glfwPostEmptyEvent(); }));

  for (const std::string& line : session_->seedWarnings()) {
    std::fputs(line.c_str(), err_);
    say(line.substr(0, line.size() - 1), 10.0);
  }
  // Starting seeds show their cut at once.
  const Image* plane = session_->painter().plane();
  for (int64_t i = 0, n = int64_t{plane->width} * plane->height; i < n && !cutWanted_; ++i) {
    cutWanted_ = plane->pixels[i] != kNoSeed;
  }
  return true;
}

void PaintWindow::fit() {
  int width = 0, height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  const Image* image = session_->image();
  zoom_ = fitZoom(image->width, image->height, width, height);
  fitted_ = true;
  redraw_ = true;
}

void PaintWindow::onResize(GLFWwindow* window, int, int) {
  PaintWindow* self = of(window);
  if (self->fitted_) self->fit();
  self->redraw_ = true;
  // Frames drawn just after a resize can reach a drawable the server has
  // not yet sized anew (Mesa's software GL): draw a few more.
  self->resizedAt_ = Clock::now();
}

bool PaintWindow::animating() const {
  return awaitingCut_ || !messages_.empty() ||
         Clock::now() - resizedAt_ < std::chrono::milliseconds(500);
}

void PaintWindow::run() {
  while (!glfwWindowShouldClose(window_)) {
    if (redraw_ || cutWanted_) {
      glfwPollEvents();
    } else if (animating()) {
      // The running cut's seconds, the messages' ends and the frames after
      // a resize need a frame now and then; the cut needs the processor
      // more than a busy indicator does.
      const double wait = std::chrono::duration<double>(nextTick_ - Clock::now()).count();
      if (wait > 0) glfwWaitEventsTimeout(wait);
      if (Clock::now() >= nextTick_) {
        redraw_ = true;
        nextTick_ = Clock::now() + std::chrono::milliseconds(250);
      }
    } else {
      glfwWaitEvents();
    }
    takeDelivery();
    uploadSeeds(session_->painter().takeDirty());
    requestCutIfDue();
    saveIfDue();
    const Clock::time_point now = Clock::now();
    const size_t before = messages_.size();
    messages_.erase(std::remove_if(messages_.begin(), messages_.end(),
                                   [&](const Message& m) { return m.until <= now; }),
                    messages_.end());
    if (messages_.size() != before) redraw_ = true;
    if (redraw_) {
      redraw_ = false;
      draw();
    }
    const std::string title = this->title();
    if (title != title_) {
      title_ = title;
      glfwSetWindowTitle(window_, title_.c_str());
    }
    // After the title: a new pointer picture is a round trip to the server.
    updateCursor();
  }
}

void PaintWindow::takeDelivery() {
  CutDelivery delivery;
  if (!worker_->take(&delivery)) return;
  uploadMarks(*delivery.marks, delivery.changed);
  hasCut_ = !delivery.labels.empty();
  awaitingCut_ = delivery.snapshot.revision != lastRequest_.revision ||
                 delivery.snapshot.choice != lastRequest_.choice;
  if (!delivery.error.empty()) std::fputs(delivery.error.c_str(), err_);
  session_->adoptCut(std::move(delivery.labels), delivery.snapshot.revision,
                     delivery.snapshot.choice, delivery.milliseconds, delivery.resumed,
                     delivery.error);
  redraw_ = true;
}

void PaintWindow::requestCutIfDue() {
  if (!cutWanted_ || stroke_ >= 0) return;
  cutWanted_ = false;
  const CutSnapshot snapshot{session_->painter().revision(), session_->choice()};
  if (requested_ && snapshot.revision == lastRequest_.revision &&
      snapshot.choice == lastRequest_.choice) {
    return;
  }
  if (!worker_->request(session_->painter().plane(), snapshot)) {
    std::fputs(kNotEnoughMemory, err_);
    return;
  }
  requested_ = true;
  awaitingCut_ = true;
  lastRequest_ = snapshot;
  cutStart_ = Clock::now();
  redraw_ = true;
}

void PaintWindow::updateCursor() {
  const bool cross = rectangleArmed_ || rectangling_;
  const int32_t radius = session_->painter().radius();
  if (cursorMade_ && cross == cursorCross_ && radius == cursorRadius_ &&
      zoom_.scale == cursorScale_) {
    return;
  }
  cursorMade_ = true;
  cursorCross_ = cross;
  cursorRadius_ = radius;
  cursorScale_ = zoom_.scale;
  CursorPicture picture;
  if (!cross) picture = brushCursor(radius, zoom_.scale);
  GLFWcursor* next = nullptr;
  if (picture.width > 0) {
    GLFWimage image{picture.width, picture.height, picture.rgba.data()};
    next = glfwCreateCursor(&image, picture.hotX, picture.hotY);
  }
  // A brush too wide for a pointer, or a rectangle to draw.
  if (next == nullptr) next = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
  glfwSetCursor(window_, next);
  if (cursor_ != nullptr) glfwDestroyCursor(cursor_);
  cursor_ = next;
}

void PaintWindow::saveIfDue() {
  if (!savePending_) return;
  if (!session_->cutIsCurrent()) {
    // The cut of these seeds is on its way, or failed: only then write.
    const CutSnapshot now{session_->painter().revision(), session_->choice()};
    if (worker_->busy() || stroke_ >= 0) return;
    if (!requested_ || now.revision != lastRequest_.revision || now.choice != lastRequest_.choice) {
      cutWanted_ = true;
      return;
    }
  }
  savePending_ = false;
  std::string error;
  if (!session_->saveResults(&error)) {
    std::fputs(error.c_str(), err_);
    say(error.substr(0, error.find('\n')));
  }
  if (quitWhenWritten_) glfwSetWindowShouldClose(window_, GLFW_TRUE);
}

void PaintWindow::pointer(double* x, double* y) const {
  int windowWidth = 0, windowHeight = 0, width = 0, height = 0;
  glfwGetWindowSize(window_, &windowWidth, &windowHeight);
  glfwGetFramebufferSize(window_, &width, &height);
  // Framebuffer pixels per window unit, above 1 on high-density screens.
  const double unitX = windowWidth > 0 ? double(width) / windowWidth : 1.0;
  const double unitY = windowHeight > 0 ? double(height) / windowHeight : 1.0;
  *x = std::floor(pointerX_ * unitX) + 0.5;
  *y = std::floor(pointerY_ * unitY) + 0.5;
}

void PaintWindow::pointerInImage(double* x, double* y) const {
  double windowX = 0, windowY = 0;
  pointer(&windowX, &windowY);
  windowToImage(zoom_, session_->image()->height, windowX, windowY, x, y);
}

void PaintWindow::onButton(GLFWwindow* window, int button, int action, int mods) {
  PaintWindow* self = of(window);
  SeedPainter& painter = self->session_->painter();
  if (action == GLFW_PRESS) {
    if (self->stroke_ >= 0 || self->panning_ >= 0 || self->rectangling_) return;
    self->quitAsked_ = false;
    if (button == GLFW_MOUSE_BUTTON_MIDDLE ||
        (button == GLFW_MOUSE_BUTTON_LEFT && self->spaceHeld_)) {
      self->panning_ = button;
      return;
    }
    if (button == GLFW_MOUSE_BUTTON_LEFT && self->rectangleArmed_) {
      self->rectangleArmed_ = false;
      self->rectangling_ = true;
      self->pointerInImage(&self->rectangleX0_, &self->rectangleY0_);
      self->rectangleX1_ = self->rectangleX0_;
      self->rectangleY1_ = self->rectangleY0_;
      self->redraw_ = true;
      return;
    }
    uint8_t value = kNoSeed;
    if (button == GLFW_MOUSE_BUTTON_LEFT) {
      value = kObjectSeed;
    } else if (button == GLFW_MOUSE_BUTTON_RIGHT) {
      value = kBackgroundSeed;
    } else {
      return;
    }
    if ((mods & GLFW_MOD_SHIFT) != 0) value = kNoSeed;
    self->stroke_ = button;
    double x = 0, y = 0;
    self->pointerInImage(&x, &y);
    painter.beginStroke(value, x, y);
  } else if (action == GLFW_RELEASE) {
    if (button == self->panning_) {
      self->panning_ = -1;
    } else if (button == self->stroke_) {
      self->stroke_ = -1;
      if (painter.endStroke()) self->cutWanted_ = true;
    } else if (button == GLFW_MOUSE_BUTTON_LEFT && self->rectangling_) {
      self->rectangling_ = false;
      self->pointerInImage(&self->rectangleX1_, &self->rectangleY1_);
      painter.replaceOutside(self->rectangleX0_, self->rectangleY0_, self->rectangleX1_,
                             self->rectangleY1_, kBackgroundSeed);
      // A rectangle leaves the inside unseeded: the colour model finds the
      // object in it.
      self->session_->setModel(PaintModel::COLOUR);
      self->cutWanted_ = true;
      self->redraw_ = true;
    }
  }
}

void PaintWindow::onCursor(GLFWwindow* window, double x, double y) {
  PaintWindow* self = of(window);
  const double lastX = self->pointerX_, lastY = self->pointerY_;
  self->pointerX_ = x;
  self->pointerY_ = y;
  if (self->panning_ >= 0) {
    int windowWidth = 0, width = 0, h = 0;
    glfwGetWindowSize(window, &windowWidth, &h);
    glfwGetFramebufferSize(window, &width, &h);
    const double unit = windowWidth > 0 ? double(width) / windowWidth : 1.0;
    self->zoom_.left += (x - lastX) * unit;
    self->zoom_.top += (y - lastY) * unit;
    self->fitted_ = false;
    self->redraw_ = true;
  } else if (self->rectangling_) {
    self->pointerInImage(&self->rectangleX1_, &self->rectangleY1_);
    self->redraw_ = true;
  } else if (self->stroke_ >= 0) {
    double imageX = 0, imageY = 0;
    self->pointerInImage(&imageX, &imageY);
    self->session_->painter().extendStroke(imageX, imageY);
  }
}

void PaintWindow::onScroll(GLFWwindow* window, double /*x*/, double y) {
  PaintWindow* self = of(window);
  const int steps = y > 0 ? 1 : y < 0 ? -1 : 0;
  if (steps == 0) return;
  double x0 = 0, y0 = 0;
  self->pointer(&x0, &y0);
  self->zoom_ = zoomAround(self->zoom_, steppedScale(self->zoom_.scale, steps), x0, y0);
  self->fitted_ = false;
  self->redraw_ = true;
}

void PaintWindow::onClose(GLFWwindow* window) {
  PaintWindow* self = of(window);
  if (self->session_->unsaved() && !self->quitAsked_) {
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    self->askToQuit();
  }
}

void PaintWindow::askToQuit() {
  if (savePending_) {
    // `w` waits for its cut: the results are written, then the window goes.
    quitWhenWritten_ = true;
    say("writing the mask and the composite, then quitting", 60.0);
    return;
  }
  if (!session_->unsaved() || quitAsked_) {
    glfwSetWindowShouldClose(window_, GLFW_TRUE);
    return;
  }
  quitAsked_ = true;
  redraw_ = true;
}

void PaintWindow::onKey(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/) {
  PaintWindow* self = of(window);
  if (key == GLFW_KEY_SPACE) {
    if (action == GLFW_PRESS) self->spaceHeld_ = true;
    if (action == GLFW_RELEASE) self->spaceHeld_ = false;
    return;
  }
  if (action == GLFW_RELEASE) return;
  self->redraw_ = true;
  if (self->entryFor_ != nullptr) {
    if (key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER) {
      self->typedEntryDone();
    } else if (key == GLFW_KEY_BACKSPACE && !self->entry_.empty()) {
      self->entry_.pop_back();
    } else if (key == GLFW_KEY_ESCAPE) {
      self->entryFor_ = nullptr;
    }
    return;
  }
  if (action != GLFW_PRESS) return;
  if (key == GLFW_KEY_F1) {
    self->help_ = !self->help_;
  } else if (key == GLFW_KEY_ESCAPE) {
    if (self->help_) {
      self->help_ = false;
    } else if (self->rectangleArmed_) {
      self->rectangleArmed_ = false;
    } else {
      self->askToQuit();
    }
  }
}

void PaintWindow::onCharacter(GLFWwindow* window, unsigned int codepoint) {
  of(window)->character(codepoint);
}

void PaintWindow::character(unsigned int codepoint) {
  redraw_ = true;
  if (entryFor_ != nullptr) {
    if (codepoint >= 32 && codepoint < 127 && entry_.size() < 40) entry_ += char(codepoint);
    return;
  }
  if (codepoint == ' ') return;  // held for panning
  if (codepoint != 'q') quitAsked_ = false;
  SeedPainter& painter = session_->painter();
  // Steps start from what the cut uses: the model's default when none is
  // given, and 1 for the colour model's sigma from the contrast.
  const double lambda = effectiveLambda(session_->choice());
  const double sigma = effectiveSigma(session_->choice()).value_or(1.0);
  // Halved and doubled, so that the values stay exact in the title and in a
  // command line that repeats them; the smallest step goes to 0 and back.
  const auto down = [](double v) { return std::fabs(v) <= kSmallestStep ? 0.0 : v / 2; };
  const auto up = [](double v) { return v == 0 ? kSmallestStep : v * 2; };
  switch (codepoint) {
    case 'q': askToQuit(); break;
    case 'w': {
      std::string error;
      if (!session_->saveSeeds(&error)) std::fputs(error.c_str(), err_);
      savePending_ = true;
      break;
    }
    case 'z':
      if (painter.undo()) cutWanted_ = true;
      break;
    case 'y':
      if (painter.redo()) cutWanted_ = true;
      break;
    case 'c':
      if (painter.clear()) cutWanted_ = true;
      break;
    case 'r': rectangleArmed_ = true; break;
    case '[': painter.setRadius(painter.radius() - 1); break;
    case ']': painter.setRadius(painter.radius() + 1); break;
    case 'l': setLambda(down(lambda)); break;
    case 'L': setLambda(up(lambda)); break;
    case 's': setSigma(down(sigma)); break;
    case 'S': setSigma(up(sigma)); break;
    case 'e':
    case 'E':
      entryFor_ = codepoint == 'e' ? "lambda" : "sigma";
      entry_.clear();
      break;
    case 'm':
      session_->setModel(session_->settings().model == PaintModel::GREY ? PaintModel::COLOUR
                                                                         : PaintModel::GREY);
      settingsChanged();
      break;
    case 'v':
      view_ = (view_ + 1) % kViewCount;
      say(std::string("view: ") + kViewNames[view_], 2.0);
      break;
    case 'o':
      opacity_ = (opacity_ + 1) % kOpacityCount;
      say("overlay opacity " + number(kOpacities[opacity_] * 100) + "%", 2.0);
      break;
    case 'h': help_ = !help_; break;
    case '0': fit(); break;
    case '1': {
      int width = 0, height = 0;
      glfwGetFramebufferSize(window_, &width, &height);
      zoom_ = zoomAround(zoom_, 1.0, width / 2.0, height / 2.0);
      fitted_ = false;
      break;
    }
    default: break;
  }
}

void PaintWindow::typedEntryDone() {
  const std::string name = entryFor_;
  entryFor_ = nullptr;
  const double value = readNumber(entry_.c_str(), NAN);
  if (!std::isfinite(value)) {
    say(name + ": \"" + entry_ + "\" is not a finite number");
    return;
  }
  if (name == "lambda") {
    setLambda(value);
  } else {
    setSigma(value);
  }
}

void PaintWindow::setLambda(double lambda) {
  session_->setLambda(lambda);
  settingsChanged();
}

void PaintWindow::setSigma(double sigma) {
  session_->setSigma(sigma);
  settingsChanged();
}

void PaintWindow::settingsChanged() {
  cutWanted_ = true;
  redraw_ = true;
}

void PaintWindow::say(const std::string& text, double seconds) {
  messages_.push_back({text, Clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000))});
  redraw_ = true;
}

std::string PaintWindow::title() const {
  std::string title = session_->title();
  if (awaitingCut_) title += " - cutting";
  if (quitAsked_) title += " - seeds not written: q again quits";
  return title;
}

// The lines at the bottom of the window: the running cut, questions, the
// entry being typed and the messages.
std::string PaintWindow::statusText() const {
  std::string text;
  const auto line = [&](const std::string& l) { text += (text.empty() ? "" : "\n") + l; };
  for (const Message& m : messages_) line(m.text);
  if (awaitingCut_) {
    const double seconds =
        std::chrono::duration<double>(Clock::now() - cutStart_).count();
    char running[64];
    std::snprintf(running, sizeof running, "cutting... %.1f s", seconds);
    line(running);
  }
  if (rectangleArmed_) line("drag a rectangle around the object (Esc: no rectangle)");
  if (quitAsked_) line("the seeds are not written: q again quits, w writes them");
  if (entryFor_ != nullptr) line(std::string(entryFor_) + " = " + entry_ + "_  (Enter sets it)");
  return text;
}

void PaintWindow::draw() {
  int width = 0, height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  setPixelProjection(width, height);
  PictureKey key;
  key.scale = zoom_.scale, key.left = zoom_.left, key.top = zoom_.top;
  key.view = view_, key.opacity = opacity_, key.width = width, key.height = height;
  key.hasCut = hasCut_, key.uploads = uploads_;
  // Just after a resize the drawable may not have its new size yet: what
  // is copied then is not to be trusted.
  const bool settled = Clock::now() - resizedAt_ >= std::chrono::milliseconds(500);
  if (pictureCopy_ != 0 && key == copied_ && settled) {
    drawPictureCopy(width, height);
  } else if (pictureCopy_ != 0 && key.sameView(copied_) && settled) {
    drawPictureCopy(width, height);
    redrawChanged(width, height);
    copied_ = key;
  } else {
    glClearColor(0.25f, 0.25f, 0.25f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    drawPicture(width, height);
    copyPicture(width, height);
    copied_ = key;
  }
  uploadedSinceCopy_ = {};
  if (rectangling_) drawRectangle(height);
  const int scale = width >= 640 && height >= 400 ? 2 : 1;
  const std::string status = statusText();
  if (!status.empty()) drawText(status, 4 * scale, 4 * scale, scale, true, height);
  if (help_) drawText(kHelpText, 12 * scale, 12 * scale, scale, false, height);
  glfwSwapBuffers(window_);
}

// The window position (y down) of an image rectangle's top-left and
// bottom-right corners.
void PaintWindow::windowCorners(const SeedPainter::Rect& rect, double* left, double* top,
                                double* right, double* bottom) const {
  const int32_t imageHeight = session_->image()->height;
  imageToWindow(zoom_, imageHeight, rect.x, rect.y + rect.height, left, top);
  imageToWindow(zoom_, imageHeight, rect.x + rect.width, rect.y, right, bottom);
}

void PaintWindow::drawPicture(int width, int height) {
  const bool shrunk = zoom_.scale < 1.0;
  glUseProgram(program_);
  glUniform1i(glGetUniformLocation(program_, "view"), view_);
  glUniform1f(glGetUniformLocation(program_, "opacity"), float(kOpacities[opacity_]));
  glUniform1i(glGetUniformLocation(program_, "hasCut"), hasCut_ && view_ != kSeedsOnly);
  for (const Tile& tile : tiles_) {
    // The tile's corners in window pixels (y down), then in GL's (y up).
    double left = 0, top = 0, right = 0, bottom = 0;
    windowCorners({tile.x, tile.y, tile.width, tile.height}, &left, &top, &right, &bottom);
    if (right < 0 || bottom < 0 || left > width || top > height) continue;
    const GLuint names[] = {tile.picture, tile.seeds, tile.marks};
    for (int unit = 2; unit >= 0; --unit) {
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      glBindTexture(GL_TEXTURE_2D, names[unit]);
      // Pixel for pixel at 1:1 and above; filtered below (the picture from
      // its mipmaps).
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                      !shrunk ? GL_NEAREST : unit == 0 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    }
    const float x0 = float(left), x1 = float(right);
    const float y0 = float(height - bottom), y1 = float(height - top);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(x0, y0);
    glTexCoord2f(1, 0);
    glVertex2f(x1, y0);
    glTexCoord2f(1, 1);
    glVertex2f(x1, y1);
    glTexCoord2f(0, 1);
    glVertex2f(x0, y1);
    glEnd();
  }
  glUseProgram(0);
}

void PaintWindow::copyPicture(int width, int height) {
  if (pictureCopy_ == 0) glGenTextures(1, &pictureCopy_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, pictureCopy_);
  if (width != copied_.width || height != copied_.height) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  }
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
}

// The picture drawn again over the copy where the uploads since it changed
// image pixels, and copied there: the window pixels those cover, and one
// more on every side (a shrunk picture's filtering reads the texels around
// a pixel's centre, at coordinates GL rounds).
void PaintWindow::redrawChanged(int width, int height) {
  const SeedPainter::Rect& changed = uploadedSinceCopy_;
  if (changed.width <= 0) return;
  double left = 0, top = 0, right = 0, bottom = 0;
  windowCorners(changed, &left, &top, &right, &bottom);
  // GL's rows run from the bottom. Clamped as doubles: a deep zoom puts
  // the corners far outside the window.
  const auto within = [](double v, int limit) {
    return int(std::min<double>(std::max(v, 0.0), limit));
  };
  const int x0 = within(std::floor(left) - 1, width), x1 = within(std::ceil(right) + 1, width);
  const int y0 = within(height - std::ceil(bottom) - 1, height);
  const int y1 = within(height - std::floor(top) + 1, height);
  if (x0 >= x1 || y0 >= y1) return;
  glEnable(GL_SCISSOR_TEST);
  glScissor(x0, y0, x1 - x0, y1 - y0);
  drawPicture(width, height);
  glDisable(GL_SCISSOR_TEST);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, pictureCopy_);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x0, y0, x1 - x0, y1 - y0);
}

void PaintWindow::drawPictureCopy(int width, int height) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, pictureCopy_);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2i(0, 0);
  glTexCoord2f(1, 0);
  glVertex2i(width, 0);
  glTexCoord2f(1, 1);
  glVertex2i(width, height);
  glTexCoord2f(0, 1);
  glVertex2i(0, height);
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

void PaintWindow::drawRectangle(int height) {
  const int32_t imageHeight = session_->image()->height;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  imageToWindow(zoom_, imageHeight, rectangleX0_, rectangleY0_, &x0, &y0);
  imageToWindow(zoom_, imageHeight, rectangleX1_, rectangleY1_, &x1, &y1);
  glColor3f(1.0f, 1.0f, 0.0f);
  glBegin(GL_LINE_LOOP);
  glVertex2d(x0, height - y0);
  glVertex2d(x1, height - y0);
  glVertex2d(x1, height - y1);
  glVertex2d(x0, height - y1);
  glEnd();
  glColor3f(1.0f, 1.0f, 1.0f);
}

// White text on a dark box, its corner `x`, `y` pixels in from the window's
// top-left (or bottom-left) corner.
void PaintWindow::drawText(const std::string& text, int x, int y, int scale, bool fromBottom,
                           int height) {
  if (textTexture_ == 0) glGenTextures(1, &textTexture_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, textTexture_);
  if (text != textShown_ || scale != textScale_) {
    const TextPicture picture = renderText(text, scale);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, picture.width, picture.height, 0, GL_ALPHA,
                 GL_UNSIGNED_BYTE, picture.pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    textShown_ = text;
    textScale_ = scale;
    textWidth_ = picture.width;
    textHeight_ = picture.height;
  }
  const int margin = 3 * scale;
  // GL rows from the bottom; the text picture's rows run from the top.
  const int bottom = fromBottom ? y : height - y - textHeight_;
  const int top = bottom + textHeight_;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_TEXTURE_2D);
  glColor4f(0.0f, 0.0f, 0.0f, 0.75f);
  glRecti(x - margin, bottom - margin, x + textWidth_ + margin, top + margin);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 1);
  glVertex2i(x, bottom);
  glTexCoord2f(1, 1);
  glVertex2i(x + textWidth_, bottom);
  glTexCoord2f(1, 0);
  glVertex2i(x + textWidth_, top);
  glTexCoord2f(0, 0);
  glVertex2i(x, top);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
}

}  // namespace

int runPaintWindow(PaintSession* session, std::FILE* err) {
  PaintWindow window(session, err);
  if (!window.open()) return 1;
  window.run();
  return 0;
}
