// The outside checks' hook: every song file of $QUOR_TEST_SONGS rendered
// into $QUOR_TEST_ARTIFACTS, and the routine itself on a small folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/LangTable.h"
#include "files/MidiTools.h"
#include "files/OldSongBuilder.h"
#include "files/RichSong.h"
#include "files/SongFileFixture.h"
#include "files/SongRenderHook.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

// Builds folders of song files, runs RenderSongFolder on them and compares the run it returns with
// the files left in the output folder. The first fixture test mixes songs that load with files
// that do not. The second holds a single older-format song whose import fails, to look at the
// wording of the refusal. The last test takes both folders from the environment, so the same
// routine runs on songs from outside, and there a refusal is printed without failing the test.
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
  // The text opens with the four signature bytes of a ZIP entry but no archive follows, so a look
  // at the signature alone would take it for a song file. The space after \x04 also ends the hex
  // escape.
  std::ofstream(songs / "damaged.qvr", std::ios::binary) << "PK\x03\x04 not a song at all";
  // An older-format song: imported, kept as a song file and rendered.
  TOldSongDesc old;
  TOldPartDesc piano;
  piano.Number = 0;
  piano.Name = "Piano";
  old.Parts = {piano};
  TOldBarDesc bar;
  bar.Number = 1;
  old.Bars = {bar};
  const std::vector<uint8_t> oldBytes = BuildOldSong(old).Bytes;
  std::ofstream(songs / "older.sng", std::ios::binary)
      .write(reinterpret_cast<const char*>(oldBytes.data()), static_cast<std::streamsize>(oldBytes.size()));

  // MIDI files: one imported whole, one cut inside its track (imported
  // with a warning) and one that is no MIDI file.
  auto writeBytes = [](const fs::path& file, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // folder is rendered.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  writeBytes(songs / "tune.mid", CompileCsv(MidiData() / "import" / "lines019.csv", false));
  std::vector<uint8_t> cut = CompileCsv(MidiData() / "import" / "notes.csv", false);
  // The track chunk still states its old length, so the reader runs out of bytes six short of it.
  cut.resize(cut.size() - 6);
  // The capitals check that the extension is matched without regard to case, while the run reports
  // the name as it is written on disk.
  writeBytes(songs / "cut.MID", cut);
  // Streaming a literal stops at its first zero byte, so the file holds just the four letters MThd
  // and no header length.
  std::ofstream(songs / "broken.mid", std::ios::binary) << "MThd\0\0";

  const TRenderRun run = RenderSongFolder(songs, out);
  // The comparison covers the order too: the names come back sorted, not in the order the files
  // were made.
  EXPECT_EQ(run.Rendered, (std::vector<std::string>{"cut.MID", "older.sng", "rich.qvr", "tune.mid"}));
  for (const char* stem : {"tune", "cut"}) {
    SCOPED_TRACE(stem);
    std::unique_ptr<TQuorReader> saved;
    EXPECT_TRUE(OpenSongReader(out / (std::string(stem) + ".qvr"), saved) && saved) << "the import is kept";
    EXPECT_TRUE(fs::exists(out / stem / "page-1.png"));
    EXPECT_TRUE(fs::exists(out / stem / (std::string(stem) + ".pdf")));
  }
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(run.Warnings.empty());
  for (const auto& [name, warning] : run.Warnings) EXPECT_EQ(name, "cut.MID") << warning;
  EXPECT_TRUE(fs::exists(out / "older" / "page-1.png"));
  std::unique_ptr<TQuorReader> reopened;
  EXPECT_TRUE(OpenSongReader(out / "older.qvr", reopened) && reopened) << "the import is kept as a song file";
  ASSERT_EQ(run.Refused.size(), 2u);
  EXPECT_EQ(run.Refused[0].first, "broken.mid");
  EXPECT_EQ(run.Refused[1].first, "damaged.qvr");
  EXPECT_FALSE(run.Refused[0].second.empty());
  EXPECT_FALSE(run.Refused[1].second.empty());
  EXPECT_TRUE(fs::exists(out / "rich" / "page-1.png"));
  EXPECT_TRUE(fs::exists(out / "rich" / "rich.pdf"));
  std::ifstream listed(out / "refused.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(listed, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("broken.mid: ", 0), 0u) << lines[0];
  // Refusals and warnings share one list sorted by file name, so cut.MID stands between the two
  // refused files. It may have several warning lines, which is why damaged.qvr is looked for at
  // the back and not at index 2.
  EXPECT_EQ(lines[1].rfind("cut.MID: warning: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines.back().rfind("damaged.qvr: ", 0), 0u) << lines.back();
}

TEST_F(SongRenderHook, OlderSongErrorsShowTheirTextsWithoutAMidiFile) {
  const fs::path songs = Dir / "songs", out = Dir / "out";
  fs::create_directories(songs);
  TOldSongDesc old;
  TOldPartDesc piano;
  old.Parts = {piano};
  old.Bars = {OldBar(1)};
  old.Events = {{9, 0, 3, 0, 0, 0, 0, {}}};  // past the last bar
  const std::vector<uint8_t> bytes = BuildOldSong(old).Bytes;
  std::ofstream(songs / "damaged.sng", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The table is global, and an earlier test in the same process may have filled it.
  LanguageTable() = TLangTable{};  // as at the start of a run
  const TRenderRun run = RenderSongFolder(songs, out);
  ASSERT_EQ(run.Refused.size(), 1u);
  // If LangText itself gave back the bare number, the next check would pass on it, so that form is
  // ruled out first.
  EXPECT_EQ(run.Refused[0].second.find("#162"), std::string::npos) << run.Refused[0].second;
  EXPECT_NE(run.Refused[0].second.find(LangText(162)), std::string::npos) << run.Refused[0].second;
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
