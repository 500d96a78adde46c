// Marking a region of the song, collecting it for the transform dialogs,
// copying it into a separate chain and deleting it.
#include <algorithm>
#include <climits>
#include <vector>

#include "base/LangTable.h"
#include "song/BarMath.h"
#include "song/ControlInstances.h"
#include "song/GeneralMusObjArr.h"
#include "song/IniValManager.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/PassageLimits.h"
#include "song/RegionCollection.h"
#include "song/Sequence_B.h"
#include "song/SongQueries.h"
#include "song/UndoStack.h"

namespace quor {

namespace {

constexpr uint32_t KindBit(int32_t kind) { return 1u << kind; }

// Calls f once per member of the set. Next moves v on in place and turns negative when no member
// is left, so the walk starts at -1 to let member 0 be found.
template <class F>
void ForEachMember(const TBigSet& set, F&& f) {
  for (int32_t v = -1; set.Next(v) >= 0;) f(v);
}

// Compares truth values, not numbers: a value of 0 picks the unmarked objects, and 1 or 2 both
// pick the marked ones. The delete routines use this to run either way round.
bool MarkedIs(bool flag, uint8_t value) { return flag == (value != 0); }

// The object's marked flag.
void SetObjectMarked(void* object, int32_t kind, bool on) {
  // Just these six kinds carry their mark in a bar's object record. Passages, initial values and
  // the initial tempo fall through to the default, so their marks have to be set and cleared by
  // separate code.
  switch (kind) {
    case mokNote:
    case mokClip:
      SetNoteMarked(*static_cast<TNoteRec*>(object), on);
      break;
    case mokBarEvent:
    case mokTempoEvent:
      SetBarEventMarked(*static_cast<TBarEventRec*>(object), on);
      break;
    case mokPartSymbol:
    case mokBarSymbol:
      SetSymbolMarked(*static_cast<TSymbolNode*>(object), on);
      break;
    default:
      break;
  }
}

}  // namespace

// ---- Row tables -------------------------------------------------------------

void TChanPosArr::AddRow(int32_t Part, uint8_t PartKind) {
  TChanPos e{Part, PartKind};
  Add(&e);
}

// An index outside the table yields a default-built row instead of failing. Rows are stored as raw
// bytes, so they are copied out with memcpy and the caller gets its own copy.
TChanPos TChanPosArr::GetItem(int32_t Index) const {
  TChanPos e;
  if (Index >= 0 && Index < Count()) std::memcpy(&e, ItemAddress(Index), sizeof e);
  return e;
}

void TChanDirectArr::AddPair(int32_t SourcePart, int32_t TargetPart) {
  TChanDirect e{SourcePart, TargetPart};
  Add(&e);
}

TChanDirect TChanDirectArr::GetPair(int32_t Index) const {
  TChanDirect e;
  if (Index >= 0 && Index < Count()) std::memcpy(&e, ItemAddress(Index), sizeof e);
  return e;
}

// Linear search in which the first pair with the given source wins. Without a pair, Target becomes
// Part itself and the result is false, so a caller may use Target without looking at the result.
bool TChanDirectArr::TargetOf(int32_t Part, int32_t& Target) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TChanDirect e = GetPair(i);
    if (e.SourcePart == Part) {
      Target = e.TargetPart;
      return true;
    }
  }
  Target = Part;
  return false;
}

// ---- Marking and collecting ---------------------------------------------------

void Museq_B::InitMarkContext(TMarkContext& C, const TMarkRect* Rect, uint32_t KindFlags, TMarkStruc& Struc,
                              const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart) {
  // Prepares both the context and Struc for one pass. The context keeps pointers into Struc,
  // including the passage filter, so Struc has to outlive it and must not be replaced during the
  // pass.
  C = TMarkContext{};
  C.Struc = &Struc;
  C.PartToRow = PartToRow;
  C.RowToPart = RowToPart;
  C.HasRect = Rect != nullptr;
  Struc.StartTickOffset = Struc.EndTickOffset = 0;
  if (Rect) {
    Struc.FirstBar = Rect->FirstBar;
    Struc.FirstRow = Rect->FirstRow;
    Struc.LastBar = Rect->LastBar;
    Struc.LastRow = Rect->LastRow;
    // A rectangle counts as a present kind of its own, so a pass over an empty rectangle still
    // reports success and has valid bounds to convert into offsets.
    C.KindsPresent = KindBit(mokMarkRect);
    barheadtyp* first = BarByIndex(Rect->FirstBar);
    barheadtyp* last = BarByIndex(Rect->LastBar);
    C.MinTick = first ? first->StartTick : 0;
    // The upper tick is inclusive. A last bar starting at 1920 with a length of 960 gives 1920 +
    // 960 - 1 = 2879, not 2880, which already belongs to the next bar.
    C.MaxTick = last ? last->StartTick + BarLengthTicks(last) - 1 : 0;
  } else {
    // Inverted bounds, ready for the min and max folding in ExtendMarkContext: the first object
    // found replaces them. If nothing is found, FirstRow stays above LastRow and FillMarkStruc
    // adds no rows.
    Struc.FirstBar = Struc.FirstRow = INT32_MAX;
    Struc.LastBar = Struc.LastRow = 0;
  }
  Struc.MarkedParts.Clear();
  Struc.SelectedPassages.Clear();
  if ((KindFlags & KindBit(mokPassage)) && Passages) {
    // The filter is set even if no passage turns out to be selected. TakeObject then tests against
    // an empty set, and RunMarkPass loops over nothing.
    C.PassageFilter = &Struc.SelectedPassages;
    Passages->ForEach([&](TPassage& p) {
      if (!PassageSelected(p)) return;
      Struc.SelectedPassages.Include(p.Key);
      barheadtyp* sb = BarByIndex(p.StartBar);
      barheadtyp* eb = BarByIndex(p.EndBar);
      // The passage's ticks count from its start bar and end bar respectively, so each is added to
      // its own bar's song position. A missing bar counts as position 0.
      const int64_t lo = (sb ? sb->StartTick : 0) + p.StartTick;
      const int64_t hi = (eb ? eb->StartTick : 0) + p.EndTick;
      ExtendMarkContext(C, mokPassage, p.Part, p.StartBar, lo, p.EndBar, hi);
    });
  }
}

