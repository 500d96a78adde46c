// The ruler strip and its grid.
#include "windows/ArrPageRuler.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "song/PlayerServices.h"
#include "widgets/Resources.h"
#include "windows/ArrPageCommon.h"

namespace quor::windows {

namespace {

constexpr TColorRef kRulerColor = 0xD2FFFF;
constexpr TColorRef kRehearsalColor = 0x00FFFF;

// The punch range lives at file scope and is held as times, so each ruler shares the same one. The
// loop range differs: it is held as positions in the song itself.
int64_t g_punchStart = 0;
int64_t g_punchEnd = 0;

// Callers widen the product to 64 bits before passing it, so tick length times step index cannot
// overflow. The divisor must not be zero: the grid code clamps it to at least 1, and StepX relies
// on ShowsMarks having been checked.
int32_t RoundTick(int64_t num, int64_t den) { return static_cast<int32_t>(DivRoundEven(num, den)); }

// The last bar has no successor to take an end time from, so its end is worked out by converting
// its own tick length to a time.
int64_t BarDuration(const Museq_A& song, const barheadtyp* bar) {
  return (bar->Next ? bar->Next->StartTime : song.PositionToTime(bar, BarLengthTicks(bar))) - bar->StartTime;
}

// Shifts the shape to its place on the panel and fills it, outlined with whatever pen is selected.
// The local array holds 12 points and further ones are dropped, so a longer shape needs a bigger
// array here.
void DrawShape(TGdiDc& dc, int32_t left, int32_t top, std::span<const TGdiPoint> shape, TColorRef fill) {
  std::array<TGdiPoint, 12> pts{};
  const size_t n = std::min(shape.size(), pts.size());
  for (size_t i = 0; i < n; ++i) pts[i] = {left + shape[i].X, top + shape[i].Y};
  const TGdiBrush old = dc.SelectBrush({TBrushStyle::Solid, fill});
  dc.Polygon(std::span<const TGdiPoint>(pts.data(), n));
  dc.SelectBrush(old);
}

// The tip is at column 4 and Paint draws the shape at x - 4, so the tip lands exactly on the
// marker's column. Drawn from y 25, its base rests on the ruler line at 32.
constexpr std::array<TGdiPoint, 6> kPunchShape{{{0, 7}, {8, 7}, {8, 4}, {4, 0}, {0, 4}, {0, 7}}};
// Column 6 of the shape marks the loop start, since Paint draws it at x - 6; it covers x - 6 to x
// + 3. The end shape below is its mirror image (column c becomes 9 - c) and covers x - 3 to x + 6.
// InvalidateMarker depends on these extents.
constexpr std::array<TGdiPoint, 12> kLoopStartShape{
    {{0, 15}, {0, 4}, {4, 4}, {4, 0}, {9, 5}, {4, 10}, {4, 6}, {2, 6}, {2, 13}, {6, 13}, {6, 15}, {0, 15}}};
constexpr std::array<TGdiPoint, 12> kLoopEndShape{
    {{9, 15}, {9, 4}, {5, 4}, {5, 0}, {0, 5}, {5, 10}, {5, 6}, {7, 6}, {7, 13}, {3, 13}, {3, 15}, {9, 15}}};

QRect Inflated(const TRect& r, int32_t d) {
  return QRect(r.Left - d, r.Top - d, r.Right - r.Left + 2 * d, r.Bottom - r.Top + 2 * d);
}

}  // namespace

int64_t PunchStartTime() { return g_punchStart; }
int64_t PunchEndTime() { return g_punchEnd; }
void SetPunchRange(int64_t start, int64_t end) {
  g_punchStart = start;
  g_punchEnd = end;
}
// The bar positions are turned into times once, here. If the song's timing changes later, the
// stored range stays at the old times until it is set again.
void SetPunchRangeForSong(Museq_A& song) { SetPunchRange(song.BarTickToTime(9, 0), song.BarTickToTime(39, 0)); }

// ---- The grid ------------------------------------------------------------------------

void BuildGrid(Museq_A& song, const TTimePosControl& axis, TPosVertGridPts& grid) {
  // Holds the display lock while the bar list is walked. Paint already holds the same guard when
  // it gets here through PaintBarNumbers, so the guard has to nest.
  Museq_A::TDisplayGuard guard(song);
  grid.Points.clear();
  grid.Level = 0;
  if (!song.Head) return;
  const int64_t left = axis.LeftTime, right = axis.RightTime;
  barheadtyp* bar = song.Head;
  int32_t index = 0;
  // Finds the bar to start from. A left edge before the song starts with the head bar; an edge for
  // which no bar is found falls back to the tail.
  if (left >= song.Head->StartTime) {
    TBarPos p;
    song.TimeToPosition(p, false, left);
    if (p.Bar) {
      bar = p.Bar;
      index = p.BarIndex;
      // The position found may lie in a bar that begins after the left edge, so step back until
      // the bar covers it, keeping the index in step.
      while (bar->StartTime > left && bar->Prev) {
        bar = bar->Prev;
        --index;
      }
    } else {
      bar = song.Tail;
      index = song.BarIndex(bar);
    }
  }
  {
    // The first bar alone sets the level for the whole grid, so bars of other lengths further
    // right follow it. For a bar with 4 beats and 16 steps, 80 pixels give 80 / 16 = 5 and level
    // 4, while 79 pixels fall through to level 2. With 32 steps, 148 pixels give under 5 per step
    // but 148 / 4 = 37 per beat, so level 3.
    const long double barPx = axis.SpanToPixels(BarDuration(song, bar));
    const int32_t steps = std::max(song.GridStepsInBar(bar), 1);
    const int32_t num = std::max<int32_t>(bar->Numerator, 1);
    if (barPx / steps >= 5)
      grid.Level = 4;
    else if (barPx / num >= 37)
      grid.Level = 3;
    else if (barPx >= 16)
      grid.Level = 2;
    else if (barPx > 10)
      grid.Level = 1;
  }
  for (; bar && bar->StartTime < right; bar = bar->Next, ++index) {
    const int32_t L = BarLengthTicks(bar);
    const int32_t num = std::max<int32_t>(bar->Numerator, 1);
    if (grid.Level == 4) {
      const int32_t steps = std::max(song.GridStepsInBar(bar), 1);
      // Beat marks need the steps to divide evenly among the beats. With 16 steps in 4 beats,
      // steps 4, 8 and 12 become kind 1; with 6 steps in 4 beats, all but the bar start are kind
      // 2.
      const bool beats = steps % num == 0;
      for (int32_t j = 0; j < steps; ++j) {
        // Each step is computed from the bar start rather than by adding a rounded step length, so
        // rounding errors do not pile up across the bar.
        const int64_t t = song.PositionToTime(bar, RoundTick(static_cast<int64_t>(L) * j, steps));
        // Times rise from here on, so the first one past the right edge ends the whole grid, not
        // just this bar.
        if (t > right) return;
        if (t < left) continue;
        const uint8_t kind = j == 0 ? 0 : (beats && j % (steps / num) == 0 ? 1 : 2);
        // j / (steps / numerator), rounded.
        grid.Points.push_back({kind, index, RoundTick(static_cast<int64_t>(j) * num, steps), axis.TimeToPixel(t)});
      }
    } else {
      for (int32_t j = 0; j < num; ++j) {
        const int64_t t = song.PositionToTime(bar, RoundTick(static_cast<int64_t>(L) * j, num));
        if (t > right) return;
        if (t >= left) grid.Points.push_back({static_cast<uint8_t>(j == 0 ? 0 : 1), index, j, axis.TimeToPixel(t)});
        // Below level 2 a bar gives just its start line; the beats would be too close together.
        if (grid.Level < 2) break;
      }
    }
  }
}

// ---- TPositionPaintPanel -------------------------------------------------------------

TPositionPaintPanel::TPositionPaintPanel(QWidget* parent, TArrCommon& common) : TPaintPanel(parent, common) {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColorOf(kRulerColor));
  setPalette(pal);
  // Qt skips clearing the background because paintEvent covers the exposed area from the buffer.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, moves would arrive only while a button is held, and PointerMoved could not
  // report a hovering pointer.
  setMouseTracking(true);
  overlay_ = new TXorOverlay(this);
}

