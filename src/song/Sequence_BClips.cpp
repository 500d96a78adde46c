// Audio clips: cutting them so that every remaining part keeps playing
// exactly its stretch of audio, and finding the clips of a region.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "base/LangTable.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/Sequence_B.h"
#include "song/SongQueries.h"

namespace quor {

namespace {
// Cuts, rebuilds, places and deletes audio clips by matching each chain of tied pieces to a region
// that describes its stretch of the wave. Song positions are turned into times and the differences
// added to the region's Start, so a cut stays right across tempo changes. New clips go through
// CreateClipAtTime or InsertNote and then get their region and passage set along the whole tie
// chain. Editing methods hold a TEditGuard, while the helpers RegionForCut and RecreateClip take
// none themselves. Walks that add or delete notes first gather their clips into a list of
// TClipRef.
constexpr int32_t kRegionAdded = 0x10;

// The first pieces of the clips of the song's audio parts, bar by bar.
struct TClipRef {
  int32_t Part;
  // The bar First lies in. Tick helpers such as NoteSoundStartTicks need it beside the note, so
  // the two must be kept as a pair.
  barheadtyp* Bar;
  TNoteRec* First;
};
}

// With Reuse the audio pool hears of the region only when FindOrAddRegion answers false, that is,
// when no equal one existed. Without Reuse a region is added and announced each time, even if it
// equals another.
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

// First and FirstBar are set even when the answer is -1, so callers can rely on them for a clip
// without a region. Example: with region Start 1000, a clip sounding from time 5000 and the piece
// from 5600, the answer is 1600.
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

// Only pieces notated at tick 0 and tied to a predecessor are cut; a tie between two pieces inside
// the bar stays.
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
    // A copy, because RegionForCut below may add to the collection this pointer leads into, and
    // the old values are needed for both halves.
    const TAudioRegion old = *region;
    TNoteRec* prev = n->TiePrev;
    // The piece starts at tick 0, so its predecessor lies in the bar before; the walk to the
    // clip's first piece starts there.
    barheadtyp* firstBar = Bar->Prev;
    TNoteRec* first = prev;
    FirstTiePiece(firstBar, first);
    // The tie is cut before ToneDuration measures, so d covers the first half only. Example: Start
    // 1000, Length 5000 and d 2000 give a first region of 1000 with length 2000 and a second of
    // 3000 with length 3000.
    prev->TieNext = nullptr;
    n->TiePrev = nullptr;
    const int64_t d = ToneDuration(firstBar, first);
    const int32_t before = RegionForCut(old.WaveKey, old.Name + LangText(169), old.Start, old.Inner, d, true);
    const int32_t after = RegionForCut(old.WaveKey, old.Name + LangText(170), old.Start + d, old.Inner + d,
                                       old.Length - d, true);
    // With the tie gone, each call reaches only its own half of the former clip.
    SetTieChainRegionFrom(first, before);
    SetTieChainRegionFrom(n, after);
  }
}

// RunFirst must be the first piece of its run: the search goes forward only, and whatever is tied
// before it is kept as the leading clip.
void Museq_B::SplitClipAtMarkChange(uint8_t MarkedValue, int32_t Part, barheadtyp* Bar, TNoteRec* RunFirst) {
  TEditGuard guard(*this);
  const bool value = MarkedValue != 0;
  std::string name;
  int64_t length = 0, start = 0;
  int32_t wave = 0;
  TNoteRec* first = nullptr;
  barheadtyp* firstBar = nullptr;
  // Both wave times are taken before any tie is cut, since ClipPieceOffset measures from the
  // clip's first piece and would find a different one afterwards.
  const int64_t runStart = ClipPieceOffset(Part, Bar, RunFirst, name, length, start, wave, first, firstBar);
  // The piece after the run, with its wave time while the clip is whole.
  barheadtyp* afterBar = Bar;
  TNoteRec* after = RunFirst;
  bool more = true;
  // Stops at the first piece whose mark differs, or at the clip's end, where there is no trailing
  // part to keep.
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
  // The trailing part runs to the old region's end. Example: a region from 1000 with length 6000
  // and a trailing piece at wave time 4000 gives a region from 4000 with length 3000.
  if (after) {
    after->TiePrev->TieNext = nullptr;
    after->TiePrev = nullptr;
    if (hasRegion)
      SetTieChainRegionFrom(after, RegionForCut(wave, name + LangText(170), afterTime, afterTime,
                                                start + length - afterTime, false));
  }
  // The leading part keeps the region's start and ends where the run began: with Start 1000 and
  // the run at 2500, its length is 1500. Without a region only the ties are cut.
  if (RunFirst->TiePrev) {
    TNoteRec* lead = RunFirst->TiePrev;
    lead->TieNext = nullptr;
    RunFirst->TiePrev = nullptr;
    if (hasRegion) SetTieChainRegionFrom(first, RegionForCut(wave, name + LangText(169), start, start,
                                                              runStart - start, false));
  }
  // The run is now tied to nothing outside itself, so deleting its tone leaves the kept parts
  // alone.
  DeleteTone(Part, Bar, RunFirst);
}

