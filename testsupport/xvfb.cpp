/*
 * Runs Xvfb as a child process and learns its display number through a pipe. start() forks, the
 * child executes Xvfb with the pipe's write end, and the parent reads digits up to a newline. A
 * positive pid_ marks a running server; number_ is set only once start() succeeds, and stop()
 * resets both.
 */
#include "testsupport/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool fail(std::string* why, const std::string& message) {
  *why = message;
  return false;
}

}  // namespace

bool XvfbServer::start(std::string* why, const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return fail(why, std::string("pipe: ") + std::strerror(errno));
  // Only the read end closes on exec; Xvfb has to inherit the write end named by -displayfd.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(fds[1]);
  pid_ = fork();
  if (pid_ < 0) {
    close(fds[0]);
    close(fds[1]);
    return fail(why, std::string("fork: ") + std::strerror(errno));
  }
  if (pid_ == 0) {
    // Dies with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
    }
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                          "-nolisten", "tcp", nullptr};
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  // While the parent held this end open, the read below would not see end of file when the child
  // dies.
  close(fds[1]);
  // Xvfb writes the display number once it accepts clients.
  std::string number;
  for (;;) {
    pollfd readable{fds[0], POLLIN, 0};
    // The 30 s limit applies to each byte waited for, not to the whole number.
    if (poll(&readable, 1, 30000) <= 0) break;
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // Nine digits at most keep std::stoi within int range.
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    // A child whose exec failed closes the pipe as it exits, a moment
    // before it can be reaped: give it that moment.
    int status = 0;
    bool ended = false;
    // Polls for about 2 s at most, 200 tries of 10 ms.
    for (int tries = 0; tries < 200 && !ended; ++tries) {
      ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) usleep(10000);
    }
    if (ended) {
      // Already reaped, so stop() must not signal this pid again.
      pid_ = -1;
    } else {
      stop();
    }
    return fail(why, ended && WIFEXITED(status) && WEXITSTATUS(status) == 127
                         ? "Xvfb is not installed (scripts/setup.sh)"
                         : "Xvfb did not report a display");
  }
  number_ = std::stoi(number);
  return true;
}

void XvfbServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  number_ = -1;
}

std::string XvfbServer::display() const {
  return running() ? ":" + std::to_string(number_) : std::string();
}
