// Test code run with standard output on /dev/full, where every write fails.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qkp_test {

// Runs body with standard output on /dev/full and sets report to what it wrote to
// standard error. What the failed writes left in stdout's buffer is dropped before
// standard output is put back.
template <class F>
void with_full_stdout(F&& body, std::string& report) {
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  dup2(full, STDOUT_FILENO);
  testing::internal::CaptureStderr();
  body();
  report = testing::internal::GetCapturedStderr();
  __fpurge(stdout);
  clearerr(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(full);
}

}  // namespace qkp_test
