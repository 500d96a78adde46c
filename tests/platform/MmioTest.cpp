#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Mmio.h"
#include "platform/MmioPrefetch.h"
#include "support/TestEnv.h"

using namespace quor;

namespace {

void PutHeader(uint8_t* p, const char* id, uint32_t size) {
  std::memcpy(p, id, 4);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(size >> (8 * i));
}

}  // namespace

TEST(Mmio, DescendChecksBoundsAndLeavesThePositionOnFailure) {
  uint8_t image[32] = {};
  PutHeader(image, "RIFF", 24);
  std::memcpy(image + 8, "TEST", 4);
  PutHeader(image + 12, "abcd", 3);  // 3 data bytes + pad at 20..23
  PutHeader(image + 24, "efgh", 1);  // claims 1 byte past the form's end
  auto m = TMmio::OpenMemory(image);

  TMmckInfo form, ck;
  ASSERT_TRUE(m->Descend(form));
  EXPECT_EQ(form.fccType, MakeFourCC('T', 'E', 'S', 'T'));
  EXPECT_EQ(m->Pos(), 12);
  ASSERT_TRUE(m->Descend(ck, &form));
  EXPECT_EQ(ck.dwDataOffset, 20);
  EXPECT_EQ(ck.PaddedEnd(), 24);
  ASSERT_TRUE(m->Ascend(ck));
  EXPECT_FALSE(m->Descend(ck, &form));
  EXPECT_EQ(m->Pos(), 24);
  EXPECT_EQ(ck.ckid, MakeFourCC('a', 'b', 'c', 'd'));

  // Past the end a read gives nothing; before the start a seek is refused.
  uint8_t b;
  EXPECT_EQ(m->Seek(100, TSeekOrigin::soBeginning), 100);
  EXPECT_EQ(m->Read(&b, 1), 0);
  EXPECT_EQ(m->Seek(-1, TSeekOrigin::soBeginning), -1);
}

TEST(Mmio, FileOffsetsBeyond4GiB) {
  // A sparse file: a form of almost 4 GiB whose last chunk lies past 2^32.
  auto path = test::MakeTempDir("mmio") / "big.riff";
  const int64_t formSize = 0xFFFFFFFCLL;
  const int64_t lastAt = 8 + formSize - 12;
  {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (::ftruncate(fd, 8 + formSize) != 0) {
      ::close(fd);
      GTEST_SKIP() << "no sparse files here";
    }
    uint8_t head[20];
    PutHeader(head, "RIFF", static_cast<uint32_t>(formSize));
    std::memcpy(head + 8, "TEST", 4);
    PutHeader(head + 12, "fill", static_cast<uint32_t>(lastAt - 20));
    ASSERT_EQ(::pwrite(fd, head, 20, 0), 20);
    uint8_t last[12];
    PutHeader(last, "last", 4);
    std::memcpy(last + 8, "tail", 4);
    ASSERT_EQ(::pwrite(fd, last, 12, lastAt), 12);
    ::close(fd);
  }
  auto m = TMmio::OpenFile(path);
  ASSERT_TRUE(m);
  TMmckInfo form, fill, last;
  ASSERT_TRUE(m->Descend(form));
  ASSERT_TRUE(m->Descend(fill, &form));
  ASSERT_TRUE(m->Ascend(fill));
  ASSERT_TRUE(m->Descend(last, &form));
  EXPECT_EQ(last.dwDataOffset, lastAt + 8);
  EXPECT_GE(last.dwDataOffset, int64_t{1} << 32);  // not a 32-bit offset any more
  char text[4];
  EXPECT_EQ(m->Read(text, 4), 4);
  EXPECT_EQ(std::string(text, 4), "tail");
  std::filesystem::remove(path);
}

TEST(Mmio, OnlyRegularFilesOpen) {
  auto dir = test::MakeTempDir("mmio-open");
  EXPECT_FALSE(TMmio::OpenFile(dir));
  EXPECT_FALSE(TMmio::OpenFile(dir / "missing"));
  auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(TMmio::OpenFile(fifo));  // and does not wait for a writer
}

TEST(Mmio, SmallReadsFromAFileGiveTheFileBytesWhateverTheReadAheadHolds) {
  // Reads served from the read-ahead window must be whole and right after
  // every kind of move: onward in small steps (the window grows), jumps
  // ahead and back (it is small again), reads larger than a small window,
  // and reads that run into the end of the file.
  const int64_t size = 300 * 1024 + 7;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  auto path = test::MakeTempDir("mmio-window") / "pattern.bin";
  WriteFileAtomically(path, bytes);
  auto m = TMmio::OpenFile(path);
  ASSERT_TRUE(m);

  struct TCase {
    int64_t at, count;
  };
  std::vector<TCase> cases;
  for (int64_t at = 0; at < 200 * 1024; at += 300) cases.push_back({at, 12});  // a walk of small chunks
  for (const TCase c : std::initializer_list<TCase>{{250000, 8},
                                                    {250008, 1000},  // more than a small window holds
                                                    {1000, 700},     // back
                                                    {150000, 1024},
                                                    {151100, 1024},  // just past the window
                                                    {size - 5, 12},  // into the end
                                                    {size - 700, 1024},
                                                    {0, 1}})
    cases.push_back(c);
  std::vector<uint8_t> got(1024);
  for (const TCase& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.at) + ", " + std::to_string(c.count) + " bytes");
    const int64_t want = std::min(c.count, size - c.at);
    ASSERT_EQ(m->Seek(c.at, TSeekOrigin::soBeginning), c.at);
    ASSERT_EQ(m->Read(got.data(), c.count), want);
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + want, bytes.begin() + c.at));
    EXPECT_EQ(m->Pos(), c.at + want);
  }
  std::filesystem::remove(path);
}

