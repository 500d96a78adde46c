#include <gtest/gtest.h>

#include "FoundationFixture.h"
#include "base/Folders.h"
#include "base/Mrulist.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::test;

namespace {

class MrulistTest : public FoundationTest {
 protected:
  std::string Song(const std::string& name) {
    fs::path p = install.Root / "songs" / name;
    WriteText(p, "song");
    return p.string();
  }
};

TEST_F(MrulistTest, DeletedFilesAreDroppedOnLoad) {
  std::string a = Song("a.qvr"), b = Song("b.qvr"), c = Song("Ünï.qvr");
  WriteText(DataDir() / "mru.txt", a + "\n" + b + "\r\n" + c + "\n\n");
  fs::remove(b);
  TMrulist list;
  EXPECT_EQ(list.Files, (std::vector<std::string>{a, c}));
}

TEST_F(MrulistTest, AddMovesToTopAndKeepsSix) {
  std::vector<std::string> songs;
  for (int i = 0; i < 7; ++i) songs.push_back(Song("s" + std::to_string(i) + ".qvr"));
  std::string upper = Song("S3.qvr");
  {
    TMrulist list;
    for (int i = 0; i < 6; ++i) list.Add(songs[i]);
    list.Add(songs[2]);  // already listed: moves to the top
    EXPECT_EQ(list.Files, (std::vector<std::string>{songs[2], songs[5], songs[4], songs[3], songs[1], songs[0]}));
    list.Add(songs[6]);  // a seventh distinct file drops the oldest
    EXPECT_EQ(list.Files.size(), 6u);
    EXPECT_EQ(list.Files.back(), songs[1]);
    // Names differing only in letter case are different files here.
    list.Add(upper);
    EXPECT_EQ(list.Files[0], upper);
    EXPECT_EQ(list.Files[5], songs[3]);
    std::string got;
    EXPECT_TRUE(list.Get(5, got));
    EXPECT_EQ(got, songs[3]);
    EXPECT_FALSE(list.Get(6, got));
  }
  EXPECT_EQ(ReadText(DataDir() / "mru.txt"),
            upper + "\n" + songs[6] + "\n" + songs[2] + "\n" + songs[5] + "\n" + songs[4] + "\n" + songs[3] + "\n");
}

// A list file that is there but cannot be read (too large to be ours, or
// not a file) survives a session that adds songs.
TEST_F(MrulistTest, AListThatCannotBeReadIsNeverWrittenBack) {
  const std::string song = Song("a.qvr");
  const fs::path file = DataDir() / "mru.txt";
  const std::string large(std::string(1u << 20, 'x') + "\n" + song + "\n");
  WriteText(file, large);
  {
    TMrulist list;
    EXPECT_TRUE(list.Files.empty());
    list.Add(song);
  }
  EXPECT_EQ(ReadText(file), large);

  fs::remove(file);
  fs::create_directory(file);
  WriteText(file / "keep", "x");
  { TMrulist(DataDir()).Add(song); }
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(ReadText(file / "keep"), "x");
}

}  // namespace
