// The bar chain: one header per bar, doubly linked, owning the bar's notes,
// rests, symbols and events through per-part slots. The records are plain
// with explicit links; whoever holds a list head owns the list (a bar owns
// everything reached from its slots, its bar-level symbols and its events),
// and a record outside every list is held by a std::unique_ptr.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/BigSet.h"
#include "base/MySortedObjectList.h"
#include "base/Utilities.h"

namespace quor {

class TStream;

// Walks a singly linked record list through its Next fields:
// for (TNoteRec* n : ListOf(slot.FirstNote)) ...
template <class T>
class TLinkedRange {
 public:
  class iterator {
   public:
    explicit iterator(T* p) : p_(p) {}
    T* operator*() const { return p_; }
    iterator& operator++() {
      p_ = p_->Next;
      return *this;
    }
    bool operator!=(const iterator& o) const { return p_ != o.p_; }

   private:
    T* p_;
  };
  explicit TLinkedRange(T* first) : first_(first) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(nullptr); }

 private:
  T* first_;
};
template <class T>
TLinkedRange<T> ListOf(T* first) {
  return TLinkedRange<T>(first);
}

// Visits every record of several linked lists, one record of each list in
// turn. Walked one after another, each list waits on memory for every
// record; side by side, the next records of all lists are fetched at once.
// Lanes holds each list's first record (null: an empty list) with a tag
// handed to Visit(tag, record); it comes back empty. Visit may change
// anything of a record but its Next link.
template <class T, class Tag, class Visit>
void ForEachInterleaved(std::vector<std::pair<T*, Tag>>& Lanes, Visit&& visit) {
  std::erase_if(Lanes, [](const std::pair<T*, Tag>& l) { return !l.first; });
  while (!Lanes.empty()) {
    for (size_t i = 0; i < Lanes.size();) {
      T* record = Lanes[i].first;
      T* next = record->Next;
      visit(Lanes[i].second, record);
      if (next) {
        Lanes[i].first = next;
        ++i;
      } else {
        Lanes[i] = Lanes.back();
        Lanes.pop_back();
      }
    }
  }
}

// ---- Records ---------------------------------------------------------------

struct TNoteRec {
  uint8_t StartNum = 0;
  uint8_t LenNum = 0;
  uint8_t Den = 0;
  uint8_t NoteValue = 0;
  uint8_t Pitch = 0;
  uint8_t Spelling = 0;
  uint8_t Velocity = 0;
  int32_t StartOffset = 0;
  int32_t EndOffset = 0;
  uint8_t NoteFlags = 0;
  uint8_t BeamVoiceFlags = 0;
  uint8_t ArticFlags = 0;
  uint8_t TabFlags = 0;
  uint16_t StemTupletFlags = 0;
  int32_t RegionId = 0;
  int32_t PassageId = 0;
  uint32_t TremoloFlags = 0;
  TNoteRec* TiePrev = nullptr;
  TNoteRec* TieNext = nullptr;
  TNoteRec* Next = nullptr;

  // Notes come from a pool (base/RecordPool.h): a song has millions.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size) noexcept;
};

struct TRestRec {
  uint8_t StartNum = 0;
  uint8_t LenNum = 0;
  uint8_t Den = 0;
  std::array<uint8_t, 4> Placement{};
  uint8_t RestFlags = 0;
  std::array<uint8_t, 5> LayoutScratch{};
  TRestRec* Next = nullptr;
};

struct TPartOffset {
  int32_t Part = 0;
  int32_t Dy = 0;
  int32_t Dx = 0;
};

// Per-part offsets of a bar-level symbol or rehearsal mark; at most one
// entry per part, unsorted.
class TPartOffsMan {
 public:
  void Init() { Entries.clear(); }
  void Done() { Entries.clear(); }
  // (0, 0) when the part has no entry.
  void GetOffset(int32_t part, int32_t& dx, int32_t& dy) const;
  // An entry set to (0, 0) is removed; a new part is appended (even (0, 0)).
  bool SetOffset(int32_t part, int32_t dx, int32_t dy);

  std::vector<TPartOffset> Entries;
};

struct TSymbolNode {
  int32_t Y = 0;
  double BeatPos = 0;
  int32_t PassageId = 0;
  uint8_t Kind = 0;
  uint8_t SubKind = 0;
  std::unique_ptr<TMemChunk> Data;
  std::unique_ptr<TPartOffsMan> PartOffsets;
  uint8_t SymbolFlags = 0;
  TSymbolNode* Next = nullptr;
};

