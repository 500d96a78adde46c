// The arrange window's time axis and the state its strips, ruler and form
// share: TTimePosControl maps song time to pixels and back (zoom, scroll,
// snapping a pixel to a bar position), TRectSelection keeps the rubber band
// and the bar-select cells, and TArrCommon owns both with the tool, snap
// and drag state and the callbacks through which panels reach the form.
#pragma once
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Utilities.h"
#include "platform/Guid.h"
#include "song/GeneralMusObjArr.h"
#include "song/MarkStruc.h"
#include "song/Museq.h"
#include "widgets/ArrangeState.h"
#include "widgets/ObjectProperties.h"
#include "widgets/XorOverlay.h"

class QScrollBar;
class QTimer;
class QWidget;

namespace quor {

class Museq_D;
class TCrossOverGate;

namespace windows {

class TChandisplay;

// Song time per millisecond (100-ns units).
inline constexpr int64_t kUnitsPerMs = 10000;

// n / d rounded to nearest, halves to even, for d > 0 (exact in integers).
inline int64_t DivRoundEven(int64_t n, int64_t d) {
  int64_t q = n / d, r = n % d;
  if (r < 0) {
    r += d;
    --q;
  }
  if (r > d - r || (r == d - r && (q & 1))) ++q;
  return q;
}

class TTimePosControl {
 public:
  explicit TTimePosControl(QScrollBar* positionScroll);

  // round(2e7 / (z x 100)), never below 1; a zoom that is not a positive
  // finite number counts as 1.0.
  static int64_t UnitsPerPixelForZoom(long double zoom);
  // 2e7 / (100 x u), u taken as at least 1.
  static long double ZoomForUnitsPerPixel(int64_t unitsPerPixel);
  // One pixel per sample at 44,100 Hz (227 units per pixel).
  static long double MaxZoom();

  // A song after an earlier one brings the zoom back to 1.0; the view
  // scrolls to the song's start.
  void SetSong(Museq_A* song);
  void SetPanelRect(const TRect& rect);
  void SetLeftTime(int64_t time);
  void SetRightTime(int64_t time);
  // After bars were inserted or removed: both edge positions from their
  // bar indexes again.
  void RecalcEdgePositions();
  void SetScrollPosition(int32_t ms);
  // Zooms, but never out beyond the song filling the panel and never to a
  // song wider than 2,147,483,647 pixels. A panel width of 0 or a song end
  // of 0 leaves the axis as it is.
  void SetZoom(long double zoom);
  // Keeps the visible bars and fits them to the panel's width.
  void RefitToPanel();
  // Moves the scroll bar so that the position comes to the view's centre.
  void ScrollToCentre(const TBarPos& pos);
  // With a panel wider than 10 pixels and a song using 5 bars or more:
  // the used bars fill the panel.
  void InitialHorizontalZoom(int32_t width);
  // The song time of a position (beyond the chain in bars of the last).
  int64_t TimeOf(const TBarPos& pos) const;

  int32_t PositionToPixel(const barheadtyp* bar, int32_t tick) const;
  int32_t PositionToPixel(const TBarPos& pos) const;
  int32_t TimeToPixel(int64_t time) const;
  long double TimeToPixelExact(int64_t time) const;
  long double SpanToPixels(int64_t span) const;
  int64_t PixelToTime(int32_t x) const { return LeftTime + static_cast<int64_t>(x) * UnitsPerPixel; }
  int64_t PixelsToUnits(int32_t w) const { return static_cast<int64_t>(w) * UnitsPerPixel; }
  // The unsnapped position at x; false when no bar lies there.
  bool PixelToBarPosition(int32_t x, bool extend, TBarPos& pos) const;
  // The position at x snapped to a bar line or beat within reach.
  bool PixelToPosition(int32_t x, TBarPos& pos) const;
  long double PixelsPerTick(int64_t time) const;
  int32_t LeftTick() const;
  int32_t RightTick() const;
  int32_t PanelWidth() const { return PanelRect.Right - PanelRect.Left; }

  int64_t LeftTime = 0;
  int64_t RightTime = 0;
  int64_t UnitsPerPixel = 200000;
  long double Zoom = 1.0L;
  TRect PanelRect;
  int32_t ScrollPosition = 0;
  Museq_A* Song = nullptr;
  TBarPos LeftPos;
  TBarPos RightPos;
  QScrollBar* PositionScroll = nullptr;  // not owned

