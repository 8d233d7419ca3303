// Stopping a piece of work at each of its steps in turn, as a crash or a
// pulled plug would: the steps are the renames, the flushes of files and
// folders and the removals that the platform's file services make, as the
// I/O fault hook sees them. The work runs in a child process that kills
// itself (SIGKILL) at the chosen step, so nothing of it runs on.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "partexa/platform/file.h"

namespace partexa::test_support {

enum class Ended { Killed, Finished, Failed };

inline bool IsKillPoint(IoOp op) {
  return op == IoOp::Rename || op == IoOp::Flush || op == IoOp::SyncFolder || op == IoOp::Delete;
}

// Runs `work` in a child process that is killed at its `step`-th step
// (1-based). Finished: it ran to its end with fewer steps; Failed: it threw.
inline Ended RunKilledAt(int64_t step, const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return Ended::Failed;
  if (pid == 0) {
    std::atomic<int64_t> seen{0};
    ScopedIoFault hook([&](IoOp op, const std::string&) {
      if (IsKillPoint(op) && ++seen == step) ::kill(::getpid(), SIGKILL);
      return 0;
    });
    try {
      work();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Ended::Killed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ended::Finished : Ended::Failed;
}

}  // namespace partexa::test_support
