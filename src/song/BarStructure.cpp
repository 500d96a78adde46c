// Bar chain records: allocation, chains, part slots, symbol and event lists,
// keys, offsets and rehearsal marks.
#include "song/BarStructure.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ByteCursor.h"
#include "song/NoteFlags.h"
#include "platform/EQuor.h"
#include "platform/Rounding.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"
#include "base/LangTable.h"
#include "base/RecordPool.h"

namespace quor {

// ---- Offsets, keys, high graph, rehearsal marks --------------------------------

void TPartOffsMan::GetOffset(int32_t part, int32_t& dx, int32_t& dy) const {
  // A part without an entry reads as 0, 0. SetOffset relies on this when it erases an existing
  // entry whose offsets both become zero.
  dx = dy = 0;
  for (const auto& e : Entries)
    if (e.Part == part) {
      dx = e.Dx;
      dy = e.Dy;
      return;
    }
}

bool TPartOffsMan::SetOffset(int32_t part, int32_t dx, int32_t dy) {
  for (size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Part == part) {
      if (dx == 0 && dy == 0)
        Entries.erase(Entries.begin() + static_cast<ptrdiff_t>(i));
      else
        Entries[i].Dx = dx, Entries[i].Dy = dy;
      // Returning right after the erase matters: the loop index would no longer match the shifted
      // entries.
      return true;
    }
  Entries.push_back({part, dy, dx});
  return true;
}

void TKeyManager::Reset(int8_t defaultKey) {
  DefaultKey = defaultKey;
  Clear();
}

bool TKeyManager::IsMinor(int32_t part) const { return MinorParts && MinorParts->Contains(part); }

void TKeyManager::SetMinor(int32_t part, bool minor) {
  if (!MinorParts) MinorParts = std::make_unique<TBigSet>();
  if (minor)
    MinorParts->Include(part);
  else
    MinorParts->Exclude(part);
}

// A false flag drops the whole set, after which IsMinor answers false for every part; otherwise
// the current set is replaced by a copy of parts.
void TKeyManager::SetMinorParts(bool flag, const TBigSet* parts) {
  if (!flag) {
    MinorParts.reset();
    return;
  }
  MinorParts = TBigSet::CreateCopy(parts);
}

// Parts without an entry of their own follow DefaultKey, so changing DefaultKey changes the key of
// all of them at once.
int32_t KeyOfPart(const TKeyManager& m, int32_t part) {
  const TKeyEntry* e = m.FindItem(part);
  return e ? e->KeyEntryValue : m.DefaultKey;
}

// Keeps the list sparse: a key equal to DefaultKey is expressed by having no entry. With default
// 0, setting part 3 to 2 adds an entry, and setting it back to 0 deletes it again.
void SetKeyOfPart(TKeyManager& m, int32_t part, int32_t key) {
  int index;
  const bool present = m.Find(part, index);
  if (key == m.DefaultKey) {
    if (present) m.Delete(index);
  } else if (present) {
    m.Items(index)->KeyEntryValue = key;
  } else {
    auto e = std::make_unique<TKeyEntry>(part, key);
    m.Add(e);
  }
}

// A null source gives a manager with default key 0 and no entries. Otherwise each entry is rebuilt
// and the minor set copied, so later edits to the clone do not reach the source.
std::unique_ptr<TKeyManager> CloneKeyManager(const TKeyManager* m) {
  if (!m) return std::make_unique<TKeyManager>(0);
  auto c = std::make_unique<TKeyManager>(m->DefaultKey);
  m->ForEach([&](const TKeyEntry& e) {
    auto copy = std::make_unique<TKeyEntry>(e.Key, e.KeyEntryValue);
    c->Add(copy);
  });
  if (m->MinorParts) c->MinorParts = TBigSet::CreateCopy(m->MinorParts.get());
  return c;
}

// HighGraphUnset stands for a part without an entry, so callers must test for it before using the
// result as a value.
int32_t THighGraph::GetValue(int32_t part) const {
  const TIntegerRelation* e = FindItem(part);
  return e ? e->Value : HighGraphUnset;
}

void THighGraph::SetValue(int32_t part, int32_t value) {
  if (TIntegerRelation* e = FindItem(part)) {
    e->Value = value;
    return;
  }
  auto e = std::make_unique<TIntegerRelation>(part, value);
  Add(e);
}

// Also resets MarkValue and the part offsets, so both have to be filled in after this call, as
// NewRehearsalMarkFromOld does.
void TRehearsalMark::Init(uint8_t flag0, uint8_t flag1, const std::string& text,
                          const std::string& subText) {
  MarkFlags = {flag0, flag1};
  MarkText = text;
  MarkSubText = subText;
  MarkValue = 0;
  PartOffsets.Init();
}

void TRehearsalMark::Done() {
  PartOffsets.Done();
  MarkText.clear();
  MarkSubText.clear();
}

void RehearsalMarkGetOffset(const TRehearsalMark& m, int32_t part, int32_t& dx, int32_t& dy) {
  m.PartOffsets.GetOffset(part, dx, dy);
}

void RehearsalMarkSetOffset(TRehearsalMark& m, int32_t part, int32_t dx, int32_t dy) {
  m.PartOffsets.SetOffset(part, dx, dy);
}

// Reads one fixed record of 174 bytes: two flag bytes, a length-prefixed text of up to 8 bytes at
// 2 and one of up to 30 at 11, the value at 42, 32 part numbers at 44, 32 dy bytes at 108, 32 dx
// bytes at 140 and the entry count at 172. A short read returns null, with the stream already
// advanced by whatever was read.
std::unique_ptr<TRehearsalMark> NewRehearsalMarkFromOld(TStream& file, int32_t songVersion) {
  // Songs from version 310 on do not use this record, so the call fails before any byte is taken
  // from the stream.
  if (songVersion >= 310) throw EQuor(LangText(6));
  constexpr size_t kRecord = 174;
  uint8_t raw[kRecord];
  if (file.Read(raw, kRecord) != kRecord) return nullptr;
  TByteReader r(raw, kRecord);
  // A length byte larger than its field is cut to the field.
  auto shortStr = [&](size_t at, size_t capacity) {
    size_t len = std::min<size_t>(raw[at], capacity);
    return Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(raw + at + 1), len));
  };
  auto mark = std::make_unique<TRehearsalMark>();
  mark->Init(raw[0], raw[1], shortStr(2, 8), shortStr(11, 30));
  r.SeekTo(42);
  mark->MarkValue = r.I16();
  r.SeekTo(172);
  // The count is stored behind the arrays, hence the seek to the end first. Clamping to 32 keeps
  // the loop inside the three arrays even if the stored number is larger or negative.
  int32_t count = std::clamp<int32_t>(r.I16(), 0, 32);
  for (int32_t i = 0; i < count; ++i) {
    // Entry i is spread over three arrays: for i = 3 the part is at 50, dy at 111 and dx at 143.
    r.SeekTo(44 + 2 * static_cast<size_t>(i));
    int32_t part = r.I16();
    // The offsets are signed bytes, so 0xFE means -2; without the cast it would read as 254.
    int32_t dy = static_cast<int8_t>(raw[108 + i]);
    int32_t dx = static_cast<int8_t>(raw[140 + i]);
    // SetOffset would append an entry for a new part even with two zeros, so unused pairs are left
    // out here.
    if (dx != 0 || dy != 0) mark->PartOffsets.SetOffset(part, dx, dy);
  }
  return mark;
}

