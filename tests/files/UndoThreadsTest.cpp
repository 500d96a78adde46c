// Undo against a player thread rendering under the playback lock and a
// layout thread reading ties under the display lock: a restore holds both,
// so neither meets freed bars or a half-linked seam.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "files/UndoStuff.h"
#include "song/PartDataUnit.h"
#include "song/RecordingPlayer.h"
#include "song/Sequence_B.h"
#include "song/SongFixture.h"
#include "support/TestEnv.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

TEST(UndoThreads, RenderingGoesOnDuringEditsAndUndo) {
  auto song = MakeSong<Museq_B>(5);
  const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 2, "Piano")->Key;
  // A whole note in every bar, tied into the next.
  TNoteRec* previous = nullptr;
  for (barheadtyp* b = song->Head; b; b = b->Next) {
    TNoteRec* n = AddNote(b, part, 0, 1, 1, 60);
    if (previous) {
      previous->TieNext = n;
      n->TiePrev = previous;
    }
    previous = n;
  }
  TUndoStack stack;
  stack.SetUndoDir(MakeTempDir("undo-threads"));
  std::atomic<bool> stop{false};
  std::atomic<int> broken{0}, renders{0}, layouts{0};
  std::thread player([&] {
    TRecordingPlayer p;
    while (!stop.load()) {
      p.Clear();
      song->RenderRange(0, &p, 0, 8 * 3072, 0, 1);
      ++renders;
    }
  });
  std::thread layout([&] {
    while (!stop.load()) {
      TLockGuard g(song->DisplayLock);
      for (barheadtyp* b = song->Head; b; b = b->Next)
        for (TNoteRec* n : ListOf(PartFirstNote(b, part)))
          if ((n->TieNext && n->TieNext->TiePrev != n) || (n->TiePrev && n->TiePrev->TieNext != n)) ++broken;
      ++layouts;
    }
  });
  while (renders.load() == 0 || layouts.load() == 0) std::this_thread::yield();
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
  stop = true;
  player.join();
  layout.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(song->BarIndex(song->Tail), 4);
}

}  // namespace
}  // namespace quor::test