// Widens the region so that it covers one more object; it never shrinks it. The ticks are absolute
// song positions, because objects from different bars have to be compared; FillMarkStruc turns
// them into bar offsets at the end.
void Museq_B::ExtendMarkContext(TMarkContext& C, int32_t Kind, int32_t Part, int32_t FirstBar, int64_t LowTick,
                                int32_t LastBar, int64_t HighTick) {
  if (Kind < 32) C.KindsPresent |= KindBit(Kind);
  C.MinTick = std::min(C.MinTick, LowTick);
  C.MaxTick = std::max(C.MaxTick, HighTick);
  TMarkStruc& s = *C.Struc;
  // These three kinds belong to the whole song, so they widen the bars and ticks but leave the
  // rows and the part set alone. For the others the row may be -1 when no row function is given.
  if (Kind != mokBarSymbol && Kind != mokTempoEvent && Kind != mokInitialTempo) {
    const int32_t row = C.PartToRow ? C.PartToRow(Part) : -1;
    s.FirstRow = std::min(s.FirstRow, row);
    s.LastRow = std::max(s.LastRow, row);
    s.MarkedParts.Include(Part);
  }
  s.FirstBar = std::min(s.FirstBar, FirstBar);
  s.LastBar = std::max(s.LastBar, LastBar);
}

void Museq_B::TakeObject(TMarkContext& C, barheadtyp* Bar, int32_t Part, int32_t BarIndex, void* Object,
                         int32_t Kind, bool Collect) {
  // Inside a rectangle everything the walk delivers is taken. Without one, an object must be
  // selected itself or, for the kinds from mokNote to mokPartSymbol, belong to a selected passage.
  if (!C.HasRect) {
    bool take = TGeneralMusObjArr::IsObjectSelected(Object, static_cast<uint8_t>(Kind));
    if (!take && Kind >= mokNote && Kind <= mokPartSymbol && C.PassageFilter)
      take = C.PassageFilter->Contains(TGeneralMusObjArr::PassageOfObject(Object, static_cast<uint8_t>(Kind)));
    if (!take) return;
  }
  int64_t lo = 0, hi = 0;
  switch (Kind) {
    case mokNote:
    case mokClip: {
      // Notes and clips widen the region by their sounding span, not by their written position, so
      // start and end offsets count. The other kinds are points, with the low and high tick equal.
      const auto& n = *static_cast<TNoteRec*>(Object);
      lo = Bar->StartTick + NoteSoundStartTicks(Bar, n);
      hi = Bar->StartTick + NoteSoundEndTicks(Bar, n);
      break;
    }
    case mokBarEvent:
    case mokTempoEvent:
      lo = hi = Bar->StartTick + static_cast<TBarEventRec*>(Object)->Tick;
      break;
    case mokPartSymbol:
    case mokBarSymbol:
      lo = hi = Bar->StartTick + NodeTick(*static_cast<TSymbolNode*>(Object), Bar, true);
      break;
    default:
      return;
  }
  // The region grows before the object is handled, in both modes. Collecting leaves the object's
  // mark untouched, while marking writes the flag that the later delete and copy steps read.
  ExtendMarkContext(C, Kind, Part, BarIndex, lo, BarIndex, hi);
  if (Collect)
    C.Objects->AddObject(static_cast<uint8_t>(Kind), Bar, Part, Object);
  else
    SetObjectMarked(Object, Kind, true);
}

// Runs once, after the last ExtendMarkContext, because both the offsets and the row table depend
// on the final bounds.
void Museq_B::FillMarkStruc(TMarkContext& C) {
  TMarkStruc& s = *C.Struc;
  if (C.KindsPresent) {
    barheadtyp* first = BarByIndex(s.FirstBar);
    barheadtyp* last = BarByIndex(s.LastBar);
    // Offsets count from the start of the first and last bar. With a first bar at 3840 and a
    // lowest tick of 4000, StartTickOffset is 160. With no kind present the offsets stay at the 0
    // set by InitMarkContext.
    s.StartTickOffset = static_cast<int32_t>(C.MinTick - (first ? first->StartTick : 0));
    s.EndTickOffset = static_cast<int32_t>(C.MaxTick - (last ? last->StartTick : 0));
  }
  s.Rows.Clear();
  // Starts at 0 because FirstRow can be -1 for a part without a row. The 64-bit counter keeps
  // ++row from overflowing if LastRow is INT32_MAX. Rows without a part still get an entry, so
  // table positions keep matching the rows on screen.
  for (int64_t row = std::max(s.FirstRow, 0); row <= s.LastRow; ++row) {
    const int32_t part = C.RowToPart ? C.RowToPart(static_cast<int32_t>(row)) : -1;
    if (part < 0)
      s.Rows.AddRow(-1, 2);
    else
      s.Rows.AddRow(part, Parts ? Parts->PartKindOf(part) : static_cast<uint8_t>(kPartMidi));
  }
}

bool Museq_B::RunMarkPass(const TMarkRect* Rect, uint32_t KindFlags, TMarkStruc& Struc,
                          const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart, uint32_t& KindsPresent,
                          TGeneralMusObjArr* Objects) {
  // One pass serves both uses: with Objects null it sets marks, otherwise it adds the objects to
  // the array. The order is fixed: set up the bounds, walk the objects, add the initial tempo and
  // values, then fill in Struc.
  TMarkContext c;
  InitMarkContext(c, Rect, KindFlags, Struc, PartToRow, RowToPart);
  c.Objects = Objects;
  const bool collect = Objects != nullptr;
  if (collect && c.PassageFilter)
    ForEachMember(Struc.SelectedPassages, [&](int32_t key) {
      if (TPassage* p = Passages->FindPassage(key)) Objects->AddObject(mokPassage, nullptr, p->Part, p);
    });
  TBigSet parts(64);
  // Without a rectangle the bar range is open and the parts are those with a row in PartToRow, so
  // a selection in a part that is not shown is left out. If PartToRow is empty, no part is walked
  // at all.
  int32_t first = 0, last = INT32_MAX;
  if (Rect) {
    // A row without a part is never walked: part -1 is every bar's scratch slot.
    for (int32_t row = Rect->FirstRow; row <= Rect->LastRow; ++row) {
      const int32_t part = RowToPart ? RowToPart(row) : -1;
      if (part >= 0) parts.Include(part);
    }
    first = Rect->FirstBar;
    last = Rect->LastBar;
  } else if (Parts) {
    Parts->ForEach([&](TSinglePartData& p) {
      if (PartToRow && PartToRow(p.Key) != -1) parts.Include(p.Key);
    });
  }
  ForEachObject(first, last, parts, static_cast<int32_t>(KindFlags),
                [&](barheadtyp* bar, int32_t part, int32_t index, void* object, int32_t kind, intptr_t) {
                  TakeObject(c, bar, part, index, object, kind, collect);
                },
                0);
  // Not part of any bar, so ForEachObject does not deliver it. It must be selected even when a
  // rectangle is given, and taking it pulls the region back to bar 0.
  if ((KindFlags & KindBit(mokInitialTempo)) && InitialTempo && InitialTempo->Selected) {
    if (collect)
      Objects->AddObject(mokInitialTempo, nullptr, 0, nullptr);
    else
      InitialTempo->Marked = 1;
    ExtendMarkContext(c, mokInitialTempo, 0, 0, 0, 0, 0);
  }
  if ((KindFlags & KindBit(mokInitialValue)) && Lines && Lines->InitialValues.AnySelected()) {
    // Initial values belong to lines, not parts. The lines are gathered first, then each part on
    // such a line widens the region, so one value can bring in several parts and rows.
    TBigSet lines(64);
    Lines->InitialValues.ForEach([&](TIniValRec& v) {
      if (!v.Selected) return;
      if (collect)
        Objects->AddObject(mokInitialValue, nullptr, 0, &v);
      else
        v.Marked = 1;
      lines.Include(v.Line);
    });
    if (Parts)
      Parts->ForEach([&](TSinglePartData& p) {
        if (lines.Contains(p.Line)) ExtendMarkContext(c, mokInitialValue, p.Key, 0, 0, 0, 0);
      });
  }
  FillMarkStruc(c);
  KindsPresent = c.KindsPresent;
  return c.KindsPresent != 0;
}

