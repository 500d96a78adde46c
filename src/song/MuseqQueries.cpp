// Song queries: note walks, clef updates, clip extents, pitch ranges,
// spanning symbols, text-line nodes, rehearsal-mark search and the
// rebuilding of a part's controller instances.
#include <cstring>

#include "song/BarMath.h"
#include "song/Museq.h"
#include "song/NoteFlags.h"
#include "song/NrpnTables.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/PlayerServices.h"
#include "song/SongQueries.h"
#include "song/SystemsManager.h"

namespace quor {

namespace {

constexpr uint8_t kSymClefChange = 40;
constexpr uint8_t kSymTextLine = 120;

// Notes of a part in one bar, without continuation pieces, with their
// place in the list.
template <class F>
void ForEachStartingNote(barheadtyp* bar, int32_t part, F&& f) {
  // The index also counts the continuation pieces that are skipped, so it can be compared with
  // what ListIndexOf returns. A false from f ends the walk.
  int32_t index = 0;
  for (TNoteRec* n = PartFirstNote(bar, part); n; n = n->Next, ++index)
    if (!n->TiePrev && !f(n, index)) return;
}

// A note that is not in the part's list yields the length of the list, which is larger than any
// index in it.
int32_t ListIndexOf(barheadtyp* bar, int32_t part, const TNoteRec* note) {
  int32_t i = 0;
  for (TNoteRec* n = PartFirstNote(bar, part); n && n != note; n = n->Next) ++i;
  return i;
}

// The walk stops at the first starting note in the list, then EarliestNoteAtStart picks among the
// notes sharing its notated start, because a later one in the list may sound sooner. A bar that is
// empty or holds just continuation pieces gives null.
TNoteRec* FirstNoteOfBar(barheadtyp* bar, int32_t part) {
  TNoteRec* first = nullptr;
  ForEachStartingNote(bar, part, [&](TNoteRec* n, int32_t) {
    first = n;
    return false;
  });
  return first ? EarliestNoteAtStart(bar, first, part) : nullptr;
}

// The length is the first four bytes of the node's data, copied with memcpy because the buffer
// need not be aligned for an int32_t. Missing or shorter data counts as length 0.
int32_t SymbolLengthTicks(const TSymbolNode& node) {
  if (!node.Data || node.Data->Size() < 4) return 0;
  int32_t v;
  std::memcpy(&v, node.Data->Data(), 4);
  return v;
}

}  // namespace

// ---- Note walks ---------------------------------------------------------------

namespace {

// The first note in the order (sounding start, list position) among the
// notes with note's notated start; with after set, the first one after note.
TNoteRec* FirstInStartOrder(barheadtyp* bar, const TNoteRec* note, int32_t part, bool after) {
  const int32_t start = NoteStartTicks(bar, *note);
  const int32_t sound = NoteSoundStartTicks(bar, *note);
  const int32_t index = after ? ListIndexOf(bar, part, note) : 0;
  TNoteRec* best = nullptr;
  int32_t bestSound = 0;
  // Take A, B and C in list order with one notated start and sounding starts 10, 0 and 10. The
  // search without after finds B; asked for the successor of B it finds A, after A it finds C by
  // the larger index, and after C nothing is left. Repeated calls thus visit the whole chord once,
  // ties included.
  ForEachStartingNote(bar, part, [&](TNoteRec* n, int32_t i) {
    if (NoteStartTicks(bar, *n) != start) return true;
    const int32_t s = NoteSoundStartTicks(bar, *n);
    // Notes come in list order: on equal sounding starts the first one wins.
    if ((!after || s > sound || (s == sound && i > index)) && (!best || s < bestSound)) {
      best = n;
      bestSound = s;
    }
    return true;
  });
  return best;
}

}  // namespace

// Null is accepted here and passed on as null; NextNoteAtSameStart and EarliestNoteAfter read the
// note at once and need a real one.
TNoteRec* EarliestNoteAtStart(barheadtyp* bar, const TNoteRec* note, int32_t part) {
  return note ? FirstInStartOrder(bar, note, part, false) : nullptr;
}

TNoteRec* NextNoteAtSameStart(barheadtyp* bar, const TNoteRec* note, int32_t part) {
  return FirstInStartOrder(bar, note, part, true);
}

// Looks forward from note for the first starting note with another notated start, then lets
// EarliestNoteAtStart choose within that new chord. Null means that the bar has no later chord,
// and the caller has to go on to the next bar.
TNoteRec* EarliestNoteAfter(barheadtyp* bar, const TNoteRec* note, int32_t part) {
  const int32_t start = NoteStartTicks(bar, *note);
  for (TNoteRec* n = note->Next; n; n = n->Next)
    if (!n->TiePrev && NoteStartTicks(bar, *n) != start) return EarliestNoteAtStart(bar, n, part);
  return nullptr;
}

// Works as a cursor: a null note starts at firstBar, while with a note given firstBar is ignored
// and bar must be the bar holding that note. Both references are written just on success, so after
// a false they still name the old position.
bool Museq_A::NextPartNote(int32_t firstBar, int32_t part, barheadtyp*& bar, TNoteRec*& note) {
  barheadtyp* b = bar;
  TNoteRec* n = nullptr;
  if (!note) {
    b = BarByIndex(firstBar);
    if (!b) return false;
    n = FirstNoteOfBar(b, part);
  } else {
    // The rest of the chord comes before any later start in the bar. Swapping the two steps would
    // skip chord notes.
    n = NextNoteAtSameStart(b, note, part);
    if (!n) n = EarliestNoteAfter(b, note, part);
  }
  // Bars without a starting note for the part are passed over until one is found or the song ends.
  while (!n) {
    b = b->Next;
    if (!b) return false;
    n = FirstNoteOfBar(b, part);
  }
  bar = b;
  note = n;
  return true;
}

// Both arguments are moved along the tie chain, so the bar can change together with the note.
// Callers that still need their own position must pass copies.
void Museq_A::FirstTiePiece(barheadtyp*& bar, TNoteRec*& note) {
  while (PrevTiePiece(bar, note)) {
  }
}

void Museq_A::LastTiePiece(barheadtyp*& bar, TNoteRec*& note) {
  while (NextTiePiece(bar, note)) {
  }
}

// ---- Clefs ----------------------------------------------------------------------

uint8_t DefaultClef(int32_t staffKind, int32_t staff) {
  // The staff number matters just for a grand staff, whose staff 2 gets the same code 4 as a bass
  // staff. Kinds not listed give 0.
  switch (staffKind) {
    case kStaffTreble: return 1;
    case kStaffGrand: return staff == 2 ? 4 : 1;
    case kStaffBass: return 4;
    case kStaffAlto: return 2;
    case kStaffTenor: return 3;
    default: return 0;
  }
}

// Keeps the list of the staff sorted by key. A record whose key equals one already there goes in
// front of it. The lists own the record and the returned pointer merely refers to it; a staff the
// part does not have gives null and inserts nothing.
TClefChangeRec* Museq_A::InsertClefChange(int32_t part, int32_t staff, int32_t key, int32_t y, uint8_t code,
                                          bool flag, bool selected, TClefChangeLists& lists) {
  const int32_t kind = Parts ? Parts->StaffKindOf(part) : kStaffTreble;
  const int32_t staves = kind == kStaffGrand ? 2 : 1;
  if (staff > staves) return nullptr;
  const size_t s = staff == 2 ? 1 : 0;
  auto rec = std::make_unique<TClefChangeRec>();
  // Code 0 stands for the default clef of the staff, so it is resolved before ClefStep sees the
  // record.
  rec->Code = code == 0 ? DefaultClef(kind, staff) : code;
  rec->Y = y;
  rec->Key = key;
  SetClefRecBit4(rec->Flags, flag);
  SetClefRecBit1(rec->Flags, selected);
  auto& list = lists[s];
  auto at = list.begin();
  while (at != list.end() && (*at)->Key < key) ++at;
  return list.insert(at, std::move(rec))->get();
}

// On entry current holds the clefs in force at the start of the bar, on return those at its end.
// The bars therefore have to be processed in song order, with the same array handed on.
void Museq_A::ClefStep(barheadtyp* bar, int32_t part, int32_t kind, std::array<uint8_t, 2>& current) {
  const int32_t staves = kind == kStaffGrand ? 2 : 1;
  TClefChangeLists lists;
  // The sort key is the beat position in tenths of a beat plus 100, so beat position 1.5 becomes
  // 115 and slightly negative positions still give positive keys.
  for (TSymbolNode* n : ListOf(PartFirstSymbol(bar, part)))
    if (n->Kind == kSymClefChange)
      InsertClefChange(part, ClefDataStaff(n->Data.get()), RoundEven32(n->BeatPos * 10) + 100, n->Y,
                       ClefDataCode(n->Data.get()), true, SymbolSelected(*n), lists);
  for (int32_t staff = 1; staff <= staves; ++staff) {
    const size_t s = static_cast<size_t>(staff - 1);
    // The flag records the clef at the start of the bar, so it must be stored before the bar's own
    // changes are applied.
    SetPartBarFlag(bar, part, staff, current[s]);
    const auto& list = lists[s];
    // Codes up to 4 replace the clef, and the last of them in key order wins. Higher codes modify
    // the clef and are handled below.
    int lastClef = -1;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->Code <= 4) lastClef = static_cast<int>(i);
    if (lastClef >= 0) current[s] = list[static_cast<size_t>(lastClef)]->Code;
    // Changes behind the last clef affect the octave bits alone, and just the final one counts.
    // The mask first drops an old octave bit: a clef 3 followed by code 16 gives 3 | 16 = 19, and
    // a later code 8 turns that into 3 | 8 = 11. A trailing code other than 8 or 16 leaves the
    // plain clef. With no clef set so far, the default clef of the staff takes the octave bit.
    if (static_cast<int>(list.size()) - 1 > lastClef) {
      current[s] &= 7;
      const uint8_t octave = list.back()->Code;
      if (octave == 8 || octave == 16)
        current[s] = static_cast<uint8_t>((current[s] ? current[s] : DefaultClef(kind, staff)) | octave);
    }
  }
}

