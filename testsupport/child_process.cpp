#include "testsupport/child_process.h"

#include "testsupport/test_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

// Each child's own files: children run side by side in one folder.
std::string outputName(const std::string& folder, pid_t pid, const char* stream) {
  return folder + "/." + stream + "." + std::to_string(pid);
}

}  // namespace

pid_t startProcess(const std::string& folder, const std::string& program,
                   const std::vector<std::string>& args, const Environment& environment) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    const int out = open(outputName(folder, getpid(), "stdout").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(outputName(folder, getpid(), "stderr").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (const auto& variable : environment) {
      if (variable.second.empty()) {
        unsetenv(variable.first.c_str());
      } else {
        setenv(variable.first.c_str(), variable.second.c_str(), 1);
      }
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

ProcessOutcome finishProcess(pid_t pid, const std::string& folder, std::chrono::seconds patience) {
  ProcessOutcome outcome;
  if (pid <= 0) return outcome;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  } else if (ended == pid && WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  }
  for (const char* stream : {"stdout", "stderr"}) {
    const std::string name = outputName(folder, pid, stream);
    (stream[3] == 'o' ? outcome.out : outcome.err) = testsupport::readText(name);
    unlink(name.c_str());
  }
  return outcome;
}
