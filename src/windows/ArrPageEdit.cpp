// Editing in a strip's paint panel with the Point select tool: what lies
// under the pointer, selecting by click and by band, and the drags that
// move, copy, resize and re-value notes, lane events, passages and clips,
// each shown in XOR while it lasts and committed as one undo step.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "platform/Prompts.h"
#include "song/BarMath.h"
#include "song/IniValManager.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/SongQueries.h"
#include "song/WaveCollection.h"
#include "song/UndoStack.h"
#include "widgets/Resources.h"
#include "widgets/WindowUtils.h"
#include "widgets/XorOverlay.h"
#include "windows/ArrPageCommon.h"
#include "windows/ArrPageEdit.h"
#include "windows/MusicPaint.h"

namespace quor::windows {

namespace {

// The object kinds a region drag takes: 4..11, with passages 3..11.
constexpr uint32_t kRegionDragKinds = 4080;
// Each bit stands for one object kind, as in 1u << mokNote further down: 4080 sets bits 4 to 11,
// and 4088 adds bit 3, whose value is 8, so that passages are taken too.
constexpr uint32_t kOverviewDragKinds = 4088;

// Searches the widget's direct children for an overlay and makes one when none is there, so a null
// result comes back for a null widget and nothing else. The parentWidget() test goes with the cast
// because children() also lists objects that are not widgets.
TXorOverlay* OverlayOf(QWidget* widget) {
  if (!widget) return nullptr;
  for (QObject* c : widget->children())
    if (auto* o = dynamic_cast<TXorOverlay*>(c); o && o->parentWidget() == widget) return o;
  return new TXorOverlay(widget);
}

// While a drag's own step is open, the steps the song's operations push
// join it as further snapshots: the drag stays one undo step.
class TJoinedUndo final : public IUndoStack {
 public:
  // The order matters: real_ is bound to the stack in force before this object takes its place.
  // Bound afterwards, it would refer to this very object and each forwarded call would recurse.
  // The destructor puts the real stack back, also when an exception leaves the scope.
  TJoinedUndo() : real_(UndoStack()) { SetUndoStack(this); }
  ~TJoinedUndo() override { SetUndoStack(&real_); }
  void ClearUndo() override { real_.ClearUndo(); }
  // The step's name is dropped and a snapshot is added instead. The caller must therefore have
  // pushed its own step on the real stack beforehand, as DropDraggedObjects does.
  void PushUndo(const std::string&, Museq_A* song, uint32_t flags, int32_t firstBar, int32_t lastBar) override {
    real_.AddUndoSnapshot(song, flags, firstBar, lastBar);
  }
  void AddUndoSnapshot(Museq_A* song, uint32_t flags, int32_t firstBar, int32_t lastBar) override {
    real_.AddUndoSnapshot(song, flags, firstBar, lastBar);
  }
  bool RestoreNewestStep(Museq_B& song) override { return real_.RestoreNewestStep(song); }

