#include "testsupport/glx_window.h"

#include <GL/gl.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace {

bool fail(std::string* why, const std::string& message) {
  *why = message;
  return false;
}

// The driver is loaded and unloaded by libGL; pinning it keeps its memory
// mapped until exit, so LeakSanitizer sees its globals (and can name it in
// a report) instead of reporting its allocations from an unknown module.
void pinGlDrivers() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "_dri.so") != nullptr) {
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

}  // namespace

bool GlxWindow::start(int side, std::string* why) {
  if (!server_.start(why)) return false;
  display_ = XOpenDisplay(server_.display().c_str());
  if (display_ == nullptr) return fail(why, "cannot open display " + server_.display());
  const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                            GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                            GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, GLX_DEPTH_SIZE, 16,
                            GLX_DOUBLEBUFFER, True, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display_, DefaultScreen(display_), attributes, &count);
  if (configs == nullptr || count == 0) {
    if (configs != nullptr) XFree(configs);
    return fail(why, "no double-buffered RGBA8 GLX config");
  }
  const GLXFBConfig config = configs[0];
  XFree(configs);
  XVisualInfo* visual = glXGetVisualFromFBConfig(display_, config);
  if (visual == nullptr) return fail(why, "GLX config has no visual");
  XSetWindowAttributes windowAttributes{};
  colormap_ =
      XCreateColormap(display_, RootWindow(display_, visual->screen), visual->visual, AllocNone);
  windowAttributes.colormap = colormap_;
  window_ = XCreateWindow(display_, RootWindow(display_, visual->screen), 0, 0, side, side, 0,
                          visual->depth, InputOutput, visual->visual, CWColormap | CWBorderPixel,
                          &windowAttributes);
  XFree(visual);
  XMapWindow(display_, window_);
  XSync(display_, False);
  context_ = glXCreateNewContext(display_, config, GLX_RGBA_TYPE, nullptr, True);
  if (context_ == nullptr) return fail(why, "cannot create a GLX context");
  if (!glXMakeCurrent(display_, window_, context_)) return fail(why, "cannot make context current");
  pinGlDrivers();
  GLint doubleBuffered = 0, alphaBits = 0;
  glGetIntegerv(GL_DOUBLEBUFFER, &doubleBuffered);
  glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
  if (!doubleBuffered || alphaBits < 8) return fail(why, "context lacks a back buffer or alpha");
  return true;
}

void GlxWindow::stop() {
  if (display_ != nullptr) {
    glXMakeCurrent(display_, None, nullptr);
    if (context_ != nullptr) glXDestroyContext(display_, context_);
    if (window_ != 0) XDestroyWindow(display_, window_);
    if (colormap_ != 0) XFreeColormap(display_, colormap_);
    XCloseDisplay(display_);
  }
  display_ = nullptr;
  context_ = nullptr;
  window_ = 0;
  colormap_ = 0;
  server_.stop();
}
