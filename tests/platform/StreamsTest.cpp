#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "support/Fifo.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

using namespace quor;

TEST(Streams, MemoryStreamSeekPastEndFillsZeros) {
  TMemoryStream m;
  m.WriteBuffer("ab", 2);
  m.Seek(5, TSeekOrigin::soBeginning);
  m.WriteBuffer("c", 1);
  ASSERT_EQ(m.Size(), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 6), std::string("ab\0\0\0c", 6));
  m.SetPosition(4);
  char buf[4] = {};
  EXPECT_EQ(m.Read(buf, 4), 2u);  // a short read answers what was there
  EXPECT_THROW(m.ReadBuffer(buf, 1), EQuor);
  EXPECT_THROW(m.Seek(-1, TSeekOrigin::soBeginning), EQuor);
}

TEST(Streams, FileStreamRoundTripAndCopy) {
  auto dir = test::MakeTempDir("streams");
  auto path = dir / "a.bin";
  {
    TFileStream f(path, TFileMode::fmCreate);
    for (int i = 0; i < 1000; ++i) f.WriteBuffer(&i, sizeof i);
    f.Seek(4, TSeekOrigin::soBeginning);
    int v = -7;
    f.WriteBuffer(&v, 4);
    EXPECT_EQ(f.Size(), 4000);
  }
  TFileStream in(path, TFileMode::fmOpenRead);
  TMemoryStream m;
  EXPECT_EQ(m.CopyFrom(in, 0), 4000);
  int v1;
  m.SetPosition(4);
  m.ReadBuffer(&v1, 4);
  EXPECT_EQ(v1, -7);
  EXPECT_THROW(TFileStream(dir / "missing", TFileMode::fmOpenRead), EQuor);
}

// The shared readers of whole files and of file streams refuse a FIFO put
// in a file's place, without waiting for a writer, and say why.
TEST(Streams, ReadersRefuseAFifoWithoutWaiting) {
  auto dir = test::MakeTempDir("streams");
  const auto fifo = dir / "QuorPluginFolders.xml";
  ASSERT_TRUE(test::MakeFifo(fifo));
  std::string why;
  bool read = true;
  EXPECT_TRUE(test::ReturnsBesideAFifo(fifo, [&] {
    std::vector<uint8_t> bytes;
    read = ReadWholeFile(fifo, bytes, &why);
  }));
  EXPECT_FALSE(read);
  EXPECT_EQ(why, "it is not a regular file");
  std::string error;
  EXPECT_TRUE(test::ReturnsBesideAFifo(fifo, [&] {
    try {
      TFileStream in(fifo, TFileMode::fmOpenRead);
    } catch (const EQuor& e) {
      error = e.what();
    }
  }));
  EXPECT_EQ(error, "Cannot open file " + fifo.string() + ": it is not a regular file");
}

TEST(Streams, AtomicWriteReplacesWholeOrLeavesOldFile) {
  auto dir = test::MakeTempDir("atomic");
  auto path = dir / "song.bin";
  std::vector<uint8_t> a{1, 2, 3}, b{4, 5};
  WriteFileAtomically(path, a);
  WriteFileAtomically(path, b);
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadWholeFile(path, got));
  EXPECT_EQ(got, b);
  // A large file is let go of after the rename, not before: a reader that
  // had it open keeps its bytes, and the target holds the new ones at once.
  const std::vector<uint8_t> large1(5 << 20, 7), large2((5 << 20) + 1, 9);
  WriteFileAtomically(path, large1);
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  WriteFileAtomically(path, large2);
  ASSERT_TRUE(ReadWholeFile(path, got));
  EXPECT_EQ(got, large2);
  uint8_t old[2] = {};
  EXPECT_EQ(::pread(reader, old, 2, (5 << 20) - 2), 2);
  EXPECT_EQ(old[1], 7);
  ::close(reader);
  // A target in a folder that does not exist fails and leaves nothing behind.
  EXPECT_THROW(WriteFileAtomically(dir / "no" / "x", a), EQuor);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// The block stream must leave in its file exactly what a memory stream holds