 private:
  int64_t FirstBarTime() const;
};

class TArrCommon;

// The rubber band and the bar-select cells.
class TRectSelection {
 public:
  using TScrollFn = std::function<void(QPoint)>;
  using TClipFn = std::function<TRect()>;

  explicit TRectSelection(TArrCommon& common);
  ~TRectSelection();

  // Begins a band at point (panel coordinates) in panel; across strips
  // the band and clip rectangle are in screen coordinates.
  void Start(QWidget* panel, bool singlePanel, uint8_t bandKind, QPoint point, const TRect& clip,
             TScrollFn scroll);
  void Track(QPoint point);
  void Finish();
  // The view scrolled by (dx, dy): the band moves by (-dx, -dy).
  void Offset(int32_t dx, int32_t dy);
  // Shows the band (or, when it is shown, hides it).
  void XorDraw();
  bool Active() const { return active_; }
  // The band in the control's coordinates; empty for another panel's
  // single-panel band.
  TRect RectFor(const QWidget* control) const;
  // (first bar, first strip, last bar, last strip) of the anchor and the
  // current cell; unset while the anchor is.
  TMarkRect NormalizedCorners() const;
  std::optional<TMarkRect> BarSelectRange() const;
  bool BarRangeAtTrack(int32_t strip, int32_t& firstBar, int32_t& lastBar) const;
  // Inverts the cells that differ between the previous range and the
  // song's range, so the panels show exactly the song's range.
  void UpdateBarCells();
  // The timer's step: scrolls while the pointer is outside the clip.
  void ScrollTimerTick();
  // Forgets the inverted cells (the panels were painted afresh).
  void ForgetInvertedCells();
  // Shows on the panel of the strip exactly its cells of the range last
  // inverted (Previous), at the time axis's pixels now: a span drawn before
  // the axis moved goes to its new place.
  void SyncCells(int32_t strip, QWidget* panel);

  bool Moved() const { return moved_; }
  void ClearMoved() { moved_ = false; }
  bool SinglePanel() const { return singlePanel_; }
  QWidget* StartPanel() const { return startPanel_; }
  // The spans shown inverted on a panel now.
  int32_t InvertedSpanCount(const QWidget* panel) const;

  TMarkRect Previous;  // the range before the last move
  TClipFn ClipRectCallback;
  TScrollFn FormScrollStep;
  // The band's extent, filled by the piano roll (zoom to the band).
  int64_t BandStartTime = 0;
  int64_t BandEndTime = 0;
  int32_t BandHighKey = 0;
  int32_t BandLowKey = 0;
  uint8_t BandKind = 1;
  bool BarSelectMode = false;
  TPoint Anchor{-1, -1};   // (bar, strip); bar < 0: unset
  TPoint Current{-1, -1};

 private:
  struct TInverted {
    TXorOverlay::TShapeId Id;
    QRect Rect;
    QPointer<TXorOverlay> Overlay;
  };
  TXorOverlay* OverlayOn(QWidget* widget);
  void ShowBand(bool on);
  TRect BandInOverlay() const;
  void InvertSpan(int32_t strip, int32_t firstBar, int32_t lastBar);
  int32_t StripAtPoint(QPoint global) const;
  QPoint ClipCentre(QPoint p) const;