 private:
  // A reference, not an owner: the stack that was in force at construction has to outlive this
  // object, which holds it just for the length of one scope.
  IUndoStack& real_;
};

// Turns a bar and a tick within it into a tick counted from the song's start: a bar starting at
// 3840 with tick 120 gives 3960. A position without a bar counts as 0, so callers can't tell it
// from the very beginning.
int32_t AbsTick(const TBarPos& pos) { return pos.Bar ? static_cast<int32_t>(pos.Bar->StartTick) + pos.Tick : 0; }

// The kinds a parameter lane shows. MouseMove uses this to choose between the note drag, which
// follows key rows, and the lane drag, which first settles on one direction.
bool IsLaneObject(uint8_t kind) {
  return kind == mokBarEvent || kind == mokTempoEvent || kind == mokInitialValue || kind == mokInitialTempo;
}

}  // namespace

// ---- Helpers shared with the tools ------------------------------------------------

void FollowPointer(TChanPaintPanel& panel, int32_t x) {
  // Moves the song's current position to the pointer, through the callback where one is set. The
  // drags read song->CurrentPos for their distance, so this has to run before
  // AbsTick(song->CurrentPos) or DragTickDistance is evaluated for the same pointer. A pixel that
  // gives no bar leaves the position as it was.
  TArrCommon& c = panel.Common;
  if (c.Callbacks.PointerMoved) {
    c.Callbacks.PointerMoved(x, true);
    return;
  }
  Museq_A* song = c.SongA();
  TBarPos pos;
  if (song && c.TimePos->PixelToPosition(x, pos) && pos.Bar) song->SetCurrentPosition(pos);
}

// Row -1 asks the callback for all strips at once. Without that callback each strip is fetched by
// index and its paint panel updated; with neither callback nothing is repainted.
void RepaintAllStrips(TArrCommon& c) {
  if (c.Callbacks.RepaintStrip) {
    c.Callbacks.RepaintStrip(-1);
    return;
  }
  if (!c.Callbacks.StripAtIndex) return;
  for (int32_t i = 0; i < c.StripCount; ++i)
    if (TChandisplay* s = c.Callbacks.StripAtIndex(i)) s->PaintPanel()->update();
}

void LoadProperties(TArrCommon& c) {
  Museq_A* song = c.SongA();
  if (c.Properties && song && song->Selection) c.Properties->LoadObjects(*song->Selection);
}

void NotifyPart(Museq_A& song, int32_t part, uint8_t kind, int32_t flags) {
  // Sized by the highest number it must hold, not by the count of members: part 5 needs a set of
  // 6.
  TBigSet parts(std::max(part + 1, 1));
  parts.Include(part);
  song.NotifyChanged(parts, kind, flags);
}

// ---- Hit test ------------------------------------------------------------------

bool TChanPaintPanel::ObjectAtPoint(int32_t x, int32_t y, THitResult& hit) {
  // Works through the numbered sections in order of precedence. A lane in the detail view ends the
  // search with its own result, so notes behind it can't be hit, while a miss on the passages of
  // the overview goes on to the sections below. The part is filled in even when nothing is found.
  hit = THitResult{};
  hit.Part = PartKey;
  Museq_A* song = Common.SongA();
  if (!song || !song->Head) return false;
  TTimePosControl& axis = *Common.TimePos;

  // 1. The bar-select range.
  if (ViewKind() == 2) {
    // The range spans bars and strips, so the pointer has to lie within both, ends included.
    // Without the callback for the strip index, row 0 is assumed.
    if (const std::optional<TMarkRect> range = Common.RectSel->BarSelectRange()) {
      TBarPos pos;
      const int32_t strip = Common.Callbacks.StripIndexOfPart ? Common.Callbacks.StripIndexOfPart(PartKey) : 0;
      if (axis.PixelToPosition(x, pos) && pos.BarIndex >= range->FirstBar && pos.BarIndex <= range->LastBar &&
          strip >= range->FirstRow && strip <= range->LastRow) {
        // This hit has no object, just the kind mokMarkRect. MouseDown has to treat it apart for
        // that reason, since a null object can't carry a selected flag.
        hit = {true, 11, nullptr, PartKey, pos.Bar, mokMarkRect};
        return true;
      }
    }
  }
  // Lives until the method returns and so spans the walks over passages, events and notes that
  // follow.
  Museq_A::TDisplayGuard guard(*song);
  // A square of three pixels around the pointer, with right and bottom exclusive. Event boxes are
  // three pixels wide as well, so an event is hit up to two pixels away: with x = 100, boxes
  // centred on 98 to 102 meet the probe.
  const TRect probe{x - 1, y - 1, x + 2, y + 2};
  auto meets = [&](const TRect& r) {
    return r.Left < probe.Right && probe.Left < r.Right && r.Top < probe.Bottom && probe.Top < r.Bottom;
  };
  // 2. Passage blocks in the overview.
  if (IsOverview()) {
    // The loop doesn't stop at a match: where blocks overlap, a later entry overwrites an earlier
    // one and the last one wins.
    for (int32_t i = Passages.Next(-1); i >= 0; i = Passages.Next(i)) {
      const TPassageInPartEntry& e = Passages.Entry(i);
      if (!e.Passage || !meets(e.Rect)) continue;
      hit = {true, 9, e.Passage, PartKey, song->BarByIndex(e.Passage->StartBar), mokPassage};
    }
    if (hit.Found) return true;
  }
  // 3. Lane events, then the initial value.
  if (LaneKey() != 0 && IsDetailView()) {
    const uint8_t type = static_cast<uint8_t>(LaneType);
    const int32_t param = static_cast<uint16_t>(LaneNumber);
    // Tempo belongs to the whole song and is reported under part 0, whichever strip's lane shows
    // it.
    const int32_t part = type == kEvTempo ? 0 : PartKey;
    TBarPos from, to;
    // The bars to search are those from two pixels left to two pixels right of the pointer, the
    // reach of the probe. An event just across a bar line is found this way although the pointer
    // is in the neighbouring bar.
    axis.PixelToBarPosition(std::max(x - 2, 0), false, from);
    axis.PixelToBarPosition(x + 2, true, to);
    barheadtyp* bar = from.Bar ? from.Bar : song->Head;
    const int32_t lastIndex = to.Bar ? to.BarIndex : song->BarIndex(song->Tail);
    for (int32_t i = song->BarIndex(bar); bar && i <= lastIndex; bar = bar->Next, ++i)
      for (TBarEventRec* ev = bar->Events; ev; ev = ev->Next) {
        // Tempo events are recognised by their type alone; the others must also agree in part and
        // parameter.
        if (type == kEvTempo ? ev->Type != kEvTempo : !BarEventMatches(*ev, part, type, param)) continue;
        // Events are compared where they are drawn, in pixels, so the reach in ticks depends on
        // the zoom. Unlike the passages, the first event that meets the probe wins.
        const int32_t ex = axis.PositionToPixel(bar, ev->Tick);
        const int32_t ey = LaneValueToY(type == kEvTempo ? static_cast<int32_t>(std::lround(TempoEventValue(*ev)))
                                                         : BarEventValue(*ev));
        if (!meets({ex - 1, ey - 1, ex + 2, ey + 2})) continue;
        hit = {true, 7, ev, part, bar, type == kEvTempo ? mokTempoEvent : mokBarEvent};
        return true;
      }
    // The initial value, where the lane has no event before the pointer.
    TBarPos at;
    if (!axis.PixelToBarPosition(x, true, at) || !at.Bar) return false;
    barheadtyp* fb = nullptr;
    TBarEventRec* fe = nullptr;
    // Whether an event takes effect before the pointer. For tempo the first tempo event in the
    // chain settles it, since later ones can't lie before it. For other types the song looks it
    // up, and the bar and event it returns in fb and fe are not used.
    const bool earlier = type == kEvTempo ? [&] {
      for (barheadtyp* b = song->Head; b; b = b->Next)
        for (TBarEventRec* ev = b->Events; ev; ev = ev->Next)
          if (ev->Type == kEvTempo) return b->StartTick + ev->Tick < AbsTick(at);
      return false;
    }()
                                          : song->BarEventInForce(at, part, type, param, fb, fe);
    if (earlier) return false;
    if (type == kEvTempo) {
      // Just the height is compared, to within one pixel. The initial value holds from the start
      // of the song to the first event, so it can be grabbed anywhere along that stretch, not
      // merely at time 0.
      if (song->InitialTempo && std::abs(LaneValueToY(static_cast<int32_t>(song->InitialTempo->TempoRounded)) - y) < 2) {
        hit = {true, 10, song->InitialTempo.get(), 0, song->Head, mokInitialTempo};
        return true;
      }
    } else if (song->Lines) {
      if (TIniValRec* rec = song->Lines->InitialValues.FindValue(PartLine(), type, static_cast<uint16_t>(param));
          rec && std::abs(LaneValueToY(rec->Value) - y) < 2) {
        hit = {true, 10, rec, PartKey, song->Head, mokInitialValue};
        return true;
      }
    }
    return false;
  }
  // 4. Notes of a piano roll.
  if (auto* roll = dynamic_cast<TMidiPaintPanel*>(this)) {
    TBarPos at;
    int32_t index = 0;
    // A pointer past the last bar has no bar position, so the search starts from the song's last
    // bar; one before the first bar leaves index at 0.
    if (axis.PixelToBarPosition(x, false, at)) index = at.BarIndex;
    else if (axis.PixelToTime(x) > song->Head->StartTime) index = song->BarIndex(song->Tail);
    // The search takes in the bar before the pointer's and the two after it, because a drawn note
    // can reach across a bar line. For a pointer in bar 5 these are bars 4 to 7; for bar 0 they
    // are 0 to 2.
    const int32_t first = std::max(index - 1, 0);
    barheadtyp* b = song->BarByIndex(first);
    for (int32_t i = first; b && i <= index + 2; ++i, b = b->Next) {
      if (PartKey < 0 || static_cast<size_t>(PartKey) >= b->PartSlots.size()) continue;
      for (TNoteRec* n = b->PartSlots[static_cast<size_t>(PartKey)].FirstNote; n; n = n->Next) {
        // Later pieces of a tone are passed over, as its first piece stands for it. The exception
        // is a piece at tick 0 of the first bar searched: its tone began before the search window
        // and would otherwise be missed.
        if (n->TiePrev && (i != first || NoteStartTicks(b, *n) != 0)) continue;
        // Only a note on the row under the pointer can be hit.
        if (y < KeyRowTop(n->Pitch, roll->KeyScroll, VerticalZoom) ||
            y >= KeyRowBottom(n->Pitch, roll->KeyScroll, VerticalZoom))
          continue;
        barheadtyp* fb = b;
        TNoteRec* fn = n;
        // Walks back to the tone's first piece, so that the rectangle tested and the object
        // reported are those of the whole tone and its starting bar.
        if (n->TiePrev) song->FirstTiePiece(fb, fn);
        const TRect r = roll->NoteRect(fb, *fn);
        if (x < r.Left || x >= r.Right || y < r.Top || y >= r.Bottom) continue;
        uint8_t kind = 1;
        // The edges take on their own meaning in the detail view alone; elsewhere the whole note
        // is the body, kind 1. The right edge is one pixel wide and tested first, so the top right
        // corner resizes. With Right = 50, x = 49 gives kind 3; any other x on the top pixel row
        // gives kind 2, the velocity drag.
        if (IsDetailView()) {
          if (x == r.Right - 1) kind = 3;
          else if (y == r.Top) kind = 2;
        }
        hit = {true, kind, fn, PartKey, fb, mokNote};
        return true;
      }
    }
    return false;
  }
  // 5. Clips of a wave strip.
  if (auto* wave = dynamic_cast<TWavePaintPanel*>(this)) {
    if (y < TWavePaintPanel::kClipTop || y > height()) return false;
    TNoteRec* clip = nullptr;
    barheadtyp* bar = nullptr;
    // Kind 0 means no clip at x. Kinds 4 and 6 are the clip's edges, which MouseDown hands on to
    // StartClipEdgeDrag.
    const uint8_t kind = wave->RegionAtPoint(x, clip, bar);
    if (kind == 0 || !clip) return false;
    hit = {true, kind, clip, PartKey, bar, mokClip};
    return true;
  }
  return false;
}

// ---- Selection -------------------------------------------------------------------

void TChanPaintPanel::SetMusObjSelected(Museq_A& song, barheadtyp* bar, void* object, uint8_t kind,
                                        TGeneralMusObjArr& list, uint8_t mode, int32_t part) {
  // Sets an object's own selected flag and keeps the given list in step with it. Mode 0 selects, 1
  // deselects and any other value toggles. Selecting twice adds no second entry, and deselecting
  // what isn't listed removes nothing.
  if (!object) return;
  // The flag and the list change together: a song whose list named every
  // selected object still knows it does, unless a tie chain's later pieces
  // took flags the list does not name.
  bool listed = &list == song.Selection.get() && song.SelectionListed();
  bool now = false;
  if (kind == mokNote || kind == mokClip) {
    auto* n = static_cast<TNoteRec*>(object);
    // Steps back to the tone's first piece and takes bar along. The list holds tones by their
    // first piece, so IndexOfObject below finds the entry whichever piece was passed in.
    while (PrevTiePiece(bar, n)) {
    }
    object = n;
    now = NoteSelected(*n);
    now = mode == 0 ? true : mode == 1 ? false : !now;
    // Selecting a tied tone flags its later pieces too, and these get no entry of their own, so
    // the list no longer names everything that is flagged.
    if (now && n->TieNext) listed = false;
    SetTieChainSelected(n, now);
  } else {
    now = TGeneralMusObjArr::IsObjectSelected(object, kind);
    now = mode == 0 ? true : mode == 1 ? false : !now;
    TGeneralMusObjArr::SetObjectSelected(object, kind, now);
  }
  const int32_t index = list.IndexOfObject(kind, bar, part, object);
  if (now && index < 0) list.AddObject(kind, bar, part, object);
  if (!now && index >= 0) list.Delete(index);
  // Renewed after the change to the list, and just where it held before and still does. Claiming
  // it wrongly would make the song trust a list that lacks some flagged objects.
  if (listed) song.MarkSelectionListed();
}

// Applies the mode to everything of this panel that the band touches. What counts depends on the
// view: passages in the overview, clips on a wave strip without a lane, the lane's events, or else
// the notes of a piano roll. The first that applies ends the method.
void TChanPaintPanel::SelectObjectsInRect(const TRect& given, uint8_t mode) {
  Museq_A* song = Common.SongA();
  if (!song || !song->Selection || !song->Head) return;
  // A band can be drawn in any direction, so the corners are put in order first. The tests below
  // count all four edges as inside.
  const TRect rect{std::min(given.Left, given.Right), std::min(given.Top, given.Bottom),
                   std::max(given.Left, given.Right), std::max(given.Top, given.Bottom)};
  auto meets = [&](const TRect& r) {
    return r.Left <= rect.Right && rect.Left <= r.Right && r.Top <= rect.Bottom && rect.Top <= r.Bottom;
  };
  TGeneralMusObjArr& list = *song->Selection;
  TTimePosControl& axis = *Common.TimePos;
  if (IsOverview()) {
    for (int32_t i = Passages.Next(-1); i >= 0; i = Passages.Next(i)) {
      const TPassageInPartEntry& e = Passages.Entry(i);
      if (e.Passage && meets(e.Rect))
        SetMusObjSelected(*song, song->BarByIndex(e.Passage->StartBar), e.Passage, mokPassage, list, mode, PartKey);
    }
    return;
  }
  if (auto* wave = dynamic_cast<TWavePaintPanel*>(this); wave && LaneKey() == 0) {
    // The callback captures local variables by reference and must not outlive this call. It is set
    // just before SelectRegionsInRect and cleared right after it; left in place, a later call
    // would reach into a stack frame that is gone.
    wave->OnSelectRegion = [&](barheadtyp* bar, TNoteRec* clip, uint8_t m) {
      SetMusObjSelected(*song, bar, clip, mokClip, list, m, PartKey);
    };
    wave->SelectRegionsInRect(rect, mode);
    wave->OnSelectRegion = nullptr;
    return;
  }
  TBarPos from, to;
  axis.PixelToBarPosition(std::max(rect.Left, 0), false, from);
  // A band that ends beyond the last bar has no position there, so the song's tail is taken as the
  // end.
  if (!axis.PixelToBarPosition(rect.Right, false, to)) to = {song->BarIndex(song->Tail), 0, song->Tail};
  barheadtyp* first = from.Bar ? from.Bar : song->Head;
  // Starts one bar early, so that a note drawn across the bar line into the band isn't missed.
  if (first->Prev) first = first->Prev;
  const int32_t lastIndex = to.Bar ? to.BarIndex : song->BarIndex(song->Tail);
  if (LaneKey() != 0) {
    const uint8_t type = static_cast<uint8_t>(LaneType);
    const int32_t param = static_cast<uint16_t>(LaneNumber);
    const int32_t part = type == kEvTempo ? 0 : PartKey;
    for (barheadtyp* bar = first; bar && song->BarIndex(bar) <= lastIndex; bar = bar->Next)
      for (TBarEventRec* ev = bar->Events; ev; ev = ev->Next) {
        if (type == kEvTempo ? ev->Type != kEvTempo : !BarEventMatches(*ev, part, type, param)) continue;
        const int32_t ex = axis.PositionToPixel(bar, ev->Tick);
        const int32_t ey = LaneValueToY(type == kEvTempo ? static_cast<int32_t>(std::lround(TempoEventValue(*ev)))
                                                         : BarEventValue(*ev));
        // An event counts by its centre point, not by its drawn box, so a band that touches merely
        // the rim of the mark doesn't take it.
        if (ex >= rect.Left && ex <= rect.Right && ey >= rect.Top && ey <= rect.Bottom)
          SetMusObjSelected(*song, bar, ev, type == kEvTempo ? mokTempoEvent : mokBarEvent, list, mode, part);
      }
    // The initial value, drawn at time 0.
    const int32_t x0 = axis.TimeToPixel(0);
    // The initial value is tested at its drawn place at time 0, whereas a click can grab it
    // anywhere before the first event. A band further right therefore leaves it alone.
    if (x0 >= rect.Left && x0 <= rect.Right) {
      if (type == kEvTempo && song->InitialTempo) {
        const int32_t iy = LaneValueToY(static_cast<int32_t>(song->InitialTempo->TempoRounded));
        if (iy >= rect.Top && iy <= rect.Bottom)
          SetMusObjSelected(*song, song->Head, song->InitialTempo.get(), mokInitialTempo, list, mode, 0);
      } else if (song->Lines) {
        if (TIniValRec* rec = song->Lines->InitialValues.FindValue(PartLine(), type, static_cast<uint16_t>(param))) {
          const int32_t iy = LaneValueToY(rec->Value);
          if (iy >= rect.Top && iy <= rect.Bottom)
            SetMusObjSelected(*song, song->Head, rec, mokInitialValue, list, mode, PartKey);
        }
      }
    }
    return;
  }
  auto* roll = dynamic_cast<TMidiPaintPanel*>(this);
  if (!roll) return;
  for (barheadtyp* bar = first; bar && song->BarIndex(bar) <= lastIndex; bar = bar->Next) {
    if (PartKey < 0 || static_cast<size_t>(PartKey) >= bar->PartSlots.size()) continue;
    for (TNoteRec* n = bar->PartSlots[static_cast<size_t>(PartKey)].FirstNote; n; n = n->Next) {
      // A tone is tested once, from its first piece. Testing the later pieces too would toggle it
      // several times in mode 2.
      if (n->TiePrev) continue;
      const TRect r = roll->NoteRect(bar, *n);
      // The right and bottom edges of a note are exclusive while the test is inclusive, hence the
      // minus one. Without it a band beginning on the pixel next to the note would select it.
      if (meets({r.Left, r.Top, r.Right - 1, r.Bottom - 1}))
        SetMusObjSelected(*song, bar, n, mokNote, list, mode, PartKey);
    }
  }
}

// ---- Snapping ----------------------------------------------------------------------

int32_t SnapDistance(const TArrCommon& common, int32_t d, int32_t originTick) {
  // Rounds a distance in ticks to the grid of the current snap mode: bar, beat, ruler step or
  // single tick. The lengths are those of the bar at the song's current position, so the grid can
  // change during a drag through bars of different lengths.
  Museq_A* song = common.SongA();
  int32_t step = 1;
  if (song && song->CurrentPos.Bar) {
    const barheadtyp* bar = song->CurrentPos.Bar;
    switch (common.SnapMode) {
      case 0: step = BarLengthTicks(bar); break;
      case 1: step = BeatLengthTicks(bar); break;
      // At least one step is assumed, which avoids a division by zero.
      case 2: step = BarLengthTicks(bar) / std::max<int32_t>(song->GridSteps, 1); break;
      default: step = 1;
    }
  }
  // A step below one tick (a short bar with more ruler steps than ticks)
  // counts as one tick.
  step = std::max(step, 1);
  // Rounds to the nearest multiple, halves away from zero: with a step of 480, 700 becomes 480 and
  // 720 becomes 960.
  d = static_cast<int32_t>(std::lround(static_cast<double>(d) / step)) * step;
  // Keeps the moved start from falling before tick 0 by adding whole steps, so the distance stays
  // a multiple of the step. With origin 500, step 480 and d = -960, 460 ticks are missing; that
  // rounds up to one step and d becomes -480, leaving the start at 20.
  if (-d > originTick) d += ((-d - originTick) + step - 1) / step * step;
  return d;
}

int32_t TChanPaintPanel::DragTickDistance(int32_t x) {
  Museq_A* song = Common.SongA();
  // The distance from the press to the song's current position, snapped. It relies on
  // FollowPointer having moved that position and on PressTick and RegionExtent from MouseDown; x
  // serves just to see whether the pointer has moved sideways.
  if (!song || !song->CurrentPos.Bar) return 0;
  const int32_t origin = Common.Drag.RegionExtent[0];
  int32_t d = SnapDistance(Common, AbsTick(song->CurrentPos) - Common.Drag.PressTick, origin);
  // In Tick mode a start within a pixel of a bar line or beat goes there.
  if (Common.SnapMode == 3 && x != Common.Drag.PointerOrigin.X) {
    TBarPos start;
    // Goes from the moved start to its pixel and back to a position. Where that position is drawn
    // no more than one pixel away, the start is put there and the distance derived from it; the
    // max keeps the start from going below tick 0.
    if (song->TickToPosition(start, false, origin + d) && start.Bar) {
      const int32_t px = Common.TimePos->PositionToPixel(start);
      TBarPos snapped;
      if (Common.TimePos->PixelToPosition(px, snapped) && snapped.Bar &&
          std::abs(Common.TimePos->PositionToPixel(snapped) - px) <= 1)
        d = std::max(AbsTick(snapped) - origin, -origin);
    }
  }
  return d;
}

// ---- Mouse ---------------------------------------------------------------------------

void TChanPaintPanel::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  MouseDown(event->button(), event->modifiers(), p.x(), p.y());
}

