/*
 * Keeps a flat array of typed references to song objects and answers questions about them by
 * walking the entries and switching on Kind. Object is untyped, and the static helpers cast it by
 * Kind alone, so the two must match. The selected state lives in the object and not in the entry:
 * adding an entry sets no flag, and setting a flag adds no entry, so a caller that selects
 * something has to do both. The queries by kind share a bit mask test, and ExtentOfKinds builds
 * its result from the ObjectRange of each matching entry.
 */
#include "song/GeneralMusObjArr.h"

#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/ControlInstances.h"
#include "song/IniValManager.h"
#include "song/Museq.h"
#include "song/NoteFlags.h"
#include "song/PassColl.h"
#include "song/PassageLimits.h"

namespace quor {

// No search for an equal entry is made here; a caller that wants each object once asks
// IndexOfObject first.
int32_t TGeneralMusObjArr::AddObject(uint8_t Kind, barheadtyp* Bar, int32_t Part, void* Object) {
  TMusObjRef ref{Kind, Bar, Part, Object};
  return Add(&ref);
}

// The first piece is added before the chain is followed, so an untied note gives one entry.
// NextTiePiece moves the bar and the note on together, which is how each entry gets its own bar.
// Pieces before FirstPiece are not added.
void TGeneralMusObjArr::AddTone(uint8_t Kind, barheadtyp* Bar, int32_t Part, void* FirstPiece) {
  auto* note = static_cast<TNoteRec*>(FirstPiece);
  do {
    AddObject(Kind, Bar, Part, note);
  } while (NextTiePiece(Bar, note));
}

int32_t TGeneralMusObjArr::IndexOfObject(uint8_t Kind, const barheadtyp* Bar, int32_t Part,
                                         const void* Object) const {
  // The casts drop const just to fill the probe's fields; the probe is compared and nothing is
  // written through it.
  const TMusObjRef probe{Kind, const_cast<barheadtyp*>(Bar), Part, const_cast<void*>(Object)};
  for (int32_t i = 0; i < Count(); ++i)
    if (SameMusObjRef(Item(i), probe)) return i;
  return -1;
}

bool TGeneralMusObjArr::SetObjectSelected(void* Object, uint8_t Kind, bool Flag) {
  // Entries without a record (the initial tempo's) have no flag to set here.
  if (!Object) return false;
  switch (Kind) {
    case mokPassage:
      SetPassageSelected(*static_cast<TPassage*>(Object), Flag);
      return true;
    case mokNote:
      SetNoteSelected(*static_cast<TNoteRec*>(Object), Flag);
      return true;
    case mokClip:
      // A clip passes the flag along its whole tie chain, whereas a note above sets the one record
      // given. To select a tied tone of notes, each piece has to be set.
      SetTieChainSelected(static_cast<TNoteRec*>(Object), Flag);
      return true;
    case mokBarEvent:
    case mokTempoEvent:
      SetBarEventSelected(*static_cast<TBarEventRec*>(Object), Flag);
      return true;
    case mokPartSymbol:
    case mokBarSymbol:
      SetSymbolSelected(*static_cast<TSymbolNode*>(Object), Flag);
      return true;
    case mokInitialValue:
      static_cast<TIniValRec*>(Object)->Selected = Flag;
      return true;
    case mokInitialTempo:
      static_cast<TinitialTempo*>(Object)->Selected = Flag;
      return true;
    case mokRest:
      SetRestSelected(*static_cast<TRestRec*>(Object), Flag);
      return true;
    case mokMarkRect: {
      auto& rect = *static_cast<TMarkRect*>(Object);
      // The rectangle has no flag, its coordinates are the state. Unsetting wipes them, so a later
      // call with True cannot bring the rectangle back and answers false.
      if (!Flag) {
        SetMarkRectUnset(rect);
        return true;
      }
      return !MarkRectUnset(rect);
    }
    default:
      return false;
  }
}

bool TGeneralMusObjArr::IsObjectSelected(const void* Object, uint8_t Kind) {
  if (!Object) return false;
  switch (Kind) {
    case mokPassage:
      return PassageSelected(*static_cast<const TPassage*>(Object));
    case mokNote:
    case mokClip:
      // Reads the flag of the given piece alone, for clips too; the chain is not followed.
      return NoteSelected(*static_cast<const TNoteRec*>(Object));
    case mokBarEvent:
    case mokTempoEvent:
      return BarEventSelected(*static_cast<const TBarEventRec*>(Object));
    case mokPartSymbol:
    case mokBarSymbol:
      return SymbolSelected(*static_cast<const TSymbolNode*>(Object));
    case mokInitialValue:
      return static_cast<const TIniValRec*>(Object)->Selected != 0;
    case mokInitialTempo:
      return static_cast<const TinitialTempo*>(Object)->Selected != 0;
    case mokRest:
      return RestSelected(*static_cast<const TRestRec*>(Object));
    case mokMarkRect:
      return Object && !MarkRectUnset(*static_cast<const TMarkRect*>(Object));
    default:
      return false;
  }
}

// Unlike the two flag methods, this does not test Object for null, so the kinds that are read here
// need a record. Tempo events and bar symbols fall to the default and answer 0.
int32_t TGeneralMusObjArr::PassageOfObject(const void* Object, uint8_t Kind) {
  switch (Kind) {
    case mokPassage:
      return static_cast<const TPassage*>(Object)->Key;
    case mokNote:
    case mokClip:
      return static_cast<const TNoteRec*>(Object)->PassageId;
    case mokBarEvent:
      return static_cast<const TBarEventRec*>(Object)->PassageId;
    case mokPartSymbol:
      return static_cast<const TSymbolNode*>(Object)->PassageId;
    default:
      return 0;
  }
}

// Notes and clips both pass the number along the tie chain, so the pieces of a tone stay in one
// passage. A passage itself is refused: its Key can be read through PassageOfObject but is not
// changed here. Object must not be null for the kinds handled.
bool TGeneralMusObjArr::SetPassageOfObject(void* Object, uint8_t Kind, int32_t Passage) {
  switch (Kind) {
    case mokNote:
    case mokClip:
      SetTieChainPassage(static_cast<TNoteRec*>(Object), Passage);
      return true;
    case mokBarEvent:
      static_cast<TBarEventRec*>(Object)->PassageId = Passage;
      return true;
    case mokPartSymbol:
      static_cast<TSymbolNode*>(Object)->PassageId = Passage;
      return true;
    default:
      return false;
  }
}

void TGeneralMusObjArr::ObjectRange(const void* Object, uint8_t Kind, int32_t BarIndex, const barheadtyp* Bar,
                                    TBarRange& Range) {
  switch (Kind) {
    case mokPassage:
      Range = GetPassageRange(*static_cast<const TPassage*>(Object));
      return;
    case mokNote:
    case mokClip: {
      // From the sounding start of the first piece to the sounding end of
      // the last, wherever along the chain the given piece lies.
      auto* bar = const_cast<barheadtyp*>(Bar);
      auto* note = const_cast<TNoteRec*>(static_cast<const TNoteRec*>(Object));
      ToneSoundingStart(bar, BarIndex, note, Range.StartBar, Range.StartTick);
      ToneSoundingEnd(bar, BarIndex, note, Range.EndBar, Range.EndTick);
      return;
    }
    case mokBarEvent:
    case mokTempoEvent: {
      const int32_t tick = static_cast<const TBarEventRec*>(Object)->Tick;
      // An event is a point, so start and end are the same position.
      Range = TBarRange{BarIndex, tick, BarIndex, tick};
      return;
    }
    case mokPartSymbol:
    case mokBarSymbol: {
      const int32_t tick = SymbolTick(Bar, *static_cast<const TSymbolNode*>(Object));
      Range = TBarRange{BarIndex, tick, BarIndex, tick};
      return;
    }
    case mokRest:
    case 13:
    case 16:
      // The whole bar with an inclusive end: a bar of 1920 ticks gives ticks 0 to 1919.
      Range = TBarRange{BarIndex, 0, BarIndex, BarLengthTicks(Bar) - 1};
      return;
    default:
      Range = TBarRange{0, 0, 0, 0};
  }
}

uint32_t TGeneralMusObjArr::KindMask() const {
  uint32_t mask = 0;
  for (int32_t i = 0; i < Count(); ++i)
    if (Item(i).Kind < 32) mask |= 1u << Item(i).Kind;
  return mask;
}

namespace {
// Kinds from 32 up match no mask, not even one with all bits set.
bool KindIn(uint32_t mask, uint8_t kind) { return kind < 32 && ((mask >> kind) & 1u); }
}  // namespace

void TGeneralMusObjArr::PartsOfKinds(uint32_t Mask, std::unique_ptr<TBigSet>& Parts) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (!KindIn(Mask, Item(i).Kind)) continue;
    // Without a match Parts stays as it came, possibly null, so callers must test it. A set passed
    // in keeps its members and is added to.
    if (!Parts) Parts = std::make_unique<TBigSet>(256);
    Parts->Include(Item(i).Part);
  }
}

