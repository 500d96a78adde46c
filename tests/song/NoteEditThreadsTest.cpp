// Note insertion, copies and spelling against a player thread rendering
// under the playback lock and a layout thread reading under the display
// lock: the edits hold both, so neither reader meets a half-made tone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RecordingPlayer.h"
#include "SongFixture.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/Sequence_B.h"

namespace quor::test {
namespace {

TEST(NoteEditThreads, ReadersNeverSeeAHalfMadeTone) {
  auto song = MakeSong<Museq_B>(8);
  const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 2, "Piano")->Key;
  TFakeShell shell;
  TFakeMixer mixer;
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
          if (n->TieNext && n->TieNext->TiePrev != n) ++broken;
      ++layouts;
    }
  });
  while (renders.load() == 0 || layouts.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 300; ++i) {
    barheadtyp* bar = nullptr;
    TNoteRec* tone = song->InsertNote(song->Head, part, static_cast<uint8_t>(60 + i % 12), 255, 90, 16,
                                      (i * 500) % (6 * 3072), 2000, 2000, bar);
    ASSERT_NE(tone, nullptr);
    barheadtyp* copyBar = nullptr;
    TNoteRec* copy = song->CopyNoteShifted(bar, part, part, tone, 3072, 16, i % 2 == 0, copyBar);
    ASSERT_NE(copy, nullptr);
    song->SpellNotes(bar, 2, part);
    if (i % 3 == 0) {
      Museq_A::TEditGuard edit(*song);
      song->DeleteTone(part, copyBar, copy);
    }
  }
  stop = true;
  player.join();
  layout.join();
  EXPECT_EQ(broken.load(), 0);
}

}  // namespace
}  // namespace quor::test