bool Museq_B::MarkRegion(const TMarkRect* Rect, uint32_t KindFlags, TMarkStruc& Struc, const TPartToRowFn& PartToRow,
                         const TRowToPartFn& RowToPart, uint32_t& KindsPresent) {
  // Works on the marks themselves, which stay set afterwards. The caller has to delete or unmark
  // the objects before the next marking, or the old marks are picked up with the new ones.
  TEditGuard guard(*this);
  return RunMarkPass(Rect, KindFlags, Struc, PartToRow, RowToPart, KindsPresent, nullptr);
}

bool Museq_B::CollectForTransform(const TMarkRect* Rect, uint32_t KindFlags, TMarkStruc& Struc,
                                  const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart,
                                  uint32_t& KindsPresent, std::unique_ptr<TGeneralMusObjArr>& Objects) {
  // An array that is passed in is not emptied here, so a second call on the same array adds to
  // what it holds.
  if (!Objects) Objects = std::make_unique<TGeneralMusObjArr>(100);
  TDisplayGuard guard(*this);
  return RunMarkPass(Rect, KindFlags, Struc, PartToRow, RowToPart, KindsPresent, Objects.get());
}

bool Museq_B::MarkControllerEvents(uint8_t MarkValue, uint8_t EventType, int32_t ControllerKey, bool IncludeInitial,
                                   int32_t& FirstBar, int32_t& LastBar, TBigSet& PartSet, uint32_t& KindsPresent) {
  // Handles selected events and values of a single type and controller. MarkValue 0 clears the
  // marks instead, and KindsPresent still reports what was touched. PartSet is added to, not
  // cleared first.
  TEditGuard guard(*this);
  KindsPresent = 0;
  // Both bars stay -1 if no event in a bar matches. The result can still be true then, through an
  // initial tempo or initial value, so callers must test the bars separately.
  FirstBar = LastBar = -1;
  if (IncludeInitial) {
    if (EventType == kEvTempo) {
      if (InitialTempo && InitialTempo->Selected) {
        InitialTempo->Marked = MarkValue;
        KindsPresent |= KindBit(mokInitialTempo);
      }
    } else if (Parts && Lines) {
      Parts->ForEach([&](TSinglePartData& p) {
        if (p.Kind != kPartMidi && p.Kind != kPartAudio) return;
        TIniValRec* v = Lines->InitialValues.FindValue(p.Line, EventType, static_cast<uint16_t>(ControllerKey));
        if (!v || !v->Selected) return;
        v->Marked = MarkValue;
        KindsPresent |= KindBit(mokInitialValue);
        // The value applies to its line, so each part sharing the line is added. FindPartOnLine is
        // asked for n = 0, 1, 2 and so on until it returns null.
        for (int32_t n = 0; TSinglePartData* q = Parts->FindPartOnLine(p.Line, n); ++n) PartSet.Include(q->Key);
      });
    }
  }
  int32_t index = 0;
  for (barheadtyp* bar = Head; bar; bar = bar->Next, ++index)
    for (TBarEventRec* ev : ListOf(bar->Events)) {
      if (ev->Type != EventType || !BarEventSelected(*ev)) continue;
      // Compares the low 16 bits only: a key of 0x10007 matches an event whose first parameter is
      // 7.
      if ((BarEventParam(*ev, 0) & 0xFFFF) != (ControllerKey & 0xFFFF)) continue;
      SetBarEventMarked(*ev, MarkValue != 0);
      KindsPresent |= KindBit(EventType == kEvTempo ? mokTempoEvent : mokBarEvent);
      PartSet.Include(ev->Part);
      // Bars are visited in ascending order, so the first hit fixes FirstBar and each later hit
      // simply overwrites LastBar.
      if (FirstBar < 0) FirstBar = index;
      LastBar = index;
    }
  return KindsPresent != 0;
}

void Museq_B::MarkedNotesExtent(const TMarkStruc& Struc, TMarkedExtent& Extent, int32_t Value) {
  TDisplayGuard guard(*this);
  // Starts from a fresh extent, so with no marked notes the pitch, length and offset fields keep
  // their defaults. EndTick takes over the inclusive end that the marking pass computed.
  Extent = TMarkedExtent{};
  Extent.Value = Value;
  barheadtyp* first = BarByIndex(Struc.FirstBar);
  barheadtyp* last = BarByIndex(Struc.LastBar);
  Extent.StartTick = static_cast<int32_t>((first ? first->StartTick : 0) + Struc.StartTickOffset);
  Extent.EndTick = static_cast<int32_t>((last ? last->StartTick : 0) + Struc.EndTickOffset);
  auto offset = [&](int32_t o) {
    // Tracks the two directions apart: offsets of -12 and 30 give -12 as the most negative and 30
    // as the most positive, and 0 changes neither.
    if (o < 0) Extent.MostNegativeOffset = std::min(Extent.MostNegativeOffset, o);
    if (o > 0) Extent.MostPositiveOffset = std::max(Extent.MostPositiveOffset, o);
  };
  ForEachObject(Struc.FirstBar, Struc.LastBar, Struc.MarkedParts, KindBit(mokNote) | KindBit(mokClip),
                [&](barheadtyp* bar, int32_t, int32_t, void* object, int32_t, intptr_t) {
                  auto* n = static_cast<TNoteRec*>(object);
                  // A tone made of tied pieces is counted once, at its first piece. A marked piece
                  // further along the tie is skipped, so a tone whose first piece is unmarked or
                  // lies before FirstBar has no share in the extent.
                  if (!NoteMarked(*n) || n->TiePrev) return;
                  int32_t nominal = 0;
                  Extent.ShortestTone = std::min(Extent.ShortestTone, ToneLengthTicks(bar, n, nominal));
                  Extent.HighestPitch = std::max<int32_t>(Extent.HighestPitch, n->Pitch);
                  Extent.LowestPitch = std::min<int32_t>(Extent.LowestPitch, n->Pitch);
                  // The end of a tied tone lies in its last piece, so that piece's offsets count
                  // too. For an untied note it is the same record and is not looked at twice.
                  TNoteRec* lastPiece = n;
                  while (lastPiece->TieNext) lastPiece = lastPiece->TieNext;
                  offset(n->StartOffset);
                  offset(n->EndOffset);
                  if (lastPiece != n) {
                    offset(lastPiece->StartOffset);
                    offset(lastPiece->EndOffset);
                  }
                },
                0);
}