void TChanPaintPanel::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  MouseMove(event->modifiers(), p.x(), p.y());
}

void TChanPaintPanel::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  MouseUp(event->button(), event->modifiers(), p.x(), p.y());
}

void TChanPaintPanel::ZoomInAt(int32_t x) {
  if (Common.Callbacks.SetMarkCursor) Common.Callbacks.SetMarkCursor(Common.TimePos->PixelToTime(x));
  if (TChandisplay* strip = Strip())
    if (Common.Callbacks.SetActiveTrack) Common.Callbacks.SetActiveTrack(strip->PartKey);
  // Raises the zoom to the detail threshold at least; a strip already zoomed further in keeps its
  // own zoom.
  SetVerticalZoom(std::max(VerticalZoom, static_cast<double>(DetailZoomThreshold())));
}

void TChanPaintPanel::UpdateCursor(QPoint point, Qt::KeyboardModifiers mods) {
  (void)mods;
  int32_t cursor = crStraightArrow;
  // Qt::BitmapCursor serves as the mark for "no system shape chosen": as long as it stands, the
  // last lines set the program's own cursor instead.
  Qt::CursorShape shape = Qt::BitmapCursor;
  switch (Common.CurrentTool) {
    case 0:
      // The hit test is run just while no drag is under way, so the pointer keeps one look during
      // a drag. MouseUp resets DragState before it calls this method for the same reason.
      if (Common.DragState == 0) {
        THitResult hit;
        if (ObjectAtPoint(point.x(), point.y(), hit)) {
          if (hit.HitKind == 2) shape = Qt::UpArrowCursor;
          else if (hit.HitKind == 3 || hit.HitKind == 4 || hit.HitKind == 6) shape = Qt::SizeHorCursor;
          else cursor = crCircledSpot;
        }
      }
      break;
    case 1:
      if (LaneKey() != 0) cursor = crBullsEye;
      else if (IsActive() && dynamic_cast<TMidiPaintPanel*>(this)) shape = Qt::BlankCursor;
      break;
    case 2: {
      const int64_t mark = Common.Callbacks.MarkCursorTime ? Common.Callbacks.MarkCursorTime() : -1;
      // The scissors change when the pointer is within one pixel of the mark cursor. A time of -1
      // says that there is no mark, hence the test for mark >= 0.
      cursor = mark >= 0 && std::abs(Common.TimePos->TimeToPixel(mark) - point.x()) <= 1 ? crScissor2 : crScissor1;
      break;
    }
    default: cursor = crSoundInspect;
  }
  if (shape != Qt::BitmapCursor) setCursor(shape);
  else setCursor(ProgramCursor(cursor));
}

namespace {

// The selected objects of the panel's part marked as one region.
bool MarkSelectionForDrag(TChanPaintPanel& panel, bool overview) {
  // Puts the marks on the song's objects and fills the drag context with what the later steps
  // need: the region's extent, the kinds found and the row of this panel within the region.
  // Whoever calls this must see to it that the marks go again, by a drop or by UnmarkDrag.
  TArrCommon& c = panel.Common;
  Museq_D* song = c.Song();
  if (!song) return false;
  c.MarkStruc = std::make_unique<TMarkStruc>();
  uint32_t present = 0;
  const std::optional<TMarkRect> range = c.RectSel->BarSelectRange();
  const TMarkRect* rect = range ? &*range : nullptr;
  const bool any = song->MarkRegion(
      rect, overview ? kOverviewDragKinds : kRegionDragKinds, *c.MarkStruc,
      [&c](int32_t part) { return c.RowOfPart(part); }, [&c](int32_t row) { return c.PartOfRow(row); }, present);
  TMarkedExtent extent;
  if (any) song->MarkedNotesExtent(*c.MarkStruc, extent, 0);
  // The order of these eight values is relied on elsewhere: index 0 is the start tick used for
  // snapping and index 1 the end tick used for the block's length.
  c.Drag.RegionExtent = {extent.StartTick, extent.EndTick, extent.HighestPitch, extent.LowestPitch,
                         extent.MostNegativeOffset, extent.MostPositiveOffset, extent.ShortestTone, extent.Value};
  c.Drag.ChangeFlags = static_cast<int32_t>(present);
  // The row of the grabbed strip within the marked rows. MoveBlockFeedback subtracts it from the
  // strip under the pointer, so that the block keeps hanging from the row where it was taken. A
  // part that isn't among the rows counts as row 0.
  c.Drag.ObjectRow = 0;
  for (int32_t r = 0; r < c.MarkStruc->Rows.Count(); ++r)
    if (c.MarkStruc->Rows.GetItem(r).Part == panel.PartKey) c.Drag.ObjectRow = r;
  return any;
}

void UnmarkDrag(TArrCommon& c) {
  // Takes the marks off again when a drag ends without moving anything. With no rows marked there
  // is nothing to undo, so a second call does nothing.
  Museq_D* song = c.Song();
  if (!song || !c.MarkStruc || c.MarkStruc->Rows.Count() == 0) return;
  TBigSet parts(64);
  for (int32_t p = -1; c.MarkStruc->MarkedParts.Next(p) >= 0;) parts.Include(p);
  song->UnmarkRange(parts, c.MarkStruc->FirstBar, c.MarkStruc->LastBar, 0xFFFFFFFFu);
  // An empty structure replaces the old one, so that a later call can't act on bars and parts that
  // are no longer marked.
  c.MarkStruc = std::make_unique<TMarkStruc>();
}

}  // namespace

void TChanPaintPanel::StartObjectDrag() {
  // Collects the selected notes and lane events in and around the visible part, with the
  // rectangles they have now. The feedback is drawn from this list, and CommitResize and the bar
  // range of its undo step depend on it. A dropped move works from MarkStruc instead and so also
  // takes objects further away.
  DragList.clear();
  DragFirstBar = DragLastBar = -1;
  Museq_A* song = Common.SongA();
  if (!song || !song->Head) return;
  TTimePosControl& axis = *Common.TimePos;
  const int32_t half = axis.PanelWidth() / 2;
  TBarPos from, to;
  axis.PixelToBarPosition(std::max(-half, 0), false, from);
  // Objects up to half a panel beyond the right edge are taken along, so that they can be seen
  // when the drag brings them into view.
  if (!axis.PixelToBarPosition(axis.PanelWidth() + half, false, to)) to = {song->BarIndex(song->Tail), 0, song->Tail};
  barheadtyp* bar = from.Bar ? from.Bar : song->Head;
  if (axis.LeftTime > 0 && bar->Prev) bar = bar->Prev;
  auto* roll = dynamic_cast<TMidiPaintPanel*>(this);
  const uint8_t type = static_cast<uint8_t>(LaneType);
  const int32_t param = static_cast<uint16_t>(LaneNumber);
  for (int32_t i = song->BarIndex(bar); bar && i <= to.BarIndex; bar = bar->Next, ++i) {
    bool used = false;
    if (roll && PartKey >= 0 && static_cast<size_t>(PartKey) < bar->PartSlots.size())
      for (TNoteRec* n = bar->PartSlots[static_cast<size_t>(PartKey)].FirstNote; n; n = n->Next) {
        // One entry stands for a whole tone, however many tied pieces it has. The last piece is
        // stored beside the first because the tone's end is measured from there.
        if (n->TiePrev || !NoteSelected(*n)) continue;
        TRollMusObj o;
        o.Rect = roll->NoteRect(bar, *n);
        o.FirstBar = bar;
        o.Object = n;
        o.Kind = mokNote;
        barheadtyp* lb = bar;
        TNoteRec* ln = n;
        // Steps lb and ln on together until the chain ends; a note without ties keeps its own bar
        // and piece.
        while (NextTiePiece(lb, ln)) {
        }
        o.LastBar = lb;
        o.LastPiece = ln;
        DragList.push_back(o);
        used = true;
      }
    if (LaneKey() != 0)
      for (TBarEventRec* ev = bar->Events; ev; ev = ev->Next) {
        if (!BarEventSelected(*ev)) continue;
        if (type == kEvTempo ? ev->Type != kEvTempo : !BarEventMatches(*ev, PartKey, type, param)) continue;
        const int32_t ex = axis.PositionToPixel(bar, ev->Tick);
        const int32_t ey = LaneValueToY(type == kEvTempo ? static_cast<int32_t>(std::lround(TempoEventValue(*ev)))
                                                         : BarEventValue(*ev));
        DragList.push_back({{ex - 1, ey - 1, ex + 2, ey + 2}, bar, bar, ev, nullptr,
                            type == kEvTempo ? mokTempoEvent : mokBarEvent});
        used = true;
      }
    // DragFirstBar and DragLastBar enclose the bars in which dragged objects begin, and stay -1
    // when there are none. The end of a long tone can lie in a later bar.
    if (used) {
      if (DragFirstBar < 0) DragFirstBar = i;
      DragLastBar = i;
    }
  }
  // A selected initial value moves with the events.
  if (LaneKey() != 0 && Common.Drag.ObjectKind == mokInitialValue && Common.Drag.Object) {
    // The initial value has no bar of its own and is entered under the song's head. It joins the
    // list when it was itself the object grabbed, not merely when it is selected.
    auto* rec = static_cast<TIniValRec*>(Common.Drag.Object);
    const int32_t ex = axis.TimeToPixel(0), ey = LaneValueToY(rec->Value);
    DragList.push_back({{ex - 1, ey - 1, ex + 2, ey + 2}, song->Head, song->Head, rec, nullptr, mokInitialValue});
  } else if (LaneKey() != 0 && Common.Drag.ObjectKind == mokInitialTempo && song->InitialTempo) {
    const int32_t ex = axis.TimeToPixel(0), ey = LaneValueToY(static_cast<int32_t>(song->InitialTempo->TempoRounded));
    DragList.push_back({{ex - 1, ey - 1, ex + 2, ey + 2}, song->Head, song->Head, song->InitialTempo.get(), nullptr,
                        mokInitialTempo});
  }
}

