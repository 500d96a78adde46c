// The program's audio pool window under the controller: it shows the waves
// of the song the controller opens, and a wave the song imports later
// appears through the song's audio-pool notice.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <string>
#include <memory>
#include <vector>

#include "WholeProgram.h"
#include "base/AudioFileNameManager.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "support/ScratchFolder.h"
#include "support/TestEnv.h"
#include "support/WaveFiles.h"
#include "windows/AudioPool.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";

fs::path WriteTake(const std::string& name) {
  const fs::path file = ScratchFolder() / name;
  std::vector<int32_t> samples(4410);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>((i % 100) * 20000000) - 1000000000;
  WriteSndfileWave(file, SF_FORMAT_PCM_16, 1, 44100, samples);
  return file;
}

// The controller's audio pool window (none when not made).
windows::TAudioPoolForm* PoolWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = dynamic_cast<windows::TAudioPoolForm*>(w)) return form;
  return nullptr;
}

TEST(WholeProgramAudioPool, ASongsWavesFillTheTreeAndAnImportedWaveShowsAsANewNode) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  windows::TAudioPoolForm* pool = PoolWindow();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->parentWidget(), nullptr) << "a top-level window";

  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  const int32_t a = ImportWaveFile(*controller->Song->Waves, 0, WriteTake("a.wav"));
  const int32_t b = ImportWaveFile(*controller->Song->Waves, 0, WriteTake("b.wav"));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const fs::path song = ScratchFolder() / "pool.qvr";
  ASSERT_TRUE(controller->SaveSong(song, -1));
  controller->CloseSong(false);
  EXPECT_EQ(pool->RegionTree->topLevelItemCount(), 0);

  ASSERT_TRUE(controller->OpenSong(song));
  EXPECT_EQ(pool->Song, controller->Song.get());
  ASSERT_EQ(pool->RegionTree->topLevelItemCount(), 2);
  EXPECT_NE(pool->WaveNode(a), nullptr);
  EXPECT_NE(pool->WaveNode(b), nullptr);

  const int32_t c = ImportWaveFile(*controller->Song->Waves, 0, WriteTake("c.wav"));
  ASSERT_GT(c, 0);
  controller->Song->NotifyAudioPool(c, 0x20);  // a wave was added
  EXPECT_EQ(pool->RegionTree->topLevelItemCount(), 3);
  EXPECT_NE(pool->WaveNode(c), nullptr);
  EXPECT_TRUE(prompts.Messages.empty());

  controller.reset();
  EXPECT_EQ(PoolWindow(), nullptr) << "the window goes with the controller";
}

// A song whose take was moved away: it opens with one message naming the
// file, its region stays (silent) while the player takes the song's
// streams, and a save keeps the region and its file as they were.
TEST(WholeProgramAudioPool, ASongWhoseTakeIsGoneOpensWithOneMessageAndKeepsItsRegion) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  const fs::path dir = ScratchFolder() / "take-gone";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path song = dir / "rich.qvr";
  fs::copy_file(fs::path(QUOR_SOURCE_DIR) / "tests/files/data/songfile/rich.qvr", song);

  ASSERT_TRUE(controller->OpenSong(song));
  ASSERT_EQ(controller->Song->Waves->Count(), 1);
  const std::string take = controller->Song->Waves->WaveAt(0)->FileName;
  ASSERT_FALSE(fs::exists(take));
  const int regions = controller->Song->Regions->Count();
  ASSERT_GT(regions, 0);
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_NE(prompts.Messages[0].Text.find(take), std::string::npos) << prompts.Messages[0].Text;
  // The player's streams are made from the queued refresh.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  controller->Player()->SyncAudioRegionStreams();
  EXPECT_EQ(controller->Song->Regions->Count(), regions);

  const fs::path again = dir / "again.qvr";
  ASSERT_TRUE(controller->SaveSong(again, -1));
  std::unique_ptr<TQuorReader> reader;
  ASSERT_TRUE(OpenSongReader(again, reader));
  ASSERT_EQ(reader->Waves->Count(), 1);
  EXPECT_EQ(reader->Waves->WaveAt(0)->FileName, take);
  EXPECT_EQ(reader->Regions->Count(), regions);
  EXPECT_EQ(prompts.Messages.size(), 1u);
}

// The recording folder chosen in the pool is where the next take of an
// armed audio part goes: the controller's recording names follow it.
TEST(WholeProgramAudioPool, TheChosenRecordingFolderGetsTheNextTakes) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  windows::TAudioPoolForm* pool = PoolWindow();
  ASSERT_NE(pool, nullptr);
  ASSERT_NE(controller->AudioFileNames, nullptr);
  const fs::path chosen = MakeTempDir("chosentakes");
  prompts.FolderAnswers.push_back(chosen.string());
  pool->RecDirButton->click();
  ASSERT_EQ(prompts.FolderCaptions, std::vector<std::string>{"Select recording directory"});
  EXPECT_EQ(pool->Recdir->text().toStdString(), chosen.string());
  EXPECT_TRUE(prompts.Messages.empty());
  const fs::path take = controller->AudioFileNames->TakeNext();
  EXPECT_EQ(take.parent_path(), chosen);
  EXPECT_TRUE(fs::exists(take));
}

}  // namespace
}  // namespace quor::test
