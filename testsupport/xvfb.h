// A private X server for tests that need a display: Xvfb, started on a
// display number it picks itself (tests run in parallel, each with its own
// server), and stopped with the object.
//
//   XvfbServer server;
//   std::string why;
//   if (!server.start(&why)) FAIL() << why;
//   setenv("DISPLAY", server.display().c_str(), 1);  // or XOpenDisplay(...)
#ifndef MIRTEL_TESTSUPPORT_XVFB_H_
#define MIRTEL_TESTSUPPORT_XVFB_H_

#include <sys/types.h>

#include <string>

class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { stop(); }

  // Starts Xvfb with one screen of `screen` (WIDTHxHEIGHTxDEPTH) and waits
  // until it accepts clients. False, with the reason in *why, when Xvfb is
  // missing, fails or says nothing within 30 s. Precondition: not running.
  bool start(std::string* why, const std::string& screen = "128x128x24");

  // Ends the server and waits for it; nothing when none runs.
  void stop();

  bool running() const { return pid_ > 0; }
  // ":N", the value for DISPLAY or XOpenDisplay; empty when not running.
  std::string display() const;
  // The server's process, -1 when none runs.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int number_ = -1;
};

#endif  // MIRTEL_TESTSUPPORT_XVFB_H_