// One piece with the wanted mark counts for its whole clip: a clip over bars 3 to 6 marked only in
// bar 4 gives 3 and 6. When nothing matches, FirstBar stays above LastBar.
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
// Calls f once per clip, on the piece without a predecessor, going through one part's bars before
// the next part.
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

// Counts distinct ids, so clips of regions 4, 4 and 7 give 2. The set is made at the first clip
// and stays null without one.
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

// Clips is made anew even when the answer is false, whereas PartSet is only added to and keeps
// what the caller had in it.
bool Museq_B::FindRegionUses(int32_t Id, std::unique_ptr<TBarElemPairArr>& Clips, TBigSet& PartSet) {
  Clips = std::make_unique<TBarElemPairArr>();
  ForEachClip(*this, [&](int32_t part, barheadtyp* b, TNoteRec* n) {
    if (n->RegionId != Id) return;
    Clips->AddEntry(part, b, n);
    PartSet.Include(part);
  });
  return Clips->Count() > 0;
}

namespace {
// A snapshot, so that callers can delete and insert clips without changing the lists they are
// walking.
std::vector<TClipRef> ClipsOfRegion(Museq_A& song, int32_t Id) {
  std::vector<TClipRef> clips;
  ForEachClip(song, [&](int32_t part, barheadtyp* b, TNoteRec* n) {
    if (n->RegionId == Id) clips.push_back({part, b, n});
  });
  return clips;
}
}  // namespace

// The new clip belongs to no passage yet; callers set that themselves. Its tick length comes from
// converting both end times, so the same region takes more ticks where the tempo is faster.
TNoteRec* Museq_B::CreateClipAtTime(int32_t RegionId, int32_t Part, int64_t Time, barheadtyp*& Bar) {
  TEditGuard guard(*this);
  Bar = nullptr;
  const TAudioRegion* region = Regions ? Regions->RegionById(RegionId) : nullptr;
  if (!region || region->Length <= 0) return nullptr;
  const int64_t length = region->Length;
  TBarPos start, end;
  if (!TimeToPosition(start, true, Time) || !start.Bar) return nullptr;
  if (!TimeToPosition(end, true, Time + length) || !end.Bar) return nullptr;
  // Finding the positions may have appended bars; their timing must be up to date before ticks are
  // measured between them.
  if (BarsChanged.Set) RecalcTiming();
  // At least one tick, so that a very short region still gives a note.
  const int32_t ticks = std::max(TicksBetween(start.Bar, end.Bar, start.Tick, end.Tick), 1);
  TNoteRec* first = InsertNote(start.Bar, Part, 60, 0, 100, BarSubdivisionCount(start.Bar), start.Tick, ticks,
                               ticks, Bar);
  if (first) SetTieChainRegionFrom(first, RegionId);
  return first;
}

