// A software-rendered OpenGL context for tests: a private Xvfb server and a
// mapped, double-buffered GLX window with 8-bit RGBA and a 16-bit depth
// buffer, its context current on the calling thread.
//
// Tests that open one should run with LSAN_OPTIONS=suppressions= pointing
// at testsupport/gl_lsan.supp: the GL driver keeps allocations for the life
// of the process.
#ifndef MIRTEL_TESTSUPPORT_GLX_WINDOW_H_
#define MIRTEL_TESTSUPPORT_GLX_WINDOW_H_

#include <GL/glx.h>
#include <X11/Xlib.h>

#include <string>

#include "testsupport/xvfb.h"

class GlxWindow {
 public:
  GlxWindow() = default;
  GlxWindow(const GlxWindow&) = delete;
  GlxWindow& operator=(const GlxWindow&) = delete;
  ~GlxWindow() { stop(); }

  // Starts the server and opens a side x side window with its context made
  // current. False, with the reason in *why, when any step fails (whatever
  // was made is released by stop). Precondition: not started.
  bool start(int side, std::string* why);

  // Releases the context, the window and the connection, then ends the
  // server.
  void stop();

  Display* display() const { return display_; }
  Window window() const { return window_; }

 private:
  XvfbServer server_;
  Display* display_ = nullptr;
  Colormap colormap_ = 0;
  Window window_ = 0;
  GLXContext context_ = nullptr;
};

#endif  // MIRTEL_TESTSUPPORT_GLX_WINDOW_H_
