// Clearing a time range of parts and cutting passages at a song time.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "base/BarRange.h"
#include "base/LangTable.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/Sequence_B.h"

namespace quor {

namespace {

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Where the tone from Piece (in Bar) ends, in ticks from Bar's start: by the
// notated end, or the sounding end. LastBar/Last get its last piece.
int64_t ToneEndFrom(barheadtyp* Bar, TNoteRec* Piece, bool Notated, barheadtyp*& LastBar, TNoteRec*& Last) {
  LastBar = Bar;
  Last = Piece;
  int64_t offset = 0;
  for (;;) {
    barheadtyp* before = LastBar;
    if (!NextTiePiece(LastBar, Last)) break;
    if (LastBar != before) offset += BarLengthTicks(before);
  }
  return offset + (Notated ? NoteEndTicks(LastBar, *Last) : NoteSoundEndTicks(LastBar, *Last));
}

// Exempt from range clearing: bits 0 and 1 of the event flags.
bool EventExempt(const TBarEventRec& ev) { return ev.EventFlags & 3; }

// A symbol node's tick for range clearing.
int32_t RangeNodeTick(const barheadtyp* bar, const TSymbolNode& node) {
  if (node.BeatPos <= 0) return 0;
  return static_cast<int32_t>(std::lround(BeatLengthTicks(bar) * (node.BeatPos - 1)));
}

int32_t GridForBar(const barheadtyp* bar) {
  int32_t g = bar->Numerator * 4;
  while (g > 64) g /= 2;
  return std::max(g, 1);
}

// Whether the job gives any object the number a passage fit then finds:
// a first piece of a tone, a symbol or a bar event.
bool RenumbersAny(barheadtyp* FromBarPtr, const TPassageRenumbering& j) {
  int32_t index = j.FromBar;
  for (barheadtyp* bar = FromBarPtr; bar && index <= j.ToBar; bar = bar->Next, ++index) {
    for (TNoteRec* n : ListOf(PartFirstNote(bar, j.Part)))
      if (!n->TiePrev && n->PassageId == j.OldKey && j.Inside(index, [&] { return NoteStartTicks(bar, *n); }))
        return true;
    for (TSymbolNode* s : ListOf(PartFirstSymbol(bar, j.Part)))
      if (s->PassageId == j.OldKey && j.Inside(index, [&] { return SymbolTick(bar, *s); })) return true;
    for (TBarEventRec* e : ListOf(bar->Events))
      if (e->Type != kEvTempo && e->Part == j.Part && e->PassageId == j.OldKey &&
          j.Inside(index, [&] { return e->Tick; }))
        return true;
  }
  return false;
}

}  // namespace

TNoteRec* Museq_B::LastPieceInBar(TNoteRec* Piece) {
  // Pieces of one tone in one bar follow one another in the list.
  TNoteRec* p = Piece;
  while (p && p->TieNext && p->Next == p->TieNext) p = p->Next;
  return p ? p->Next : nullptr;
}

TBarPos Museq_B::NormalizePosition(int32_t BarIndexIn, int32_t Tick) const {
  TBarPos pos{BarIndexIn, Tick, BarByIndex(BarIndexIn)};
  while (pos.Bar && pos.Tick < 0 && pos.Bar->Prev) {
    pos.Bar = pos.Bar->Prev;
    --pos.BarIndex;
    pos.Tick += BarLengthTicks(pos.Bar);
  }
  while (pos.Bar && pos.Tick >= BarLengthTicks(pos.Bar) && pos.Bar->Next) {
    pos.Tick -= BarLengthTicks(pos.Bar);
    pos.Bar = pos.Bar->Next;
    ++pos.BarIndex;
  }
  return pos;
}

void Museq_B::DeleteToneFrom(int32_t Part, barheadtyp* Bar, TNoteRec* Piece) {
  if (Piece->TiePrev) {
    Piece->TiePrev->TieNext = nullptr;
    Piece->TiePrev = nullptr;
  }
  DeleteTone(Part, Bar, Piece);
}

TNoteRec* Museq_B::ReplaceToneTail(int32_t Part, barheadtyp* Bar, TNoteRec* Piece, int32_t StartTick,
                                   int32_t Nominal, int32_t Actual) {
  TNoteRec* before = Piece->TiePrev;
  const TNoteRec old = *Piece;
  DeleteToneFrom(Part, Bar, Piece);
  barheadtyp* newBar = nullptr;
  TNoteRec* first = InsertNote(Bar, Part, old.Pitch, old.Spelling, old.Velocity, GridForBar(Bar), StartTick,
                               std::max(Nominal, 1), std::max(Actual, 1), newBar);
  if (!first) return nullptr;
  SetTieChainPassageFrom(first, old.PassageId);
  SetTieChainRegionFrom(first, old.RegionId);
  if (before) {
    before->TieNext = first;
    first->TiePrev = before;
  }
  return first;
}

void Museq_B::TrimNotesInBar(barheadtyp* Bar, int32_t Part, int32_t StartTick, int32_t EndTickExcl, bool CutStart,
                             int32_t Key, bool TrimNotated) {
  auto keyMatches = [&](int32_t passage) { return Key == 0xFFFF || passage == Key; };
  auto startOf = [&](const TNoteRec& n) { return TrimNotated ? NoteStartTicks(Bar, n) : NoteSoundStartTicks(Bar, n); };
  const bool audio = Regions && Parts && Parts->PartKindOf(Part) == kPartAudio;
  if (CutStart) {
    // Tones crossing the start: each at the piece that begins its run here.
    std::vector<TNoteRec*> runs;
    for (TNoteRec* n : ListOf(PartFirstNote(Bar, Part))) {
      if (n->Spelling == 255 || !keyMatches(n->PassageId)) continue;
      const bool runStart = !n->TiePrev || NoteStartTicks(Bar, *n) == 0;
      if (runStart) runs.push_back(n);
    }
    for (TNoteRec* n : runs) {
      const int32_t start = startOf(*n);
      barheadtyp* lastBar = nullptr;
      TNoteRec* last = nullptr;
      const int64_t end = ToneEndFrom(Bar, n, TrimNotated, lastBar, last);
      if (!(start < StartTick && end > StartTick)) continue;
      const int32_t sStart = NoteSoundStartTicks(Bar, *n);
      const int32_t nStart = NoteStartTicks(Bar, *n);
      // A shortened clip plays its region up to the cut only.
      barheadtyp* clipBar = Bar;
      TNoteRec* clipFirst = n;
      FirstTiePiece(clipBar, clipFirst);
      const TAudioRegion* region = audio ? Regions->RegionById(n->RegionId) : nullptr;
      const int64_t upToCut =
          region ? PositionToTime(Bar, StartTick) - PositionToTime(clipBar, NoteSoundStartTicks(clipBar, *clipFirst))
                 : 0;
      TNoteRec* tail = ReplaceToneTail(Part, Bar, n, sStart, StartTick - nStart, StartTick - sStart);
      if (region && tail && upToCut > 0) {
        const TAudioRegion old = *region;
        SetTieChainRegionFrom(FirstTiePieceOf(tail), RegionForCut(old.WaveKey, old.Name + LangText(169), old.Start,
                                                                  old.Inner, std::min(upToCut, old.Length), false));
      }
    }
  }
  // Notes starting in the range go with the pieces after them.
  for (bool again = true; again;) {
    again = false;
    for (TNoteRec* n : ListOf(PartFirstNote(Bar, Part))) {
      if (n->Spelling == 255 || !keyMatches(n->PassageId)) continue;
      const int32_t start = startOf(*n);
      if (start >= StartTick && start < EndTickExcl) {
        DeleteToneFrom(Part, Bar, n);
        again = true;
        break;
      }
    }
  }
  for (TBarEventRec *ev = Bar->Events, *next; ev; ev = next) {
    next = ev->Next;
    if (ev->Part != Part || ev->Type == kEvTempo || EventExempt(*ev) || !keyMatches(ev->PassageId)) continue;
    if (ev->Tick >= StartTick && ev->Tick < EndTickExcl) {
      TBarEventRec* victim = ev;
      DeleteBarEvent(Bar, victim);
    }
  }
}

void Museq_B::ClearPartRange(int32_t Part, int32_t StartBar, int32_t StartTick, int32_t EndBar, int32_t EndTickExcl,
                             bool Sounding, int32_t Key) {
  TEditGuard guard(*this);
  barheadtyp* startBar = BarByIndex(StartBar);
  barheadtyp* endBar = BarByIndex(EndBar);
  if (!startBar || !endBar) return;
  const bool audio = Parts && Parts->PartKindOf(Part) == kPartAudio;
  const bool notated = !audio && !Sounding;
  const int64_t absStart = startBar->StartTick + StartTick;
  const int64_t absEnd = endBar->StartTick + EndTickExcl;
  if (audio) {
    // What of a clip lies after the range keeps playing as a clip of its own.
    int32_t tick = EndTickExcl;
    barheadtyp* bar = endBar;
    SplitClipsAtTick(Part, bar, tick, Key);
    if (tick >= BarLengthTicks(bar) && bar->Next) SplitClipsAtTick(Part, bar->Next, tick - BarLengthTicks(bar), Key);
  }
  barheadtyp* from = startBar->Prev ? startBar->Prev : startBar;
  barheadtyp* to = endBar->Next ? endBar->Next : endBar;
  for (barheadtyp* bar = from;; bar = bar->Next) {
    const bool cutStart = bar == startBar || bar == startBar->Prev;
    TrimNotesInBar(bar, Part, Clamp32(absStart - bar->StartTick), Clamp32(absEnd - bar->StartTick), cutStart, Key,
                   notated);
    if (bar == to) break;
  }
}

void Museq_B::ClearPartBars(barheadtyp* First, int32_t StartBar, int32_t StartTick, int32_t EndBar,
                            int32_t EndTickExcl, int32_t Part, bool Sounding, int32_t Key) {
  TEditGuard guard(*this);
  ClearPartRange(Part, StartBar, StartTick, EndBar, EndTickExcl, Sounding, Key);
  barheadtyp* bar = First;
  for (int32_t i = 0; bar && i < StartBar; ++i) bar = bar->Next;
  for (int32_t i = StartBar; bar && i <= EndBar; ++i, bar = bar->Next)
    for (TSymbolNode *s = PartFirstSymbol(bar, Part), *next; s; s = next) {
      next = s->Next;
      if (Key != 0xFFFF && s->PassageId != Key) continue;
      const int32_t tick = RangeNodeTick(bar, *s);
      if (i == StartBar && tick < StartTick) continue;
      if (i == EndBar && tick >= EndTickExcl) continue;
      UnlinkSymbolNode(bar, Part, s);
      DisposeSymbolNode(s);
    }
}

void Museq_B::DeleteRange(const TBigSet* PartSet, int32_t StartBar, int32_t StartTick, int32_t EndBar,
                          int32_t EndTick, bool Sounding) {
  TEditGuard guard(*this);
  TBarPos endEx;
  if (!SetPositionExtend(endEx, EndBar, EndTick, nullptr)) return;
  if (!AdvancePosition(endEx, 1, true)) return;
  if (BarsChanged.Set) RecalcTiming();
  TBigSet parts(64);
  if (PartSet)
    for (int32_t v = -1; PartSet->Next(v) >= 0;) parts.Include(v);
  else if (Parts)
    Parts->ForEach([&](TSinglePartData& p) { parts.Include(p.Key); });
  const int32_t firstTouched = std::max(StartBar - 1, 0);
  auto pairs = ControlPairsIn(BarByIndex(firstTouched), endEx.BarIndex - firstTouched + 2, parts);
  for (int32_t v = -1; parts.Next(v) >= 0;)
    ClearPartBars(Head, StartBar, StartTick, endEx.BarIndex, endEx.Tick, v, Sounding, 0xFFFF);
  if (Passages) {
    const TBarPos before = NormalizePosition(StartBar, StartTick - 1);
    const double rangeStart = PassagePos(StartBar, StartTick), rangeEnd = PassagePos(EndBar, EndTick);
    std::vector<int32_t> keys;
    Passages->ForEach([&](TPassage& p) {
      if (parts.Contains(p.Part)) keys.push_back(p.Key);
    });
    std::vector<TPassageRenumbering> tails;
    for (int32_t key : keys) {
      TPassage* p = Passages->FindPassage(key);
      if (!p) continue;
      const double ps = PassagePos(p->StartBar, p->StartTick), pe = PassagePos(p->EndBar, p->EndTick);
      if (pe < rangeStart || ps > rangeEnd) continue;
      if (ps >= rangeStart && pe <= rangeEnd) {
        Passages->DeletePassage(key);
        continue;
      }
      if (ps < rangeStart && pe > rangeEnd) {
        const int32_t tail = Passages->AddPassage(0, p->Name, p->Part, endEx.BarIndex, endEx.Tick, p->EndBar,
                                                  p->EndTick);
        p = Passages->FindPassage(key);
        TPassage* t = Passages->FindPassage(tail);
        const TPassageRenumbering job{t->Part, key, tail, endEx.BarIndex, endEx.Tick, t->EndBar, t->EndTick};
        // A tail that keeps objects is renumbered and fitted after the loop,
        // with the others in one walk. That changes nothing the loop reads
        // on: the fit of the head below looks at bars before the range end
        // only (unless both share a bar), and a tail is never deleted there.
        if (before.BarIndex < endEx.BarIndex && endEx.Bar && RenumbersAny(endEx.Bar, job)) {
          tails.push_back(job);
        } else {
          RenumberPassageObjects(Head, job.FromBar, job.FromTick, job.ToBar, job.ToTick, job.Part, key, tail);
          UpdatePassageLimits(tail, nullptr, false);
        }
        p->EndBar = before.BarIndex;
        p->EndTick = before.Tick;
      } else if (ps < rangeStart) {
        p->EndBar = before.BarIndex;
        p->EndTick = before.Tick;
      } else {
        p->StartBar = endEx.BarIndex;
        p->StartTick = endEx.Tick;
      }
      int32_t sb = p->StartBar, st = p->StartTick, eb = p->EndBar, et = p->EndTick;
      if (PassageExtentFrom(Head, key, sb, st, eb, et)) {
        p->StartBar = sb;
        p->StartTick = st;
        p->EndBar = eb;
        p->EndTick = et;
      } else {
        Passages->DeletePassage(key);
      }
    }
    RenumberPassageObjectsAtOnce(Head, tails);
    for (const TPassageRenumbering& j : tails) UpdatePassageLimits(j.NewKey, nullptr, false);
  }
  DropUnusedControlPairs(std::move(pairs));
  if (Selection && Selection->Count() > 0) RebuildSelection();
}

void Museq_B::DeletePartRange(int32_t Part, int32_t StartBar, int32_t StartTick, int32_t EndBar, int32_t EndTick) {
  TBigSet one(64);
  one.Include(Part);
  DeleteRange(&one, StartBar, StartTick, EndBar, EndTick, false);
}

void Museq_B::SplitNoteAtTime(int32_t Part, barheadtyp* Bar, TNoteRec* Piece, int64_t Cut, bool KeepTail,
                              int32_t TailPassage) {
  const int32_t cut = Clamp32(Cut - Bar->StartTick);
  const int32_t nStart = NoteStartTicks(Bar, *Piece);
  const int32_t sStart = NoteSoundStartTicks(Bar, *Piece);
  barheadtyp* lastBar = nullptr;
  TNoteRec* last = nullptr;
  const int64_t nEnd = ToneEndFrom(Bar, Piece, true, lastBar, last);
  const int64_t sEnd = ToneEndFrom(Bar, Piece, false, lastBar, last);
  const TNoteRec old = *Piece;
  // What sounded after the cut, as a tone of its own from the cut on: same
  // pitch, spelling, velocity, staff and voice.
  auto keepTail = [&](int64_t Nominal) {
    barheadtyp* tailBar = nullptr;
    TNoteRec* tail = InsertNote(Bar, Part, old.Pitch, old.Spelling, old.Velocity, GridForBar(Bar), cut,
                                Clamp32(std::max<int64_t>(Nominal, 1)), Clamp32(sEnd - cut), tailBar);
    if (!tail) return;
    ForTieChainFrom(tail, [&](TNoteRec& x) {
      x.PassageId = TailPassage;
      x.RegionId = old.RegionId;
      SetNoteStaff(x, NoteStaff(old));
      SetNoteVoice(x, NoteVoice(old));
    });
  };
  if (Piece->TiePrev && nStart == cut) {
    if (KeepTail) {
      // The pieces from the cut on are already a tone's worth: untied.
      Piece->TiePrev->TieNext = nullptr;
      Piece->TiePrev = nullptr;
      SetTieChainPassageFrom(Piece, TailPassage);
      return;
    }
    DeleteToneFrom(Part, Bar, Piece);
    return;
  }
  if (nEnd > cut && nStart < cut) {
    // A tone notated over the cut but sounding after it only is not cut.
    if (KeepTail && sStart >= cut) return;
    const int32_t soundEnd = Clamp32(std::min<int64_t>(sEnd, cut));
    TNoteRec* first = ReplaceToneTail(Part, Bar, Piece, nStart, cut - nStart, soundEnd - nStart);
    if (first && sStart != nStart) {
      // The sounding start stays where it was.
      first->StartOffset += sStart - nStart;
    }
    if (KeepTail && sEnd > cut) keepTail(nEnd - cut);
    return;
  }
  if (nEnd <= cut && sEnd > cut) {
    last->EndOffset -= Clamp32(sEnd - cut);
    if (KeepTail) keepTail(sEnd - cut);
  }
}

// The player reads the notes but neither the passages nor the objects'
// passage numbers: the tones are cut under both locks, while renumbering
// the second halves' objects and finding both halves' limits, the walks
// over the bars to the passages' ends, hold the display lock alone, so a
// split of long passages never keeps the player waiting.
void Museq_B::SplitAtTime(const TBigSet& PassageSet, bool Split, int64_t Time, std::unique_ptr<TBigSet>* NewSet,
                          bool KeepTails) {
  TBarPos cut;
  {
    TDisplayGuard display(*this);
    if (!Passages || !Head || Time >= EndTime) return;
    if (!TimeToPosition(cut, false, Time) || !cut.Bar) return;
  }
  const int64_t absCut = cut.Bar->StartTick + cut.Tick;
  std::vector<int32_t> keys, cutOnly;
  std::vector<TPassageRenumbering> halves;
  for (int32_t v = -1; PassageSet.Next(v) >= 0;) keys.push_back(v);
  for (int32_t key : keys) {
    int32_t part = 0, endBar = 0, endTick = 0, newKey = 0;
    {
      TEditGuard guard(*this);
      TPassage* p = Passages->FindPassage(key);
      if (!p) continue;
      if (!(BarTickToTime(p->StartBar, p->StartTick) < Time && BarTickToTime(p->EndBar, p->EndTick) > Time)) continue;
      part = p->Part;
      endBar = p->EndBar;
      endTick = p->EndTick;
      if (Split) {
        newKey = Passages->AddPassage(0, p->Name + LangText(19), part, cut.BarIndex, cut.Tick, endBar, endTick);
        if (NewSet) {
          if (!*NewSet) *NewSet = std::make_unique<TBigSet>(256);
          (*NewSet)->Include(newKey);
        }
      }
      // Only tones sounding in the cut bar can cross the cut: a tone met later
      // at a piece starting a bar either started in the cut bar (and was cut
      // there) or starts after the cut; those the renumbering below moves.
      barheadtyp* bar = cut.Bar;
      const bool audio = Parts && Parts->PartKindOf(part) == kPartAudio;
      if (cut.BarIndex <= endBar && audio) {
        // A clip sounding at the cut has its first piece or a piece starting
        // the bar here.
        std::vector<TNoteRec*> visit;
        for (TNoteRec* n : ListOf(PartFirstNote(bar, part)))
          if (n->PassageId == key && (!n->TiePrev || NoteStartTicks(bar, *n) == 0)) visit.push_back(n);
        for (TNoteRec* n : visit) SplitClipAtTime(part, bar, n, Time, Split ? newKey : 0);
      } else if (cut.BarIndex <= endBar) {
        // Each tone is cut once, at the piece visited before any cut: a tone
        // whose cut end the grid cannot notate keeps a notated end past the
        // cut (it sounds to the cut only) and must not be cut again.
        std::vector<TNoteRec*> visit;
        for (TNoteRec* n : ListOf(PartFirstNote(bar, part))) {
          if (n->PassageId != key || (n->TiePrev && NoteStartTicks(bar, *n) != 0)) continue;
          if (bar->StartTick + NoteStartTicks(bar, *n) >= absCut && !n->TiePrev) continue;
          visit.push_back(n);
        }
        for (TNoteRec* n : visit) SplitNoteAtTime(part, bar, n, absCut, KeepTails, Split ? newKey : key);
      }
    }
    if (Split)
      halves.push_back({part, key, newKey, cut.BarIndex, cut.Tick, endBar, endTick});
    else
      cutOnly.push_back(key);
  }
  // A cut and a renumbering touch only their own passage's objects, so the
  // second halves are renumbered after all the cuts, in one walk; each
  // first half's end is then looked for before the cut only.
  TDisplayGuard display(*this);
  RenumberPassageObjectsAtOnce(Head, halves);
  for (const TPassageRenumbering& j : halves) {
    UpdatePassageLimits(j.NewKey, nullptr, false);
    UpdateSplitHeadLimits(j.OldKey, cut, j.ToBar);
  }
  for (int32_t key : cutOnly) UpdatePassageLimits(key, nullptr, false);
  if (Selection && Selection->Count() > 0) RebuildSelection();
}

}  // namespace quor