// First must be the clip's first piece. The new clip takes its length from the region and tempo as
// they are now, not from the old pieces.
TNoteRec* Museq_B::RecreateClip(int32_t Part, barheadtyp* Bar, TNoteRec* First) {
  const int64_t time = PositionToTime(Bar, NoteSoundStartTicks(Bar, *First));
  barheadtyp* newBar = nullptr;
  TNoteRec* clip = CreateClipAtTime(First->RegionId, Part, time, newBar);
  if (!clip) return nullptr;
  SetTieChainPassageFrom(clip, First->PassageId);
  // Deleted last: a failed creation leaves the old clip in place, and its passage number has been
  // read by now.
  DeleteTone(Part, Bar, First);
  return clip;
}

void Museq_B::SplitClipsAtTick(int32_t Part, barheadtyp* Bar, int32_t Tick, int32_t Key) {
  TEditGuard guard(*this);
  // Every clip with a piece in this bar that covers the tick.
  std::vector<TClipRef> straddling;
  for (TNoteRec* n : ListOf(PartFirstNote(Bar, Part))) {
    const int32_t s = NoteSoundStartTicks(Bar, *n);
    // A clip starting exactly at the tick needs no cut, but a tied-on piece starting there does,
    // since its clip began earlier. With Tick 480, a first piece at 480 is skipped, a continuing
    // one from 480 to 960 is taken, and one ending at 480 is skipped.
    if ((n->TiePrev ? s > Tick : s >= Tick) || NoteSoundEndTicks(Bar, *n) <= Tick) continue;
    barheadtyp* fb = Bar;
    TNoteRec* f = n;
    FirstTiePiece(fb, f);
    if (Key != 0xFFFF && f->PassageId != Key) continue;
    // Keeps one entry per clip, so no clip gets two tails.
    if (std::none_of(straddling.begin(), straddling.end(), [&](const TClipRef& c) { return c.First == f; }))
      straddling.push_back({Part, fb, f});
  }
  // A grid of sixteenths per bar: 3/4 gives 4 * 3 = 12 and 6/8 gives 2 * 6 = 12. The clamp keeps
  // it within the 1..255 that InsertNote takes as a grid, also where very short beats round to 0.
  const int32_t grid =
      std::clamp<int32_t>(static_cast<int32_t>(std::lround(16.0 / std::max<int32_t>(Bar->Denominator, 1))) *
                              Bar->Numerator, 1, 255);
  const int64_t cutTime = PositionToTime(Bar, Tick);
  for (const TClipRef& c : straddling) {
    const TAudioRegion* region = Regions ? Regions->RegionById(c.First->RegionId) : nullptr;
    if (!region) continue;  // cut like a MIDI tone: the caller trims it
    const TAudioRegion old = *region;
    // The wave time at the tick. Example: Start 1000, the clip sounding from 8000 and the cut at
    // 9500 give 2500.
    const int64_t t = old.Start + cutTime - PositionToTime(c.Bar, NoteSoundStartTicks(c.Bar, *c.First));
    if (t >= old.Start + old.Length) continue;  // no audio left after the tick
    barheadtyp* lastBar = c.Bar;
    TNoteRec* last = c.First;
    LastTiePiece(lastBar, last);
    const int32_t remaining = TicksBetween(Bar, lastBar, Tick, NoteSoundEndTicks(lastBar, *last));
    if (remaining <= 0) continue;
    barheadtyp* newBar = nullptr;
    // The tail is added while the old clip still sounds through it, so the two overlap until the
    // caller trims the old one.
    TNoteRec* tail = InsertNote(Bar, Part, c.First->Pitch, c.First->Spelling, c.First->Velocity, grid, Tick,
                                remaining, remaining, newBar);
    if (!tail) continue;
    SetTieChainPassageFrom(tail, c.First->PassageId);
    SetTieChainRegionFrom(tail, RegionForCut(old.WaveKey, old.Name + LangText(170), t, t,
                                             old.Start + old.Length - t, false));
  }
}