// after the same calls, whatever falls inside or outside its block: tiny
// blocks make every case (patch in the file, patch in the block, a gap past
// the end, a cut, reading back) happen many times.
TEST(Streams, BlockFileStreamWritesWhatAMemoryStreamHolds) {
  auto dir = test::MakeTempDir("block");
  for (size_t block : {1u, 3u, 7u, 64u, 4096u}) {
    SCOPED_TRACE(block);
    const auto path = dir / ("b" + std::to_string(block));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    TMemoryStream memory;
    {
      TBlockFileStream out(fd, block);
      uint32_t seed = 12345;
      auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
      };
      for (int step = 0; step < 400; ++step) {
        const uint32_t op = next(10);
        TStream* streams[] = {&memory, &out};
        if (op < 6) {  // a write of up to 20 bytes where the position is
          std::vector<uint8_t> bytes(next(21));
          for (auto& b : bytes) b = static_cast<uint8_t>(next(256));
          for (TStream* st : streams) st->WriteBuffer(bytes.data(), bytes.size());
        } else if (op < 8) {  // back to an earlier place (a size patch)
          const int64_t to = memory.Size() ? next(static_cast<uint32_t>(memory.Size()) + 1) : 0;
          for (TStream* st : streams) st->SetPosition(to);
        } else if (op == 8) {  // past the end, or back to it
          const int64_t to = memory.Size() + (next(2) ? next(9) : 0);
          for (TStream* st : streams) st->SetPosition(to);
        } else if (next(4) == 0) {  // a cut
          const int64_t to = memory.Size() ? next(static_cast<uint32_t>(memory.Size()) + 1) : 0;
          for (TStream* st : streams) st->SetSize(to);
        } else {  // reading back from where it is
          std::vector<uint8_t> a(next(12)), b(a.size());
          const size_t ra = memory.Read(a.data(), a.size()), rb = out.Read(b.data(), b.size());
          ASSERT_EQ(ra, rb) << step;
          EXPECT_EQ(a, b) << step;
        }
        ASSERT_EQ(out.Size(), memory.Size()) << step;
        ASSERT_EQ(out.Position(), memory.Position()) << step;
      }
      ASSERT_TRUE(out.Finish());
    }
    ::close(fd);
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadWholeFile(path, got));
    EXPECT_EQ(got, memory.Bytes());
  }
}

TEST(Streams, BlockFileStreamTellsAFullDisk) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  TBlockFileStream out(fd, 4);
  const uint8_t bytes[10] = {};
  EXPECT_THROW(out.WriteBuffer(bytes, sizeof bytes), EQuor);
  EXPECT_NE(out.Error(), 0);
  ::close(fd);
}

// A save written through a stream: the whole of it replaces the file, and
// an exception on the way leaves the old file and no temporary file.
TEST(Streams, AtomicWriteFromAStream) {
  auto dir = test::MakeTempDir("atomic-from");
  const auto path = dir / "song.bin";
  WriteFileAtomically(path, std::vector<uint8_t>{9, 9});
  std::vector<uint8_t> written;
  for (int i = 0; i < 100000; ++i) written.push_back(static_cast<uint8_t>(i * 7));
  WriteFileAtomicallyFrom(
      path,
      [&](TStream& s) {
        s.WriteBuffer(written.data(), written.size());
        s.SetPosition(2);
        s.WriteBuffer("ab", 2);
      },
      {}, {});
  written[2] = 'a';
  written[3] = 'b';
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadWholeFile(path, got));
  EXPECT_EQ(got, written);

  EXPECT_THROW(WriteFileAtomicallyFrom(
                   path,
                   [&](TStream& s) {
                     s.WriteBuffer(written.data(), written.size());
                     throw EQuor("disk full");
                   },
                   {}, {}),
               EQuor);
  try {
    WriteFileAtomicallyFrom(
        path, [](TStream& s) { s.WriteBuffer("x", 1); }, [](const std::filesystem::path&) { return false; },
        "Fatal save error");
    FAIL() << "saved";
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(), "Fatal save error");
  }
  ASSERT_TRUE(ReadWholeFile(path, got));
  EXPECT_EQ(got, written);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

