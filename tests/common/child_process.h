// Test code run in a forked child with its standard output in a pipe: for work that ends
// the process, such as a solve that runs out of fuel.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qkp_test {

struct ChildResult {
  int status;       // the exit status; -1 when the child could not be started or did not exit
  std::string out;  // what it wrote to standard output
};

// A body that returns ends the child with status 0. A child that shows no sign of life
// for a minute is killed: the test fails instead of hanging.
template <class F>
ChildResult run_in_child(F&& body) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, "pipe failed"};
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {-1, "fork failed"};
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[256];
  bool finished = false;  // the child closed its end of the pipe
  for (;;) {
    pollfd ready{fds[0], POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) break;
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) {
      finished = true;
      break;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  if (!finished) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace qkp_test
