/*
 * Starts outside programs with posix_spawn and follows them by process id. FindExecutable picks
 * the path a caller can hand to Start; Start records the id, Poll asks about it without waiting,
 * and Kill ends the process and waits for it. The id is the one piece of state: above 0 means a
 * child that has not been reaped yet, and Poll and Kill set it back to -1 once it is.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace fs = std::filesystem;

namespace quor {

namespace {

bool IsExecutableFile(const fs::path& p) {
  // Directories usually carry the execute bit as well, so the regular file test is what keeps them
  // out.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

fs::path FindExecutable(const std::string& name, const fs::path& firstFolder) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? fs::path(name) : fs::path();
  if (!firstFolder.empty() && IsExecutableFile(firstFolder / name)) return firstFolder / name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    // With PATH "/usr/bin:/bin" the colon is at 8, so dir is "/usr/bin" and rest "/bin"; the next
    // search finds no colon, takes all of "/bin" and empties rest, which ends the loop.
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;  // an empty entry would mean the current folder
    fs::path candidate = fs::path(std::string(dir)) / name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

TProcess::~TProcess() { Kill(); }

bool TProcess::Start(const fs::path& program, const std::vector<std::string>& args) {
  // One object follows one process, so an earlier one is ended before its id is overwritten.
  Kill();
  std::vector<std::string> argvStrings;
  argvStrings.reserve(args.size() + 1);
  argvStrings.push_back(program.string());
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argvStrings, which must not change or go away until posix_spawn has
  // returned.
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // Process group 0 makes the child the leader of a new group whose id equals its pid; Kill relies
  // on this when it signals -pid_.
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawnattr_setpgroup(&attr, 0) == 0 && posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP) == 0;
  pid_t pid = -1;
  if (ok) ok = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return false;
  pid_ = pid;
  return true;
}

std::optional<int> TProcess::Poll() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t r;
  do {
    // WNOHANG makes waitpid answer 0 at once while the child still runs.
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  // Once reaped, the id may be given to an unrelated process, so it is forgotten before any later
  // Kill could signal it.
  pid_ = -1;
  if (r < 0) return kNoExitCode;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);  // the whole group: a script's children go too
  ::kill(pid_, SIGKILL);
  int status = 0;
  // SIGKILL cannot be caught, so this wait is for the system to finish the child off; without it a
  // zombie would remain.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace quor
