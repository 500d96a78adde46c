// Inserting and removing bars for the whole song, and shifting the content
// of chosen parts by whole bars.
#include <algorithm>
#include <unordered_set>

#include "files/Sequence_D.h"
#include "platform/Prompts.h"
#include "song/BarMath.h"
#include "song/NotePieces.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/UndoStack.h"

namespace quor {

// Finds the passages that run across the position, in the given parts or, with a null PartSet, in
// all of them. Both comparisons are strict: at the start of bar 4 a passage from bar 2 to bar 6 is
// taken, one that starts or ends exactly there is not. FirstBar and LastBar then cover the found
// passages in full, here 2 and 6. They mean nothing when the result is false.
bool Museq_D::PassagesInRange(const TBarPos& Position, const TBigSet* PartSet, std::unique_ptr<TBigSet>& Set,
                              int32_t& FirstBar, int32_t& LastBar) {
  Set.reset();
  if (!Passages) return false;
  const double at = PassagePos(Position.BarIndex, Position.Tick);
  FirstBar = INT32_MAX;
  LastBar = -1;
  Passages->ForEach([&](TPassage& p) {
    if (PartSet && !PartSet->Contains(p.Part)) return;
    if (!(PassagePos(p.StartBar, p.StartTick) < at && PassagePos(p.EndBar, p.EndTick) > at)) return;
    if (!Set) Set = std::make_unique<TBigSet>(64);
    Set->Include(p.Key);
    FirstBar = std::min(FirstBar, p.StartBar);
    LastBar = std::max(LastBar, p.EndBar);
  });
  return Set != nullptr;
}

// Puts a position right after bars came or went. It follows its bar to the new index if that bar
// is still in the song, else it takes the bar now found at the old index, or the last one.
void Museq_D::KeepPositionBar(const TBarPos& Old, TBarPos& Position, const std::unordered_set<const barheadtyp*>* Removed) {
  const int32_t last = BarIndex(Tail);
  // A removed bar is already freed here, so its pointer may be looked up in the set but not
  // followed.
  if (Old.Bar && !(Removed && Removed->count(Old.Bar))) {
    Position.Bar = Old.Bar;
    Position.BarIndex = BarIndex(Old.Bar);
    return;
  }
  Position.BarIndex = std::clamp(Old.BarIndex, 0, last);
  Position.Bar = BarByIndex(Position.BarIndex);
  // The new bar may be shorter: tick 900 in a bar of 720 ticks becomes 719.
  if (Old.Bar) Position.Tick = std::min(Position.Tick, BarLengthTicks(Position.Bar) - 1);
}

// Unlinks bars First..Last (indexes) from the song and frees them; the ties
// between them and the rest are cut first.
void Museq_D::RemoveSongBars(int32_t First, int32_t Last) {
  barheadtyp* first = BarByIndex(First);
  barheadtyp* last = BarByIndex(Last);
  if (!first || !last) return;
  std::unordered_set<const barheadtyp*> removed;
  for (barheadtyp* b = first;; b = b->Next) {
    removed.insert(b);
    if (b == last) break;
  }
  // Ties only join a piece to one in its own bar or the next.
  auto inList = [](TNoteRec* list, const TNoteRec* n) {
    for (TNoteRec* m : ListOf(list))
      if (m == n) return true;
    return false;
  };
  // A tie can leave the range only at its two ends, so the first and last bars are enough. Both
  // sides of such a tie are cleared, or the piece that stays would point to a freed one.
  for (int32_t part = -1; part < static_cast<int32_t>(first->PartSlots.size()); ++part)
    for (TNoteRec* n : ListOf(PartFirstNote(first, part)))
      if (n->TiePrev && !inList(PartFirstNote(first, part), n->TiePrev)) {
        n->TiePrev->TieNext = nullptr;
        n->TiePrev = nullptr;
      }
  for (int32_t part = -1; part < static_cast<int32_t>(last->PartSlots.size()); ++part)
    for (TNoteRec* n : ListOf(PartFirstNote(last, part)))
      if (n->TieNext && !inList(PartFirstNote(last, part), n->TieNext)) {
        n->TieNext->TiePrev = nullptr;
        n->TieNext = nullptr;
      }
  // Copied first, because KeepPositionBar overwrites the members while it still needs their old
  // values.
  const TBarPos oldStart = LoopStart, oldEnd = LoopEnd;
  barheadtyp* before = first->Prev;
  barheadtyp* after = last->Next;
  if (before) before->Next = after; else Head = after;
  if (after) after->Prev = before; else Tail = before;
  // Cut loose at both ends so that freeing the chain stops at the last removed bar and does not
  // run on into the song.
  last->Next = nullptr;
  first->Prev = nullptr;
  FreeBarChain(first, BarsChanged);
  StartedClips.clear();
  TremoloPartners.clear();
  KeepPositionBar(oldStart, LoopStart, &removed);
  KeepPositionBar(oldEnd, LoopEnd, &removed);
}

void Museq_D::ClearRangeInBars(const TBigSet* PartSet, int32_t FirstBar, int32_t LastBar, bool Sounding) {
  // DeleteRange may add bars at the end, so the old tail is remembered to drop them again.
  barheadtyp* oldTail = Tail;
  DeleteRange(PartSet, FirstBar, 0, LastBar, BarLengthTicks(BarByIndex(LastBar)) - 1, Sounding);
  // Clearing to the song's end leaves the song as long as it was.
  if (Tail != oldTail) DropBarsAfter(oldTail);
}

// Inserts or removes bars for the whole song. The result is true even when nothing was done, as
// for a missing bar, a count below 1 or an insertion past the bar limit.
bool Museq_D::InsertRemoveBars(bool Insert, int32_t Bar, int32_t Count, bool& AudioMoved) {
  AudioMoved = false;
  barheadtyp* bar = BarByIndex(Bar);
  if (!bar || Count < 1) return true;
  const int32_t lastBar = BarIndex(Tail);
  // Added in 64 bits so that a huge count cannot wrap around and pass the test.
  if (Insert && static_cast<int64_t>(lastBar) + Count >= kMaxSongBars) return true;
  TBarPos start;
  SetPosition(start, Bar, 0, bar);
  std::unique_ptr<TBigSet> spanning;
  int32_t firstSpan = Bar, lastSpan = 0;
  const bool split = PassagesInRange(start, nullptr, spanning, firstSpan, lastSpan);
  // Must come before the first change. If passages are to be split, the snapshot includes the
  // audio and starts at the earliest bar they reach back to.
  UndoStack().PushUndo("Insert/remove bars", this, split ? kPieceAudio : 0, split ? firstSpan : Bar, lastBar);

  // The split takes the locks it needs itself: its long walks leave the
  // player free.
  std::unique_ptr<TBigSet> secondHalves;
  // Cuts the spanning passages at the bar line, so the first halves can stay while the second
  // halves move with the bars.
  if (spanning) SplitAtTime(*spanning, true, PositionToTime(bar, 0), &secondHalves);
  TEditGuard guard(*this);
  const int32_t oldCurrent = CurrentPos.BarIndex;
  int32_t shift = 0;
  std::vector<int32_t> moving;
  if (Insert) {
    // The keys are gathered while the start bars still have their old numbers; the shift itself
    // waits until the bars are in place.
    if (Passages)
      Passages->ForEach([&](TPassage& p) {
        if (p.StartBar >= Bar || (secondHalves && secondHalves->Contains(p.Key))) moving.push_back(p.Key);
      });
    const TBarPos oldStart = LoopStart, oldEnd = LoopEnd;
    barheadtyp* before = bar->Prev;
    barheadtyp* chain = nullptr;
    // The new bars take the meter and keys of the bar they are put in front of.
    NewBarChain(Count, chain, before, bar->Denominator, bar->Numerator, bar->Keys.get(), BarsChanged);
    barheadtyp* chainLast = chain;
    while (chainLast->Next) chainLast = chainLast->Next;
    chainLast->Next = bar;
    bar->Prev = chainLast;
    if (before) before->Next = chain; else Head = chain;
    BarsChanged.Mark();
    KeepPositionBar(oldStart, LoopStart, nullptr);
    KeepPositionBar(oldEnd, LoopEnd, nullptr);
    shift = Count;
  } else {
    // Limits the range to the song: with last bar 8, removing 5 bars from bar 6 takes bars 6 to 8
    // and gives a shift of -3.
    const int32_t last = std::min(Bar + Count - 1, lastBar);
    barheadtyp* lastRemoved = BarByIndex(last);
    (void)lastRemoved;
    // Clears the range before the passages are gathered, so the list holds just those that are
    // left to move.
    ClearRangeInBars(nullptr, Bar, last, Bar == 0);
    if (Passages)
      Passages->ForEach([&](TPassage& p) {
        if (p.StartBar >= Bar || (secondHalves && secondHalves->Contains(p.Key))) moving.push_back(p.Key);
      });
    // The song keeps at least one bar: removing every bar leaves bar 0, emptied.
    if (Bar == 0 && last == lastBar) {
      if (last > 0) RemoveSongBars(1, last);
      // Bar 0 stays, so the shift is one less than the number of bars cleared: for bars 0 to 7 it
      // is -7.
      shift = -last;
    } else {
      RemoveSongBars(Bar, last);
      shift = -(last - Bar + 1);
    }
  }
  RecalcTiming();
  // The old bar may be gone, so the position is set by index, kept within the song and put at the
  // start of the bar.
  SetPosition(CurrentPos, std::min(oldCurrent, BarIndex(Tail)), 0, nullptr);
  InvalidateLayout(0);
  for (int32_t key : moving)
    if (TPassage* p = Passages->FindPassage(key)) {
      p->StartBar = std::max(0, p->StartBar + shift);
      p->EndBar = std::max(0, p->EndBar + shift);
      if (Parts && Parts->PartKindOf(p->Part) == kPartAudio) AudioMoved = true;
    }
  // Bars that come in hold nothing selected: with nothing selected before,
  // nothing is after.
  if (Selection && Selection->Count() > 0) RebuildSelection();
  TBigSet all(64);
  if (Parts) Parts->ForEach([&](TSinglePartData& p) { all.Include(p.Key); });
  NotifyChanged(all, 11, 240);
  return true;
}

namespace {

bool PartHasContent(barheadtyp* bar, int32_t part) {
  if (const TPartBarSlot* slot = PartSlot(bar, part, false))
    if (slot->FirstNote || slot->FirstSymbol || slot->FirstRest) return true;
  // Tempo events do not count as content of a part.
  for (const TBarEventRec* ev : ListOf(bar->Events))
    if (ev->Part == part && ev->Type != kEvTempo) return true;
  return false;
}

}  // namespace

// Moves the content of one part from bar From onwards so that it starts at bar To. The keys of the
// passages met go into PassagesMet; their bar numbers are left for the caller to change.
void Museq_D::ShiftPartContent(int32_t Part, int32_t From, int32_t To, TBigSet& PassagesMet) {
  int32_t last = -1, index = From;
  for (barheadtyp* b = BarByIndex(From); b; b = b->Next, ++index)
    if (PartHasContent(b, Part)) last = index;
  if (last < 0) return;
  // With From 4, To 6 and the last content in bar 9, count is 6 and the song must reach bar 11,
  // which is To + count - 1.
  const int32_t count = last - From + 1;
  // Room at the end for what moves on; none past the bar limit.
  while (BarIndex(Tail) < To + count - 1 && AppendBarLike(Tail)) {
  }
  MovePartContentInBars(Part, Part, From, To, count, PassagesMet);
}

// Shifts the content of the chosen parts while the bars stay, as the other parts share them.
// Unlike InsertRemoveBars it returns false when it refuses, before anything has changed.
bool Museq_D::InsertRemovePartBars(bool Insert, int32_t Bar, int32_t Count, const TBigSet& PartSet,
                                   bool& AudioMoved) {
  AudioMoved = false;
  if (Count < 1 || Bar < 0) return false;
  barheadtyp* bar = BarByIndex(Bar);
  barheadtyp* lastOfRange = BarByIndex(Bar + Count - 1);
  if (!bar || !lastOfRange) return false;
  // Content keeps its ticks but lands Count bars away, so the meters from Bar on are compared with
  // those from Bar + Count on.
  if (!MetersMatch(bar, BarByIndex(Bar + Count), kMaxSongBars)) {
    Prompts().Message("Different meter", "");
    return false;
  }
  const int32_t lastBar = BarIndex(Tail);
  TBarPos start;
  SetPosition(start, Bar, 0, bar);
  std::unique_ptr<TBigSet> spanning;
  int32_t firstSpan = Bar, lastSpan = 0;
  const bool split = PassagesInRange(start, &PartSet, spanning, firstSpan, lastSpan);
  UndoStack().PushUndo("Insert/remove bars", this, split ? kPieceAudio : 0, split ? firstSpan : Bar, lastBar);

  TEditGuard guard(*this);
  // Bar + Count is a target or a source of the shift, so a bar is added when the range ends the
  // song.
  if (!lastOfRange->Next) AppendBarLike(lastOfRange);
  // The second halves need not be reported here: the passages to renumber are those collected in
  // met.
  if (spanning) SplitAtTime(*spanning, true, PositionToTime(bar, 0), nullptr);
  if (!Insert)
    ClearRangeInBars(&PartSet, Bar, Bar + Count - 1, Bar == 0);
  // Shared by the parts, and as a set it holds a passage once, so none is shifted twice.
  TBigSet met(64);
  for (int32_t part = -1; PartSet.Next(part) >= 0;) {
    if (Insert)
      ShiftPartContent(part, Bar, Bar + Count, met);
    else
      ShiftPartContent(part, Bar + Count, Bar, met);
  }
  const int32_t shift = Insert ? Count : -Count;
  for (int32_t key = -1; met.Next(key) >= 0;)
    if (TPassage* p = Passages ? Passages->FindPassage(key) : nullptr) {
      p->StartBar = std::max(0, p->StartBar + shift);
      p->EndBar = std::max(0, p->EndBar + shift);
      if (Parts && Parts->PartKindOf(p->Part) == kPartAudio) AudioMoved = true;
    }
  // Timing depends on the bars, which change here only if some were added at the end.
  if (BarsChanged.Set) RecalcTiming();
  RebuildControlInstancesOf(PartSet);
  // A single selected item of kind 13 is left as it is; any other selection is built anew because
  // the content has moved.
  if (!(Selection && Selection->Count() == 1 && Selection->Item(0).Kind == 13)) RebuildSelection();
  NotifyChanged(PartSet, 11, 240);
  return true;
}

}  // namespace quor