// ---- Allocation ---------------------------------------------------------------

void* TNoteRec::operator new(size_t size) { return TPooled<TNoteRec>::New(size); }
void TNoteRec::operator delete(void* p, size_t size) noexcept { TPooled<TNoteRec>::Delete(p, size); }
void* TBarEventRec::operator new(size_t size) { return TPooled<TBarEventRec>::New(size); }
void TBarEventRec::operator delete(void* p, size_t size) noexcept { TPooled<TBarEventRec>::Delete(p, size); }

void ReserveBarRecords(size_t notes, size_t events) {
  // Without pooled records there is no pool to fill in advance, and the call does nothing.
  if constexpr (!kPooledRecords) return;
  TPooled<TNoteRec>::Pool::Reserve(notes);
  TPooled<TBarEventRec>::Pool::Reserve(events);
}

std::unique_ptr<TNoteRec> NewNoteRec() { return std::make_unique<TNoteRec>(); }
void DisposeNoteRec(TNoteRec* note) { delete note; }
void CopyNoteRec(const TNoteRec& source, TNoteRec& target) {
  // The copy takes over the selected state of its source, so the selection has to be told that it
  // may gain a member.
  if (NoteSelected(source)) SelectionMayGrow();
  target = source;
}

std::unique_ptr<TBarEventRec> NewBarEventRec() { return std::make_unique<TBarEventRec>(); }