// The outlines of the dragged objects moved by (dx, dy) pixels; with
// endsOnly the notes keep their start and move their end.
void ShowDragFeedback(TChanPaintPanel& panel, int32_t tickOffset, int32_t dy, bool endsOnly) {
  // Draws the whole feedback anew from the rectangles stored at the press. The offsets are
  // therefore totals since the press, not steps since the last move, and errors from rounding
  // can't add up. XorShape holds the one shape shown at a time.
  TXorOverlay* overlay = OverlayOf(&panel);
  if (!overlay) return;
  Museq_A* song = panel.Common.SongA();
  if (!song) return;
  TTimePosControl& axis = *panel.Common.TimePos;
  std::vector<QRect> rects;
  rects.reserve(panel.DragList.size());
  QRect bounds;
  const bool bend = panel.LaneType == kEvPitchBend;
  for (const TRollMusObj& o : panel.DragList) {
    TRect r = o.Rect;
    if (o.Kind == mokNote) {
      auto* n = static_cast<TNoteRec*>(o.Object);
      const int64_t start = o.FirstBar->StartTick + NoteSoundStartTicks(o.FirstBar, *n);
      const int64_t end = o.LastBar->StartTick + NoteSoundEndTicks(o.LastBar, *o.LastPiece);
      // Gives the pixel of a tick through the song's bars rather than by a fixed scale. Ticks
      // before the start count as 0, and a tick with no position is put ten pixels beyond the
      // right edge, out of sight.
      auto px = [&](int64_t tick) {
        TBarPos p;
        if (tick < 0) tick = 0;
        if (!song->TickToPosition(p, true, static_cast<int32_t>(tick)) || !p.Bar) return axis.PanelWidth() + 10;
        return axis.PositionToPixel(p);
      };
      if (endsOnly) {
        // The end stays at least one pixel right of the start, however far left it is dragged;
        // CommitResize likewise leaves at least one tick.
        r.Right = std::max(px(end + tickOffset), r.Left + 1);
      } else if (tickOffset != 0) {
        r.Left = px(start + tickOffset);
        r.Right = std::max(px(end + tickOffset), r.Left + 1);
      }
      r.Top += dy;
      r.Bottom += dy;
    } else {
      // Recovers the event's own point from its box of three pixels: for ex = 100 the edges are 99
      // and 102, and 201 / 2 gives 100 again.
      int32_t cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
      // Initial values belong to time 0 and don't follow a sideways move.
      if (tickOffset != 0 && o.Kind != mokInitialValue && o.Kind != mokInitialTempo) {
        auto* ev = static_cast<TBarEventRec*>(o.Object);
        TBarPos p;
        const int32_t tick = std::max<int32_t>(static_cast<int32_t>(o.FirstBar->StartTick) + ev->Tick + tickOffset, 0);
        if (song->TickToPosition(p, true, tick) && p.Bar) cx = axis.PositionToPixel(p);
      }
      if (dy != 0) {
        if (bend && song->Parts && song->Lines && o.Kind == mokBarEvent) {
          // Pitch bend moves in cents.
          auto* ev = static_cast<TBarEventRec*>(o.Object);
          const int32_t c0 = PitchBendToCents(*song->Parts, *song->Lines, panel.PartKey, BarEventValue(*ev));
          const int32_t dc = panel.LaneYToValue(cy + dy) - panel.LaneYToValue(cy);
          const int32_t cents = PitchBendToCents(*song->Parts, *song->Lines, panel.PartKey, BarEventValue(*ev) + dc);
          const int32_t v = std::clamp(CentsToPitchBendValue(*song->Parts, *song->Lines, panel.PartKey, cents) +
                                           (c0 - c0),
                                       0, 16383);
          cy = panel.LaneValueToY(v);
        } else {
          cy += dy;
        }
        // Keeps the mark within the lane, as the commit keeps y within LaneTop and LaneBottom.
        cy = std::clamp(cy, panel.LaneTop, panel.LaneBottom);
      }
      r = {cx - 1, cy - 1, cx + 2, cy + 2};
    }
    // At least one pixel each way, since an empty rectangle would be left out of the united bounds
    // and not be drawn.
    const QRect q(r.Left, r.Top, std::max(r.Right - r.Left, 1), std::max(r.Bottom - r.Top, 1));
    rects.push_back(q);
    bounds = bounds.united(q);
  }
  if (!panel.PictureFrozen) {
    // The picture is brought up to date once; the moves then only redraw
    // the feedback over it.
    panel.RebuildColumns(panel.rect());
    panel.PictureFrozen = true;
  }
  // The former shape goes before the new one comes. If the list is empty the method ends with
  // XorShape at 0, and there is nothing left to remove later.
  if (panel.XorShape) overlay->Remove(panel.XorShape);
  panel.XorShape = 0;
  panel.XorDx = tickOffset;
  panel.XorDy = dy;
  if (rects.empty()) return;
  // The rectangles are captured by copy because the overlay paints after this function has
  // returned and its vector is gone.
  panel.XorShape = overlay->AddPainted(bounds.adjusted(-1, -1, 1, 1), [rects](QPainter& p, const QRect&) {
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::NoBrush);
    // With a pen one pixel wide, drawRect covers one pixel more than the rectangle's width and
    // height, so both are reduced by one.
    for (const QRect& r : rects) p.drawRect(r.adjusted(0, 0, -1, -1));
  });
}

void HideDragFeedback(TChanPaintPanel& panel) {
  // Released even when no shape was shown, since ShowDragFeedback freezes the picture before it
  // finds out that there is nothing to draw.
  panel.PictureFrozen = false;
  if (!panel.XorShape) return;
  if (TXorOverlay* overlay = OverlayOf(&panel)) overlay->Remove(panel.XorShape);
  panel.XorShape = 0;
}

void TChanPaintPanel::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) {
  Museq_A* song = Common.SongA();
  if (!song || !song->Selection) return;
  const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier, alt = mods & Qt::AltModifier;
  // A press of any button while a band is being drawn ends the band without selecting. State 0
  // then makes the release that follows do nothing.
  if (Common.DragState == 1 || Common.DragState == 2) {
    Common.RectSel->Finish();
    Common.DragState = 0;
    return;
  }
  if (button == Qt::RightButton) {
    if (Common.Callbacks.TakeKeyFocus) Common.Callbacks.TakeKeyFocus();
    if (TChandisplay* strip = Strip()) SetTrackDisplayActive(strip, true);
    THitResult hit;
    if (!ObjectAtPoint(x, y, hit)) {
      if (Common.Callbacks.TrackPopup) Common.Callbacks.TrackPopup(Strip(), mapToGlobal(QPoint(x, y)));
      return;
    }
    TGeneralMusObjArr& list = *song->Selection;
    // The properties window shows one kind at a time. When the object clicked is of another kind
    // than the one shown, the old selection is dropped first; flags and list are separate and both
    // must be cleared.
    if (list.Count() > 0 && Common.Properties && Common.Properties->ShownKind() != 0 &&
        Common.Properties->ShownKind() != hit.ObjectKind) {
      song->ClearSelectedFlags();
      list.Clear();
    }
    // Mode 0 selects without toggling, so a right click on an object already selected leaves the
    // rest of the selection as it is.
    SetMusObjSelected(*song, hit.Bar, hit.Object, hit.ObjectKind, list, 0, hit.Part);
    RepaintAllStrips(Common);
    if (Common.Properties) {
      Common.Properties->LoadObjects(list);
      Common.Properties->ShowForKind(hit.ObjectKind, 0);
    }
    return;
  }
  if (button != Qt::LeftButton) return;
  // The flag is used up here, so one double click zooms once and the next press is an ordinary one
  // again.
  if (DoubleClickFlag) {
    DoubleClickFlag = 0;
    ZoomInAt(x);
    return;
  }
  if (Common.CurrentTool != 0) {
    ToolMouseDown(*this, mods, x, y);
    return;
  }
  TDragContext& d = Common.Drag;
  THitResult hit;
  const bool found = ObjectAtPoint(x, y, hit);
  auto* roll = dynamic_cast<TMidiPaintPanel*>(this);
  // A velocity drag starts from the top edge of a note, or from anywhere on it with Shift and Ctrl
  // held. It needs a piano roll without a lane.
  VelocityDrag = found && roll && LaneKey() == 0 && hit.ObjectKind == mokNote && (hit.HitKind == 2 || (shift && ctrl));
  // Set before any drag begins: MouseMove and MouseUp compare it with the panel they are called on
  // and refuse to act for another one.
  d.OwningPanel = this;
  // Alt draws a band even when the press falls on an object.
  if (!found || alt) {
    // In the detail view the band is confined to this panel. Otherwise it may run across strips,
    // and its limits are given in screen coordinates, by default those of the whole window.
    if (IsDetailView()) {
      Common.RectSel->Start(this, true, roll && LaneKey() == 0 ? 3 : 2, QPoint(x, y), {0, 0, width(), height()},
                            [this](QPoint p) { AutoScrollStep(p); });
    } else {
      const TRect clip = Common.RectSel->ClipRectCallback
                             ? Common.RectSel->ClipRectCallback()
                             : TRect{window()->mapToGlobal(QPoint(0, 0)).x(), window()->mapToGlobal(QPoint(0, 0)).y(),
                                     window()->mapToGlobal(QPoint(window()->width(), 0)).x(),
                                     window()->mapToGlobal(QPoint(0, window()->height())).y()};
      Common.RectSel->Start(this, false, 3, QPoint(x, y), clip, Common.RectSel->FormScrollStep);
    }
    Common.RectSel->XorDraw();
    // With Shift the present selection is kept and the band will toggle what it touches, as
    // MouseUp passes mode 2 for state 2. Without Shift the selection is emptied now and the band
    // selects with mode 0.
    if (shift) {
      Common.DragState = 2;
    } else {
      song->ClearSelection();
      RepaintAllStrips(Common);
      Common.DragState = 1;
    }
    return;
  }
  d.PointerOrigin = {x, y};
  d.LastPointer = {x, y};
  d.ObjectKind = hit.ObjectKind;
  d.Object = hit.Object;
  d.ObjectBar = hit.Bar;
  d.ObjectPart = hit.Part;
  TGeneralMusObjArr& list = *song->Selection;
  // A Shift click toggles the object and returns with DragState still 0, so no drag starts. Shift
  // with Ctrl on a note gets past this because it means a velocity drag.
  if (shift && !VelocityDrag) {
    SetMusObjSelected(*song, hit.Bar, hit.Object, hit.ObjectKind, list, 2, hit.Part);
    update();
    return;
  }
  // Pressing an object that is already selected keeps the whole selection, which is what lets
  // several objects be dragged together. Anything else replaces the selection first.
  if (!TGeneralMusObjArr::IsObjectSelected(hit.Object, hit.ObjectKind) || hit.ObjectKind == mokMarkRect) {
    if (!shift) {
      song->ClearSelectedFlags();
      list.Clear();
    }
    if (hit.ObjectKind != mokMarkRect) SetMusObjSelected(*song, hit.Bar, hit.Object, hit.ObjectKind, list, 0, hit.Part);
  }
  // An empty selection is stood for by an entry for the whole part, with no object. FinishBand
  // keeps the same rule.
  if (list.Count() == 0) list.AddObject(kWholePartEntry, song->CurrentPos.Bar, PartKey, nullptr);
  LoadProperties(Common);
  if (shift) update();
  else RepaintAllStrips(Common);
  FollowPointer(*this, x);
  // Read after FollowPointer has moved the current position to the press. Distances are measured
  // between two positions found in the same way, so a drag that doesn't move gives 0.
  d.PressTick = AbsTick(song->CurrentPos);
  const bool initial = hit.ObjectKind == mokInitialValue || hit.ObjectKind == mokInitialTempo;
  // Clips, and whatever is grabbed in the overview, move as one block that can change strips. An
  // initial value is left out, since it has no time to move to.
  if (hit.ObjectKind == mokClip || (IsOverview() && !initial)) {
    if (hit.HitKind == 4 || hit.HitKind == 6) {
      StartClipEdgeDrag(*this, hit, x);
      return;
    }
    MarkSelectionForDrag(*this, IsOverview());
    d.PressTick = AbsTick(song->CurrentPos);
    ShowBlockFeedback(*this, x, y);
    Common.DragState = 4;
    return;
  }
  // The velocity and resize drags work on the selected notes or on DragList and need no marked
  // region, so the extent is cleared instead of keeping the numbers of an earlier drag.
  if (!VelocityDrag && hit.HitKind != 3) MarkSelectionForDrag(*this, false);
  else d.RegionExtent = {};
  // Direction 3 lets notes move in time and pitch together, and 1 ties an initial value to changes
  // of value. 0 leaves it open for lane events, until MouseMove sees which way the pointer goes.
  d.ValueDragDirection = hit.ObjectKind == mokNote ? 3 : initial ? 1 : 0;
  if (hit.ObjectKind == mokNote) d.PressPitch = static_cast<TNoteRec*>(hit.Object)->Pitch;
  if (initial) {
    delete ValueBox.data();
    ValueBox = CreateInfoWin(this, x + 10, y, "88888888");
    // The box is measured with eight digits and then fixed at that size, so it doesn't change its
    // width as the value changes.
    ValueBox->adjustSize();
    ValueBox->setFixedSize(ValueBox->size());
  }
  if (VelocityDrag && roll) roll->VelocityMode = true;
  // Must come before the feedback, which draws what is in DragList.
  StartObjectDrag();
  ShowDragFeedback(*this, 0, 0, false);
  // The state decides what MouseMove shows and MouseUp commits: 10 changes velocity, 9 moves the
  // end of notes and 3 moves notes or lane objects.
  Common.DragState = VelocityDrag ? 10 : hit.HitKind == 3 ? 9 : 3;
}

