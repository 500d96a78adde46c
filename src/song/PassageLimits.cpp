/*
 * Keeps a song's passages in step with the notes, symbols and bar events that carry their numbers.
 * Positions are pairs of bar index and tick, and passages and limit records are only ever widened
 * towards an object's position. The rebuild measures every number into a limit table, settles
 * numbers that several parts share, fits or deletes the existing passages, and last finds passages
 * for objects still without one. Default passages are instead made afresh, one for each unbroken
 * run of bars in which a part has objects. The occurrence searches serve the rebuild and can also
 * be called by themselves. Throughout, a tied tone counts as one object: its first piece gives the
 * start, its last piece the end.
 */
#include "song/PassageLimits.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <vector>

#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/Museq.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "base/BarRange.h"

namespace quor {

namespace {

// The comparison is strict, so a position equal to the present start changes nothing. With the
// start at bar 4, tick 120, an object at bar 4, tick 0 lowers it, while one at bar 5, tick 0 does
// not.
bool LowersStart(int32_t startBar, int32_t startTick, int32_t bar, int32_t tick) {
  return detail::CompareBarTick(bar, tick, startBar, startTick) < 0;
}
bool RaisesEnd(int32_t endBar, int32_t endTick, int32_t bar, int32_t tick) {
  return detail::CompareBarTick(bar, tick, endBar, endTick) > 0;
}

// Both tests run for every position, since the first object of a new passage has to set both ends.
// A passage made with start tick INT32_MAX and end tick -1 in bar 5 becomes 96 to 96 when its
// first object lies at tick 96 of that bar.
void WidenPassage(TPassage& p, int32_t bar, int32_t tick) {
  if (LowersStart(p.StartBar, p.StartTick, bar, tick)) {
    p.StartBar = bar;
    p.StartTick = tick;
  }
  if (RaisesEnd(p.EndBar, p.EndTick, bar, tick)) {
    p.EndBar = bar;
    p.EndTick = tick;
  }
}

}  // namespace

void WidenLimitsStart(TPassageLimits& L, int32_t Bar, int32_t Tick) {
  // The test for an unset start must come first: -1 compares as earlier than any real bar, so
  // without it the first position would never be stored.
  if (L.StartBar < 0 || LowersStart(L.StartBar, L.StartTick, Bar, Tick)) {
    L.StartBar = Bar;
    L.StartTick = Tick;
  }
}

// Start and end are widened by separate calls because a tied tone can give its start in one bar
// and its end in a later one.
void WidenLimitsEnd(TPassageLimits& L, int32_t Bar, int32_t Tick) {
  if (L.EndBar < 0 || RaisesEnd(L.EndBar, L.EndTick, Bar, Tick)) {
    L.EndBar = Bar;
    L.EndTick = Tick;
  }
}

// ---- Limit table ---------------------------------------------------------------------

std::unique_ptr<TPassageLimitTable> NewPassageLimitTable() { return std::make_unique<TPassageLimitTable>(); }
void FreePassageLimitTable(std::unique_ptr<TPassageLimitTable>& Table) { Table.reset(); }
// Resets the direct records only; numbers kept in the overflow list stay until
// ClearPassageLimitList is called, so emptying a used table takes both calls.
void ClearPassageLimitTable(TPassageLimitTable& Table) { Table.Direct.fill(TPassageLimits{}); }
void ClearPassageLimitList(TPassageLimitTable& Table) { Table.Overflow.Clear(); }

namespace {
// Negative numbers (from damaged files) go to the list too, never below
// the table.
bool InDirectTable(int32_t passage) { return passage >= 0 && passage < kPassageLimitTableSize; }
}  // namespace

// Asking for a number outside the direct table enters it in the overflow list, with limits still
// unset. Use FindPassageLimitSlot to look without adding.
TPassageLimits& PassageLimitSlot(TPassageLimitTable& Table, int32_t Passage) {
  if (InDirectTable(Passage)) return Table.Direct[static_cast<size_t>(Passage)];
  if (TPassagLimesItem* item = Table.Overflow.FindItem(Passage)) return item->Limits;
  auto item = std::make_unique<TPassagLimesItem>(Passage);
  // The plain pointer is taken before Add, because the list takes over the item and the local
  // owner can no longer be relied on to reach it.
  TPassagLimesItem* raw = item.get();
  Table.Overflow.Add(item);
  return raw->Limits;
}

// Record and result say different things: a direct number yields a record even when the result is
// false, because its slot exists whether used or not. True vouches for the start only, so a caller
// must still check that EndBar is set.
bool FindPassageLimitSlot(TPassageLimitTable& Table, int32_t Passage, TPassageLimits*& Record) {
  if (InDirectTable(Passage)) {
    Record = &Table.Direct[static_cast<size_t>(Passage)];
  } else {
    TPassagLimesItem* item = Table.Overflow.FindItem(Passage);
    Record = item ? &item->Limits : nullptr;
  }
  return Record && Record->StartBar != -1;
}

// Set is added to and not cleared first, so the caller passes an empty one if it wants these
// numbers alone. The result tells whether this call found a number, whatever Set held before.
bool MissingPassages(TPassageLimitTable& Table, const TPassageCollection& Passages, TBigSet& Set) {
  bool any = false;
  auto check = [&](int32_t passage, const TPassageLimits& l) {
    if (l.StartBar == -1 || Passages.FindPassage(passage)) return;
    Set.Include(passage);
    any = true;
  };
  for (int32_t n = 0; n < kPassageLimitTableSize; ++n) check(n, Table.Direct[static_cast<size_t>(n)]);
  Table.Overflow.ForEach([&](TPassagLimesItem& item) { check(item.Key, item.Limits); });
  return any;
}

// ---- Handing bars to passages ---------------------------------------------------------

void AssignToPassage(barheadtyp* Bar, int32_t BarIndex, TNoteRec* Notes, TSymbolNode* Symbols,
                     TBarEventRec* Events, TPassage& Passage) {
  const int32_t len = BarLengthTicks(Bar);
  for (TNoteRec* n : ListOf(Notes)) {
    n->PassageId = Passage.Key;
    int32_t b, t;
    // Every piece gets the number, but only a piece with no earlier one can move the start, and
    // only a piece with no later one the end. For a tone tied from bar 3 into bar 4, the call for
    // bar 3 widens the start and the call for bar 4 the end, so the passage covers the tone only
    // after both bars are assigned.
    if (!n->TiePrev) {
      NoteSoundingStart(Bar, BarIndex, len, *n, b, t);
      if (LowersStart(Passage.StartBar, Passage.StartTick, b, t)) {
        Passage.StartBar = b;
        Passage.StartTick = t;
      }
    }
    if (!n->TieNext) {
      NoteSoundingEnd(Bar, BarIndex, len, *n, b, t);
      if (RaisesEnd(Passage.EndBar, Passage.EndTick, b, t)) {
        Passage.EndBar = b;
        Passage.EndTick = t;
      }
    }
  }
  for (TBarEventRec* e : ListOf(Events)) {
    // The list holds the events of all parts, so those of other parts are passed over here; notes
    // and symbols come in already chosen by the caller.
    if (e->Type == kEvTempo || e->Part != Passage.Part) continue;
    e->PassageId = Passage.Key;
    WidenPassage(Passage, BarIndex, e->Tick);
  }
  for (TSymbolNode* s : ListOf(Symbols)) {
    s->PassageId = Passage.Key;
    WidenPassage(Passage, BarIndex, SymbolTick(Bar, *s));
  }
}

void SetTempoEventsPassage(TBarEventRec* Events) {
  for (TBarEventRec* e : ListOf(Events))
    if (e->Type == kEvTempo) e->PassageId = kTempoPassageNumber;
}

bool HasPartBarEvents(const TBarEventRec* Events, int32_t Part) {
  for (const TBarEventRec* e = Events; e; e = e->Next)
    if (e->Type != kEvTempo && e->Part == Part) return true;
  return false;
}

// ---- Spans of passage numbers ---------------------------------------------------------

TPassageBarSpans::TPassageBarSpans(barheadtyp* Head, TFirstSeen FirstSeen) : firstSeen_(std::move(FirstSeen)) {
  int32_t index = 0;
  // Bars are walked in ascending order, so the first meeting of a number fixes its first bar and
  // each later one simply overwrites the last. Events are noted whatever their type, so the number
  // on tempo events gets a span too.
  for (barheadtyp* bar = Head; bar; bar = bar->Next, ++index) {
    PrefetchBarObjects(bar->Next);
    for (const TPartBarSlot& slot : bar->PartSlots) {
      for (TNoteRec* n : ListOf(slot.FirstNote)) Note(n->PassageId, index, bar);
      for (TSymbolNode* s : ListOf(slot.FirstSymbol)) Note(s->PassageId, index, bar);
    }
    for (TBarEventRec* e : ListOf(bar->Events)) Note(e->PassageId, index, bar);
  }
}

// Reached at the first meeting of a number below kDirectSpans, and for every object whose number
// lies outside the flat table. A negative number arrives here because Note's cast to unsigned
// makes it larger than the table can ever be.
void TPassageBarSpans::NoteFirst(int32_t Passage, int32_t Index, barheadtyp* Bar) {
  TPassageBarSpan* span;
  if (Passage < 0 || Passage >= kDirectSpans) {
    span = &others_[Passage];
  } else {
    const auto slot = static_cast<size_t>(Passage);
    // The table grows to hold the number or to twice its size, whichever is more, up to
    // kDirectSpans. From empty, number 10 makes 11 entries and number 12 then makes 22. The cap
    // never cuts off the slot, since the slot is below kDirectSpans. New entries have no FirstBar
    // and so count as unused.
    if (slot >= direct_.size())
      direct_.resize(std::min(std::max(slot + 1, direct_.size() * 2), static_cast<size_t>(kDirectSpans)),
                     TPassageBarSpan{0, nullptr, 0, nullptr});
    span = &direct_[slot];
  }
  // An entry just made in the map is zeroed, so the same test for a missing FirstBar serves both
  // stores. The span is filled in before the callback runs.
  if (!span->FirstBar) {
    *span = TPassageBarSpan{Index, Bar, Index, Bar};
    if (firstSeen_) firstSeen_(Passage, Index, Bar);
  } else {
    span->LastIndex = Index;
    span->LastBar = Bar;
  }
}

const TPassageBarSpan* TPassageBarSpans::Find(int32_t Passage) const {
  if (Passage >= 0 && Passage < kDirectSpans) {
    const auto slot = static_cast<size_t>(Passage);
    // A number can lie past the table's end, as the table grows only as far as the numbers met, or
    // in an entry that growth made but no object used. Both give none.
    return slot < direct_.size() && direct_[slot].FirstBar ? &direct_[slot] : nullptr;
  }
  auto it = others_.find(Passage);
  return it == others_.end() ? nullptr : &it->second;
}

// ---- Tones ---------------------------------------------------------------------------

void ToneSoundingStart(barheadtyp* Bar, int32_t BarIndex, TNoteRec* Piece, int32_t& Index, int32_t& Tick) {
  // PrevTiePiece moves Bar and Piece back together, and the index drops only when the step left
  // the bar. From a piece in bar 7 through two pieces in bar 6 the index goes 7, 6, 6. The
  // position is then taken with the length of the bar reached, not of the bar the search began in.
  for (barheadtyp* was = Bar; PrevTiePiece(Bar, Piece); was = Bar)
    if (Bar != was) --BarIndex;
  NoteSoundingStart(Bar, BarIndex, BarLengthTicks(Bar), *Piece, Index, Tick);
}

void ToneSoundingEnd(barheadtyp* Bar, int32_t BarIndex, TNoteRec* Piece, int32_t& Index, int32_t& Tick) {
  // Mirrors ToneSoundingStart: the index rises only on steps that enter another bar, so several
  // tied pieces in one bar do not push it too far.
  for (barheadtyp* was = Bar; NextTiePiece(Bar, Piece); was = Bar)
    if (Bar != was) ++BarIndex;
  NoteSoundingEnd(Bar, BarIndex, BarLengthTicks(Bar), *Piece, Index, Tick);
}

// ---- Occurrence searches ----------------------------------------------------------------

bool FirstOccurrenceFrom(const TPassage& P, barheadtyp* Bar, int32_t First, int32_t Last, int32_t& BarIndex,
                         int32_t& Tick) {
  const int32_t number = P.Key;
  // INT32_MAX stands for no position yet, so that any real position is earlier and the first offer
  // is taken.
  int32_t bestBar = INT32_MAX, bestTick = INT32_MAX;
  bool found = false;
  auto offer = [&](int32_t b, int32_t t) {
    if (LowersStart(bestBar, bestTick, b, t)) {
      bestBar = b;
      bestTick = t;
    }
    found = true;
  };
  int32_t index = First;
  for (barheadtyp* bar = Bar; bar && index <= Last; bar = bar->Next, ++index) {
    // A note's sounding start carries its own bar index, which need not be that of the bar holding
    // the note. If the best start found in bar 5 lies in bar 6, bar 6 is still searched, and the
    // walk stops at bar 7.
    if (found && index > bestBar) break;
    const int32_t len = BarLengthTicks(bar);
    for (TNoteRec* n : ListOf(PartFirstNote(bar, P.Part))) {
      // Later pieces of a tie are passed over, so a tone that began before First does not count as
      // occurring in the range.
      if (n->TiePrev || n->PassageId != number) continue;
      int32_t b, t;
      NoteSoundingStart(bar, index, len, *n, b, t);
      offer(b, t);
    }
    // Events are matched by number alone, without a look at their part, unlike notes and symbols.
    // Leaving at the first match relies on the bar's events being in tick order.
    for (TBarEventRec* e : ListOf(bar->Events))
      if (e->PassageId == number) {
        offer(index, e->Tick);
        break;
      }
    for (TSymbolNode* s : ListOf(PartFirstSymbol(bar, P.Part)))
      if (s->PassageId == number) offer(index, SymbolTick(bar, *s));
    // Last may be INT32_MAX; leaving here keeps the index from being raised past the largest
    // value.
    if (index == INT32_MAX) break;
  }
  BarIndex = found ? bestBar : INT32_MAX;
  Tick = found ? bestTick : INT32_MAX;
  return found;
}

bool LastOccurrenceFrom(const TPassage& P, barheadtyp* StartBar, int32_t StartIndex, int32_t First, int32_t Last,
                        int32_t& BarIndex, int32_t& Tick) {
  const int32_t number = P.Key;
  int32_t bestBar = -1, bestTick = -1;
  bool found = false;
  auto offer = [&](int32_t b, int32_t t) {
    if (!found || !LowersStart(bestBar, bestTick, b, t)) {
      bestBar = b;
      bestTick = t;
    }
    found = true;
  };
  int32_t index = StartIndex;
  for (barheadtyp* bar = StartBar; bar && index >= First; bar = bar->Prev, --index) {
    const int32_t len = BarLengthTicks(bar);
    for (TNoteRec* n : ListOf(PartFirstNote(bar, P.Part))) {
      if (n->PassageId != number) continue;
      int32_t b, t;
      // A piece tied onward in a bar before Last gives no end, because the tone's end belongs to a
      // later piece that the downward walk has already passed.
      if (!n->TieNext) {
        NoteSoundingEnd(bar, index, len, *n, b, t);
        offer(b, t);
      } else if (index == Last) {
        // A tone still open at the end of the range ends where its last
        // piece does.
        ToneSoundingEnd(bar, index, n, b, t);
        offer(b, t);
      }
    }
    for (TBarEventRec* e : ListOf(bar->Events))
      if (e->PassageId == number) offer(index, e->Tick);
    for (TSymbolNode* s : ListOf(PartFirstSymbol(bar, P.Part))) {
      if (s->PassageId != number) continue;
      // This writes to the song, so the search is not read-only. In a bar with numerator 4, a
      // symbol at beat position 5.2 is moved to 4.999 before its tick is taken, which keeps it
      // ahead of position 5.0.
      if (s->BeatPos >= bar->Numerator + 1.0) s->BeatPos = bar->Numerator + 0.999;
      offer(index, SymbolTick(bar, *s));
    }
    // A hit in bar Last does not end the walk, so the bar before it is searched as well. With Last
    // 10, a hit in bar 10 leads on to bar 9 and the walk ends there; a first hit in bar 7 ends it
    // at once.
    if (found && index < Last) break;
  }
  BarIndex = bestBar;
  Tick = bestTick;
  return found;
}

// When there is no such passage or no object, both results are INT32_MAX, which sorts after every
// real position; LastOccurrence gives -1 for the same reason at the other end.
bool Museq_A::FirstOccurrence(int32_t Passage, barheadtyp* Bar, int32_t First, int32_t Last, int32_t& BarIndex,
                              int32_t& Tick) {
  const TPassage* p = Passages ? Passages->FindPassage(Passage) : nullptr;
  if (!p) {
    BarIndex = Tick = INT32_MAX;
    return false;
  }
  return FirstOccurrenceFrom(*p, Bar, First, Last, BarIndex, Tick);
}

bool Museq_A::LastOccurrence(int32_t Passage, barheadtyp* Bar, int32_t First, int32_t Last, int32_t& BarIndex,
                             int32_t& Tick) {
  BarIndex = Tick = -1;
  const TPassage* p = Passages ? Passages->FindPassage(Passage) : nullptr;
  if (!p || !Bar || Last < First) return false;
  // The walk starts at the last bar that exists, however far the range reaches.
  int32_t start = Last;
  barheadtyp* bar = BarByIndex(Last);
  if (!bar) {
    // Bar serves only as a fallback when the song has no Tail; following Next from either one
    // reaches the real last bar.
    bar = Tail ? Tail : Bar;
    while (bar->Next) bar = bar->Next;
    // The class name is needed because the parameter BarIndex hides the method of that name.
    start = Museq_A::BarIndex(bar);
  }
  return LastOccurrenceFrom(*p, bar, start, First, Last, BarIndex, Tick);
}

// ---- Rebuild after an older-song import ---------------------------------------------------

namespace {

// Gives passages with numbers below 10 (from older files) a number of their
// own: 1 is the tempo events' number and 2 marks objects waiting for a
// passage, so such a passage would take in objects that are not its own.
bool RenumberReservedPassages(Museq_A& song) {
  // The keys are collected first, since the loop below takes passages out of the collection and
  // puts them back, which must not happen during ForEach.
  std::vector<int32_t> low;
  song.Passages->ForEach([&](TPassage& p) {
    if (p.Key < kFirstPassageKey) low.push_back(p.Key);
  });
  if (low.empty()) return false;
  TBigSet used;
  // One walk before any renumbering is enough: the numbers handed out afterwards are kept in used.
  TPassageBarSpans spans(song.Head);
  song.Passages->ForEach([&](TPassage& p) { used.Include(p.Key); });
  // Take passages 3 and 12 with stray objects numbered 10: for key 3 the search passes 10, which
  // objects carry, and settles on 11. The index is looked up anew for each key because removing
  // and adding passages shifts positions.
  for (int32_t key : low) {
    int index;
    song.Passages->Find(key, index);
    std::unique_ptr<TPassage> p = song.Passages->TakeItem(index);
    song.Passages->Delete(index);
    // Numbers that objects carry without a passage stay free for them.
    int32_t fresh = kFirstPassageKey;
    while (used.Contains(fresh) || spans.Find(fresh) || song.Passages->FindPassage(fresh)) ++fresh;
    used.Include(fresh);
    // The passage's part is given so that its own objects follow it to the new number. The key
    // itself changes only while the passage is out of the collection, which finds passages by key.
    RenumberPassageObjects(song.Head, 0, 0, INT32_MAX, -1, p->Part, key, fresh);
    p->Key = fresh;
    song.Passages->Add(p);
  }
  return true;
}

}  // namespace

// Returns true when passages were renumbered, widened or deleted, or objects had to be given other
// passages. Low numbers are dealt with first, because the later steps use kUnplacedPassageNumber
// as a mark and no real passage may hold it.
bool Museq_A::RebuildPassagesAfterLoad() {
  InitContainers();
  bool changed = RenumberReservedPassages(*this);
  auto table = NewPassageLimitTable();
  ClearPassageLimitTable(*table);
  TBigSet seen, current, conflicts;

  auto meet = [&](int32_t number) {
    // Seen holds the numbers of the parts already walked and current those of this part, so
    // repeated use within one part is no conflict. If the first part uses 12 and 13 and the second
    // uses 13, only 13 is in conflict. The false result keeps the second part's positions from
    // widening the first part's record.
    if (seen.Contains(number)) {
      conflicts.Include(number);
      return false;
    }
    current.Include(number);
    return true;
  };
  int32_t partIndex = -1;
  TSinglePartData* part = nullptr;
  while (Parts->NextPart(partIndex, part)) {
    const int32_t pn = part->Key;
    int32_t index = 0;
    for (barheadtyp* bar = Head; bar; bar = bar->Next, ++index) {
      const int32_t len = BarLengthTicks(bar);
      for (TNoteRec* n : ListOf(PartFirstNote(bar, pn))) {
        int32_t b, t;
        if (!n->TiePrev) {
          // The first piece's number is spread over the whole tie before the later pieces are
          // reached, so the tone's end is recorded under the same number as its start.
          SetTieChainPassageFrom(n, n->PassageId);
          if (meet(n->PassageId)) {
            NoteSoundingStart(bar, index, len, *n, b, t);
            WidenLimitsStart(PassageLimitSlot(*table, n->PassageId), b, t);
          }
        }
        if (!n->TieNext) {
          NoteSoundingEnd(bar, index, len, *n, b, t);
          WidenLimitsEnd(PassageLimitSlot(*table, n->PassageId), b, t);
        }
      }
      auto widenAt = [&](int32_t number, int32_t tick) {
        if (!meet(number)) return;
        TPassageLimits& l = PassageLimitSlot(*table, number);
        WidenLimitsStart(l, index, tick);
        WidenLimitsEnd(l, index, tick);
      };
      for (TSymbolNode* s : ListOf(PartFirstSymbol(bar, pn))) widenAt(s->PassageId, SymbolTick(bar, *s));
      for (TBarEventRec* e : ListOf(bar->Events))
        if (e->Type != kEvTempo && e->Part == pn) widenAt(e->PassageId, e->Tick);
    }
    // The numbers move to seen only when the part is finished; doing it earlier would make the
    // part conflict with itself.
    for (int32_t v = current.First(); v >= 0; v = current.Next(v)) seen.Include(v);
    current.Clear();
  }

  seen.Clear();
  // The set is emptied and used again under a new name, so seen must not be read as the numbers
  // met from here on.
  TBigSet& missing = seen;
  const bool anyMissing = MissingPassages(*table, *Passages, missing);

  // A number used in several parts stays with its passage's part; the
  // other parts' objects wait for passages of their own.
  const bool anyConflict = conflicts.First() >= 0;
  for (int32_t number = conflicts.First(); number >= 0; number = conflicts.Next(number)) {
    TPassage* p = Passages->FindPassage(number);
    if (!p) continue;
    TPassageLimits& l = PassageLimitSlot(*table, number);
    // The record mixes positions from several parts, so it is dropped and measured again once the
    // other parts' objects have left the number.
    l = TPassageLimits{};
    int32_t pi = -1;
    TSinglePartData* other = nullptr;
    while (Parts->NextPart(pi, other))
      if (other->Key != p->Part)
        RenumberPassageObjects(Head, 0, 0, INT32_MAX, -1, other->Key, number, kUnplacedPassageNumber);
    int32_t b, t;
    // The other parts must be renumbered before this search, since it matches events by number
    // alone. If nothing is left for the passage's part, the record stays unset and the passage is
    // deleted below as empty.
    if (FirstOccurrence(number, Head, 0, INT32_MAX - 1, b, t)) {
      l.StartBar = b;
      l.StartTick = t;
      if (LastOccurrence(number, Head, 0, INT32_MAX - 1, b, t)) {
        l.EndBar = b;
        l.EndTick = t;
      }
    }
    changed = true;
  }

  std::vector<int32_t> empty;
  Passages->ForEach([&](TPassage& p) {
    TPassageLimits* l;
    if (!FindPassageLimitSlot(*table, p.Key, l)) {
      // Deletion waits until ForEach is done, so the collection does not change under the walk.
      empty.push_back(p.Key);
      return;
    }
    // Passages are widened but never narrowed: one stored as bars 2 to 9 whose objects lie in bars
    // 3 to 10 ends up as 2 to 10.
    if (LowersStart(p.StartBar, p.StartTick, l->StartBar, l->StartTick)) {
      p.StartBar = l->StartBar;
      p.StartTick = l->StartTick;
      changed = true;
    }
    if (l->EndBar >= 0 && RaisesEnd(p.EndBar, p.EndTick, l->EndBar, l->EndTick)) {
      p.EndBar = l->EndBar;
      p.EndTick = l->EndTick;
      changed = true;
    }
  });
  for (int32_t key : empty) Passages->DeletePassage(key);
  changed = changed || !empty.empty();

  if (anyConflict || anyMissing) {
    // Two kinds of object wait: those marked when a shared number was split up, and those whose
    // number had limits but no passage.
    auto waiting = [&](int32_t number) { return number == kUnplacedPassageNumber || missing.Contains(number); };
    int32_t index = 0;
    for (barheadtyp* bar = Head; bar; bar = bar->Next, ++index) {
      for (int32_t pn = -1; NextUsedPart(bar, pn);) {
        for (TNoteRec* n : ListOf(PartFirstNote(bar, pn))) {
          // Only first pieces are placed. The passage is sought for the whole length of the tone,
          // and its number is then written to every piece of the chain, those in later bars
          // included.
          if (n->TiePrev || !waiting(n->PassageId)) continue;
          int32_t sb, st, eb, et;
          NoteSoundingStart(bar, index, BarLengthTicks(bar), *n, sb, st);
          ToneSoundingEnd(bar, index, n, eb, et);
          SetTieChainPassageFrom(n, Passages->PlacePassage(*this, pn, sb, st, eb, et, &missing));
        }
        for (TSymbolNode* s : ListOf(PartFirstSymbol(bar, pn))) {
          if (!waiting(s->PassageId)) continue;
          const int32_t tick = SymbolTick(bar, *s);
          s->PassageId = Passages->PlacePassage(*this, pn, index, tick, index, tick, &missing);
        }
      }
      for (TBarEventRec* e = bar->Events; e;) {
        TBarEventRec* ev = e;
        // The walk steps on before the event is handled, because DeleteBarEvent may remove it and
        // its Next could then no longer be read.
        e = e->Next;
        if (ev->Type == kEvTempo || !waiting(ev->PassageId)) continue;
        if (!Parts->FindPart(ev->Part)) {
          DeleteBarEvent(bar, ev);
          continue;
        }
        ev->PassageId = Passages->PlacePassage(*this, ev->Part, index, ev->Tick, index, ev->Tick, &missing);
      }
    }
    changed = true;
  }
  ClearPassageLimitList(*table);
  FreePassageLimitTable(table);
  return changed;
}

void Museq_A::CreateDefaultPassages() {
  InitContainers();
  // Every part's bar events in chain order with their ticks, found in one
  // walk that also gives the tempo events the tempo passage; the passages
  // are then made part by part and their numbers written into the events in
  // chain order. Walking each bar's whole list once per part is slow on
  // long songs dense with events, and so is reaching into one part's events
  // at a time across the song's memory.
  std::vector<TPartEventPlaces> slots;
  std::unordered_map<int32_t, uint32_t> slotOf;
  std::array<int32_t, 256> smallSlot;  // parts 0-255, the usual ones, without hashing
  smallSlot.fill(-1);
  // Returns an index and not a reference, because adding a slot can move the vector's contents.
  const auto slotFor = [&](int32_t part) -> int32_t {
    int32_t* small = part >= 0 && part < static_cast<int32_t>(smallSlot.size())
                         ? &smallSlot[static_cast<size_t>(part)]
                         : nullptr;
    if (small && *small >= 0) return *small;
    if (!small) {
      if (const auto found = slotOf.find(part); found != slotOf.end()) return static_cast<int32_t>(found->second);
    }
    const auto slot = static_cast<int32_t>(slots.size());
    slots.emplace_back().Part = part;
    if (small) *small = slot;
    else slotOf.emplace(part, static_cast<uint32_t>(slot));
    return slot;
  };
  // The part events in chain order with their slots, for writing the
  // numbers (over this list: no chasing of links).
  struct TChained {
    TBarEventRec* Event;
    uint32_t Slot;
  };
  std::vector<TChained> chained;
  {
    int32_t index = 0;
    for (barheadtyp* bar = Head; bar; bar = bar->Next, ++index)
      for (TBarEventRec* e = bar->Events; e; e = e->Next) {
        if (e->Type == kEvTempo) {
          e->PassageId = kTempoPassageNumber;
          continue;
        }
        const int32_t slot = slotFor(e->Part);
        slots[static_cast<size_t>(slot)].Events.push_back({index, e->Tick, 0});
        chained.push_back({e, static_cast<uint32_t>(slot)});
      }
  }
  CreateDefaultPassages(slots);
  std::vector<size_t> written(slots.size(), 0);
  // Each slot's places were filled in the same order as chained, so a counter per slot pairs them
  // up. For events in slots 0, 1, 0 the places read are the first of slot 0, the first of slot 1,
  // then the second of slot 0. The counter advances even when the slot was not placed, in which
  // case the event keeps its number.
  for (const TChained& c : chained) {
    TPartEventPlaces& slot = slots[c.Slot];
    const int32_t passage = slot.Events[written[c.Slot]++].Passage;
    if (slot.Placed) c.Event->PassageId = passage;
  }
}

// Each part may have only one entry, as a second one for the same part would be ignored, and its
// places must be in ascending bar order. The results are written back into the entries: Passage
// for each place, and Placed for parts the song has.
void Museq_A::CreateDefaultPassages(std::vector<TPartEventPlaces>& events) {
  InitContainers();
  std::unordered_map<int32_t, size_t> slotOf;
  for (size_t k = 0; k < events.size(); ++k) slotOf.emplace(events[k].Part, k);
  int32_t partIndex = -1;
  TSinglePartData* part = nullptr;
  while (Parts->NextPart(partIndex, part)) {
    const int32_t pn = part->Key;
    const auto slot = slotOf.find(pn);
    std::vector<TPassageEventPlace> none;
    std::vector<TPassageEventPlace>& places = slot == slotOf.end() ? none : events[slot->second].Events;
    if (slot != slotOf.end()) events[slot->second].Placed = true;
    size_t next = 0;
    TPassage* run = nullptr;
    int32_t index = 0;
    for (barheadtyp* bar = Head; bar; bar = bar->Next, ++index) {
      const size_t first = next;
      while (next < places.size() && places[next].BarIndex == index) ++next;
      TNoteRec* notes = PartFirstNote(bar, pn);
      TSymbolNode* symbols = PartFirstSymbol(bar, pn);
      // A bar without any object of the part ends the run, so objects in bars 0, 1 and 3 give two
      // passages, one over bars 0 and 1 and one in bar 3.
      if (!notes && !symbols && next == first) {
        run = nullptr;
        continue;
      }
      if (!run) {
        // Starts and ends inside the run's first bar until its objects widen it.
        const int32_t key = Passages->AddPassage(0, part->Name, pn, index, INT32_MAX, index, -1);
        // The pointer is kept from bar to bar, which works because no other passage is added until
        // the run has ended.
        run = Passages->FindPassage(key);
      }
      // No event list is passed, since the events are handled through their places just below.
      AssignToPassage(bar, index, notes, symbols, nullptr, *run);
      for (size_t k = first; k < next; ++k) {
        places[k].Passage = run->Key;
        WidenPassage(*run, index, places[k].Tick);
      }
    }
  }
}

}  // namespace quor