TPositionPaintPanel::~TPositionPaintPanel() = default;

void TPositionPaintPanel::BuildGrid() {
  // The qualifier is needed because the member of the same name hides the free function.
  if (Museq_A* song = Common.SongA()) windows::BuildGrid(*song, *Common.TimePos, Grid);
}

// Rebuilds the grid from the current axis on each call, then draws a tick for each point and
// labels where there is room.
void TPositionPaintPanel::PaintBarNumbers(TGdiDc& dc, int32_t width) {
  BuildGrid();
  dc.MoveTo(0, 32);
  dc.LineTo(width, 32);
  dc.SetBkMode(TRANSPARENT);
  const uint32_t oldAlign = dc.SetTextAlign(TA_CENTER | TA_TOP);
  const uint8_t level = Grid.Level;
  for (const TPosVertGridPoint& p : Grid.Points) {
    dc.MoveTo(p.X, 28);
    dc.LineTo(p.X, 32);
    const int32_t bar = p.Bar + 1;
    // Level 0 labels bars 10, 20, 30 and so on, level 1 the even bars, and higher levels each bar
    // start. At level 4 the beat numbers go on a second row at y 18, so a bar start carries its
    // bar number and a 1 below it.
    const bool barLabel = p.Kind == 0 && ((level == 0 && bar % 10 == 0) || (level == 1 && bar % 2 == 0) || level >= 2);
    if (barLabel) dc.TextOut(p.X, 10, std::to_string(bar));
    if (level == 4 && p.Kind <= 1) dc.TextOut(p.X, 18, std::to_string(p.Step + 1));
  }
  dc.SetTextAlign(oldAlign);
}

