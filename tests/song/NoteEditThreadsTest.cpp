// Note insertion, copies and spelling against a player thread rendering
// under the playback lock and a layout thread reading under the display
// lock: the edits hold both, so neither reader meets a half-made tone.
#include <gtest/gtest.h>

#include "SongFixture.h"
#include "SongReaders.h"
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
  TSongReaders readers(*song, part, false);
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
  readers.Stop();
  EXPECT_EQ(readers.Broken(), 0);
}

}  // namespace
}  // namespace quor::test