// Recomputes the part from the head of the song. The walk starts with 0 for both staves, so bars
// up to the first change keep 0 as their flag.
void Museq_A::UpdateClefs(int32_t part) {
  const int32_t kind = Parts ? Parts->StaffKindOf(part) : kStaffTreble;
  std::array<uint8_t, 2> current{0, 0};
  for (barheadtyp* bar = Head; bar; bar = bar->Next) ClefStep(bar, part, kind, current);
}

// Recomputes first to last without walking the whole song, and goes on behind last as long as the
// changes still have an effect. It needs a valid first, and correct flags in the bar before it.
void Museq_A::UpdateClefsOfBars(int32_t part, barheadtyp* first, barheadtyp* last) {
  const int32_t kind = Parts ? Parts->StaffKindOf(part) : kStaffTreble;
  const int32_t staves = kind == kStaffGrand ? 2 : 1;
  std::array<uint8_t, 2> current{0, 0};
  // The clefs in force at first: those at its predecessor's start carried
  // through the predecessor's changes.
  if (barheadtyp* prev = first->Prev) {
    current = {PartBarFlag(prev, part, 1), PartBarFlag(prev, part, 2)};
    ClefStep(prev, part, kind, current);
  }
  bool inside = true;
  for (barheadtyp* bar = first; bar; bar = bar->Next) {
    // Behind last, a bar whose stored flags equal the clefs carried into it would give the same
    // results again, and so would the bars after it.
    if (!inside) {
      bool same = true;
      for (int32_t staff = 1; staff <= staves; ++staff)
        same = same && PartBarFlag(bar, part, staff) == current[static_cast<size_t>(staff - 1)];
      if (same) return;  // from here on everything is as it was
    }
    ClefStep(bar, part, kind, current);
    // Cleared after the step, so that last itself is recomputed whatever its flags say.
    if (bar == last) inside = false;
  }
}