// Draws the ruler into the buffer for paintEvent, back to front: background, bar numbers, punch
// and loop markers, rehearsal marks, and last the mark cursor, so that later items lie on top. The
// play indicator is not drawn here; it belongs to the overlay.
void TPositionPaintPanel::Paint(TGdiDc& dc, const QRect& clip) {
  ++PaintCount;
  Museq_A* song = Common.SongA();
  if (!song) return;
  const bool loop = ModeFlag(kModeLoop);
  const bool punch = ModeFlag(kModePunchIn);
  // Making the loop valid takes the playback lock, which comes before the
  // display lock.
  if (loop && !clip.isEmpty()) song->ValidateLoop();
  Museq_A::TDisplayGuard guard(*song);
  if (clip.isEmpty()) return;
  const TTimePosControl& axis = *Common.TimePos;
  dc.Painter()->fillRect(rect(), QColorOf(kRulerColor));
  dc.SelectPen(BlackStockPen());
  const TGdiFontRef oldFont = dc.SelectFont(SmallFont());
  PaintBarNumbers(dc, width());
  // A marker whose column is just outside the clip can still reach into it, so the test range is
  // widened by 10 pixels, more than the 4 a punch shape extends.
  const QRect wide = clip.adjusted(-10, 0, 10, 0);
  if (punch) {
    for (bool start : {true, false}) {
      const int32_t x = GlobalRangeMarkerX(start).X;
      if (x >= wide.left() && x <= wide.right())
        DrawShape(dc, x - 4, 25, kPunchShape, start ? 0x0000FFu : 0x008000u);
    }
  }
  if (loop) {
    DrawShape(dc, SongRangeMarkerX(true).X - 6, 16, kLoopStartShape, 0xFFFFFF);
    DrawShape(dc, SongRangeMarkerX(false).X - 3, 16, kLoopEndShape, 0xFFFFFF);
  }
  // Rehearsal marks of the visible bars.
  const int32_t first = std::max(axis.LeftPos.BarIndex, 0);
  barheadtyp* bar = song->BarByIndex(first);
  const QFontMetrics metrics(SmallQFont());
  dc.SetTextAlign(TA_LEFT | TA_TOP);
  for (int32_t i = first; bar && i <= axis.RightPos.BarIndex; ++i, bar = bar->Next) {
    if (!bar->RehearsalMark) continue;
    const std::string& text = bar->RehearsalMark->MarkText;
    const int32_t x = axis.TimeToPixel(bar->StartTime);
    // The 4 extra pixels leave 2 on each side of the text, which is drawn at x + 2.
    const int32_t w = metrics.horizontalAdvance(QString::fromStdString(text)) + 4;
    const TGdiBrush old = dc.SelectBrush({TBrushStyle::Solid, kRehearsalColor});
    dc.Rectangle(x, 0, x + w, metrics.height() + 1);
    dc.SelectBrush(old);
    dc.TextOut(x + 2, 0, text);
  }
  PaintPositionLine(dc, MarkTime);
  dc.SelectFont(oldFont);
}

