// Paste, bar insertion and removal, and one voice against a player thread
// rendering under the playback lock and a layout thread reading ties under
// the display lock; and no message shows while the player is locked out.
#include <gtest/gtest.h>

#include <thread>

#include "files/QuorClip.h"
#include "files/Sequence_D.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/SongFixture.h"
#include "song/SongReaders.h"
#include "support/FakePrompts.h"

namespace quor::test {
namespace {

const TPartToRowFn kRow = [](int32_t part) { return part; };

// Every message checks, from a thread of its own, that the playback lock
// can be had: a box shown under it would stop the player until answered.
class TLockCheckingPrompts : public TFakePrompts {
 public:
  explicit TLockCheckingPrompts(Museq_A& song) : song_(song) {}
  void Message(const std::string& text, const std::string& caption) override {
    bool free = false;
    std::thread([&] {
      free = song_.PlaybackLock.TryEnter();
      if (free) song_.PlaybackLock.Leave();
    }).join();
    if (!free) ++ShownUnderLock;
    TFakePrompts::Message(text, caption);
  }
  int ShownUnderLock = 0;

 private:
  Museq_A& song_;
};

template <class Song = Museq_D>
std::unique_ptr<Song> ThreadSong() {
  auto song = MakeSong<Song>(6);
  song->Parts->AddNewPart(kPartMidi, 0, "Piano");
  song->Parts->AddNewPart(kPartMidi, 1, "Bass");
  TNoteRec* previous = nullptr;
  for (barheadtyp* b = song->Head; b; b = b->Next) {
    TNoteRec* n = AddNote(b, 0, 0, 1, 1, 60);
    if (previous) {
      previous->TieNext = n;
      n->TiePrev = previous;
    }
    previous = n;
    AddNote(b, 1, 0, 2, 4, 40);
    AddNote(b, 1, 1, 1, 4, 43);
  }
  song->RecalcTiming();
  return song;
}

TEST(PasteThreads, RenderingGoesOnDuringPasteBarsAndOneVoice) {
  auto song = ThreadSong();
  const TRowToPartFn rows = [](int32_t row) { return row >= 0 && row < 2 ? row : -1; };
  TSongReaders readers(*song, 0, true);
  for (int i = 0; i < 20; ++i) {
    const TMarkRect rect{1, 0, 2, 1};
    auto clip = song->CopyToClip(false, &rect, kRow, rows);
    ASSERT_TRUE(clip);
    bool fonts = false;
    TBigSet waves, regions;
    ASSERT_TRUE(song->PasteClip(i % 2 ? Museq_D::kPasteInsert : Museq_D::kPasteMerge, *clip, 1, 0, 2, kRow, rows,
                                fonts, waves, regions));
    bool audio = false;
    if (i % 2) ASSERT_TRUE(song->InsertRemoveBars(false, 2, 2, audio));
    ASSERT_TRUE(song->InsertRemoveBars(true, 3, 1, audio));
    ASSERT_TRUE(song->InsertRemoveBars(false, 3, 1, audio));
    {
      // The window's selection is made under the lock the player respects.
      Museq_A::TEditGuard edit(*song);
      for (barheadtyp* b = song->Head; b; b = b->Next)
        for (TNoteRec* n : ListOf(PartFirstNote(b, 1))) SetNoteSelected(*n, true);
      song->RebuildSelection();
    }
    uint32_t kinds = 0;
    song->MakeOneVoice(kinds, kRow, rows);
  }
  readers.Stop();
  EXPECT_EQ(readers.Broken(), 0);
  EXPECT_EQ(song->BarIndex(song->Tail), 5);
}

TEST(PasteThreads, RefusalsShowWithThePlayerFree) {
  auto song = ThreadSong();
  TLockCheckingPrompts prompts(*song);
  const TMarkRect rect{0, 0, 0, 1};
  auto clip = song->CopyToClip(false, &rect, kRow, [](int32_t r) { return r >= 0 && r < 2 ? r : -1; });
  ASSERT_TRUE(clip);
  song->BarByIndex(3)->Numerator = 3;
  song->RecalcTiming();
  bool fonts = false, audio = false;
  TBigSet waves, regions, parts;
  parts.Include(1);
  // 237 (one row too many), 239 (another meter), "Different meter".
  EXPECT_FALSE(song->PasteClip(0, *clip, 1, 1, 0, kRow, [](int32_t r) { return r == 1 ? 1 : -1; }, fonts, waves,
                               regions));
  EXPECT_FALSE(song->PasteClipMerge(*clip, 1, 0, 3, kRow, [](int32_t r) { return r < 2 ? r : -1; }, false, fonts,
                                    waves, regions));
  EXPECT_FALSE(song->InsertRemovePartBars(true, 1, 1, parts, audio));
  EXPECT_EQ(prompts.Messages.size(), 3u);
  EXPECT_EQ(prompts.ShownUnderLock, 0);
}

// Each change of a passage's limits tries, from a thread of its own, for
// the playback lock.
class TLimitsWatchingSong : public Museq_D {
 public:
  void PassageBarsChanged(int32_t, int32_t, int32_t) override {
    bool free = false;
    std::thread([&] {
      free = PlaybackLock.TryEnter();
      if (free) PlaybackLock.Leave();
    }).join();
    ++(free ? Free : Locked);
  }
  int Free = 0, Locked = 0;
};

// Bars inserted inside passages split them: the walks over their bars that
// renumber the second halves and fit both halves' limits leave the player
// free.
TEST(PasteThreads, SplittingPassagesForInsertedBarsLeavesThePlayerFreeWhileTheirLimitsAreFitted) {
  auto song = ThreadSong<TLimitsWatchingSong>();
  song->CreateDefaultPassages();
  auto passages = [&] {
    int n = 0;
    song->Passages->ForEach([&](TPassage&) { ++n; });
    return n;
  };
  ASSERT_EQ(passages(), 2);
  bool audio = false;
  ASSERT_TRUE(song->InsertRemoveBars(true, 3, 2, audio));
  // The bass splits in two; the piano's one tone is cut at the insertion,
  // so its second half holds nothing and is not kept.
  EXPECT_EQ(passages(), 3);
  EXPECT_GT(song->Free, 0);
  EXPECT_EQ(song->Locked, 0);
  EXPECT_EQ(song->BarIndex(song->Tail), 7);
  // Another split, with a player and a layout reading meanwhile (whose
  // rendering holds the lock most of the time, so the counts stay out).
  TSongReaders readers(*song, 0, true);
  ASSERT_TRUE(song->InsertRemoveBars(true, 1, 1, audio));
  readers.Stop();
  EXPECT_EQ(readers.Broken(), 0);
  EXPECT_EQ(passages(), 4);
}

}  // namespace
}  // namespace quor::test