// Builds the event by value; NewBarEvent puts the same result on the heap. A tempo is checked
// before packing, so an invalid one throws and no event results. The event is not linked into a
// bar; InsertBarEvent does that.
TBarEventRec MakeBarEvent(uint8_t type, int32_t param, int32_t part, int32_t value, uint8_t shape, int32_t tick,
                          int32_t passage) {
  if (type == kEvTempo) CheckTempo(value);
  TBarEventRec ev;
  ev.Type = type;
  ev.Part = part;
  ev.Shape = shape;
  ev.Tick = tick;
  ev.PassageId = passage;
  ev.EventFlags = 0;
  PackBarEventValue(type, param, value, ev.Value);
  return ev;
}

TBarEventRec MakeTempoEvent(double tempo, int32_t tick, int32_t passage) {
  CheckTempo(tempo);
  // The 100 is only a valid placeholder that passes the check in MakeBarEvent, which takes whole
  // numbers. The next step overwrites it with the double, so a tempo such as 92.5 keeps its
  // fraction.
  TBarEventRec ev = MakeBarEvent(kEvTempo, 0, 0, 100, 1, tick, passage);
  SetTempoEventValue(ev, tempo);
  return ev;
}

std::unique_ptr<TBarEventRec> NewBarEvent(uint8_t type, int32_t param, int32_t part, int32_t value,
                                          uint8_t shape, int32_t tick, int32_t passage) {
  return std::make_unique<TBarEventRec>(MakeBarEvent(type, param, part, value, shape, tick, passage));
}

std::unique_ptr<TBarEventRec> NewTempoEvent(double tempo, int32_t tick, int32_t passage) {
  return std::make_unique<TBarEventRec>(MakeTempoEvent(tempo, tick, passage));
}

void DisposeBarEvent(TBarEventRec* ev) { delete ev; }  // the data block goes with it

std::unique_ptr<TSymbolNode> NewSymbolNode(bool withOffsets) {
  auto n = std::make_unique<TSymbolNode>();
  if (withOffsets) n->PartOffsets = std::make_unique<TPartOffsMan>();
  return n;
}

// The copy gets its own data chunk. Its Next still points at the successor of the source, so the
// caller must set the link anew before putting the copy in a list or freeing it as a list.
std::unique_ptr<TSymbolNode> CopySymbolNode(const TSymbolNode& s) {
  auto n = std::make_unique<TSymbolNode>();
  n->Y = s.Y;
  n->BeatPos = s.BeatPos;
  n->PassageId = s.PassageId;
  n->Kind = s.Kind;
  n->SubKind = s.SubKind;
  if (s.Data) n->Data = std::make_unique<TMemChunk>(*s.Data);
  if (s.PartOffsets) n->PartOffsets = std::make_unique<TPartOffsMan>();
  n->SymbolFlags = s.SymbolFlags;
  if (SymbolSelected(s)) SelectionMayGrow();
  n->Next = s.Next;
  return n;
}

void DisposeSymbolNode(TSymbolNode* node) { delete node; }

std::unique_ptr<TRestRec> CopyRestRec(const TRestRec& source) {
  return std::make_unique<TRestRec>(source);
}

namespace {
// Next is read before the node is deleted. The head is passed by reference and ends up null, so
// freeing the same list again does nothing.
template <class T>
void FreeList(T*& first) {
  while (first) {
    T* next = first->Next;
    delete first;
    first = next;
  }
}
}  // namespace

void FreeNoteList(TNoteRec*& first) { FreeList(first); }
void FreeRestList(TRestRec*& first) { FreeList(first); }
void FreeSymbolList(TSymbolNode*& first) { FreeList(first); }
void FreeEventList(TBarEventRec*& first) { FreeList(first); }

