// Cutting audio clips: every part left of a clip plays a region that covers
// exactly its stretch of audio, checked against the wave time each piece
// played before the cut, with a tempo change inside the clip.
#include <gtest/gtest.h>

#include "SongFixture.h"
#include "base/LangTable.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/PassageLimits.h"
#include "song/RegionCollection.h"
#include "song/Sequence_B.h"
#include "song/SongQueries.h"

namespace quor::test {
namespace {

// Not zero, so that a position in the wave cannot be mistaken for an offset from the region's
// start.
constexpr int64_t kStart = 5000000;

// Each test starts from an eight-bar song with one audio part and a single clip: five notes tied
// across bars 2 to 6 that share one region. Song time and wave time run in step over the clip, so
// the expected start and length of a cut region can be worked out from bar positions alone.
class AudioClipCuts : public ::testing::Test {
 protected:
  AudioClipCuts() {
    // The tempo change has to be in place and the timing recalculated before the clip's length is
    // measured further down, or the region would not match what the clip plays.
    song = MakeSong<Museq_B>(8);
    AddTempoChange(song->BarByIndex(5), 1536, 160);  // inside the clip, outside the cuts
    song->BarsChanged.Mark();
    song->RecalcTiming();
    part = AddPart(*song->Parts, *song->Lines, kPartAudio, 1, "Voice")->Key;
    // Keeps just the ids reported with flag 0x10. Regions that a test puts straight into the
    // collection do not arrive here: CutAtABarLineReusesEqualRegions adds two and still finds the
    // list empty.
    song->Callbacks.AudioPool = [this](int32_t id, int32_t flags) {
      if (flags == 0x10) added.push_back(id);
    };
    // A clip over bars 2..6.
    TNoteRec* prev = nullptr;
    // A tie is two pointers, one on each note, and both must be set. The first piece is kept as
    // the clip's handle, since the operations on a whole clip start from it.
    for (int32_t i = 2; i <= 6; ++i) {
      TNoteRec* n = AddNote(song->BarByIndex(i), part, 0, 1, 1);
      if (prev) {
        prev->TieNext = n;
        n->TiePrev = prev;
      }
      if (!clip) clip = n;
      prev = n;
    }
    // Called on the first piece, this gives the duration of the whole tied chain, not of the note
    // in bar 2.
    const int64_t length = song->ToneDuration(song->BarByIndex(2), clip);
    // Start and Inner are both kStart, so the region has no lead-in; the tests expect the two to
    // stay equal after a cut.
    region = song->Regions->AddRegion(7, "Take", kStart, kStart, length);
    SetTieChainRegionFrom(clip, region);
    regionLength = length;
  }
  // The wave time at the start of a bar, before any cut.
  int64_t WaveAt(int32_t bar) { return kStart + song->BarTickToTime(bar, 0) - song->BarTickToTime(2, 0); }
  // The lookup is not checked for null, so the note's region id must be in the collection. The
  // test that uses the unknown id 999 compares ids instead.
  const TAudioRegion& RegionOf(TNoteRec* n) { return *song->Regions->RegionById(n->RegionId); }
  // The wave time at a position of the song, before any cut.
  int64_t WaveAt(int32_t bar, int32_t tick) {
    // Song time since bar 2, where the clip begins, added to the wave position it begins at.
    // BarTickToTime follows the tempo, so positions after bar 5, tick 1536 allow for the change
    // there.
    return kStart + song->BarTickToTime(bar, tick) - song->BarTickToTime(2, 0);
  }
  int32_t NotesIn(int32_t bar) {
    int32_t count = 0;
    for (TNoteRec* n : ListOf(NoteIn(bar))) count += n != nullptr;
    return count;
  }
  // The first pieces of the part's clips.
  std::vector<TNoteRec*> Clips() {
    // A note without TiePrev begins a clip. Bars are walked in order, so clips[0] starts in the
    // earliest bar, and a clip over five bars counts once.
    std::vector<TNoteRec*> clips;
    for (barheadtyp* b = song->Head; b; b = b->Next)
      for (TNoteRec* n : ListOf(PartFirstNote(b, part)))
        if (!n->TiePrev) clips.push_back(n);
    return clips;
  }
  // The loop that looks for the bar has no end test: the note must be in the song under the
  // fixture's part. The start is the sounding one, which need not fall on the notated tick.
  // ClipDuration and RemoveClip search in the same way.
  int64_t ClipStart(TNoteRec* first) {
    barheadtyp* b = song->Head;
    while (!HoldsNote(b, first)) b = b->Next;
    return song->PositionToTime(b, NoteSoundStartTicks(b, *first));
  }
  int64_t ClipDuration(TNoteRec* first) {
    barheadtyp* b = song->Head;
    while (!HoldsNote(b, first)) b = b->Next;
    return song->ToneDuration(b, first);
  }
  // Deleting at the first piece removes the tied pieces after it too, so the note pointers of that
  // clip must not be used afterwards.
  void RemoveClip(TNoteRec* first) {
    barheadtyp* b = song->Head;
    while (!HoldsNote(b, first)) b = b->Next;
    song->DeleteTone(part, b, first);
  }
  bool HoldsNote(barheadtyp* b, TNoteRec* n) {
    for (TNoteRec* x : ListOf(PartFirstNote(b, part)))
      if (x == n) return true;
    return false;
  }
  // One tick's worth of song time at the initial tempo, and a unit for rounding.
  int64_t OneTick() { return song->BarTickToTime(0, 1) + 1; }
  // The rules any edit has to leave intact: no note belongs to part -1, ties point at each other
  // from both sides, and tied pieces carry the same region id.
  void ExpectTiesMutual() {
    for (barheadtyp* b = song->Head; b; b = b->Next) {
      EXPECT_EQ(PartFirstNote(b, -1), nullptr);
      for (TNoteRec* n : ListOf(PartFirstNote(b, part))) {
        if (n->TieNext) EXPECT_EQ(n->TieNext->TiePrev, n);
        if (n->TiePrev) EXPECT_EQ(n->TiePrev->TieNext, n);
        if (n->TiePrev) EXPECT_EQ(n->RegionId, n->TiePrev->RegionId);
      }
    }
  }
  // Gives the first note of the part in the bar, or null when it has none; tests that need a note
  // there check for that.
  TNoteRec* NoteIn(int32_t bar) { return PartFirstNote(song->BarByIndex(bar), part); }