void Museq_B::MarkedPassages(const TBigSet& PartSet, int32_t FirstBar, int32_t Count, TBigSet& Set,
                             uint32_t KindFlags) {
  const uint32_t kinds = KindFlags & (KindBit(mokNote) | KindBit(mokClip) | KindBit(mokBarEvent) |
                                      KindBit(mokPartSymbol));
  // Done in 64 bits, because FirstBar + Count - 1 can exceed the int32 range: FirstBar 5 with
  // Count INT32_MAX is clamped to INT32_MAX, which means to the end of the song.
  const int64_t last = static_cast<int64_t>(FirstBar) + Count - 1;
  ForEachObject(FirstBar, static_cast<int32_t>(std::min<int64_t>(last, INT32_MAX)), PartSet,
                static_cast<int32_t>(kinds),
                [&](barheadtyp*, int32_t, int32_t, void* object, int32_t kind, intptr_t) {
                  bool marked = false;
                  if (kind == mokNote || kind == mokClip) marked = NoteMarked(*static_cast<TNoteRec*>(object));
                  if (kind == mokBarEvent) marked = BarEventMarked(*static_cast<TBarEventRec*>(object));
                  if (kind == mokPartSymbol) marked = SymbolMarked(*static_cast<TSymbolNode*>(object));
                  if (marked) Set.Include(TGeneralMusObjArr::PassageOfObject(object, static_cast<uint8_t>(kind)));
                },
                0);
}

std::unique_ptr<TBigSet> Museq_B::MarkedPassageSet(const TMarkStruc& Struc, uint32_t KindFlags) {
  // Joins the passages of the marked objects with those selected as a whole. It reads the marks,
  // so it has to run before the objects are deleted or unmarked.
  auto set = std::make_unique<TBigSet>(256);
  MarkedPassages(Struc.MarkedParts, Struc.FirstBar, Struc.LastBar - Struc.FirstBar + 1, *set, KindFlags);
  ForEachMember(Struc.SelectedPassages, [&](int32_t key) { set->Include(key); });
  return set;
}

void Museq_B::UnmarkRange(const TBigSet& PartSet, int32_t FirstBar, int32_t LastBar, uint32_t KindFlags) {
  TEditGuard guard(*this);
  // Resets the kinds SetObjectMarked knows, whatever their mark was before. Marks on initial
  // values and on the initial tempo remain and need their own reset, as in DeleteMarkedInRect.
  ForEachObject(FirstBar, LastBar, PartSet, static_cast<int32_t>(KindFlags),
                [&](barheadtyp*, int32_t, int32_t, void* object, int32_t kind, intptr_t) {
                  SetObjectMarked(object, kind, false);
                },
                0);
}

// ---- Deleting -----------------------------------------------------------------

void Museq_B::DeleteBarObjects(barheadtyp* Bar, const TBigSet& PartSet, uint32_t KindFlags, uint8_t MarkedValue,
                               TBigSet* ClefParts, bool InSong) {
  // Shared by the song and by copied chains. Objects whose mark equals MarkedValue go, so 0 keeps
  // the marked ones and drops the rest. The scratch slot, part -1, is skipped.
  for (int32_t part = -1; NextUsedPart(Bar, part);) {
    if (part < 0 || !PartSet.Contains(part)) continue;
    const uint8_t kind = Parts ? Parts->PartKindOf(part) : static_cast<uint8_t>(kPartMidi);
    // The part's kind decides which bit counts: mokNote for MIDI parts, mokClip for audio parts.
    // With just one of the bits set, notes in the other kind of part stay.
    const bool notes = (kind == kPartMidi && (KindFlags & KindBit(mokNote))) ||
                       (kind == kPartAudio && (KindFlags & KindBit(mokClip)));
    if (notes && kind == kPartAudio && InSong) {
      // Each marked run of a clip goes; what is left of the clip keeps
      // playing its own audio.
      for (bool again = true; again;) {
        // Splitting can change the note list, so the walk starts again from the first note after
        // each split. The loop ends when no matching piece is left, which relies on
        // SplitClipAtMarkChange removing at least one each time.
        again = false;
        for (TNoteRec* n : ListOf(PartFirstNote(Bar, part)))
          if (MarkedIs(NoteMarked(*n), MarkedValue)) {
            SplitClipAtMarkChange(MarkedValue, part, Bar, n);
            again = true;
            break;
          }
      }
    } else if (notes) {
      for (TNoteRec *n = PartFirstNote(Bar, part), *next; n; n = next) {
        // The successor is read before the delete, since the note record may no longer be used
        // afterwards. The symbol and event loops below follow the same pattern.
        next = n->Next;
        if (MarkedIs(NoteMarked(*n), MarkedValue)) DeleteNote(part, Bar, n);
      }
    }
    if (KindFlags & KindBit(mokPartSymbol))
      for (TSymbolNode *s = PartFirstSymbol(Bar, part), *next; s; s = next) {
        next = s->Next;
        if (!MarkedIs(SymbolMarked(*s), MarkedValue)) continue;
        // Remembers parts that lose a symbol of kind 40, for the UpdateClefs calls in
        // DeleteObjects. ClefParts is null for chains and when the caller asked for no clef
        // update.
        if (s->Kind == 40 && ClefParts) ClefParts->Include(part);
        UnlinkSymbolNode(Bar, part, s);
        DisposeSymbolNode(s);
      }
  }
  if (KindFlags & (KindBit(mokBarEvent) | KindBit(mokTempoEvent)))
    for (TBarEventRec *ev = Bar->Events, *next; ev; ev = next) {
      next = ev->Next;
      if (!MarkedIs(BarEventMarked(*ev), MarkedValue)) continue;
      // Tempo events depend on their kind bit alone, whatever part number they carry. Other events
      // must also belong to a part in PartSet.
      const bool take = ev->Type == kEvTempo ? (KindFlags & KindBit(mokTempoEvent)) != 0
                                             : (KindFlags & KindBit(mokBarEvent)) && PartSet.Contains(ev->Part);
      if (take) {
        TBarEventRec* victim = ev;
        DeleteBarEvent(Bar, victim);
      }
    }
  if (KindFlags & KindBit(mokBarSymbol))
    for (TSymbolNode *s = Bar->BarSymbols, *next; s; s = next) {
      next = s->Next;
      if (!MarkedIs(SymbolMarked(*s), MarkedValue)) continue;
      UnlinkSymbolNode(Bar, -1, s);
      DisposeSymbolNode(s);
    }
}