// The upper limit of 255 matches the byte parameters through which NewBarChain and NewBar receive
// the meter.
bool ValidMeter(int32_t numerator, int32_t denominator) {
  return numerator >= 1 && numerator <= 255 && denominator >= 1 && denominator <= 255;
}
// The finite test rejects infinity and NaN; zero and negative tempos fail the second test.
bool ValidTempo(double tempo) { return std::isfinite(tempo) && tempo > 0; }

void CheckMeter(int32_t numerator, int32_t denominator) {
  if (!ValidMeter(numerator, denominator))
    throw EQuor("The meter needs a numerator and a denominator from 1 to 255.");
}
void CheckTempo(double tempo) {
  if (!ValidTempo(tempo)) throw EQuor("The tempo must be a positive number of beats per minute.");
}

// ---- Chains ---------------------------------------------------------------------

namespace {
// Sets only the backward link; NewBarChain sets the forward one. Every bar receives its own clone
// of the keys, so editing one bar's keys leaves its neighbours alone.
std::unique_ptr<barheadtyp> NewBar(barheadtyp* prev, uint8_t den, uint8_t num, const TKeyManager* keys) {
  auto bar = std::make_unique<barheadtyp>();
  // Meters with a numerator divisible by 3 and a denominator of at least 5 are grouped in threes:
  // 6/8 gets groups of 3, while 3/4 gets groups of 1.
  bar->BeatGroups.fill((num % 3 == 0 && den >= 5) ? 3 : 1);
  bar->HighGraph = std::make_unique<THighGraph>();
  bar->Keys = CloneKeyManager(keys);
  bar->Denominator = bar->ShownDenominator = den;
  bar->Numerator = bar->ShownNumerator = num;
  bar->Prev = prev;
  return bar;
}
}  // namespace

// Frees what the bar owns but not its neighbours, and does not mend their links; whoever deletes a
// single bar must relink the chain first.
barheadtyp::~barheadtyp() { DisposeBarContents(this); }

// Builds the new bars completely before writing link, so a failure leaves the caller's chain and
// the change mark as they were. The first bar's Prev is set to prev, but prev->Next changes only
// if the caller passes it as link, as AppendBarToChain does. A count below 1 makes one bar.
void NewBarChain(int32_t count, barheadtyp*& link, barheadtyp* prev, uint8_t denominator,
                 uint8_t numerator, const TKeyManager* keys, TBarsChanged& changed) {
  CheckMeter(numerator, denominator);
  if (count < 1) count = 1;
  barheadtyp* first = nullptr;
  barheadtyp* last = prev;
  try {
    for (int32_t i = 0; i < count; ++i) {
      barheadtyp* bar = NewBar(last, denominator, numerator, keys).release();
      if (!first)
        first = bar;
      else
        last->Next = bar;
      last = bar;
    }
  } catch (...) {
    if (first) {
      // FreeBarChain clears the Next of the bar before the chain. Cutting Prev first keeps it from
      // detaching the bars that already follow prev.
      first->Prev = nullptr;
      TBarsChanged unused;  // never linked: nothing knew these bars
      FreeBarChain(first, unused);
    }
    throw;
  }
  link = first;
  changed.Mark();
}

// Inserts one bar behind cursor with the same meter and keys, and moves cursor onto it. It works
// in the middle of a chain as well as at its end.
void AppendBarToChain(barheadtyp*& cursor, TBarsChanged& changed) {
  bool wasSet = changed.Set;
  // NewBarChain overwrites cursor->Next, so the old successor must be saved here or the rest of
  // the chain would be lost.
  barheadtyp* after = cursor->Next;
  NewBarChain(1, cursor->Next, cursor, cursor->Denominator, cursor->Numerator, cursor->Keys.get(),
              changed);
  cursor = cursor->Next;
  cursor->Next = after;
  if (after) after->Prev = cursor;
  // Restores the Set flag that NewBarChain has just raised, so a caller that needs this insertion
  // recorded has to mark it itself.
  changed.Set = wasSet;
}

// Leaves every list head null and every owned object reset, so the destructor finds nothing left
// to free if this was already called for the bar.
void DisposeBarContents(barheadtyp* bar) {
  ClearPartSlots(bar);
  FreeNoteList(bar->OwnSlot.FirstNote);
  FreeRestList(bar->OwnSlot.FirstRest);
  FreeSymbolList(bar->OwnSlot.FirstSymbol);
  FreeSymbolList(bar->BarSymbols);
  FreeEventList(bar->Events);
  bar->Keys.reset();
  bar->HighGraph.reset();
  if (bar->RehearsalMark) bar->RehearsalMark->Done();
  bar->RehearsalMark.reset();
}

