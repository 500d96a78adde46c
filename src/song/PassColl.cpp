/*
 * Creates and reads a song's passages, keeps a part's passages in position order, and renumbers
 * the notes, symbols and events that refer to them by key. PlacePassage ties these together: it
 * borrows a position view of one part, widens an existing passage or adds one, then renumbers the
 * contents of passages that were swallowed and deletes them. The collection owns its passages,
 * while the position view and the passage row hold plain pointers into it, so both go stale once a
 * passage is deleted. Objects know their passage only by number, so contents must be renumbered
 * before the old passage is deleted.
 */
#include "song/PassColl.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"

namespace quor {

// Sets each field, and clearing Flags leaves the passage unselected even when the struct is
// reused.
void InitPassage(TPassage& P, int32_t Key, int32_t Reserved, const std::string& Name, int32_t Part,
                 int32_t StartBar, int32_t StartTick, int32_t EndBar, int32_t EndTick) {
  P.Key = Key;
  P.Reserved = Reserved;
  P.Name = Name;
  P.Part = Part;
  P.StartBar = StartBar;
  P.StartTick = StartTick;
  P.EndBar = EndBar;
  P.EndTick = EndTick;
  P.Flags = 0;
}

TBarRange GetPassageRange(const TPassage& P) { return TBarRange{P.StartBar, P.StartTick, P.EndBar, P.EndTick}; }

// The range is the sort key of a position view, so a view built before this call may no longer be
// in order.
void SetPassageRange(TPassage& P, const TBarRange& R) {
  P.StartBar = R.StartBar;
  P.StartTick = R.StartTick;
  P.EndBar = R.EndBar;
  P.EndTick = R.EndTick;
}

// ---- Position view ----------------------------------------------------------------

int TPassagesSortedOnPos::Compare(const TPassagePosRef& A, const TPassagePosRef& B) const {
  const TPassage& a = *A.Passage;
  const TPassage& b = *B.Passage;
  if (int c = detail::CompareBarTick(a.StartBar, a.StartTick, b.StartBar, b.StartTick)) return c;
  return detail::CompareBarTick(a.EndBar, a.EndTick, b.EndBar, b.EndTick);
}

void TPassagesSortedOnPos::AddPassage(TPassage* P) {
  auto ref = std::make_unique<TPassagePosRef>(TPassagePosRef{P});
  Add(ref);
}

// Searches by address rather than by position, since several passages may share the same start and
// end.
int TPassagesSortedOnPos::IndexOfPassage(const TPassage* P) const {
  for (int i = 0; i < Count(); ++i)
    if (Passage(i) == P) return i;
  return -1;
}

// ---- Collection -------------------------------------------------------------------

template <class Taken>
int32_t TPassageCollection::FreeKey(Taken&& TakenElsewhere) const {
  // Only the index is wanted from Find, as the place where keys from 10 begin. Items and candidate
  // keys then advance together, which relies on the items being in ascending key order. With keys
  // 10, 11 and 13 present the answer is 12; if TakenElsewhere claims 12, then 13 is found used and
  // the answer is 14.
  int index;
  Find(kFirstPassageKey, index);
  for (int32_t key = kFirstPassageKey;; ++key) {
    while (index < Count() && Items(index)->Key < key) ++index;
    const bool used = index < Count() && Items(index)->Key == key;
    if (!used && !TakenElsewhere(key)) return key;
  }
}

// Key must be free in this collection; the callers take it from FreeKey just before.
int32_t TPassageCollection::Insert(int32_t Key, int32_t Reserved, const std::string& Name, int32_t Part,
                                   int32_t StartBar, int32_t StartTick, int32_t EndBar, int32_t EndTick) {
  auto p = std::make_unique<TPassage>();
  InitPassage(*p, Key, Reserved, Name, Part, StartBar, StartTick, EndBar, EndTick);
  Add(p);
  return Key;
}

int32_t TPassageCollection::AddPassage(int32_t Reserved, const std::string& Name, int32_t Part, int32_t StartBar,
                                       int32_t StartTick, int32_t EndBar, int32_t EndTick) {
  const int32_t key = FreeKey([](int32_t) { return false; });
  return Insert(key, Reserved, Name, Part, StartBar, StartTick, EndBar, EndTick);
}

int32_t TPassageCollection::AddPassageAvoiding(int32_t Reserved, const std::string& Name, int32_t Part,
                                               int32_t StartBar, int32_t StartTick, int32_t EndBar,
                                               int32_t EndTick, const TBigSet& Avoid) {
  const int32_t key = FreeKey([&](int32_t k) { return Avoid.Contains(k); });
  return Insert(key, Reserved, Name, Part, StartBar, StartTick, EndBar, EndTick);
}

int32_t TPassageCollection::AddPassageUnique(int32_t Reserved, const std::string& Name, int32_t Part,
                                             int32_t StartBar, int32_t StartTick, int32_t EndBar,
                                             int32_t EndTick, const TPassageCollection& Other) {
  const int32_t key = FreeKey([&](int32_t k) { return Other.FindPassage(k) != nullptr; });
  return Insert(key, Reserved, Name, Part, StartBar, StartTick, EndBar, EndTick);
}

void TPassageCollection::DeletePassage(int32_t Key) {
  int index;
  if (Find(Key, index)) Delete(index);
}

void TPassageCollection::ClearSelected() {
  ForEach([](TPassage& p) { SetPassageSelected(p, false); });
}

std::unique_ptr<TPassagesSortedOnPos> TPassageCollection::PassagesOfPart(int32_t Part) const {
  auto view = std::make_unique<TPassagesSortedOnPos>();
  ForEach([&](TPassage& p) {
    if (p.Part == Part) view->AddPassage(&p);
  });
  return view;
}

// Works in two stages: the block is first read into a local vector, and the collection is touched
// only once the last record has been read. That is why a failure needs nothing more than setting
// the stream back.
bool TPassageCollection::LoadFromFile(int32_t Version, TStream& File) {
  const int64_t start = File.Position();
  const int64_t left = File.Size() - start;
  // Seven numbers per record: four bytes each from version 310 on (28), two bytes each before
  // (14).
  const bool wide = Version >= 310;
  const int64_t recordBytes = wide ? 28 : 14;
  auto fail = [&] {
    File.SetPosition(start);
    return false;
  };
  if (left < 4) return fail();
  // The whole block is read through a cursor bounded by the stream's end;
  // every count and length is checked against what is left before any
  // memory is taken for it.
  std::vector<uint8_t> head(4);
  File.ReadBuffer(head.data(), 4);
  const int32_t count = TByteReader(head.data(), 4).I32();
  // Each record is followed by at least the 4-byte name length.
  if (count < 0 || count > (left - 4) / (recordBytes + 4)) return fail();

  std::vector<TPassage> read;
  read.reserve(static_cast<size_t>(count));
  uint8_t raw[28];
  for (int32_t i = 0; i < count; ++i) {
    if (File.Read(raw, static_cast<size_t>(recordBytes)) != static_cast<size_t>(recordBytes)) return fail();
    TByteReader r(raw, static_cast<size_t>(recordBytes));
    TPassage p;
    if (wide) {
      p.Key = r.I32();
      p.Reserved = r.I32();
      p.Part = r.I32();
      p.StartBar = r.I32();
      p.StartTick = r.I32();
      p.EndBar = r.I32();
      p.EndTick = r.I32();
    } else {
      // Key and Reserved are read unsigned, so a key may reach 65535, while the part and the
      // positions are signed, so a stored -1 stays -1.
      p.Key = r.U16();
      p.Reserved = r.U16();
      p.Part = r.I16();
      p.StartBar = r.I16();
      p.StartTick = r.I16();
      p.EndBar = r.I16();
      p.EndTick = r.I16();
    }
    if (!ReadLongStr(File, p.Name)) return fail();
    read.push_back(std::move(p));
  }
  for (TPassage& p : read) {
    // As items are added during this loop, the check also covers duplicates inside the block: the
    // first record with a key wins.
    if (FindPassage(p.Key)) continue;
    auto item = std::make_unique<TPassage>(std::move(p));
    Add(item);
  }
  return true;
}

// ---- Placement -------------------------------------------------------------------

namespace {
// Positive when a ends after b starts. Zero means they meet on the same tick, which the placement
// below does not count as an overlap.
int CompareEndToStart(const TPassage& a, const TPassage& b) {
  return detail::CompareBarTick(a.EndBar, a.EndTick, b.StartBar, b.StartTick);
}
}  // namespace

// An overlapping passage is the first choice for the target, then a near one; without either a new
// passage is made. A target keeps its key and name and only ever grows. The answer is the key the
// object about to be placed should carry.
int32_t TPassageCollection::PlacePassage(Museq_A& Song, int32_t Part, int32_t StartBar, int32_t StartTick,
                                         int32_t EndBar, int32_t EndTick, const TBigSet* Avoid) {
  TPassage want;
  InitPassage(want, 0, 0, "", Part, StartBar, StartTick, EndBar, EndTick);
  auto view = PassagesOfPart(Part);
  // The wanted span is put into the view as a passage of its own, so its index splits the part's
  // passages into those sorted before it and those after it. It never enters the collection.
  view->AddPassage(&want);
  const int n = view->IndexOfPassage(&want);

  TPassage* overlapBefore = nullptr;
  TPassage* nearestBefore = nullptr;
  for (int i = 0; i < n; ++i) {
    TPassage* q = view->Passage(i);
    if (CompareEndToStart(*q, want) > 0) {
      overlapBefore = q;
      break;
    }
    // Start order does not tell which earlier passage ends last. For a span starting in bar 8, a
    // passage over bars 1 to 6 is nearer than one over bars 2 to 3, although the latter comes
    // later in the view.
    if (!nearestBefore || CompareBarRangeEnd(GetPassageRange(*q), GetPassageRange(*nearestBefore)) > 0)
      nearestBefore = q;
  }
  TPassage* overlapAfter = nullptr;
  TPassage* nearestAfter = nullptr;
  for (int i = n + 1; i < view->Count(); ++i) {
    TPassage* q = view->Passage(i);
    if (CompareEndToStart(want, *q) > 0) {
      overlapAfter = q;
      break;
    }
    if (!nearestAfter) nearestAfter = q;  // in start order, the first is the nearest
  }

  TPassage* target = overlapBefore ? overlapBefore : overlapAfter;
  std::vector<TPassage*> absorbed;
  if (target) {
    // Every other passage the (growing) span reaches into joins the target.
    for (int i = n + 1; i < view->Count(); ++i) {
      TPassage* q = view->Passage(i);
      // Stopping here is enough because later passages start no earlier. Say the target covers
      // bars 1 to 4 and the wanted span bars 3 to 5: a passage over 4 to 7 is absorbed and moves
      // the wanted end to 7, so one over 6 to 9 is absorbed as well.
      if (CompareEndToStart(want, *q) <= 0) break;
      if (q == target) continue;
      absorbed.push_back(q);
      if (CompareBarRangeEnd(GetPassageRange(*q), GetPassageRange(want)) > 0) {
        want.EndBar = q->EndBar;
        want.EndTick = q->EndTick;
      }
    }
  } else {
    // Near means in the same bar or the adjoining one: for a span starting in bar 8, a passage
    // ending in bar 7 qualifies and one ending in bar 6 does not. The 64-bit subtraction cannot
    // overflow on extreme bar numbers.
    const bool nearBefore = nearestBefore && int64_t{StartBar} - nearestBefore->EndBar < 2;
    const bool nearAfter = nearestAfter && int64_t{nearestAfter->StartBar} - EndBar < 2;
    if (nearBefore && nearAfter) {
      // The gaps are measured in bars, with ticks as a small fraction: from bar 7 tick 1000 to bar
      // 8 tick 0 is about 0.99, while 500 ticks within one bar is about 0.005. On a tie the
      // earlier passage wins.
      const double gapAfter = PassagePos(nearestAfter->StartBar, nearestAfter->StartTick) - PassagePos(EndBar, EndTick);
      const double gapBefore =
          PassagePos(StartBar, StartTick) - PassagePos(nearestBefore->EndBar, nearestBefore->EndTick);
      target = gapAfter < gapBefore ? nearestAfter : nearestBefore;
    } else if (nearBefore) {
      target = nearestBefore;
    } else if (nearAfter) {
      target = nearestAfter;
    }
  }
  view.reset();

  int32_t result;
  if (target) {
    result = target->Key;
    const TBarRange old = GetPassageRange(*target);
    bool moved = false;
    // The wanted span may by now include the ends of absorbed passages, so the widened target
    // covers them too. When the target already contains the span, nothing changes and the song is
    // not notified here.
    if (CompareBarRangeStart(GetPassageRange(want), old) < 0) {
      target->StartBar = want.StartBar;
      target->StartTick = want.StartTick;
      moved = true;
    }
    if (CompareBarRangeEnd(GetPassageRange(want), old) > 0) {
      target->EndBar = want.EndBar;
      target->EndTick = want.EndTick;
      moved = true;
    }
    if (moved) Song.PassageBarsChanged(Part, target->StartBar, target->EndBar);
  } else {
    const TSinglePartData* part = Song.Parts ? Song.Parts->FindPart(Part) : nullptr;
    const std::string name = part ? part->Name : std::string();
    // The widening cannot run into another passage of the part, because one touching this bar
    // would have overlapped or been near and become the target. In a bar of 1536 ticks the passage
    // runs from tick 0 to 1535; if the bar is not found, the given end tick stays.
    if (StartBar == EndBar) {
      // Inside one bar: the passage covers the whole bar.
      const barheadtyp* bar = Song.BarByIndex(StartBar);
      StartTick = 0;
      EndTick = bar ? BarLengthTicks(bar) - 1 : EndTick;
    }
    result = Avoid ? AddPassageAvoiding(0, name, Part, StartBar, StartTick, EndBar, EndTick, *Avoid)
                   : AddPassage(0, name, Part, StartBar, StartTick, EndBar, EndTick);
    Song.PassageBarsChanged(Part, StartBar, EndBar);
  }
  // Passages are absorbed only when there is a target, so this loop has no work after a new
  // passage was made. The order matters: the renumbering and the notification read the passage's
  // span, and deletion frees it. An object left with the old key would fall to whichever passage
  // is given that key next.
  for (TPassage* q : absorbed) {
    const int32_t key = q->Key;
    RenumberPassageObjects(Song.Head, q->StartBar, q->StartTick, q->EndBar, q->EndTick, Part, key, result);
    Song.PassageBarsChanged(Part, q->StartBar, q->EndBar);
    DeletePassage(key);
  }
  return result;
}

// ---- Renumbering ----------------------------------------------------------------

void RenumberPassageObjects(barheadtyp* FirstBar, int32_t FromBar, int32_t FromTick, int32_t ToBar,
                            int32_t ToTick, int32_t Part, int32_t OldKey, int32_t NewKey) {
  // One job walks its bars side by side too.
  RenumberPassageObjectsAtOnce(FirstBar, {{Part, OldKey, NewKey, FromBar, FromTick, ToBar, ToTick}});
}

namespace {

// Whether the next record of a list lies within a page of the last one: a
// walk of such records is fetched ahead by the processor, while one whose
// records lie scattered waits on memory for each.
bool NearStep(const void* From, const void* To) {
  // One unsigned comparison tests both directions. A record 64 bytes back gives 4032 and passes;
  // one 5000 bytes back wraps to a huge number and one 5000 bytes ahead gives 9096, so both count
  // as far.
  return reinterpret_cast<uintptr_t>(To) - reinterpret_cast<uintptr_t>(From) + 4096 <= 8192;
}

// A few steps along lists, counting those to a far record.
struct TSteps {
  int32_t Steps = 0, Far = 0;
  template <class T>
  void Along(T* record) {
    for (int32_t k = 0; record && record->Next && k < 4; ++k, record = record->Next) {
      ++Steps;
      Far += !NearStep(record, record->Next);
    }
  }
  // True when more than a quarter of the steps were far: 1 of 4 is not enough, 2 of 4 is. With no
  // steps at all it is false, so empty or single-record lists are walked one after another.
  bool Scattered() const { return Far * 4 > Steps; }
};

}  // namespace

void RenumberPassageObjectsAtOnce(barheadtyp* FirstBar, std::vector<TPassageRenumbering> Jobs) {
  if (Jobs.empty()) return;
  // The event visitor finds its jobs by binary search on Part, so the order is required. A stable
  // sort keeps jobs of the same part in the caller's order, which decides which job wins when
  // several match an event.
  std::stable_sort(Jobs.begin(), Jobs.end(),
                   [](const TPassageRenumbering& a, const TPassageRenumbering& b) { return a.Part < b.Part; });
  // The smallest range of bars that holds all jobs; a bar between two jobs may still be covered by
  // none, hence the Covers checks further on.
  int32_t from = INT32_MAX, to = INT32_MIN;
  for (const TPassageRenumbering& j : Jobs) {
    from = std::min(from, j.FromBar);
    to = std::max(to, j.ToBar);
  }
  // What a visitor must know besides the record itself. Job points into Jobs, which must therefore
  // stay unchanged after the sort.
  struct TAt {
    barheadtyp* Bar;
    int32_t Index;
    const TPassageRenumbering* Job;
  };
  // The number is compared first, and the start tick is worked out only when Inside asks for it,
  // so most work is avoided for notes of other passages.
  auto note = [](const TAt& at, TNoteRec* n) {
    const TPassageRenumbering& j = *at.Job;
    if (n->PassageId == j.OldKey && j.Inside(at.Index, [&] { return NoteStartTicks(at.Bar, *n); }))
      n->PassageId = j.NewKey;
  };
  auto symbol = [](const TAt& at, TSymbolNode* s) {
    const TPassageRenumbering& j = *at.Job;
    if (s->PassageId == j.OldKey && j.Inside(at.Index, [&] { return SymbolTick(at.Bar, *s); }))
      s->PassageId = j.NewKey;
  };
  // A bar has one event list for its parts together, unlike notes and symbols, which are fetched
  // per part. Each event therefore looks up its own jobs, and it is renumbered at most once
  // because the search ends at the first match.
  auto event = [&Jobs](const TAt& at, TBarEventRec* e) {
    if (e->Type == kEvTempo) return;
    auto it = std::lower_bound(Jobs.begin(), Jobs.end(), e->Part,
                               [](const TPassageRenumbering& j, int32_t part) { return j.Part < part; });
    for (; it != Jobs.end() && it->Part == e->Part; ++it)
      if (e->PassageId == it->OldKey && it->Covers(at.Index) && it->Inside(at.Index, [&] { return e->Tick; })) {
        e->PassageId = it->NewKey;
        break;
      }
  };
  // The bars are walked in runs. Records that follow each other in memory
  // (a song as read from a file) are walked list after list, which the
  // processor fetches ahead of; scattered ones (a song edited at length)
  // list beside list, so that the next records of all lists of the run are
  // fetched at once. A few steps along the first lists of a run tell which
  // of the two its notes and its events are.
  constexpr int32_t kRun = 8;
  // Samples up to four jobs' note lists in the first bar of the run. The verdict is used for the
  // symbols as well, which are not sampled themselves.
  auto notesScattered = [&](barheadtyp* first, int32_t at) {
    TSteps s;
    int32_t lists = 0;
    for (const TPassageRenumbering& j : Jobs) {
      if (!j.Covers(at)) continue;
      s.Along(PartFirstNote(first, j.Part));
      if (++lists == 4) break;
    }
    return s.Scattered();
  };
  auto eventsScattered = [](barheadtyp* first) {
    TSteps s;
    for (int32_t n = 0; first && n < 2; ++n, first = first->Next) s.Along(first->Events);
    return s.Scattered();
  };
  auto listAfterList = [](auto* first, const TAt& at, auto visit) {
    for (auto* record = first; record; record = record->Next) visit(at, record);
  };
  std::vector<std::pair<TNoteRec*, TAt>> notes;
  std::vector<std::pair<TSymbolNode*, TAt>> symbols;
  std::vector<std::pair<TBarEventRec*, TAt>> events;
  barheadtyp* bar = FirstBar;
  int32_t index = 0;
  // Counts bars from 0 at FirstBar. If the chain ends before the first wanted bar, bar is null and
  // nothing is renumbered.
  for (; bar && index < from; bar = bar->Next) ++index;
  while (bar && index <= to) {
    const bool notesApart = notesScattered(bar, index), eventsApart = eventsScattered(bar);
    // Advances the same bar and index as the outer loop, so each run starts where the last one
    // ended. Bars 3 to 20 are taken as 3 to 10, 11 to 18 and 19 to 20, with the memory layout
    // sampled anew each time.
    for (int32_t n = 0; bar && index <= to && n < kRun; ++n, bar = bar->Next, ++index) {
      for (const TPassageRenumbering& j : Jobs) {
        if (!j.Covers(index)) continue;
        const TAt at{bar, index, &j};
        if (notesApart) {
          notes.emplace_back(PartFirstNote(bar, j.Part), at);
          symbols.emplace_back(PartFirstSymbol(bar, j.Part), at);
        } else {
          listAfterList(PartFirstNote(bar, j.Part), at, note);
          listAfterList(PartFirstSymbol(bar, j.Part), at, symbol);
        }
      }
      // No job is attached, since the event visitor chooses one by the event's part.
      const TAt at{bar, index, nullptr};
      if (eventsApart)
        events.emplace_back(bar->Events, at);
      else
        listAfterList(bar->Events, at, event);
    }
    // Handles the lists set aside during the run; those already walked in place were not put into
    // these vectors.
    ForEachInterleaved(notes, note);
    ForEachInterleaved(symbols, symbol);
    ForEachInterleaved(events, event);
  }
}

// ---- Passage row ----------------------------------------------------------------

int32_t TPassageInPartList::Insert(TPassage* P, const TRect& R) {
  // Entries stay in the array in the order they were added, and only the Next links follow the
  // start order. With entries starting in bars 5 and 9, one for bar 7 is appended, points to the
  // entry of bar 9, and the entry of bar 5 is relinked to it. An equal start puts the new entry
  // ahead of the existing one.
  int32_t prev = -1;
  for (int32_t i = Head; i >= 0; i = Entry(i).Next) {
    const TPassage& q = *Entry(i).Passage;
    if (detail::CompareBarTick(P->StartBar, P->StartTick, q.StartBar, q.StartTick) <= 0) break;
    prev = i;
  }
  TPassageInPartEntry e{P, R, prev < 0 ? Head : Entry(prev).Next};
  const int32_t index = Add(&e);
  if (prev < 0)
    Head = index;
  else
    Entry(prev).Next = index;
  return index;
}

// The size is fixed, so on an entry narrower or lower than 5 the handle reaches past its
// rectangle.
TRect TPassageInPartList::HandleRect(int32_t Index) const {
  const TRect& r = Entry(Index).Rect;
  return TRect{r.Left, r.Top, r.Left + 5, r.Top + 5};
}

// Rebuilds the row from nothing, with Insert doing the ordering. The rectangles start out empty
// and have to be set before HandleRect gives a useful place. The row must be filled again after a
// passage of the part is deleted or its start moves.
void FillPassageInPartList(const TPassageCollection& Collection, int32_t Part, TPassageInPartList& List) {
  List.Clear();
  Collection.ForEach([&](TPassage& p) {
    if (p.Part == Part) List.Insert(&p, TRect{});
  });
}

}  // namespace quor