// Event types.
constexpr uint8_t kEvPolyPressure = 2;
constexpr uint8_t kEvController = 3;
constexpr uint8_t kEvOldProgram = 4;
constexpr uint8_t kEvChannelPressure = 5;
constexpr uint8_t kEvPitchBend = 6;
constexpr uint8_t kEvPartParam = 8;
constexpr uint8_t kEvDrumParam = 9;
constexpr uint8_t kEvAutomation = 12;
constexpr uint8_t kEvProgram = 13;
constexpr uint8_t kEvSysex = 14;
constexpr uint8_t kEvTempo = 32;

struct TBarEventRec {
  uint8_t Type = 0;
  int32_t Tick = 0;
  int32_t Part = 0;
  int32_t PassageId = 0;
  uint8_t Shape = 0;
  uint8_t EventFlags = 0;
  TBarEventRec* Next = nullptr;
  std::array<uint8_t, 8> Value{};
  // Type 14: the message. The value area keeps no reference to it.
  std::unique_ptr<TMemChunk> Data;
  // Type 13 while a song file is read: index of the stored patch record in
  // the reader's table, until the controller resolves it; -1 otherwise.
  int32_t PatchRecordIndex = -1;

  // Events come from a pool, like notes.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size) noexcept;
};

// One part's key signature as a signed count of accidentals (positive
// sharps, negative flats); Key is the part number.
class TKeyEntry : public TLongintkeyClassItem {
 public:
  TKeyEntry(int32_t part, int32_t value) : TLongintkeyClassItem(part), KeyEntryValue(value) {}
  int32_t KeyEntryValue;
};

// Key signature per part with a default for parts without an entry (an
// entry equal to the default is never stored), and the parts whose key is
// minor.
class TKeyManager : public TList_LongintkeyClassItem<TKeyEntry> {
 public:
  explicit TKeyManager(int8_t defaultKey = 0) : DefaultKey(defaultKey) {}
  void Reset(int8_t defaultKey);
  bool IsMinor(int32_t part) const;
  void SetMinor(int32_t part, bool minor);
  // True: the minor parts become exactly the members of parts; False: none.
  void SetMinorParts(bool flag, const TBigSet* parts);

  int8_t DefaultKey;
  std::unique_ptr<TBigSet> MinorParts;  // none until first needed
};
int32_t KeyOfPart(const TKeyManager& m, int32_t part);
void SetKeyOfPart(TKeyManager& m, int32_t part, int32_t key);
std::unique_ptr<TKeyManager> CloneKeyManager(const TKeyManager* m);

constexpr int32_t HighGraphUnset = static_cast<int32_t>(0x80000001u);

// Top-most y of each part's graphics in a bar (page layout writes it).
class THighGraph : public TList_LongintkeyClassItem<TIntegerRelation> {
 public:
  int32_t GetValue(int32_t part) const;
  void SetValue(int32_t part, int32_t value);
};

struct TRehearsalMark {
  std::array<uint8_t, 2> MarkFlags{};
  std::string MarkText;
  std::string MarkSubText;
  int32_t MarkValue = 0;
  TPartOffsMan PartOffsets;

  void Init(uint8_t flag0, uint8_t flag1, const std::string& text, const std::string& subText);
  void Done();
};
void RehearsalMarkGetOffset(const TRehearsalMark& m, int32_t part, int32_t& dx, int32_t& dy);
void RehearsalMarkSetOffset(TRehearsalMark& m, int32_t part, int32_t dx, int32_t dy);
// Reads one 174-byte rehearsal mark of the older song format. Throws EQuor
// for versions 310 and above; nullptr when the file ends inside the record.
std::unique_ptr<TRehearsalMark> NewRehearsalMarkFromOld(TStream& file, int32_t songVersion);

// One part in one bar. The lists are owned by the bar.
struct TPartBarSlot {
  TNoteRec* FirstNote = nullptr;
  TSymbolNode* FirstSymbol = nullptr;
  TRestRec* FirstRest = nullptr;
  std::array<uint8_t, 2> StartClef{};
};

constexpr int kBeatSlots = 21;

// Set whenever bar headers are created or bars are otherwise added to or
// taken from a chain; the timing pass clears Set. Changes only grows, so a
// cache built at one count knows when it went stale.
struct TBarsChanged {
  bool Set = false;
  uint64_t Changes = 0;
  void Mark() {
    Set = true;
    ++Changes;
  }
};

