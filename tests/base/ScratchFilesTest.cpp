/*
 * Checks scratch-file naming, forced deletion and range copies on real files below the fixture's
 * data folder. Asking a manager for a name also creates the file, and the next request to the same
 * manager deletes it unless it was asked for with true. The order of the requests therefore
 * decides which files are left at each check.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FoundationFixture.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "base/Folders.h"
#include "base/ScratchFiles.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::test;

namespace {

class ScratchFilesTest : public FoundationTest {};

TEST_F(ScratchFilesTest, NextNameDeletesThePreviousUnlessKept) {
  TScratchFileManager& m = ScratchFileManager();
  ASSERT_EQ(m.Folder, DataDir() / "tmp");
  fs::path a, b, c, d;
  NewScratchName(m, "raw", false, a);
  EXPECT_EQ(a, DataDir() / "tmp" / "scrumpf0.raw");
  EXPECT_TRUE(fs::exists(a));
  NewScratchName(m, "raw", false, b);
  EXPECT_EQ(b, DataDir() / "tmp" / "scrumpf1.raw");
  EXPECT_FALSE(fs::exists(a));

  NewScratchName(m, "zip", true, c);  // deletes b, keeps c
  NewScratchName(m, "fil", true, d);
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(c));
  EXPECT_TRUE(fs::exists(d));

  fs::remove(d);
  NewScratchName(m, "aud", false, a);
  fs::remove(a);  // gone already when the next name is asked for
  EXPECT_NO_THROW(NewScratchName(m, "aud", false, b));
}

TEST_F(ScratchFilesTest, TwoInstancesNeverShareAName) {
  // Both managers share one folder, so a count held per object would not keep their names apart.
  TScratchFileManager one(DataDir() / "tmp"), two(DataDir() / "tmp");
  std::set<fs::path> names;
  for (int i = 0; i < 5; ++i) {
    fs::path n1, n2;
    NewScratchName(one, "smp", true, n1);
    NewScratchName(two, "smp", false, n2);
    EXPECT_TRUE(names.insert(n1).second);
    EXPECT_TRUE(names.insert(n2).second);
  }
  // The second instance deleted only its own earlier files.
  size_t left = 0;
  for (const auto& n : names) left += fs::exists(n);
  EXPECT_EQ(left, 6u);  // five kept by the first, the last one of the second
}

TEST_F(ScratchFilesTest, MissingFolderIsMadeAndAnUnusableOneRaises) {
  TScratchFileManager m(DataDir() / "tmp" / "new");
  fs::path n;
  NewScratchName(m, "raw", false, n);
  EXPECT_TRUE(fs::exists(n));
  WriteText(DataDir() / "blocked", "file");
  // SetFolder itself must not throw here; the error comes with the next request, because a plain
  // file stands where the folder should be.
  m.SetFolder(DataDir() / "blocked");
  EXPECT_THROW(NewScratchName(m, "raw", false, n), EQuor);
}

TEST_F(ScratchFilesTest, ForceDeleteFileRemovesWriteProtectedFiles) {
  fs::path f = DataDir() / "tmp" / "locked.fil";
  WriteText(f, "x");
  ::chmod(f.c_str(), 0444);
  ForceDeleteFile(f);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_NO_THROW(ForceDeleteFile(f));
}

TEST_F(ScratchFilesTest, CopyFileRangeCopiesExactlyTheRange) {
  fs::path src = DataDir() / "tmp" / "source.bin";
  std::vector<uint8_t> bytes(110000);
  // i * 31 alone repeats every 256 bytes; i / 251 breaks that, so a copy taken 256 bytes off does
  // not match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
  WriteFileAtomically(src, bytes);
  TFileStream in(src, TFileMode::fmOpenRead);
  // Each row overwrites copy.bin, so the count of 0 must leave an empty file and not the 70000
  // bytes of the row before.
  struct Row { int64_t pos, count; } rows[] = {{5, 32768}, {1000, 70000}, {0, 0}, {109999, 1}};
  for (const Row& r : rows) {
    fs::path dst = DataDir() / "tmp" / "copy.bin";
    ASSERT_TRUE(CopyFileRange(in, r.pos, r.count, dst)) << r.count;
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadWholeFile(dst, got));
    EXPECT_EQ(got, std::vector<uint8_t>(bytes.begin() + r.pos, bytes.begin() + r.pos + r.count)) << r.count;
  }
  // 100000 + 10001 ends one byte past the 110000 of the source, which is a failure and not a
  // shorter copy.
  EXPECT_FALSE(CopyFileRange(in, 100000, 10001, DataDir() / "tmp" / "short.bin"));
  EXPECT_FALSE(CopyFileRange(in, -1, 10, DataDir() / "tmp" / "neg.bin"));
  EXPECT_FALSE(CopyFileRange(in, 0, 10, DataDir() / "missing" / "x.bin"));
}

}  // namespace
