// Passage limits: where the objects carrying each passage number lie, the
// working table the rebuild after an older-song import measures them in,
// and the helpers that hand bars to passages. The song operations built on
// them (first and last occurrence, the rebuild, default passages) are
// Museq_A's, in PassageLimits.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/BigSet.h"
#include "base/MySortedObjectList.h"

namespace quor {

struct barheadtyp;
struct TNoteRec;
struct TSymbolNode;
struct TBarEventRec;
struct TPassage;
class TPassageCollection;

// First and last position of a passage's objects; -1 = not set.
struct TPassageLimits {
  int32_t StartBar = -1;
  int32_t StartTick = -1;
  int32_t EndBar = -1;
  int32_t EndTick = -1;
};
// A position lowers an unset start or one after it, and raises an end before it.
void WidenLimitsStart(TPassageLimits& L, int32_t Bar, int32_t Tick);
void WidenLimitsEnd(TPassageLimits& L, int32_t Bar, int32_t Tick);

class TPassagLimesItem : public TLongintkeyClassItem {
 public:
  explicit TPassagLimesItem(int32_t Passage) : TLongintkeyClassItem(Passage) {}
  TPassageLimits Limits;
};
class TPassagLimes : public TList_LongintkeyClassItem<TPassagLimesItem> {};

// Numbers 0..1999 in a direct table, the others in the overflow list.
constexpr int32_t kPassageLimitTableSize = 2000;
struct TPassageLimitTable {
  std::array<TPassageLimits, kPassageLimitTableSize> Direct;
  TPassagLimes Overflow;
};
std::unique_ptr<TPassageLimitTable> NewPassageLimitTable();
void FreePassageLimitTable(std::unique_ptr<TPassageLimitTable>& Table);
void ClearPassageLimitTable(TPassageLimitTable& Table);
void ClearPassageLimitList(TPassageLimitTable& Table);
// The record of a number, made in the overflow list when needed.
TPassageLimits& PassageLimitSlot(TPassageLimitTable& Table, int32_t Passage);
// The record (none for an overflow number without one) and whether its
// start is set.
bool FindPassageLimitSlot(TPassageLimitTable& Table, int32_t Passage, TPassageLimits*& Record);
// Adds every number with limits but no passage; true when any.
bool MissingPassages(TPassageLimitTable& Table, const TPassageCollection& Passages, TBigSet& Set);

// Where the tone of a piece (in Bar, at BarIndex) starts sounding, at its
// first piece, and stops, at its last.
void ToneSoundingStart(barheadtyp* Bar, int32_t BarIndex, TNoteRec* Piece, int32_t& Index, int32_t& Tick);
void ToneSoundingEnd(barheadtyp* Bar, int32_t BarIndex, TNoteRec* Piece, int32_t& Index, int32_t& Tick);

// Gives the passage the bar's notes, its part's events (tempo events
// aside) and the symbol nodes, widening the passage over them.
void AssignToPassage(barheadtyp* Bar, int32_t BarIndex, TNoteRec* Notes, TSymbolNode* Symbols,
                     TBarEventRec* Events, TPassage& Passage);
// Every tempo event of the list gets passage number 1.
void SetTempoEventsPassage(TBarEventRec* Events);
// Whether the list holds an event of the part other than a tempo event.
bool HasPartBarEvents(const TBarEventRec* Events, int32_t Part);

// The first and last bar holding an object that carries each number, found
// in one walk of the song, so that searches for many passages start at
// the bars that matter instead of walking the whole song each time.
struct TPassageBarSpan {
  int32_t FirstIndex;
  barheadtyp* FirstBar;
  int32_t LastIndex;
  barheadtyp* LastBar;
};
class TPassageBarSpans {
 public:
  // FirstSeen, when given, is called as the walk meets a number for the
  // first time, with the bar (and its index) while that bar's memory is at
  // hand; it must not change the song.
  using TFirstSeen = std::function<void(int32_t Passage, int32_t Index, barheadtyp* Bar)>;
  explicit TPassageBarSpans(barheadtyp* Head, TFirstSeen FirstSeen = {});
  // None when nothing carries the number.
  const TPassageBarSpan* Find(int32_t Passage) const;

 private:
  void Note(int32_t Passage, int32_t Index, barheadtyp* Bar) {
    // The walk's common case, kept small so that it runs ahead over the
    // song's memory instead of waiting on each object in turn.
    const auto slot = static_cast<uint32_t>(Passage);
    if (slot < direct_.size() && direct_[slot].FirstBar) {
      direct_[slot].LastIndex = Index;
      direct_[slot].LastBar = Bar;
    } else {
      NoteFirst(Passage, Index, Bar);
    }
  }
  void NoteFirst(int32_t Passage, int32_t Index, barheadtyp* Bar);
  // Numbers below kDirectSpans (every number the song hands out in
  // practice) index a flat table, so the walk neither hashes nor allocates
  // per object; others (damaged files) go to the map. FirstBar none = unused.
  static constexpr int32_t kDirectSpans = 1 << 16;
  std::vector<TPassageBarSpan> direct_;
  std::unordered_map<int32_t, TPassageBarSpan> others_;
  TFirstSeen firstSeen_;
};

}  // namespace quor

namespace quor {
// The searches behind Museq_A.FirstOccurrence and LastOccurrence, for a
// known passage and a known start bar. FirstOccurrenceFrom walks up from
// Bar (at index First) to Last; LastOccurrenceFrom walks down from
// StartBar (at StartIndex, not above Last) to First, following tones still
// open at bar Last to their end.
bool FirstOccurrenceFrom(const TPassage& P, barheadtyp* Bar, int32_t First, int32_t Last, int32_t& BarIndex,
                         int32_t& Tick);
bool LastOccurrenceFrom(const TPassage& P, barheadtyp* StartBar, int32_t StartIndex, int32_t First, int32_t Last,
                        int32_t& BarIndex, int32_t& Tick);
}  // namespace quor
