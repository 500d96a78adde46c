/*
 * Turns mouse input on the score page into selections, drags, handle positioning and note entry. A
 * press chooses a DragState by the current Tool, moves act on that state, and the release finishes
 * it and returns to idle. SystemIndex and StaffIndex name the current staff, while the song holds
 * the current position. Hit tests and selection bands walk the laid-out graphics, whose
 * coordinates are relative to their system, so page points are shifted by the system's rectangle
 * first. A selected object carries a flag and an entry in the song's selection array, and
 * SetObjectSelection changes the two together.
 */
#include "notation/InterfaceAdaptor.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "layout/OutputWriter.h"
#include "layout/Sequence_C.h"
#include "layout/SuperObject.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"
#include "notation/NoteStepEntryStruc.h"
#include "platform/Gdi.h"
#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"
#include "widgets/ObjectProperties.h"
#include "widgets/VirtualKeys.h"

namespace quor {

namespace {

// Whether a reference point lies in the hit rectangle around (x, y):
// 3 units left and right, 2 above and 3 below, right and bottom exclusive.
bool InHitRect(int32_t qx, int32_t qy, int32_t x, int32_t y) {
  // For a centre of (100, 50) the points from 97 to 102 across and from 48 to 52 down are hits.
  return x - 3 <= qx && qx < x + 3 && y - 2 <= qy && qy < y + 3;
}

// Right and bottom are exclusive, so two rectangles that share an edge do not both claim a point
// on it.
bool InRect(const TRect& r, int32_t x, int32_t y) { return r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom; }

// Subtracts the offset: a page rectangle becomes relative to a system whose corner is (dx, dy).
// Left 120 with dx 100 gives 20.
TRect Moved(const TRect& r, int32_t dx, int32_t dy) {
  return TRect{r.Left - dx, r.Top - dy, r.Right - dx, r.Bottom - dy};
}

// Calls f(note graphic) for every graphic note of a voice: its stem groups'
// chords, then its grace groups' chords; stops when f answers true.
template <class F>
bool ForEachGraphNote(const TSuperObject& voice, F f) {
  for (const auto& group : voice.StemGroups)
    for (const auto& unit : group->Units)
      for (const auto& note : unit->Notes)
        if (f(*note)) return true;
  for (const auto& group : voice.GraceGroups)
    for (const auto& unit : group->Units)
      for (const auto& note : unit->Notes)
        if (f(*note)) return true;
  return false;
}

// What a chain entry is: a voice, a symbol graphic or something else,
// worked out by casts once per class and then found by the address of its
// type's record (main thread only). A class seen under two records gets
// two entries, each worked out alike.
enum class TGraphicClass : uint8_t { Voice, Symbol, Other };
// The graphic must not be null, since typeid looks at the object itself. The list holds one entry
// per class met, so the linear search stays short.
TGraphicClass ClassOf(TMusGraphic* g) {
  static std::vector<std::pair<const std::type_info*, TGraphicClass>> known;
  const std::type_info* type = &typeid(*g);
  for (const auto& [t, c] : known)
    if (t == type) return c;
  const TGraphicClass c = dynamic_cast<TSuperObject*>(g)     ? TGraphicClass::Voice
                          : dynamic_cast<TSymbolGraphic*>(g) ? TGraphicClass::Symbol
                                                             : TGraphicClass::Other;
  known.emplace_back(type, c);
  return c;
}

TSuperObject* AsVoice(TMusGraphic* g) {
  // The static cast is valid because ClassOf proved the type by dynamic_cast when it first met the
  // class.
  return ClassOf(g) == TGraphicClass::Voice ? static_cast<TSuperObject*>(g) : nullptr;
}

TSymbolGraphic* AsSymbol(TMusGraphic* g) {
  return ClassOf(g) == TGraphicClass::Symbol ? static_cast<TSymbolGraphic*>(g) : nullptr;
}

bool RestGraphicSelected(const TRestGraphic& r) { return (r.RestFlags & kRestSelected) != 0; }

// Rests are asked through their graphic's own flag, the other kinds through the selection array's
// helper. No object counts as not selected.
bool ObjectSelected(const void* object, uint8_t kind) {
  if (!object) return false;
  if (kind == kHitRest) return RestGraphicSelected(*static_cast<const TRestGraphic*>(object));
  return TGeneralMusObjArr::IsObjectSelected(object, kind);
}

// The grid's step count; a count of 0 from a song file counts as 1.
int32_t StepCount(const Museq_A& song) { return std::max<int32_t>(song.GridSteps, 1); }

// Offers every graphic of the bars of each staff of a system, staff by
// staff, to fn(staff, graphic) until it answers true; answers whether one did.
template <typename Fn>
bool FindInStaffGraphics(const TGroupStaff& system, Fn&& fn) {
  for (int32_t j = 0; j < system.Count(); ++j) {
    const TPartStaff& ps = *system.PartStaff(j);
    for (const auto& chains : ps.BarGraphics)
      for (const TGraphicChain& chain : chains)
        for (TMusGraphic* g = chain.First; g; g = g->Next)
          if (fn(ps, g)) return true;
  }
  return false;
}

}  // namespace

TInterfaceAdaptor::TInterfaceAdaptor(TNotationPrintSurface& surface, TNotationDeskTop& window)
    : surface_(surface), window_(window) {}

TInterfaceAdaptor::~TInterfaceAdaptor() = default;

// Null without a song or when the index is off the page, so callers test the result before use.
TGroupStaff* TInterfaceAdaptor::CurrentSystem() const {
  if (!Song || SystemIndex < 0 || SystemIndex >= Song->PageDescr.Count()) return nullptr;
  return Song->PageDescr.System(SystemIndex);
}

TPartStaff* TInterfaceAdaptor::CurrentStaff() const {
  TGroupStaff* system = CurrentSystem();
  if (!system || StaffIndex < 0 || StaffIndex >= system->Count()) return nullptr;
  return system->PartStaff(StaffIndex);
}

// The index counts the bars as displayed in the current system, not the bars of the song.
TBarFormatRec* TInterfaceAdaptor::BarFormatOf(int32_t displayedBar) const {
  TGroupStaff* system = CurrentSystem();
  if (!system || displayedBar < 0 || displayedBar >= system->BarFormats->Count()) return nullptr;
  return &system->BarFormats->BarFormat(displayedBar);
}

// Drops the state that refers to the old song before the new one is looked at: drag, band, hit,
// handles and held sounds. A null song gets the same reset and stops there.
void TInterfaceAdaptor::SetSong(Museq_D* song) {
  Song = song;
  SystemIndex = 0;
  StaffIndex = 0;
  DragState = kDragIdle;
  if (lineShape_) surface_.Overlay().Remove(lineShape_);
  lineShape_ = 0;
  SymbolAnchor = {};
  EraseDragObjects();
  DragObjects.clear();
  DragStarted = false;
  DragMarks.reset();
  StaffPosList.clear();
  Sounding.clear();
  Band.reset();
  Hit = {};
  if (!song) return;
  // The first part shown by the score definition's first system.
  int32_t bars = 1;
  // The first system's bar count comes from the staff breaks and is at least 1. With 4 bars the
  // map below covers bars 0 to 3; without breaks it covers bar 0 alone.
  if (song->Attributes && !song->Attributes->StaffBreaks.Breaks().empty())
    bars = std::max(song->Attributes->StaffBreaks.BarsInSystem(0), 1);
  if (song->Systems) {
    const TScoreStaffSysMap map(false, *song->Systems, song->Systems->Current, 0, bars - 1);
    if (map.Count() > 0) SetCurrentPart(map.PartAt(0));
  }
  // With -1 no ruler bar is known, and the clamp in SurfaceMouseMove then settles on the first bar
  // of a displayed range.
  LastRulerBar = -1;
}

void TInterfaceAdaptor::SetCurrentPart(int32_t part) {
  // An unchanged part returns early, so the window's callback runs for real changes only. The key
  // is stored before the call, so the callback sees the new part.
  if (part == CurrentPartKey) return;
  CurrentPartKey = part;
  if (window_.CurrentPartChanged) window_.CurrentPartChanged(window_);
}

// The system comes from the position's bar, the staff from index. The checks run before anything
// is stored, so false leaves the staff and the position as they were.
bool TInterfaceAdaptor::SetCurrentStaff(int32_t index, const TBarPos& position) {
  if (!Song || !position.Bar) return false;
  const int32_t system = Song->SystemIndexOfBar(position.BarIndex);
  if (system < 0) return false;
  TGroupStaff& s = *Song->PageDescr.System(system);
  if (index < 0 || index >= s.Count()) return false;
  SystemIndex = system;
  StaffIndex = index;
  SetCurrentPart(s.PartStaff(index)->PartNumber);
  // The feedback head was drawn for the old staff; the next mouse move draws a new one.
  if (Tool == kToolNotes) EraseFeedback();
  Song->SetCurrentPosition(position);
  return true;
}

// Answers whether the point should make another staff current, which is narrower than lying on a
// staff. False covers the current staff, the gap next to it and points outside the staves. Nothing
// but LastRulerBar changes here; staff and position are the results for SetCurrentStaff.
bool TInterfaceAdaptor::HitStaff(int32_t x, int32_t y, int32_t& staff, TBarPos& position) {
  if (!Song) return false;
  const TNotationPageDescr& page = Song->PageDescr;
  for (int32_t i = 0; i < page.Count(); ++i) {
    TGroupStaff& s = *page.System(i);
    if (!(s.Rect.Left <= x && x < s.Rect.Right && s.Rect.Top <= y && y < s.Rect.Bottom)) continue;
    const int32_t sx = x - s.Rect.Left, sy = y - s.Rect.Top;
    for (int32_t j = 0; j < s.Count(); ++j) {
      const TPartStaff& ps = *s.PartStaff(j);
      if (!(ps.Rect.Left <= sx && sx < ps.Rect.Right && ps.Rect.Top <= sy && sy < ps.Rect.Bottom)) continue;
      if (i == SystemIndex && j == StaffIndex) return false;
      // Into a neighbouring staff only inside its lines; farther at once.
      const int32_t n = std::max(s.Count(), 1);
      // Numbers the staves through the whole page, so the last staff of one system and the first
      // of the next are neighbours. With 3 staves per system, staff 2 of system 0 is 2 and staff 0
      // of system 1 is 3.
      const int32_t e = i * n + j, d = SystemIndex * n + StaffIndex;
      // The staff below is taken from its top line down, the staff above from its bottom line up.
      // Between the two the current staff is kept, so notes on ledger lines can be reached without
      // a change of staff.
      const bool taken = (e == d + 1 && sy >= ps.StaffTopY(1)) ||
                         (d == e + 1 && sy <= ps.StaffBottomY(ps.StaffCount())) || std::abs(d - e) > 1;
      if (!taken) return false;
      LastRulerBar = -1;
      staff = j;
      if (i == SystemIndex) {
        // Within the same system the song position stays; a change of system moves it to the bar
        // under the pointer.
        position = Song->CurrentPos;
      } else {
        // A displayed bar may stand for a range of song bars, and its first one is used. Without
        // bar formats the system's first bar serves.
        int32_t first = s.FirstBar, last = s.FirstBar;
        if (s.BarFormats->Count() > 0) s.BarRange(s.BarAtX(sx), first, last);
        if (!Song->SetPosition(position, first, 0, nullptr)) return false;
      }
      return true;
    }
    return false;
  }
  return false;
}

bool TInterfaceAdaptor::SelectStaffAt(int32_t x, int32_t y) {
  int32_t staff = 0;
  TBarPos pos;
  if (!HitStaff(x, y, staff, pos)) return false;
  return SetCurrentStaff(staff, pos);
}

// In part view the page shows a single part, so its row is 0 and other parts have none. Otherwise
// the current system is searched, since a part may be absent from it; -1 means not found.
int32_t TInterfaceAdaptor::StaffIndexOfPart(int32_t part) const {
  if (!Song) return -1;
  if (Song->PageDescr.ViewMode == kPartView) return part == Song->PageDescr.ShownPart ? 0 : -1;
  TGroupStaff* system = CurrentSystem();
  if (!system) return -1;
  for (int32_t i = 0; i < system->Count(); ++i)
    if (system->PartStaff(i)->PartNumber == part) return i;
  return -1;
}

// The reverse of StaffIndexOfPart, with the same part view rule; -1 for a row that does not exist.
int32_t TInterfaceAdaptor::PartOfStaffIndex(int32_t row) const {
  if (!Song) return -1;
  if (Song->PageDescr.ViewMode == kPartView) return row == 0 ? Song->PageDescr.ShownPart : -1;
  TGroupStaff* system = CurrentSystem();
  if (!system || row < 0 || row >= system->Count()) return -1;
  return system->PartStaff(row)->PartNumber;
}

// Lays the page out again from bar. With invalidate the page, ruler and cursor are marked for
// redrawing; without it the page alone is repainted.
void TInterfaceAdaptor::RelayoutFrom(int32_t bar, bool invalidate) {
  if (!Song) return;
  Song->LayoutPage(bar, 1, 0);
  ++PageLayouts;
  // Laid-out rests do not outlive their page: their entries go with it.
  TGeneralMusObjArr& selection = *Song->Selection;
  // Runs backwards, so deleting an entry does not shift those still to be checked. Skipping this
  // would leave the selection pointing at rests of the old layout.
  for (int32_t i = selection.Count() - 1; i >= 0; --i)
    if (selection.Item(i).Kind == kHitRest) selection.Delete(i);
  // The new page may hold fewer systems: index 2 on a page of 2 becomes 1. An empty page gives 0,
  // and CurrentSystem then answers null.
  if (SystemIndex >= Song->PageDescr.Count()) SystemIndex = std::max(Song->PageDescr.Count() - 1, 0);
  if (invalidate) {
    surface_.InvalidatePage();
    surface_.UpdateRulerAndCursor();
    surface_.update();
  } else {
    surface_.RepaintPage();
  }
}

void TInterfaceAdaptor::RelayoutPage() {
  if (!Song) return;
  // Keeps the page's first bar, so the view does not move; an empty page starts at the current
  // bar.
  RelayoutFrom(Song->PageDescr.Count() > 0 ? Song->PageDescr.FirstBar() : Song->CurrentPos.BarIndex, true);
}

// Turns an x inside a system into a tick of the bar, interpolating between the grid steps. Take a
// length of 1920 with 4 steps at x 10, 40, 70 and 100: x 55 lies halfway between steps 1 and 2 and
// gives 480 + 480 * 15 / 30 = 720.
int32_t TInterfaceAdaptor::XToBarTick(int32_t x, const barheadtyp* bar, const TBarFormatRec& format) const {
  if (!Song || !bar) return 0;
  // The length of the bar under the pointer, also on the first move into
  // a bar of another length.
  const int32_t s = StepCount(*Song), length = BarLengthTicks(bar);
  const double w = static_cast<double>(length) / s;
  int32_t k = -1, xk = 0;
  for (int32_t i = 0; i < s; ++i) {
    const int32_t xi = BarTimeToX(format, bar->Numerator, i, s);
    // Stops at the first step right of x, which relies on the steps' x values rising from left to
    // right. k ends as the last step at or left of x.
    if (xi > x) break;
    k = i;
    xk = xi;
  }
  // Left of the first step counts as the bar's start.
  if (k < 0) return 0;
  // The last step has no successor, so it stretches to the bar's right end.
  const int32_t next = k + 1 < s ? BarTimeToX(format, bar->Numerator, k + 1, s) : format.XEnd;
  // Two steps at the same x would divide by zero; the step's own tick is used instead.
  const double tick = next > xk ? k * w + w * (x - xk) / (next - xk) : k * w;
  // The last tick allowed is length - 1, so a pointer at the right edge does not fall into the
  // next bar. In the example above x 130, with the bar ending there, gives 1920 and becomes 1919.
  return std::clamp(RoundEven32(tick), 0, std::max(length - 1, 0));
}

// Finds the first note, clip or symbol whose hit rectangle holds the page point, system by system
// in page order. Rests are not found here; HitRest looks for those. On false hit is left empty.
bool TInterfaceAdaptor::HitObject(int32_t x, int32_t y, THitObject& hit) const {
  hit = {};
  if (!Song) return false;
  const TNotationPageDescr& page = Song->PageDescr;
  for (int32_t i = 0; i < page.Count(); ++i) {
    const TGroupStaff& s = *page.System(i);
    const int32_t sx = x - s.Rect.Left, sy = y - s.Rect.Top;
    const bool onStaff = FindInStaffGraphics(s, [&](const TPartStaff& ps, TMusGraphic* g) {
      if (auto* voice = AsVoice(g)) {
        // Audio staves draw their clips as graphic notes, so the staff's kind decides what the hit
        // is called.
        const uint8_t kind = ps.Kind == kStaffAudio ? kHitClip : kHitNote;
        return ForEachGraphNote(*voice, [&](TGraphNote& n) {
          if (!n.Note || !InHitRect(n.X, n.Y, sx, sy)) return false;
          hit.Kind = kind;
          hit.Graphic = &n;
          hit.Object = n.Note;
          // The note's own bar goes first and the voice's bar is the fallback.
          hit.Bar = n.NoteBar ? n.NoteBar : voice->Bar;
          hit.Part = ps.PartNumber;
          hit.DisplayCopy = n.OwnNote != nullptr;
          // The object's exact place in page coordinates, not the pointer's; PressObject uses it
          // as the anchor of a note drag.
          hit.Point = {s.Rect.Left + n.X, s.Rect.Top + n.Y};
          return true;
        });
      }
      auto* symbol = AsSymbol(g);
      if (!symbol || !symbol->Symbol || !InHitRect(symbol->X, symbol->Y, sx, sy)) return false;
      hit.Kind = kHitPartSymbol;
      hit.Graphic = symbol;
      hit.Object = symbol->Symbol;
      hit.Bar = symbol->Bar;
      hit.Part = ps.PartNumber;
      hit.Point = {s.Rect.Left + symbol->X, s.Rect.Top + symbol->Y};
      return true;
    });
    if (onStaff) {
      hit.System = i;
      return true;
    }
    // Looked at after the staves, so where a note or part symbol overlaps a bar symbol of the same
    // system, the staff's object wins.
    for (const TGraphicChain& chain : s.SystemGraphics)
      for (TMusGraphic* g = chain.First; g; g = g->Next) {
        auto* symbol = AsSymbol(g);
        if (!symbol || !symbol->Symbol || !InHitRect(symbol->X, symbol->Y, sx, sy)) continue;
        hit.Kind = kHitBarSymbol;
        hit.Graphic = symbol;
        hit.Object = symbol->Symbol;
        hit.Bar = symbol->Bar;
        // A bar symbol hangs on the system and has no staff of its own. It is given the shown part
        // in part view, else the first staff's part, or 0 in a system without staves.
        hit.Part = page.ViewMode == kPartView ? page.ShownPart : (s.Count() > 0 ? s.PartStaff(0)->PartNumber : 0);
        hit.System = i;
        hit.Point = {s.Rect.Left + symbol->X, s.Rect.Top + symbol->Y};
        return true;
      }
  }
  return false;
}

// Works like HitObject, but for the rests chained to each voice. Graphic and Object both point at
// the laid-out rest, because its selection flag is kept there; such a hit is good only until the
// next layout.
bool TInterfaceAdaptor::HitRest(int32_t x, int32_t y, THitObject& hit) const {
  hit = {};
  if (!Song) return false;
  const TNotationPageDescr& page = Song->PageDescr;
  for (int32_t i = 0; i < page.Count(); ++i) {
    const TGroupStaff& s = *page.System(i);
    const int32_t sx = x - s.Rect.Left, sy = y - s.Rect.Top;
    const bool found = FindInStaffGraphics(s, [&](const TPartStaff& ps, TMusGraphic* g) {
      auto* voice = AsVoice(g);
      if (!voice) return false;
      for (TRestGraphic* r = voice->Rests; r; r = r->Next) {
        if (!InHitRect(r->X, r->Y, sx, sy)) continue;
        hit.Kind = kHitRest;
        hit.Graphic = r;
        hit.Object = r;
        hit.Bar = r->Bar ? r->Bar : voice->Bar;
        hit.Part = ps.PartNumber;
        hit.System = i;
        hit.Point = {s.Rect.Left + r->X, s.Rect.Top + r->Y};
        return true;
      }
      return false;
    });
    if (found) return true;
  }
  return false;
}

void TInterfaceAdaptor::ForEachPageRest(
    const std::function<void(TRestGraphic& rest, const TPartStaff& staff)>& f) const {
  if (!Song) return;
  const TNotationPageDescr& page = Song->PageDescr;
  for (int32_t i = 0; i < page.Count(); ++i)
    FindInStaffGraphics(*page.System(i), [&](const TPartStaff& ps, TMusGraphic* g) {
      if (auto* voice = AsVoice(g))
        for (TRestGraphic* r = voice->Rests; r; r = r->Next) f(*r, ps);
      // Answering false keeps the walk going through the remaining graphics.
      return false;
    });
}

// Mode 0 selects, 1 deselects and other values toggle. It changes the object's flag and the
// selection array and repaints nothing, so callers repaint after a batch.
bool TInterfaceAdaptor::SetObjectSelection(barheadtyp* bar, void* object, uint8_t kind, int32_t mode, int32_t part) {
  if (!Song || !object) return false;
  const bool now = mode == 0 ? true : mode == 1 ? false : !ObjectSelected(object, kind);
  // The flag and the array change together: an array that named every
  // selected object still does, and clearing stays a walk of the array.
  // (A clip's later tie pieces take flags the array does not name.)
  const bool listed = Song->SelectionListed() &&
                      !(kind == kHitClip && now && (static_cast<TNoteRec*>(object)->TieNext || static_cast<TNoteRec*>(object)->TiePrev));
  bool hasFlag;
  if (kind == kHitRest) {
    // A laid-out rest keeps its flag on the page only: the song's clearing
    // of flags does not reach stored rests.
    SetFlagBits(static_cast<TRestGraphic*>(object)->RestFlags, kRestSelected, now);
    hasFlag = true;
  } else {
    hasFlag = TGeneralMusObjArr::SetObjectSelected(object, kind, now);
  }
  // An object that carries no flag is not entered in the array either.
  if (!hasFlag) return false;
  TGeneralMusObjArr& array = *Song->Selection;
  // The index is looked up first, so selecting an object twice does not give two entries and
  // deselecting an unlisted one deletes nothing.
  const int32_t index = array.IndexOfObject(kind, bar, part, object);
  if (now && index < 0) array.AddObject(kind, bar, part, object);
  if (!now && index >= 0) array.Delete(index);
  // The mark is read before the change and set again after it, so an incomplete list does not
  // become marked as complete.
  if (listed) Song->MarkSelectionListed();
  return true;
}

void TInterfaceAdaptor::ClearSelection() {
  if (!Song) return;
  Song->ClearSelection();
}

void TInterfaceAdaptor::LoadProperties() {
  if (window_.Properties && Song) window_.Properties->LoadObjects(*Song->Selection);
}

// Records the current bar and part with no object, for a band that caught nothing. Code that walks
// the selection must therefore expect a null object.
void TInterfaceAdaptor::AddEmptySelectionEntry() {
  if (!Song || !Song->CurrentPos.Bar) return;
  TPartStaff* staff = CurrentStaff();
  Song->Selection->AddObject(13, Song->CurrentPos.Bar, staff ? staff->PartNumber : CurrentPartKey, nullptr);
}

// ---- Mouse ----

void TInterfaceAdaptor::SurfaceMouseDown(TMouseButton button, uint32_t shift, int32_t x, int32_t y) {
  if (!Song) return;
  // In the positioning tool a press on a handle keeps the staff.
  const bool onHandle = Tool == kToolPositioning && HandleAt(x, y) >= 0;
  // SelectStaffAt runs only if the tests before it pass: holding Shift, or pressing a handle,
  // keeps the current staff. It also moves the song position, so the tools below already see the
  // new staff.
  const bool staffChanged = (shift & kShiftBit) == 0 && !onHandle && SelectStaffAt(x, y);
  if (button == TMouseButton::Left) {
    switch (Tool) {
      case kToolSelect:
        SelectMouseDown(shift, x, y);
        break;
      case kToolNotes:
        // A press that changes the staff does just that; the note needs another press on the staff
        // now current.
        if (!staffChanged) NoteEntryMouseDown(x, y);
        break;
      case kToolPositioning:
        if (staffChanged)
          surface_.InvalidatePage();
        else
          GrabHandle(x, y);
        break;
      case kToolStaffConnection:
        ConnectionStart = {x, y};
        DragState = kDragConnection;
        // The undo step is pushed at the press and spans bar 0 to the last bar; the connection
        // itself is inserted at the release.
        UndoStack().PushUndo("Staff Connection", Song, 32, 0, Song->Tail ? Song->BarIndex(Song->Tail) : 0);
        break;
      case kToolInspect:
        StartSoundInspection(shift);
        break;
      case kToolRests:
        RestSelectMouseDown(shift, x, y);
        break;
      case kToolSymbol:
        if (!staffChanged)
          if (TGroupStaff* system = CurrentSystem()) PlaceSymbolAt({x - system->Rect.Left, y - system->Rect.Top});
        break;
      default:
        // Note entry, symbols, staff connections and sound inspection are
        // the other editors' presses.
        break;
    }
    return;
  }
  if (button != TMouseButton::Right) return;
  THitObject hit;
  // A right press on an object makes it the whole selection and shows its properties without
  // starting a drag. The page is repainted before the properties load, so the new selection is
  // visible.
  if (HitObject(x, y, hit)) {
    Hit = hit;
    ClearSelection();
    SetObjectSelection(hit.Bar, hit.Object, hit.Kind, 0, hit.Part);
    surface_.RepaintPage();
    if (window_.Properties) {
      window_.Properties->LoadObjects(*Song->Selection);
      window_.Properties->ShowForKind(1, hit.Part);
    }
    Song->PostSelectionChanged();
  } else {
    window_.PopupNoHitMenu(QCursor::pos());
  }
}

// Shift keeps the present selection and later toggles what the band holds; otherwise the selection
// is cleared now and the band selects. The band starts with no size, in page coordinates.
void TInterfaceAdaptor::StartBand(uint32_t shift, int32_t x, int32_t y) {
  if (shift & kShiftBit) {
    DragState = kDragBandToggle;
  } else {
    ClearSelection();
    surface_.RepaintPage();
    DragState = kDragBand;
  }
  Band = std::make_unique<TSelectionRect>(TPoint{x, y});
  Band->Update({x, y});
}

// Prepares a drag of Hit, which must hold a found object. It makes the object's part and bar
// current, stores where the drag starts and selects the object if needed. The caller sets the
// DragState afterwards.
void TInterfaceAdaptor::PressObject(int32_t x, int32_t y) {
  // The hit object's staff and bar become current.
  bool staffChanged = false;
  TPartStaff* staff = CurrentStaff();
  if (!staff || staff->PartNumber != Hit.Part) {
    const int32_t index = StaffIndexOfPart(Hit.Part);
    // A part without a staff in the current system leaves StaffIndex alone, though the part still
    // becomes current.
    if (index >= 0) StaffIndex = index;
    SetCurrentPart(Hit.Part);
    staffChanged = true;
  }
  if (Hit.Bar && Hit.Bar != Song->CurrentPos.Bar) {
    TBarPos pos;
    if (Song->SetPosition(pos, Song->BarIndex(Hit.Bar), 0, Hit.Bar)) Song->SetCurrentPosition(pos);
  }
  if (staffChanged) surface_.UpdateRulerAndCursor();
  // The grid and position at the press, taken after the move to the object's bar, so a drag can be
  // measured against them.
  DragStartGrid = {Song->GridStep, Song->GridSteps, Song->GridDenominator, Song->GridNumerator};
  DragStartPos = Song->CurrentPos;
  // Notes and rests anchor at their own point, other objects at the pointer.
  Anchor = Hit.Kind == kHitNote || Hit.Kind == kHitRest ? Hit.Point : TPoint{x, y};
  TGroupStaff* system = Hit.System >= 0 && Hit.System < Song->PageDescr.Count() ? Song->PageDescr.System(Hit.System)
                                                                                  : CurrentSystem();
  if (system) {
    AnchorInSystem = {Anchor.X - system->Rect.Left, Anchor.Y - system->Rect.Top};
    TPartStaff* s = CurrentStaff();
    // Vertically this is measured from the centre of the staff's first line group, so 0 means on
    // that centre.
    AnchorInStaff = s ? TPoint{AnchorInSystem.X - s->Rect.Left, AnchorInSystem.Y - s->StaffCentre[0]} : AnchorInSystem;
  }
  // Puts the pointer exactly on the note or rest, so the drag starts with no offset from its
  // anchor. Skipped when the pointer is not over the surface, so the cursor does not jump there.
  if ((Hit.Kind == kHitNote || Hit.Kind == kHitRest) && surface_.underMouse())
    QCursor::setPos(surface_.mapToGlobal(surface_.ToDevice(Anchor)));
  // An object already selected keeps the whole selection, so several objects can be dragged by
  // pressing one of them.
  if (!ObjectSelected(Hit.Object, Hit.Kind)) {
    ClearSelection();
    SetObjectSelection(Hit.Bar, Hit.Object, Hit.Kind, 0, Hit.Part);
    surface_.RepaintPage();
    LoadProperties();
  }
}

void TInterfaceAdaptor::SelectMouseDown(uint32_t shift, int32_t x, int32_t y) {
  THitObject hit;
  const bool found = HitObject(x, y, hit);
  Hit = hit;
  // Ctrl on an unselected object starts a band, as a press on empty paper does. On a selected one
  // it starts a drag, and Ctrl at the release is passed on to FinishObjectDrag.
  if (!found || ((shift & kCtrlBit) && !ObjectSelected(hit.Object, hit.Kind))) {
    StartBand(shift, x, y);
    return;
  }
  // Left-over drag objects are dropped before the new drag, which fills the list only once the
  // pointer moves.
  DragObjects.clear();
  DragStarted = false;
  PressObject(x, y);
  DragState = kDragObject;
  Song->PostSelectionChanged();
}

void TInterfaceAdaptor::RestSelectMouseDown(uint32_t shift, int32_t x, int32_t y) {
  THitObject hit;
  const bool found = HitRest(x, y, hit);
  Hit = hit;
  if (!found || ((shift & kCtrlBit) && !ObjectSelected(hit.Object, hit.Kind))) {
    StartBand(shift, x, y);
  } else {
    // The pointer's x stays inside the rest's displayed bar while pressed.
    if (hit.System >= 0) {
      const TGroupStaff& s = *Song->PageDescr.System(hit.System);
      // Bar formats go by displayed bar, so the song's bar index is converted first. The limits
      // are kept in page coordinates, like the pointer SurfaceMouseMove compares with them.
      const TBarFormatRec& f = s.BarFormats->BarFormat(s.DisplayIndexOfBar(Song->BarIndex(hit.Bar)));
      ClampLeft = s.Rect.Left + f.XStart;
      ClampRight = s.Rect.Left + f.XEnd;
    }
    DragObjects.clear();
    DragStarted = false;
    PressObject(x, y);
    DragState = kDragRest;
  }
  Song->PostSelectionChanged();
}

void TInterfaceAdaptor::ShowBand() {
  if (!Band) {
    // Without a band an empty rectangle is set, so none is drawn.
    surface_.SetBandRect({});
    return;
  }
  const QPoint tl = surface_.ToDevice({Band->Rect.Left, Band->Rect.Top});
  const QPoint br = surface_.ToDevice({Band->Rect.Right, Band->Rect.Bottom});
  surface_.SetBandRect(QRect(tl, br));
}

// Follows the pointer in a fixed order: limit x for a rest drag, step the cursor at the system's
// edges, set the song position, choose the staff line group, then run the tool's own move. The
// tools read the position and StaffNumber, so these must be set before them.
void TInterfaceAdaptor::SurfaceMouseMove(uint32_t shift, int32_t x, int32_t y) {
  if (!Song || SystemIndex >= Song->PageDescr.Count()) {
    QApplication::beep();
    return;
  }
  // While playback turns the pages, the mouse must not move the song position.
  if (window_.PagingDuringPlay() && window_.IsPlaying()) return;
  TGroupStaff* system = CurrentSystem();
  if (!system || system->Count() == 0 || system->BarFormats->Count() == 0) return;
  if (StaffIndex >= system->Count()) StaffIndex = system->Count() - 1;
  // The inner max keeps the upper limit at or above the lower one, which std::clamp requires.
  if (DragState == kDragRest) x = std::clamp(x, ClampLeft, std::max(ClampLeft, ClampRight));
  const int32_t sx = x - system->Rect.Left, sy = y - system->Rect.Top;
  // In these drag states a pointer beyond the last or before the first bar steps the cursor on or
  // back, and the rest of the move is skipped.
  if (DragState >= 5 && DragState <= 9) {
    const TBarFormatRec& last = system->BarFormats->BarFormat(system->BarFormats->Count() - 1);
    if (sx > last.XEnd) {
      surface_.StepCursorForward(false);
      return;
    }
    if (sx < system->BarFormats->BarFormat(0).XStart) {
      surface_.StepCursorBack(false);
      return;
    }
  }
  // The song position follows the pointer inside the current system.
  const int32_t displayed = system->BarAtX(sx);
  int32_t first = 0, last = 0;
  system->BarRange(displayed, first, last);
  // Where one displayed bar stands for several song bars, the ruler's last bar is kept if it is
  // among them. For the range 4 to 7 a ruler bar 5 stays 5, while -1 becomes 4.
  const int32_t barIndex = std::clamp(LastRulerBar, first, last);
  TBarPos pos;
  if (Song->SetPosition(pos, barIndex, 0, nullptr)) {
    pos.Tick = XToBarTick(sx, pos.Bar, system->BarFormats->BarFormat(displayed));
    // Small moves that give the same bar and tick are dropped, which saves needless position
    // changes.
    if (pos.BarIndex != Song->CurrentPos.BarIndex || pos.Tick != Song->CurrentPos.Tick) Song->SetCurrentPosition(pos);
  }
  // Not updated while a note is held, because InsertHeldNotes reads StaffNumber at the release to
  // learn which staff the note was entered on. Otherwise the nearer centre wins, and a tie goes to
  // 1.
  if (DragState != kDragNoteKey) {
    TPartStaff* staff = CurrentStaff();
    StaffNumber = 1;
    if (staff && staff->StaffCount() == 2 &&
        std::abs(sy - staff->StaffCentre[1]) < std::abs(sy - staff->StaffCentre[0]))
      StaffNumber = 2;
  }
  if (Tool == kToolNotes) ShowNoteFeedback(x, y);
  if (Tool == kToolSymbol && DragState >= kDragHairpin && DragState <= kDragDynamicSlur) MoveLineDrag({sx, sy});
  if ((Tool == kToolSelect || Tool == kToolRests) && (DragState == kDragBand || DragState == kDragBandToggle) &&
      Band) {
    Band->Update({x, y});
    ShowBand();
  }
  if ((Tool == kToolSelect && DragState == kDragObject) || (Tool == kToolRests && DragState == kDragRest))
    MoveObjectDrag(x, y);
  if (Tool == kToolPositioning) {
    if (DragState == kDragHandle) {
      MoveHandle(x, y);
    } else {
      // With no drag under way the cursor shape shows how the handle under the pointer can move; a
      // negative index means there is none.
      const int32_t h = HandleAt(x, y);
      const uint8_t direction = h >= 0 ? StaffPosList[static_cast<size_t>(h)].Direction : 0;
      if (direction == 1)
        surface_.setCursor(Qt::SizeHorCursor);
      else if (direction == 2)
        surface_.setCursor(Qt::SizeVerCursor);
      else if (direction == 3)
        surface_.setCursor(Qt::PointingHandCursor);
      else
        surface_.unsetCursor();
    }
  }
  if (Tool == kToolInspect && (DragState == kDragSounding || DragState == kDragSoloPlay)) MoveSoundInspection();
  (void)shift;
}

void TInterfaceAdaptor::SurfaceMouseUp(TMouseButton button, uint32_t shift, int32_t x, int32_t y) {
  (void)button;
  // Stored first, because FinishSelectDrag reads the Ctrl state from it.
  ReleaseShift = shift;
  // This and the hairpin test below compare ranges, so they depend on the order of the DragState
  // values.
  if (DragState >= kDragBand && DragState <= kDragRest) {
    if (Tool == kToolRests)
      FinishRestSelect();
    else
      FinishSelectDrag();
  }
  if (DragState == kDragNoteKey) {
    // Idle is set before the note is inserted, so a CancelNoteEntry reached from there finds no
    // held key and does nothing.
    DragState = kDragIdle;
    NoteEntryMouseUp();
  }
  if (DragState >= kDragHairpin && DragState <= kDragDynamicSlur) FinishLineDrag();
  if (DragState == kDragConnection) InsertStaffConnection(ConnectionStart, {x, y});
  if (DragState == kDragHandle) ReleaseHandle();
  if (DragState == kDragSounding || DragState == kDragSoloPlay) EndSoundInspection();
  // Whatever the press started ends here, also for tools that have no finishing step.
  DragState = kDragIdle;
}

// Applies mode, as in SetObjectSelection, to the notes, clips and symbols in a page rectangle. It
// goes through the systems one by one, so a band may span several.
void TInterfaceAdaptor::SelectNotesInBand(const TRect& band, int32_t mode) {
  const TNotationPageDescr& page = Song->PageDescr;
  for (int32_t i = 0; i < page.Count(); ++i) {
    const TGroupStaff& s = *page.System(i);
    // Graphics are placed relative to their system, so the band is moved once per system instead
    // of moving each graphic.
    const TRect r = Moved(band, s.Rect.Left, s.Rect.Top);
    for (int32_t j = 0; j < s.Count(); ++j) {
      const TPartStaff& ps = *s.PartStaff(j);
      const uint8_t kind = ps.Kind == kStaffAudio ? kHitClip : kHitNote;
      for (const auto& chains : ps.BarGraphics)
        for (const TGraphicChain& chain : chains)
          for (TMusGraphic* g = chain.First; g; g = g->Next) {
            if (auto* voice = AsVoice(g)) {
              ForEachGraphNote(*voice, [&](TGraphNote& n) {
                if (!n.Note || !InRect(r, n.X, n.Y)) return false;
                barheadtyp* bar = n.NoteBar ? n.NoteBar : voice->Bar;
                bool now;
                if (n.OwnNote) {
                  // A display copy of a rhythm note: its own flag only.
                  now = mode == 2 ? !NoteSelected(*n.Note) : true;
                  SetNoteSelected(*n.Note, now);
                } else {
                  SetObjectSelection(bar, n.Note, kind, mode, ps.PartNumber);
                  // Read back from the note, because with mode 2 the result depends on what it was
                  // before.
                  now = NoteSelected(*n.Note);
                }
                if (NoteIsRhythmNote(*n.Note) && bar) {
                  // The other rhythm notes starting where it starts follow.
                  const int64_t den = std::max<int32_t>(n.Note->Den, 1);
                  for (TNoteRec* o = PartFirstNote(bar, ps.PartNumber); o; o = o->Next) {
                    if (o == n.Note || !NoteIsRhythmNote(*o)) continue;
                    const int64_t oden = std::max<int32_t>(o->Den, 1);
                    // Compares two fractions by cross multiplication, without rounding: 1/4 and
                    // 2/8 match, as 1 * 8 equals 2 * 4. The products are 64-bit so they cannot
                    // overflow, and a denominator below 1 counts as 1.
                    if (int64_t{o->StartNum} * den != int64_t{n.Note->StartNum} * oden) continue;
                    // The others are set to the pressed note's new state and not toggled, so notes
                    // that differed before end up alike.
                    SetObjectSelection(bar, o, kind, now ? 0 : 1, ps.PartNumber);
                  }
                }
                // False continues the walk, so the band takes in more than the first note.
                return false;
              });
            } else if (auto* symbol = AsSymbol(g)) {
              if (symbol->Symbol && InRect(r, symbol->X, symbol->Y))
                SetObjectSelection(symbol->Bar, symbol->Symbol, kHitPartSymbol, mode, ps.PartNumber);
            }
          }
    }
    const int32_t part = page.ViewMode == kPartView ? page.ShownPart : 0;
    for (const TGraphicChain& chain : s.SystemGraphics)
      for (TMusGraphic* g = chain.First; g; g = g->Next) {
        auto* symbol = AsSymbol(g);
        if (symbol && symbol->Symbol && InRect(r, symbol->X, symbol->Y))
          SetObjectSelection(symbol->Bar, symbol->Symbol, kHitBarSymbol, mode, part);
      }
  }
}

// Ends a press of the select tool, either as an object drag or as a band. The selection has to be
// complete before the properties load and the change is announced.
void TInterfaceAdaptor::FinishSelectDrag() {
  if (DragState == kDragObject) {
    // Without a drag the press only selected the object.
    FinishObjectDrag((ReleaseShift & kCtrlBit) != 0);
    return;
  }
  if (DragState != kDragBand && DragState != kDragBandToggle) return;
  surface_.SetBandRect({});
  if (!Band) return;
  const TRect band = Band->Rect;
  if (window_.ExportDialogVisible && window_.ExportDialogVisible()) {
    // The band frames the export instead of selecting.
    const TPageFormatRec* format = Song->PageDescr.PageFormat;
    // Dividing by the units per inch turns the band's corners into inches; without a page format
    // the scale counts as 1.
    const double u = UnitsPerInch(format ? format->Scale : 1.0);
    if (window_.ExportFrameFromBand) window_.ExportFrameFromBand(band.Left / u, band.Top / u, band.Right / u, band.Bottom / u);
    Band.reset();
    return;
  }
  SelectNotesInBand(band, DragState == kDragBandToggle ? 2 : 0);
  // A band that caught nothing leaves an entry for the current bar, so the properties still have a
  // place to refer to.
  if (Song->Selection->Count() > 0)
    surface_.RepaintPage();
  else
    AddEmptySelectionEntry();
  Song->NotifyRepaintParts(TBigSet(1), 2);
  LoadProperties();
  Band.reset();
  Song->PostSelectionChanged();
}

// Selects with mode 0, so a band begun with Shift adds rests to the selection and does not toggle
// them.
void TInterfaceAdaptor::SelectRestsInBand(const TRect& band) {
  const TNotationPageDescr& page = Song->PageDescr;
  for (int32_t i = 0; i < page.Count(); ++i) {
    const TGroupStaff& s = *page.System(i);
    const TRect r = Moved(band, s.Rect.Left, s.Rect.Top);
    for (int32_t j = 0; j < s.Count(); ++j) {
      const TPartStaff& ps = *s.PartStaff(j);
      for (const auto& chains : ps.BarGraphics)
        for (const TGraphicChain& chain : chains)
          for (TMusGraphic* g = chain.First; g; g = g->Next) {
            auto* voice = AsVoice(g);
            if (!voice) continue;
            for (TRestGraphic* rest = voice->Rests; rest; rest = rest->Next)
              if (InRect(r, rest->X, rest->Y))
                SetObjectSelection(rest->Bar ? rest->Bar : voice->Bar, rest, kHitRest, 0, ps.PartNumber);
          }
    }
  }
}

void TInterfaceAdaptor::FinishRestSelect() {
  if (DragState == kDragRest) {
    // The pointer is free again; a drag moves the rests.
    if (!DragObjects.empty()) {
      // The drag picture goes away before the rests move, and the page is repainted after that.
      EraseDragObjects();
      FinishRestDrag();
      surface_.RepaintPage();
    }
    DragObjects.clear();
    DragStarted = false;
    return;
  }
  if (DragState != kDragBand && DragState != kDragBandToggle) return;
  surface_.SetBandRect({});
  if (!Band) return;
  SelectRestsInBand(Band->Rect);
  if (Song->Selection->Count() > 0)
    surface_.RepaintPage();
  else
    AddEmptySelectionEntry();
  LoadProperties();
  Band.reset();
}

// ---- Note entry ----

int32_t TInterfaceAdaptor::AccidentalMode() {
  static constexpr uint16_t kKeys[5] = {'Z', 'X', 'C', 'V', 'B'};
  // Keys Z, X, C, V and B give 1 to 5, read at the moment of the call. With several held the first
  // in this order wins, so Z with C gives 1; none gives 0.
  for (int32_t i = 0; i < 5; ++i)
    if (AsyncKeyDown(kKeys[i])) return i + 1;
  return 0;
}

// Gives the x of the current grid step relative to the system. A current bar outside the system is
// clamped to its first or last displayed bar; without a bar the answer is 0.
int32_t TInterfaceAdaptor::RulerStepX(const TGroupStaff& system) const {
  if (!Song || !Song->CurrentPos.Bar || system.BarFormats->Count() == 0) return 0;
  const int32_t displayed = std::clamp(system.DisplayIndexOfBar(Song->CurrentPos.BarIndex), 0,
                                       system.BarFormats->Count() - 1);
  return system.TimeToX(displayed, Song->CurrentPos.Bar->Numerator, Song->GridStep, StepCount(*Song));
}

// Asks the overlay too, since holding an id does not prove the shape is still there.
bool TInterfaceAdaptor::FeedbackShown() const { return feedbackShape_ != 0 && surface_.Overlay().Has(feedbackShape_); }

void TInterfaceAdaptor::EraseFeedback() {
  if (feedbackShape_) surface_.Overlay().Remove(feedbackShape_);
  feedbackShape_ = 0;
}

// Shows where a press would put the note: x comes from the song's grid step and y from the
// pointer. Without a staff or a screen writer the old feedback is removed.
void TInterfaceAdaptor::ShowNoteFeedback(int32_t x, int32_t y) {
  TGroupStaff* system = CurrentSystem();
  TPartStaff* staff = CurrentStaff();
  if (!system || !staff || !ScreenPageWriter) {
    EraseFeedback();
    return;
  }
  // The head goes to the current step, on the staff's steps of 3 units.
  const int32_t nx = RulerStepX(*system);
  // StaffNumber counts from 1 and the centres from 0, so 2 reads centre 1.
  const int32_t centre = staff->StaffCentre[static_cast<size_t>(std::clamp(StaffNumber, 1, 2) - 1)];
  const int32_t sy = y - system->Rect.Top;
  // The ledger lines run from the centre to the pointer, limited to the staff's rectangle; top and
  // bottom are ordered whichever side the pointer is on.
  const int32_t top = std::clamp(std::min(sy, centre), staff->Rect.Top, staff->Rect.Bottom);
  const int32_t bottom = std::clamp(std::max(sy, centre), staff->Rect.Top, staff->Rect.Bottom);
  // Rounds to the nearest step: with centre 40 and pointer 47, 7 / 3 is about 2.33, which rounds
  // to 2 and puts the head at 46.
  const int32_t head = centre + RoundEven32((sy - centre) / 3.0) * 3;
  const QPoint corner = surface_.ToDevice({system->Rect.Left, system->Rect.Top});
  // What may be drawn: the band's ledger lines and the head with its glyph
  // box around it.
  const QPoint tl = surface_.ToDevice({system->Rect.Left + nx - 12, system->Rect.Top + std::min(top, head) - 12});
  const QPoint br = surface_.ToDevice({system->Rect.Left + nx + 16, system->Rect.Top + std::max(bottom, head) + 12});
  const QRect bounds = QRect(tl, br).adjusted(-3, -3, 3, 3);
  // Runs later, when the overlay paints, so it holds copies of the values and asks for the writer
  // again, which may be gone by then.
  auto paint = [corner, nx, centre, top, bottom, head](QPainter& painter, const QRect&) {
    TPageWriter* writer = ScreenPageWriter;
    if (!writer) return;
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    TGdiDc dc(&painter);
    dc.SetBkMode(TRANSPARENT);
    // Moves the origin to the system's corner, so the drawing below can use system coordinates.
    dc.SetWindowOrg(-corner.x(), -corner.y());
    // The shared writer is borrowed: its device and the current writer are replaced for this
    // drawing and put back at the end. Leaving them would keep a pointer to dc after it is gone.
    TGdiDc* savedDc = writer->DC;
    TPageWriter* savedWriter = CurrentPageWriter;
    writer->DC = &dc;
    CurrentPageWriter = writer;
    writer->ResetTextMode();
    DrawLedgerLines(centre, nx, top, nx, bottom, 1);
    writer->DrawGlyph(nx, head, 11);
    CurrentPageWriter = savedWriter;
    writer->DC = savedDc;
  };
  // A new shape each time: the drawing depends on more than its place.
  EraseFeedback();
  feedbackShape_ = surface_.Overlay().AddPainted(bounds, paint);
}

// Starts a held note at the song's current step; the pointer's y gives the pitch. The note goes
// into the song at the release, in NoteEntryMouseUp.
void TInterfaceAdaptor::NoteEntryMouseDown(int32_t x, int32_t y) {
  // A press while a key is still held drops the first key, so at most one mouse note is pending.
  if (DragState == kDragNoteKey) CancelNoteEntry();
  TGroupStaff* system = CurrentSystem();
  TPartStaff* staff = CurrentStaff();
  if (!StepEntry || !Song || !Song->CurrentPos.Bar || !system || !staff || !Song->Parts) return;
  const TSinglePartData* part = Song->Parts->FindPart(staff->PartNumber);
  // Audio parts hold clips, not notes.
  if (!part || part->Kind == kPartAudio) return;
  int32_t step = 0, pitch = 0;
  // The y passed is relative to the staff's rectangle, so both the system's and the staff's offset
  // come off. Without a pitch at that height nothing is started.
  if (!Song->PitchAtY(step, pitch, Song->CurrentPos.BarIndex, staff->PartNumber, RulerStepX(*system),
                      y - system->Rect.Top - staff->Rect.Top, StaffNumber, AccidentalMode()))
    return;
  (void)x;
  // Records the bar and grid of the press, which InsertHeldNotes later sets against those of the
  // release.
  StepEntry->AddHeldKey(pitch, step, 100, staff->PartNumber, Song->CurrentPos.BarIndex,
                        {Song->GridStep, Song->GridSteps, Song->GridDenominator, Song->GridNumerator});
  // Kept so CancelNoteEntry can remove exactly this key even if the current staff has changed
  // since.
  pressedPitch_ = pitch;
  pressedPart_ = staff->PartNumber;
  if (window_.Gate) window_.Gate->PitchSet.SwitchNote(true, part->Line, 100, pitch);
  DragState = kDragNoteKey;
}

void TInterfaceAdaptor::AuditionOff() {
  if (window_.Gate) window_.Gate->PitchSet.SwitchOffOthers({});
}

// The sound stops first, whether or not a note can be inserted.
void TInterfaceAdaptor::NoteEntryMouseUp() {
  AuditionOff();
  pressedPitch_ = pressedPart_ = -1;
  if (!StepEntry) return;
  const int32_t first = StepEntry->FirstHeldKey();
  const int32_t pitch = first >= 0 ? StepEntry->Entry(first).Pitch : -1;
  // If nothing was inserted the held keys are cleared, so the failed one is not picked up by the
  // next release.
  if (!InsertHeldNotes(pitch, true)) StepEntry->Clear();
}

// Drops the pressed note without inserting it; outside a note press it does nothing, so it may be
// called at any time.
void TInterfaceAdaptor::CancelNoteEntry() {
  if (DragState != kDragNoteKey) return;
  DragState = kDragIdle;
  AuditionOff();
  if (StepEntry) StepEntry->RemoveHeldKey(pressedPitch_, pressedPart_);
  pressedPitch_ = pressedPart_ = -1;
}

// Turns the first held key into notes in the song and answers whether that happened. The key's
// pitch is read from the step entry, not from the argument. The current grid and bar are passed as
// the release point, so they must be up to date before the call.
bool TInterfaceAdaptor::InsertHeldNotes(int32_t pitch, bool split, bool notify) {
  (void)pitch;
  TPartStaff* staff = CurrentStaff();
  if (!StepEntry || !Song || !Song->CurrentPos.Bar || !staff) return false;
  const int32_t first = StepEntry->FirstHeldKey();
  if (first < 0) return false;
  const int32_t key = StepEntry->Entry(first).Pitch, part = staff->PartNumber;
  TReleasedTone tone;
  if (!StepEntry->ReleaseHeldKey(key, part, false, tone,
                                 {Song->GridStep, Song->GridSteps, Song->GridDenominator, Song->GridNumerator},
                                 Song->CurrentPos.BarIndex))
    return false;
  const TSinglePartData* data = Song->Parts ? Song->Parts->FindPart(part) : nullptr;
  if (split && data && data->StaffCount() == 2) {
    // The staff the note was entered on, where the split at 57 would
    // move it to the other.
    const int32_t entered = StaffNumber == 2 ? 2 : 1;
    // Overrides the split only where it disagrees: pitch 55 entered on staff 1 would go to staff 2
    // and is set back to 1, while pitch 60 on staff 1 needs no change.
    if ((entered == 1 && key <= 57) || (entered == 2 && key > 57)) {
      const Museq_A::TEditGuard edit(*Song);
      // Goes through the whole tie chain, since a note across bar lines consists of several tied
      // pieces that must share a staff.
      SetTieChainStaff(tone.FirstNote, entered);
    }
  }
  EraseFeedback();
  // The layout is invalidated from the first bar the note touches, not from the current bar, which
  // may lie later.
  if (Song->PageDescr.ViewMode == kPartView) Song->InvalidateLayout(tone.FirstBar);
  // With notify false the change is not announced here.
  if (notify) Song->NotifyPartChanged(part, 3, 16);
  return true;
}

}  // namespace quor