  std::unique_ptr<Museq_B> song;
  int32_t part = 0, region = 0;
  int64_t regionLength = 0;
  // A plain pointer to a note that the song holds. It goes stale once a test deletes or rebuilds
  // the clip.
  TNoteRec* clip = nullptr;
  std::vector<int32_t> added;
};

// Rows and parts are the same numbers here, so the part key can be written straight into the row
// fields of a marked rectangle.
const TPartToRowFn kRowOfPart = [](int32_t p) { return p; };
const TRowToPartFn kPartOfRow = [](int32_t r) { return r; };

TEST_F(AudioClipCuts, MarkedRunDeletedInsideAClip) {
  uint32_t kinds = 0;
  // Bars 3 to 4, both included. Of the pieces in bars 2 to 6, the one in bar 2 and those in bars 5
  // and 6 remain, as two separate clips.
  const TMarkRect rect{3, part, 4, part};
  ASSERT_TRUE(song->DeleteMarkedInRect(rect, kinds, kRowOfPart, kPartOfRow));
  ASSERT_EQ(NoteIn(2), clip);
  EXPECT_EQ(clip->TieNext, nullptr);
  const TAudioRegion& before = RegionOf(clip);
  // The piece before a cut and the piece after it get different suffixes, texts 169 and 170, so
  // the two can be told apart by name.
  EXPECT_EQ(before.Name, "Take" + LangText(169));
  EXPECT_EQ(before.Start, kStart);
  EXPECT_EQ(before.Inner, kStart);
  EXPECT_EQ(before.Length, WaveAt(3) - kStart);
  TNoteRec* tail = NoteIn(5);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->TiePrev, nullptr);
  const TAudioRegion& after = RegionOf(tail);
  EXPECT_EQ(after.Name, "Take" + LangText(170));
  EXPECT_EQ(after.Start, WaveAt(5));
  EXPECT_EQ(after.Inner, WaveAt(5));
  // The wave ends at kStart + regionLength as before; the tail's length is what lies between its
  // new start and that end.
  EXPECT_EQ(after.Length, kStart + regionLength - WaveAt(5));
  // Both remaining pieces get a region of their own; the old one is not trimmed for either of
  // them.
  EXPECT_EQ(added.size(), 2u);
  // Each piece left plays the wave time it played before.
  std::string name;
  int64_t l = 0, s = 0;
  int32_t w = 0;
  TNoteRec* f = nullptr;
  barheadtyp* fb = nullptr;
  // Bar 6 is the second piece of the tail, so its wave time is the tail's region start plus the
  // song time of bar 5, across the tempo change.
  EXPECT_EQ(song->ClipPieceOffset(part, song->BarByIndex(6), NoteIn(6), name, l, s, w, f, fb), WaveAt(6));
}

TEST_F(AudioClipCuts, CopyFromInsideAClip) {
  // Both ways of copying take bars 3 and 4 and must give the copy the same region: the first
  // through a marked rectangle, the second with a start bar of 3 and a count of 2.
  struct Row {
    const char* Name;
    bool Marked;  // CopyMarkedBars (keeps regions) or CopyBars without
  } rows[] = {{"copy of a marked region", true}, {"copy without kept regions", false}};
  for (const Row& r : rows) {
    // The copied bars form a chain outside the song, made anew for each row, so one way of copying
    // cannot feed the other.
    TBarChainPtr chain;
    if (r.Marked) {
      TMarkStruc struc;
      uint32_t kinds = 0;
      const TMarkRect rect{3, part, 4, part};
      song->MarkRegion(&rect, 0x7F8, struc, kRowOfPart, kPartOfRow, kinds);
      std::unique_ptr<TPassagLimes> limits;
      song->CopyMarkedBars(chain, limits, struc, true, false);
    } else {
      TChanPosArr rows(4);
      rows.AddRow(part, kPartAudio);
      TBigSet parts(64);
      parts.Include(part);
      barheadtyp* last = nullptr;
      song->CopyBars(chain, last, 3, 2, rows, parts, false, true, true, true);
    }
    TNoteRec* copy = PartFirstNote(chain.get(), part);
    ASSERT_NE(copy, nullptr) << r.Name;
    const TAudioRegion& reg = RegionOf(copy);
    EXPECT_EQ(reg.Name, "Take" + LangText(171)) << r.Name;
    EXPECT_EQ(reg.Start, WaveAt(3)) << r.Name;
    EXPECT_EQ(reg.Length, WaveAt(5) - WaveAt(3)) << r.Name;
    // The copy is cut out at both ends, yet its pieces in bars 3 and 4 stay tied and must share
    // the new region.
    EXPECT_EQ(copy->TieNext->RegionId, copy->RegionId) << r.Name;
    // The song's clip is untouched.
    EXPECT_EQ(clip->RegionId, region) << r.Name;
  }
}

TEST_F(AudioClipCuts, CutAtABarLineReusesEqualRegions) {
  const int64_t d = song->BarTickToTime(4, 0) - song->BarTickToTime(2, 0);
  // Two regions are laid ready that match the halves of the coming cut exactly: bars 2 and 3, then
  // the rest. Their names are unlike those a cut gives, so they have to be found by wave, start
  // and length.
  const int32_t left = song->Regions->AddRegion(7, "L", kStart, kStart, d);
  const int32_t right = song->Regions->AddRegion(7, "R", kStart + d, kStart + d, regionLength - d);
  song->SplitClipsAtBarStart(part, song->BarByIndex(4));
  EXPECT_EQ(clip->RegionId, left);
  EXPECT_EQ(NoteIn(4)->RegionId, right);
  EXPECT_EQ(NoteIn(4)->TiePrev, nullptr);
  EXPECT_TRUE(added.empty());
}

TEST_F(AudioClipCuts, ClipWithoutRegionIsCutLikeATone) {
  // No region has the id 999. The cut then works on the notes alone: both remaining pieces keep
  // the id and no region is made.
  SetTieChainRegionFrom(clip, 999);
  uint32_t kinds = 0;
  const TMarkRect rect{3, part, 4, part};
  song->DeleteMarkedInRect(rect, kinds, kRowOfPart, kPartOfRow);
  EXPECT_EQ(clip->RegionId, 999);
  EXPECT_EQ(NoteIn(5)->RegionId, 999);
  EXPECT_TRUE(added.empty());
}

TEST_F(AudioClipCuts, RegionUses) {
  std::unique_ptr<TBigSet> used;
  // The five tied pieces share one region, and it is counted once. FindRegionUses likewise reports
  // one clip, not five notes.
  EXPECT_EQ(song->UsedRegions(used), 1);
  ASSERT_TRUE(used);
  EXPECT_TRUE(used->Contains(region));
  EXPECT_TRUE(song->RegionInUse(region));
  EXPECT_FALSE(song->RegionInUse(region + 1));
  std::unique_ptr<TBarElemPairArr> clips;
  TBigSet parts(64);
  ASSERT_TRUE(song->FindRegionUses(region, clips, parts));
  EXPECT_EQ(clips->Count(), 1);
  EXPECT_TRUE(parts.Contains(part));
}

TEST_F(AudioClipCuts, RangeClearingKeepsBothEndsOfTheClip) {
  // Both ends of the range lie in bar 3, at ticks 1000 and 2000, so one note is shortened and
  // split at once. The audio between the two ticks ends up in neither region.
  song->ClearPartRange(part, 3, 1000, 3, 2000, true, 0xFFFF);
  const std::vector<TNoteRec*> clips = Clips();
  ASSERT_EQ(clips.size(), 2u);
  // Shortened at the range start: its region plays up to the cut.
  const TAudioRegion& before = RegionOf(clips[0]);
  EXPECT_EQ(before.Name, "Take" + LangText(169));
  EXPECT_EQ(before.Start, kStart);
  EXPECT_EQ(before.Inner, kStart);
  EXPECT_EQ(before.Length, WaveAt(3, 1000) - kStart);
  EXPECT_EQ(ClipStart(clips[0]), song->BarTickToTime(2, 0));
  // Split at the range's end: the rest of the audio from there.
  const TAudioRegion& after = RegionOf(clips[1]);
  EXPECT_EQ(after.Name, "Take" + LangText(170));
  EXPECT_EQ(after.Start, WaveAt(3, 2000));
  EXPECT_EQ(after.Inner, WaveAt(3, 2000));
  EXPECT_EQ(after.Length, kStart + regionLength - WaveAt(3, 2000));
  EXPECT_EQ(ClipStart(clips[1]), song->BarTickToTime(3, 2000));
  // The tail has to last exactly as long as its region, with no tolerance, unlike the checks
  // elsewhere that allow a tick for rounding.
  EXPECT_EQ(ClipDuration(clips[1]), after.Length);
  EXPECT_EQ(added.size(), 2u);
  ExpectTiesMutual();
}

TEST_F(AudioClipCuts, SplitAtASongTime) {
  // The passage spans the clip's bars, from tick 0 of bar 2 to tick 3071 of bar 6. The split is
  // asked for by passage, so the clip's notes must carry its id first.
  const int32_t passage = song->Passages->AddPassage(0, "Verse", part, 2, 0, 6, 3071);
  SetTieChainPassageFrom(clip, passage);
  const int64_t cut = song->BarTickToTime(4, 1000);
  std::unique_ptr<TBigSet> newSet;
  TBigSet set(64);
  set.Include(passage);
  // The part before the cut keeps its passage; the part after it gets a new one, whose id comes
  // back in newSet.
  song->SplitAtTime(set, true, cut, &newSet);
  ASSERT_TRUE(newSet);
  const int32_t second = newSet->First();
  const std::vector<TNoteRec*> clips = Clips();
  ASSERT_EQ(clips.size(), 2u);
  const int64_t clipStart = song->BarTickToTime(2, 0);
  const TAudioRegion& before = RegionOf(clips[0]);
  EXPECT_EQ(before.Name, "Take" + LangText(17));
  EXPECT_EQ(before.Start, kStart);
  EXPECT_EQ(before.Inner, kStart);
  // What is left after taking off the tail; the terms reduce to cut - clipStart. With the tail's
  // length below, the two add up to regionLength, so no audio is lost or played twice.
  EXPECT_EQ(before.Length, regionLength - (clipStart + regionLength - cut));
  EXPECT_EQ(ClipStart(clips[0]), clipStart);
  EXPECT_EQ(clips[0]->PassageId, passage);
  const TAudioRegion& after = RegionOf(clips[1]);
  EXPECT_EQ(after.Name, "Take" + LangText(18));
  EXPECT_EQ(after.Start, kStart + (cut - clipStart));
  EXPECT_EQ(after.Inner, after.Start);
  EXPECT_EQ(after.Length, clipStart + regionLength - cut);
  EXPECT_EQ(ClipStart(clips[1]), cut);
  EXPECT_EQ(clips[1]->PassageId, second);
  // Each clip lasts as long as its region plays, to the tick.
  EXPECT_NEAR(ClipDuration(clips[1]), after.Length, OneTick());
  EXPECT_EQ(added.size(), 2u);
  ExpectTiesMutual();
  // A clip starting at the cut stays whole.
  added.clear();
  set.Include(second);
  // Both passages are in the set now, and the second begins exactly at the cut. There is nothing
  // to divide, and the result set may be left out with a null pointer.
  song->SplitAtTime(set, false, cut, nullptr);
  EXPECT_EQ(Clips().size(), 2u);
  EXPECT_TRUE(added.empty());
}

TEST_F(AudioClipCuts, RebuildRegionClipsOnlyForSpanChanges) {
  std::vector<uint8_t> kinds;
  song->Callbacks.Changed = [&](const TBigSet&, uint8_t flags, int32_t) { kinds.push_back(flags); };
  const struct {
    uint32_t Flags;
    bool Rebuilt;
  } rows[] = {{0x2, false}, {0x10, false}, {0x12, false}, {0x1, true}};
  // The row that rebuilds has to stay last: it shortens the clip, while the rows before it compare
  // with the original note and expect one in bar 6.
  for (const auto& r : rows) {
    kinds.clear();
    TAudioRegion* reg = song->Regions->RegionById(region);
    // Set directly on the region, so the notes still have the full length and the two disagree
    // until a rebuild. Flags without bit 0x1 must leave them that way and report no change.
    reg->Length = regionLength / 2;  // the region panel shortened it
    song->RebuildRegionClips(region, r.Flags);
    const std::vector<TNoteRec*> clips = Clips();
    ASSERT_EQ(clips.size(), 1u) << r.Flags;
    if (!r.Rebuilt) {
      EXPECT_EQ(clips[0], clip) << r.Flags;
      EXPECT_EQ(NotesIn(6), 1) << r.Flags;
      EXPECT_TRUE(kinds.empty()) << r.Flags;
      continue;
    }
    EXPECT_EQ(ClipStart(clips[0]), song->BarTickToTime(2, 0));
    EXPECT_NEAR(ClipDuration(clips[0]), regionLength / 2, OneTick());
    EXPECT_EQ(clips[0]->RegionId, region);
    // Half the audio runs out before bar 6, so the pieces beyond its end must be gone, not just
    // shortened.
    EXPECT_EQ(NotesIn(6), 0);
    EXPECT_EQ(kinds, std::vector<uint8_t>{3});
  }
  ExpectTiesMutual();
}

TEST_F(AudioClipCuts, DeleteRegionClips) {
  const int32_t passage = song->Passages->AddPassage(0, "Verse", part, 2, 0, 6, 3071);
  SetTieChainPassageFrom(clip, passage);
  std::vector<uint8_t> kinds;
  song->Callbacks.Changed = [&](const TBigSet& parts, uint8_t flags, int32_t flags32) {
    EXPECT_TRUE(parts.Contains(part));
    EXPECT_EQ(flags32, 40);
    kinds.push_back(flags);
  };
  // Takes the clip, its region and the passage in one go, and reports it in a single change call
  // with flags 11 and 40.
  song->DeleteRegionClips(region);
  EXPECT_TRUE(Clips().empty());
  EXPECT_EQ(song->Regions->RegionById(region), nullptr);
  EXPECT_EQ(song->Passages->FindPassage(passage), nullptr);  // nothing of it left
  EXPECT_EQ(kinds, std::vector<uint8_t>{11});
}

TEST_F(AudioClipCuts, RefitAfterATempoChange) {
  // The tempo change inside the clip gets slower: the clip's bars now last
  // longer than its audio, and it must shrink.
  for (TBarEventRec* ev : ListOf(song->BarByIndex(5)->Events))
    if (ev->Type == kEvTempo) SetTempoEventValue(*ev, 60);
  // The new tempo value counts in the bar times after the bars are marked as changed and the
  // timing is recalculated, so both come before the duration is read.
  song->BarsChanged.Mark();
  song->RecalcTiming();
  // Makes sure the slower tempo really stretched the clip by more than a tick; otherwise the refit
  // below would have nothing to do and would pass unnoticed.
  EXPECT_GT(ClipDuration(clip) - regionLength, OneTick());
  // The refit starts from the place of the tempo change, bar 5, tick 1536, which lies inside the
  // clip. The clip begins earlier and must still be corrected.
  song->RefitAudioClips(TBarPos{5, 1536, song->BarByIndex(5)});
  const std::vector<TNoteRec*> clips = Clips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(ClipStart(clips[0]), song->BarTickToTime(2, 0));
  EXPECT_NEAR(ClipDuration(clips[0]), regionLength, OneTick());
  // The notes are shortened to suit the audio; the region itself is neither cut nor replaced.
  EXPECT_EQ(clips[0]->RegionId, region);
  ExpectTiesMutual();
}

TEST_F(AudioClipCuts, PlaceARegion) {
  // The part must be empty so that the one clip found later is the placed one. The fixture's clip
  // pointer is stale from here on.
  RemoveClip(clip);
  const struct {
    bool NewPassage;
  } rows[] = {{true}, {false}};
  for (const auto& r : rows) {
    // Returns the key of the passage the clip was put into, with or without a new one asked for; 0
    // would mean there is none.
    const int32_t key = song->PlaceAudioRegion(region, part, 1, 768, r.NewPassage);
    ASSERT_NE(key, 0);
    const std::vector<TNoteRec*> clips = Clips();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(ClipStart(clips[0]), song->BarTickToTime(1, 768));
    EXPECT_NEAR(ClipDuration(clips[0]), regionLength, OneTick());
    EXPECT_EQ(clips[0]->RegionId, region);
    for (TNoteRec* n = clips[0]; n; n = n->TieNext) EXPECT_EQ(n->PassageId, key);
    const TPassage* p = song->Passages->FindPassage(key);
    ASSERT_NE(p, nullptr);
    if (r.NewPassage) EXPECT_EQ(p->Name, "Voice");
    EXPECT_EQ(p->Part, part);
    EXPECT_EQ(p->StartBar, 1);
    EXPECT_EQ(p->StartTick, 768);
    // It ends on the clip's last tick, notated or sounding.
    barheadtyp* lb = song->Head;
    TNoteRec* last = clips[0];
    while (!HoldsNote(lb, last)) lb = lb->Next;
    // Moves both arguments on along the ties, to the last piece and the bar that holds it, so lb
    // must first be the bar of the first piece.
    song->LastTiePiece(lb, last);
    EXPECT_EQ(p->EndBar, song->BarIndex(lb));
    // The passage's end tick is inclusive, hence the -1: a piece ending at tick 1000 gives 999.
    // The later of the notated and the sounding end counts.
    EXPECT_EQ(p->EndTick, std::max(NoteEndTicks(lb, *last), NoteSoundEndTicks(lb, *last)) - 1);
    // Clears the part for the next row, which expects a single clip again.
    RemoveClip(clips[0]);
  }
}

}  // namespace
}  // namespace quor::test
