// The display number an X server started with -displayfd writes once it
// listens. Xvfb writes the number and its newline in two writes and ends
// itself when the second one fails: a reader that closes the pipe after the
// number alone, before the newline came, kills the server it waits for.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace quor::test {

// Reads fd until the whole line is there and answers the number without
// its newline; empty when the line did not come whole within timeoutMs
// (the server ended, or is not up yet). The caller closes fd.
inline std::string ReadDisplayNumber(int fd, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char buf[32];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return {};
    line.append(buf, static_cast<size_t>(n));
    if (const size_t end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    if (line.size() > 64) return {};  // no display number
  }
}

}  // namespace quor::test
