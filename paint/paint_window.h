// The window of mirtel-paint: shows the session's picture at any zoom,
// paints with the mouse, has each stroke's cut made on a thread of its own
// and answers the keys meanwhile.
#ifndef MIRTEL_PAINT_PAINT_WINDOW_H_
#define MIRTEL_PAINT_PAINT_WINDOW_H_

#include <cstdio>

#include "paint/session.h"

// Opens the window (GLFW, an OpenGL context) and runs it until the user
// quits. Returns the exit status: 0 after a quit, 1 when no window or
// context can be had or the image cannot be shown (one line on `err`).
// Failed cuts and writes print their lines on `err` and the window stays.
int runPaintWindow(PaintSession* session, std::FILE* err);

#endif  // MIRTEL_PAINT_PAINT_WINDOW_H_
