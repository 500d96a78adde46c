// Cases that need a real X server (plug-ins' own editors embed by X11
// window id): a private Xvfb, and this test program run again on it with a
// filter of child cases, which skip unless they run there.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/WidgetsApplication.h"
#include "support/XvfbDisplay.h"

extern char** environ;

namespace quor::test {

// A private X server on a display number of its own choosing.
class TXvfb {
 public:
  TXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    // -noreset: one child's connection closing must not reset the server
    // under the next one.
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = 0;
      ::close(fds[0]);
      return;
    }
    const std::string number = ReadDisplayNumber(fds[0], 15000);
    ::close(fds[0]);
    if (!number.empty()) Display = ":" + number;
  }
  ~TXvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TXvfb(const TXvfb&) = delete;
  TXvfb& operator=(const TXvfb&) = delete;
  std::string Display;

 private:
  pid_t pid_ = 0;
};

// Runs this program's cases matching filter on display (the X11 platform
// of Qt is chosen there); answers the exit status.
inline int RunChildCases(const std::string& display, const std::string& filter) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--gtest_filter=" + filter};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // libxkbcommon-x11 copies names of X replies with strndup, which are not
    // zero-terminated; strict string checks take that for an overflow. The
    // plug-ins' editors and D-Bus leave allocations behind once the plug-ins
    // are unloaded, where their stacks can no longer be told; leaks of our
    // own code are checked by the offscreen cases.
    if (v.starts_with("ASAN_OPTIONS=")) {
      for (const std::string option : {"strict_string_checks", "detect_leaks"})
        for (size_t at; (at = v.find(option + "=1")) != std::string::npos;) v.replace(at, option.size() + 2, option + "=0");
    }
    if (!v.starts_with("DISPLAY=") && !v.starts_with("QT_QPA_PLATFORM=") && !v.starts_with("WAYLAND_DISPLAY="))
      env.push_back(v);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back(std::string(kXvfbChildVariable) + "=1");
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace quor::test