void TChanPaintPanel::MouseMove(Qt::KeyboardModifiers mods, int32_t x, int32_t y) {
  TDragContext& d = Common.Drag;
  Museq_A* song = Common.SongA();
  const uint8_t state = Common.DragState;
  if (state == 0 || !song) {
    if (Common.CurrentTool != 0) ToolMouseMove(*this, mods, x, y);
    UpdateCursor({x, y}, mods);
    return;
  }
  // The drag context is shared by the strips, so moves that reach a panel which didn't start the
  // drag are ignored.
  if (d.OwningPanel != this) return;
  switch (state) {
    case 1:
    case 2: Common.RectSel->Track(QPoint(x, y)); break;
    case 3: {
      // Has to run first, as DragTickDistance measures to the song's current position.
      FollowPointer(*this, x);
      if (d.ObjectKind == mokNote) {
        if (x < 0 || x >= width() || y < 0 || y >= height()) AutoScrollStep({x, y});
        auto* roll = dynamic_cast<TMidiPaintPanel*>(this);
        const int32_t key = roll ? KeyAtY(y, roll->KeyScroll, VerticalZoom) : d.PressPitch;
        const int32_t dy = static_cast<int32_t>(std::lround((d.PressPitch - key) * VerticalZoom));
        ShowDragFeedback(*this, DragTickDistance(x), -dy, false);
      } else if (IsLaneObject(d.ObjectKind)) {
        // The direction is settled once, when the pointer is more than two pixels from the press
        // either way: 1 if it has gone further up or down than sideways, otherwise 2. After 3
        // across and 1 down it is 2, and a tie gives 2 as well. It then holds for the rest of the
        // drag.
        if (d.ValueDragDirection == 0 &&
            (std::abs(x - d.PointerOrigin.X) > 2 || std::abs(y - d.PointerOrigin.Y) > 2))
          d.ValueDragDirection = std::abs(x - d.PointerOrigin.X) < std::abs(y - d.PointerOrigin.Y) ? 1 : 2;
        if (d.ValueDragDirection == 1) {
          ShowDragFeedback(*this, 0, y - d.PointerOrigin.Y, false);
          int32_t value = LaneYToValue(std::clamp(y, LaneTop, LaneBottom));
          // At the height of the press the object's own value is used. A pixel can stand for
          // several values, and converting it back would show a change where there is none.
          if (y == d.PointerOrigin.Y) value = DraggedObjectValue(*this);
          // Sends the value while dragging, for events and initial values but not for tempo.
          // Nothing in the song changes until the release.
          if ((d.ObjectKind == mokBarEvent || d.ObjectKind == mokInitialValue) && Common.Gate())
            Common.Gate()->DoSendLaneValue(PartLine(), LaneType, LaneNumber, value);
          if (!ValueBox) {
            ValueBox = CreateInfoWin(this, x + 10, y, "88888888");
            ValueBox->adjustSize();
            ValueBox->setFixedSize(ValueBox->size());
          }
          // The position is carried over screen coordinates, since the box is moved in the
          // coordinates of its parent, which need not be this panel.
          const QPoint at = ValueBox->parentWidget()->mapFromGlobal(mapToGlobal(QPoint(x + 10, y)));
          ValueBox->move(at);
          if (LaneType == kEvAutomation && Common.Gate()) {
            const int32_t line = PartLine(), number = LaneNumber;
            // The text is set a few milliseconds later, and the release may have deleted the box
            // by then; the guarded pointer is null in that case. The other values are copied, so
            // each timer writes the text that belongs to its own move.
            QPointer<QLabel> box = ValueBox;
            TCrossOverGate* gate = Common.Gate();
            QTimer::singleShot(4, this, [box, gate, line, number, value] {
              if (box) static_cast<TInfoWin*>(box.data())->SetTxt(gate->DoParameterText(line, number, value));
            });
          } else {
            static_cast<TInfoWin*>(ValueBox.data())->SetTxt(std::to_string(value));
          }
        } else if (d.ValueDragDirection == 2) {
          ShowDragFeedback(*this, DragTickDistance(x), 0, false);
        } else {
          ShowDragFeedback(*this, 0, 0, false);
        }
      }
      break;
    }
    case 4: FollowPointer(*this, x); MoveBlockFeedback(*this, x, y); break;
    case 9:
      FollowPointer(*this, x);
      // The ticks are not snapped here, in line with CommitResize, which uses the same difference.
      // The note's end lands where the outline showed it.
      ShowDragFeedback(*this, AbsTick(song->CurrentPos) - d.PressTick, 0, true);
      break;
    case 10: ShowVelocityFeedback(*this, y - d.PointerOrigin.Y); break;
    case 11:
    case 12: MoveClipEdge(*this, x); break;
    default: ToolMouseMove(*this, mods, x, y);
  }
  d.LastPointer = {x, y};
  UpdateCursor({x, y}, mods);
}

void TChanPaintPanel::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, int32_t x, int32_t y) {
  if (button != Qt::LeftButton) return;
  Museq_A* song = Common.SongA();
  TDragContext& d = Common.Drag;
  const uint8_t state = Common.DragState;
  // A release with no drag, or on a panel that doesn't own it, still resets the state but commits
  // nothing.
  if (!song || state == 0 || d.OwningPanel != this) {
    Common.DragState = 0;
    return;
  }
  const bool ctrl = mods & Qt::ControlModifier;
  switch (state) {
    case 1:
    case 2: FinishBand(*this, state == 2 ? 2 : 0, x); break;
    case 3:
      delete ValueBox.data();
      HideDragFeedback(*this);
      // The list goes before the drop, because it points at notes and events that the drop may
      // replace. The drop doesn't need it; it works from the marks and the drag context.
      DragList.clear();
      DropDraggedObjects(nullptr, ctrl, y, x);
      break;
    case 4: FinishBlockDrag(*this, ctrl, x, y); break;
    case 9:
      HideDragFeedback(*this);
      // Here the order is the other way round: CommitResize reads DragList, so the list is cleared
      // after it.
      CommitResize();
      DragList.clear();
      break;
    case 10: {
      HideDragFeedback(*this);
      // The full height of the panel stands for 127 steps of velocity, and up is louder. In a
      // panel 200 pixels high, 50 pixels upward give 31.75, rounded to 32.
      ShiftSelectedVelocity(static_cast<int32_t>(std::lround(static_cast<double>(d.PointerOrigin.Y - y) /
                                                             std::max(height(), 1) * 127)));
      DragList.clear();
      if (auto* roll = dynamic_cast<TMidiPaintPanel*>(this)) roll->VelocityMode = false;
      update();
      break;
    }
    case 11:
    case 12: FinishClipEdgeDrag(*this); break;
    default: ToolMouseUp(*this, mods, x, y); break;
  }
  VelocityDrag = false;
  PictureFrozen = false;
  update();
  // Before UpdateCursor, which looks for an object under the pointer just when no drag is on.
  Common.DragState = 0;
  song->PostSelectionChanged();
  UpdateCursor({x, y}, mods);
}

// ---- Commits -------------------------------------------------------------------------

int32_t DraggedObjectValue(const TChanPaintPanel& panel) {
  // The object is reached through an untyped pointer, and ObjectKind alone says what to cast it
  // to; the two must be set together, as MouseDown does. Tempo events are rounded to whole
  // numbers, and kinds without a lane value give 0.
  const TDragContext& d = panel.Common.Drag;
  if (!d.Object) return 0;
  switch (d.ObjectKind) {
    case mokBarEvent: return BarEventValue(*static_cast<TBarEventRec*>(d.Object));
    case mokTempoEvent: return static_cast<int32_t>(std::lround(TempoEventValue(*static_cast<TBarEventRec*>(d.Object))));
    case mokInitialValue: return static_cast<TIniValRec*>(d.Object)->Value;
    case mokInitialTempo: return static_cast<int32_t>(static_cast<TinitialTempo*>(d.Object)->TempoRounded);
    default: return 0;
  }
}