TRect TPositionPaintPanel::MarkRect(int32_t x) {
  // Keeps x - 3 and x + 3 within 32 bits for a pixel far off the panel; such a mark gets an empty
  // rectangle.
  if (x < -2147483644 || x > 2147483644) return {};
  return {x - 3, 28, x + 3, 31};
}

// A negative MarkTime means that no mark is set.
bool TPositionPaintPanel::MarkCursorInView() const {
  const TTimePosControl& axis = *Common.TimePos;
  return MarkTime >= 0 && MarkTime >= axis.LeftTime && MarkTime <= axis.RightTime;
}

// Draws a triangle pointing down, with its tip on the column of the given time. A negative time or
// a column off the panel draws nothing.
void TPositionPaintPanel::PaintPositionLine(TGdiDc& dc, int64_t time) {
  if (time < 0) return;
  const int32_t x = Common.TimePos->TimeToPixel(time);
  if (x < 0 || x > width()) return;
  const TRect r = MarkRect(x);
  dc.MoveTo(r.Left, r.Top);
  dc.LineTo(x, r.Bottom);
  dc.LineTo(r.Right, r.Top);
  dc.LineTo(r.Left, r.Top);
}

// The area is invalidated twice, before and after the change, because the first call must still
// see the old time to erase the old mark. The 2 pixel margin covers the outline: for x = 100 the
// area spans columns 95 to 104.
void TPositionPaintPanel::SetMarkCursor(int64_t time) {
  if (MarkCursorInView()) InvalidateContent(Inflated(MarkRect(Common.TimePos->TimeToPixel(MarkTime)), 2));
  MarkTime = time;
  if (MarkCursorInView()) InvalidateContent(Inflated(MarkRect(Common.TimePos->TimeToPixel(MarkTime)), 2));
}

TPoint TPositionPaintPanel::GlobalRangeMarkerX(bool start) const {
  return {Common.TimePos->TimeToPixel(start ? PunchStartTime() : PunchEndTime()), 33};
}

TPoint TPositionPaintPanel::SongRangeMarkerX(bool start) const {
  Museq_A* song = Common.SongA();
  if (!song) return {0, 21};
  return {Common.TimePos->PositionToPixel(start ? song->LoopStart : song->LoopEnd), 21};
}

// Marks part of the buffer as stale and asks Qt for a repaint. Changed content must go through
// here: a plain update() would merely copy the old buffer to the screen again.
void TPositionPaintPanel::InvalidateContent(const QRect& r) {
  const QRect c = r.intersected(rect());
  if (c.isEmpty()) return;
  dirty_ += c;
  update(c);
}

// INT32_MIN stands for no place to show, either without a song or when the play tick has no
// position; paintEvent tests for it.
int32_t TPositionPaintPanel::PlayX() const {
  Museq_A* song = Common.SongA();
  if (!song) return INT32_MIN;
  TBarPos pos;
  if (!song->TickToPosition(pos, false, song->PlayTick)) return INT32_MIN;
  return Common.TimePos->PositionToPixel(pos);
}

// Creates the indicator in the overlay on first use and moves it afterwards. As it is kept apart
// from the buffer, playback can move it without redrawing the ruler.
void TPositionPaintPanel::PlaceIndicator(int32_t x) {
  if (x == indicatorX_ && indicator_) return;
  indicatorX_ = x;
  const QRect r = IndicatorRect(x);
  if (!indicator_) {
    indicator_ = overlay_->AddPainted(r, [](QPainter& p, const QRect& bounds) {
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.drawPixmap(bounds.topLeft(), PositionIndicatorBmp());
    });
  } else {
    overlay_->MovePainted(indicator_, r);
  }
}

void TPositionPaintPanel::MovePositionIndicator(int32_t oldTick, int32_t newTick) {
  (void)oldTick;  // the indicator knows where it is shown
  Museq_A* song = Common.SongA();
  if (!song) return;
  TBarPos pos;
  if (!song->TickToPosition(pos, false, newTick)) return;
  indicatorTick_ = newTick;
  PlaceIndicator(Common.TimePos->PositionToPixel(pos));
}

