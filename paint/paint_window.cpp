#include "paint/paint_window.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <string>

#include "image/gl_texture.h"
#include "paint/overlay.h"
#include "paint/view.h"
#include "text/messages.h"

namespace {

// GLFW reports why a call failed through this callback only.
std::string lastGlfwError;

void keepGlfwError(int /*code*/, const char* description) {
  lastGlfwError = description != nullptr ? description : "unknown error";
}

// Power-of-two side of the padded texture for an image side.
int64_t textureSide(int32_t side) {
  int64_t texture = 1;
  while (texture < side) texture *= 2;
  return texture;
}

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
  static void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);
  static void onCharacter(GLFWwindow* window, unsigned int codepoint);
  static void onRedraw(GLFWwindow* window) { of(window)->redraw_ = true; }
  static void onResize(GLFWwindow* window, int, int) { of(window)->redraw_ = true; }

  void pointerInImage(double* x, double* y) const;
  void setLambda(double value);
  void setSigma(double value);
  void draw();
  bool busy() const { return (cutPending_ && stroke_ < 0) || overlayStale_ || redraw_ || saveRequested_; }

  PaintSession* session_;
  std::FILE* err_;
  GLFWwindow* window_ = nullptr;
  Texture* texture_ = nullptr;
  Image* overlay_ = nullptr;
  // Where the last pointer event was, in window units: a button event
  // carries no position, and asking the server for one would give where the
  // pointer is now, not where it was when the button went down.
  double pointerX_ = 0, pointerY_ = 0;
  int stroke_ = -1;  // the button painting the stroke in progress
  bool cutPending_ = false;
  bool overlayStale_ = true;
  bool redraw_ = true;
  bool saveRequested_ = false;
  std::string title_;
};

PaintWindow::~PaintWindow() {
  if (texture_ != nullptr) deleteTexture(texture_);
  freeImage(overlay_);
  if (window_ != nullptr) glfwDestroyWindow(window_);
  glfwTerminate();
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

  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  if (textureSide(image->width) > largest || textureSide(image->height) > largest) {
    std::fprintf(err_, "Error: the image is too large to show: %dx%d, OpenGL textures stop at %d\n",
                 image->width, image->height, largest);
    return false;
  }
  overlay_ = createImage(IMAGE_RGBA, image->width, image->height);
  if (overlay_ != nullptr) {
    makeOverlay(image, session_->painter().plane(), nullptr, overlay_);
    // Mipmaps from the start: a window smaller than the image draws from them.
    texture_ = createPaddedTexture(overlay_, GL_NEAREST, GL_LINEAR_MIPMAP_LINEAR);
  }
  if (texture_ == nullptr) {
    std::fputs(kNotEnoughMemory, err_);
    return false;
  }

  glfwSetWindowUserPointer(window_, this);
  glfwSetMouseButtonCallback(window_, onButton);
  glfwSetCursorPosCallback(window_, onCursor);
  glfwSetKeyCallback(window_, onKey);
  glfwSetCharCallback(window_, onCharacter);
  glfwSetWindowRefreshCallback(window_, onRedraw);
  glfwSetFramebufferSizeCallback(window_, onResize);
  // Starting seeds show their cut at once.
  const Image* plane = session_->painter().plane();
  for (int64_t i = 0, n = int64_t{plane->width} * plane->height; i < n && !cutPending_; ++i) {
    cutPending_ = plane->pixels[i] != kNoSeed;
  }
  return true;
}

void PaintWindow::run() {
  while (!glfwWindowShouldClose(window_)) {
    if (busy()) {
      glfwPollEvents();
    } else {
      glfwWaitEvents();
    }
    std::string error;
    if (cutPending_ && stroke_ < 0) {
      cutPending_ = false;
      if (!session_->cut(&error)) std::fputs(error.c_str(), err_);
      overlayStale_ = true;
    }
    if (overlayStale_) {
      overlayStale_ = false;
      makeOverlay(session_->image(), session_->painter().plane(), session_->mask(), overlay_);
      updateTexture(overlay_, texture_);
      redraw_ = true;
    }
    if (redraw_) {
      redraw_ = false;
      draw();
    }
    if (saveRequested_) {
      saveRequested_ = false;
      // A save cuts when the shown mask is not the current one: show it next.
      const bool wasCurrent = session_->cutIsCurrent();
      if (!session_->save(&error)) std::fputs(error.c_str(), err_);
      if (!wasCurrent) overlayStale_ = true;
    }
    const std::string title = session_->title();
    if (title != title_) {
      title_ = title;
      glfwSetWindowTitle(window_, title_.c_str());
    }
  }
}