void Museq_A::UpdateAllClefs() {
  if (!Parts) return;
  for (int i = 0; i < Parts->Count(); ++i) UpdateClefs(Parts->PartAt(i)->Key);
}

// ---- Clip sets ------------------------------------------------------------------

bool TBarElemPairArr::GetEntry(int32_t index, TBarElemPair& entry) const {
  // An index out of range leaves entry untouched.
  if (index < 0 || index >= Count()) return false;
  entry = entries_[static_cast<size_t>(index)];
  return true;
}

bool TBarElemPairArr::GetExtent(TBarRange& range) const {
  // The start begins at the largest bar number so that the first entry replaces it. With no
  // entries this placeholder stays in range and the result is false, so callers must test the
  // result first.
  range = {INT32_MAX, 0, 0, 0};
  for (const TBarElemPair& e : entries_) {
    const int32_t startBar = BarIndexOf(e.Bar), startTick = NoteStartTicks(e.Bar, *e.Note);
    barheadtyp* lastBar = e.Bar;
    TNoteRec* last = e.Note;
    // A tied note reaches to the end of its last piece, which may lie in a later bar than the
    // entry.
    while (NextTiePiece(lastBar, last)) {
    }
    const int32_t endBar = BarIndexOf(lastBar), endTick = NoteEndTicks(lastBar, *last);
    if (detail::CompareBarTick(startBar, startTick, range.StartBar, range.StartTick) < 0) SetBarRangeStart(range, startBar, startTick);
    if (detail::CompareBarTick(range.EndBar, range.EndTick, endBar, endTick) < 0) SetBarRangeEnd(range, endBar, endTick);
  }
  return !entries_.empty();
}