namespace {

namespace fs = std::filesystem;

std::vector<std::string> TempsOf(const fs::path& target) {
  std::vector<std::string> found;
  const std::string prefix = "." + target.filename().string() + ".";
  for (const auto& e : fs::directory_iterator(target.parent_path()))
    if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path().filename().string());
  return found;
}

void Save(const fs::path& target, const std::string& text) {
  WriteFileAtomically(target, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A child process that starts a save of target: it makes its temp file,
// writes into it, tells the parent through the pipe and then either dies at
// once (SIGKILL, as a killed save) or waits until the parent closes the pipe.
pid_t StartSaveInChild(const fs::path& target, bool die, int& toChild) {
  int ready[2], hold[2];
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    fs::path temp;
    const int fd = CreateTempBeside(target, temp);
    if (fd < 0 || ::write(fd, "partial", 7) != 7) ::_exit(1);
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    if (die) ::raise(SIGKILL);
    char c;
    while (::read(hold[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  if (::read(ready[0], &c, 1) != 1) c = 0;
  ::close(ready[0]);
  toChild = hold[1];
  return c == 'r' ? pid : -1;
}

}  // namespace

// Killed saves leave their temp file behind; the next save of that song
// removes it, but never one a running process is still writing.
TEST(Streams, SavesRemoveTempFilesOfEndedWritersOnly) {
  const fs::path dir = test::MakeTempDir("temps");
  const fs::path song = dir / "song.qvr", other = dir / "song.qvr.bak";
  Save(song, "v1");
  Save(other, "b");

  int pipeToRunning = -1;
  const pid_t running = StartSaveInChild(song, false, pipeToRunning);
  ASSERT_GT(running, 0);
  int pipeToKilled = -1;
  const pid_t killed = StartSaveInChild(song, true, pipeToKilled);
  ASSERT_GT(killed, 0);
  int status = 0;
  ::waitpid(killed, &status, 0);
  ::close(pipeToKilled);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(TempsOf(song).size(), 2u);  // the killed save did not touch the running one

  Save(song, "v2");
  const std::vector<std::string> after = TempsOf(song);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].find("." + std::to_string(running) + "."), std::string::npos) << after[0];
  EXPECT_EQ(test::ReadText(song), "v2");

  ::close(pipeToRunning);  // the other instance ends without finishing
  ::waitpid(running, &status, 0);
  Save(song, "v3");
  EXPECT_TRUE(TempsOf(song).empty());
  EXPECT_EQ(test::ReadText(other), "b");  // a neighbour's name is not ours
}

// Saving through a symbolic link (or a chain of them, relative or absolute)
// replaces the file at its end and keeps every link.
TEST(Streams, SavingThroughSymlinksKeepsTheLinks) {
  const fs::path dir = test::MakeTempDir("links");
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "desk");
  const fs::path real = dir / "real" / "song.qvr";
  Save(real, "old");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("../real/song.qvr", dir / "desk" / "link.qvr");
  fs::create_symlink(dir / "desk" / "link.qvr", dir / "second.qvr");

  Save(dir / "desk" / "link.qvr", "new");
  EXPECT_TRUE(fs::is_symlink(dir / "desk" / "link.qvr"));
  EXPECT_EQ(test::ReadText(real), "new");
  Save(dir / "second.qvr", "newer");
  EXPECT_TRUE(fs::is_symlink(dir / "second.qvr"));
  EXPECT_TRUE(fs::is_symlink(dir / "desk" / "link.qvr"));
  EXPECT_EQ(test::ReadText(real), "newer");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(TempsOf(real).empty());
  EXPECT_TRUE(TempsOf(dir / "desk" / "link.qvr").empty());

  // A dangling link gets its file made where it points.
  fs::create_symlink("made.qvr", dir / "dangling.qvr");
  Save(dir / "dangling.qvr", "x");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.qvr"));
  EXPECT_EQ(test::ReadText(dir / "made.qvr"), "x");
}