bool TGeneralMusObjArr::ExtentOfKinds(uint32_t Mask, TBarRange& Range, TBigSet* Parts) const {
  Range = kEmptyBarRange;
  bool any = false;
  const barheadtyp* runBar = nullptr;
  int32_t runIndex = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    const TMusObjRef& ref = Item(i);
    if (!KindIn(Mask, ref.Kind)) continue;
    // The bar index is worked out once per run of entries in one bar.
    if (ref.Bar != runBar || i == 0) {
      runBar = ref.Bar;
      // Entries without a bar get index -1. That does no harm to passages, whose range comes from
      // their own record.
      runIndex = ref.Bar ? BarIndexOf(ref.Bar) : -1;
    }
    TBarRange r;
    ObjectRange(ref.Object, ref.Kind, runIndex, ref.Bar, r);
    // Start and end are widened separately, so they may come from different entries: bars 2 to 3
    // and bars 1 to 2 give 1 to 3.
    if (CompareBarRangeStart(r, Range) < 0) SetBarRangeStart(Range, r.StartBar, r.StartTick);
    if (CompareBarRangeEnd(r, Range) > 0) SetBarRangeEnd(Range, r.EndBar, r.EndTick);
    // The set is neither made nor emptied here, unlike in PartsOfKinds; the caller supplies it.
    if (Parts) Parts->Include(ref.Part);
    any = true;
  }
  return any;
}

std::unique_ptr<TControlInstanceCollection> TGeneralMusObjArr::ControllerKinds(bool IncludeInitial) const {
  auto kinds = std::make_unique<TControlInstanceCollection>();
  for (int32_t i = 0; i < Count(); ++i) {
    const TMusObjRef& ref = Item(i);
    // Bar and tempo events must carry a record, as it is read without a test; an initial value
    // without one is passed over.
    if (ref.Kind == mokBarEvent || ref.Kind == mokTempoEvent) {
      const auto* e = static_cast<const TBarEventRec*>(ref.Object);
      kinds->AddKey(e->Type, static_cast<uint16_t>(BarEventParam(*e, 0)));
    } else if (ref.Kind == mokInitialValue && IncludeInitial && ref.Object) {
      const auto* v = static_cast<const TIniValRec*>(ref.Object);
      kinds->AddKey(v->Category, v->Controller);
    }
  }
  return kinds;
}

}  // namespace quor