void Museq_B::SplitClipAtTime(int32_t Part, barheadtyp* Bar, TNoteRec* Piece, int64_t Cut, int32_t NewPassage) {
  TEditGuard guard(*this);
  barheadtyp* fb = Bar;
  TNoteRec* f = Piece;
  FirstTiePiece(fb, f);
  const TAudioRegion* region = Regions ? Regions->RegionById(f->RegionId) : nullptr;
  if (!region) {  // cut like a MIDI tone
    TBarPos pos;
    // SplitNoteAtTime wants an absolute tick, hence the bar's start added to the tick within it.
    if (TimeToPosition(pos, false, Cut) && pos.Bar) SplitNoteAtTime(Part, Bar, Piece, pos.Bar->StartTick + pos.Tick);
    return;
  }
  const TAudioRegion old = *region;
  const int64_t clipStart = PositionToTime(fb, NoteSoundStartTicks(fb, *f));
  // The end follows from the region's length, not from the last piece. A cut on or outside either
  // end changes nothing.
  const int64_t clipEnd = clipStart + old.Length;
  if (clipStart >= Cut || clipEnd <= Cut) return;
  const int32_t passage = f->PassageId;
  // The regions are announced only once both clips exist.
  const int32_t before = Regions->AddRegion(old.WaveKey, old.Name + LangText(17), old.Start, old.Inner,
                                            Cut - clipStart);
  // Example: Start 1000, Length 6000, the clip at 10000 and Cut 12000 give a first region of 1000
  // with length 2000 and a second of 3000 with length 4000.
  const int64_t afterStart = old.Start + (Cut - clipStart);
  const int32_t after = Regions->AddRegion(old.WaveKey, old.Name + LangText(18), afterStart, afterStart,
                                           clipEnd - Cut);
  barheadtyp *ab = nullptr, *bb = nullptr;
  TNoteRec* a = CreateClipAtTime(before, Part, clipStart, ab);
  TNoteRec* b = a ? CreateClipAtTime(after, Part, Cut, bb) : nullptr;
  // Undoes a half-done split. The original clip is still whole because it is deleted only at the
  // very end, and the audio pool has not heard of the two regions.
  if (!b) {
    if (a) DeleteTone(Part, ab, a);
    Regions->DeleteRegion(before);
    Regions->DeleteRegion(after);
    return;
  }
  NotifyAudioPool(before, kRegionAdded);
  NotifyAudioPool(after, kRegionAdded);
  SetTieChainPassageFrom(a, passage);
  SetTieChainPassageFrom(b, NewPassage ? NewPassage : passage);
  DeleteTone(Part, fb, f);
}

void Museq_B::DeleteRegionClips(int32_t Id) {
  TEditGuard guard(*this);
  const std::vector<TClipRef> clips = ClipsOfRegion(*this, Id);
  TBigSet passages(256), parts(64);
  for (const TClipRef& c : clips) {
    // Read before DeleteTone takes the piece away; 0 means the clip has no passage.
    if (c.First->PassageId) passages.Include(c.First->PassageId);
    DeleteTone(c.Part, c.Bar, c.First);
  }
  // Each passage is fitted once, after all clips are gone, so the fit sees the final content.
  for (int32_t key = -1; passages.Next(key) >= 0;)
    if (TPassage* p = Passages ? Passages->FindPassage(key) : nullptr) {
      // The part is read first, because UpdatePassageLimits deletes a passage left without
      // objects.
      parts.Include(p->Part);
      UpdatePassageLimits(key, p, false);
    }
  if (!clips.empty()) NotifyChanged(parts, 11, 40);
  // The region goes after its clips, so none of them names a missing region in between. It is
  // deleted even when no clip played it.
  if (Regions) Regions->DeleteRegion(Id);
  // The selection array may still hold deleted pieces, so it is gathered again.
  if (!clips.empty() && Selection && Selection->Count() > 0) RebuildSelection();
}

void Museq_B::RebuildRegionClips(int32_t Id, uint32_t ChangeFlags) {
  if (!(ChangeFlags & (0x1 | 0x4 | 0x8))) return;
  TEditGuard guard(*this);
  TBigSet parts(64);
  // A clip that cannot be made again stays as it was and its part is not reported as changed.
  for (const TClipRef& c : ClipsOfRegion(*this, Id))
    if (RecreateClip(c.Part, c.Bar, c.First)) parts.Include(c.Part);
  if (parts.First() < 0) return;
  NotifyChanged(parts, 3, 40);
  if (Selection && Selection->Count() > 0) RebuildSelection();
}