void TChanPaintPanel::DropDraggedObjects(const TChanDirectArr* redirection, bool copy, int32_t y, int32_t x) {
  // Commits a move or a copy of the marked region. A drag along the value axis goes to
  // CommitLaneValueDrag; the rest cuts or copies the marked bars and puts them down again,
  // displaced by ticks and keys and led to other parts by redirection, which may be null.
  // Whichever way it ends, Common.MarkStruc is left without marks.
  Museq_D* song = Common.Song();
  TDragContext& d = Common.Drag;
  if (!song) return;
  if (d.ValueDragDirection == 1 && LaneKey() != 0) {
    if (y != d.PointerOrigin.Y) CommitLaneValueDrag(*this, y);
    UnmarkDrag(Common);
    return;
  }
  const int32_t ticks = DragTickDistance(x);
  int32_t keys = 0;
  auto* roll = dynamic_cast<TMidiPaintPanel*>(this);
  if (roll && LaneKey() == 0 && (d.ValueDragDirection == 1 || d.ValueDragDirection == 3))
    keys = KeyAtY(y, roll->KeyScroll, VerticalZoom) - d.PressPitch;
  // A drop that changes neither time, pitch nor part makes no undo step and merely takes the marks
  // off.
  if (!Common.MarkStruc || Common.MarkStruc->Rows.Count() == 0 || (ticks == 0 && keys == 0 && !redirection)) {
    UnmarkDrag(Common);
    return;
  }
  TMarkStruc& marks = *Common.MarkStruc;
  // Gathers the source and target parts for the notification at the end. It has to happen now,
  // because MarkStruc is replaced before the notification is sent.
  TBigSet parts(64);
  for (int32_t p = -1; marks.MarkedParts.Next(p) >= 0;) parts.Include(p);
  if (redirection)
    for (int32_t i = 0; i < redirection->Count(); ++i) {
      parts.Include(redirection->GetPair(i).SourcePart);
      parts.Include(redirection->GetPair(i).TargetPart);
    }
  const int32_t origin = d.RegionExtent[0];
  try {
    if (!copy) {
      // For a move the step covers the bars the region is taken from. The step is pushed before
      // anything changes, so a failure here leaves the song as it was.
      UndoStack().PushUndo("notation drag", song, 0, marks.FirstBar, marks.LastBar);
    } else {
      TBarPos target;
      int32_t first = marks.FirstBar, last = marks.LastBar;
      if (song->TickToPosition(target, true, std::max(origin + ticks, 0)) && target.Bar) first = target.BarIndex;
      // A copy leaves its source alone, so the step covers the target bars, as many as the source
      // has: bars 4 to 6 copied to bar 10 give 10 to 12.
      last = first + (marks.LastBar - marks.FirstBar);
      UndoStack().PushUndo(LangText(173), song, 0, first, std::max(last, first));
    }
    TBarChainPtr chain;
    std::unique_ptr<TPassagLimes> limits;
    if (copy) {
      song->CopyMarkedBars(chain, limits, marks, true, false);
    } else {
      // Taking the bars out may push undo steps of its own. While this object lives they join the
      // step opened above, so that one undo brings back the whole drag. Its scope ends before
      // DragMarked is called.
      TJoinedUndo joined;
      song->CopyMarkedBars(chain, limits, marks, true, true);
    }
    song->ClearSelection();
    song->DragMarked(marks, redirection, chain, limits, ticks, keys, false, false, false, song->CurrentPos.Bar, 0,
                     false, TDragLayoutRecord{}, 0, TGridPosition{song->GridStep, song->GridSteps},
                     TGridPosition{song->GridStep, song->GridSteps}, TPoint{}, TPoint{}, 0, false, !copy, 0);
  } catch (const std::exception& e) {
    // The message is shown and the marks are let go, so the next drag starts from an empty
    // structure.
    Prompts().Message(e.what(), "");
    Common.MarkStruc = std::make_unique<TMarkStruc>();
    RepaintAllStrips(Common);
    return;
  }
  Common.MarkStruc = std::make_unique<TMarkStruc>();
  if (song->PageDescr.ViewMode == kPartView) song->InvalidateLayout(0);
  // The selection was cleared before the region was put down, so the list is built again once the
  // objects are in their new places.
  song->RebuildSelection();
  song->NotifyChanged(parts, 11, d.ChangeFlags);
  RepaintAllStrips(Common);
}