// Frees the given bar and all bars behind it, and ends the remaining chain at the bar before.
// Other pointers to the freed bars are not cleared. A null bar returns without marking a change.
void FreeBarChain(barheadtyp* bar, TBarsChanged& changed) {
  if (!bar) return;
  changed.Mark();
  if (bar->Prev) bar->Prev->Next = nullptr;
  while (bar) {
    barheadtyp* next = bar->Next;
    delete bar;
    bar = next;
  }
}

// ---- Part slots -------------------------------------------------------------------

TPartBarSlot* PartSlot(barheadtyp* bar, int32_t part, bool grow) {
  // A negative part selects the bar's own slot, which exists without growing.
  if (part < 0) return &bar->OwnSlot;
  if (static_cast<size_t>(part) >= bar->PartSlots.size()) {
    if (!grow) return nullptr;
    // Growing fills the gap too: with 2 slots, asking for part 4 makes 5, so slots 2 and 3 appear
    // empty.
    bar->PartSlots.resize(static_cast<size_t>(part) + 1);
  }
  return &bar->PartSlots[static_cast<size_t>(part)];
}

// Reading does not grow the slots: a part beyond the last slot looks the same as a part with an
// empty list.
TNoteRec* PartFirstNote(barheadtyp* bar, int32_t part) {
  auto* s = PartSlot(bar, part, false);
  return s ? s->FirstNote : nullptr;
}
TSymbolNode* PartFirstSymbol(barheadtyp* bar, int32_t part) {
  auto* s = PartSlot(bar, part, false);
  return s ? s->FirstSymbol : nullptr;
}
TRestRec* PartFirstRest(barheadtyp* bar, int32_t part) {
  auto* s = PartSlot(bar, part, false);
  return s ? s->FirstRest : nullptr;
}
// Creates the slot if needed. The previous list is not freed, only its head replaced, so the
// caller must still hold or have freed the old nodes.
void SetPartFirstNote(barheadtyp* bar, int32_t part, TNoteRec* first) {
  PartSlot(bar, part, true)->FirstNote = first;
}
void SetPartFirstSymbol(barheadtyp* bar, int32_t part, TSymbolNode* first) {
  PartSlot(bar, part, true)->FirstSymbol = first;
}
void SetPartFirstRest(barheadtyp* bar, int32_t part, TRestRec* first) {
  PartSlot(bar, part, true)->FirstRest = first;
}

// Gives access to the head link itself, so a caller can change the first node in place. Null means
// that the part has no slot yet, not that its list is empty.
TSymbolNode** PartSymbolListRef(barheadtyp* bar, int32_t part) {
  auto* s = PartSlot(bar, part, false);
  return s ? &s->FirstSymbol : nullptr;
}

// Steps to the next part after the given one, so a walk starts with part = -1. When nothing is
// left, part keeps its value. A slot holding only rests does not count as used.
bool NextUsedPart(const barheadtyp* bar, int32_t& part) {
  for (int32_t p = part + 1; static_cast<size_t>(p) < bar->PartSlots.size(); ++p) {
    const auto& s = bar->PartSlots[static_cast<size_t>(p)];
    if (s.FirstNote || s.FirstSymbol) {
      part = p;
      return true;
    }
  }
  return false;
}

// Values of which other than 1 and 2 read as 0 here, and SetPartBarFlag ignores them without
// creating a slot.
uint8_t PartBarFlag(barheadtyp* bar, int32_t part, int which) {
  auto* s = PartSlot(bar, part, false);
  return (s && (which == 1 || which == 2)) ? s->StartClef[static_cast<size_t>(which - 1)] : 0;
}

void SetPartBarFlag(barheadtyp* bar, int32_t part, int which, uint8_t value) {
  if (which == 1 || which == 2) PartSlot(bar, part, true)->StartClef[static_cast<size_t>(which - 1)] = value;
}

