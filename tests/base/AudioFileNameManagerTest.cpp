/*
 * Checks how TAudioFileNameManager reserves numbered wave file names in the folder that the
 * registry holds. A manager keeps two candidates in its Pool, a take creates the file and raises
 * the registry's wave count, and Refill tops the pool up again. Several managers share that one
 * count, so the later tests compare numbers across managers and across threads.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "FoundationFixture.h"
#include "base/AudioFileNameManager.h"
#include "base/Folders.h"
#include "base/QuorRegistry.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::test;

namespace {

class AudioFileNameManagerTest : public FoundationTest {
 protected:
  void SetUp() override {
    // The base set-up starts the foundation, so it runs before the registry is written. The wave
    // folder is set here because each manager works from the registry it is given.
    FoundationTest::SetUp();
    wavDir = install.Root / "rec";
    fs::create_directories(wavDir);
    QuorRegistry().SetWavDir(wavDir.string());
  }
  fs::path wavDir;
};

TEST_F(AudioFileNameManagerTest, PoolSkipsUsedNumbersAndTakingRaisesWavCount) {
  WriteText(wavDir / "a100_0000ABCD.wav", "");
  TAudioFileNameManager m(QuorRegistry());
  EXPECT_TRUE(m.FolderValid);
  ASSERT_EQ(m.Pool.size(), 2u);
  EXPECT_EQ(m.Pool[0].Number, 101);
  EXPECT_EQ(m.Pool[1].Number, 102);
  const std::regex form("a101_[0-9A-F]{8}\\.wav");
  EXPECT_TRUE(std::regex_match(m.Pool[0].Name.filename().string(), form)) << m.Pool[0].Name;
  EXPECT_EQ(m.Pool[0].Name.parent_path(), wavDir);

  fs::path taken = m.TakeNext();
  EXPECT_EQ(m.Pool.size(), 1u);
  EXPECT_TRUE(std::regex_match(taken.filename().string(), form));
  EXPECT_TRUE(fs::exists(taken));
  // The count is one past the number just taken: 101 gives 102.
  EXPECT_EQ(QuorRegistry().ReadWavCount(), 102);
  m.Refill();
  EXPECT_EQ(m.Pool.back().Number, 103);
}

TEST_F(AudioFileNameManagerTest, MissingFolderLeavesAnEmptyPool) {
  QuorRegistry().SetWavDir((install.Root / "gone").string());
  TAudioFileNameManager m(QuorRegistry());
  EXPECT_FALSE(m.FolderValid);
  EXPECT_TRUE(m.Pool.empty());
  // Reload reports by exception the same bad folder that the constructor only marks in
  // FolderValid.
  try {
    m.Reload();
    FAIL() << "no exception";
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(), "Set valid wave recording directory");
  }
}

TEST_F(AudioFileNameManagerTest, TwoManagersNeverHandOutTheSameNumber) {
  TAudioFileNameManager player(QuorRegistry()), controller(QuorRegistry());
  std::set<std::string> prefixes;
  for (int i = 0; i < 4; ++i) {
    for (auto* m : {&player, &controller}) {
      std::string name = m->TakeNext().filename().string();
      // Only the part before the underscore is compared, "a101" for example. The eight hex digits
      // after it could differ and hide a number handed out twice.
      EXPECT_TRUE(prefixes.insert(name.substr(0, name.find('_'))).second) << name;
    }
  }
  EXPECT_EQ(QuorRegistry().ReadWavCount(), 108);
}

class AudioFileNameManagerThreads : public AudioFileNameManagerTest {};

TEST_F(AudioFileNameManagerThreads, TakingFromTwoThreadsKeepsNumbersApart) {
  TAudioFileNameManager a(QuorRegistry()), b(QuorRegistry());
  // Each thread fills its own vector, and both are read only after the joins, so the vectors need
  // no lock. What is shared is the registry count and the folder.
  std::vector<fs::path> fromA, fromB;
  std::thread ta([&] { for (int i = 0; i < 20; ++i) fromA.push_back(a.TakeNext()); });
  std::thread tb([&] { for (int i = 0; i < 20; ++i) fromB.push_back(b.TakeNext()); });
  ta.join();
  tb.join();
  std::set<std::string> prefixes;
  for (const auto* list : {&fromA, &fromB}) {
    for (const auto& p : *list) {
      std::string name = p.filename().string();
      EXPECT_TRUE(prefixes.insert(name.substr(0, name.find('_'))).second) << name;
    }
  }
  EXPECT_EQ(QuorRegistry().ReadWavCount(), 140);
}

}  // namespace
