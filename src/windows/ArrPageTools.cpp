// The strips' other tools: Draw Insert (the pencil) enters notes in the
// piano roll and values in lanes, Divide (the scissors) cuts a part's notes
// and clips at a time, Inspect sound (the speaker) sounds what lies under
// the pointer or plays the song from there with the part alone.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QCursor>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "platform/Prompts.h"
#include "song/BarMath.h"
#include "song/IniValManager.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "song/UndoStack.h"
#include "widgets/XorOverlay.h"
#include "windows/ArrPageCommon.h"
#include "windows/ArrPageEdit.h"
#include "windows/ArrPageTools.h"
#include "windows/AudioPool.h"
#include "windows/ChannelProgramSelector.h"
#include "windows/MusicPaint.h"

namespace quor::windows {

namespace {

// The pencil's insert cursor, one for all strips.
struct TInsertCursor {
  // Starts out empty and goes back to empty when hidden; StartNoteDraw tests Right against Left to
  // learn whether a hover rectangle is already on show.
  TRect Rect;  // empty: not shown
  // A guarded pointer: it turns null when the strip is destroyed, so a later call doesn't reach
  // for the overlay of a dead widget.
  QPointer<TChanPaintPanel> Panel;
  // The overlay's handle for the drawn rectangle; 0 means nothing is drawn.
  int32_t Shape = 0;
  int32_t Key = 60;
  // Distance from the pointer to the rectangle's right edge, taken at the press and kept through
  // the drag. With the edge at 120 and a press at 112 it is 8, so dragging to 200 puts the edge at
  // 208 and the note doesn't jump at the first move.
  int32_t RightOffset = 0;
  int32_t StartBar = 0;
  // Counted from the start of StartBarHead's bar, not from the start of the song; CommitInsertDrag
  // adds the bar's StartTick.
  int32_t StartTick = 0;
  barheadtyp* StartBarHead = nullptr;
  uint8_t Step = 0;
  uint8_t Steps = 16;
};

TInsertCursor& Cursor() {
  // Created at the first call and shared by all strips, so showing the rectangle on one strip must
  // first take it off the other.
  static TInsertCursor cursor;
  return cursor;
}

TXorOverlay* OverlayOf(QWidget* widget) {
  if (!widget) return nullptr;
  // An overlay that already hangs on the widget is reused, so the insert rectangle and the
  // audition column of a strip are shapes of the same overlay. Null comes back only for a null
  // widget.
  for (QObject* c : widget->children())
    if (auto* o = dynamic_cast<TXorOverlay*>(c); o && o->parentWidget() == widget) return o;
  return new TXorOverlay(widget);
}

void ShowInsertRect(TChanPaintPanel& panel, const TRect& rect) {
  // The old shape is removed from the strip that drew it, which may not be the one passed in,
  // before Panel is overwritten; afterwards its handle could no longer be matched to its overlay.
  // An empty rect therefore serves to hide the cursor.
  TInsertCursor& c = Cursor();
  if (c.Panel && c.Shape)
    if (TXorOverlay* o = OverlayOf(c.Panel)) o->Remove(c.Shape);
  c.Shape = 0;
  c.Rect = rect;
  c.Panel = &panel;
  if (rect.Right <= rect.Left) return;
  if (TXorOverlay* o = OverlayOf(&panel)) c.Shape = o->AddRect(rect);
}

// Ticks from the start of the song. A position without a bar gives 0, the same as the song's
// start, so callers that must tell the two apart test Bar first.
int32_t AbsTick(const TBarPos& pos) { return pos.Bar ? static_cast<int32_t>(pos.Bar->StartTick) + pos.Tick : 0; }

// The ruler step of the song holding the position: its start and end tick
// in the bar.
void StepAt(const Museq_A& song, const TBarPos& pos, int32_t& step, int32_t& from, int32_t& to) {
  const int32_t length = BarLengthTicks(pos.Bar);
  const int32_t steps = std::max<int32_t>(song.GridSteps, 1);
  // With a bar of 1920 ticks and 16 steps, tick 500 gives 500 * 16 / 1920 = step 4, reaching from
  // tick 480 to 600. The product is taken in 64 bits so it can't overflow, and the clamp keeps a
  // tick at or past the bar's end in the last step.
  step = std::clamp(static_cast<int32_t>(static_cast<int64_t>(pos.Tick) * steps / std::max(length, 1)), 0, steps - 1);
  // Both edges are rounded from the exact fraction, so where the steps don't divide the bar
  // evenly, the end of one step is still the start of the next, without gap or overlap.
  from = static_cast<int32_t>(std::lround(static_cast<double>(length) / steps * step));
  to = static_cast<int32_t>(std::lround(static_cast<double>(length) / steps * (step + 1)));
}

// The notes of the piano roll whose rectangles cross the column x.
std::vector<TRollMusObj> NotesAtColumn(TMidiPaintPanel& roll, int32_t x) {
  std::vector<TRollMusObj> list;
  Museq_A* song = roll.Common.SongA();
  if (!song || !song->Head || roll.PartKey < 0) return list;
  TBarPos at;
  int32_t index = 0;
  if (roll.Common.TimePos->PixelToBarPosition(x, false, at)) index = at.BarIndex;
  else return list;
  // A tone reaching the column may start bars before it: from its first piece.
  barheadtyp* b = song->Head;
  // Bars form a linked list, so the walk starts at the head even though only bars from index - 64
  // to index + 1 are searched. For a column in bar 100 these are bars 36 to 101. Bars whose slots
  // don't reach this part are passed over, which also guards the indexing below.
  for (int32_t i = 0; b && i <= index + 1; ++i, b = b->Next) {
    if (i < index - 64 || static_cast<size_t>(roll.PartKey) >= b->PartSlots.size()) continue;
    for (TNoteRec* n = b->PartSlots[static_cast<size_t>(roll.PartKey)].FirstNote; n; n = n->Next) {
      // The continuation pieces of a tied tone are skipped, so each tone enters the list once and
      // is switched on and off once.
      if (n->TiePrev) continue;
      const TRect r = roll.NoteRect(b, *n);
      // The right edge is exclusive: where one note ends at the pixel at which the next begins,
      // only the later one is found.
      if (x >= r.Left && x < r.Right) list.push_back({r, b, b, n, nullptr, mokNote});
    }
  }
  return list;
}

// Compares the note records themselves, not their pitch, so two notes of the same key that follow
// each other count as different.
bool SameNote(const TRollMusObj& a, const TRollMusObj& b) { return a.Object == b.Object; }

void ShowColumn(TChanPaintPanel& panel, int32_t x) {
  TXorOverlay* o = OverlayOf(&panel);
  if (!o) return;
  // The previous line goes first, so a strip shows at most one column. A negative x only removes
  // it and leaves ColumnShape at 0.
  if (panel.ColumnShape) o->Remove(panel.ColumnShape);
  panel.ColumnShape = x >= 0 ? o->AddLine({x, 0}, {x, panel.height()}) : 0;
  panel.AuditionX = x;
}

void SwitchOn(TChanPaintPanel& panel, const TRollMusObj& o, bool on) {
  TCrossOverGate* gate = panel.Common.Gate();
  if (!gate) return;
  // The cast relies on the list coming from NotesAtColumn, which stores note records only.
  const auto* n = static_cast<const TNoteRec*>(o.Object);
  gate->PitchSet.SwitchNote(on, panel.PartLine(), n->Velocity, n->Pitch);
}

void NotifyEvent(Museq_A& song, int32_t part, int32_t kind) {
  // Sized one larger than the part's number so that the number itself fits.
  TBigSet parts(std::max(part + 1, 1));
  parts.Include(part);
  song.NotifyChanged(parts, 2, kind);
}

// ---- Draw Insert ----------------------------------------------------------------------

void InsertTempo(TChanPaintPanel& panel, const TBarPos& pos) {
  Museq_D* song = panel.Common.Song();
  double tempo = 0;
  // Asks until the whole text is a number strictly between 1 and 1000, or the prompt is cancelled.
  // "120" passes; "120 bpm" is refused because stod stops after 3 of the 7 characters, and text
  // without a number throws and is asked for again. The text is declared outside the loop body, so
  // it keeps the refused entry.
  for (std::string text;;) {
    if (!Prompts().InputQuery(LangText(50), LangText(51), text)) return;
    try {
      size_t used = 0;
      tempo = std::stod(text, &used);
      if (used == text.size() && tempo > 1 && tempo < 1000) break;
    } catch (const std::exception&) {
    }
  }
  try {
    // The undo step is taken before the first change. If that throws, the message is shown and the
    // song stays as it was; the other edits here follow the same order.
    UndoStack().PushUndo("enter tempo", song, 8, pos.BarIndex, pos.BarIndex);
  } catch (const std::exception& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  {
    Museq_A::TEditGuard edit(*song);
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(pos.Bar, cursor, NewTempoEvent(tempo, pos.Tick, 0));
    // A tempo event shifts the time of what follows it, so the timing is recalculated within the
    // same edit, before the strips are told and repainted.
    song->RecalcTiming();
  }
  NotifyEvent(*song, panel.PartKey, 9);
  RepaintAllStrips(panel.Common);
}

void InsertLaneValue(TChanPaintPanel& panel, const TBarPos& pos, int32_t y) {
  Museq_D* song = panel.Common.Song();
  const uint8_t type = static_cast<uint8_t>(panel.LaneType);
  const int32_t number = static_cast<uint16_t>(panel.LaneNumber);
  const int32_t line = panel.PartLine();
  // A click above or below the lane counts as its nearest edge, so the value stays within the
  // lane's range.
  const int32_t value = panel.LaneYToValue(std::clamp(y, panel.LaneTop, panel.LaneBottom));
  try {
    UndoStack().PushUndo("enter control", song, 8, pos.BarIndex, pos.BarIndex);
  } catch (const std::exception& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  TBarEventRec* added = nullptr;
  {
    Museq_A::TEditGuard edit(*song);
    // Decides whether the new value also becomes the line's initial value. This has to run before
    // the event is inserted, or the search for the first event of the kind could find the new one.
    if (type != kEvSysex && song->Lines &&
        !song->Lines->InitialValues.FindValue(line, type, static_cast<uint16_t>(number))) {
      barheadtyp* fb = song->Head;
      TBarEventRec* fe = nullptr;
      const bool any = song->NextBarEventOfKind(fb, fe, panel.PartKey, type, number);
      const bool before = any && AbsTick(pos) < static_cast<int32_t>(fb->StartTick) + fe->Tick;
      const bool exempt = type == kEvPitchBend || (type == kEvController && number == 64);
      // Without an event of this kind the value becomes the initial one. With one, it does so only
      // if the new event comes earlier, and not for pitch bend or controller 64. If the first
      // event is at tick 3840, a value entered at 960 is taken over, while one entered at 5000 is
      // not.
      if (!any || (before && !exempt))
        song->Lines->InitialValues.SetValue(line, type, static_cast<uint16_t>(number), value);
    }
    // The event carries its passage number from the start, so the passage is settled before the
    // event is made; a song without passages uses 0.
    const int32_t passage =
        song->Passages ? song->Passages->PlacePassage(*song, panel.PartKey, pos.BarIndex, pos.Tick, pos.BarIndex,
                                                      pos.Tick, nullptr)
                       : 0;
    auto ev = NewBarEvent(type, number, panel.PartKey, value, 0, pos.Tick, passage);
    if (type == kEvSysex) {
      // A new system exclusive event begins as an empty message: the start byte and the end byte
      // with nothing between them.
      const uint8_t empty[2] = {0xF0, 0xF7};
      ev->Data = std::make_unique<TMemChunk>();
      ev->Data->Init(2, empty);
    }
    // Kept as a plain pointer because the event is moved into the bar two lines on; the selection
    // below needs it.
    added = ev.get();
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(pos.Bar, cursor, std::move(ev));
    // Makes the kind and number known to the part as a controller it uses.
    if (TSinglePartData* part = song->Parts ? song->Parts->FindPart(panel.PartKey) : nullptr)
      part->Controllers.AddKey(type, static_cast<uint16_t>(number));
  }
  // The new event replaces the former selection, so the properties window loads this event alone.
  song->ClearSelection();
  TChanPaintPanel::SetMusObjSelected(*song, pos.Bar, added, mokBarEvent, *song->Selection, 0, panel.PartKey);
  RepaintAllStrips(panel.Common);
  if (panel.Common.Properties) {
    panel.Common.Properties->LoadObjects(*song->Selection);
    panel.Common.Properties->ShowForKind(mokBarEvent, 0);
  }
  NotifyEvent(*song, panel.PartKey, 6);
}

void StartNoteDraw(TMidiPaintPanel& roll, int32_t x, int32_t y) {
  Museq_A* song = roll.Common.SongA();
  // Moves the song position to the pointer first; the step, bar and start tick below are all read
  // from that position. The song itself is not tested here, since ToolMouseDown has already done
  // so.
  FollowPointer(roll, x);
  if (!song->CurrentPos.Bar) return;
  TInsertCursor& c = Cursor();
  int32_t step = 0, from = 0, to = 0;
  StepAt(*song, song->CurrentPos, step, from, to);
  c.StartBar = song->CurrentPos.BarIndex;
  c.StartBarHead = song->CurrentPos.Bar;
  c.StartTick = from;
  c.Step = static_cast<uint8_t>(step);
  c.Steps = song->GridSteps;
  c.Key = KeyAtY(y, roll.KeyScroll, roll.VerticalZoom);
  const int32_t startX = roll.Common.TimePos->PositionToPixel(c.StartBarHead, from);
  // A hover rectangle already shown on this roll is kept, so a click without dragging enters a
  // note as long as the ruler step under the pointer. Otherwise a new one is drawn from the step's
  // start to just past the pointer.
  if (c.Rect.Right <= c.Rect.Left || c.Panel != &roll)
    ShowInsertRect(roll, {startX, KeyRowTop(c.Key, roll.KeyScroll, roll.VerticalZoom), std::max(x + 4, startX + 1),
                          KeyRowBottom(c.Key, roll.KeyScroll, roll.VerticalZoom)});
  c.RightOffset = c.Rect.Right - x;
  if (TCrossOverGate* gate = roll.Common.Gate()) gate->PitchSet.SwitchNote(true, roll.PartLine(), 100, c.Key);
  // State 5 makes DrawMove stretch the note instead of hovering, and makes ToolMouseUp commit it.
  roll.Common.DragState = 5;
}

void CommitInsertDrag(TMidiPaintPanel& roll) {
  TInsertCursor& c = Cursor();
  Museq_D* song = roll.Common.Song();
  // The timer is stopped and the sounding key released before any of the early returns, so a drag
  // that enters nothing doesn't leave a note hanging.
  StopScrollTimer();
  if (TCrossOverGate* gate = roll.Common.Gate()) gate->PitchSet.SwitchNote(false, roll.PartLine(), 0, c.Key);
  TBarPos end;
  if (!song || !c.StartBarHead || !roll.Common.TimePos->PixelToBarPosition(c.Rect.Right, true, end) || !end.Bar) return;
  const int32_t startAbs = static_cast<int32_t>(c.StartBarHead->StartTick) + c.StartTick;
  // Both ends are taken in song ticks, so the note may cross bar lines. A start at 3840 + 480 and
  // an end at 5760 + 240 give 6000 - 4320 = 1680. Zero or less ends here, before an undo step is
  // made.
  const int32_t length = AbsTick(end) - startAbs;
  if (length <= 0) return;
  try {
    UndoStack().PushUndo(LangText(150), song, 0, c.StartBar, end.BarIndex);
  } catch (const std::exception& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  {
    Museq_A::TEditGuard edit(*song);
    barheadtyp* startBar = nullptr;
    TNoteRec* note = song->InsertNote(c.StartBarHead, roll.PartKey, static_cast<uint8_t>(c.Key), 255, 100,
                                      song->GridStepsInBar(c.StartBarHead), c.StartTick, length, length, startBar);
    if (note) {
      const int32_t passage = song->Passages ? song->Passages->PlacePassage(*song, roll.PartKey, c.StartBar,
                                                                              c.StartTick, end.BarIndex, end.Tick,
                                                                              nullptr)
                                             : 0;
      // The note may have become a chain of tied pieces across bars, and the passage is set along
      // that chain.
      SetTieChainPassageFrom(note, passage);
    }
    // The bar count includes both ends: a note from bar 4 to bar 6 has 3 bars respelled.
    song->SpellNotes(c.StartBarHead, end.BarIndex - c.StartBar + 1, roll.PartKey);
  }
  TBigSet parts(roll.PartKey + 1);
  parts.Include(roll.PartKey);
  song->NotifyChanged(parts, 3, 16);
  roll.update();
}

namespace {

bool OutsidePanel(const QWidget& panel, int32_t x, int32_t y) {
  return x < 0 || x >= panel.width() || y < 0 || y >= panel.height();
}

// The note being drawn follows the pointer: its key sounds and its
// rectangle reaches to the pointer.
void DrawDragTo(TMidiPaintPanel& roll, int32_t x, int32_t y) {
  TInsertCursor& c = Cursor();
  const int32_t key = KeyAtY(y, roll.KeyScroll, roll.VerticalZoom);
  const int32_t top = KeyRowTop(key, roll.KeyScroll, roll.VerticalZoom);
  const int32_t bottom = KeyRowBottom(key, roll.KeyScroll, roll.VerticalZoom);
  // The sound changes only when the pointer reaches another key, so sideways movement doesn't
  // strike the note again. The old key is released before the new one sounds, and Key must be
  // updated so that the release at the end hits the right one.
  if (key != c.Key) {
    if (TCrossOverGate* gate = roll.Common.Gate()) {
      gate->PitchSet.SwitchNote(false, roll.PartLine(), 0, c.Key);
      gate->PitchSet.SwitchNote(true, roll.PartLine(), 100, key);
    }
    c.Key = key;
  }
  const int32_t startX = roll.Common.TimePos->PositionToPixel(c.StartBarHead, c.StartTick);
  // The right edge stays at least one pixel past the start, even if the pointer goes left of it;
  // an empty rectangle would be taken by ShowInsertRect as a request to hide.
  ShowInsertRect(roll, {startX, top, std::max(x + c.RightOffset, startX + 1), bottom});
}

// The timer's step while a note is drawn with the pointer outside the
// panel: the view scrolls on though the pointer rests.
void DrawScrollTick(const QPointer<TMidiPaintPanel>& roll) {
  // The strip may be gone or the drag over by the time the timer fires, and either one ends the
  // scrolling.
  if (!roll || roll->Common.DragState != 5) {
    StopScrollTimer();
    return;
  }
  // A resting pointer sends no move events, so its place is read from the screen at each step.
  const QPoint p = roll->mapFromGlobal(QCursor::pos());
  if (!OutsidePanel(*roll, p.x(), p.y())) {
    EnableScrollTimer(false);
    return;
  }
  roll->AutoScrollStep(p);
  DrawDragTo(*roll, p.x(), p.y());
}

}  // namespace

void DrawMove(TChanPaintPanel& panel, Qt::KeyboardModifiers, int32_t x, int32_t y) {
  auto* roll = dynamic_cast<TMidiPaintPanel*>(&panel);
  TInsertCursor& c = Cursor();
  Museq_A* song = panel.Common.SongA();
  // The hover cursor and note drawing belong to the piano roll's own area in detail view; over a
  // lane or the overview the pencil leaves the cursor alone.
  if (!roll || !song || panel.LaneKey() != 0 || !panel.IsDetailView()) return;
  if (panel.Common.DragState == 5) {
    if (OutsidePanel(panel, x, y)) {
      panel.AutoScrollStep({x, y});
      // The handler holds a guarded copy of the panel pointer, as the timer can outlive the panel.
      SetScrollTimerHandler([r = QPointer<TMidiPaintPanel>(roll)] { DrawScrollTick(r); });
      EnableScrollTimer(true);
    } else {
      EnableScrollTimer(false);
    }
    DrawDragTo(*roll, x, y);
    return;
  }
  const int32_t key = KeyAtY(y, roll->KeyScroll, roll->VerticalZoom);
  const int32_t top = KeyRowTop(key, roll->KeyScroll, roll->VerticalZoom);
  const int32_t bottom = KeyRowBottom(key, roll->KeyScroll, roll->VerticalZoom);
  if (!panel.IsActive()) {
    ShowInsertRect(panel, {});
    return;
  }
  // Must come before the read of CurrentPos, from which the step to outline is worked out.
  FollowPointer(panel, x);
  TRect r{x, top, x + 4, bottom};
  if (song->CurrentPos.Bar) {
    int32_t step = 0, from = 0, to = 0;
    StepAt(*song, song->CurrentPos, step, from, to);
    const int32_t l = panel.Common.TimePos->PositionToPixel(song->CurrentPos.Bar, from);
    const int32_t rr = panel.Common.TimePos->PositionToPixel(song->CurrentPos.Bar, to);
    // Covers the whole ruler step, but at least 4 pixels, so it remains visible when the view is
    // zoomed far out.
    r = {l, top, std::max(rr, l + 4), bottom};
  }
  c.Key = key;
  ShowInsertRect(panel, r);
}

// ---- Divide -----------------------------------------------------------------------------

void Divide(TChanPaintPanel& panel, int32_t x) {
  TArrCommon& common = panel.Common;
  Museq_D* song = common.Song();
  if (!song || !song->Head) return;
  const int64_t mark = common.Callbacks.MarkCursorTime ? common.Callbacks.MarkCursorTime() : -1;
  // A click within one pixel of the mark cursor cuts at the mark's exact time instead of the
  // rounded time of the pixel. With the mark at pixel 200, clicks at 199 to 201 use the mark and a
  // click at 202 uses its own time. Without a mark the value is -1 and the pixel decides.
  int64_t time = mark >= 0 && std::abs(common.TimePos->TimeToPixel(mark) - x) <= 1 ? mark : common.TimePos->PixelToTime(x);
  // Below two pixels per tick a pixel is too coarse to pick out a tick, so the cut is made at the
  // song position that following the pointer arrives at.
  if (common.TimePos->PixelsPerTick(time) < 2) {
    FollowPointer(panel, x);
    if (!song->CurrentPos.Bar) return;
    time = song->BarTickToTime(song->CurrentPos.BarIndex, song->CurrentPos.Tick);
  }
  TBarPos pos;
  if (!song->TimeToPosition(pos, false, time) || !pos.Bar) return;
  TBigSet part(panel.PartKey + 1);
  part.Include(panel.PartKey);
  std::unique_ptr<TBigSet> set;
  int32_t first = 0, last = 0;
  // Limits the cut to passages of this part at the position and also yields the first and last
  // bar, which the undo step needs before anything is split.
  if (!song->PassagesInRange(pos, &part, set, first, last) || !set) return;
  try {
    UndoStack().PushUndo("Split", song, 2, first, last);
  } catch (const std::exception& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  song->SplitAtTime(*set, true, time, nullptr, true);
  song->NotifyChanged(part, 11, 48);
  RepaintAllStrips(common);
}

}  // namespace

void HideInsertCursor() {
  TInsertCursor& c = Cursor();
  if (c.Panel && c.Shape)
    if (TXorOverlay* o = OverlayOf(c.Panel)) o->Remove(c.Shape);
  c.Shape = 0;
  // The rectangle is emptied as well, so the next press starts with a fresh one instead of reusing
  // the hidden one's width.
  c.Rect = {};
}

// ---- The tools' mouse ------------------------------------------------------------------------

void ToolMouseDown(TChanPaintPanel& panel, Qt::KeyboardModifiers mods, int32_t x, int32_t y) {
  TArrCommon& common = panel.Common;
  Museq_D* song = common.Song();
  if (!song || !song->Head) return;
  auto* roll = dynamic_cast<TMidiPaintPanel*>(&panel);
  switch (common.CurrentTool) {
    case 1: {
      TBarPos pos;
      if (!common.TimePos->PixelToBarPosition(x, true, pos) || !pos.Bar) return;
      if (panel.LaneType == kEvProgram) return;
      // Tempo is tested before the general lane case because its value is typed in, not read from
      // the pointer's height.
      if (panel.LaneType == kEvTempo) {
        InsertTempo(panel, pos);
      } else if (panel.LaneKey() != 0) {
        InsertLaneValue(panel, pos, y);
      } else if (roll) {
        // In the overview the pencil doesn't draw but zooms in at the click.
        if (panel.IsOverview()) panel.ZoomInAt(x);
        else StartNoteDraw(*roll, x, y);
      } else {
        common.DragState = 0;
        Prompts().Message(LangText(52), "");
      }
      break;
    }
    case 2: Divide(panel, x); break;
    case 3: {
      const bool ctrl = mods & Qt::ControlModifier;
      if (common.Callbacks.SetMarkCursor) common.Callbacks.SetMarkCursor(common.TimePos->PixelToTime(x));
      // In a piano roll a plain press sounds just the notes under the column. With Ctrl, or on
      // another kind of strip, the song plays from the pointer instead.
      if (roll && !ctrl) {
        ShowColumn(panel, x);
        panel.AuditionList = NotesAtColumn(*roll, x);
        for (const TRollMusObj& o : panel.AuditionList) SwitchOn(panel, o, true);
        common.DragState = 6;
        common.Drag.OwningPanel = &panel;
        return;
      }
      FollowPointer(panel, x);
      if (TCrossOverGate* gate = common.Gate()) {
        // The position is set before playing starts, and it comes from CurrentPos, which
        // FollowPointer has just moved.
        gate->DoSetSongPosition(AbsTick(song->CurrentPos));
        gate->DoPlayToEnd(panel.PartKey);
      }
      common.DragState = roll ? 7 : 8;
      common.Drag.OwningPanel = &panel;
      break;
    }
    default: break;
  }
  // StartNoteDraw can return without beginning a drag, so the strip is made the owner only if
  // state 5 was really reached.
  if (common.DragState == 5) common.Drag.OwningPanel = &panel;
}

void ToolMouseMove(TChanPaintPanel& panel, Qt::KeyboardModifiers mods, int32_t x, int32_t y) {
  TArrCommon& common = panel.Common;
  if (common.CurrentTool == 1) {
    DrawMove(panel, mods, x, y);
    return;
  }
  if (common.DragState != 6) return;
  auto* roll = dynamic_cast<TMidiPaintPanel*>(&panel);
  if (!roll) return;
  if (x < 0 || x >= panel.width()) panel.AutoScrollStep({x, y});
  ShowColumn(panel, x);
  std::vector<TRollMusObj> now = NotesAtColumn(*roll, x);
  // Works out the difference between the old and new column: with A and B sounding and B and C now
  // under it, A goes off, C comes on and B sounds on undisturbed. Releases come first because the
  // gate is told only line, velocity and pitch, so a late release could cut off a new note of the
  // same key.
  for (const TRollMusObj& o : panel.AuditionList)
    if (std::none_of(now.begin(), now.end(), [&](const TRollMusObj& n) { return SameNote(n, o); })) SwitchOn(panel, o, false);
  for (const TRollMusObj& n : now)
    if (std::none_of(panel.AuditionList.begin(), panel.AuditionList.end(),
                     [&](const TRollMusObj& o) { return SameNote(n, o); }))
      SwitchOn(panel, n, true);
  panel.AuditionList = std::move(now);
}

void ToolMouseUp(TChanPaintPanel& panel, Qt::KeyboardModifiers, int32_t, int32_t) {
  TArrCommon& common = panel.Common;
  switch (common.DragState) {
    case 5:
      if (auto* roll = dynamic_cast<TMidiPaintPanel*>(&panel)) CommitInsertDrag(*roll);
      break;
    case 6:
      // Removes the column line; a negative x draws no new one.
      ShowColumn(panel, -1);
      if (TCrossOverGate* gate = common.Gate()) gate->PitchSet.SwitchOffOthers({});
      panel.AuditionList.clear();
      break;
    case 7:
    case 8:
      if (TCrossOverGate* gate = common.Gate()) gate->DoStop();
      break;
    default: break;
  }
}

TRect InsertCursorRect() { return Cursor().Rect; }

// ---- Drops ------------------------------------------------------------------------------------

bool TChanPaintPanel::AcceptsDrop(const QMimeData* data) const {
  if (!data) return false;
  // The kind of strip decides: piano rolls take program changes, audio strips take entries of the
  // audio pool, and others refuse both.
  if (dynamic_cast<const TMidiPaintPanel*>(this)) return data->hasFormat(kProgramChangeMimeType);
  if (dynamic_cast<const TWavePaintPanel*>(this)) return data->hasFormat(kAudioPoolMimeType);
  return false;
}

void TChanPaintPanel::dragEnterEvent(QDragEnterEvent* event) {
  if (!AcceptsDrop(event->mimeData())) return;
  event->acceptProposedAction();
}

void TChanPaintPanel::dragMoveEvent(QDragMoveEvent* event) {
  if (!AcceptsDrop(event->mimeData())) return;
  // The song position follows the drag, showing where the drop would land.
  FollowPointer(*this, event->position().toPoint().x());
  event->acceptProposedAction();
}

void TChanPaintPanel::dropEvent(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  if (!AcceptsDrop(data)) return;
  // The drop handlers take their place from CurrentPos, so it is brought to the drop point before
  // either of them runs.
  FollowPointer(*this, event->position().toPoint().x());
  event->acceptProposedAction();
  if (data->hasFormat(kProgramChangeMimeType)) {
    DropProgram();
    return;
  }
  // The pool names its node: "wave <id>" or "region <id>".
  const std::string text = data->data(kAudioPoolMimeType).toStdString();
  // For "region 12" the space is at 6, giving the kind "region" and the id 12. Text without a
  // space, or without a number after it, is ignored.
  const size_t space = text.find(' ');
  if (space == std::string::npos) return;
  const std::string kind = text.substr(0, space);
  int32_t id = 0;
  try {
    id = std::stoi(text.substr(space + 1));
  } catch (const std::exception&) {
    return;
  }
  if (kind == "region" || kind == "wave") DropPoolNode(kind == "region", id);
}

void TChanPaintPanel::DropProgram() {
  Museq_D* song = Common.Song();
  if (!song || !song->CurrentPos.Bar || !Common.Callbacks.ProgramSelection) return;
  int32_t plugInProgram = -1, programWord = 0;
  TGuid collection;
  if (!Common.Callbacks.ProgramSelection(plugInProgram, collection, programWord)) return;
  // A copy, so the undo step, the passage and the event all refer to the same place even though
  // callbacks run in between.
  const TBarPos pos = song->CurrentPos;
  try {
    UndoStack().PushUndo("patch", song, 0, pos.BarIndex, pos.BarIndex);
  } catch (const std::exception& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  // A program from no collection is used as it stands; one from a collection first goes through
  // PrepareProgram, whose answer is stored in the event.
  const int32_t program = collection.IsNull() || !Common.Callbacks.PrepareProgram
                              ? programWord
                              : Common.Callbacks.PrepareProgram(PartLine(), collection, programWord);
  {
    Museq_A::TEditGuard edit(*song);
    const int32_t passage = song->Passages ? song->Passages->PlacePassage(*song, PartKey, pos.BarIndex, pos.Tick,
                                                                            pos.BarIndex, pos.Tick, nullptr)
                                           : 0;
    auto ev = NewBarEvent(kEvProgram, 0, PartKey, program, 0, pos.Tick, passage);
    const auto extra = static_cast<uint32_t>(plugInProgram);
    // Stores the plug-in program in bytes 4 to 7, lowest byte first: 5 becomes 5, 0, 0, 0 and -1
    // becomes four times 255. The unsigned copy keeps the shifts well defined for negative
    // numbers.
    for (int i = 0; i < 4; ++i) ev->Value[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(extra >> (8 * i));
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(pos.Bar, cursor, std::move(ev));
    if (TSinglePartData* part = song->Parts ? song->Parts->FindPart(PartKey) : nullptr)
      part->Controllers.AddKey(kEvProgram, 0);
  }
  // Switches the strip's lane to program changes, so that the new event can be seen there.
  LaneType = kEvProgram;
  LaneNumber = 0;
  if (TChandisplay* strip = Strip(); strip && strip->ActiveFlag)
    if (Common.Callbacks.SetActiveTrack) Common.Callbacks.SetActiveTrack(PartKey);
  TBigSet parts(PartKey + 1);
  parts.Include(PartKey);
  song->NotifyChanged(parts, 2, 6);
  update();
}

void TChanPaintPanel::DropPoolNode(bool region, int32_t id) {
  Museq_D* song = Common.Song();
  if (!song || !song->CurrentPos.Bar || !song->Regions || !song->Waves) return;
  const TBarPos pos = song->CurrentPos;
  int64_t length = 0;
  const TAudioWave* wave = nullptr;
  if (region) {
    const TAudioRegion* r = song->Regions->RegionById(id);
    if (!r) return;
    length = r->Length;
  } else {
    wave = song->Waves->WaveByKey(id);
    if (!wave) return;
    length = wave->FramesToTime(-1);
  }
  // The bars from the position to where the audio would end.
  const int64_t start = song->BarTickToTime(pos.BarIndex, pos.Tick);
  TBarPos end;
  int32_t lastBar = pos.BarIndex;
  // Audio that would run past the song's end has no end position, so the undo step then reaches to
  // the last bar.
  if (song->TimeToPosition(end, false, start + length) && end.Bar) lastBar = end.BarIndex;
  else lastBar = song->BarIndex(song->Tail);
  try {
    UndoStack().PushUndo("wave region", song, region ? 0 : 2, pos.BarIndex, std::max(lastBar, pos.BarIndex));
  } catch (const std::exception& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  int32_t regionId = id;
  if (!region) {
    // A region made from a whole wave is named after the file without folder and extension:
    // "kick.wav" gives "kick".
    const std::string name = std::filesystem::path(wave->FileName).stem().string();
    regionId = song->Regions->AddRegion(wave->Key, name, 0, 0, length);
  }
  if (Common.Callbacks.AudioPoolChanged) Common.Callbacks.AudioPoolChanged(regionId, region ? 64 : 16);
  // Placing works with regions only; for a dropped wave this is the id of the region just added,
  // not the wave's.
  song->PlaceAudioRegion(regionId, PartKey, pos.BarIndex, pos.Tick, false);
  TBigSet parts(PartKey + 1);
  parts.Include(PartKey);
  song->NotifyChanged(parts, 3, 32);
  update();
}

}  // namespace quor::windows