void ClearPartSlots(barheadtyp* bar) {
  for (auto& s : bar->PartSlots) {
    // The lists must go before the slots, because the slots hold the heads needed to reach the
    // nodes.
    FreeNoteList(s.FirstNote);
    FreeRestList(s.FirstRest);
    FreeSymbolList(s.FirstSymbol);
  }
  bar->PartSlots.clear();
}

// ---- Symbols ------------------------------------------------------------------------

bool IsBarLevelSymbolKind(uint8_t kind) {
  switch (kind) {
    case 12: case 25: case 26: case 27: case 102: case 105: case 108: case 109:
      return true;
    default:
      return false;
  }
}

bool SymbolKindHasPartOffsets(uint8_t kind) { return IsBarLevelSymbolKind(kind) && kind != 102; }

bool SymbolKindHasData(uint8_t kind) {
  switch (kind) {
    case 1: case 2: case 3: case 10: case 12: case 15: case 25: case 40: case 41: case 42:
    case 43: case 44: case 109:
      return true;
    default:
      return false;
  }
}

namespace {
bool UnlinkFrom(TSymbolNode*& head, TSymbolNode* node) {
  // The walk goes over the links instead of the nodes, so removing the first node needs no special
  // case: the head itself is rewritten.
  for (TSymbolNode** p = &head; *p; p = &(*p)->Next)
    if (*p == node) {
      *p = node->Next;
      node->Next = nullptr;
      return true;
    }
  return false;
}
}  // namespace

// The node is taken out but not freed; it belongs to the caller afterwards. Its Kind must not
// change while it is linked in a way that switches lists, or the search would go through the wrong
// one. For bar-level kinds part is ignored.
void UnlinkSymbolNode(barheadtyp* bar, int32_t part, TSymbolNode* node) {
  if (IsBarLevelSymbolKind(node->Kind)) {
    UnlinkFrom(bar->BarSymbols, node);
  } else if (TSymbolNode** head = PartSymbolListRef(bar, part)) {
    UnlinkFrom(*head, node);
  }
}

constexpr size_t kTextHeader = 20;

// Text starts at byte 20, with its length in bytes at 16 to 19, low byte first. A text of 300
// bytes gives a chunk of 320 bytes with 2C 01 00 00 as its length.
void SetSymbolText(TMemChunk& data, const std::string& text) {
  data.SetData(text.size() + kTextHeader, nullptr);
  uint8_t* p = data.Data();
  uint32_t len = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) p[16 + i] = static_cast<uint8_t>(len >> (8 * i));
  if (!text.empty()) std::memcpy(p + kTextHeader, text.data(), text.size());
}

std::string SymbolText(const TMemChunk* data) {
  if (!data || data->Size() < kTextHeader) return {};
  TByteReader r(data->Data(), data->Size());
  r.SeekTo(16);
  int32_t len = r.I32();
  size_t avail = data->Size() - kTextHeader;
  // The stored length is not relied on: a negative one gives an empty text, and one beyond the
  // chunk is cut. A chunk of 25 bytes claiming 300 yields the 5 bytes present.
  size_t n = len <= 0 ? 0 : std::min<size_t>(static_cast<size_t>(len), avail);
  return std::string(reinterpret_cast<const char*>(data->Data() + kTextHeader), n);
}

// Returns the last byte, not the last character, so a text ending in a multi-byte UTF-8 character
// gives only its final byte; an empty text gives 0.
uint8_t SymbolTextLastChar(const TMemChunk* data) {
  std::string t = SymbolText(data);
  return t.empty() ? 0 : static_cast<uint8_t>(t.back());
}

uint8_t ClefDataCode(const TMemChunk* data) {
  return (data && data->Size() >= 1) ? data->Data()[0] : 0;
}

// The number takes bytes 4 to 7, so a chunk shorter than 8 bytes has none and gives 0.
int32_t ClefDataStaff(const TMemChunk* data) {
  if (!data || data->Size() < 8) return 0;
  TByteReader r(data->Data(), data->Size());
  r.SeekTo(4);
  return r.I32();
}

// ---- Bar events ---------------------------------------------------------------------

