// The outside checks' hook: every song file of $QUOR_TEST_SONGS rendered
// into $QUOR_TEST_ARTIFACTS, and the routine itself on a small folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "files/RichSong.h"
#include "files/SongFileFixture.h"
#include "files/SongRenderHook.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

class SongRenderHook : public SongFileTest {};

TEST_F(SongRenderHook, RendersEverySongAndListsTheRefusedOnes) {
  const fs::path songs = Dir / "songs", out = Dir / "out";
  fs::create_directories(songs);
  auto song = MakeRichSong(Dir);
  TFakeMixer mixer;
  TFakeInputMaps maps;
  TWordPadForm notes;
  TSongFileServices services;
  services.Mixer = &mixer;
  services.Player = &maps;
  services.Notes = &notes;
  ASSERT_TRUE(SaveSong(songs / "rich.qvr", SongPieces(*song), kPackNone, services).Warnings.empty());
  std::ofstream(songs / "damaged.qvr", std::ios::binary) << "PK\x03\x04 not a song at all";

  const TRenderRun run = RenderSongFolder(songs, out);
  EXPECT_EQ(run.Rendered, std::vector<std::string>{"rich.qvr"});
  ASSERT_EQ(run.Refused.size(), 1u);
  EXPECT_EQ(run.Refused[0].first, "damaged.qvr");
  EXPECT_FALSE(run.Refused[0].second.empty());
  EXPECT_TRUE(fs::exists(out / "rich" / "page-1.png"));
  EXPECT_TRUE(fs::exists(out / "rich" / "rich.pdf"));
  std::ifstream listed(out / "refused.txt");
  std::string line;
  std::getline(listed, line);
  EXPECT_EQ(line.rfind("damaged.qvr: ", 0), 0u) << line;
}

TEST(SongRenderHookEnv, RendersTheSongsFolder) {
  const char* songs = std::getenv("QUOR_TEST_SONGS");
  if (!songs || !*songs) GTEST_SKIP() << "QUOR_TEST_SONGS names no folder";
  const char* out = std::getenv("QUOR_TEST_ARTIFACTS");
  ASSERT_TRUE(out && *out) << "QUOR_TEST_SONGS is set: QUOR_TEST_ARTIFACTS must name the output folder";
  const TRenderRun run = RenderSongFolder(songs, out);
  for (const auto& [name, error] : run.Refused) std::cout << "refused " << name << ": " << error << "\n";
  SUCCEED() << run.Rendered.size() << " songs rendered";
}

}  // namespace
}  // namespace quor::test