struct barheadtyp {
  barheadtyp() = default;
  ~barheadtyp();  // frees everything the bar owns (DisposeBarContents)
  barheadtyp(const barheadtyp&) = delete;
  barheadtyp& operator=(const barheadtyp&) = delete;

  // What walks along the chain read of every bar comes first, together in
  // the header's first bytes: a walk over a long song then reads two cache
  // lines of each header instead of most of it.
  std::vector<TPartBarSlot> PartSlots;
  barheadtyp* Prev = nullptr;
  barheadtyp* Next = nullptr;
  TSymbolNode* BarSymbols = nullptr;
  TBarEventRec* Events = nullptr;
  std::unique_ptr<TKeyManager> Keys;
  std::unique_ptr<TRehearsalMark> RehearsalMark;
  int64_t StartTick = 0;
  uint8_t Denominator = 0;
  uint8_t Numerator = 0;
  uint8_t ShownDenominator = 0;
  uint8_t ShownNumerator = 0;
  uint8_t IsLastDisplayBar = 0;
  uint8_t MeterAsSymbol = 0;
  int16_t ImportWord = 0;
  int32_t ImportValue = 0;
  int64_t StartTime = 0;
  double StartTempo = 0;
  TPartBarSlot OwnSlot;
  std::unique_ptr<THighGraph> HighGraph;
  std::array<std::array<int8_t, 2>, kBeatSlots> BeatDisplayOffsets{};
  std::array<std::array<int8_t, 2>, kBeatSlots> BeatExpandOffsets{};
  std::array<uint8_t, kBeatSlots> BeatGroups{};
};

// Sets or clears the bits of mask in a flag byte.
// Selected flags and the song's selection array. The array need not name
// every selected object; a song that knows it does (Museq_A::
// SelectionListed) clears the flags through the array instead of walking
// all its bars. Every way a flag can come to be set on an object without an
// array growing with it (the setters, copies of selected objects, a clip's
// stored flags merged in) and every removal from an array counts here,
// which ends what any song knew. Bars read from a file come into a song
// new (which knows nothing) or, as undo's, with their flags cleared.
namespace selection_detail {
inline std::atomic<uint64_t> g_epoch{1};
}
inline void SelectionMayGrow() { selection_detail::g_epoch.fetch_add(1, std::memory_order_relaxed); }
inline uint64_t SelectionEpoch() { return selection_detail::g_epoch.load(std::memory_order_relaxed); }

inline void SetFlagBits(uint8_t& flags, uint8_t mask, bool on) {
  flags = static_cast<uint8_t>(on ? (flags | mask) : (flags & ~mask));
}

// ---- Allocation and freeing -------------------------------------------------

std::unique_ptr<TNoteRec> NewNoteRec();
void DisposeNoteRec(TNoteRec* note);
// Grows the note and event pools ahead until they hold that many free
// records (nothing in sanitizer builds, whose records come from the heap).
// Throws std::bad_alloc without memory.
void ReserveBarRecords(size_t notes, size_t events);
// Copies all fields, links included: the target then points at the source's
// tie neighbours and list successor. A caller that links the copy elsewhere
// (clips, undo) sets Next, TiePrev and TieNext itself.
void CopyNoteRec(const TNoteRec& source, TNoteRec& target);

std::unique_ptr<TBarEventRec> NewBarEventRec();
std::unique_ptr<TBarEventRec> NewBarEvent(uint8_t type, int32_t param, int32_t part, int32_t value,
                                          uint8_t shape, int32_t tick, int32_t passage);
// A tempo event (type 32, shape 1, no part). Refuses a tempo that is not a
// positive finite number (EQuor).
std::unique_ptr<TBarEventRec> NewTempoEvent(double tempo, int32_t tick, int32_t passage);
// The same events as values, for builders that allocate the records later
// (in the order they are linked).
TBarEventRec MakeBarEvent(uint8_t type, int32_t param, int32_t part, int32_t value, uint8_t shape, int32_t tick,
                          int32_t passage);
TBarEventRec MakeTempoEvent(double tempo, int32_t tick, int32_t passage);
void DisposeBarEvent(TBarEventRec* ev);

std::unique_ptr<TSymbolNode> NewSymbolNode(bool withOffsets);
// Copies every field, Next included (the copy shares the source's
// successor until the caller links it), with a copy of the data block and a
// new empty offsets manager when the source has one.
std::unique_ptr<TSymbolNode> CopySymbolNode(const TSymbolNode& source);
void DisposeSymbolNode(TSymbolNode* node);