void PackBarEventValue(uint8_t type, int32_t param, int32_t value, std::array<uint8_t, 8>& a) {
  a.fill(0);
  auto u8 = [](int32_t v) { return static_cast<uint8_t>(v); };
  switch (type) {
    case kEvPolyPressure:
    case kEvController:
    case kEvPartParam:
      a[0] = u8(param);
      a[1] = u8(value);
      break;
    case kEvChannelPressure:
      a[0] = u8(value);
      break;
    case kEvPitchBend:
      // Two 7-bit halves, low one first: 8192 is stored as 0 and 64, and BarEventValue joins them
      // again as 64 x 128.
      a[0] = u8(value & 0x7F);
      a[1] = u8((value >> 7) & 0x7F);
      break;
    case kEvDrumParam:
      // The parameter holds two 7-bit numbers in separate bytes: 0x2305 is stored as 0x23 and
      // 0x05.
      a[0] = u8((param >> 8) & 0x7F);
      a[1] = u8(param & 0x7F);
      a[2] = u8(value);
      break;
    case kEvAutomation:
      a[0] = u8(param);
      a[1] = u8(param >> 8);
      for (int i = 0; i < 4; ++i) a[2 + i] = u8(value >> (8 * i));
      break;
    case kEvProgram:
      for (int i = 0; i < 4; ++i) a[i] = u8(value >> (8 * i));
      break;
    case kEvTempo: {
      double d = value;
      std::memcpy(a.data(), &d, 8);
      break;
    }
    default:
      break;
  }
}

// The parameter is read out before packing clears the bytes, so it survives the change. Bytes 4 to
// 7 of a program event do not: BarEventPatchExtra gives 0 afterwards.
void SetBarEventValue(TBarEventRec& ev, int32_t value) {
  if (ev.Type == kEvTempo) CheckTempo(value);
  PackBarEventValue(ev.Type, BarEventParam(ev, 0), value, ev.Value);
}

namespace {
int32_t Le32(const std::array<uint8_t, 8>& a, int at) {
  // Assembled unsigned, since a top byte of 0x80 or more shifted by 24 does not fit a signed int.
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(a[static_cast<size_t>(at + i)]) << (8 * i);
  return static_cast<int32_t>(v);
}
}  // namespace

double TempoEventValue(const TBarEventRec& ev) {
  double d;
  // The bytes are copied because the array need not be aligned for a double; the format is that of
  // the machine, unlike the byte-by-byte integers.
  std::memcpy(&d, ev.Value.data(), 8);
  return d;
}

void SetTempoEventValue(TBarEventRec& ev, double tempo) {
  CheckTempo(tempo);
  std::memcpy(ev.Value.data(), &tempo, 8);
}

int32_t BarEventValue(const TBarEventRec& ev) {
  const auto& a = ev.Value;
  switch (ev.Type) {
    case kEvPolyPressure:
    case kEvController:
    case kEvPartParam:
      return a[1];
    case kEvChannelPressure:
      return a[0];
    case kEvPitchBend:
      return (a[0] & 0x7F) | ((a[1] & 0x7F) << 7);
    case kEvDrumParam:
      return a[2];
    case kEvAutomation:
      return Le32(a, 2);
    case kEvProgram:
      return Le32(a, 0);
    case kEvTempo:
      // A tempo comes back as a whole number here; TempoEventValue gives the exact one.
      return RoundEven32(TempoEventValue(ev));
    default:
      return 0;
  }
}

// Known types without a parameter give 0, while deflt is returned only for types not listed here,
// so it tells the two cases apart.
int32_t BarEventParam(const TBarEventRec& ev, int32_t deflt) {
  const auto& a = ev.Value;
  switch (ev.Type) {
    case kEvPolyPressure:
    case kEvController:
    case kEvPartParam:
      return a[0];
    case kEvDrumParam:
      return (a[0] << 8) | a[1];
    case kEvAutomation:
      return a[0] | (a[1] << 8);
    case kEvChannelPressure:
    case kEvPitchBend:
    case kEvProgram:
    case kEvSysex:
    case kEvTempo:
      return 0;
    default:
      return deflt;
  }
}

int32_t BarEventPatchExtra(const TBarEventRec& ev) {
  return ev.Type == kEvProgram ? Le32(ev.Value, 4) : 0;
}