// The read-ahead thread and the walk share the blocks: ThreadSanitizer runs
// this suite.
TEST(MmioThreads, ReadsAtBlocksReadAheadGiveTheFileBytes) {
  const int64_t size = 1 << 20;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
  auto path = test::MakeTempDir("mmio-prefetch") / "pattern.bin";
  WriteFileAtomically(path, bytes);

  std::vector<int64_t> at;
  for (int64_t o = 5000; o < size; o += 9001) at.push_back(o);
  std::reverse(at.begin(), at.end());  // any order, repeats, and offsets outside the file
  at.insert(at.end(), {5000, -3, size, size + 100, size - 100});
  for (int round = 0; round < 2; ++round) {
    auto m = TMmio::OpenFile(path);
    ASSERT_TRUE(m);
    PrefetchBlocks(*m, at, 512);
    if (round == 1) continue;  // closed while it may still be reading ahead
    std::vector<uint8_t> got(1024);
    auto check = [&](int64_t offset, int64_t count) {
      SCOPED_TRACE("at " + std::to_string(offset) + ", " + std::to_string(count) + " bytes");
      const int64_t want = std::min(count, size - offset);
      ASSERT_EQ(m->Seek(offset, TSeekOrigin::soBeginning), offset);
      ASSERT_EQ(m->Read(got.data(), count), want);
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + want, bytes.begin() + offset));
    };
    // The walk: headers at and inside the blocks, reads running past a
    // block's end, and reads between them.
    for (int64_t o = 5000; o < size; o += 9001) {
      check(o, 12);
      check(o + 12, 300);
      check(o + 500, 100);
      check(o + 3000, 8);
    }
    check(size - 100, 12);
    check(size - 60, 1000);
  }
  std::filesystem::remove(path);
}

// A file is read through a window of it: reads and in-place views across the
// window's edges give the file's bytes, and a file that shrinks meanwhile
// gives short reads and no views of bytes it no longer has, never a fault.
TEST(Mmio, FileWindowReadsAcrossItsEdgesAndSurvivesAShrinkingFile) {
  auto path = test::MakeTempDir("mmio-window") / "long.bin";
  constexpr int64_t kSize = 1 << 20;  // several windows
  std::vector<uint8_t> bytes(kSize);
  for (int64_t i = 0; i < kSize; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + (i >> 9));
  {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), kSize);
    ::close(fd);
  }
  auto m = TMmio::OpenFile(path);
  ASSERT_TRUE(m);
  auto expectBytes = [&](const uint8_t* got, int64_t at, int64_t n) {
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::memcmp(got, bytes.data() + at, static_cast<size_t>(n)), 0) << "at " << at;
  };
  // Walk the file in odd steps, alternating views and copies, so that both
  // meet every window edge at a different offset.
  int64_t at = 0;
  for (int64_t step = 1; at + step <= kSize; step = step * 3 % 70001 + 1) {
    ASSERT_EQ(m->Seek(at, TSeekOrigin::soBeginning), at);
    int64_t got = 0;
    if (step & 1) {
      expectBytes(m->ReadInPlace(step, got), at, step);
      EXPECT_EQ(got, step);
    } else {
      std::vector<uint8_t> copy(static_cast<size_t>(step));
      ASSERT_EQ(m->Read(copy.data(), step), step);
      expectBytes(copy.data(), at, step);
    }
    at += step;
  }
  int64_t got = 0;
  m->Seek(0, TSeekOrigin::soBeginning);
  EXPECT_EQ(m->ReadInPlace(kSize, got), nullptr) << "more than a window is not viewed in place";
  EXPECT_EQ(m->Pos(), 0);

  uint8_t buffer[64];
  ASSERT_EQ(m->Read(buffer, 16), 16);  // the window is at the start now
  ASSERT_EQ(::truncate(path.c_str(), kSize / 2), 0);
  m->Seek(kSize - 100, TSeekOrigin::soBeginning);
  EXPECT_EQ(m->ReadInPlace(32, got), nullptr);
  EXPECT_EQ(m->Read(buffer, 32), 0);
  m->Seek(kSize / 2 - 16, TSeekOrigin::soBeginning);
  EXPECT_EQ(m->ReadInPlace(32, got), nullptr);  // half of it is gone
  EXPECT_EQ(m->Read(buffer, 32), 16);
  expectBytes(buffer, kSize / 2 - 16, 16);
  TMmckInfo ck;
  m->Seek(kSize - 8, TSeekOrigin::soBeginning);
  EXPECT_FALSE(m->Descend(ck));
}