void CommitLaneValueDrag(TChanPaintPanel& panel, int32_t y) {
  // Moves the values of all selected events of the lane's type by the difference between the value
  // at y and that of the object grabbed. They keep their distances from each other, except where
  // one reaches the end of the range.
  Museq_D* song = panel.Common.Song();
  TDragContext& d = panel.Common.Drag;
  if (!song || !song->Selection) return;
  const uint8_t type = static_cast<uint8_t>(panel.LaneType);
  const int32_t param = static_cast<uint16_t>(panel.LaneNumber);
  const bool tempo = type == kEvTempo;
  const bool bend = type == kEvPitchBend && song->Parts && song->Lines;
  const int32_t before = DraggedObjectValue(panel);
  const int32_t at = panel.LaneYToValue(std::clamp(y, panel.LaneTop, panel.LaneBottom));
  // One difference for all: an object at 64 dropped at 80 gives 16. An event at 120 would then
  // reach 136 and is held at the maximum, 127 in a lane that ends there. Pitch bend is shifted in
  // cents instead, so c is worked out anew in that unit.
  int32_t c = at - before;
  if (bend)
    c = PitchBendToCents(*song->Parts, *song->Lines, panel.PartKey, at) -
        PitchBendToCents(*song->Parts, *song->Lines, panel.PartKey, before);
  const int32_t maximum = tempo ? 1000 : LaneMaximum(type);
  const int32_t minimum = tempo ? 8 : 0;
  TBarRange range;
  // The bars of the selection bound the undo step. Without an extent, as with entries that span no
  // bars, bar 0 is saved.
  const bool hasRange = song->Selection->ExtentOfKinds(0xFFFFFFFFu, range, nullptr);
  const int32_t first = hasRange ? range.StartBar : 0, last = hasRange ? range.EndBar : 0;
  try {
    // Comes before the first value is written. If it throws, the message is shown and no event has
    // been touched.
    UndoStack().PushUndo(LangText(60), song, 9, first, last);
  } catch (const std::exception& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  auto shifted = [&](int32_t value) {
    // Value to cents, plus the shift, and back to a value, so that each event moves by the same
    // interval and not by the same number.
    if (bend) {
      const int32_t cents = PitchBendToCents(*song->Parts, *song->Lines, panel.PartKey, value) + c;
      return std::clamp(CentsToPitchBendValue(*song->Parts, *song->Lines, panel.PartKey, cents), minimum, maximum);
    }
    return std::clamp(value + c, minimum, maximum);
  };
  // For these two types the lane shows one number out of several, and events with another number
  // must be passed over. The others have a single lane per part.
  const bool keyed = type == 3 || type == 8;
  {
    Museq_A::TEditGuard edit(*song);
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
      for (TBarEventRec* ev = bar->Events; ev; ev = ev->Next) {
        if (!BarEventSelected(*ev) || ev->Type != type) continue;
        if (!tempo && ev->Part != panel.PartKey) continue;
        if (keyed && static_cast<uint16_t>(BarEventParam(*ev, 0)) != param) continue;
        // The shift is a whole number but the tempo keeps its fraction: 120.4 moved by 5 becomes
        // 125.4. The limits are 8 and 1000.
        if (tempo) SetTempoEventValue(*ev, std::clamp(TempoEventValue(*ev) + c, 8.0, 1000.0));
        else SetBarEventValue(*ev, shifted(BarEventValue(*ev)));
      }
    if (tempo) {
      if (song->InitialTempo && song->InitialTempo->Selected)
        song->InitialTempo->SetTempo(std::clamp(song->InitialTempo->TempoValue + c, 8.0, 1000.0));
      // Once, after all tempos have changed, because the times of later bars depend on the tempos
      // before them.
      song->RecalcTiming();
    } else if (song->Lines) {
      TIniValManager& values = song->Lines->InitialValues;
      // Initial values are kept in a list of their own outside the bars and found by line, not by
      // part. Just the selected ones of this lane are shifted.
      for (int32_t i = 0; i < values.Count(); ++i)
        if (TIniValRec* rec = values[i]; rec->Selected && rec->Category == type && rec->Line == panel.PartLine() &&
            (!keyed || rec->Controller == param))
          rec->Value = shifted(rec->Value);
    }
  }
  NotifyPart(*song, panel.PartKey, 10, tempo ? 9 : 6);
  (void)d;
  RepaintAllStrips(panel.Common);
}

void TChanPaintPanel::CommitResize() {
  // Gives the dragged notes their new end by deleting each tone and inserting another with the new
  // length. The tie pieces depend on the bars the tone crosses, so they are made afresh rather
  // than adjusted.
  Museq_D* song = Common.Song();
  TDragContext& d = Common.Drag;
  if (!song || DragList.empty()) return;
  const int32_t delta = AbsTick(song->CurrentPos) - d.PressTick;
  if (delta == 0) return;
  int32_t lastBar = DragLastBar;
  // Looks for the last bar any tone will reach, as a lengthened one can run into bars that held
  // none of the dragged notes. These must be in the undo step as well.
  for (const TRollMusObj& o : DragList) {
    const int64_t end = o.LastBar->StartTick + NoteSoundEndTicks(o.LastBar, *o.LastPiece) + delta;
    TBarPos p;
    if (song->TickToPosition(p, true, static_cast<int32_t>(std::max<int64_t>(end, 0))) && p.Bar)
      lastBar = std::max(lastBar, p.BarIndex);
  }
  try {
    UndoStack().PushUndo(LangText(168), song, 0, DragFirstBar, lastBar);
  } catch (const std::exception& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  // The entries point at notes about to be deleted, so the list is emptied first and built again
  // at the end.
  song->Selection->Clear();
  TBigSet passages(64);
  {
    Museq_A::TEditGuard edit(*song);
    for (const TRollMusObj& o : DragList) {
      auto* n = static_cast<TNoteRec*>(o.Object);
      const int32_t start = NoteStartTicks(o.FirstBar, *n);
      const int64_t startAbs = o.FirstBar->StartTick + start;
      // The end is the last piece's written start plus its sounding length, which leaves out a
      // displaced sounding start. A piece written at 960 that sounds from 970 to 1440 ends at 1430
      // for this purpose.
      const int64_t endAbs = o.LastBar->StartTick + NoteStartTicks(o.LastBar, *o.LastPiece) +
                             (NoteSoundEndTicks(o.LastBar, *o.LastPiece) - NoteSoundStartTicks(o.LastBar, *o.LastPiece));
      // However far the end is pulled back, one tick remains.
      const int32_t length = static_cast<int32_t>(std::max<int64_t>(endAbs - startAbs + delta, 1));
      // All that the new tone inherits is copied now, because n no longer exists after
      // DeleteObjects.
      const bool selected = NoteSelected(*n);
      const uint8_t pitch = n->Pitch, velocity = n->Velocity, spelling = n->Spelling;
      const int32_t region = n->RegionId, passage = n->PassageId;
      // The old tone goes, the new one takes its place.
      SetTieChainMarked(n, true);
      TBigSet part(PartKey + 1);
      part.Include(PartKey);
      // Removes marked notes, and just this tone was marked in the line before. The range runs
      // over all the bars of its pieces: from bar 3 to bar 5 the count is 3.
      song->DeleteObjects(song->BarIndex(o.FirstBar), song->BarIndex(o.LastBar) - song->BarIndex(o.FirstBar) + 1, part,
                          1u << mokNote, 1, true);
      barheadtyp* startBar = nullptr;
      TNoteRec* fresh = song->InsertNote(o.FirstBar, PartKey, pitch, spelling, velocity,
                                         song->GridStepsInBar(o.FirstBar), start, length, length, startBar);
      // The old tone is gone by now; when no new one could be inserted, the loop goes on with the
      // next note.
      if (!fresh) continue;
      SetTieChainPassageFrom(fresh, passage);
      SetTieChainRegionFrom(fresh, region);
      if (selected) SetTieChainSelected(fresh, true);
      passages.Include(passage);
      if (TPassage* ps = song->Passages ? song->Passages->FindPassage(passage) : nullptr) {
        TBarPos e;
        // Stretches the passage when the new tone ends beyond it, so that the tone stays inside. A
        // shortened note doesn't shrink its passage.
        if (song->TickToPosition(e, true, static_cast<int32_t>(startAbs + length)) && e.Bar &&
            PassagePos(e.BarIndex, e.Tick) > PassagePos(ps->EndBar, ps->EndTick)) {
          ps->EndBar = e.BarIndex;
          ps->EndTick = e.Tick;
        }
      }
    }
  }
  // Fills the emptied list again; the new tones carry the selected flag of those they replace.
  song->RebuildSelection();
  NotifyPart(*song, PartKey, 11, 16);
  RepaintAllStrips(Common);
}

void TChanPaintPanel::ShiftSelectedVelocity(int32_t v) {
  Museq_D* song = Common.Song();
  // Without a shift, or with no bars in the selection, the method returns before the push and
  // leaves no empty undo step.
  if (!song || !song->Selection || v == 0) return;
  TBarRange range;
  if (!song->Selection->ExtentOfKinds(0xFFFFFFFFu, range, nullptr)) return;
  try {
    UndoStack().PushUndo(LangText(206), song, 0, range.StartBar, range.EndBar);
  } catch (const std::exception& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  {
    Museq_A::TEditGuard edit(*song);
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next) {
      if (PartKey < 0 || static_cast<size_t>(PartKey) >= bar->PartSlots.size()) continue;
      // The new value is worked out from a tone's first piece and written to the whole chain, so
      // the later pieces are skipped. It is held within 0 to 127: 120 raised by 32 gives 127, and
      // differences between notes are lost at the limits.
      for (TNoteRec* n = bar->PartSlots[static_cast<size_t>(PartKey)].FirstNote; n; n = n->Next)
        if (!n->TiePrev && NoteSelected(*n)) SetTieChainVelocity(n, static_cast<uint8_t>(std::clamp(n->Velocity + v, 0, 127)));
    }
  }
  NotifyPart(*song, PartKey, 10, 16);
  RepaintAllStrips(Common);
}

// ---- Bands ---------------------------------------------------------------------------

void ShowVelocityFeedback(TChanPaintPanel& panel, int32_t dy) {
  // Shows the velocities as they would be on release, one line for each dragged note, without
  // touching the notes.
  TXorOverlay* overlay = OverlayOf(&panel);
  if (!overlay) return;
  const int32_t h = panel.height();
  std::vector<QLine> lines;
  for (const TRollMusObj& o : panel.DragList) {
    if (o.Kind != mokNote) continue;
    const int32_t v = static_cast<TNoteRec*>(o.Object)->Velocity;
    // The same scale as in MouseUp, with the sign turned because dy grows downward. At height 200
    // and dy = -50, a velocity of 64 gives 64 + 32 = 96, just what the release will set.
    const int32_t shifted = std::clamp(v - static_cast<int32_t>(std::lround(static_cast<double>(dy) / std::max(h, 1) * 127)), 0, 127);
    lines.emplace_back(o.Rect.Left, VelocityLineY(shifted, h), o.Rect.Left, h);
  }
  if (panel.XorShape) overlay->Remove(panel.XorShape);
  panel.XorShape = 0;
  if (lines.empty()) return;
  panel.XorShape = overlay->AddPainted(panel.rect(), [lines](QPainter& p, const QRect&) {
    p.setPen(QPen(Qt::white, 2));
    for (const QLine& l : lines) p.drawLine(l);
  });
}

void FinishBand(TChanPaintPanel& panel, uint8_t mode, int32_t x) {
  // Ends a band. One that has moved selects what it covers and records its span of time and keys
  // in the band fields; one that hasn't counts as a click and sets the mark cursor.
  TArrCommon& c = panel.Common;
  TRectSelection& sel = *c.RectSel;
  Museq_A* song = c.SongA();
  if (!song || !song->Selection) return;
  // Whether the band moved, and its rectangles for this panel and the other strips, are read
  // before sel.Finish() ends the band.
  const bool moved = sel.Moved();
  const bool single = sel.SinglePanel();
  const TRect band = sel.RectFor(&panel);
  std::vector<std::pair<TChanPaintPanel*, TRect>> across;
  if (!single && c.Callbacks.StripAtIndex)
    for (int32_t i = 0; i < c.StripCount; ++i)
      if (TChandisplay* s = c.Callbacks.StripAtIndex(i))
        if (s->ChanPanel()) across.emplace_back(s->ChanPanel(), sel.RectFor(s->ChanPanel()));
  sel.Finish();
  TTimePosControl& axis = *c.TimePos;
  auto* roll = dynamic_cast<TMidiPaintPanel*>(&panel);
  if (moved) {
    const std::optional<TMarkRect> range = sel.BarSelectRange();
    // In this view the band stands for whole bars. The selection gets one entry for the range,
    // without an object, and no single notes are selected.
    if (panel.ViewKind() == 2 && range) {
      barheadtyp* first = song->BarByIndex(range->FirstBar);
      barheadtyp* last = song->BarByIndex(range->LastBar);
      song->Selection->AddObject(mokMarkRect, first, panel.PartKey, nullptr);
      if (first && last) {
        sel.BandStartTime = first->StartTime;
        // The end is the start of the following bar. The song's last bar has none, so its end is
        // computed from its length in ticks.
        sel.BandEndTime = last->Next ? last->Next->StartTime : song->BarTickToTime(range->LastBar, BarLengthTicks(last));
      }
      // Starting values outside the range of pitches, so that the first note replaces both; high
      // stays -1 if the bars hold no notes.
      int32_t low = 128, high = -1;
      for (barheadtyp* b = first; b; b = b->Next) {
        if (panel.PartKey >= 0 && static_cast<size_t>(panel.PartKey) < b->PartSlots.size())
          for (TNoteRec* n = b->PartSlots[static_cast<size_t>(panel.PartKey)].FirstNote; n; n = n->Next) {
            low = std::min<int32_t>(low, n->Pitch);
            high = std::max<int32_t>(high, n->Pitch);
          }
        if (b == last) break;
      }
      // Without notes the keys 48 to 72 are taken, so the band still has a usable range.
      sel.BandHighKey = high >= 0 ? high : 72;
      sel.BandLowKey = high >= 0 ? low : 48;
    } else {
      const int32_t l = std::min(band.Left, band.Right), r = std::max(band.Left, band.Right);
      sel.BandStartTime = axis.PixelToTime(l);
      sel.BandEndTime = axis.PixelToTime(r);
      if (roll) {
        // Higher keys lie further up, so the top edge gives the high key and the bottom edge the
        // low one. Both are limited to 0 to 127, as the band may reach beyond the keys.
        sel.BandHighKey = std::clamp(KeyAtY(std::min(band.Top, band.Bottom), roll->KeyScroll, roll->VerticalZoom), 0, 127);
        sel.BandLowKey = std::clamp(KeyAtY(std::max(band.Top, band.Bottom), roll->KeyScroll, roll->VerticalZoom), 0, 127);
      }
      if (single) {
        panel.SelectObjectsInRect(band, mode);
        panel.update();
      } else if (c.Callbacks.ApplyBandSelection) {
        c.Callbacks.ApplyBandSelection(mode);
      } else {
        for (auto& [p, r] : across) {
          p->SelectObjectsInRect(r, mode);
          p->update();
        }
      }
    }
    // A time of -1 takes the mark cursor away, as the band now shows the chosen span.
    if (c.Callbacks.SetMarkCursor) c.Callbacks.SetMarkCursor(-1);
  } else {
    TBarPos pos;
    if (c.Callbacks.SetMarkCursor && axis.PixelToPosition(x, pos) && pos.Bar)
      c.Callbacks.SetMarkCursor(song->BarTickToTime(pos.BarIndex, pos.Tick));
    if (roll && roll->VelocityMode) {
      roll->VelocityMode = false;
      roll->update();
    }
  }
  // Keeps the rule from MouseDown that the selection names the whole part rather than being empty.
  if (song->Selection->Count() == 0)
    song->Selection->AddObject(kWholePartEntry, song->CurrentPos.Bar, panel.PartKey, nullptr);
  LoadProperties(c);
}

// ---- Region drags across strips ----------------------------------------------------------

namespace {

// The block of rows first..first + count - 1 from the start tick for the
// region's length, in the window's coordinates.
QRect BlockRect(TChanPaintPanel& panel, int32_t firstRow, int32_t startTick) {
  // Both ends are converted from ticks by the axis, so the width follows the bars at the target
  // place and can change as the block moves. Rows without a strip add nothing, and with none at
  // all the result is an empty rectangle.
  TArrCommon& c = panel.Common;
  Museq_A* song = c.SongA();
  const int32_t rows = c.MarkStruc ? std::max(c.MarkStruc->Rows.Count(), 1) : 1;
  const int32_t length = c.Drag.RegionExtent[1] - c.Drag.RegionExtent[0];
  TBarPos a, b;
  int32_t x1 = 0, x2 = 0;
  if (song && song->TickToPosition(a, true, std::max(startTick, 0)) && a.Bar) x1 = c.TimePos->PositionToPixel(a);
  if (song && song->TickToPosition(b, true, std::max(startTick + length, 0)) && b.Bar) x2 = c.TimePos->PositionToPixel(b);
  QWidget* win = panel.window();
  QRect r;
  for (int32_t i = firstRow; i < firstRow + rows; ++i) {
    TChandisplay* s = c.Callbacks.StripAtIndex ? c.Callbacks.StripAtIndex(i) : nullptr;
    // Without the strip callback the panel itself stands for its own row, so the feedback still
    // shows something.
    QWidget* p = s ? s->PaintPanel() : (i == c.RowOfPart(panel.PartKey) ? &panel : nullptr);
    if (!p) continue;
    const QPoint tl = p->mapTo(win, QPoint(x1, 0));
    r = r.united(QRect(tl, QSize(std::max(x2 - x1, 1), p->height())));
  }
  return r;
}

}  // namespace

void ShowBlockFeedback(TChanPaintPanel& panel, int32_t x, int32_t y) {
  (void)x, (void)y;
  TArrCommon& c = panel.Common;
  // Direction 0 keeps DropDraggedObjects, which ends this drag too, from taking a leftover value
  // of 1 or 3 as a change of value or pitch.
  c.Drag.ValueDragDirection = 0;
  c.Drag.FirstTargetRow = c.MarkStruc ? std::max(c.MarkStruc->FirstRow, 0) : 0;
  TXorOverlay* overlay = OverlayOf(panel.window());
  if (!overlay) return;
  const QRect r = BlockRect(panel, c.Drag.FirstTargetRow, c.Drag.RegionExtent[0]);
  // Computed from the width and height, because QRect::right() is one less than the exclusive
  // right edge that the overlay's rectangle uses: left 10 and width 5 give 15, not 14.
  c.Drag.BlockRect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  if (panel.BlockShape) overlay->Remove(panel.BlockShape);
  panel.BlockShape = overlay->AddRect(c.Drag.BlockRect);
}

void MoveBlockFeedback(TChanPaintPanel& panel, int32_t x, int32_t y) {
  // Finds the block's new start tick and first row from the pointer and moves the outline there.
  // FirstTargetRow is what FinishBlockDrag later turns into target parts.
  TArrCommon& c = panel.Common;
  Museq_A* song = c.SongA();
  if (!song) return;
  if ((x < 0 || x >= panel.width()) && c.RectSel->FormScrollStep) c.RectSel->FormScrollStep(panel.mapToGlobal(QPoint(x, y)));
  const int32_t start = std::max(AbsTick(song->CurrentPos) - c.Drag.PressTick + c.Drag.RegionExtent[0], 0);
  const int32_t rows = c.MarkStruc ? std::max(c.MarkStruc->Rows.Count(), 1) : 1;
  // The panel's own row holds unless the pointer is at the height of another strip, so a pointer
  // between or outside the strips leads back to it.
  int32_t strip = c.RowOfPart(panel.PartKey);
  const QPoint global = panel.mapToGlobal(QPoint(x, y));
  for (int32_t i = 0; c.Callbacks.StripAtIndex && i < c.StripCount; ++i)
    if (TChandisplay* s = c.Callbacks.StripAtIndex(i)) {
      const QRect r(s->mapToGlobal(QPoint(0, 0)), s->size());
      if (global.y() >= r.top() && global.y() <= r.bottom()) strip = i;
    }
  // Keeps the whole block within the strips. With 8 strips and a block of 3 rows grabbed by its
  // second row, a pointer on strip 7 asks for row 6 and gets 5, the last row where all three fit.
  c.Drag.FirstTargetRow = std::clamp(strip - c.Drag.ObjectRow, 0, std::max(c.StripCount - rows, 0));
  TXorOverlay* overlay = OverlayOf(panel.window());
  if (!overlay) return;
  const QRect r = BlockRect(panel, c.Drag.FirstTargetRow, start);
  c.Drag.BlockRect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  if (panel.BlockShape) overlay->MoveRect(panel.BlockShape, c.Drag.BlockRect);
  else panel.BlockShape = overlay->AddRect(c.Drag.BlockRect);
}

void FinishBlockDrag(TChanPaintPanel& panel, bool copy, int32_t x, int32_t y) {
  // Takes the outline away, works out which part each marked row goes to and leaves the rest to
  // DropDraggedObjects.
  TArrCommon& c = panel.Common;
  if (panel.BlockShape)
    if (TXorOverlay* overlay = OverlayOf(panel.window())) overlay->Remove(panel.BlockShape);
  panel.BlockShape = 0;
  Museq_A* song = c.SongA();
  if (!song || !c.MarkStruc) return;
  TMarkStruc& marks = *c.MarkStruc;
  const int32_t firstMarked = std::max(marks.FirstRow, 0);
  std::unique_ptr<TChanDirectArr> redirection;
  // On the same rows redirection stays null. DropDraggedObjects takes a null one without sideways
  // movement as a drop that changes nothing.
  if (c.Drag.FirstTargetRow != firstMarked && marks.Rows.Count() > 0) {
    redirection = std::make_unique<TChanDirectArr>(4);
    const int32_t shift = c.Drag.FirstTargetRow - firstMarked;
    for (int32_t r = 0; r < marks.Rows.Count(); ++r) {
      const int32_t source = marks.Rows.GetItem(r).Part;
      // All rows move by the same number: with first row 2 dropped on row 4, the marked rows 2 and
      // 3 go to 4 and 5.
      const int32_t target = c.PartOfRow(firstMarked + r + shift);
      const bool sourceAudio = song->Parts && song->Parts->PartKindOf(source) == kPartAudio;
      const bool targetAudio = song->Parts && song->Parts->PartKindOf(target) == kPartAudio;
      // Audio parts take audio and the others take the others. One row that doesn't fit, or has no
      // part, refuses the whole drop, and since nothing will be put down the marks must be taken
      // off here.
      if (target < 0 || sourceAudio != targetAudio) {
        Prompts().Message(LangText(276), "");
        UnmarkDrag(c);
        return;
      }
      redirection->AddPair(source, target);
    }
  }
  // The pairs stay owned here and are lent for the call. Note that y comes before x in this
  // method.
  panel.DropDraggedObjects(redirection.get(), copy, y, x);
}

// ---- Clip edges ------------------------------------------------------------------------

void StartClipEdgeDrag(TChanPaintPanel& panel, const THitResult& hit, int32_t x) {
  // Records where the edge is at the press and starts the drag. The early returns leave DragState
  // as it was, at 0, so no drag begins for a clip without a region.
  TArrCommon& c = panel.Common;
  Museq_A* song = c.SongA();
  auto* clip = static_cast<TNoteRec*>(hit.Object);
  if (!song || !song->Regions || !clip || !hit.Bar) return;
  TAudioRegion* region = song->Regions->RegionById(clip->RegionId);
  if (!region) return;
  TDragContext& d = c.Drag;
  d.ClipRegion = region->Id;
  // 0 says that no region has been made for this drag yet. MoveClipEdge makes one at the first
  // real change, and FinishClipEdgeDrag has nothing to do while it is 0.
  d.NewRegion = 0;
  d.RegionWave = region->WaveKey;
  d.ClipStartTime = song->BarTickToTime(song->BarIndex(hit.Bar), NoteSoundStartTicks(hit.Bar, *clip));
  const bool end = hit.HitKind == 6;
  d.EdgeTimeAtPress = end ? d.ClipStartTime + region->Length : d.ClipStartTime;
  // The distance from the pointer to the edge is kept, so the edge doesn't jump to the pointer. An
  // edge at 1000 grabbed at 990 gives 10; with the pointer at 1090 the edge has moved by 1090 + 10
  // - 1000 = 100.
  d.EdgeOffset = d.EdgeTimeAtPress - c.TimePos->PixelToTime(x);
  c.DragState = end ? 11 : 12;
}

namespace {

// The clip of the region (the first piece of the first use) and its bar.
bool ClipOfRegion(Museq_A& song, int32_t id, barheadtyp*& bar, TNoteRec*& clip) {
  // The cast needs the song to be a Museq_B, which holds the lookup of uses. bar and clip are set
  // just when true is returned.
  auto& b = static_cast<Museq_B&>(song);
  std::unique_ptr<TBarElemPairArr> uses;
  TBigSet parts(64);
  if (!b.FindRegionUses(id, uses, parts) || !uses || uses->Count() == 0) return false;
  TBarElemPair e;
  if (!uses->GetEntry(0, e)) return false;
  bar = e.Bar;
  clip = e.Note;
  // A use may be any piece of a tied clip. The chain functions called on the result are meant for
  // the whole clip, so it goes back to the first piece.
  song.FirstTiePiece(bar, clip);
  return true;
}

}  // namespace

void MoveClipEdge(TChanPaintPanel& panel, int32_t x) {
  // Changes the edge in the song itself at each move rather than just showing it. The work goes
  // into a region made for this drag, so other clips that use the source region keep theirs.
  TArrCommon& c = panel.Common;
  Museq_D* song = c.Song();
  TDragContext& d = c.Drag;
  if (!song || !song->Regions || !song->Waves) return;
  TAudioRegion* source = song->Regions->RegionById(d.ClipRegion);
  if (!source) return;
  // Measured from the press and applied to the source region, which stays as it was. Each move
  // thus starts from the same numbers and nothing adds up.
  const int64_t delta = c.TimePos->PixelToTime(x) + d.EdgeOffset - d.EdgeTimeAtPress;
  const bool end = c.DragState == 11;
  int64_t start = source->Start, length = source->Length;
  if (end) {
    const TAudioWave* wave = song->Waves->WaveByKey(source->WaveKey);
    // Without a wave there is no limit to keep to; a quarter of the largest number is far above
    // any length and leaves room for the subtraction below.
    const int64_t waveLength = wave ? wave->FramesToTime(-1) : INT64_MAX / 4;
    // The end can't go past the end of the wave nor before the region's start. With a wave of
    // 5000, start 1000 and length 2000, a delta of 3000 asks for 5000 and gets 4000.
    length = std::max<int64_t>(std::min(source->Length + delta, waveLength - source->Start), 0);
  } else {
    start = std::max<int64_t>(source->Start + delta, 0);
  }
  const TAudioRegion* current = d.NewRegion ? song->Regions->RegionById(d.NewRegion) : source;
  // Compared with the region as it now stands. A press without movement, or a pointer beyond the
  // limit, makes no new region, no undo step and no notification.
  if (!current || (current->Start == start && current->Length == length)) return;
  barheadtyp* bar = nullptr;
  TNoteRec* clip = nullptr;
  if (!d.NewRegion) {
    // The first move that changes the edge makes the clip's own region,
    // as one undo step.
    if (!ClipOfRegion(*song, d.ClipRegion, bar, clip)) return;
    try {
      const int32_t index = song->BarIndex(bar);
      UndoStack().PushUndo(LangText(167), song, 2, index, index);
    } catch (const std::exception& e) {
      Prompts().Message(e.what(), "");
      // Ends the drag, so that the next move doesn't run into the same failure and show the
      // message again.
      c.DragState = 0;
      return;
    }
    const std::string name = source->Name + LangText(end ? 48 : 49);
    // Begins as a copy of the source with its own name; the changed edge is written by
    // UpdateRegion below, on this move and on later ones alike.
    d.NewRegion = song->Regions->AddRegion(source->WaveKey, name, source->Start, source->Inner, source->Length);
    Museq_A::TEditGuard edit(*song);
    SetTieChainRegionFrom(clip, d.NewRegion);
  }
  // Fetched by number on each move, since the drag context keeps the region's id and not a
  // pointer.
  TAudioRegion* fresh = song->Regions->RegionById(d.NewRegion);
  if (!fresh) return;
  song->Regions->UpdateRegion(fresh->Id, fresh->WaveKey, start, fresh->Inner, length, fresh->Name);
  song->RebuildRegionClips(fresh->Id, end ? 0x4 : 0x1);
  // The clip is looked up again, because the rebuild may have changed its pieces, and the whole
  // chain is flagged as selected.
  if (ClipOfRegion(*song, d.NewRegion, bar, clip)) SetTieChainSelected(clip, true);
  NotifyPart(*song, panel.PartKey, 11, 32);
  panel.update();
}

void FinishClipEdgeDrag(TChanPaintPanel& panel) {
  TArrCommon& c = panel.Common;
  Museq_D* song = c.Song();
  TDragContext& d = c.Drag;
  // No region was made, so the edge has not changed and there is nothing to finish.
  if (!song || !d.NewRegion) return;
  barheadtyp* bar = nullptr;
  TNoteRec* clip = nullptr;
  if (ClipOfRegion(*song, d.NewRegion, bar, clip) && song->Passages) {
    // Walks to the last tied piece to find where the clip now ends. The passage is stretched to
    // that point if the clip runs past it, and is left alone if the clip became shorter.
    barheadtyp* lb = bar;
    TNoteRec* ln = clip;
    while (NextTiePiece(lb, ln)) {
    }
    const int32_t endBar = song->BarIndex(lb), endTick = NoteSoundEndTicks(lb, *ln);
    if (TPassage* ps = song->Passages->FindPassage(clip->PassageId);
        ps && PassagePos(endBar, endTick) > PassagePos(ps->EndBar, ps->EndTick)) {
      ps->EndBar = endBar;
      ps->EndTick = endTick;
    }
  }
  NotifyPart(*song, panel.PartKey, 11, 16);
  d.NewRegion = 0;
}

}  // namespace quor::windows