// Takes over the event and leaves cursor on it. A non-null cursor must be an event of this same
// bar, since the new event may be linked directly behind it.
void InsertBarEvent(barheadtyp* bar, TBarEventRec*& cursor, std::unique_ptr<TBarEventRec> owned) {
  TBarEventRec* ev = owned.release();
  // A new event goes in front of the events of its tick. A cursor at or
  // before that tick lets a run inserted in list order keep its order: the
  // walk starts after it. Otherwise the walk starts at the head.
  TBarEventRec** link = &bar->Events;
  // With events at ticks 0 and 96, a new 96 and no cursor goes before the old 96. A second new 96
  // then starts behind the first one and lands between it and the old event.
  if (cursor && cursor->Tick <= ev->Tick) link = &cursor->Next;
  while (*link && (*link)->Tick < ev->Tick) link = &(*link)->Next;
  ev->Next = *link;
  *link = ev;
  cursor = ev;
}

void UnlinkBarEvent(TBarEventRec* ev, TBarEventRec*& head) {
  for (TBarEventRec** p = &head; *p; p = &(*p)->Next)
    if (*p == ev) {
      *p = ev->Next;
      ev->Next = nullptr;
      return;
    }
}

// Here ev must be a separate variable, not bar->Events or a Next field: unlinking rewrites those,
// and the delete would then hit the following event. The event must be in this bar's list, as it
// is deleted even if the search does not find it.
void DeleteBarEvent(barheadtyp* bar, TBarEventRec*& ev) {
  if (!ev) return;
  UnlinkBarEvent(ev, bar->Events);
  DisposeBarEvent(ev);
  ev = nullptr;
}

// A null pointer or a length below 1 removes the data. Otherwise the old block stays until Init
// has run, so bytes pointing into it are still readable at that moment.
void SetBarEventData(TBarEventRec& ev, const void* bytes, int32_t length) {
  if (!bytes || length <= 0) {
    ev.Data.reset();
    return;
  }
  auto chunk = std::make_unique<TMemChunk>();
  chunk->Init(static_cast<size_t>(length), bytes);
  ev.Data = std::move(chunk);
}

void FreeBarEventData(TBarEventRec& ev) { ev.Data.reset(); }

const uint8_t* MemChunkDataOrNil(const TMemChunk* chunk) { return chunk ? chunk->Data() : nullptr; }
int32_t MemChunkSizeOrNil(const TMemChunk* chunk) {
  return chunk ? static_cast<int32_t>(chunk->Size()) : 0;
}

// Walks from first to the end of the chain and folds the part's bank controllers 0 and 32 into the
// old-style program events behind them. The bank state carries over from bar to bar, starting with
// the given values, so list order decides which bank a program gets. Events of other parts stay
// untouched.
void MergeBankSelectIntoPatches(barheadtyp* first, int32_t part, uint8_t bankMsb, uint8_t bankLsb) {
  uint32_t msb = bankMsb, lsb = bankLsb, top = 0;
  for (barheadtyp* bar = first; bar; bar = bar->Next) {
    TBarEventRec* ev = bar->Events;
    while (ev) {
      // Saved first, because the event may be deleted below.
      TBarEventRec* next = ev->Next;
      if (ev->Part == part) {
        if (ev->Type == kEvController && (BarEventParam(*ev, 0) == 0 || BarEventParam(*ev, 0) == 32)) {
          (BarEventParam(*ev, 0) == 0 ? msb : lsb) = static_cast<uint32_t>(BarEventValue(*ev));
          DeleteBarEvent(bar, ev);
        } else if (ev->Type == kEvProgram) {
          // A program event in the new form already contains its bank, which becomes the current
          // one for old-style events that follow.
          uint32_t w = static_cast<uint32_t>(BarEventValue(*ev));
          lsb = (w >> 8) & 0xFF;
          msb = (w >> 16) & 0xFF;
          top = w >> 24;
        } else if (ev->Type == kEvOldProgram) {
          // Read straight from the bytes, since BarEventValue gives 0 for this type, and before
          // SetBarEventValue clears them.
          uint32_t program = ev->Value[0];
          // The type has to change before the value is set, because packing goes by type. With
          // program 5, lsb 2, msb 1 and top 0 the stored word is 0x00010205.
          ev->Type = kEvProgram;
          SetBarEventValue(*ev, static_cast<int32_t>(program | (lsb << 8) | (msb << 16) | (top << 24)));
        }
      }
      ev = next;
    }
  }
}

}  // namespace quor
