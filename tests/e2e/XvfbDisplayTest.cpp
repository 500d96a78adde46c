// The display number read from an X server started with -displayfd, fed
// through a pipe as the server writes it: the number, then its newline.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/XvfbDisplay.h"

namespace quor::test {
namespace {

struct TPipe {
  TPipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~TPipe() {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void Write(const std::string& s) { ASSERT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Whether the reader took all that was written before it answered.
  bool WaitUntilRead(const std::atomic<bool>& answered) const {
    for (int left = 1; left > 0 && !answered;)
      if (::ioctl(fds[1], FIONREAD, &left) != 0) return false;
    return !answered;
  }
  void CloseWriter() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// The server writes the number in parts, each once the reader took the
// last: the reader answers only once the line is whole.
TEST(XvfbDisplayNumber, IsTheWholeLineWrittenInParts) {
  TPipe pipe;
  std::atomic<bool> answered{false};
  std::thread server([&] {
    pipe.Write("10");
    if (!pipe.WaitUntilRead(answered)) return;
    pipe.Write("3");
    if (!pipe.WaitUntilRead(answered)) return;
    pipe.Write("\n");
  });
  const std::string number = ReadDisplayNumber(pipe.fds[0], 60000);
  answered = true;
  server.join();
  EXPECT_EQ(number, "103");
}

// No number without its newline: a server that ended after its number, or
// one that wrote part of it and went no further.
TEST(XvfbDisplayNumber, IsNoneWithoutTheNewline) {
  {
    TPipe pipe;
    pipe.Write("7\n");
    EXPECT_EQ(ReadDisplayNumber(pipe.fds[0], 60000), "7");
  }
  {
    TPipe pipe;
    pipe.Write("7");
    pipe.CloseWriter();
    EXPECT_EQ(ReadDisplayNumber(pipe.fds[0], 60000), "");
  }
  {
    TPipe pipe;
    pipe.Write("7");
    EXPECT_EQ(ReadDisplayNumber(pipe.fds[0], 50), "");
  }
}

}  // namespace
}  // namespace quor::test
