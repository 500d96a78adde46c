// The song's edits whose result depends on the laid-out page: dragged
// symbols and notes land where they are dropped on the page (notes take
// the pitch under the mouse), and the edits that change which bars merge
// into multi-bar rests in single-part view drop the bar map.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/LangTable.h"
#include "layout/Sequence_C.h"
#include "layout/SuperObject.h"
#include "platform/EQuor.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"

namespace quor {

namespace {

constexpr uint8_t kSymClefChange = 40;
constexpr uint8_t kSymAutoSlur = 44;
constexpr uint8_t kRespell = 255;
// The steps PitchAtY can tell apart: a drag that finds no mouse position
// where every note fits within that many steps moves the notes in time only.
constexpr int32_t kPitchSteps = 75;
constexpr int32_t kPitchStepHeight = 3;
// Below this pitch a note of a two-staff part goes on the lower staff.
constexpr int32_t kStaffSplitPitch = 57;

int32_t Mod(int32_t a, int32_t m) { return ((a % m) + m) % m; }

// a - b of pitch classes, brought into -6..5 so that small alterations
// keep their sign.
int32_t ClassDistance(int32_t a, int32_t b) {
  int32_t c = a - b;
  while (c > 5) c -= 12;
  while (c < -6) c += 12;
  return c;
}

bool SameFraction(TGridPosition a, TGridPosition b) {
  return static_cast<int32_t>(a.Step) * b.Count == static_cast<int32_t>(b.Step) * a.Count;
}

int32_t StaffTop(const TPartData* parts, int32_t part) {
  const TSinglePartData* p = parts ? parts->FindPart(part) : nullptr;
  return p ? p->StaffY(1) : 0;
}

}  // namespace

void SnapPitchToKey(const barheadtyp* bar, int32_t part, int32_t step, int32_t& pitch) {
  step = Mod(step, 7);
  const int32_t key = bar && bar->Keys ? KeyOfPart(*bar->Keys, part) : 0;
  const int32_t wanted = kStepNaturalClass[static_cast<size_t>(step)] + KeyAlteration(key, step);
  pitch -= ClassDistance(Mod(pitch, 12), wanted);
}

uint8_t SpellingIfInRange(int32_t step, int32_t pitch) {
  step = Mod(step, 7);
  const int32_t c = ClassDistance(Mod(pitch, 12), kStepNaturalClass[static_cast<size_t>(step)]);
  return std::abs(c) < 3 ? static_cast<uint8_t>(step) : kRespell;
}

// ---- Selection, insertion and deletion ----------------------------------------

void Museq_C::ClearSelectedFlags() {
  Museq_B::ClearSelectedFlags();
  // The rests and the display copies of rhythm notes exist only on the
  // page; the song's pass cannot reach them.
  PageDescr.ForEachVoiceObject([](TSuperObject& voice) {
    for (TRestGraphic* r = voice.Rests; r; r = r->Next) SetFlagBits(r->RestFlags, kRestSelected, false);
    for (const auto& group : voice.StemGroups)
      for (const auto& unit : group->Units)
        for (const auto& note : unit->Notes)
          if (note->OwnNote) SetNoteSelected(*note->OwnNote, false);
  });
}

void Museq_C::InsertSymbolNode(barheadtyp* bar, int32_t part, std::unique_ptr<TSymbolNode> node) {
  Museq_B::InsertSymbolNode(bar, part, std::move(node));
  if (PageDescr.ViewMode == kPartView) InvalidateLayout(0);
}

bool Museq_C::DeleteMarkedInRect(const TMarkRect& Rect, uint32_t& KindsPresent, const TPartToRowFn& PartToRow,
                                 const TRowToPartFn& RowToPart) {
  const bool result = Museq_B::DeleteMarkedInRect(Rect, KindsPresent, PartToRow, RowToPart);
  // A rectangle reports its own kind bit even when it held nothing.
  const bool deleted = result && (KindsPresent & ~(1u << mokMarkRect)) != 0;
  if (deleted && PageDescr.ViewMode == kPartView) InvalidateLayout(0);
  return result;
}

// ---- Symbols ----------------------------------------------------------------------

void Museq_C::MovePartSymbols(bool VerticalFlag, int32_t StaffValue, TPoint ReferencePoint, int32_t SourcePartForY,
                              bool ForceTicks, int32_t FirstBarIndex, int32_t LastBarIndex, barheadtyp* FirstBar,
                              int32_t ReferenceBar, TPoint MousePoint, int32_t TickShift, int32_t SourcePart,
                              int32_t TargetPart, uint8_t& ClefMoved) {
  MoveSymbols(VerticalFlag, StaffValue, ReferencePoint, SourcePartForY, ForceTicks, FirstBarIndex, LastBarIndex,
              FirstBar, ReferenceBar, MousePoint, TickShift, SourcePart, TargetPart, false, ClefMoved);
}

void Museq_C::MoveBarSymbols(bool VerticalFlag, TPoint ReferencePoint, int32_t FirstBarIndex, int32_t LastBarIndex,
                             barheadtyp* FirstBar, int32_t ReferenceBar, TPoint MousePoint, int32_t TickShift) {
  uint8_t clef = 0;
  // Without the vertical flag the drag comes from the arrange window, whose
  // points are not on the page: those moves go by ticks, as the part
  // symbols' do.
  MoveSymbols(VerticalFlag, 0, ReferencePoint, -1, !VerticalFlag, FirstBarIndex, LastBarIndex, FirstBar, ReferenceBar,
              MousePoint, TickShift, -1, -1, true, clef);
}

void Museq_C::MoveSymbols(bool VerticalFlag, int32_t StaffValue, TPoint ReferencePoint, int32_t SourcePartForY,
                          bool ForceTicks, int32_t FirstBarIndex, int32_t LastBarIndex, barheadtyp* FirstBar,
                          int32_t ReferenceBar, TPoint MousePoint, int32_t TickShift, int32_t SourcePart,
                          int32_t TargetPart, bool BarLevel, uint8_t& ClefMoved) {
  TEditGuard guard(*this);
  // A part symbol moved to another staff keeps its place on the page.
  int32_t dy = 0;
  if (VerticalFlag) {
    dy = MousePoint.Y - ReferencePoint.Y;
    if (!BarLevel) dy += StaffTop(Parts.get(), SourcePartForY) - StaffTop(Parts.get(), TargetPart);
  }
  const int32_t system = FirstBarOfSystem(ReferenceBar);
  const bool byLayout =
      !ForceTicks && FirstBarOfSystem(FirstBarIndex) == system && FirstBarOfSystem(LastBarIndex) == system;
  const int32_t listPart = BarLevel ? -1 : SourcePart;
  const int32_t toPart = BarLevel ? -1 : TargetPart;

  struct TMove {
    barheadtyp* Bar;
    TSymbolNode* Symbol;
    TGroupStaff* System = nullptr;
    TBarFormatRec* Format = nullptr;
  };
  // Every symbol's place is found before the first one moves, so that a
  // failure leaves the song as it was.
  std::vector<TMove> moves;
  barheadtyp* bar = FirstBar;
  for (int32_t i = FirstBarIndex; bar && i <= LastBarIndex; ++i, bar = bar->Next)
    for (TSymbolNode* s : ListOf(BarLevel ? bar->BarSymbols : PartFirstSymbol(bar, listPart))) {
      if (!SymbolMarked(*s)) continue;
      TMove m{bar, s};
      if (byLayout && !FindBarFormat(i, m.System, m.Format)) throw EQuor(LangText(233));
      moves.push_back(m);
    }

  for (const TMove& m : moves) {
    TSymbolNode* s = m.Symbol;
    if (s->Kind == kSymClefChange) ClefMoved = 1;
    s->Y += dy;
    SetSymbolMarked(*s, false);
    SetSymbolSelected(*s, true);
    if (s->Kind == kSymAutoSlur && VerticalFlag && StaffValue > 0 && s->Data && s->Data->Size() >= 8)
      std::memcpy(s->Data->Data() + 4, &StaffValue, sizeof(StaffValue));
    if (!byLayout) {
      ShiftSymbolByTicks(m.Bar, s, TickShift, SourcePart, TargetPart, BarLevel);
      continue;
    }
    const TBarFormatArr& formats = *m.System->BarFormats;
    const int32_t last = formats.Count() - 1;
    int32_t x = static_cast<int32_t>(std::nearbyint(BarBeatToX(*m.Format, m.Bar, s->BeatPos))) + MousePoint.X -
                ReferencePoint.X;
    // A drop at or past the system's end lands at the last place of its
    // last displayed bar.
    x = std::min(x, formats.BarFormat(last).XEnd - 1);
    int32_t shown = 0;
    int32_t songBar = m.System->FirstBar;
    while (shown < last && formats.BarFormat(shown).XEnd <= x) songBar += formats.BarFormat(shown++).SongBarCount;
    // On a multi-bar rest a move back lands in its last bar, else in its first.
    if (TickShift < 0) songBar += std::max(formats.BarFormat(shown).SongBarCount, 1) - 1;
    barheadtyp* target = BarByIndex(songBar);
    if (!target) target = m.Bar;
    UnlinkSymbolNode(m.Bar, listPart, s);
    s->Next = nullptr;
    s->BeatPos = BarXToBeat(formats.BarFormat(shown), target, x);
    InsertSymbolNode(target, toPart, std::unique_ptr<TSymbolNode>(s));
  }
}

// ---- Notes --------------------------------------------------------------------------

bool Museq_C::MovePartNotes(int32_t StaffValue, const TDragLayoutRecord& LayoutRecord, int32_t WindowPart,
                            TGridPosition OriginGrid, TGridPosition TargetGrid, int32_t FirstBarIndex,
                            int32_t LastBarIndex, barheadtyp* FirstBar, int32_t ReferenceBar, TPoint MousePoint,
                            int32_t TickShift, int32_t SourcePart, int32_t TargetPart, int32_t AlterationMode,
                            bool SnapToKey, bool KeepPitch) {
  TEditGuard guard(*this);
  struct TTone {
    barheadtyp* Bar;
    TNoteRec* First;
    bool Repitch;
    int32_t Pitch = 0;
    uint8_t Spelling = 0;
  };
  std::vector<TTone> tones;
  barheadtyp* bar = FirstBar;
  for (int32_t i = FirstBarIndex; bar && i <= LastBarIndex; ++i, bar = bar->Next)
    for (TNoteRec* n : ListOf(PartFirstNote(bar, SourcePart)))
      if (!n->TiePrev && NoteMarked(*n)) tones.push_back({bar, n, !KeepPitch && !NoteIsRhythmNote(*n)});

  // The pitch under the mouse, moved by whole steps until every note fits
  // the MIDI range; when no position within the staff's steps fits (a
  // selection from 0 to 127 with any shift), the notes keep their pitches.
  const bool anyRepitch = std::any_of(tones.begin(), tones.end(), [](const TTone& t) { return t.Repitch; });
  bool fits = false;
  int32_t targetPitch = 0;
  int32_t y = MousePoint.Y;
  for (int32_t retry = 0; anyRepitch && !fits && retry <= kPitchSteps; ++retry) {
    int32_t step = 0, pitch = 0;
    if (!PitchAtY(step, pitch, ReferenceBar, WindowPart, MousePoint.X, y, StaffValue, AlterationMode)) break;
    const int32_t ds = step - LayoutRecord.Step;
    const int32_t dp = pitch - LayoutRecord.Pitch;
    targetPitch = pitch;
    bool high = false, low = false;
    for (TTone& t : tones) {
      if (!t.Repitch) continue;
      const int32_t ownStep = t.First->Spelling <= 6 ? t.First->Spelling : PitchStep(t.First->Pitch);
      const int32_t newStep = ownStep + ds;
      t.Pitch = t.First->Pitch + dp;
      if (SnapToKey) {
        SnapPitchToKey(Head, TargetPart, newStep, t.Pitch);
        t.Spelling = static_cast<uint8_t>(Mod(newStep, 7));
      } else {
        t.Spelling = SpellingIfInRange(newStep, t.Pitch);
      }
      high |= t.Pitch > 127;
      low |= t.Pitch < 0;
    }
    fits = !high && !low;
    if (high)
      y += kPitchStepHeight;
    else if (low)
      y -= kPitchStepHeight;
  }
  if (!fits)
    for (TTone& t : tones) t.Repitch = false;

  const bool align = SameFraction(OriginGrid, TargetGrid);
  barheadtyp* referenceBar = BarByIndex(ReferenceBar);
  const TSinglePartData* target = Parts ? Parts->FindPart(TargetPart) : nullptr;
  const bool twoStaves = target && target->StaffKind == kStaffGrand;
  for (const TTone& t : tones) {
    TNoteRec* first = t.First;
    const uint8_t oldPitch = first->Pitch, oldSpelling = first->Spelling;
    const int32_t oldStaff = NoteStaff(*first);
    if (t.Repitch)
      for (TNoteRec* p = first; p; p = p->TieNext) {
        p->Pitch = static_cast<uint8_t>(t.Pitch);
        p->Spelling = t.Spelling;
        SetNoteStaff(*p, StaffValue);
      }
    const int32_t grid =
        align ? first->Den : RescaleFractionForBar(t.Bar, OriginGrid.Count, referenceBar ? referenceBar : t.Bar);
    barheadtyp* newBar = nullptr;
    TNoteRec* copy = CopyNoteShifted(t.Bar, SourcePart, TargetPart, first, TickShift, grid, true, newBar);
    if (!copy) {
      // No room for it: the tone stays where it was, as it was.
      for (TNoteRec* p = first; p; p = p->TieNext) {
        p->Pitch = oldPitch;
        p->Spelling = oldSpelling;
        SetNoteStaff(*p, oldStaff);
        SetNoteMarked(*p, false);
      }
      continue;
    }
    for (TNoteRec* c = copy; c; c = c->TieNext) {
      c->Pitch = first->Pitch;
      c->Spelling = first->Spelling;
      int32_t staff = NoteStaff(*first);
      if (t.Repitch && twoStaves) {
        // Notes dropped across the split stay on the staff they were
        // dragged to; the others follow the split.
        const int32_t p = c->Pitch;
        if (StaffValue == 1 && targetPitch <= kStaffSplitPitch && p >= targetPitch && p <= kStaffSplitPitch)
          staff = 1;
        else if (StaffValue == 2 && targetPitch > kStaffSplitPitch && p > kStaffSplitPitch && p <= targetPitch)
          staff = 2;
        else
          staff = 0;
      }
      SetNoteStaff(*c, staff);
      SetNoteVoice(*c, NoteVoice(*first));
      SetNoteRhythmBit(*c, NoteIsRhythmNote(*first));
      SetNoteSelected(*c, true);
      SetNoteMarked(*c, false);
    }
  }
  return true;
}

}  // namespace quor