// Works in two stages: the stale part of the buffer is redrawn through Paint, then the exposed
// area is copied to the screen. An expose with nothing stale costs just the copy.
void TPositionPaintPanel::paintEvent(QPaintEvent* event) {
  // A new pixmap starts with undefined contents, so a change of size makes the whole panel stale.
  if (buffer_.size() != size()) {
    buffer_ = QPixmap(size());
    dirty_ = rect();
  }
  if (!dirty_.isEmpty()) {
    // Separate stale areas are merged into one bounding box, so the space between them is redrawn
    // too. The region is cleared before painting, so that anything invalidated meanwhile stays
    // queued.
    const QRect clip = dirty_.boundingRect();
    dirty_ = QRegion();
    QPainter bp(&buffer_);
    bp.setClipRect(clip);
    TGdiDc dc(&bp);
    Paint(dc, clip);
    // A repainted ruler shows the indicator at the song's play position.
    const int32_t x = PlayX();
    if (x != INT32_MIN) {
      indicatorTick_ = Common.SongA()->PlayTick;
      PlaceIndicator(x);
    }
  }
  QPainter p(this);
  p.drawPixmap(event->rect(), buffer_, event->rect());
}

void TPositionPaintPanel::PointerMoved(int32_t x, bool setPosition) {
  if (Common.Callbacks.PointerMoved) {
    Common.Callbacks.PointerMoved(x, setPosition);
    return;
  }
  // Without a form the song position follows the pointer directly.
  Museq_A* song = Common.SongA();
  TBarPos pos;
  if (setPosition && song && Common.TimePos->PixelToPosition(x, pos) && pos.Bar) song->SetCurrentPosition(pos);
}

void TPositionPaintPanel::InvalidateMarker(int32_t x, bool punch) {
  // One rectangle serves both ends of a range. Columns x - 8 to x + 7 hold the loop start shape (x
  // - 6 to x + 3) as well as the end shape (x - 3 to x + 6). Larger shapes need larger numbers
  // here.
  InvalidateContent(punch ? QRect(x - 5, 23, 10, 10) : QRect(x - 8, 16, 16, 16));
}

// Any button moves the pointer position; the left one also grabs a marker or, away from the
// markers, places the mark and moves the player. MarkerDrag records what was grabbed: 1 punch
// start, 2 punch end, 3 loop start, 4 loop end, 0 nothing.
void TPositionPaintPanel::mousePressEvent(QMouseEvent* event) {
  if (Common.Callbacks.TakeKeyFocus) Common.Callbacks.TakeKeyFocus();
  const QPoint at = event->position().toPoint();
  const int32_t x = at.x(), y = at.y();
  PointerMoved(x, true);
  Common.RectSel->ClearMoved();
  if (event->button() != Qt::LeftButton) return;
  const bool loop = ModeFlag(kModeLoop), punch = ModeFlag(kModePunchIn);
  // Loop markers are tested before punch markers, and starts before ends, so the earlier test wins
  // where they overlap. A loop marker must be hit within 2 pixels in both directions, around y 21;
  // a punch marker is matched by column alone.
  if (loop && std::abs(x - SongRangeMarkerX(true).X) <= 2 && std::abs(y - 21) <= 2) {
    MarkerDrag = 3;
  } else if (loop && std::abs(x - SongRangeMarkerX(false).X) <= 2 && std::abs(y - 21) <= 2) {
    MarkerDrag = 4;
  } else if (punch && std::abs(x - GlobalRangeMarkerX(true).X) < 3) {
    MarkerDrag = 1;
  } else if (punch && std::abs(x - GlobalRangeMarkerX(false).X) <= 2) {
    MarkerDrag = 2;
  } else {
    Museq_A* song = Common.SongA();
    TBarPos pos;
    if (!song || !Common.TimePos->PixelToPosition(x, pos)) return;
    const int64_t time = Common.TimePos->TimeOf(pos);
    if (Common.Callbacks.SetMarkCursor)
      Common.Callbacks.SetMarkCursor(time);
    else
      SetMarkCursor(time);
    if (TCrossOverGate* gate = Common.Gate()) {
      gate->DoSetSongPosition(song->AbsoluteTick(pos));
      // While playing, DoPlay is called again after the new position has been set, so the order of
      // these two calls matters.
      if (gate->DoIsPlaying()) gate->DoPlay();
    }
  }
}