// ---- Other queries ----------------------------------------------------------------

bool PitchRangeOfPart(barheadtyp* bar, int32_t count, int32_t part, int32_t& lowest, int32_t& highest) {
  // Widens the limits passed in and does not set them, so the caller has to start with, say, 127
  // for lowest and 0 for highest. False means that no note was seen and both are unchanged.
  bool seen = false;
  for (int32_t i = 0; bar && i < count; ++i, bar = bar->Next)
    for (TNoteRec* n : ListOf(PartFirstNote(bar, part))) {
      lowest = std::min<int32_t>(lowest, n->Pitch);
      highest = std::max<int32_t>(highest, n->Pitch);
      seen = true;
    }
  return seen;
}

int32_t NodeTick(const TSymbolNode& node, const barheadtyp* bar, bool byKind) {
  if (!byKind) return BeatToTick(bar, node.BeatPos);
  // With byKind set, the beat position counts for the kinds in the next test alone. Kind 102 sits
  // on the bar's first tick for subkind 'Y' and otherwise on its last one, 1919 in a bar of 1920
  // ticks; other kinds get 0.
  const uint8_t k = node.Kind;
  if ((k >= 1 && k <= 15) || k == 105 || k == 108 || k == 109) return BeatToTick(bar, node.BeatPos);
  if (k == 102) return node.SubKind == 'Y' ? 0 : BarLengthTicks(bar) - 1;
  return 0;
}

// With centimetres chosen, 5.08 becomes 2 inches. Without shell services the value passes through
// unchanged, and InchesToDisplayLength mirrors both cases.
double DisplayLengthToInches(double x) {
  IShellServices* shell = ShellServices();
  return shell && shell->DistanceInCentimetres() ? x / 2.54 : x;
}

double InchesToDisplayLength(double x) {
  IShellServices* shell = ShellServices();
  return shell && shell->DistanceInCentimetres() ? x * 2.54 : x;
}

bool Museq_A::SpanningNodeReaches(int32_t barsBack, int32_t part, barheadtyp* bar) const {
  if (!bar) return false;
  // Looks at bar itself and up to barsBack bars before it. The comparison is inclusive: a node at
  // tick 200 of a bar starting at 1000, with length 800, ends at 2000 and still reaches a bar that
  // starts at 2000.
  barheadtyp* b = bar;
  for (int32_t i = 0; b && i <= barsBack; ++i, b = b->Prev)
    for (TSymbolNode* n : ListOf(PartFirstSymbol(b, part)))
      if ((n->Kind == 41 || n->Kind == 42) &&
          b->StartTick + SymbolTick(b, *n) + SymbolLengthTicks(*n) >= bar->StartTick)
        return true;
  return false;
}

