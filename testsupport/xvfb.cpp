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
  // `display` carries the number Xvfb prints once it accepts clients;
  // `launch` closes on a successful exec, or carries exec's errno.
  int display[2], launch[2];
  if (pipe(display) != 0) return fail(why, std::string("pipe: ") + std::strerror(errno));
  if (pipe2(launch, O_CLOEXEC) != 0) {
    const int error = errno;
    close(display[0]);
    close(display[1]);
    return fail(why, std::string("pipe: ") + std::strerror(error));
  }
  fcntl(display[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(display[1]);
  pid_ = fork();
  if (pid_ < 0) {
    const int error = errno;
    for (const int end : {display[0], display[1], launch[0], launch[1]}) close(end);
    return fail(why, std::string("fork: ") + std::strerror(error));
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
    const int error = errno;
    const ssize_t sent = write(launch[1], &error, sizeof error);
    (void)sent;  // nothing more to do about a failed report
    _exit(127);
  }
  close(display[1]);
  close(launch[1]);
  int execError = 0;
  const ssize_t got = read(launch[0], &execError, sizeof execError);
  close(launch[0]);
  if (got > 0) {
    close(display[0]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return fail(why, execError == ENOENT ? "Xvfb is not installed (scripts/setup.sh)"
                                         : std::string("cannot run Xvfb: ") +
                                               std::strerror(execError));
  }
  std::string number;
  for (;;) {
    pollfd readable{display[0], POLLIN, 0};
    if (poll(&readable, 1, 30000) <= 0) break;
    char c = 0;
    if (read(display[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(display[0]);
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    stop();
    return fail(why, "Xvfb did not report a display");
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
