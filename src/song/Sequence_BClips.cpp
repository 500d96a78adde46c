// Audio clips: cutting them so that every remaining part keeps playing
// exactly its stretch of audio, and finding the clips of a region.
#include <climits>
#include <vector>

#include "base/LangTable.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/Sequence_B.h"
#include "song/SongQueries.h"

namespace quor {

namespace {
constexpr int32_t kRegionAdded = 0x10;
}

int32_t Museq_B::RegionForCut(int32_t WaveKey, const std::string& Name, int64_t Start, int64_t Inner,
                              int64_t Length, bool Reuse) {
  int32_t id = 0;
  if (Reuse) {
    if (!Regions->FindOrAddRegion(WaveKey, Name, Start, Inner, Length, id)) NotifyAudioPool(id, kRegionAdded);
    return id;
  }
  id = Regions->AddRegion(WaveKey, Name, Start, Inner, Length);
  NotifyAudioPool(id, kRegionAdded);
  return id;
}

int64_t Museq_B::ClipPieceOffset(int32_t Part, barheadtyp* Bar, TNoteRec* Piece, std::string& Name, int64_t& Length,
                                 int64_t& Start, int32_t& WaveKey, TNoteRec*& First, barheadtyp*& FirstBar) {
  (void)Part;
  First = Piece;
  FirstBar = Bar;
  FirstTiePiece(FirstBar, First);
  int64_t inner = 0;
  if (!Regions || !Regions->GetRegion(First->RegionId, WaveKey, Name, Length, inner, Start)) return -1;
  return Start + PositionToTime(Bar, NoteSoundStartTicks(Bar, *Piece)) -
         PositionToTime(FirstBar, NoteSoundStartTicks(FirstBar, *First));
}

void Museq_B::SplitClipsAtBarStart(int32_t Part, barheadtyp* Bar) {
  TEditGuard guard(*this);
  for (TNoteRec* n : ListOf(PartFirstNote(Bar, Part))) {
    if (!n->TiePrev || NoteStartTicks(Bar, *n) != 0) continue;
    TAudioRegion* region = Regions ? Regions->RegionById(n->RegionId) : nullptr;
    if (!region) {  // no region to keep consistent: cut like a MIDI tone
      n->TiePrev->TieNext = nullptr;
      n->TiePrev = nullptr;
      continue;
    }
    const TAudioRegion old = *region;
    TNoteRec* prev = n->TiePrev;
    barheadtyp* firstBar = Bar->Prev;
    TNoteRec* first = prev;
    FirstTiePiece(firstBar, first);
    prev->TieNext = nullptr;
    n->TiePrev = nullptr;
    const int64_t d = ToneDuration(firstBar, first);
    const int32_t before = RegionForCut(old.WaveKey, old.Name + LangText(169), old.Start, old.Inner, d, true);
    const int32_t after = RegionForCut(old.WaveKey, old.Name + LangText(170), old.Start + d, old.Inner + d,
                                       old.Length - d, true);
    SetTieChainRegionFrom(first, before);
    SetTieChainRegionFrom(n, after);
  }
}

void Museq_B::SplitClipAtMarkChange(uint8_t MarkedValue, int32_t Part, barheadtyp* Bar, TNoteRec* RunFirst) {
  TEditGuard guard(*this);
  const bool value = MarkedValue != 0;
  std::string name;
  int64_t length = 0, start = 0;
  int32_t wave = 0;
  TNoteRec* first = nullptr;
  barheadtyp* firstBar = nullptr;
  const int64_t runStart = ClipPieceOffset(Part, Bar, RunFirst, name, length, start, wave, first, firstBar);
  // The piece after the run, with its wave time while the clip is whole.
  barheadtyp* afterBar = Bar;
  TNoteRec* after = RunFirst;
  bool more = true;
  while ((more = NextTiePiece(afterBar, after)) && NoteMarked(*after) == value) {
  }
  if (!more) after = nullptr;
  std::string ignored;
  int64_t l2 = 0, s2 = 0;
  int32_t w2 = 0;
  TNoteRec* f2 = nullptr;
  barheadtyp* fb2 = nullptr;
  const int64_t afterTime = after ? ClipPieceOffset(Part, afterBar, after, ignored, l2, s2, w2, f2, fb2) : -1;
  const bool hasRegion = runStart >= 0;
  if (after) {
    after->TiePrev->TieNext = nullptr;
    after->TiePrev = nullptr;
    if (hasRegion)
      SetTieChainRegionFrom(after, RegionForCut(wave, name + LangText(170), afterTime, afterTime,
                                                start + length - afterTime, false));
  }
  if (RunFirst->TiePrev) {
    TNoteRec* lead = RunFirst->TiePrev;
    lead->TieNext = nullptr;
    RunFirst->TiePrev = nullptr;
    if (hasRegion) SetTieChainRegionFrom(first, RegionForCut(wave, name + LangText(169), start, start,
                                                              runStart - start, false));
  }
  DeleteTone(Part, Bar, RunFirst);
}

void Museq_B::MarkedClipBars(const TBigSet& PartSet, uint8_t MarkedValue, int32_t& FirstBar, int32_t& LastBar) {
  FirstBar = INT32_MAX;
  LastBar = -INT32_MAX;
  int32_t index = 0;
  for (barheadtyp* b = Head; b; b = b->Next, ++index)
    for (int32_t part = -1; PartSet.Next(part) >= 0;) {
      if (!Parts || Parts->PartKindOf(part) != kPartAudio) continue;
      for (TNoteRec* n : ListOf(PartFirstNote(b, part))) {
        if (NoteMarked(*n) != (MarkedValue != 0)) continue;
        barheadtyp* fb = b;
        TNoteRec* f = n;
        FirstTiePiece(fb, f);
        barheadtyp* lb = b;
        TNoteRec* l = n;
        LastTiePiece(lb, l);
        FirstBar = std::min(FirstBar, BarIndex(fb));
        LastBar = std::max(LastBar, BarIndex(lb));
      }
    }
}

namespace {
template <class F>
void ForEachClip(Museq_A& song, F&& f) {
  if (!song.Parts) return;
  song.Parts->ForEach([&](TSinglePartData& p) {
    if (p.Kind != kPartAudio) return;
    for (barheadtyp* b = song.Head; b; b = b->Next)
      for (TNoteRec* n : ListOf(PartFirstNote(b, p.Key)))
        if (!n->TiePrev) f(p.Key, b, n);
  });
}
}  // namespace

int32_t Museq_B::UsedRegions(std::unique_ptr<TBigSet>& Set) {
  Set.reset();
  int32_t count = 0;
  ForEachClip(*this, [&](int32_t, barheadtyp*, TNoteRec* n) {
    if (!Set) Set = std::make_unique<TBigSet>(256);
    if (!Set->Contains(n->RegionId)) ++count;
    Set->Include(n->RegionId);
  });
  return count;
}

bool Museq_B::RegionInUse(int32_t Id) {
  bool used = false;
  ForEachClip(*this, [&](int32_t, barheadtyp*, TNoteRec* n) { used = used || n->RegionId == Id; });
  return used;
}

bool Museq_B::FindRegionUses(int32_t Id, std::unique_ptr<TBarElemPairArr>& Clips, TBigSet& PartSet) {
  Clips = std::make_unique<TBarElemPairArr>();
  ForEachClip(*this, [&](int32_t part, barheadtyp* b, TNoteRec* n) {
    if (n->RegionId != Id) return;
    Clips->AddEntry(part, b, n);
    PartSet.Include(part);
  });
  return Clips->Count() > 0;
}

}  // namespace quor
