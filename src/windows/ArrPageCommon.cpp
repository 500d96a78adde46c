// The time axis, the rubber band and bar-select cells, and the shared
// arrange state.
#include "windows/ArrPageCommon.h"

#include <QCursor>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "platform/Rounding.h"
#include "song/BarMath.h"
#include "windows/MusicPaint.h"

namespace quor::windows {

namespace {

constexpr long double kUnitsAtZoom1 = 2e7L / 100.0L;  // 200,000 units per pixel

// NaN needs its own test because it compares false with both limits, and converting a value
// outside the int32_t range would be undefined behaviour.
int32_t ClampToInt32(long double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<long double>(INT32_MAX)) return INT32_MAX;
  if (v <= static_cast<long double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Left and top belong to the rectangle, right and bottom do not, so an empty or reversed rectangle
// contains no point.
bool Inside(const TRect& r, QPoint p) {
  return p.x() >= r.Left && p.x() < r.Right && p.y() >= r.Top && p.y() < r.Bottom;
}

}  // namespace

// ---- TTimePosControl --------------------------------------------------------

TTimePosControl::TTimePosControl(QScrollBar* positionScroll)
    : UnitsPerPixel(UnitsPerPixelForZoom(1.0L)), PositionScroll(positionScroll) {}

// Zoom 1.0 gives 200,000 units per pixel and zoom 2.0 gives 100,000. The floor of 1 matters
// because the result is used as a divisor throughout the axis.
int64_t TTimePosControl::UnitsPerPixelForZoom(long double zoom) {
  if (!std::isfinite(zoom) || zoom <= 0) zoom = 1.0L;
  return std::max<int64_t>(RoundEven64(2e7L / (zoom * 100.0L)), 1);
}

long double TTimePosControl::ZoomForUnitsPerPixel(int64_t unitsPerPixel) {
  return 2e7L / (100.0L * static_cast<long double>(std::max<int64_t>(unitsPerPixel, 1)));
}

// 1e7 / 44100 is 226.76, which rounds to 227, so the limit is a zoom of about 881. Starting from
// whole units makes the limit convert back to exactly 227.
long double TTimePosControl::MaxZoom() { return ZoomForUnitsPerPixel(RoundEven64(1e7L / 44100.0L)); }

void TTimePosControl::SetSong(Museq_A* song) {
  // The test looks at the outgoing song, so the first song keeps whatever zoom was set before it
  // arrived.
  if (Song) {
    Zoom = 1.0L;
    UnitsPerPixel = UnitsPerPixelForZoom(1.0L);
  }
  Song = song;
  // The edge positions hold bar pointers of the outgoing song; they are emptied here and filled
  // from the new one by SetScrollPosition.
  LeftPos = RightPos = TBarPos{};
  SetScrollPosition(0);
}

// Only the right edge moves; the left edge and the zoom stay. A panel 800 pixels wide at 200,000
// units per pixel shows 160,000,000 units, or 16 seconds.
void TTimePosControl::SetPanelRect(const TRect& rect) {
  PanelRect = rect;
  SetRightTime(LeftTime + PixelsToUnits(PanelWidth()));
}

// Keeps LeftPos in step with LeftTime. RightTime and ScrollPosition are left alone, so a caller
// that moves the view must update those as well.
void TTimePosControl::SetLeftTime(int64_t time) {
  LeftTime = time;
  if (Song) Song->TimeToPosition(LeftPos, true, time);
}

void TTimePosControl::SetRightTime(int64_t time) {
  RightTime = time;
  if (!Song) return;
  // An edge less than a pixel from the song's end (a fit to the song, its
  // units per pixel rounded) shows nothing of a bar after it: it stands at
  // the end of the last bar and appends none.
  if (Song->Tail && time > Song->EndTime - UnitsPerPixel && time < Song->EndTime + UnitsPerPixel) {
    // The edge is held as the last bar's full length in ticks, not as tick 0 of a following bar,
    // since that bar need not exist.
    RightPos = {Song->BarIndex(Song->Tail), BarLengthTicks(Song->Tail), Song->Tail};
    return;
  }
  Song->TimeToPosition(RightPos, true, time);
}

void TTimePosControl::RecalcEdgePositions() {
  if (!Song) return;
  Song->SetPositionExtend(LeftPos, LeftPos.BarIndex, LeftPos.Tick, nullptr);
  Song->SetPositionExtend(RightPos, RightPos.BarIndex, RightPos.Tick, nullptr);
}

// Scroll positions count from here, so position 0 is the start of the first bar even if that bar
// does not start at time 0.
int64_t TTimePosControl::FirstBarTime() const { return Song && Song->Head ? Song->Head->StartTime : 0; }

// The left edge must be set first because the right edge is computed from it. At 1500 ms the left
// edge stands 15,000,000 units after the first bar's start. The scroll bar itself is not moved.
void TTimePosControl::SetScrollPosition(int32_t ms) {
  ScrollPosition = ms;
  SetLeftTime(FirstBarTime() + static_cast<int64_t>(ms) * kUnitsPerMs);
  SetRightTime(LeftTime + PixelsToUnits(PanelWidth()));
}

// Limits the requested zoom, stores it together with the matching units per pixel, then sets the
// scroll position again so that both edges follow the new scale.
void TTimePosControl::SetZoom(long double zoom) {
  const int32_t w = PanelWidth();
  const int64_t E = Song ? Song->EndTime : 0;
  // Before the first layout (or shrunk to nothing), and for a song without
  // time, there is nothing to fit: the axis stays as it is.
  if (w <= 0 || E <= 0) return;
  if (!std::isfinite(zoom) || zoom <= 0) zoom = 1.0L;
  long double z = std::min(zoom, MaxZoom());
  int64_t u = UnitsPerPixelForZoom(z);
  if (E / u <= INT32_MAX) {
    // The panel would show more than the song, so the scale is taken from the song's end instead.
    // With an end of 100,000,000 units and 1000 pixels, zoom 1.0 would cover 200,000,000; the
    // scale becomes 100,000 units per pixel and the zoom 2.0.
    if (static_cast<int64_t>(w) * u > E) {
      u = std::max<int64_t>(RoundEven64(static_cast<long double>(E) / w), 1);
      z = ZoomForUnitsPerPixel(u);
    }
  } else {
    // Adding 1 after the rounding keeps the song's width in pixels within int32_t even where the
    // division was rounded down.
    u = RoundEven64(static_cast<long double>(E) / INT32_MAX) + 1;
    z = ZoomForUnitsPerPixel(u);
  }
  Zoom = z;
  UnitsPerPixel = u;
  // The furthest scroll position at which the panel still ends at the song's end. Zooming out can
  // pull the view back to it, but a smaller scroll position is kept.
  const int64_t largest = std::max<int64_t>((E - static_cast<int64_t>(w) * u) / kUnitsPerMs, 0);
  SetScrollPosition(static_cast<int32_t>(std::min<int64_t>(largest, ScrollPosition)));
}

// A position with a bar pointer is resolved through that bar; one without, such as a place where
// no bar could be appended, goes by its bar index.
int64_t TTimePosControl::TimeOf(const TBarPos& pos) const {
  if (!Song) return 0;
  if (pos.Bar) return Song->PositionToTime(pos.Bar, pos.Tick);
  return Song->BarTickToTime(pos.BarIndex, pos.Tick);
}

// Works from the edge positions in bars, not from the stored edge times, so the same bars stay
// visible when their times have changed. A visible span of 400,000,000 units on 1000 pixels gives
// 400,000 units per pixel, a zoom of 0.5, which SetZoom may still limit.
void TTimePosControl::RefitToPanel() {
  const int32_t w = PanelWidth();
  if (!Song || w <= 0) return;
  const int64_t tL = TimeOf(LeftPos);
  const int64_t tR = TimeOf(RightPos);
  const int64_t u = std::max<int64_t>(RoundEven64(static_cast<long double>(tR - tL) / w), 1);
  SetLeftTime(tL);
  // The zoom keeps the scroll position: make it the one of the left bar so
  // the same bars stay in view.
  ScrollPosition = ClampToInt32(std::max<int64_t>((tL - FirstBarTime()) / kUnitsPerMs, 0));
  SetZoom(ZoomForUnitsPerPixel(u));
}

void TTimePosControl::InitialHorizontalZoom(int32_t width) {
  if (!Song || width <= 10) return;
  const barheadtyp* last = Song->LastUsedBar(true);
  const int32_t index = last ? Song->BarIndex(last) : 0;
  // The index counts from 0, so 4 is the fifth bar; shorter songs keep their present zoom.
  if (index < 4) return;
  // Tick 0 of the bar after the last used one, so that the last used bar is included in full.
  const int64_t end = Song->BarTickToTime(index + 1, 0);
  UnitsPerPixel = std::max<int64_t>(RoundEven64(static_cast<long double>(end) / width), 1);
  Zoom = ZoomForUnitsPerPixel(UnitsPerPixel);
  SetRightTime(LeftTime + PixelsToUnits(PanelWidth()));
}

// Places the view's left edge half the visible span before the position: for 30 seconds in a 16
// second view that is 22,000 ms. Near the song's start the result stops at 0, so the position then
// lies left of the centre.
void TTimePosControl::ScrollToCentre(const TBarPos& pos) {
  const int64_t v = std::max<int64_t>(TimeOf(pos) - (RightTime - LeftTime) / 2, 0) / kUnitsPerMs;
  if (PositionScroll)
    PositionScroll->setValue(ClampToInt32(v));
  else
    SetScrollPosition(ClampToInt32(v));
}


long double TTimePosControl::TimeToPixelExact(int64_t time) const {
  return static_cast<long double>(time - LeftTime) / static_cast<long double>(UnitsPerPixel);
}

long double TTimePosControl::SpanToPixels(int64_t span) const {
  return static_cast<long double>(span) / static_cast<long double>(UnitsPerPixel);
}

// Rounds in integers, which stays exact for large times. At 200,000 units per pixel, 100,000 units
// after the left edge is pixel 0 and 300,000 is pixel 2, as halves go to the even number. Times
// before the left edge give negative pixels.
int32_t TTimePosControl::TimeToPixel(int64_t time) const {
  const int64_t px = DivRoundEven(time - LeftTime, UnitsPerPixel);
  return static_cast<int32_t>(std::clamp<int64_t>(px, INT32_MIN, INT32_MAX));
}

int32_t TTimePosControl::PositionToPixel(const barheadtyp* bar, int32_t tick) const {
  return Song && bar ? TimeToPixel(Song->PositionToTime(bar, tick)) : 0;
}

int32_t TTimePosControl::PositionToPixel(const TBarPos& pos) const { return TimeToPixel(TimeOf(pos)); }

bool TTimePosControl::PixelToBarPosition(int32_t x, bool extend, TBarPos& pos) const {
  if (!Song) return false;
  return Song->TimeToPosition(pos, extend, PixelToTime(x)) && pos.Bar != nullptr;
}

// Tries the bar line first, then the nearest beat, and otherwise keeps the unsnapped tick. A true
// result only means that there is a song: pos.Bar can still be null, so callers must check it
// before using it.
bool TTimePosControl::PixelToPosition(int32_t x, TBarPos& pos) const {
  if (!Song) return false;
  Song->TimeToPosition(pos, true, PixelToTime(x));
  barheadtyp* bar = pos.Bar;
  if (!bar) return true;  // no bar could be appended there
  const int32_t L = BarLengthTicks(bar);
  if (L <= 0) return true;
  // A bar line exactly under x.
  const int64_t n = RoundEven64(static_cast<long double>(pos.Tick) / L);
  const int64_t lineTime = n == 0 ? bar->StartTime : Song->BarTickToTime(pos.BarIndex + static_cast<int32_t>(n), 0);
  // Steps to tick 0 of the following bar. If no such bar can be had, the index still advances and
  // the bar pointer is null.
  auto nextBar = [&]() {
    barheadtyp* b = bar;
    if (Song->NextBarExtend(b))
      pos = {pos.BarIndex + 1, 0, b};
    else
      pos = {pos.BarIndex + 1, 0, nullptr};
  };
  if (TimeToPixel(lineTime) == x) {
    if (n == 0)
      pos.Tick = 0;
    else
      nextBar();
    return true;
  }
  // A beat within a pixel of x.
  const int32_t b = BeatLengthTicks(bar);
  if (b <= 0) return true;
  // With beats of 768 ticks, tick 800 rounds to 768, while tick 2900 rounds to 3072. In a bar of
  // 3072 ticks the latter is the bar's end, which is why it becomes the next bar's tick 0 below.
  const int32_t k = static_cast<int32_t>(b * RoundEven64(static_cast<long double>(pos.Tick) / b));
  if (std::abs(TimeToPixel(Song->PositionToTime(bar, k)) - x) <= 1) {
    if (k >= L)
      nextBar();
    else
      pos.Tick = k;
  }
  return true;
}

// Uses the tempo at this one time, so the result holds only as far as the tempo does. At tempo 100
// a tick lasts 600,000,000 / (100 x 768) = 7812.5 units, or about 0.039 pixels at zoom 1.0.
long double TTimePosControl::PixelsPerTick(int64_t time) const {
  double tempo = 100;
  if (Song) {
    TBarPos p;
    // Asked without extending, so that a mere query appends no bars; past the end the song's own
    // tempo for that region applies.
    Song->TimeToPosition(p, false, time);
    tempo = p.Bar ? Song->TempoAt(p.Bar, p.Tick) : Song->TempoBeyondEnd;
  }
  return (6e8L / (static_cast<long double>(tempo) * 768.0L)) / static_cast<long double>(UnitsPerPixel);
}

int32_t TTimePosControl::LeftTick() const {
  if (!Song) return 0;
  return LeftPos.Bar ? static_cast<int32_t>(LeftPos.Bar->StartTick + LeftPos.Tick) : Song->AbsoluteTick(LeftPos);
}

int32_t TTimePosControl::RightTick() const {
  if (!Song) return 0;
  return RightPos.Bar ? static_cast<int32_t>(RightPos.Bar->StartTick + RightPos.Tick) : Song->AbsoluteTick(RightPos);
}

// ---- The shared auto-scroll timer --------------------------------------------

namespace {

struct TScrollTimer {
  QTimer* Timer = nullptr;
  std::function<void()> Handler;
};

// The timer is created by whichever function needs it first and then kept. Its timeout goes
// through FireScrollTimer, so a new handler takes effect without reconnecting.
TScrollTimer& ScrollTimer() {
  static TScrollTimer t;
  if (!t.Timer) {
    t.Timer = new QTimer();
    t.Timer->setInterval(100);
    QObject::connect(t.Timer, &QTimer::timeout, [] { FireScrollTimer(); });
  }
  return t;
}

}  // namespace

void SetScrollTimerHandler(std::function<void()> handler) { ScrollTimer().Handler = std::move(handler); }

// Drops the handler too, whereas EnableScrollTimer(false) keeps it so that the same drag can start
// the timer again.
void StopScrollTimer() {
  ScrollTimer().Timer->stop();
  ScrollTimer().Handler = nullptr;
}

void EnableScrollTimer(bool on) {
  if (on)
    ScrollTimer().Timer->start();
  else
    ScrollTimer().Timer->stop();
}

bool ScrollTimerRunning() { return ScrollTimer().Timer->isActive(); }

void FireScrollTimer() {
  // A copy: the handler may replace itself.
  if (auto h = ScrollTimer().Handler) h();
}

// ---- TRectSelection ----------------------------------------------------------

TRectSelection::TRectSelection(TArrCommon& common) : common_(common) {}

// The timer's handler captures this object, so it must be gone before the object is. The shapes
// are removed as well because the overlays belong to their widgets and can outlive the selection.
TRectSelection::~TRectSelection() {
  if (active_) StopScrollTimer();
  ForgetInvertedCells();
  if (bandOverlay_ && bandShape_) bandOverlay_->Remove(bandShape_);
}

// Returns the widget's existing overlay if it has one, so all shapes on a widget share it. A new
// overlay is a child of the widget, and Qt deletes it with its parent.
TXorOverlay* TRectSelection::OverlayOn(QWidget* widget) {
  if (!widget) return nullptr;
  for (QObject* c : widget->children())
    if (auto* o = dynamic_cast<TXorOverlay*>(c); o && o->parentWidget() == widget) return o;
  return new TXorOverlay(widget);
}

// For the other band kinds the height is replaced by the clip's middle, so only leaving the clip
// sideways can cause scrolling.
QPoint TRectSelection::ClipCentre(QPoint p) const {
  if (BandKind != 1 && BandKind != 3) p.setY((clip_.Top + clip_.Bottom) / 2);
  return p;
}

void TRectSelection::Start(QWidget* panel, bool singlePanel, uint8_t bandKind, QPoint point, const TRect& clip,
                           TScrollFn scroll) {
  // The timer has a single handler, so an unfinished band is ended before its successor installs a
  // new one.
  if (active_) Finish();
  moved_ = false;
  startPanel_ = panel;
  singlePanel_ = singlePanel;
  BandKind = bandKind;
  scroll_ = std::move(scroll);
  clip_ = clip;
  SetScrollTimerHandler([this] { ScrollTimerTick(); });
  // Strips each have their own coordinates; a band that crosses them is kept in screen
  // coordinates, and the clip must be given likewise.
  const QPoint p = singlePanel || !panel ? point : panel->mapToGlobal(point);
  band_ = {p.x(), p.y(), p.x(), p.y()};
  bandOverlay_ = OverlayOn(singlePanel ? panel : (panel ? panel->window() : nullptr));
  bandShape_ = 0;
  active_ = bandOverlay_ != nullptr;
  if (BarSelectMode) {
    Anchor = {-1, -1};
    Current = {-1, -1};
    // Previous takes the old range before the song's is unset; UpdateBarCells then sees the
    // difference and removes the cells.
    if (Museq_A* song = common_.SongA()) {
      // The cells of the range being dropped go back to normal at once.
      Previous = song->MarkRect;
      SetMarkRectUnset(song->MarkRect);
      if (!MarkRectUnset(Previous)) UpdateBarCells();
    }
  }
}

// Only the height counts. Between strips or below them the nearest strip above the point is taken,
// and above all of them the topmost one. The result is -1 when there is no strip.
int32_t TRectSelection::StripAtPoint(QPoint global) const {
  int32_t best = -1, bestBottom = INT_MIN, top = -1, topY = INT_MAX;
  if (!common_.Callbacks.StripAtIndex) return -1;
  for (int32_t i = 0; i < common_.StripCount; ++i) {
    TChandisplay* strip = common_.Callbacks.StripAtIndex(i);
    if (!strip) continue;
    const QRect r(strip->mapToGlobal(QPoint(0, 0)), strip->size());
    if (global.y() >= r.top() && global.y() <= r.bottom()) return i;
    if (r.bottom() < global.y() && r.bottom() > bestBottom) {
      bestBottom = r.bottom();
      best = i;
    }
    if (r.top() < topY) {
      topY = r.top();
      top = i;
    }
  }
  return best >= 0 ? best : top;
}

void TRectSelection::Track(QPoint point) {
  if (!active_) return;
  QPoint p = point;
  if (singlePanel_) {
    // Within one panel this is judged afresh on every move, so returning to within 2 pixels of the
    // start clears it. Across strips, once set, it stays set for later moves.
    moved_ = std::abs(band_.Left - p.x()) > 2;
  } else {
    if (startPanel_) p = startPanel_->mapToGlobal(point);
    Museq_A* song = common_.SongA();
    if (song) Previous = song->MarkRect;
    bool follow = moved_;
    if (!moved_) {
      moved_ = std::abs(band_.Left - p.x()) > 2;
      follow = moved_;
    }
    if (follow && BarSelectMode) {
      const int32_t strip = StripAtPoint(p);
      TChandisplay* display = strip >= 0 && common_.Callbacks.StripAtIndex ? common_.Callbacks.StripAtIndex(strip)
                                                                            : nullptr;
      if (display && display->PaintPanel()) {
        TBarPos pos;
        common_.TimePos->PixelToPosition(display->PaintPanel()->mapFromGlobal(p).x(), pos);
        Current = {pos.BarIndex, strip};
        // The anchor is the first cell reached after the pointer has moved more than 2 pixels, not
        // the cell of the press itself.
        if (Anchor.X < 0) Anchor = Current;
      }
    }
    if (song) {
      song->MarkRect = NormalizedCorners();
      const TMarkRect& now = song->MarkRect;
      // Moves within the same cell leave the range unchanged and need no repainting.
      if (now.FirstBar != Previous.FirstBar || now.FirstRow != Previous.FirstRow || now.LastBar != Previous.LastBar ||
          now.LastRow != Previous.LastRow)
        UpdateBarCells();
    }
  }
  band_.Right = p.x();
  band_.Bottom = p.y();
  if (bandShape_ && bandOverlay_) bandOverlay_->MoveRect(bandShape_, BandInOverlay());
  // Starting a running QTimer begins its interval again, so steady pointer movement would hold
  // back the tick without this test.
  if (!ScrollTimerRunning()) {
    const QPoint q = ClipCentre(p);
    if (!Inside(clip_, q) && scroll_) EnableScrollTimer(true);
  }
}

TRect TRectSelection::BandInOverlay() const {
  if (singlePanel_ || !bandOverlay_) return band_;
  const QPoint a = bandOverlay_->mapFromGlobal(QPoint(band_.Left, band_.Top));
  const QPoint b = bandOverlay_->mapFromGlobal(QPoint(band_.Right, band_.Bottom));
  return {a.x(), a.y(), b.x(), b.y()};
}

void TRectSelection::ShowBand(bool on) {
  if (!bandOverlay_) return;
  if (on && !bandShape_) {
    bandShape_ = bandOverlay_->AddRect(BandInOverlay());
  } else if (!on && bandShape_) {
    bandOverlay_->Remove(bandShape_);
    bandShape_ = 0;
  }
}

// Toggles the band. A bar selection across strips has no band, since its inverted cells show the
// range.
void TRectSelection::XorDraw() {
  if (!active_ || !(singlePanel_ || !BarSelectMode)) return;
  ShowBand(bandShape_ == 0);
}

void TRectSelection::Offset(int32_t dx, int32_t dy) {
  band_.Left -= dx;
  band_.Right -= dx;
  band_.Top -= dy;
  band_.Bottom -= dy;
  if (bandShape_ && bandOverlay_) bandOverlay_->MoveRect(bandShape_, BandInOverlay());
}

// Puts the edges in ascending order for later readers. The band's rectangle stays available
// through RectFor after the drag has ended.
void TRectSelection::Finish() {
  StopScrollTimer();
  ShowBand(false);
  if (band_.Left > band_.Right) std::swap(band_.Left, band_.Right);
  if (band_.Top > band_.Bottom) std::swap(band_.Top, band_.Bottom);
  active_ = false;
}

// Across strips the band is mapped into any control asked about, so the result may have negative
// coordinates or lie wholly outside it. Until Finish has run, its edges may be reversed.
TRect TRectSelection::RectFor(const QWidget* control) const {
  if (!control) return {};
  if (singlePanel_) return control == startPanel_ ? band_ : TRect{};
  const QPoint a = control->mapFromGlobal(QPoint(band_.Left, band_.Top));
  const QPoint b = control->mapFromGlobal(QPoint(band_.Right, band_.Bottom));
  return {a.x(), a.y(), b.x(), b.y()};
}

// Both ends are inclusive. An anchor at bar 5, strip 2 with the current cell at bar 3, strip 4
// gives bars 3 to 5 on strips 2 to 4.
TMarkRect TRectSelection::NormalizedCorners() const {
  if (Anchor.X < 0) return TMarkRect{};
  return {std::min(Anchor.X, Current.X), std::min(Anchor.Y, Current.Y), std::max(Anchor.X, Current.X),
          std::max(Anchor.Y, Current.Y)};
}

std::optional<TMarkRect> TRectSelection::BarSelectRange() const {
  Museq_A* song = common_.SongA();
  if (!BarSelectMode || !song || song->MarkRect.FirstBar < 0) return std::nullopt;
  return song->MarkRect;
}

// The two outputs are written only when the result is true.
bool TRectSelection::BarRangeAtTrack(int32_t strip, int32_t& firstBar, int32_t& lastBar) const {
  const auto r = BarSelectRange();
  if (!r || strip < r->FirstRow || strip > r->LastRow) return false;
  firstBar = r->FirstBar;
  lastBar = r->LastBar;
  return true;
}

// Works as a toggle, recognising a shown span by its exact rectangle. Removing one therefore works
// only while the axis and panel height are as they were when it was added; after a change,
// SyncCells has to bring the span into place.
void TRectSelection::InvertSpan(int32_t strip, int32_t firstBar, int32_t lastBar) {
  Museq_A* song = common_.SongA();
  if (!song || !common_.Callbacks.StripAtIndex) return;
  TChandisplay* display = common_.Callbacks.StripAtIndex(strip);
  QWidget* panel = display ? display->PaintPanel() : nullptr;
  if (!panel) return;
  TBarPos last;
  if (!song->SetPositionExtend(last, lastBar, 0, nullptr)) return;
  const TTimePosControl& axis = *common_.TimePos;
  const int32_t x1 = axis.TimeToPixel(song->BarTickToTime(firstBar, 0));
  // The span ends at the last tick inside the last bar, so it does not reach the line of the bar
  // after it.
  const int32_t x2 = axis.PositionToPixel(last.Bar, BarLengthTicks(last.Bar) - 1);
  const QRect r(x1, 0, std::max(x2 - x1, 0), panel->height());
  // Inverting twice gives the cells back: a span shown already goes.
  std::vector<TInverted>& spans = inverted_[panel];
  TXorOverlay* overlay = OverlayOn(panel);
  for (auto it = spans.begin(); it != spans.end(); ++it)
    if (it->Rect == r) {
      overlay->Remove(it->Id);
      spans.erase(it);
      return;
    }
  const auto id = overlay->AddPainted(r, [](QPainter& p, const QRect& bounds) { p.fillRect(bounds, Qt::white); });
  spans.push_back({id, r, overlay});
}

// Toggles only what differs. Going from bars 2 to 4 on strips 0 and 1 to the same bars on strips 0
// to 2 touches strip 2 alone. Previous must hold the range now on screen, or cells would be
// toggled the wrong way.
void TRectSelection::UpdateBarCells() {
  Museq_A* song = common_.SongA();
  if (!song) return;
  const TMarkRect prev = Previous;
  const TMarkRect now = song->MarkRect;
  auto rows = [](const TMarkRect& r, int32_t s) { return r.FirstBar >= 0 && s >= r.FirstRow && s <= r.LastRow; };
  if (prev.FirstBar >= 0)
    for (int32_t s = prev.FirstRow; s <= prev.LastRow; ++s) {
      if (rows(now, s)) {
        // On a strip in both ranges, changed bars mean that the old span is removed and the new
        // one added.
        if (prev.FirstBar != now.FirstBar || prev.LastBar != now.LastBar) {
          InvertSpan(s, prev.FirstBar, prev.LastBar);
          InvertSpan(s, now.FirstBar, now.LastBar);
        }
      } else {
        InvertSpan(s, prev.FirstBar, prev.LastBar);
      }
    }
  if (now.FirstBar >= 0)
    for (int32_t s = now.FirstRow; s <= now.LastRow; ++s)
      if (!rows(prev, s)) InvertSpan(s, now.FirstBar, now.LastBar);
  Previous = now;
}

void TRectSelection::ForgetInvertedCells() {
  for (auto& entry : inverted_)
    for (const TInverted& s : entry.second)
      if (s.Overlay) s.Overlay->Remove(s.Id);
  inverted_.clear();
}

void TRectSelection::SyncCells(int32_t strip, QWidget* panel) {
  Museq_A* song = common_.SongA();
  if (!song || !panel) return;
  std::optional<QRect> want;
  // Previous is the range the panels show; the song's own may already have moved on and is left to
  // UpdateBarCells.
  const TMarkRect& r = Previous;
  if (BarSelectMode && r.FirstBar >= 0 && strip >= r.FirstRow && strip <= r.LastRow) {
    TBarPos last;
    if (song->SetPositionExtend(last, r.LastBar, 0, nullptr)) {
      const TTimePosControl& axis = *common_.TimePos;
      const int32_t x1 = axis.TimeToPixel(song->BarTickToTime(r.FirstBar, 0));
      const int32_t x2 = axis.PositionToPixel(last.Bar, BarLengthTicks(last.Bar) - 1);
      want = QRect(x1, 0, std::max(x2 - x1, 0), panel->height());
    }
  }
  auto it = inverted_.find(panel);
  if (it == inverted_.end() || it->second.empty()) {
    if (!want) return;
    TXorOverlay* overlay = OverlayOn(panel);
    const auto id =
        overlay->AddPainted(*want, [](QPainter& p, const QRect& bounds) { p.fillRect(bounds, Qt::white); });
    inverted_[panel].push_back({id, *want, overlay});
    return;
  }
  std::vector<TInverted>& spans = it->second;
  // The usual case after scrolling or zooming: the one span is moved in place instead of being
  // removed and added again.
  if (want && spans.size() == 1 && spans.front().Overlay) {
    if (spans.front().Rect != *want) {
      spans.front().Overlay->MovePainted(spans.front().Id, *want);
      spans.front().Rect = *want;
    }
    return;
  }
  for (const TInverted& s : spans)
    if (s.Overlay) s.Overlay->Remove(s.Id);
  spans.clear();
  // The list is empty now, so this second call takes the branch that adds the span and goes no
  // deeper.
  if (want) SyncCells(strip, panel);
}

int32_t TRectSelection::InvertedSpanCount(const QWidget* panel) const {
  auto it = inverted_.find(panel);
  return it == inverted_.end() ? 0 : static_cast<int32_t>(it->second.size());
}

// The pointer is read afresh, so scrolling continues while it rests outside the clip and sends no
// move events.
void TRectSelection::ScrollTimerTick() {
  QPoint p = QCursor::pos();
  if (singlePanel_ && startPanel_) p = startPanel_->mapFromGlobal(p);
  p = ClipCentre(p);
  if (Inside(clip_, p) || !scroll_) {
    // The handler stays installed, so Track can start the timer again when the pointer leaves the
    // clip once more.
    EnableScrollTimer(false);
    return;
  }
  scroll_(p);
}

// ---- TArrCommon ----------------------------------------------------------------

TArrCommon::TArrCommon(QScrollBar* positionScroll)
    : TimePos(std::make_unique<TTimePosControl>(positionScroll)),
      RectSel(std::make_unique<TRectSelection>(*this)),
      MarkStruc(std::make_unique<TMarkStruc>()) {}

TArrCommon::~TArrCommon() = default;

Museq_A* TArrCommon::SongA() const { return song_; }

// The old cells go first, as they belong to the outgoing song. The new song's own range is then
// overwritten with that of the anchor and current cell, or unset if there is no anchor.
void TArrCommon::SetSong(Museq_D* song) {
  RectSel->ForgetInvertedCells();
  song_ = song;
  TimePos->SetSong(song);
  if (song) song->MarkRect = RectSel->NormalizedCorners();
}

void TArrCommon::SetBarSelectMode(bool on) {
  // Depends on the mode before the call, so setting it on while it is on also clears the range.
  if (RectSel->BarSelectMode) {
    RectSel->Anchor = {-1, -1};
    RectSel->Current = {-1, -1};
    if (Museq_A* song = SongA()) {
      // Must be saved before the unset, because UpdateBarCells finds the cells to remove by
      // comparing the two.
      RectSel->Previous = song->MarkRect;
      SetMarkRectUnset(song->MarkRect);
      RectSel->UpdateBarCells();
    }
  }
  RectSel->BarSelectMode = on;
}

int32_t TArrCommon::PartOfRow(int32_t row) const {
  if (row < 0 || !Callbacks.PartAtStripIndex) return -1;
  return Callbacks.PartAtStripIndex(row);
}

// StripIndexOfPart answers 0 for an absent part, which is also a real row. Looking the row's part
// up again tells the two apart, and a mismatch gives -1.
int32_t TArrCommon::RowOfPart(int32_t part) const {
  if (!Callbacks.StripIndexOfPart) return -1;
  const int32_t row = Callbacks.StripIndexOfPart(part);
  return PartOfRow(row) == part ? row : -1;
}

}  // namespace quor::windows
