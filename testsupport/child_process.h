// Child processes for tests that run a program as a user does: the program
// started in a folder (a testsupport::TempFolder, say) with its standard
// output and error caught in files, its exit status.
#ifndef MIRTEL_TESTSUPPORT_CHILD_PROCESS_H_
#define MIRTEL_TESTSUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct ProcessOutcome {
  int status = -1;  // the exit status; -1 after a signal or a time-out
  std::string out, err;
};

// Variables set for the child; an empty value removes the variable.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts `program` (searched in PATH when it has no slash) with `args` in
// `folder`, its standard output and error going to files of its own there.
pid_t startProcess(const std::string& folder, const std::string& program,
                   const std::vector<std::string>& args, const Environment& environment = {});

// Waits for the child to end, killing it after `patience`, and returns its
// status and output (the output files are removed).
ProcessOutcome finishProcess(pid_t pid, const std::string& folder,
                             std::chrono::seconds patience = std::chrono::seconds(60));

inline ProcessOutcome runProcess(const std::string& folder, const std::string& program,
                                 const std::vector<std::string>& args,
                                 const Environment& environment = {}) {
  return finishProcess(startProcess(folder, program, args, environment), folder);
}

#endif  // MIRTEL_TESTSUPPORT_CHILD_PROCESS_H_
