// Edits inside BeginEdit/EndEdit against a player thread that reads under
// the playback lock: a note moved back and forth between two bars is always
// in exactly one of them, and a timing pass inside the edit never deadlocks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "song/SongFixture.h"

using namespace quor;
using namespace quor::test;

namespace {

int CountNotes(barheadtyp* bar, int32_t part) {
  int n = 0;
  for (TNoteRec* x = PartFirstNote(bar, part); x; x = x->Next) ++n;
  return n;
}

// Moves the first note of a part from one bar to another.
void MoveFirstNote(barheadtyp* from, barheadtyp* to, int32_t part) {
  TNoteRec* n = PartFirstNote(from, part);
  SetPartFirstNote(from, part, n->Next);
  n->Next = PartFirstNote(to, part);
  SetPartFirstNote(to, part, n);
}

}  // namespace

TEST(SongEditThreads, PlayerNeverSeesAHalfMadeEdit) {
  auto song = MakeSong(4);
  barheadtyp* a = song->Head;
  barheadtyp* b = song->Head->Next->Next;
  AddNote(a, 0, 0, 1, 4);
  std::atomic<bool> stop{false};
  std::atomic<int> broken{0}, reads{0};
  std::thread player([&] {
    while (!stop.load()) {
      TLockGuard g(song->PlaybackLock);
      if (CountNotes(a, 0) + CountNotes(b, 0) != 1) ++broken;
      song->BarTickToTime(3, 0);  // reads the timing cache too
      ++reads;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    Museq_A::TEditGuard edit(*song);
    if (i % 2 == 0) {
      MoveFirstNote(a, b, 0);
    } else {
      MoveFirstNote(b, a, 0);
    }
    if (i % 10 == 0) {
      TBarEventRec* cursor = nullptr;
      if (song->Head->Events) {
        TBarEventRec* ev = song->Head->Events;
        DeleteBarEvent(song->Head, ev);
      } else {
        InsertBarEvent(song->Head, cursor, NewTempoEvent(120, 100, 0));
      }
      song->RecalcTiming();
    }
  }
  while (reads.load() < 10) std::this_thread::yield();
  stop = true;
  player.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(CountNotes(a, 0) + CountNotes(b, 0), 1);
}