void Museq_B::RefitAudioClips(const TBarPos& Position) {
  TEditGuard guard(*this);
  if (!Regions) return;
  const int64_t at = BarTickToTime(Position.BarIndex, Position.Tick);
  std::vector<TClipRef> clips;
  ForEachClip(*this, [&](int32_t part, barheadtyp* b, TNoteRec* n) { clips.push_back({part, b, n}); });
  TBigSet passages(256);
  bool any = false;
  for (const TClipRef& c : clips) {
    const TAudioRegion* region = Regions->RegionById(c.First->RegionId);
    if (!region) continue;
    // Where the audio ends under the present tempo; the pieces may still have the length they got
    // under the former one.
    const int64_t regionEnd = PositionToTime(c.Bar, NoteSoundStartTicks(c.Bar, *c.First)) + region->Length;
    barheadtyp* lastBar = c.Bar;
    TNoteRec* last = c.First;
    LastTiePiece(lastBar, last);
    const int32_t lastIndex = BarIndex(lastBar);
    const bool endsBefore = lastIndex < Position.BarIndex ||
                            (lastIndex == Position.BarIndex && NoteSoundEndTicks(lastBar, *last) < Position.Tick);
    if (!(at < regionEnd || endsBefore)) continue;
    // Taken before RecreateClip deletes the piece it is read from.
    const int32_t passage = c.First->PassageId;
    if (RecreateClip(c.Part, c.Bar, c.First)) {
      any = true;
      if (passage) passages.Include(passage);
    }
  }
  if (passages.First() >= 0) {
    std::unique_ptr<TBigSet> empty;
    // Looks through the whole song, only widens, and leaves passages without objects alone, so no
    // set comes back.
    RefitPassages(0, 1, 0, passages, empty);
  }
  if (any && Selection && Selection->Count() > 0) RebuildSelection();
}

int32_t Museq_B::PlaceAudioRegion(int32_t RegionId, int32_t Part, int32_t BarIdx, int32_t Tick, bool NewPassage) {
  TEditGuard guard(*this);
  if (!Passages) return 0;
  barheadtyp* fb = nullptr;
  TNoteRec* first = CreateClipAtTime(RegionId, Part, BarTickToTime(BarIdx, Tick), fb);
  if (!first) return 0;
  barheadtyp* lb = fb;
  TNoteRec* last = first;
  LastTiePiece(lb, last);
  const int32_t firstIndex = BarIndex(fb), lastIndex = BarIndex(lb);
  // Passage ends are the last tick they hold.
  int32_t key = 0;
  if (NewPassage) {
    const TSinglePartData* p = Parts ? Parts->FindPart(Part) : nullptr;
    int32_t sb = 0, st = 0, eb = 0, et = 0;
    // A new passage is bounded by where the clip sounds, which can differ from its notated place.
    NoteSoundingStart(fb, firstIndex, BarLengthTicks(fb), *first, sb, st);
    NoteSoundingEnd(lb, lastIndex, BarLengthTicks(lb), *last, eb, et);
    key = Passages->AddPassage(0, p ? p->Name : std::string(), Part, sb, st, eb, et);
  } else {
    // The later of notated and sounding end, less one tick because ends are inclusive. In a bar of
    // 1920 ticks, an end of 1920 gives tick 1919, while one of 2000 gives 1999, which becomes tick
    // 79 of the next bar.
    const TBarPos end =
        NormalizePosition(lastIndex, std::max(NoteEndTicks(lb, *last), NoteSoundEndTicks(lb, *last)) - 1);
    key = Passages->PlacePassage(*this, Part, firstIndex, Tick, end.BarIndex, end.Tick, nullptr);
  }
  // The clip carries no passage until its key is known here; every piece of the chain gets it.
  SetTieChainPassageFrom(first, key);
  return key;
}

}  // namespace quor
