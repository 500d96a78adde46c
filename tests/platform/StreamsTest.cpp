#include <gtest/gtest.h>

#include <filesystem>

#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "support/TestEnv.h"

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

TEST(Streams, AtomicWriteReplacesWholeOrLeavesOldFile) {
  auto dir = test::MakeTempDir("atomic");
  auto path = dir / "song.bin";
  std::vector<uint8_t> a{1, 2, 3}, b{4, 5};
  WriteFileAtomically(path, a);
  WriteFileAtomically(path, b);
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadWholeFile(path, got));
  EXPECT_EQ(got, b);
  // A target in a folder that does not exist fails and leaves nothing behind.
  EXPECT_THROW(WriteFileAtomically(dir / "no" / "x", a), EQuor);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}