void Museq_B::DeleteObjects(int32_t FirstBar, int32_t Count, const TBigSet& PartSet, uint32_t KindFlags,
                            uint8_t MarkedValue, bool NoClefUpdate) {
  TEditGuard guard(*this);
  TBigSet clefParts(64);
  barheadtyp* bar = BarByIndex(FirstBar);
  for (int32_t i = 0; bar && i < Count; ++i, bar = bar->Next)
    DeleteBarObjects(bar, PartSet, KindFlags, MarkedValue, NoClefUpdate ? nullptr : &clefParts, true);
  if ((KindFlags & KindBit(mokInitialValue)) && Lines) {
    // The keys are gathered first because removing values inside ForEach would change the
    // collection being walked. MarkedValue and PartSet play no role here: each marked value goes.
    std::vector<TIniValKey> gone;
    Lines->InitialValues.ForEach([&](TIniValRec& v) {
      if (v.Marked) gone.push_back(v);
    });
    for (const TIniValKey& k : gone) Lines->InitialValues.RemoveValue(k.Line, k.Category, k.Controller);
  }
  // Done after the last bar, so a part that lost symbols in several bars is updated once and with
  // its final contents.
  ForEachMember(clefParts, [&](int32_t part) { UpdateClefs(part); });
  // The selection array must not keep a freed object.
  if (Selection && Selection->Count() > 0) RebuildSelection();
}

void Museq_B::DeleteObjectsInChain(barheadtyp* First, int32_t Count, const TBigSet& PartSet, uint32_t KindFlags,
                                   uint8_t MarkedValue) {
  // A chain outside the song has no clefs to update, no initial values and no selection array, so
  // the bars are handled directly. The loop stops at the end of the chain, so INT32_MAX serves as
  // a count for the whole chain.
  barheadtyp* bar = First;
  for (int32_t i = 0; bar && i < Count; ++i, bar = bar->Next)
    DeleteBarObjects(bar, PartSet, KindFlags, MarkedValue, nullptr, false);
}

bool Museq_B::DeleteMarkedInRect(const TMarkRect& Rect, uint32_t& KindsPresent, const TPartToRowFn& PartToRow,
                                 const TRowToPartFn& RowToPart) {
  constexpr uint32_t kAllKinds = 0x7F8;
  // Marks first, saves the undo step, then notes what it needs about the region, deletes, and
  // finally brings timing, controllers and passages up to date. It returns false without an undo
  // step if nothing was found.
  TEditGuard guard(*this);
  TMarkStruc struc;
  // An unset rectangle stands for the selection of the rows the window shows.
  if (!RunMarkPass(MarkRectUnset(Rect) ? nullptr : &Rect, kAllKinds, struc, PartToRow, RowToPart, KindsPresent,
                   nullptr))
    return false;
  // The undo step has to be saved before the first change. If that fails, nothing has been deleted
  // yet, but the marks are already set; they are cleared here so that a later deletion does not
  // take these objects along.
  try {
    UndoStack().PushUndo(LangText(85), this, kPieceNotes | kPieceLines, struc.FirstBar, struc.LastBar);
  } catch (...) {
    UnmarkRange(struc.MarkedParts, struc.FirstBar, struc.LastBar, kAllKinds);
    if (Lines) Lines->InitialValues.ClearMarked();
    if (InitialTempo) InitialTempo->Marked = 0;
    throw;
  }
  // The affected passages and the controllers in use can be read only while the events and marks
  // still exist, so both are gathered ahead of DeleteObjects.
  std::unique_ptr<TBigSet> passages = MarkedPassageSet(struc, KindsPresent);
  const int32_t bars = struc.LastBar - struc.FirstBar + 1;
  auto pairs = KindsPresent & KindBit(mokBarEvent) ? ControlPairsIn(BarByIndex(struc.FirstBar), bars, struc.MarkedParts)
                                                   : std::vector<std::pair<int32_t, uint32_t>>{};
  DeleteObjects(struc.FirstBar, bars, struc.MarkedParts, KindsPresent, 1, false);
  if (InitialTempo) InitialTempo->Marked = 0;
  // Tempo changes alter the timing of the song, so it is recalculated once after the deletion, and
  // only if a tempo kind was in the region.
  if (KindsPresent & (KindBit(mokTempoEvent) | KindBit(mokInitialTempo))) RecalcTiming();
  if (KindsPresent & KindBit(mokBarEvent)) DropUnusedControlPairs(std::move(pairs));
  // A passage that still has objects before and after the deleted bars
  // keeps its limits; only the others need the walk of a refit.
  TBigSet touched(256);
  ForEachMember(*passages, [&](int32_t key) {
    TPassage* p = Passages ? Passages->FindPassage(key) : nullptr;
    if (!p) return;
    int32_t fb = 0, ft = 0, lb = 0, lt = 0;
    barheadtyp* start = BarByIndex(p->StartBar);
    // Take a passage over bars 2 to 10 with bars 4 to 6 deleted: the search covers 2 to 3 and then
    // 7 to 10, and a hit in both leaves the limits as they are. A passage starting in bar 4 has
    // nothing before the region and goes to the refit.
    const bool before = start && p->StartBar < struc.FirstBar &&
                        FirstOccurrence(key, start, p->StartBar, struc.FirstBar - 1, fb, ft);
    const bool after = before && p->EndBar > struc.LastBar &&
                       LastOccurrence(key, start, struc.LastBar + 1, p->EndBar, lb, lt);
    if (!after) touched.Include(key);
  });
  std::unique_ptr<TBigSet> empty;
  if (touched.First() >= 0) RefitPassages(1, 0, 2, touched, empty);
  if (Selection && Selection->Count() > 0) RebuildSelection();
  return KindsPresent != 0;
}

// ---- Copying into a separate chain -------------------------------------------------

void Museq_B::CutTiesAtBarStart(barheadtyp* Bar, int32_t Part) {
  for (TNoteRec* n : ListOf(PartFirstNote(Bar, Part))) {
    if (!n->TiePrev) continue;
    // A tied piece that starts later in the bar continues one from the same bar and keeps its tie.
    // At tick 0 the tie crosses the bar line, and both ends are cleared so that neither piece
    // points at the other.
    if (NoteStartTicks(Bar, *n) != 0) continue;
    n->TiePrev->TieNext = nullptr;
    n->TiePrev = nullptr;
  }
}