void PaintWindow::pointerInImage(double* x, double* y) const {
  int windowWidth = 0, windowHeight = 0, width = 0, height = 0;
  glfwGetWindowSize(window_, &windowWidth, &windowHeight);
  glfwGetFramebufferSize(window_, &width, &height);
  // Framebuffer pixels per window unit, above 1 on high-density screens.
  const double unitX = windowWidth > 0 ? double(width) / windowWidth : 1.0;
  const double unitY = windowHeight > 0 ? double(height) / windowHeight : 1.0;
  const Image* image = session_->image();
  const View view = fitView(image->width, image->height, width, height);
  windowToImage(view, image->width, image->height, std::floor(pointerX_ * unitX),
                std::floor(pointerY_ * unitY), x, y);
}

void PaintWindow::onButton(GLFWwindow* window, int button, int action, int mods) {
  PaintWindow* self = of(window);
  SeedPainter& painter = self->session_->painter();
  if (action == GLFW_PRESS && self->stroke_ < 0) {
    uint8_t value = kNoSeed;
    if (button == GLFW_MOUSE_BUTTON_LEFT) {
      value = kObjectSeed;
    } else if (button == GLFW_MOUSE_BUTTON_RIGHT) {
      value = kBackgroundSeed;
    } else if (button != GLFW_MOUSE_BUTTON_MIDDLE) {
      return;
    }
    if ((mods & GLFW_MOD_SHIFT) != 0) value = kNoSeed;
    self->stroke_ = button;
    double x = 0, y = 0;
    self->pointerInImage(&x, &y);
    painter.beginStroke(value, x, y);
    self->overlayStale_ = true;
  } else if (action == GLFW_RELEASE && button == self->stroke_) {
    self->stroke_ = -1;
    if (painter.endStroke()) self->cutPending_ = true;
  }
}

void PaintWindow::onCursor(GLFWwindow* window, double x, double y) {
  PaintWindow* self = of(window);
  self->pointerX_ = x;
  self->pointerY_ = y;
  if (self->stroke_ < 0) return;
  double imageX = 0, imageY = 0;
  self->pointerInImage(&imageX, &imageY);
  self->session_->painter().extendStroke(imageX, imageY);
  self->overlayStale_ = true;
}

void PaintWindow::onKey(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/) {
  if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

void PaintWindow::setLambda(double value) {
  session_->setLambda(value);
  cutPending_ = true;
}

void PaintWindow::setSigma(double value) {
  session_->setSigma(value);
  cutPending_ = true;
}

void PaintWindow::onCharacter(GLFWwindow* window, unsigned int codepoint) {
  PaintWindow* self = of(window);
  PaintSession& session = *self->session_;
  SeedPainter& painter = session.painter();
  const double lambdaNow = session.settings().lambda;
  const double sigmaNow = session.settings().sigma;
  switch (codepoint) {
    case 'q': glfwSetWindowShouldClose(window, GLFW_TRUE); break;
    case 'w': self->saveRequested_ = true; break;
    case ' ': self->cutPending_ = true; break;
    case 'z':
      if (painter.undo()) {
        self->cutPending_ = true;
        self->overlayStale_ = true;
      }
      break;
    case '[': painter.setRadius(painter.radius() - 1); break;
    case ']': painter.setRadius(painter.radius() + 1); break;
    // Halved and doubled: the values stay exact in the title and in a
    // command line that repeats them.
    case 'l': self->setLambda(lambdaNow / 2); break;
    case 'L': self->setLambda(lambdaNow * 2); break;
    case 's': self->setSigma(sigmaNow / 2); break;
    case 'S': self->setSigma(sigmaNow * 2); break;
    default: break;
  }
}

void PaintWindow::draw() {
  int width = 0, height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  setPixelProjection(width, height);
  glClearColor(0.25f, 0.25f, 0.25f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);

  const Image* image = session_->image();
  const View view = fitView(image->width, image->height, width, height);
  // Pixel for pixel at 1:1 and above; filtered from the mipmaps below.
  const bool shrunk = view.width < image->width || view.height < image->height;
  glBindTexture(GL_TEXTURE_2D, texture_->name);
  setTextureParameters(texture_, shrunk ? GL_LINEAR : GL_NEAREST,
                       shrunk ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST);
  // GL counts rows from the bottom, the view from the top.
  const float left = float(view.left), right = float(view.left + view.width);
  const float top = float(height - view.top), bottom = float(height - view.top - view.height);
  const Quad quad = {{left, top, 0, 1}, {right, top, 0, 1}, {right, bottom, 0, 1},
                     {left, bottom, 0, 1}};
  drawQuad(texture_, quad);
  glfwSwapBuffers(window_);
}

}  // namespace

int runPaintWindow(PaintSession* session, std::FILE* err) {
  PaintWindow window(session, err);
  if (!window.open()) return 1;
  window.run();
  return 0;
}
