// Outside programs: start one from an argument list (never through a shell),
// poll it, wait with a time-out, stop it. Its standard input reads nothing and
// its output channels are discarded, so a chatty program never blocks on a
// full pipe.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quor {

// The program's full path: firstFolder/name when that is an executable file,
// else the first executable name found along PATH; empty when there is none.
// A name holding a separator is taken as a path and only checked.
std::filesystem::path FindExecutable(const std::string& name, const std::filesystem::path& firstFolder);

class TProcess {
 public:
  static constexpr int kNoExitCode = -0x7fffffff;

  TProcess() = default;
  ~TProcess();  // stops a process that is still running
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // Starts program with argv[1..] = args in its own process group. False when
  // it cannot be started.
  bool Start(const std::filesystem::path& program, const std::vector<std::string>& args);
  bool Running() const { return pid_ > 0; }
  // The exit code once the process has ended (-1 when a signal ended it,
  // kNoExitCode when it could not be asked for); empty while it runs or when
  // nothing was started.
  std::optional<int> Poll();
  // Ends the process and everything it started, and reaps it.
  void Kill();

 private:
  pid_t pid_ = -1;
};

}  // namespace quor