void Museq_B::CutTiesAtBar(barheadtyp* Bar, const TChanPosArr* Rows) {
  if (!Bar) return;
  // Audio parts need a real split of the clip, so that the second half plays on from the right
  // place in its audio; for other parts, cutting the tie is enough.
  auto CutTiesAt = [&](int32_t part) {
    if (Parts && Parts->PartKindOf(part) == kPartAudio)
      SplitClipsAtBarStart(part, Bar);
    else
      CutTiesAtBarStart(Bar, part);
  };
  if (Rows) {
    for (int32_t i = 0; i < Rows->Count(); ++i) {
      const int32_t part = Rows->GetItem(i).Part;
      if (part >= 0) CutTiesAt(part);
    }
    return;
  }
  for (int32_t part = -1; NextUsedPart(Bar, part);)
    if (part >= 0) CutTiesAt(part);
}

void Museq_B::TruncateChain(barheadtyp* First, int32_t N) {
  // Keeps the first N bars: for N = 3 it moves on two bars and cuts behind the third. An N below 1
  // still keeps one bar, and a chain that is already short enough is left alone.
  barheadtyp* bar = First;
  for (int32_t i = 1; bar && i < N; ++i) bar = bar->Next;
  if (!bar || !bar->Next) return;
  barheadtyp* rest = bar->Next;
  // Every tie into the cut-off bars ends at the cut.
  for (int32_t part = -1; NextUsedPart(rest, part);)
    for (TNoteRec* n : ListOf(PartFirstNote(rest, part)))
      if (n->TiePrev) {
        n->TiePrev->TieNext = nullptr;
        n->TiePrev = nullptr;
      }
  // The ties had to be cut before this point, since notes in the kept bars would otherwise point
  // to freed records.
  TBarsChanged detached;  // a separate chain: nothing indexes it
  FreeBarChain(rest, detached);
}

void Museq_B::CopyPartNotes(barheadtyp* SourceBar, barheadtyp* TargetBar, int32_t Part, int32_t BarsLeft,
                            bool FirstOfRange, bool KeepRegion, bool CopyPartSymbols) {
  (void)KeepRegion;
  // Each tone is copied whole from its first piece, following the ties into later bars of the
  // target chain. That is why the continuing pieces are skipped when their own bar is processed,
  // and why the target bars must exist beforehand.
  for (TNoteRec* n : ListOf(PartFirstNote(SourceBar, Part))) {
    // A tone starts at a piece without predecessor; in the first bar of the
    // range a piece continuing a tone from before is copied as its own tone.
    if (n->TiePrev && !FirstOfRange) continue;
    // For a tone held into the range with pieces at ticks 0 and 480, the piece at 0 starts the
    // copy and the one at 480 is reached through its tie; starting there again would copy it
    // twice.
    if (n->TiePrev && FirstOfRange && NoteStartTicks(SourceBar, *n) != 0) continue;
    barheadtyp* src = SourceBar;
    barheadtyp* dst = TargetBar;
    TNoteRec* prevCopy = nullptr;
    TNoteRec* firstCopy = nullptr;
    // The first piece not copied of a tone cut short, and its bar.
    TNoteRec* rest = nullptr;
    barheadtyp* restBar = nullptr;
    int32_t crossed = 0;
    for (TNoteRec* piece = n; piece;) {
      auto copy = NewNoteRec();
      CopyNoteRec(*piece, *copy);
      copy->Next = nullptr;
      copy->TieNext = nullptr;
      // The copied record still holds the source's links. They are replaced so that the copies are
      // tied to each other and never to notes in the song.
      copy->TiePrev = prevCopy;
      TNoteRec* c = copy.release();
      if (prevCopy) prevCopy->TieNext = c;
      if (!firstCopy) firstCopy = c;
      // Into the scratch slot, in order.
      TPartBarSlot* slot = PartSlot(dst, -1, true);
      TNoteRec** link = &slot->FirstNote;
      while (*link) link = &(*link)->Next;
      *link = c;
      prevCopy = c;
      TNoteRec* next = piece->TieNext;
      if (!next) break;
      // The next piece lies in this bar or, on a following bar line, in a
      // later one; the copy stops at the chain's last bar line.
      barheadtyp* nextSrc = src;
      // A tie does not say which bar its next piece is in, so the current bar's list is searched.
      // If it is not there, it is taken to lie in the following bar.
      bool found = false;
      for (TNoteRec* m : ListOf(PartFirstNote(src, Part)))
        if (m == next) found = true;
      if (!found) {
        nextSrc = src->Next;
        // BarsLeft limits how many bar lines a tone may cross: in the second of four bars it is 2.
        // A tone reaching further ends here, with rest pointing at the first piece left out.
        if (!nextSrc || crossed >= BarsLeft || !dst->Next) {
          rest = next;
          restBar = nextSrc ? nextSrc : src;
          break;
        }
        ++crossed;
        dst = dst->Next;
      }
      src = nextSrc;
      piece = next;
    }
    // A clip copied from inside, or cut short when regions are not kept,
    // plays a region of its own covering the copied audio.
    const bool continues = n->TiePrev != nullptr;
    if (firstCopy && (continues || (rest && !KeepRegion)) && Parts && Parts->PartKindOf(Part) == kPartAudio) {
      std::string name;
      int64_t length = 0, start = 0;
      int32_t wave = 0;
      TNoteRec* clipFirst = nullptr;
      barheadtyp* clipBar = nullptr;
      // A negative result means that no position was found, and the copy keeps the region it has.
      // Otherwise the call also fills in the clip's start and length, which are needed for the end
      // below.
      const int64_t from = ClipPieceOffset(Part, SourceBar, n, name, length, start, wave, clipFirst, clipBar);
      if (from >= 0) {
        // Take a region starting at 1000 with length 5000. Copied from inside at 3000 to its end,
        // it becomes 3000 to 6000, length 3000. Copied from its start but cut at 4500, it becomes
        // 1000 to 4500, length 3500.
        const int64_t to = rest ? ClipPieceOffset(Part, restBar, rest, name, length, start, wave, clipFirst, clipBar)
                                : start + length;
        const int64_t begin = continues ? from : start;
        SetTieChainRegionFrom(firstCopy, RegionForCut(wave, name + LangText(171), begin, begin, to - begin, false));
      }
    }
    MergeNoteLists(-1, Part, TargetBar);
  }
  // Rests in order.
  TRestRec** restLink = &PartSlot(TargetBar, Part, true)->FirstRest;
  while (*restLink) restLink = &(*restLink)->Next;
  // New rests are appended at the tail of the target list, with restLink moving along, so the
  // source order is kept without searching for the end each time.
  for (TRestRec* r : ListOf(PartFirstRest(SourceBar, Part))) {
    auto copy = CopyRestRec(*r);
    copy->Next = nullptr;
    *restLink = copy.release();
    restLink = &(*restLink)->Next;
  }
  // The part's bar events, in list order.
  TBarEventRec* cursor = nullptr;
  // Tempo events are left out because they are not tied to a part; CopyBars copies them once per
  // bar, where doing it here would repeat them for each part.
  for (TBarEventRec* ev : ListOf(SourceBar->Events)) {
    if (ev->Type == kEvTempo || ev->Part != Part) continue;
    auto copy = NewBarEventRec();
    copy->Type = ev->Type;
    copy->Tick = ev->Tick;
    copy->Part = ev->Part;
    copy->PassageId = ev->PassageId;
    copy->Shape = ev->Shape;
    copy->EventFlags = ev->EventFlags;
    if (BarEventSelected(*ev)) SelectionMayGrow();
    copy->Value = ev->Value;
    copy->PatchRecordIndex = ev->PatchRecordIndex;
    if (ev->Data) SetBarEventData(*copy, MemChunkDataOrNil(ev->Data.get()), MemChunkSizeOrNil(ev->Data.get()));
    InsertBarEvent(TargetBar, cursor, std::move(copy));
  }
  if (CopyPartSymbols)
    for (TSymbolNode* s : ListOf(PartFirstSymbol(SourceBar, Part))) {
      auto copy = CopySymbolNode(*s);
      SetSymbolSelected(*copy, true);
      TPartBarSlot* slot = PartSlot(TargetBar, Part, true);
      // Each copy is put in at the head, so source symbols A, B, C end up as C, B, A. The copies
      // are selected whatever the state of the source.
      copy->Next = slot->FirstSymbol;
      slot->FirstSymbol = copy.release();
    }
}

