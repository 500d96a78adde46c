// Dragging a marked region: the copied region is put back into the song and
// every marked object moves to its new place (by ticks, into other parts,
// by a pitch interval), as one undo step. The chain merging helpers serve
// bar insertion too.
#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "base/LangTable.h"
#include "song/BarMath.h"
#include "song/GeneralMusObjArr.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/PassageLimits.h"
#include "song/Sequence_B.h"
#include "song/UndoStack.h"

namespace quor {

namespace {

// Guards against handling an event twice. A moved event can land in a bar that the same loop reads
// later, so the movers set the bit on insertion and clear it over the target bars before they
// return.
constexpr uint8_t kEventMoved = 0x10;  // set while a drag re-sorts events
constexpr uint8_t kSymClefChange = 40;
// Written to the Spelling of tones whose place or pitch changes. DragMarkedLocked has the target
// parts spelled again after the moves.
constexpr uint8_t kUnspelled = 255;
// Bits 4 to 9. The note kinds below are bits 4 and 5 of them, so kContentKinds & ~kNoteKinds gives
// 0x3C0, the content other than notes.
constexpr uint32_t kContentKinds = 0x3F0;
constexpr uint32_t kNoteKinds = 0x30;

enum TDragOutcome : int32_t { kDragDone = 0, kDragNotPlaced = 1 };

template <class F>
void ForEachMember(const TBigSet& set, F&& f) {
  // Next advances v itself, so the walk starts before the first member and ends when the result is
  // negative. An empty set calls f not once.
  for (int32_t v = -1; set.Next(v) >= 0;) f(v);
}

bool EventMoved(const TBarEventRec& e) { return e.EventFlags & kEventMoved; }
void SetEventMoved(TBarEventRec& e, bool v) { SetFlagBits(e.EventFlags, kEventMoved, v); }

// Appends the list to the front of *head.
template <class T>
void PrependList(T*& head, T* list) {
  if (!list) return;
  T* tail = list;
  while (tail->Next) tail = tail->Next;
  // Both lists keep their own order: A B put before C D gives A B C D. The tail must be linked
  // before head changes, or the old list would be lost.
  tail->Next = head;
  head = list;
}

// Marks everything a copied chain holds: all of it is region content.
void MarkChain(barheadtyp* chain) {
  // The marks are what tells the copy from the region's own content once both share the same bars,
  // so DragMarkedLocked calls this before it merges the chain.
  for (barheadtyp* b = chain; b; b = b->Next) {
    for (int32_t part = -1; NextUsedPart(b, part);) {
      // Negative numbers are no song parts; MoveSlotContent uses slot -1 as a scratch place for
      // merging.
      if (part < 0) continue;
      for (TNoteRec* n : ListOf(PartFirstNote(b, part))) SetNoteMarked(*n, true);
      for (TSymbolNode* s : ListOf(PartFirstSymbol(b, part))) SetSymbolMarked(*s, true);
    }
    for (TBarEventRec* ev : ListOf(b->Events)) SetBarEventMarked(*ev, true);
    for (TSymbolNode* s : ListOf(b->BarSymbols)) SetSymbolMarked(*s, true);
  }
}

// Whether the two grid positions are the same fraction of a bar.
bool SameFraction(TGridPosition a, TGridPosition b) {
  // Multiplying crosswise avoids division and rounding: step 1 of 4 and step 2 of 8 give 1 * 8 ==
  // 2 * 4. The cast keeps the products in 32 bits.
  return static_cast<int32_t>(a.Step) * b.Count == static_cast<int32_t>(b.Step) * a.Count;
}

// The sum comes in as a wide integer so that it is cut off rather than wrapped: 120 + 12 gives
// 127. Tones cut off this way do not return to their old pitch when shifted back.
uint8_t ClampPitch(int32_t pitch) { return static_cast<uint8_t>(std::clamp(pitch, 0, 127)); }

}  // namespace

// ---- Positions ----------------------------------------------------------------

bool Museq_B::ShiftBeatPosition(barheadtyp* Bar, int32_t Shift, double Beat, barheadtyp*& NewBar, double& NewBeat) {
  // The results start as the unmoved position and change only after the walk succeeds, so a false
  // return leaves the caller with the input bar and beat.
  NewBar = Bar;
  NewBeat = Beat;
  if (!Bar) return false;
  const double b = std::nearbyint(Beat);
  const double x = b < 1 ? 1.0 : Beat;
  const double c = x - 1;
  // Beats count from 1, so beat 2.5 at 480 ticks a beat is tick 720. Positions that round below 1
  // count as tick 0 here and get their special value back at the end.
  const int64_t inBar = std::llround(c * BeatLengthTicks(Bar));
  barheadtyp* bar = Bar;
  int64_t tick = 0;
  if (Shift < 0) {
    // Going back past the bar's start: a shift of -1000 from tick 720 leaves 280 ticks to go,
    // which in a previous bar of 1920 ticks is tick 1640. A remainder equal to a bar's length ends
    // at tick 0 of that bar.
    if (inBar < -static_cast<int64_t>(Shift) && bar->Prev) {
      int64_t remainder = -static_cast<int64_t>(Shift) - inBar;
      bar = bar->Prev;
      while (bar->Prev && BarLengthTicks(bar) < remainder) {
        remainder -= BarLengthTicks(bar);
        bar = bar->Prev;
      }
      // Past the song's first bar the walk stops at its start.
      tick = std::max<int64_t>(BarLengthTicks(bar) - remainder, 0);
    } else {
      // Reached when the shift stays inside the bar or no earlier bar exists. In the first bar a
      // shift beyond its start therefore ends at tick 0.
      tick = std::max<int64_t>(Shift + inBar, 0);
    }
  } else {
    tick = Shift + inBar;
    // A tick equal to the bar's length already belongs to the next bar's start. Tick 2000 in a bar
    // of 1920 becomes tick 80 of the next.
    while (tick >= BarLengthTicks(bar)) {
      // The length has to be read before NextBarExtend moves bar on, since it is the bar being
      // left whose ticks are subtracted.
      const int32_t length = BarLengthTicks(bar);
      if (!NextBarExtend(bar)) return false;
      tick -= length;
    }
  }
  NewBar = bar;
  // The beat is counted in the target bar's own beat length, which may differ from the source
  // bar's: tick 480 is beat 2 at 480 ticks a beat and beat 3 at 240. The minimum of 1 keeps the
  // division valid.
  const int32_t beatLength = std::max(BeatLengthTicks(bar), 1);
  if (b >= 1) {
    NewBeat = static_cast<double>(tick) / beatLength + 1;
  } else {
    // Positions below beat 1 are special places of the bar (before its
    // first note); unmoved they keep their value.
    const int64_t e = static_cast<int64_t>(-b) / 13;
    if (tick == 0)
      NewBeat = Beat;
    else if (tick < e)
      NewBeat = static_cast<double>(tick - e);
    else
      NewBeat = static_cast<double>(tick - e) / beatLength + 1;
  }
  return true;
}

// ---- Merging chains --------------------------------------------------------------

namespace {

// Takes one part's symbols, rests and notes out of the slot into the
// target part of Bar: symbols in front, rests replaced, notes merged in
// start order. The moved notes are reported.
template <class F>
void MoveSlotContent(TPartBarSlot& from, barheadtyp* bar, int32_t targetPart, F&& movedNote) {
  TSymbolNode* symbols = from.FirstSymbol;
  TNoteRec* notes = from.FirstNote;
  TRestRec* rests = from.FirstRest;
  // The lists are detached from the source slot before anything is linked into the target, so no
  // node hangs in two lists and freeing the source bar later leaves them alone.
  from.FirstSymbol = nullptr;
  from.FirstNote = nullptr;
  from.FirstRest = nullptr;
  // The notes are reported while they still form a list of their own; after the merge they stand
  // among the target's notes.
  for (TNoteRec* n : ListOf(notes)) movedNote(n);
  TPartBarSlot* to = PartSlot(bar, targetPart, true);
  PrependList(to->FirstSymbol, symbols);
  // Rests are not merged: the target's own are freed and the source's take their place, even when
  // the source has none.
  FreeRestList(to->FirstRest);
  to->FirstRest = rests;
  if (notes) {
    // Through the scratch slot, so that the notes merge in start order.
    PartSlot(bar, -1, true)->FirstNote = notes;
    MergeNoteLists(-1, targetPart, bar);
  }
}

// Moves the bar's events that Take accepts into Target in tick order, one
// cursor for the run, so that same-tick events keep their order.
template <class F>
void MoveBarEvents(barheadtyp* source, barheadtyp* target, int32_t newPart, F&& take) {
  // InsertBarEvent receives the cursor from the previous insertion, so the run must go into a
  // single target bar and the cursor must not outlive it.
  TBarEventRec* cursor = nullptr;
  // The link to the event in hand: taking it out needs no search.
  for (TBarEventRec** link = &source->Events; *link;) {
    TBarEventRec* ev = *link;
    if (!take(*ev)) {
      // The link advances only past events that stay. After a removal it already points at the
      // following event, which the next round tests.
      link = &ev->Next;
      continue;
    }
    *link = ev->Next;
    // The node is cut loose and given its new part before the unique_ptr takes it over; from then
    // on the target bar's list owns it.
    ev->Next = nullptr;
    ev->Part = newPart;
    InsertBarEvent(target, cursor, std::unique_ptr<TBarEventRec>(ev));
  }
}

}  // namespace

// Steps both chains one bar on and returns false when nothing is left to merge. If the target ends
// first, it either takes the rest of the source whole or gets a new bar. After a hand-over the
// source ends at its current bar, so a later pass over the same chain for another part stops there
// and does not meet the handed bars again.
bool Museq_B::NextChainBars(barheadtyp*& Source, barheadtyp*& Target, bool HandOver) {
  if (!Source->Next) return false;
  if (!Target->Next) {
    if (HandOver) {
      // The rest of the source becomes the target's end, content and all.
      barheadtyp* rest = Source->Next;
      // Cutting the source here passes ownership of the remaining bars to the target; otherwise
      // freeing the source chain would free bars the song uses.
      Source->Next = nullptr;
      rest->Prev = Target;
      Target->Next = rest;
      // The target can be a chain other than the song, so Tail moves only when the target's last
      // bar really was the song's last.
      if (Target == Tail) {
        while (Target->Next) Target = Target->Next;
        Tail = Target;
      }
      BarsChanged.Mark();
      return false;
    }
    barheadtyp* made = nullptr;
    // The new bar takes its time signature from the source bar it is to receive, but its keys from
    // the target bar before it.
    NewBarChain(1, made, Target, Source->Next->Denominator, Source->Next->Numerator, Target->Keys.get(), BarsChanged);
    Target->Next = made;
    if (Target == Tail) Tail = made;
  }
  Source = Source->Next;
  Target = Target->Next;
  return true;
}

void Museq_B::MovePartContent(int32_t SourcePart, int32_t TargetPart, barheadtyp* SourceChain,
                              barheadtyp* TargetChain, bool HandOver, bool Events) {
  barheadtyp* src = SourceChain;
  barheadtyp* dst = TargetChain;
  // The current pair is handled before the step, so one-bar chains are covered and the bars that
  // NextChainBars hands over whole are not visited.
  for (bool more = src && dst; more; more = NextChainBars(src, dst, HandOver)) {
    if (TPartBarSlot* from = PartSlot(src, SourcePart, false)) MoveSlotContent(*from, dst, TargetPart, [](TNoteRec*) {});
    if (Events)
      MoveBarEvents(src, dst, TargetPart,
                    [&](const TBarEventRec& ev) { return ev.Type != kEvTempo && ev.Part == SourcePart; });
  }
}

void Museq_B::MoveBarLevelContent(barheadtyp* SourceChain, barheadtyp* TargetChain, bool HandOver, bool BarLevel,
                                  bool Tempo) {
  barheadtyp* src = SourceChain;
  barheadtyp* dst = TargetChain;
  for (bool more = src && dst; more; more = NextChainBars(src, dst, HandOver)) {
    if (BarLevel) {
      PrependList(dst->BarSymbols, src->BarSymbols);
      src->BarSymbols = nullptr;
    }
    // Tempo events are filed under part 0 in the target.
    if (Tempo) MoveBarEvents(src, dst, 0, [](const TBarEventRec& ev) { return ev.Type == kEvTempo; });
  }
}

void Museq_B::MovePartContentInBars(int32_t SourcePart, int32_t TargetPart, int32_t FirstBar, int32_t TargetBar,
                                    int32_t Count, TBigSet& PassageSet) {
  TEditGuard guard(*this);
  if (Count <= 0 || (FirstBar == TargetBar && SourcePart == TargetPart)) return;
  std::vector<std::pair<barheadtyp*, barheadtyp*>> pairs;
  barheadtyp* src = BarByIndex(FirstBar);
  barheadtyp* dst = BarByIndex(TargetBar);
  // The pairs are collected before anything moves, and end where either range runs past the song.
  // Content of bars without a partner stays where it is.
  for (int32_t i = 0; i < Count && src && dst; ++i, src = src->Next, dst = dst->Next) pairs.emplace_back(src, dst);
  // Moving on into bars still to be read goes from the end, so that no
  // bar's content moves twice.
  if (TargetBar > FirstBar) std::reverse(pairs.begin(), pairs.end());
  std::unordered_set<TNoteRec*> moved;
  for (auto [from, to] : pairs) {
    if (TPartBarSlot* slot = PartSlot(from, SourcePart, false)) {
      // The passage numbers have to be read before MoveSlotContent empties the slot.
      for (TSymbolNode* s : ListOf(slot->FirstSymbol)) PassageSet.Include(s->PassageId);
      MoveSlotContent(*slot, to, TargetPart, [&](TNoteRec* n) {
        moved.insert(n);
        // A tone made of tied pieces reports its passage through its first piece.
        if (!n->TiePrev) PassageSet.Include(n->PassageId);
      });
    }
    MoveBarEvents(from, to, TargetPart, [&](TBarEventRec& ev) {
      // The flag keeps an event that has already landed from being taken again.
      if (ev.Type == kEvTempo || ev.Part != SourcePart || EventMoved(ev)) return false;
      PassageSet.Include(ev.PassageId);
      SetEventMoved(ev, true);
      return true;
    });
  }
  for (auto [from, to] : pairs)
    for (TBarEventRec* ev : ListOf(to->Events)) SetEventMoved(*ev, false);
  // A moved tone is no longer tied to what stayed: the tones of the bar
  // after the range (and before it) start or end there now.
  for (TNoteRec* n : moved) {
    if (n->TieNext && !moved.count(n->TieNext)) {
      n->TieNext->TiePrev = nullptr;
      n->TieNext = nullptr;
    }
    if (n->TiePrev && !moved.count(n->TiePrev)) {
      n->TiePrev->TieNext = nullptr;
      n->TiePrev = nullptr;
    }
  }
}

// ---- Passages of a copied region -------------------------------------------------

void Museq_B::MeasurePassageLimits(barheadtyp* Chain, TPassagLimes& Limits) {
  if (!Chain) return;
  int32_t last = 0;
  barheadtyp* lastBar = Chain;
  while (lastBar->Next) {
    lastBar = lastBar->Next;
    ++last;
  }
  for (int32_t i = 0; i < Limits.Count(); ++i) {
    TPassagLimesItem* item = Limits.Items(i);
    // Old values are cleared first, so a passage that is unknown or has no object in the chain
    // keeps the default limits. RestorePassages skips items whose bars are negative.
    item->Limits = TPassageLimits{};
    const TPassage* p = Passages ? Passages->FindPassage(item->Key) : nullptr;
    if (!p) continue;
    int32_t bar = 0, tick = 0;
    if (FirstOccurrenceFrom(*p, Chain, 0, last, bar, tick)) {
      item->Limits.StartBar = bar;
      item->Limits.StartTick = tick;
    }
    if (LastOccurrenceFrom(*p, lastBar, last, 0, last, bar, tick)) {
      item->Limits.EndBar = bar;
      item->Limits.EndTick = tick;
    }
  }
}

// Makes new passages for the copied objects. The measured limits are turned into ticks from the
// chain's start, shifted, and counted off again in the song. It has to run while the objects are
// still in Chain, because that is how the copies get the new number without touching the originals
// in the song.
void Museq_B::RestorePassages(TPassagLimes& Limits, int32_t FirstBar, TBigSet& OutSet,
                              const TBigSet& SelectedPassages, barheadtyp* Chain, int32_t TickShift,
                              const TChanDirectArr* Redirection) {
  if (!Passages || !Chain) return;
  barheadtyp* first = BarByIndex(FirstBar);
  if (!first) return;
  // Ticks from the chain's start to a chain position.
  auto chainTicks = [&](int32_t bar, int32_t tick) {
    // Bar 2, tick 100 behind two bars of 1920 ticks gives 3940. The sum is kept in 64 bits, as
    // long chains add up.
    int64_t t = tick;
    barheadtyp* b = Chain;
    for (int32_t i = 0; b && i < bar; ++i, b = b->Next) t += BarLengthTicks(b);
    return t;
  };
  // Counting the ticks off from FirstBar lets the song's own bar lengths decide the bar, also
  // where they differ from the chain's.
  auto place = [&](int64_t ticks, TBarPos& pos) {
    SetPosition(pos, FirstBar, 0, first);
    const int64_t to = std::clamp<int64_t>(ticks + TickShift, 0, INT32_MAX);
    return AdvancePosition(pos, static_cast<int32_t>(to), true);
  };
  for (int32_t i = 0; i < Limits.Count(); ++i) {
    TPassagLimesItem* item = Limits.Items(i);
    const TPassage* old = Passages->FindPassage(item->Key);
    if (!old || item->Limits.StartBar < 0 || item->Limits.EndBar < 0) continue;
    TBarPos start, end;
    if (!place(chainTicks(item->Limits.StartBar, item->Limits.StartTick), start) ||
        !place(chainTicks(item->Limits.EndBar, item->Limits.EndTick), end))
      continue;
    const int32_t sourcePart = old->Part;
    int32_t targetPart = sourcePart;
    if (Redirection) Redirection->TargetOf(sourcePart, targetPart);
    // Part and name are copied out because the insertion below changes the passage collection that
    // old points into.
    const std::string name = old->Name;
    const bool selected = SelectedPassages.Contains(item->Key);
    TPassage record;
    InitPassage(record, 0, 0, name, targetPart, start.BarIndex, start.Tick, end.BarIndex, end.Tick);
    int32_t key = 0;
    std::unique_ptr<TBigSet> absorbed;
    InsertPassageSorted(record, name, key, absorbed, nullptr);
    if (TPassage* made = Passages->FindPassage(key)) SetPassageSelected(*made, selected);
    // Only the chain's objects between the measured limits take the new number. When the insertion
    // gives back the same key there is nothing to rename.
    if (key != item->Key)
      RenumberPassageObjects(Chain, item->Limits.StartBar, item->Limits.StartTick, item->Limits.EndBar,
                             item->Limits.EndTick, sourcePart, item->Key, key);
    OutSet.Include(key);
    if (absorbed) {
      const int32_t lastIndex = Tail ? BarIndex(Tail) : 0;
      // Passages merged into the new one give it their objects throughout the song. Renumbering
      // comes before the deletion, so that no object keeps the number of a passage that is gone.
      ForEachMember(*absorbed, [&](int32_t gone) {
        TPassage* p = Passages->FindPassage(gone);
        if (!p || gone == key) return;
        // Kept in locals because p is no longer valid after DeletePassage, while the change report
        // still needs the old range.
        const int32_t part = p->Part, from = p->StartBar, to = p->EndBar;
        RenumberPassageObjects(Head, 0, 0, lastIndex, -1, part, gone, key);
        Passages->DeletePassage(gone);
        PassageBarsChanged(part, from, to);
      });
    }
  }
}

// ---- Moving marked objects ------------------------------------------------------

bool Museq_B::MoveMarkedNotes(int32_t FirstBarIndex, int32_t LastBarIndex, barheadtyp* FirstBar, int32_t TickShift,
                              int32_t PitchShift, TGridPosition TargetGrid, TGridPosition OriginGrid,
                              barheadtyp* ReferenceBar, int32_t SourcePart, int32_t TargetPart, bool Align) {
  TEditGuard guard(*this);
  const bool sameFraction = Align && SameFraction(TargetGrid, OriginGrid);
  barheadtyp* bar = FirstBar;
  std::vector<TNoteRec*> tones;
  for (int32_t i = FirstBarIndex; bar && i <= LastBarIndex; ++i, bar = bar->Next) {
    // The bar's tones are taken before any copy lands in its list.
    tones.clear();
    for (TNoteRec* n : ListOf(PartFirstNote(bar, SourcePart)))
      if (!n->TiePrev && NoteMarked(*n)) tones.push_back(n);
    for (TNoteRec* first : tones) {
      // The old tone is changed first, since the copy below reads its pitch and staff from it.
      for (TNoteRec* p = first; p; p = p->TieNext) {
        p->Pitch = ClampPitch(p->Pitch + PitchShift);
        p->Spelling = kUnspelled;
        if (PitchShift != 0) SetNoteStaff(*p, 0);
      }
      // With equal fractions the note keeps its own division; otherwise the origin grid's count is
      // converted for this bar against the reference bar.
      const int32_t grid = sameFraction ? first->Den
                                        : RescaleFractionForBar(bar, OriginGrid.Count,
                                                                ReferenceBar ? ReferenceBar : bar);
      barheadtyp* newBar = nullptr;
      TNoteRec* copy = CopyNoteShifted(bar, SourcePart, TargetPart, first, TickShift, grid, true, newBar);
      if (!copy) {
        // No room for it: the tone stays where it was.
        for (TNoteRec* p = first; p; p = p->TieNext) SetNoteMarked(*p, false);
        continue;
      }
      for (TNoteRec* c = copy; c; c = c->TieNext) {
        c->Pitch = first->Pitch;
        c->Spelling = kUnspelled;
        SetNoteStaff(*c, NoteStaff(*first));
        SetNoteVoice(*c, NoteVoice(*first));
        SetNoteRhythmBit(*c, NoteIsRhythmNote(*first));
        SetNoteSelected(*c, NoteSelected(*first));
        // The copy may land in a bar this loop has yet to reach. Unmarked, it is not moved a
        // second time, nor deleted with the old tones.
        SetNoteMarked(*c, false);
      }
    }
  }
  return true;
}

// Shifts the marked events of the range in one go, whatever part they belong to, and returns
// whether a tempo event was among them, so that the caller can recompute the timing.
bool Museq_B::MoveMarkedBarEvents(const TMarkStruc& Struc, int32_t TickShift, bool Unmark,
                                  const TChanDirectArr* Redirection, TBigSet* PassageSet) {
  TEditGuard guard(*this);
  bool tempo = false;
  int32_t lowest = INT32_MAX, highest = -1;
  barheadtyp* lowestBar = nullptr;
  barheadtyp* cursorBar = nullptr;
  TBarEventRec* cursor = nullptr;
  barheadtyp* bar = BarByIndex(Struc.FirstBar);
  for (int32_t i = Struc.FirstBar; bar && i <= Struc.LastBar; ++i, bar = bar->Next) {
    for (TBarEventRec *ev = bar->Events, *next; ev; ev = next) {
      // Read ahead, because the event is relinked into another list below and its Next then leads
      // elsewhere.
      next = ev->Next;
      // With Unmark false a moved event stays marked, so the mark alone would not stop it from
      // being shifted again in a later bar.
      if (!BarEventMarked(*ev) || EventMoved(*ev)) continue;
      if (PassageSet) PassageSet->Include(ev->PassageId);
      TBarPos pos;
      SetPosition(pos, i, ev->Tick, bar);
      // An event pushed back past the song's beginning lands on its first tick instead of being
      // lost.
      if (!AdvancePosition(pos, TickShift, true) && TickShift < 0) {
        pos.Bar = Head;
        pos.BarIndex = 0;
        pos.Tick = 0;
      }
      if (!pos.Bar) continue;
      // The last valid tick is one less than the length, 1919 in a bar of 1920. The outer maximum
      // keeps the range valid for a bar of length 0.
      pos.Tick = std::clamp(pos.Tick, 0, std::max(BarLengthTicks(pos.Bar) - 1, 0));
      UnlinkBarEvent(ev, bar->Events);
      ev->Next = nullptr;
      ev->Tick = pos.Tick;
      SetEventMoved(*ev, true);
      int32_t target = 0;
      // Tempo events keep their part, as they belong to no single one.
      if (ev->Type != kEvTempo && Redirection && Redirection->TargetOf(ev->Part, target)) ev->Part = target;
      if (Unmark) SetBarEventMarked(*ev, false);
      if (ev->Type == kEvTempo) tempo = true;
      // One cursor runs on through the events of one target bar, so that
      // same-tick events keep their order.
      if (pos.Bar != cursorBar || pos.BarIndex > highest) cursor = nullptr;
      cursorBar = pos.Bar;
      InsertBarEvent(pos.Bar, cursor, std::unique_ptr<TBarEventRec>(ev));
      if (pos.BarIndex < lowest) {
        lowest = pos.BarIndex;
        lowestBar = pos.Bar;
      }
      highest = std::max(highest, pos.BarIndex);
    }
  }
  // If nothing moved, lowestBar is still null and the loop does not run.
  for (barheadtyp* b = lowestBar; b && lowest <= highest; b = b->Next, ++lowest)
    for (TBarEventRec* ev : ListOf(b->Events)) SetEventMoved(*ev, false);
  return tempo;
}

void Museq_B::MoveSymbolsByTicks(int32_t FirstBarIndex, int32_t LastBarIndex, barheadtyp* FirstBar,
                                 int32_t TickShift, int32_t SourcePart, int32_t TargetPart, bool BarLevel,
                                 uint8_t& ClefMoved) {
  TEditGuard guard(*this);
  barheadtyp* bar = FirstBar;
  // The marked symbols are gathered first, because shifting relinks the very list being walked.
  std::vector<TSymbolNode*> marked;
  for (int32_t i = FirstBarIndex; bar && i <= LastBarIndex; ++i, bar = bar->Next) {
    marked.clear();
    for (TSymbolNode* s : ListOf(BarLevel ? bar->BarSymbols : PartFirstSymbol(bar, SourcePart)))
      if (SymbolMarked(*s)) marked.push_back(s);
    for (TSymbolNode* s : marked) {
      // Only ever set here, so the caller must start it at 0.
      if (s->Kind == kSymClefChange) ClefMoved = 1;
      // Cleared before the shift: a symbol that lands in a later bar of the range is not shifted
      // twice, and one that cannot be shifted stays in place without being deleted as a leftover.
      SetSymbolMarked(*s, false);
      SetSymbolSelected(*s, true);
      ShiftSymbolByTicks(bar, s, TickShift, SourcePart, TargetPart, BarLevel);
    }
  }
}

bool Museq_B::ShiftSymbolByTicks(barheadtyp* Bar, TSymbolNode* Symbol, int32_t TickShift, int32_t SourcePart,
                                 int32_t TargetPart, bool BarLevel) {
  barheadtyp* newBar = nullptr;
  double beat = 0;
  // The new place is worked out before anything is unlinked, so on failure the symbol is still in
  // its old list.
  if (!ShiftBeatPosition(Bar, TickShift, Symbol->BeatPos, newBar, beat)) return false;
  // For symbols of the bar itself, part -1 selects the bar's own list in both calls.
  UnlinkSymbolNode(Bar, BarLevel ? -1 : SourcePart, Symbol);
  Symbol->Next = nullptr;
  Symbol->BeatPos = beat;
  // The raw node passes to the new bar here; between the unlinking and this call no list owns it.
  InsertSymbolNode(newBar, BarLevel ? -1 : TargetPart, std::unique_ptr<TSymbolNode>(Symbol));
  return true;
}

void Museq_B::MovePartSymbols(bool VerticalFlag, int32_t StaffValue, TPoint ReferencePoint, int32_t SourcePartForY,
                              bool ForceTicks, int32_t FirstBarIndex, int32_t LastBarIndex, barheadtyp* FirstBar,
                              int32_t ReferenceBar, TPoint MousePoint, int32_t TickShift, int32_t SourcePart,
                              int32_t TargetPart, uint8_t& ClefMoved) {
  (void)VerticalFlag, (void)StaffValue, (void)ReferencePoint, (void)SourcePartForY, (void)ForceTicks;
  (void)ReferenceBar, (void)MousePoint;
  MoveSymbolsByTicks(FirstBarIndex, LastBarIndex, FirstBar, TickShift, SourcePart, TargetPart, false, ClefMoved);
}

void Museq_B::MoveBarSymbols(bool VerticalFlag, TPoint ReferencePoint, int32_t FirstBarIndex, int32_t LastBarIndex,
                             barheadtyp* FirstBar, int32_t ReferenceBar, TPoint MousePoint, int32_t TickShift) {
  (void)VerticalFlag, (void)ReferencePoint, (void)ReferenceBar, (void)MousePoint;
  // Clefs are refreshed by part, and these symbols have none, so the result is not passed on.
  uint8_t clef = 0;
  MoveSymbolsByTicks(FirstBarIndex, LastBarIndex, FirstBar, TickShift, -1, -1, true, clef);
}

bool Museq_B::MovePartNotes(int32_t StaffValue, const TDragLayoutRecord& LayoutRecord, int32_t WindowPart,
                            TGridPosition OriginGrid, TGridPosition TargetGrid, int32_t FirstBarIndex,
                            int32_t LastBarIndex, barheadtyp* FirstBar, int32_t ReferenceBar, TPoint MousePoint,
                            int32_t TickShift, int32_t SourcePart, int32_t TargetPart, int32_t AlterationMode,
                            bool SnapToKey, bool KeepPitch) {
  (void)StaffValue, (void)LayoutRecord, (void)WindowPart, (void)MousePoint, (void)AlterationMode;
  (void)SnapToKey, (void)KeepPitch;
  // The interval is 0, so pitch and staff stay as they are and only the spelling is reset. With
  // Align false the grid is rescaled even when both fractions are equal.
  return MoveMarkedNotes(FirstBarIndex, LastBarIndex, FirstBar, TickShift, 0, TargetGrid, OriginGrid,
                         BarByIndex(ReferenceBar), SourcePart, TargetPart, false);
}

// ---- The drag ---------------------------------------------------------------------

bool Museq_B::DragMarked(TMarkStruc& Struc, const TChanDirectArr* Redirection, TBarChainPtr& Chain,
                         std::unique_ptr<TPassagLimes>& Limits, int32_t TickShift, int32_t PitchShift,
                         bool Notation, bool StaffAware, bool Align, barheadtyp* ReferenceBar, int32_t LayoutValue,
                         bool NotesByLayout, const TDragLayoutRecord& LayoutRecord, int32_t WindowValue,
                         TGridPosition TargetGrid, TGridPosition OriginGrid, TPoint ReferencePoint,
                         TPoint MousePoint, int32_t ModifierIndex, bool KeyState, bool Moved,
                         int32_t VerticalOffset) {
  bool pushed = false;
  int32_t outcome = kDragDone;
  try {
    outcome = DragMarkedLocked(Struc, Redirection, Chain, Limits, TickShift, PitchShift, Notation, StaffAware, Align,
                               ReferenceBar, LayoutValue, NotesByLayout, LayoutRecord, WindowValue, TargetGrid,
                               OriginGrid, ReferencePoint, MousePoint, ModifierIndex, KeyState, Moved,
                               VerticalOffset, pushed);
  } catch (...) {
    // The lock is free again here; the song is put back as the step has it.
    Chain.reset();
    Limits.reset();
    // Restoring takes back the newest undo step, so it may run only when that step belongs to this
    // drag: Moved means the cut opened it, pushed that the drag did. Otherwise an earlier edit of
    // the user would be undone.
    if (Moved || pushed) RestoreAfterFailedDrag(Struc);
    throw;
  }
  Chain.reset();
  Limits.reset();
  if (outcome == kDragNotPlaced) {
    // A cut region that cannot land anywhere goes back where it was.
    if (Moved) RestoreAfterFailedDrag(Struc);
    return false;
  }
  return true;
}

void Museq_B::RestoreAfterFailedDrag(const TMarkStruc& Struc) {
  try {
    UndoStack().RestoreNewestStep(*this);
  } catch (...) {
    // The drag's own error is the one the caller hears of.
  }
  // The snapshot was taken while the region was marked.
  TEditGuard guard(*this);
  const int32_t last = Tail ? BarIndex(Tail) : 0;
  // Besides the marked parts, the parts found in use after the restore are included, so that no
  // mark is left in a part the drag was not told of.
  TBigSet parts(64);
  ForEachMember(Struc.MarkedParts, [&](int32_t p) { parts.Include(p); });
  for (barheadtyp* b = Head; b; b = b->Next)
    for (int32_t part = -1; NextUsedPart(b, part);)
      if (part >= 0) parts.Include(part);
  ForEachObject(0, last, parts, static_cast<int32_t>(kContentKinds),
                [&](barheadtyp*, int32_t, int32_t, void* object, int32_t kind, intptr_t) {
                  // The object comes untyped, so its kind has to be tested before each cast.
                  if (kind == mokNote || kind == mokClip) SetNoteMarked(*static_cast<TNoteRec*>(object), false);
                  if (kind == mokBarEvent || kind == mokTempoEvent)
                    SetBarEventMarked(*static_cast<TBarEventRec*>(object), false);
                  if (kind == mokPartSymbol || kind == mokBarSymbol)
                    SetSymbolMarked(*static_cast<TSymbolNode*>(object), false);
                },
                0);
  if (Selection && Selection->Count() > 0) RebuildSelection();
}

// The order matters: find the landing place, take the undo snapshot, make the passages while the
// copy is still apart, merge the copy into the song with marks set, move what is marked, delete
// the old tones by their remaining marks, and only then respell, refit passages and recompute
// timing. Each stage relies on the marks or positions left by the one before.
int32_t Museq_B::DragMarkedLocked(TMarkStruc& Struc, const TChanDirectArr* Redirection, TBarChainPtr& Chain,
                                  std::unique_ptr<TPassagLimes>& Limits, int32_t TickShift, int32_t PitchShift,
                                  bool Notation, bool StaffAware, bool Align, barheadtyp* ReferenceBar,
                                  int32_t LayoutValue, bool NotesByLayout, const TDragLayoutRecord& LayoutRecord,
                                  int32_t WindowValue, TGridPosition TargetGrid, TGridPosition OriginGrid,
                                  TPoint ReferencePoint, TPoint MousePoint, int32_t ModifierIndex, bool KeyState,
                                  bool Moved, int32_t VerticalOffset, bool& Pushed) {
  TEditGuard guard(*this);
  barheadtyp* first = BarByIndex(Struc.FirstBar);
  barheadtyp* last = BarByIndex(Struc.LastBar);
  if (!first || !last || Struc.LastBar < Struc.FirstBar) return kDragNotPlaced;

  // Where the region lands: its first beat and its last tick.
  int32_t newFirst = 0, newLast = 0;
  // May append bars to the song while it walks, even when it then fails; each failing call is
  // therefore followed by dropAppended.
  auto placeRegion = [&]() {
    barheadtyp* to = nullptr;
    double beat = 0;
    if (!ShiftBeatPosition(first, TickShift, 1.0, to, beat)) return false;
    newFirst = BarIndex(to);
    // The region's last tick written as a beat. In a bar of 1920 ticks with beats of 480 it is 1 +
    // 1919 / 480, which ShiftBeatPosition rounds back to tick 1919.
    const double lastBeat = 1.0 + static_cast<double>(std::max(BarLengthTicks(last) - 1, 0)) /
                                      std::max(BeatLengthTicks(last), 1);
    if (!ShiftBeatPosition(last, TickShift, lastBeat, to, beat)) return false;
    newLast = BarIndex(to);
    return true;
  };
  barheadtyp* oldTail = Tail;
  // Kept so that taking the trial bars away also takes back the note that bars changed, which
  // would otherwise force a timing pass.
  const bool changedSet = BarsChanged.Set;
  auto dropAppended = [&]() {
    if (oldTail && Tail != oldTail) {
      DropBarsAfter(oldTail);
      BarsChanged.Set = changedSet;
    }
  };
  if (!placeRegion()) {
    dropAppended();
    return kDragNotPlaced;
  }
  // The snapshot sees the song as it was: bars the landing needs are made
  // after it, so that undoing the drag takes them away again.
  dropAppended();
  const int32_t songLast = BarIndex(Tail);
  // One bar either side of the landing is saved, cut to the bars that exist now: landing in 10 to
  // 12 of a song whose last bar is 11 saves 9 to 11.
  const int32_t lo = std::min(std::max(newFirst - 1, 0), songLast);
  const int32_t hi = std::min(newLast + 1, songLast);
  // The cut has already opened an undo step, so its snapshot is extended; a copy opens its own.
  // That way the drag is undone at once in both cases.
  if (Moved) {
    UndoStack().AddUndoSnapshot(this, kPieceNotes, lo, hi);
  } else {
    UndoStack().PushUndo(LangText(173), this, kPieceNotes, lo, hi);
    // Set only after the step exists, because DragMarked restores the newest step when it sees
    // this flag.
    Pushed = true;
  }
  if (!placeRegion()) {
    dropAppended();
    return kDragNotPlaced;
  }
  const int32_t refIndex = ReferenceBar ? BarIndex(ReferenceBar) : Struc.FirstBar;

  // Passages of a copy, or of a move into other parts, are made anew.
  const bool restore = Limits && (!Moved || Redirection);
  std::unique_ptr<TBigSet> restored;
  if (restore) {
    restored = std::make_unique<TBigSet>(256);
    // A separate list with the same keys, measured inside the chain. Limits itself must keep its
    // values, since the passage refit at the end compares against them.
    TPassagLimes inChain;
    for (int32_t i = 0; i < Limits->Count(); ++i) {
      auto item = std::make_unique<TPassagLimesItem>(Limits->Items(i)->Key);
      inChain.Add(item);
    }
    MeasurePassageLimits(Chain.get(), inChain);
    RestorePassages(inChain, Struc.FirstBar, *restored, Struc.SelectedPassages, Chain.get(), TickShift,
                    Redirection);
  }

  // The copy goes back in place, marked; the moves below take it on.
  bool chainTempo = false;
  for (barheadtyp* b = Chain.get(); b; b = b->Next)
    for (TBarEventRec* ev : ListOf(b->Events)) {
      chainTempo |= ev->Type == kEvTempo;
      if (TSinglePartData* p = Parts && ev->Part >= 0 ? Parts->FindPart(ev->Part) : nullptr)
        p->Controllers.AddKey(ev->Type, static_cast<uint16_t>(BarEventParam(*ev, 0)));
    }
  MarkChain(Chain.get());
  // Without redirection, what reaches beyond the song's end may be attached as whole bars; with
  // it, new bars are made and filled part by part.
  const bool handOver = Redirection == nullptr;
  ForEachMember(Struc.MarkedParts,
                [&](int32_t part) { MovePartContent(part, part, Chain.get(), first, handOver, true); });
  MoveBarLevelContent(Chain.get(), first, handOver, true, true);
  // The content now belongs to the song; what is freed here are the emptied bars.
  Chain.reset();

  TBigSet seen(64), reached(64), clefParts(64), touched(64);
  std::vector<std::pair<int32_t, int32_t>> moves;
  bool tempoMoved = false;
  for (int32_t r = 0; r < Struc.Rows.Count(); ++r) {
    const int32_t part = Struc.Rows.GetItem(r).Part;
    // A part can own several rows, and its objects must be moved only once.
    if (part < 0 || !Struc.MarkedParts.Contains(part) || seen.Contains(part)) continue;
    seen.Include(part);
    int32_t target = part;
    if (Redirection) Redirection->TargetOf(part, target);
    uint8_t clef = 0;
    bool go = true;
    if (Notation) {
      if (NotesByLayout) {
        const TSinglePartData* data = Parts ? Parts->FindPart(target) : nullptr;
        const bool keepPitch = StaffAware && data &&
                               (data->DrumDisplay != 0 || data->StaffKind == kStaffNumbered ||
                                data->StaffKind == kStaffTablature);
        go = MovePartNotes(LayoutValue, LayoutRecord, WindowValue, OriginGrid, TargetGrid, Struc.FirstBar,
                           Struc.LastBar, first, refIndex, TPoint{MousePoint.X, MousePoint.Y - VerticalOffset},
                           TickShift, part, target, ModifierIndex, KeyState, keepPitch);
      }
      if (!go) break;
      reached.Include(part);
      MovePartSymbols(true, LayoutValue, ReferencePoint, part, NotesByLayout, Struc.FirstBar, Struc.LastBar, first,
                      refIndex, MousePoint, TickShift, part, target, clef);
    } else {
      go = MoveMarkedNotes(Struc.FirstBar, Struc.LastBar, first, TickShift, PitchShift, TargetGrid, OriginGrid,
                           ReferenceBar, part, target, Align);
      if (!go) break;
      reached.Include(part);
      MovePartSymbols(false, 0, ReferencePoint, part, true, Struc.FirstBar, Struc.LastBar, first, refIndex,
                      MousePoint, TickShift, part, target, clef);
      // The first call moves and unmarks the marked events of the whole region, redirecting each
      // by its own part. Calls for further parts then find none left.
      tempoMoved |= MoveMarkedBarEvents(Struc, TickShift, true, Redirection, nullptr);
    }
    if (clef) clefParts.Include(part);
    moves.emplace_back(part, target);
    touched.Include(part);
    touched.Include(target);
  }
  // Done once after the parts, as these symbols belong to the bar and not to a part.
  MoveBarSymbols(Notation, ReferencePoint, Struc.FirstBar, Struc.LastBar, first, refIndex, MousePoint, TickShift);

  // The old tones of the moved ones go. What no move reached stays where
  // it was in a move and is dropped in a copy, where it is a duplicate.
  // (They all lie in the region's bars, where the copy was put back.)
  DeleteObjects(Struc.FirstBar, Struc.LastBar - Struc.FirstBar + 1, reached, kNoteKinds, 1, true);
  TBigSet leftOver(64);
  ForEachMember(Struc.MarkedParts, [&](int32_t p) {
    if (!reached.Contains(p)) leftOver.Include(p);
  });
  TBigSet everyMarked(64);
  ForEachMember(Struc.MarkedParts, [&](int32_t p) { everyMarked.Include(p); });
  if (Moved) {
    UnmarkRange(everyMarked, Struc.FirstBar, Struc.LastBar, kContentKinds);
  } else {
    DeleteObjects(Struc.FirstBar, Struc.LastBar - Struc.FirstBar + 1, everyMarked, kContentKinds & ~kNoteKinds, 1,
                  true);
    DeleteObjects(Struc.FirstBar, Struc.LastBar - Struc.FirstBar + 1, leftOver, kNoteKinds, 1, true);
  }

  // Respelling and clefs of the parts the moves touched.
  TBigSet targets(64);
  for (const auto& [source, target] : moves) {
    targets.Include(target);
    // The part that lost a clef change and the one that received it both need their clefs worked
    // out again.
    if (clefParts.Contains(source)) {
      UpdateClefs(source);
      if (target != source) UpdateClefs(target);
    }
  }
  // The moves unspell only the tones they make, and those land in the bars
  // newFirst..newLast: respelling there (with a bar either side, which the
  // spelling reads) is the whole-song pass without its walk.
  const int32_t spellFrom = std::max(newFirst - 1, 0);
  if (targets.First() >= 0) SpellNotesOfParts(BarByIndex(spellFrom), newLast + 1 - spellFrom, targets);
  // The events are back in the song: within their own parts their
  // controller instances are those before the cut; parts that gave events
  // to others are counted again.
  if (Redirection && touched.First() >= 0) RebuildControlInstancesOf(touched);

  if (Limits) {
    if (Moved) {
      for (int32_t i = 0; i < Limits->Count(); ++i) {
        TPassagLimesItem* item = Limits->Items(i);
        TPassage* p = Passages ? Passages->FindPassage(item->Key) : nullptr;
        if (!p) continue;
        const int32_t songEnd = BarIndex(Tail);
        int32_t from = 0, to = 0;
        // The window to search spans old and new place. Moving later, it starts at the old first
        // bar and ends one bar after the shifted end; moving earlier, it starts one bar before the
        // shifted start and ends at the old last bar.
        if (TickShift > 0) {
          from = p->StartBar;
          TBarPos end;
          SetPosition(end, p->EndBar, p->EndTick, BarByIndex(p->EndBar));
          if (end.Bar) AdvancePosition(end, TickShift, false);
          to = (end.Bar ? end.BarIndex : songEnd) + 1;
        } else {
          TBarPos start;
          SetPosition(start, p->StartBar, 0, BarByIndex(p->StartBar));
          // A start shifted off the front of the song widens the search to its first bar.
          if (!start.Bar || !AdvancePosition(start, TickShift, false)) start.BarIndex = 0;
          from = std::max(start.BarIndex - 1, 0);
          to = p->EndBar;
        }
        from = std::clamp(from, 0, songEnd);
        to = std::clamp(to, from, songEnd);
        int32_t fb = 0, ft = 0, lb = 0, lt = 0;
        barheadtyp* bar = BarByIndex(from);
        const bool found = bar && FirstOccurrence(item->Key, bar, from, to, fb, ft) &&
                           LastOccurrence(item->Key, bar, from, to, lb, lt);
        // Saved before the passage is deleted or changed, because the bars it used to cover have
        // to be reported too.
        const int32_t part = p->Part, oldStart = p->StartBar, oldEnd = p->EndBar;
        // No object in the window carries the number any more, for example because RestorePassages
        // gave them a new one, so the passage is removed.
        if (!found) {
          Passages->DeletePassage(item->Key);
          PassageBarsChanged(part, oldStart, oldEnd);
          continue;
        }
        bool changed = false;
        // Compared with the limits recorded in the item, not with the passage's own start. A
        // passage that begins at tick 0 with its first object at tick 480 keeps its start if that
        // object did not move.
        if (fb != item->Limits.StartBar || ft != item->Limits.StartTick) {
          changed |= p->StartBar != fb || p->StartTick != ft;
          p->StartBar = fb;
          p->StartTick = ft;
        }
        if (lb != item->Limits.EndBar || lt != item->Limits.EndTick) {
          changed |= p->EndBar != lb || p->EndTick != lt;
          p->EndBar = lb;
          p->EndTick = lt;
        }
        SetPassageSelected(*p, Struc.SelectedPassages.Contains(item->Key));
        if (changed) {
          // Both the range left and the range now covered are reported.
          PassageBarsChanged(part, oldStart, oldEnd);
          PassageBarsChanged(part, p->StartBar, p->EndBar);
        }
      }
    }
    if (restored && restored->First() >= 0) {
      std::unique_ptr<TBigSet> empty;
      RefitPassages(1, 1, 0, *restored, empty);
    }
    Limits.reset();
  }

  // Timing depends on bars and tempo events, so the pass is skipped when neither changed. The
  // chain's own tempo events count too, since merging put them back into the song.
  if (BarsChanged.Set || tempoMoved || chainTempo) RecalcTiming();
  if (Selection && Selection->Count() > 0) RebuildSelection();
  return kDragDone;
}

}  // namespace quor
