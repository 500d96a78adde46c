// Drops on the program's arrange strips from its own tool windows: a program
// chosen in the channel program selector becomes a program change the player
// prepared, and a wave chosen in the audio pool becomes a clip whose new
// region the pool then shows. Each drop is one undo step that gives back the
// song's former bytes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QMimeData>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <vector>

#include "WholeProgram.h"
#include "engine/QuorPlayer.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "files/UndoStuff.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "platform/Streams.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/InstrumentViews.h"
#include "shell/views/MixerView.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/SongText.h"
#include "song/WaveCollection.h"
#include "support/ScratchFolder.h"
#include "support/WaveFiles.h"
#include "windows/Arrange.h"
#include "windows/AudioPool.h"
#include "windows/ChannelProgramSelector.h"
#include "windows/MusicPaint.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// Finds the pool by its type among the application's top-level widgets, so it works only while the
// window exists as one; otherwise the result is null and the caller has to check it.
windows::TAudioPoolForm* PoolWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = dynamic_cast<windows::TAudioPoolForm*>(w)) return form;
  return nullptr;
}

// The program with a song of a piano part and an audio part, eight bars.
class WholeProgramArrangeDrop : public ::testing::Test {
 protected:
  // The song takes the way of a real file: built from text, timed, saved unpacked and opened by
  // the controller. The tests work on the controller's loaded song; the local one serves only to
  // write the file.
  void SetUp() override {
    std::string text = "part 1 treble Piano\npart 2 audio Voice\nbar 4/4\n";
    // The text already holds bar 0, so starting at 1 adds seven more and gives bar indexes 0 to 7.
    for (int b = 1; b < 8; ++b) text += "bar\n";
    auto song = SongFromText<Museq_D>(text);
    {
      Museq_A::TEditGuard edit(*song);
      song->RecalcTiming();
      song->CreateDefaultPassages();
    }
    const fs::path file = ScratchFolder() / "drops.qvr";
    SaveSong(file, SongPieces(*song), kPackNone, {});
    controller = std::make_unique<TQuorMan>(factory);
    ASSERT_TRUE(controller->OpenSong(file));
    auto* view = dynamic_cast<TArrangePageAdapter*>(controller->ArrangePage());
    ASSERT_NE(view, nullptr);
    page = &view->Window();
    // Starts from an empty undo stack, so the step checked after a drop can only come from that
    // drop.
    controller->UndoStack().ClearUndo();
  }
  void TearDown() override { controller.reset(); }

  // Matches the strip by its part key instead of taking the part as a track index. Indexes without
  // a display are skipped, and null means that no strip shows the part.
  windows::TChandisplay* StripOf(int32_t part) const {
    for (int32_t i = 0; i < page->TrackCount(); ++i)
      if (windows::TChandisplay* s = page->TrackDisplayAtIndex(i); s && s->PartKey == part) return s;
    return nullptr;
  }
  // The drops take no position of their own: they land at the song's current position, which is
  // set here from a bar index counted from 0 and a tick within that bar.
  void PutSongPosition(int32_t bar, int32_t tick) {
    TBarPos pos;
    ASSERT_TRUE(controller->Song->SetPosition(pos, bar, tick, nullptr));
    controller->Song->SetCurrentPosition(pos);
  }
  // Writes the whole song to memory in the unpacked format, so two states can be compared byte for
  // byte.
  std::vector<uint8_t> Image() const {
    TMemoryStream s;
    TSaveResult r;
    WriteSong(s, SongPieces(*controller->Song), kPackNone, {}, r);
    return s.TakeBytes();
  }
  // Restores a single step and expects the exact bytes from before the drop. Call it last in a
  // test: it takes the change back, so event and clip pointers fetched earlier must not be used
  // afterwards.
  void ExpectUndoRestores(const std::vector<uint8_t>& before, const std::string& caption) {
    TUndoStack& stack = controller->UndoStack();
    EXPECT_EQ(stack.GetUndoCaption(), caption);
    ASSERT_TRUE(stack.RestoreNewestStep(*controller->Song));
    EXPECT_EQ(Image(), before) << "undo gives back the song's former bytes";
  }

  // The order matters: members are destroyed in reverse, so the started core outlives the
  // controller, and so does the factory the controller was built with.
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  std::unique_ptr<TQuorMan> controller;
  windows::TArrPage* page = nullptr;
};