std::unique_ptr<TRestRec> CopyRestRec(const TRestRec& source);

// Frees every record of a list.
void FreeNoteList(TNoteRec*& first);
void FreeRestList(TRestRec*& first);
void FreeSymbolList(TSymbolNode*& first);
void FreeEventList(TBarEventRec*& first);

// The meter a bar may carry: numerator and denominator at least 1.
bool ValidMeter(int32_t numerator, int32_t denominator);
// A tempo the arithmetic accepts: positive and finite.
bool ValidTempo(double tempo);
// Throws EQuor for an invalid meter / tempo.
void CheckMeter(int32_t numerator, int32_t denominator);
void CheckTempo(double tempo);

// Creates count (at least one) linked bars after prev, stores the first in
// link and marks the change. Every bar gets its own copy of keys (a new
// manager with default key 0 when keys is none). Throws EQuor for a meter
// with a 0.
void NewBarChain(int32_t count, barheadtyp*& link, barheadtyp* prev, uint8_t denominator,
                 uint8_t numerator, const TKeyManager* keys, TBarsChanged& changed);
// One bar after the cursor's bar (its meter and keys), linked in before the
// cursor's successor; the cursor moves to it. Leaves the change flag as it was.
void AppendBarToChain(barheadtyp*& cursor, TBarsChanged& changed);
// Frees everything a bar owns, its own slot included.
void DisposeBarContents(barheadtyp* bar);
// Frees the bars from bar to the chain end; the predecessor's Next is
// cleared and the change marked on the chain's flag (the song's for its
// own bars), so no bar index outlives the bars it names.
void FreeBarChain(barheadtyp* bar, TBarsChanged& changed);
// A separate bar chain (a copied region, a chain being read), freed whole;
// nothing indexes it.
struct TBarChainDeleter {
  void operator()(barheadtyp* first) const {
    TBarsChanged detached;
    FreeBarChain(first, detached);
  }
};
using TBarChainPtr = std::unique_ptr<barheadtyp, TBarChainDeleter>;

// ---- Part slots -------------------------------------------------------------

// The slot of a part (-1: OwnSlot); none for a part beyond the array unless
// grow is set. Growing may move the other slots.
TPartBarSlot* PartSlot(barheadtyp* bar, int32_t part, bool grow);
TNoteRec* PartFirstNote(barheadtyp* bar, int32_t part);
TSymbolNode* PartFirstSymbol(barheadtyp* bar, int32_t part);
TRestRec* PartFirstRest(barheadtyp* bar, int32_t part);
void SetPartFirstNote(barheadtyp* bar, int32_t part, TNoteRec* first);
void SetPartFirstSymbol(barheadtyp* bar, int32_t part, TSymbolNode* first);
void SetPartFirstRest(barheadtyp* bar, int32_t part, TRestRec* first);
// Address of a part's symbol-list head; none when the slot does not exist.
TSymbolNode** PartSymbolListRef(barheadtyp* bar, int32_t part);
// Advances part (start with -1) to the next slot holding notes or symbols.
bool NextUsedPart(const barheadtyp* bar, int32_t& part);
// Starts fetching the first notes, symbols and events of a bar (none:
// nothing) from memory, with the part slots of the bar after it and the
// header of the one after that. A walk over the whole song calls it for the
// next bar, so that a song larger than the caches streams in ahead of the
// walk instead of one list head at a time. Always inlined: as a call, the
// compiler takes a function of nothing but prefetches for one without
// effect and drops it.
[[gnu::always_inline]] inline void PrefetchBarObjects(const barheadtyp* bar) {
  if (!bar) return;
  for (const TPartBarSlot& slot : bar->PartSlots) {
    if (slot.FirstNote) __builtin_prefetch(slot.FirstNote);
    if (slot.FirstSymbol) __builtin_prefetch(slot.FirstSymbol);
  }
  if (bar->Events) __builtin_prefetch(bar->Events);
  const barheadtyp* next = bar->Next;
  if (!next) return;
  for (const TPartBarSlot& slot : next->PartSlots) __builtin_prefetch(&slot);
  if (const barheadtyp* after = next->Next) {
    __builtin_prefetch(&after->PartSlots);
    __builtin_prefetch(&after->Events);
    __builtin_prefetch(&after->Next);
  }
}
// StartClef byte 1 or 2 (0 when the slot does not exist).
uint8_t PartBarFlag(barheadtyp* bar, int32_t part, int which);
void SetPartBarFlag(barheadtyp* bar, int32_t part, int which, uint8_t value);
// Frees the slots' lists and empties PartSlots.
void ClearPartSlots(barheadtyp* bar);

