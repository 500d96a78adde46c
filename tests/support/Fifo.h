// A FIFO in place of a file a reader opens: the call under test must return
// without a writer. Should it block in open() or read(), a writer opens the
// FIFO and closes it after the limit, so the test fails rather than hangs.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>

namespace quor::test {

inline bool MakeFifo(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return ::mkfifo(path.c_str(), 0600) == 0;
}

// True when call returned before the limit with no writer on the FIFO.
template <class F>
bool ReturnsBesideAFifo(const std::filesystem::path& fifo, F call,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  std::future<void> done = std::async(std::launch::async, call);
  if (done.wait_for(limit) == std::future_status::ready) {
    done.get();
    return true;
  }
  // Release a reader blocked in open() (and then in read(): end of file).
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  done.get();
  return false;
}

}  // namespace quor::test