TEST_F(WholeProgramArrangeDrop, AProgramFromTheSelectorBecomesAProgramChangeThePlayerPrepared) {
  auto* mixer = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
  auto* selector = dynamic_cast<TProgramSelectorView*>(controller->ProgramSelector());
  ASSERT_NE(mixer, nullptr);
  ASSERT_NE(selector, nullptr);
  TGuid pianoChannel;
  ASSERT_TRUE(mixer->Window().ChannelKey(0, pianoChannel));
  selector->ShowForChannel(pianoChannel);
  windows::TChannelProgramSelector& window = selector->Window();
  ASSERT_TRUE(window.ChannelResolved());
  const TDLSSummaryClass* collection = controller->Collections()->DefaultCollection();
  ASSERT_NE(collection, nullptr);
  // A list row need not equal the collection's index, so each row is translated and compared with
  // the index found by the collection's DLID. Without a match the row stays -1.
  int32_t row = -1;
  for (int r = 0; r < window.UberProgList->count(); ++r)
    if (window.CollectionIndexOfRow(r) == controller->Collections()->IndexOfGuid(collection->DLID)) row = r;
  ASSERT_GE(row, 0) << "the default collection is listed";
  window.UberProgList->setCurrentRow(row);
  // Programs count from 0 here, so 40 is the General MIDI violin, number 41 in lists that count
  // from 1.
  const int32_t violin = windows::MakeProgramWord(0, 40, false);
  window.ShowPatch(violin);

  windows::TChandisplay* strip = StripOf(0);
  ASSERT_NE(strip, nullptr);
  windows::TMidiPaintPanel* roll = dynamic_cast<windows::TMidiChanDisplay*>(strip)->MidiPanel();
  // The drag data only answers whether the panel accepts it. The drop itself is called directly,
  // without a mouse drag.
  const std::unique_ptr<QMimeData> data = windows::MakeProgramChangeDragData();
  ASSERT_TRUE(roll->AcceptsDrop(data.get()));
  PutSongPosition(2, 768);
  // Taken after the position is set and just before the drop, so the two images differ by the drop
  // alone.
  const std::vector<uint8_t> before = Image();
  roll->DropProgram();

  TBarEventRec* ev = controller->Song->BarByIndex(2)->Events;
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->Type, kEvProgram);
  EXPECT_EQ(ev->Tick, 768);
  // Compares the names the player resolves, not the raw numbers, for the event's value and the
  // selector's program word.
  const std::string name = controller->Player()->ProgramName(roll->PartLine(), -1, BarEventValue(*ev));
  EXPECT_EQ(name, controller->Player()->ProgramName(0, -1, violin)) << "the violin of the selector";
  EXPECT_EQ(name.rfind("Unloaded", 0), std::string::npos) << name << ": the player made it playable";
  EXPECT_EQ(roll->LaneKey(), windows::kLaneProgramChange);
  ExpectUndoRestores(before, "patch");
  EXPECT_TRUE(prompts.Messages.empty());
}

TEST_F(WholeProgramArrangeDrop, AWaveFromThePoolBecomesAClipAndThePoolShowsItsNewRegion) {
  windows::TAudioPoolForm* pool = PoolWindow();
  ASSERT_NE(pool, nullptr);
  const fs::path file = ScratchFolder() / "voice.wav";
  // 48,000 samples at 48,000 Hz make exactly one second, which the region's length is checked
  // against below.
  WriteSndfileWave(file, SF_FORMAT_PCM_16, 1, 48000, std::vector<int32_t>(48000, 1000));  // 1 s
  const int32_t wave = ImportWaveFile(*controller->Song->Waves, 0, file);
  ASSERT_GT(wave, 0);
  controller->Song->NotifyAudioPool(wave, 0x20);  // a wave was added
  ASSERT_NE(pool->WaveNode(wave), nullptr);
  // The mime data is made from the tree's selection, so the wave's node has to be current first.
  pool->RegionTree->setCurrentItem(pool->WaveNode(wave));
  const std::unique_ptr<QMimeData> data(pool->SelectionMimeData());
  ASSERT_NE(data, nullptr);

  windows::TChandisplay* strip = StripOf(1);
  ASSERT_NE(strip, nullptr);
  windows::TChanPaintPanel* panel = strip->ChanPanel();
  ASSERT_TRUE(panel->AcceptsDrop(data.get()));
  PutSongPosition(3, 0);
  const int32_t regions = controller->Song->Regions->Count();
  const std::vector<uint8_t> before = Image();
  panel->DropPoolNode(false, wave);

  ASSERT_EQ(controller->Song->Regions->Count(), regions + 1) << "a region over the whole wave";
  barheadtyp* bar = controller->Song->BarByIndex(3);
  // The slots are indexed by part, and the size is checked before slot 1, the audio part, is read.
  ASSERT_GT(bar->PartSlots.size(), 1u);
  TNoteRec* clip = bar->PartSlots[1].FirstNote;
  ASSERT_NE(clip, nullptr);
  // The clip refers to its region by id, so the region is looked up in the song's collection.
  const TAudioRegion* region = controller->Song->Regions->RegionById(clip->RegionId);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->WaveKey, wave);
  // One second in units of 100 ns: 1 s / 0.0000001 s = 10,000,000.
  EXPECT_EQ(region->Length, 10000000);
  EXPECT_NE(pool->RegionNode(region->Id), nullptr) << "the pool heard of the new region";
  ExpectUndoRestores(before, "wave region");
  EXPECT_TRUE(prompts.Messages.empty());
}

}  // namespace
}  // namespace quor::test