bool Museq_B::CopyBars(TBarChainPtr& Chain, barheadtyp*& LastBar, int32_t SourceFirst, int32_t Count,
                       const TChanPosArr& Rows, const TBigSet& PartSet, bool KeepRegion, bool CopyBarSymbols,
                       bool CopyPartSymbols, bool CopyTempo) {
  // Builds a chain of its own and leaves the source bars in place. It stops early if the song ends
  // before Count bars, and returns true even if SourceFirst names no bar, in which case Chain is
  // null.
  Chain.reset();
  LastBar = nullptr;
  TBarsChanged localChange;  // the song's flag keeps its value
  std::vector<barheadtyp*> sources, targets;
  barheadtyp* first = nullptr;
  for (barheadtyp* src = BarByIndex(SourceFirst); src && static_cast<int32_t>(sources.size()) < Count;
       src = src->Next) {
    barheadtyp* made = nullptr;
    // Bars are made one at a time because each takes the time signature and keys of its own source
    // bar. The chain is complete before any notes are copied, as CopyPartNotes follows ties
    // through dst->Next.
    NewBarChain(1, made, LastBar, src->Denominator, src->Numerator, src->Keys.get(), localChange);
    if (LastBar) LastBar->Next = made;
    if (!first) {
      first = made;
      Chain.reset(first);
    }
    LastBar = made;
    sources.push_back(src);
    targets.push_back(made);
  }
  const auto k = static_cast<int32_t>(sources.size());
  for (int32_t r = 0; r < Rows.Count(); ++r) {
    // Rows without a part and parts outside PartSet are passed over. A part must appear in Rows no
    // more than once, since a second row would copy its contents again.
    const int32_t part = Rows.GetItem(r).Part;
    if (part < 0 || !PartSet.Contains(part)) continue;
    for (int32_t j = 0; j < k; ++j)
      CopyPartNotes(sources[static_cast<size_t>(j)], targets[static_cast<size_t>(j)], part, k - 1 - j, j == 0,
                    KeepRegion, CopyPartSymbols);
  }
  if (first) TruncateChain(first, k);
  for (int32_t j = 0; j < k; ++j) {
    barheadtyp* src = sources[static_cast<size_t>(j)];
    barheadtyp* dst = targets[static_cast<size_t>(j)];
    if (CopyBarSymbols)
      for (TSymbolNode* s : ListOf(src->BarSymbols)) {
        auto copy = CopySymbolNode(*s);
        SetSymbolSelected(*copy, true);
        copy->Next = dst->BarSymbols;
        dst->BarSymbols = copy.release();
      }
    if (CopyTempo) {
      TBarEventRec* cursor = nullptr;
      for (TBarEventRec* ev : ListOf(src->Events)) {
        if (ev->Type != kEvTempo) continue;
        auto copy = NewBarEventRec();
        copy->Type = ev->Type;
        copy->Tick = ev->Tick;
        copy->Part = ev->Part;
        copy->PassageId = ev->PassageId;
        copy->Shape = ev->Shape;
        copy->EventFlags = ev->EventFlags;
        if (BarEventSelected(*ev)) SelectionMayGrow();
        copy->Value = ev->Value;
        InsertBarEvent(dst, cursor, std::move(copy));
      }
    }
  }
  return true;
}

// Measures where the objects of each passage really begin and end, between the passage's start and
// end bars. Unknown keys are skipped, and without a passage collection the result is empty but not
// null.
std::unique_ptr<TPassagLimes> Museq_B::CollectPassageLimits(const TBigSet& PassageSet) {
  auto limits = std::make_unique<TPassagLimes>();
  if (!Passages) return limits;
  ForEachMember(PassageSet, [&](int32_t key) {
    TPassage* p = Passages->FindPassage(key);
    if (!p) return;
    auto item = std::make_unique<TPassagLimesItem>(key);
    barheadtyp* bar = BarByIndex(p->StartBar);
    if (bar) {
      FirstOccurrence(key, bar, p->StartBar, p->EndBar, item->Limits.StartBar, item->Limits.StartTick);
      LastOccurrence(key, bar, p->StartBar, p->EndBar, item->Limits.EndBar, item->Limits.EndTick);
    }
    std::unique_ptr<TPassagLimesItem> owned = std::move(item);
    limits->Add(owned);
  });
  return limits;
}

