/*
 * Tests XvfbServer against real Xvfb processes, watching it from outside through Xlib and kill().
 * All but the last test need Xvfb to be found through PATH; the last one hides it by changing PATH
 * for the whole test process.
 */
#include "testsupport/xvfb.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest's headers use.
#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <string>

#include "testsupport/test_files.h"

namespace {

TEST(XvfbServer, ServesADisplayOfTheAskedSize) {
  XvfbServer server;
  std::string why;
  ASSERT_TRUE(server.start(&why, "200x100x24")) << why;
  EXPECT_TRUE(server.running());
  const std::string display = server.display();
  // A colon and at least one digit.
  ASSERT_GE(display.size(), 2u);
  EXPECT_EQ(display[0], ':');
  EXPECT_EQ(display.find_first_not_of("0123456789", 1), std::string::npos) << display;
  Display* client = XOpenDisplay(display.c_str());
  ASSERT_NE(client, nullptr) << display;
  EXPECT_EQ(DisplayWidth(client, DefaultScreen(client)), 200);
  EXPECT_EQ(DisplayHeight(client, DefaultScreen(client)), 100);
  EXPECT_EQ(DefaultDepth(client, DefaultScreen(client)), 24);
  XCloseDisplay(client);
}

TEST(XvfbServer, StopEndsTheServer) {
  XvfbServer server;
  std::string why;
  ASSERT_TRUE(server.start(&why)) << why;
  // Taken before stop(), which resets the stored pid to -1.
  const pid_t pid = server.pid();
  ASSERT_GT(pid, 0);
  server.stop();
  EXPECT_FALSE(server.running());
  EXPECT_EQ(server.display(), "");
  // Reaped: the process is gone, not a zombie.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  server.stop();  // a second stop does nothing
  EXPECT_FALSE(server.running());
}

TEST(XvfbServer, ServersRunningTogetherGetTheirOwnDisplays) {
  // Both stay alive to the end of the test, so the second cannot simply reuse a number the first
  // has given up.
  XvfbServer first, second;
  std::string why;
  ASSERT_TRUE(first.start(&why)) << why;
  ASSERT_TRUE(second.start(&why)) << why;
  EXPECT_NE(first.display(), second.display());
}

TEST(XvfbServer, SaysWhenXvfbIsMissing) {
  const char* path = getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  const testsupport::TempFolder empty;
  // With only an empty folder to search, execvp fails and the child exits with 127, which start()
  // turns into the message expected below.
  setenv("PATH", empty.path().c_str(), 1);
  XvfbServer server;
  std::string why;
  const bool started = server.start(&why);
  // Restored before the expectations, so later tests in the process can find programs again.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(started);
  EXPECT_FALSE(server.running());
  EXPECT_EQ(why, "Xvfb is not installed (scripts/setup.sh)");
}

}  // namespace