void TPositionPaintPanel::mouseMoveEvent(QMouseEvent* event) {
  const int32_t x = event->position().toPoint().x();
  const bool left = event->buttons() & Qt::LeftButton;
  // This has to come before the drag code, which takes the new marker place from the song's
  // CurrentPos and not from x.
  PointerMoved(x, left);
  Museq_A* song = Common.SongA();
  if (!MarkerDrag || !song) return;
  const int64_t t = Common.TimePos->TimeOf(song->CurrentPos);
  // The old columns are read before the range changes; afterwards they could no longer be found,
  // and the old shapes would stay on the ruler.
  const int32_t oldStart = MarkerDrag <= 2 ? GlobalRangeMarkerX(true).X : SongRangeMarkerX(true).X;
  const int32_t oldEnd = MarkerDrag <= 2 ? GlobalRangeMarkerX(false).X : SongRangeMarkerX(false).X;
  switch (MarkerDrag) {
    case 1:
      // Dragging one punch end past the other pushes it along, so the start never exceeds the end.
      // With a range of 10 to 20, dragging the start to 25 gives 25 to 25.
      SetPunchRange(t, std::max(PunchEndTime(), t));
      break;
    case 2:
      SetPunchRange(std::min(PunchStartTime(), t), t);
      break;
    case 3:
    case 4: {
      // The player reads the loop range.
      Museq_A::TEditGuard edit(*song);
      if (MarkerDrag == 3) {
        song->LoopStart = song->CurrentPos;
        const barheadtyp* bar = song->LoopStart.Bar;
        // Keeps the loop at least one bar long while its start is dragged: when less than a bar is
        // left before the end, the end moves to one bar after the new start.
        if (bar && song->LoopEnd.Bar &&
            song->TicksBetweenPositions(song->LoopStart, song->LoopEnd) < BarLengthTicks(bar)) {
          song->LoopEnd = song->LoopStart;
          song->AdvancePosition(song->LoopEnd, BarLengthTicks(bar), true);
        }
      } else {
        // The end is stored as it is; with loop mode on, the next Paint runs ValidateLoop before
        // drawing it.
        song->LoopEnd = song->CurrentPos;
      }
      break;
    }
    default:
      break;
  }
  const bool punch = MarkerDrag <= 2;
  const int32_t newStart = punch ? GlobalRangeMarkerX(true).X : SongRangeMarkerX(true).X;
  const int32_t newEnd = punch ? GlobalRangeMarkerX(false).X : SongRangeMarkerX(false).X;
  for (int32_t mx : {oldStart, oldEnd, newStart, newEnd}) InvalidateMarker(mx, punch);
}

void TPositionPaintPanel::mouseReleaseEvent(QMouseEvent*) { MarkerDrag = 0; }

// ---- TRulerPanel ------------------------------------------------------------------------

TRulerPanel::TRulerPanel(QWidget* parent, TArrCommon& common) : QPushButton(parent), Common(common) {
  setText(QString::fromStdString(LangText(45)));
  setMouseTracking(true);
  // Clicking the button leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
}

// If the steps divide evenly among the beats, the text gives steps per beat, so 16 steps in 4
// beats show 4. Otherwise it gives the steps of the whole bar, as with 6 steps in 4 beats.
std::string TRulerPanel::SubdivisionText() const {
  Museq_A* song = Common.SongA();
  if (!song) return {};
  const int32_t S = song->GridSteps, n = song->GridNumerator;
  if (n > 0 && S % n == 0) return LangText(46) + std::to_string(S / n);
  return LangText(47) + std::to_string(S);
}

// Switches between step marks and text according to the room per step, and returns true just when
// the choice changed. Without a current bar the head bar is measured.
bool TRulerPanel::Refresh() {
  Museq_A* song = Common.SongA();
  if (!song) return false;
  const barheadtyp* bar = song->CurrentPos.Bar ? song->CurrentPos.Bar : song->Head;
  if (!bar) return false;
  const int32_t S = std::max<int32_t>(song->GridSteps, 1);
  const int64_t w = RoundEven64(Common.TimePos->SpanToPixels(BarDuration(*song, bar)));
  // Whole-number division: with 16 steps a bar of 64 pixels gives 4 and shows marks, while 63
  // pixels give 3 and show the text.
  const uint8_t shown = (w / S) > 3 ? 1 : 0;
  if (shown == TicksShown) return false;
  TicksShown = shown;
  setText(shown ? QString() : QString::fromStdString(SubdivisionText()));
  update();
  return true;
}

// Guards the other mark methods: once it returns true there is a song with a current bar, and the
// divisions by GridSteps and GridNumerator cannot be by zero.
bool TRulerPanel::ShowsMarks() const {
  Museq_A* song = Common.SongA();
  if (!song || !TicksShown || !song->CurrentPos.Bar) return false;
  return song->GridSteps > 0 && song->GridNumerator > 0 && song->GridSteps % song->GridNumerator == 0;
}

