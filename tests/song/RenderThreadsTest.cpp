// The player thread renders windows while the main thread edits the song
// and flips the metronome: rendering holds the playback lock for the whole
// window, so neither side ever sees the other's half-made change.
#include <gtest/gtest.h>

#include <thread>

#include "RecordingPlayer.h"
#include "SongFixture.h"
#include "song/PartDataUnit.h"

namespace quor::test {
namespace {

TEST(RenderThreads, EditsWhileRendering) {
  auto song = MakeSong(8);
  const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 0, "P")->Key;
  for (barheadtyp* b = song->Head; b; b = b->Next)
    for (uint8_t s = 0; s < 4; ++s) AddNote(b, part, s, 1, 4);
  TFakeShell shell;
  TRecordingPlayer player;
  std::thread renderer([&] {
    for (int i = 0; i < 400; ++i) {
      const int64_t start = (i % 48) * 512;
      song->RenderRange(i % 48 == 0 ? 2 : 0, &player, start, start + 512, 0, 1);
    }
  });
  for (int i = 0; i < 400; ++i) {
    shell.Metronome = i % 2 == 0;
    Museq_A::TEditGuard edit(*song);
    barheadtyp* bar = song->BarByIndex(i % 8);
    TNoteRec* first = PartSlot(bar, part, false)->FirstNote;
    PartSlot(bar, part, false)->FirstNote = first->Next;
    first->Next = nullptr;
    DisposeNoteRec(first);
    AddNote(bar, part, 0, 1, 4)->Velocity = static_cast<uint8_t>(i % 128);
  }
  renderer.join();
  EXPECT_FALSE(player.Notes().empty());
}

}  // namespace
}  // namespace quor::test
