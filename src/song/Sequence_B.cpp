/*
 * Keeps the start and end of passages, each a bar and a tick, in step with the notes, bar events
 * and symbols that carry the passage's key. The methods search a range of bars for the first and
 * last such object, then move the limits to them or only widen them. Changes to stored passages
 * are reported through PassageBarsChanged, while the extent search at the end only answers through
 * its arguments.
 */
#include "song/Sequence_B.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/PassageLimits.h"

namespace quor {

namespace {

// The farthest a search reaches: a window of 0 stands for the whole song.
constexpr int64_t kWholeSong = 0x7FFFFFFE;

// Callers add in 64 bits and the clamp brings the sum back: bar 2147483646 plus 1 stays
// 2147483646, and a negative bar becomes 0.
int32_t SaturatedBar(int64_t bar) { return static_cast<int32_t>(std::clamp<int64_t>(bar, 0, kWholeSong)); }

bool Earlier(int32_t barA, int32_t tickA, int32_t barB, int32_t tickB) {
  return detail::CompareBarTick(barA, tickA, barB, tickB) < 0;
}

}  // namespace

void Museq_B::UpdatePassageLimits(int32_t Key, TPassage* Passage, bool KeepStart) {
  FitPassageLimits(Key, Passage, KeepStart, nullptr, 0, 0);
}

void Museq_B::UpdateSplitHeadLimits(int32_t Key, const TBarPos& Cut, int32_t OldEndBar) {
  FitPassageLimits(Key, nullptr, false, Cut.Bar, Cut.BarIndex, OldEndBar);
}

void Museq_B::FitPassageLimits(int32_t Key, TPassage* Passage, bool KeepStart, barheadtyp* GapBar,
                               int32_t GapFrom, int32_t GapTo) {
  TPassage* p = Passage ? Passage : Passages->FindPassage(Key);
  if (!p) return;
  const int32_t key = p->Key;
  // One bar more on each side is searched: a passage over bars 4 to 6 looks at 3 to 7, so content
  // just outside the old limits is found.
  const int32_t first = std::max(p->StartBar - 1, 0);
  const int32_t last = SaturatedBar(int64_t{p->EndBar} + 1);
  int32_t fb, ft, lb, lt;
  barheadtyp* bar = BarByIndex(first);
  // The bars strictly between GapFrom and GapTo hold none of the passage's
  // objects: the search of its last one steps from GapTo straight to
  // GapFrom's bar. Its outcome is the walk's over every bar, which finds
  // nothing there and takes the tie branch only at last, never reached
  // below GapTo.
  auto lastOccurrence = [&] {
    // The jump needs at least one whole bar in between: GapFrom 10 and GapTo 12 qualify, while 10
    // and 11 take the full walk.
    const bool gap = GapBar && first <= GapFrom && GapTo == p->EndBar && GapTo - 1 > GapFrom;
    if (!gap) return LastOccurrence(key, bar, first, last, lb, lt);
    if (LastOccurrence(key, bar, GapTo, last, lb, lt)) return true;
    return LastOccurrenceFrom(*p, GapBar, GapFrom, first, last, lb, lt);
  };
  // Both searches must succeed before fb, ft, lb and lt are read, as nothing else sets them. A
  // passage with no objects in reach is deleted, so a caller must not go on using its pointer.
  if (!bar || !FirstOccurrence(key, bar, first, last, fb, ft) || !lastOccurrence()) {
    PassageBarsChanged(p->Part, p->StartBar, p->EndBar);
    Passages->DeletePassage(key);
    return;
  }
  const TBarRange old = GetPassageRange(*p);
  if (!KeepStart) {
    p->StartBar = fb;
    p->StartTick = ft;
  }
  p->EndBar = lb;
  p->EndTick = lt;
  const TBarRange now = GetPassageRange(*p);
  // The union is reported so that bars the passage has left count too: shrinking from bars 3 to 8
  // to bars 5 to 6 reports 3 to 8.
  if (CompareBarRangeStart(old, now) != 0 || CompareBarRangeEnd(old, now) != 0)
    PassageBarsChanged(p->Part, std::min(old.StartBar, now.StartBar), std::max(old.EndBar, now.EndBar));
}

// Limits only move outward here. KindFlags picks what counts: 0x10 notes of MIDI parts, 0x20 notes
// of audio parts, 0x40 bar events, 0x80 symbols. The bar tests use the old range, so they do not
// drift while the passage grows.
bool Museq_B::ExtendPassagesToContent(uint32_t KindFlags, int32_t BarsBefore, int32_t BarsAfter,
                                      const TBigSet& Set) {
  bool anyChange = false;
  int hint = 0;
  for (int32_t key = Set.First(); key >= 0; key = Set.Next(key)) {
    TPassage* p = Passages->FindItemFrom(key, hint);
    if (!p) continue;
    const TBarRange old = GetPassageRange(*p);
    const uint8_t partKind = Parts->PartKindOf(p->Part);
    const bool notes = (partKind == kPartMidi && (KindFlags & 0x10)) || (partKind == kPartAudio && (KindFlags & 0x20));
    // Start bar 5 with 3 bars before gives 2, with 7 it gives 0. A negative count reaches back to
    // the song's beginning, and a negative BarsAfter to its end.
    const int32_t from = (BarsBefore < 0 || int64_t{old.StartBar} - BarsBefore < 1)
                             ? 0
                             : old.StartBar - BarsBefore;
    const int64_t to = BarsAfter < 0 ? kWholeSong : int64_t{old.EndBar} + BarsAfter;
    auto earlier = [&](int32_t b, int32_t t) {
      if (Earlier(b, t, p->StartBar, p->StartTick)) {
        p->StartBar = b;
        p->StartTick = t;
      }
    };
    auto later = [&](int32_t b, int32_t t) {
      if (Earlier(p->EndBar, p->EndTick, b, t)) {
        p->EndBar = b;
        p->EndTick = t;
      }
    };
    int32_t index = from;
    for (barheadtyp* bar = BarByIndex(from); bar && index <= to; bar = bar->Next, ++index) {
      const int32_t len = BarLengthTicks(bar);
      if (notes) {
        for (TNoteRec* n : ListOf(PartFirstNote(bar, p->Part))) {
          if (n->PassageId != key) continue;
          int32_t b, t;
          // Only the first note of a tie chain can set the start. The bar after the old start is
          // included because the sounding start comes with a bar of its own, which may differ from
          // the note's.
          if (!n->TiePrev && index <= old.StartBar + 1) {
            NoteSoundingStart(bar, index, len, *n, b, t);
            earlier(b, t);
          }
          if (!n->TieNext && index >= old.EndBar - 1) {
            NoteSoundingEnd(bar, index, len, *n, b, t);
            later(b, t);
          }
        }
      }
      if (index <= old.StartBar) {
        if (KindFlags & 0x40)
          for (TBarEventRec* e : ListOf(bar->Events))
            if (e->PassageId == key && Earlier(index, e->Tick, p->StartBar, p->StartTick)) {
              earlier(index, e->Tick);
              // Stopping at the first hit counts on the events lying in tick order. The search for
              // the end below has no such stop, as a later match may reach further.
              break;
            }
        if (KindFlags & 0x80)
          for (TSymbolNode* s : ListOf(PartFirstSymbol(bar, p->Part)))
            if (s->PassageId == key) earlier(index, SymbolTick(bar, *s));
      }
      if (index >= old.EndBar) {
        if (KindFlags & 0x40)
          for (TBarEventRec* e : ListOf(bar->Events))
            if (e->PassageId == key) later(index, e->Tick);
        if (KindFlags & 0x80)
          for (TSymbolNode* s : ListOf(PartFirstSymbol(bar, p->Part)))
            if (s->PassageId == key) later(index, SymbolTick(bar, *s));
      }
    }
    const TBarRange now = GetPassageRange(*p);
    if (CompareBarRangeStart(old, now) != 0 || CompareBarRangeEnd(old, now) != 0) {
      // The passage only grew, so its new range covers the old one as well.
      PassageBarsChanged(p->Part, now.StartBar, now.EndBar);
      anyChange = true;
    }
  }
  return anyChange;
}

// Mode 1 lets the limits move outward only; other modes set them to what was found, inward too. A
// passage without objects in its window goes into OutSet when EmptyTreatment is 1, is deleted when
// it is 2, and is otherwise left alone.
void Museq_B::RefitPassages(int32_t Window, int32_t Mode, int32_t EmptyTreatment, const TBigSet& Set,
                            std::unique_ptr<TBigSet>& OutSet) {
  const int64_t window = Window == 0 ? kWholeSong : Window;
  // One walk tells where each number's objects lie, so no passage's search
  // crosses the bars before or after them. Over the whole song a passage's
  // search for its first object starts where the walk first meets its
  // number, whatever the passage's own start: it is made there and then,
  // while that bar is still in the cache (a search reads the song only).
  struct TFirstFound {
    int32_t Key, Bar, Tick;
    bool Found;
  };
  std::vector<TFirstFound> firsts;  // in the order met
  TPassageBarSpans::TFirstSeen firstSeen;
  if (Window == 0)
    firstSeen = [&](int32_t key, int32_t index, barheadtyp* bar) {
      if (!Set.Contains(key)) return;
      const TPassage* p = Passages->FindPassage(key);
      if (!p) return;
      TFirstFound f{key, 0, 0, false};
      f.Found = FirstOccurrenceFrom(*p, bar, index, static_cast<int32_t>(kWholeSong), f.Bar, f.Tick);
      firsts.push_back(f);
    };
  // Building the spans is what runs firstSeen, so firsts is filled only after this line and can
  // then be sorted for the lookup by key.
  const TPassageBarSpans spans(Head, std::move(firstSeen));
  std::sort(firsts.begin(), firsts.end(), [](const TFirstFound& a, const TFirstFound& b) { return a.Key < b.Key; });
  std::vector<int32_t> emptyKeys;
  int hint = 0;
  for (int32_t key = Set.First(); key >= 0; key = Set.Next(key)) {
    TPassage* p = Passages->FindItemFrom(key, hint);
    if (!p) continue;
    const int32_t from = SaturatedBar(int64_t{p->StartBar} - window);
    const int32_t to = SaturatedBar(int64_t{p->EndBar} + window);
    const TPassageBarSpan* span = spans.Find(key);
    int32_t fb = 0, ft = 0, lb = 0, lt = 0;
    bool found = false;
    // The walk met the number: its search was made then, from the bar
    // where the span begins to the whole song's end.
    const auto f = std::lower_bound(firsts.begin(), firsts.end(), key,
                                    [](const TFirstFound& a, int32_t k) { return a.Key < k; });
    if (span && f != firsts.end() && f->Key == key && from <= span->FirstIndex && to == kWholeSong) {
      found = f->Found;
      fb = f->Bar;
      ft = f->Tick;
    } else if (span && span->LastIndex >= from && span->FirstIndex <= to) {
      // With a window from bar 10, a span from 14 starts on the bar already at hand, and a span
      // from 5 starts at 10.
      const int32_t first = std::max(from, span->FirstIndex);
      barheadtyp* bar = first == span->FirstIndex ? span->FirstBar : BarByIndex(first);
      found = bar && FirstOccurrenceFrom(*p, bar, first, to, fb, ft);
    }
    if (!found) {
      if (EmptyTreatment == 1) {
        if (!OutSet) OutSet = std::make_unique<TBigSet>(1);
        OutSet->Include(key);
      } else if (EmptyTreatment == 2) {
        // Deletion waits for the end of the loop, because hint carries a place in the collection
        // from one lookup to the next.
        emptyKeys.push_back(key);
      }
      continue;
    }
    const TBarRange old = GetPassageRange(*p);
    if (Mode != 1 || Earlier(fb, ft, p->StartBar, p->StartTick)) {
      p->StartBar = fb;
      p->StartTick = ft;
    }
    // The reach counts from the new first object when that lies past the old end: window 2, old
    // end 9 and first object at 12 give 14, not 11, which would end before the object.
    const int32_t last = SaturatedBar(int64_t{std::max(old.EndBar, fb)} + window);
    const int32_t start = std::min(last, span->LastIndex);
    barheadtyp* bar = start == span->LastIndex ? span->LastBar : BarByIndex(start);
    if (bar && LastOccurrenceFrom(*p, bar, start, std::max(fb, 0), last, lb, lt) &&
        (Mode != 1 || Earlier(p->EndBar, p->EndTick, lb, lt))) {
      p->EndBar = lb;
      p->EndTick = lt;
    }
    const TBarRange now = GetPassageRange(*p);
    if (CompareBarRangeStart(old, now) != 0 || CompareBarRangeEnd(old, now) != 0)
      PassageBarsChanged(p->Part, std::min(old.StartBar, now.StartBar), std::max(old.EndBar, now.EndBar));
  }
  for (int32_t key : emptyKeys) {
    const TPassage* p = Passages->FindPassage(key);
    PassageBarsChanged(p->Part, p->StartBar, p->EndBar);
    Passages->DeletePassage(key);
  }
}

// Puts a passage back into its part. If it overlaps existing ones, the first of them is widened
// and keeps its key, and Name goes unused; otherwise a new passage is added. Keys in Absorbed are
// only collected, so removing those passages is left to the caller.
void Museq_B::InsertPassageSorted(const TPassage& Passage, const std::string& Name, int32_t& Key,
                                  std::unique_ptr<TBigSet>& Absorbed, const TPassageCollection* Other) {
  Key = 0;
  TPassage* target = nullptr;
  TBarRange wide = GetPassageRange(Passage);
  {
    auto view = Passages->PassagesOfPart(Passage.Part);
    int i = 0;
    // Passages that end at or before the new start are skipped, so one ending exactly where the
    // new one begins does not overlap it.
    while (i < view->Count() &&
           !Earlier(Passage.StartBar, Passage.StartTick, view->Passage(i)->EndBar, view->Passage(i)->EndTick))
      ++i;
    if (i < view->Count()) {
      TPassage* q = view->Passage(i);
      // The first test also catches an empty passage, whose start equals its end, when it lies
      // inside q or at its start.
      const bool overlaps = !Earlier(Passage.StartBar, Passage.StartTick, q->StartBar, q->StartTick) ||
                            Earlier(q->StartBar, q->StartTick, Passage.EndBar, Passage.EndTick);
      if (overlaps) {
        target = q;
        if (CompareBarRangeStart(GetPassageRange(*q), wide) < 0) SetBarRangeStart(wide, q->StartBar, q->StartTick);
        if (CompareBarRangeEnd(GetPassageRange(*q), wide) > 0) SetBarRangeEnd(wide, q->EndBar, q->EndTick);
        // Further passages reached by the restored passage's own end join it.
        for (int j = i + 1; j < view->Count(); ++j) {
          TPassage* r = view->Passage(j);
          // Measured against the passage's own end, not the widened one. Restoring 5 to 8 over 4
          // to 6 also takes in 7 to 10 and widens to 4 to 10, yet a passage starting at 10 stays
          // separate.
          if (!Earlier(r->StartBar, r->StartTick, Passage.EndBar, Passage.EndTick)) break;
          if (!Absorbed) Absorbed = std::make_unique<TBigSet>(100);
          Absorbed->Include(r->Key);
          if (CompareBarRangeEnd(GetPassageRange(*r), wide) > 0) SetBarRangeEnd(wide, r->EndBar, r->EndTick);
        }
      }
    }
  }
  if (target) {
    Key = target->Key;
    const TBarRange old = GetPassageRange(*target);
    if (CompareBarRangeStart(wide, old) != 0 || CompareBarRangeEnd(wide, old) != 0) {
      SetPassageRange(*target, wide);
      PassageBarsChanged(target->Part, wide.StartBar, wide.EndBar);
    }
    return;
  }
  const TBarRange r = GetPassageRange(Passage);
  Key = Other ? Passages->AddPassageUnique(0, Name, Passage.Part, r.StartBar, r.StartTick, r.EndBar, r.EndTick, *Other)
              : Passages->AddPassage(0, Name, Passage.Part, r.StartBar, r.StartTick, r.EndBar, r.EndTick);
  PassageBarsChanged(Passage.Part, r.StartBar, r.EndBar);
}

bool Museq_B::PassageExtentFrom(barheadtyp* FirstBar, int32_t Key, int32_t& StartBar, int32_t& StartTick,
                                int32_t& EndBar, int32_t& EndTick) {
  // StartBar and EndBar are both the search window and the result. They are copied because the
  // start may move before the second search, which must still cover the original bars. FirstBar is
  // taken as bar 0.
  const int32_t first = StartBar, last = EndBar;
  barheadtyp* bar = FirstBar;
  for (int32_t i = 0; bar && i < first; ++i) bar = bar->Next;
  int32_t fb, ft, lb, lt;
  if (!bar || !FirstOccurrence(Key, bar, first, last, fb, ft)) return false;
  if (Earlier(fb, ft, StartBar, StartTick)) {
    StartBar = fb;
    StartTick = ft;
  }
  if (LastOccurrence(Key, bar, first, last, lb, lt) && Earlier(EndBar, EndTick, lb, lt)) {
    EndBar = lb;
    EndTick = lt;
  }
  return true;
}

}  // namespace quor