// Call only after ShowsMarks has returned true, since song, bar and step count are used unchecked.
// The axis counts pixels from the paint panel's left edge, and XOffset turns them into the
// button's own coordinates.
int32_t TRulerPanel::StepX(int32_t step) const {
  Museq_A* song = Common.SongA();
  const barheadtyp* bar = song->CurrentPos.Bar;
  return Common.TimePos->PositionToPixel(bar, RoundTick(static_cast<int64_t>(BarLengthTicks(bar)) * step,
                                                        song->GridSteps)) +
         XOffset;
}

void TRulerPanel::paintEvent(QPaintEvent* event) {
  // The button face goes first, so the marks end up on top of it.
  QPushButton::paintEvent(event);
  MarksDrawn = 0;
  if (!ShowsMarks()) return;
  Museq_A* song = Common.SongA();
  const int32_t S = song->GridSteps, perBeat = S / song->GridNumerator;
  QPainter p(this);
  for (int32_t i = 0; i < S; ++i) {
    // With 16 steps in 4 beats perBeat is 4, so steps 0, 4, 8 and 12 get the beat images.
    const bool beat = i % perBeat == 0;
    const bool current = i == song->GridStep;
    const QPixmap& img = beat ? (current ? BeatDotHighLightBmp() : BeatDotNormalBmp())
                              : (current ? SubdivHighLightBmp() : SubdivNormalBmp());
    p.drawPixmap(StepX(i) - img.width() / 2, 5, img);
    ++MarksDrawn;
  }
}

// Draws nothing itself but schedules a repaint around one step. Which mark is lit comes from the
// song's GridStep when paintEvent runs, so moving the highlight takes a call for the old step and
// one for the new.
void TRulerPanel::DrawSubdivisionTick(int32_t step) {
  if (!ShowsMarks()) return;
  const QPixmap& img = BeatDotNormalBmp();
  const int32_t w = std::max(img.width(), 16);
  update(QRect(StepX(step) - w / 2 - 1, 0, w + 2, height()));
}

void TRulerPanel::mouseMoveEvent(QMouseEvent* event) {
  const bool left = event->buttons() & Qt::LeftButton;
  if (Common.Callbacks.PointerMoved)
    Common.Callbacks.PointerMoved(event->position().toPoint().x() - XOffset, left || TicksShown);
  QPushButton::mouseMoveEvent(event);
}

// ---- TPositionDisplay ---------------------------------------------------------------------

TPositionDisplay::TPositionDisplay(QWidget* parent, TArrCommon& common, const QRect& rect)
    : TDisplayPanel(parent, common, rect) {
  // The paint panel comes first because PlaceButton reads its x to work out the button's offset.
  SetPaintPanel(new TPositionPaintPanel(this, common));
  button_ = new TRulerPanel(this, common);
  PlaceButton();
  button_->show();
}

// Leaves 20 pixels at the bottom for the ruler button. At a height of 60 the panel spans 4 to 40
// and the button 42 to 58.
TRect TPositionDisplay::PaintPanelRect(int32_t width, int32_t height) const {
  return {HeaderWidth(), 4, width - 4, height - 20};
}

TRect TPositionDisplay::RulerButtonRect(int32_t width, int32_t height) const {
  return {HeaderWidth() - 3, height - 18, width - 4 + 3, height - 2};
}

void TPositionDisplay::PlaceButton() {
  // The constructor sets up the paint panel before the button exists, so a layout arriving that
  // early is skipped.
  if (!button_) return;
  const TRect r = RulerButtonRect(width(), height());
  // A narrow window can make the right edge fall left of the left edge; normalizing swaps them, so
  // the width does not turn negative.
  button_->setGeometry(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top).normalized());
  // Has to follow setGeometry, as it compares the final places of both widgets. With the panel at
  // 100 and the button at 97 the offset is 3.
  button_->XOffset = paint_->x() - button_->x();
}

void TPositionDisplay::Relayout(bool compact) {
  // The base class goes first so that the button is placed against the paint panel's new position;
  // resizeEvent keeps the same order.
  TDisplayPanel::Relayout(compact);
  PlaceButton();
}

void TPositionDisplay::resizeEvent(QResizeEvent* event) {
  TDisplayPanel::resizeEvent(event);
  PlaceButton();
}

}  // namespace quor::windows