int32_t Museq_A::LyricLineOffset(int32_t line) const {
  if (!Attributes) return 0;
  return (line * Attributes->LyricLineDist + Attributes->LyricDistToStaff) * 3;
}

void Museq_A::SetInitialTempoMarked(bool flag) {
  if (InitialTempo) InitialTempo->Marked = flag ? 1 : 0;
}

// Start and end are the same position, so the passage asked for has no length. Bar-level kinds,
// and a song without passages, get id 0.
int32_t Museq_A::EnsurePassageAt(barheadtyp* bar, int32_t part, uint8_t kind, double beatPos) {
  if (IsBarLevelSymbolKind(kind) || !Passages) return 0;
  const int32_t index = BarIndex(bar);
  const int32_t tick = BeatToTick(bar, beatPos);
  return Passages->PlacePassage(*this, part, index, tick, index, tick, nullptr);
}

int32_t Museq_A::EnsureTextLineNode(barheadtyp* bar, int32_t part, int32_t line) {
  for (TSymbolNode* n : ListOf(PartFirstSymbol(bar, part)))
    if (n->Kind == kSymTextLine && n->SubKind + 2 == line) return n->Y;
  auto node = NewSymbolNode(false);
  node->Y = (line - 1) * 40;
  node->BeatPos = -5.0;
  node->Kind = kSymTextLine;
  node->SubKind = static_cast<uint8_t>(line - 2);
  node->PassageId = EnsurePassageAt(bar, part, kSymTextLine, node->BeatPos);
  TPartBarSlot* slot = PartSlot(bar, part, true);
  // The node becomes the head of the part's symbol list, which takes over ownership through
  // release.
  node->Next = slot->FirstSymbol;
  slot->FirstSymbol = node.release();
  return slot->FirstSymbol->Y;
}

// The result can be useful even when false is returned: it then names the neighbouring bar in the
// search direction. Going forwards from the last bar leaves it untouched, and going backwards from
// the first bar gives the start of that bar.
bool Museq_A::NextRehearsalMark(const TBarPos& pos, bool backwards, TBarPos& result) {
  if (!pos.Bar) return false;
  if (!backwards) {
    int32_t index = pos.BarIndex + 1;
    for (barheadtyp* b = pos.Bar->Next; b; b = b->Next, ++index)
      if (b->RehearsalMark) {
        result = {index, 0, b};
        return true;
      }
    if (pos.Bar->Next) result = {pos.BarIndex + 1, 0, pos.Bar->Next};
    return false;
  }
  // The mark of the current bar counts as earlier just when the position is past the bar's start.
  // At tick 0 it is skipped, so that repeated backward steps move on.
  if (pos.Tick > 0 && pos.Bar->RehearsalMark) {
    result = {pos.BarIndex, 0, pos.Bar};
    return true;
  }
  int32_t index = pos.BarIndex - 1;
  for (barheadtyp* b = pos.Bar->Prev; b; b = b->Prev, --index)
    if (b->RehearsalMark) {
      result = {index, 0, b};
      return true;
    }
  result = pos.Bar->Prev ? TBarPos{pos.BarIndex - 1, 0, pos.Bar->Prev} : TBarPos{pos.BarIndex, 0, pos.Bar};
  return false;
}

// RenderStartState looks up the event in force for the entries of this list and no others. It
// therefore has to be rebuilt when events of a new type or first parameter enter the part.
void Museq_A::RebuildControlInstances(int32_t part) {
  TSinglePartData* p = Parts ? Parts->FindPart(part) : nullptr;
  if (!p) return;
  p->Controllers.Clear();
  for (barheadtyp* bar = Head; bar; bar = bar->Next)
    for (TBarEventRec* ev : ListOf(bar->Events))
      if (ev->Part == part)
        p->Controllers.AddKey(ev->Type, static_cast<uint16_t>(BarEventParam(*ev, 0)));
}

}  // namespace quor
