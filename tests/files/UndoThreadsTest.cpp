// Undo against a player thread rendering under the playback lock and a
// layout thread reading ties under the display lock: a restore holds both,
// so neither meets freed bars or a half-linked seam.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "files/UndoStuff.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/PassageLimits.h"
#include "song/Sequence_B.h"
#include "song/SongFixture.h"
#include "song/SongReaders.h"
#include "support/TestEnv.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// A song of a MIDI part with a whole note in every bar, tied into the next.
std::unique_ptr<Museq_B> TiedSong(int32_t bars, int32_t& part) {
  auto song = MakeSong<Museq_B>(bars);
  part = AddPart(*song->Parts, *song->Lines, kPartMidi, 2, "Piano")->Key;
  TNoteRec* previous = nullptr;
  for (barheadtyp* b = song->Head; b; b = b->Next) {
    TNoteRec* n = AddNote(b, part, 0, 1, 1, 60);
    if (previous) {
      previous->TieNext = n;
      n->TiePrev = previous;
    }
    previous = n;
  }
  return song;
}

TEST(UndoThreads, RenderingGoesOnDuringEditsAndUndo) {
  int32_t part = 0;
  auto song = TiedSong(5, part);
  TUndoStack stack;
  stack.SetUndoDir(MakeTempDir("undo-threads"));
  TSongReaders readers(*song, part, true);
  for (int i = 0; i < 60; ++i) {
    stack.PushUndo("Insert", song.get(), kPieceParts, 1, 4);
    {
      Museq_A::TEditGuard edit(*song);
      barheadtyp* bar = song->BarByIndex(2);
      barheadtyp* rest = bar->Next;
      NewBarChain(1 + i % 3, bar->Next, bar, 4, 4, nullptr, song->BarsChanged);
      while (bar->Next) bar = bar->Next;
      bar->Next = rest;
      rest->Prev = bar;
      song->RecalcTiming();
    }
    ASSERT_TRUE(stack.RestoreNewestStep(*song));
  }
  readers.Stop();
  EXPECT_EQ(readers.Broken(), 0);
  EXPECT_EQ(song->BarIndex(song->Tail), 4);
}

// Drags (moves by a bar either way, copies) and their undo while the
// player renders and the layout reads ties.
TEST(UndoThreads, RenderingGoesOnDuringDrags) {
  int32_t part = 0;
  auto song = TiedSong(6, part);
  TUndoStack stack;
  stack.SetUndoDir(MakeTempDir("undo-drag-threads"));
  SetUndoStack(&stack);
  const TPartToRowFn row = [](int32_t p) { return p; };
  const TRowToPartFn partOf = [](int32_t r) { return r; };
  TSongReaders readers(*song, part, true);
  for (int i = 0; i < 40; ++i) {
    const bool move = i % 3 != 2;
    const int32_t shift = (i % 2 ? -1 : 1) * 3072;
    TMarkStruc struc;
    uint32_t kinds = 0;
    const TMarkRect rect{2, part, 3, part};
    ASSERT_TRUE(song->MarkRegion(&rect, 0x7F8, struc, row, partOf, kinds));
    TBarChainPtr chain;
    std::unique_ptr<TPassagLimes> limits;
    song->CopyMarkedBars(chain, limits, struc, true, move);
    ASSERT_TRUE(song->DragMarked(struc, nullptr, chain, limits, shift, 0, false, false, false, song->BarByIndex(2),
                                 0, false, {}, 0, {0, 16}, {0, 16}, {}, {}, 0, false, move, 0));
    if (i % 2) ASSERT_TRUE(stack.RestoreNewestStep(*song));
  }
  while (!stack.Empty()) ASSERT_TRUE(stack.RestoreNewestStep(*song));
  SetUndoStack(nullptr);
  readers.Stop();
  EXPECT_EQ(readers.Broken(), 0);
  EXPECT_EQ(song->BarIndex(song->Tail), 5);
}

// Each part's controller instances, as (type, key) words.
std::vector<uint32_t> InstanceKeys(const TControlInstanceCollection& c) {
  std::vector<uint32_t> keys;
  for (int i = 0; i < c.Count(); ++i) keys.push_back(c.KeyOf(*c.Items(i)));
  return keys;
}

// Undo puts back bars whose controllers the edit had taken out of the
// song. A player thread checks under the playback lock that every event
// of the song is named by its part's instances (the start state is sent
// from them: an event left out would not be sent); after each undo the
// instances are those of a rebuild from the whole song.
TEST(UndoThreads, ControllerInstancesNameEveryEventWhileAnUndoPutsThemBack) {
  int32_t part = 0;
  auto song = TiedSong(400, part);
  int32_t index = 0;
  for (barheadtyp* b = song->Head; b; b = b->Next, ++index) {
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(b, cursor, NewBarEvent(kEvController, 7, part, 90, 0, 0, 0));
    if (index >= 10 && index < 14)
      InsertBarEvent(b, cursor, NewBarEvent(kEvController, 11 + index, part, 40, 0, 768, 0));
  }
  song->RebuildControlInstances(part);
  song->RecalcTiming();
  const std::vector<uint32_t> all = InstanceKeys(song->Parts->FindPart(part)->Controllers);
  ASSERT_EQ(all.size(), 5u);
  TUndoStack stack;
  stack.SetUndoDir(MakeTempDir("undo-instances-threads"));
  std::atomic<bool> stop{false};
  std::atomic<int> unnamed{0}, checks{0};
  std::thread player([&] {
    while (!stop.load()) {
      TLockGuard g(song->PlaybackLock);
      const TSinglePartData* p = song->Parts->FindPart(part);
      for (barheadtyp* b = song->Head; b; b = b->Next)
        for (TBarEventRec* ev : ListOf(b->Events)) {
          int at = 0;
          if (!p->Controllers.FindKey(ev->Type, static_cast<uint16_t>(BarEventParam(*ev, 0)), at)) ++unnamed;
        }
      ++checks;
    }
  });
  while (checks.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 30; ++i) {
    stack.PushUndo("Clear", song.get(), 0, 10, 13);
    {
      Museq_A::TEditGuard edit(*song);
      for (barheadtyp* b = song->BarByIndex(10); b != song->BarByIndex(14); b = b->Next) FreeEventList(b->Events);
      song->RebuildControlInstances(part);
    }
    ASSERT_EQ(InstanceKeys(song->Parts->FindPart(part)->Controllers).size(), 1u);
    ASSERT_TRUE(stack.RestoreNewestStep(*song));
    EXPECT_EQ(InstanceKeys(song->Parts->FindPart(part)->Controllers), all);
  }
  stop = true;
  player.join();
  EXPECT_EQ(unnamed.load(), 0);
  song->RebuildControlInstances(part);
  EXPECT_EQ(InstanceKeys(song->Parts->FindPart(part)->Controllers), all);
}

}  // namespace
}  // namespace quor::test
