// Cutting audio clips: every part left of a clip plays a region that covers
// exactly its stretch of audio, checked against the wave time each piece
// played before the cut, with a tempo change inside the clip.
#include <gtest/gtest.h>

#include "SongFixture.h"
#include "base/LangTable.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassageLimits.h"
#include "song/RegionCollection.h"
#include "song/Sequence_B.h"
#include "song/SongQueries.h"

namespace quor::test {
namespace {

constexpr int64_t kStart = 5000000;

class AudioClipCuts : public ::testing::Test {
 protected:
  AudioClipCuts() {
    song = MakeSong<Museq_B>(8);
    AddTempoChange(song->BarByIndex(5), 1536, 160);  // inside the clip, outside the cuts
    song->BarsChanged.Mark();
    song->RecalcTiming();
    part = AddPart(*song->Parts, *song->Lines, kPartAudio, 1, "Voice")->Key;
    song->Callbacks.AudioPool = [this](int32_t id, int32_t flags) {
      if (flags == 0x10) added.push_back(id);
    };
    // A clip over bars 2..6.
    TNoteRec* prev = nullptr;
    for (int32_t i = 2; i <= 6; ++i) {
      TNoteRec* n = AddNote(song->BarByIndex(i), part, 0, 1, 1);
      if (prev) {
        prev->TieNext = n;
        n->TiePrev = prev;
      }
      if (!clip) clip = n;
      prev = n;
    }
    const int64_t length = song->ToneDuration(song->BarByIndex(2), clip);
    region = song->Regions->AddRegion(7, "Take", kStart, kStart, length);
    SetTieChainRegionFrom(clip, region);
    regionLength = length;
  }
  // The wave time at the start of a bar, before any cut.
  int64_t WaveAt(int32_t bar) { return kStart + song->BarTickToTime(bar, 0) - song->BarTickToTime(2, 0); }
  const TAudioRegion& RegionOf(TNoteRec* n) { return *song->Regions->RegionById(n->RegionId); }
  TNoteRec* NoteIn(int32_t bar) { return PartFirstNote(song->BarByIndex(bar), part); }

  std::unique_ptr<Museq_B> song;
  int32_t part = 0, region = 0;
  int64_t regionLength = 0;
  TNoteRec* clip = nullptr;
  std::vector<int32_t> added;
};

const TPartToRowFn kRowOfPart = [](int32_t p) { return p; };
const TRowToPartFn kPartOfRow = [](int32_t r) { return r; };

TEST_F(AudioClipCuts, MarkedRunDeletedInsideAClip) {
  uint32_t kinds = 0;
  const TMarkRect rect{3, part, 4, part};
  ASSERT_TRUE(song->DeleteMarkedInRect(rect, kinds, kRowOfPart, kPartOfRow));
  ASSERT_EQ(NoteIn(2), clip);
  EXPECT_EQ(clip->TieNext, nullptr);
  const TAudioRegion& before = RegionOf(clip);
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
  EXPECT_EQ(after.Length, kStart + regionLength - WaveAt(5));
  EXPECT_EQ(added.size(), 2u);
  // Each piece left plays the wave time it played before.
  std::string name;
  int64_t l = 0, s = 0;
  int32_t w = 0;
  TNoteRec* f = nullptr;
  barheadtyp* fb = nullptr;
  EXPECT_EQ(song->ClipPieceOffset(part, song->BarByIndex(6), NoteIn(6), name, l, s, w, f, fb), WaveAt(6));
}

TEST_F(AudioClipCuts, CopyFromInsideAClip) {
  struct Row {
    const char* Name;
    bool Marked;  // CopyMarkedBars (keeps regions) or CopyBars without
  } rows[] = {{"copy of a marked region", true}, {"copy without kept regions", false}};
  for (const Row& r : rows) {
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
    EXPECT_EQ(copy->TieNext->RegionId, copy->RegionId) << r.Name;
    // The song's clip is untouched.
    EXPECT_EQ(clip->RegionId, region) << r.Name;
  }
}

TEST_F(AudioClipCuts, CutAtABarLineReusesEqualRegions) {
  const int64_t d = song->BarTickToTime(4, 0) - song->BarTickToTime(2, 0);
  const int32_t left = song->Regions->AddRegion(7, "L", kStart, kStart, d);
  const int32_t right = song->Regions->AddRegion(7, "R", kStart + d, kStart + d, regionLength - d);
  song->SplitClipsAtBarStart(part, song->BarByIndex(4));
  EXPECT_EQ(clip->RegionId, left);
  EXPECT_EQ(NoteIn(4)->RegionId, right);
  EXPECT_EQ(NoteIn(4)->TiePrev, nullptr);
  EXPECT_TRUE(added.empty());
}

TEST_F(AudioClipCuts, ClipWithoutRegionIsCutLikeATone) {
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

}  // namespace
}  // namespace quor::test