  TArrCommon& common_;
  TRect band_;
  TRect clip_;
  bool singlePanel_ = true;
  QPointer<QWidget> startPanel_;
  QPointer<TXorOverlay> bandOverlay_;
  TXorOverlay::TShapeId bandShape_ = 0;
  TScrollFn scroll_;
  bool moved_ = false;
  bool active_ = false;
  std::map<const QWidget*, std::vector<TInverted>> inverted_;
};

// The callbacks the form installs; an empty one does nothing.
struct TArrCallbacks {
  std::function<void()> TakeKeyFocus;
  std::function<void(int32_t part)> RepaintStrip;  // -1 all
  std::function<void(uint8_t mode)> ApplyBandSelection;
  std::function<void(int64_t time)> SetMarkCursor;
  std::function<int64_t()> MarkCursorTime;
  std::function<void(int32_t x, bool setPosition)> PointerMoved;
  std::function<int32_t(int32_t part)> StripIndexOfPart;  // 0 when absent
  std::function<int32_t(int32_t index)> PartAtStripIndex;  // -1 past the end
  std::function<TChandisplay*(int32_t index)> StripAtIndex;
  std::function<void(const QRect& screen)> XorBandOnStrips;
  // The form's parts of the strips' own handling.
  std::function<void(TChandisplay* strip)> ToggleRecordEnable;
  std::function<void(TChandisplay* strip, QPoint global)> TrackPopup;
  std::function<void(int32_t part)> SetActiveTrack;
  std::function<void()> RestackTracks;
  std::function<void()> UpdateVerticalScroll;
  // The player's name of a program on a line (program-change lanes).
  std::function<std::string(int32_t line, int32_t program, int32_t programWord)> ProgramName;
  // A program dragged from the channel program selector: its choice
  // (false when no selector is open), and the program the player prepares
  // on a line for a chosen collection.
  std::function<bool(int32_t& plugInProgram, TGuid& collection, int32_t& programWord)> ProgramSelection;
  std::function<int32_t(int32_t line, const TGuid& collection, int32_t programWord)> PrepareProgram;
  // The audio pool is told of a region placed from it (flags 16: a new
  // region, 64: one of its regions).
  std::function<void(int32_t region, int32_t flags)> AudioPoolChanged;
};

// What a strip edit keeps from press to release.
struct TDragContext {
  barheadtyp* ObjectBar = nullptr;
  int32_t ObjectPart = 0;
  int32_t ObjectRow = 0;
  TRect MarkedRegion;
  TMarkStruc RegionMarks;
  std::array<int32_t, 8> RegionExtent{};
  int32_t ChangeFlags = 0;
  uint8_t ObjectKind = 0;
  void* Object = nullptr;
  TRect BlockRect;
  int32_t FirstTargetRow = 0;
  int32_t PressTick = 0;
  int32_t PressPitch = 0;
  TPoint PointerOrigin;
  TPoint LastPointer;
  uint8_t ValueDragDirection = 0;
  TBarPos RegionStart;
  QPointer<QWidget> OwningPanel;
  // An audio region drag.
  int32_t ClipRegion = 0;
  int32_t NewRegion = 0;
  int64_t ClipStartTime = 0;
  int64_t EdgeOffset = 0;
  int64_t EdgeTimeAtPress = 0;
  int32_t RegionWave = 0;
};

class TArrCommon : public IArrangeState {
 public:
  explicit TArrCommon(QScrollBar* positionScroll);
  ~TArrCommon() override;

  void SetSong(Museq_D* song);
  // Turning the mode off clears the song's range and the inverted cells.
  void SetBarSelectMode(bool on);

  // IArrangeState.
  Museq_D* Song() const override { return song_; }
  TCrossOverGate* Gate() const override { return gate_; }
  std::optional<TMarkRect> BarSelectRange() const override { return RectSel->BarSelectRange(); }
  int32_t PartOfRow(int32_t row) const override;
  int32_t RowOfPart(int32_t part) const override;

  void SetGate(TCrossOverGate* gate) { gate_ = gate; }
  // The song as the time axis reads it.
  Museq_A* SongA() const;

  std::unique_ptr<TTimePosControl> TimePos;
  std::unique_ptr<TRectSelection> RectSel;
  uint8_t SnapMode = 0;        // 0 Bar, 1 Beat, 2 Ruler, 3 Tick
  uint8_t RememberedTool = 1;  // the last tool other than Point select
  uint8_t CurrentTool = 0;     // 0 Point select, 1 Draw Insert, 2 Divide, 3 Inspect sound
  uint8_t DragState = 0;
  int32_t StripCount = 0;
  TDragContext Drag;
  std::unique_ptr<TMarkStruc> MarkStruc;
  TArrCallbacks Callbacks;
  IObjectProperties* Properties = nullptr;  // none: nothing is loaded

 private:
  Museq_D* song_ = nullptr;
  TCrossOverGate* gate_ = nullptr;
};

// The one 100 ms auto-scroll timer of all arrange panels.
void SetScrollTimerHandler(std::function<void()> handler);
void StopScrollTimer();
void EnableScrollTimer(bool on);
bool ScrollTimerRunning();
// Runs the handler once, as a timer tick does (tests step the timer).
void FireScrollTimer();

}  // namespace windows
}  // namespace quor