// ---- Symbols ----------------------------------------------------------------

bool IsBarLevelSymbolKind(uint8_t kind);
bool SymbolKindHasPartOffsets(uint8_t kind);
bool SymbolKindHasData(uint8_t kind);
// Takes a node out of the bar-level list or the part's list (by its kind).
void UnlinkSymbolNode(barheadtyp* bar, int32_t part, TSymbolNode* node);
void SetSymbolText(TMemChunk& data, const std::string& text);
// The text bytes after the 20-byte header, as many as the header's length
// says and the block holds.
std::string SymbolText(const TMemChunk* data);
uint8_t SymbolTextLastChar(const TMemChunk* data);
// Clef change: byte 0 the clef code, the int32 at byte 4 the staff (0 when
// the block is too short for it).
uint8_t ClefDataCode(const TMemChunk* data);
int32_t ClefDataStaff(const TMemChunk* data);
inline bool SymbolSelected(const TSymbolNode& n) { return n.SymbolFlags & 2; }
inline bool SymbolMarked(const TSymbolNode& n) { return n.SymbolFlags & 1; }
inline void SetSymbolSelected(TSymbolNode& n, bool v) {
  if (v && !(n.SymbolFlags & 2)) SelectionMayGrow();
  SetFlagBits(n.SymbolFlags, 2, v);
}
inline void SetSymbolMarked(TSymbolNode& n, bool v) { SetFlagBits(n.SymbolFlags, 1, v); }

// ---- Bar events ---------------------------------------------------------------

void PackBarEventValue(uint8_t type, int32_t param, int32_t value, std::array<uint8_t, 8>& area);
void SetBarEventValue(TBarEventRec& ev, int32_t value);
int32_t BarEventValue(const TBarEventRec& ev);
int32_t BarEventParam(const TBarEventRec& ev, int32_t deflt);
int32_t BarEventPatchExtra(const TBarEventRec& ev);
// The tempo of a type-32 event, exactly.
double TempoEventValue(const TBarEventRec& ev);
// Refuses a tempo that is not a positive finite number (EQuor).
void SetTempoEventValue(TBarEventRec& ev, double tempo);
// Inserts in tick order before the events of the same tick, searching from
// the head; a cursor at or before the tick continues after it instead (a run
// inserted in list order keeps its order). The cursor moves to the event.
void InsertBarEvent(barheadtyp* bar, TBarEventRec*& cursor, std::unique_ptr<TBarEventRec> ev);
void UnlinkBarEvent(TBarEventRec* ev, TBarEventRec*& head);
void DeleteBarEvent(barheadtyp* bar, TBarEventRec*& ev);
void SetBarEventData(TBarEventRec& ev, const void* bytes, int32_t length);
void FreeBarEventData(TBarEventRec& ev);
const uint8_t* MemChunkDataOrNil(const TMemChunk* chunk);
int32_t MemChunkSizeOrNil(const TMemChunk* chunk);
inline bool BarEventMarked(const TBarEventRec& e) { return e.EventFlags & 4; }
inline bool BarEventSelected(const TBarEventRec& e) { return e.EventFlags & 8; }
inline void SetBarEventMarked(TBarEventRec& e, bool v) { SetFlagBits(e.EventFlags, 4, v); }
inline void SetBarEventSelected(TBarEventRec& e, bool v) {
  if (v && !(e.EventFlags & 8)) SelectionMayGrow();
  SetFlagBits(e.EventFlags, 8, v);
}

// Older song import: folds bank-select controllers and old program changes
// of a part into program events with bank.
void MergeBankSelectIntoPatches(barheadtyp* first, int32_t part, uint8_t bankMsb, uint8_t bankLsb);

// ---- Rests ----------------------------------------------------------------

inline bool RestSelected(const TRestRec& r) { return r.RestFlags & 0x10; }
inline void SetRestSelected(TRestRec& r, bool v) {
  if (v && !(r.RestFlags & 0x10)) SelectionMayGrow();
  SetFlagBits(r.RestFlags, 0x10, v);
}
inline bool RestIsImplicit(const TRestRec& r) { return (r.RestFlags & 0xC0) == 0; }

}  // namespace quor