void Museq_B::CopyMarkedBars(TBarChainPtr& Chain, std::unique_ptr<TPassagLimes>& Limits, TMarkStruc& Struc,
                             bool Notes, bool Cut) {
  // kContent is the union of the other two masks: 0x30 | 0x3C0 = 0x3F0. A change to one has to be
  // carried into the others, or objects would be copied without being cut or unmarked.
  constexpr uint32_t kContent = 0x3F0, kNoteKinds = 0x30, kOtherKinds = 0x3C0;
  // Expects the region to be marked and Struc filled in by a marking pass. Whole bars are copied
  // first and the unmarked objects then removed from the copy, which relies on the copies carrying
  // the marks of their sources.
  TEditGuard guard(*this);
  const int32_t count = Struc.LastBar - Struc.FirstBar + 1;
  barheadtyp* last = nullptr;
  CopyBars(Chain, last, Struc.FirstBar, count, Struc.Rows, Struc.MarkedParts, true, true, true, true);
  TBigSet everyPart(64);
  for (barheadtyp* b = Chain.get(); b; b = b->Next)
    for (int32_t part = -1; NextUsedPart(b, part);)
      if (part >= 0) everyPart.Include(part);
  // Bar events are tested by their own part number, so the marked parts are added to the parts
  // found in the chain's slots.
  ForEachMember(Struc.MarkedParts, [&](int32_t p) { everyPart.Include(p); });
  DeleteObjectsInChain(Chain.get(), INT32_MAX, everyPart, kContent, 0);
  if (!Notes) DeleteObjectsInChain(Chain.get(), INT32_MAX, everyPart, kNoteKinds, 1);
  // The copy keeps no marks.
  for (barheadtyp* b = Chain.get(); b; b = b->Next) {
    for (int32_t part = -1; NextUsedPart(b, part);) {
      for (TNoteRec* n : ListOf(PartFirstNote(b, part))) SetNoteMarked(*n, false);
      for (TSymbolNode* s : ListOf(PartFirstSymbol(b, part))) SetSymbolMarked(*s, false);
    }
    for (TBarEventRec* ev : ListOf(b->Events)) SetBarEventMarked(*ev, false);
    for (TSymbolNode* s : ListOf(b->BarSymbols)) SetSymbolMarked(*s, false);
  }
  TBigSet passages(256);
  // Reads the marks in the song, so it must come before the cut or the unmarking below. The
  // limits, too, have to be measured while the passages still have their objects.
  MarkedPassages(Struc.MarkedParts, Struc.FirstBar, count, passages, 0xF0);
  Limits = CollectPassageLimits(passages);
  if (Cut) {
    // Clips reaching out of the region are cut too: the step covers their bars.
    int32_t firstClipBar = 0, lastClipBar = 0;
    MarkedClipBars(Struc.MarkedParts, 1, firstClipBar, lastClipBar);
    // With a region of bars 8 to 12 and a marked clip reaching from bar 6 to bar 13, the undo step
    // covers 6 to 13.
    firstClipBar = std::min(firstClipBar, Struc.FirstBar);
    lastClipBar = std::max(lastClipBar, Struc.LastBar);
    try {
      UndoStack().PushUndo(LangText(172), this, kPieceNotes, firstClipBar, lastClipBar);
    } catch (...) {
      // Nothing has been cut yet, so it is enough to clear the marks and give up the copy before
      // passing the error on.
      UnmarkRange(Struc.MarkedParts, Struc.FirstBar, Struc.LastBar, kContent);
      Chain.reset();
      Limits.reset();
      throw;
    }
    // Marks lie in the marked bars only.
    bool tempo = false;
    barheadtyp* b = BarByIndex(Struc.FirstBar);
    // Has to look before the deletion, as the marked tempo events are gone afterwards. The first
    // one found ends the search.
    for (int32_t i = 0; b && i < count && !tempo; ++i, b = b->Next)
      for (TBarEventRec* ev : ListOf(b->Events))
        if (ev->Type == kEvTempo && BarEventMarked(*ev)) tempo = true;
    auto pairs = ControlPairsIn(BarByIndex(Struc.FirstBar), count, Struc.MarkedParts);
    DeleteObjects(Struc.FirstBar, count, Struc.MarkedParts, Notes ? kContent : kOtherKinds, 1, false);
    if (tempo) RecalcTiming();
    DropUnusedControlPairs(std::move(pairs));
  } else {
    UnmarkRange(Struc.MarkedParts, Struc.FirstBar, Struc.LastBar, kOtherKinds);
  }
  // Note marks survive a plain copy, and also a cut with Notes false, which leaves the notes in
  // the song. They are cleared here for both cases.
  UnmarkRange(Struc.MarkedParts, Struc.FirstBar, Struc.LastBar, kNoteKinds);
}

std::vector<std::pair<int32_t, uint32_t>> Museq_B::ControlPairsIn(barheadtyp* First, int32_t Count,
                                                                  const TBigSet& PartSet) const {
  std::vector<std::pair<int32_t, uint32_t>> pairs;
  barheadtyp* bar = First;
  for (int32_t i = 0; bar && i < Count; ++i, bar = bar->Next)
    for (TBarEventRec* ev : ListOf(bar->Events))
      if (PartSet.Contains(ev->Part))
        pairs.emplace_back(ev->Part, TControlInstanceCollection::SortKey(
                                         ev->Type, static_cast<uint16_t>(BarEventParam(*ev, 0))));
  // Sorted and without duplicates, as DropUnusedControlPairs finds its pairs by binary search and
  // counts each of them once.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

void Museq_B::DropUnusedControlPairs(std::vector<std::pair<int32_t, uint32_t>> Pairs) {
  if (!Parts || Pairs.empty()) return;
  // Meant to run after the deletion. The whole song is searched, since an event in a bar outside
  // the region keeps its controller in use; the walk ends early once each pair has been seen.
  std::vector<bool> used(Pairs.size(), false);
  size_t left = Pairs.size();
  for (barheadtyp* bar = Head; bar && left; bar = bar->Next)
    for (TBarEventRec* ev : ListOf(bar->Events)) {
      const std::pair<int32_t, uint32_t> key{
          ev->Part, TControlInstanceCollection::SortKey(ev->Type, static_cast<uint16_t>(BarEventParam(*ev, 0)))};
      const auto it = std::lower_bound(Pairs.begin(), Pairs.end(), key);
      if (it == Pairs.end() || *it != key) continue;
      const size_t i = static_cast<size_t>(it - Pairs.begin());
      if (!used[i]) {
        used[i] = true;
        --left;
      }
    }
  for (size_t i = 0; i < Pairs.size(); ++i) {
    if (used[i]) continue;
    TSinglePartData* p = Parts->FindPart(Pairs[i].first);
    int index = 0;
    // Takes the key apart again: the upper 16 bits hold the event type, the lower 16 its first
    // parameter, so 0x00030007 means type 3 and parameter 7. A part or controller that is not
    // found is skipped.
    if (p && p->Controllers.FindKey(static_cast<uint16_t>(Pairs[i].second >> 16),
                                    static_cast<uint16_t>(Pairs[i].second & 0xFFFF), index))
      p->Controllers.Delete(index);
  }
}

}  // namespace quor
