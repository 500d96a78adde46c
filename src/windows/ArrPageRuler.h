// The arrange window's ruler strip: bar numbers and the tick grid of the
// visible bars, rehearsal marks, the loop and punch markers, the mouse
// position mark and the play-position indicator, and along its bottom the
// button that shows the ruler's subdivision. The grid points are also the
// vertical lines of the piano rolls.
#pragma once
#include <QPixmap>
#include <QPushButton>
#include <QRegion>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Gdi.h"
#include "widgets/XorOverlay.h"
#include "windows/MusicPaint.h"

namespace quor {
class Museq_A;
}

namespace quor::windows {

class TArrCommon;
class TTimePosControl;

struct TPosVertGridPoint {
  uint8_t Kind = 0;  // 0 bar line, 1 beat, 2 other subdivision
  int32_t Bar = 0;
  int32_t Step = 0;
  int32_t X = 0;
};

struct TPosVertGridPts {
  TPosVertGridPts() { Points.reserve(80); }
  std::vector<TPosVertGridPoint> Points;
  uint8_t Level = 0;  // density 0 (a tick every bar, labels every tenth) .. 4 (every ruler step)
};

// The grid of the visible bars, under the song's display lock.
void BuildGrid(Museq_A& song, const TTimePosControl& axis, TPosVertGridPts& grid);

// The punch range (song time), set for each opened song to bars 10 and 40.
int64_t PunchStartTime();
int64_t PunchEndTime();
void SetPunchRange(int64_t start, int64_t end);
void SetPunchRangeForSong(Museq_A& song);

class TPositionPaintPanel : public TPaintPanel {
 public:
  TPositionPaintPanel(QWidget* parent, TArrCommon& common);
  ~TPositionPaintPanel() override;

  // Draws the ruler within clip; an empty clip draws nothing.
  void Paint(TGdiDc& dc, const QRect& clip);
  void PaintBarNumbers(TGdiDc& dc, int32_t width);
  void BuildGrid();
  // Moves the play-position indicator from one tick to another: only the
  // two indicator rectangles are repainted, from the back buffer.
  void MovePositionIndicator(int32_t oldTick, int32_t newTick);
  // The small mouse-position mark; -1 hides it.
  void SetMarkCursor(int64_t time);
  bool MarkCursorInView() const;
  static TRect MarkRect(int32_t x);
  static QRect IndicatorRect(int32_t x) { return QRect(x - 8, 24, 15, 8); }
  void PaintPositionLine(TGdiDc& dc, int64_t time);
  // (x, 33) of the punch start or end, (x, 21) of the loop start or end.
  TPoint GlobalRangeMarkerX(bool start) const;
  TPoint SongRangeMarkerX(bool start) const;
  // The ruler's content changed: it is drawn again on the next paint.
  void InvalidateContent(const QRect& rect);
  void InvalidateContent() { InvalidateContent(rect()); }

  int64_t MarkTime = -1;
  uint8_t MarkerDrag = 0;  // 1 punch start, 2 punch end, 3 loop start, 4 loop end
  TPosVertGridPts Grid;
  // Counters for tests and benchmarks: calls of Paint, and the x of the
  // indicator.
  int64_t PaintCount = 0;
  int32_t IndicatorX() const { return indicatorX_; }
  // The play tick the indicator shows.
  int32_t IndicatorTick() const { return indicatorTick_; }
  TXorOverlay* Overlay() const { return overlay_; }
  const QPixmap& BackBuffer() const { return buffer_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int32_t PlayX() const;
  void PlaceIndicator(int32_t x);
  void PointerMoved(int32_t x, bool setPosition);
  void InvalidateMarker(int32_t x, bool punch);

  QPixmap buffer_;
  QRegion dirty_;
  TXorOverlay* overlay_ = nullptr;
  TXorOverlay::TShapeId indicator_ = 0;
  int32_t indicatorX_ = INT32_MIN;
  int32_t indicatorTick_ = 0;
};

class TRulerPanel : public QPushButton {
 public:
  TRulerPanel(QWidget* parent, TArrCommon& common);
  std::string SubdivisionText() const;
  // Ticks shown when a step of the song position's bar is wider than 3
  // pixels; answers whether that changed.
  bool Refresh();
  void DrawSubdivisionTick(int32_t step);
  // Marks are drawn: ticks shown and the steps divide into beats.
  bool ShowsMarks() const;
  int32_t MarksDrawn = 0;  // by the last paint

  TArrCommon& Common;
  int32_t XOffset = 3;
  uint8_t TicksShown = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  int32_t StepX(int32_t step) const;
};

class TPositionDisplay : public TDisplayPanel {
 public:
  TPositionDisplay(QWidget* parent, TArrCommon& common, const QRect& rect);
  TRect PaintPanelRect(int32_t width, int32_t height) const override;
  TRect RulerButtonRect(int32_t width, int32_t height) const;
  void Relayout(bool compact) override;
  TPositionPaintPanel* Ruler() const { return static_cast<TPositionPaintPanel*>(paint_); }
  TRulerPanel* RulerButton() const { return button_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceButton();
  TRulerPanel* button_ = nullptr;
};

}  // namespace quor::windows
