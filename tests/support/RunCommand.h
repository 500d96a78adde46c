// Runs a shell command line for a test and collects its exit status and
// everything it printed (standard error joined to standard output).
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace quor::test {

struct TRun {
  int Exit = -1;  // -1 when it did not exit normally
  std::string Output;
};

inline TRun RunCommand(const std::string& command) {
  TRun run;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return run;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) run.Output.append(buf, n);
  const int status = ::pclose(p);
  run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace quor::test
