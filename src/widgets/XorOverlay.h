// Feedback drawn over a window's content: XOR lines and outlines on a
// drawing context, and the overlay that keeps such shapes shown on a widget.
// Qt paints only in paint events, so a shape is not drawn once and erased
// by drawing it again: the overlay keeps it, invalidates only the bands of
// a shape's old and new places and draws the shapes after the widget's own
// paint (outlines in the shadow colour, painted shapes inverting what lies
// below). A mouse move never repaints the page under it, only those bands.
#pragma once
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>

#include "base/Utilities.h"
#include "platform/Gdi.h"

namespace quor {

// The system colours of button highlights and shadows ($00BBGGRR), from
// the application's palette.
TColorRef ButtonHighlightColor();
TColorRef ButtonShadowColor();
// The solid shadow pens of XorLine (1 pixel) and XorRect (2 pixels).
TGdiPen XorLinePen();
TGdiPen XorRectPen();

// A line in XOR mode with the 1-pixel shadow pen and no brush; pen, brush
// and mode are restored.
void XorLine(TGdiDc& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The outline of rect in XOR mode with the 2-pixel shadow pen and no
// brush, its left edge raised to -10 and its right edge lowered to 32000
// when further out; pen, brush and mode are restored.
void XorRect(TGdiDc& dc, const TRect& rect);
// A ridge: an outer raised 1-pixel frame (top-left highlight, bottom-right
// shadow) and inside it a sunken one (colours swapped).
void DrawBumpFrame(TGdiDc& dc, const TRect& rect);

// The shapes shown over one widget. It is a transparent child covering the
// widget (mouse events pass through), kept on top of its siblings.
class TXorOverlay : public QWidget {
 public:
  using TShapeId = int32_t;
  // Paints a shape within its bounds (widget coordinates); the painter
  // starts in difference composition, which inverts what lies below
  // (cells, drag images).
  using TPaintFn = std::function<void(QPainter& painter, const QRect& bounds)>;

  explicit TXorOverlay(QWidget* target);
  ~TXorOverlay() override;

  // A line where XorLine draws it (from a to b, the end pixel left out).
  TShapeId AddLine(TPoint a, TPoint b);
  // A 2-pixel rectangle outline where XorRect draws it (a rubber band).
  TShapeId AddRect(const TRect& rect);
  // A shape of its own inside bounds.
  TShapeId AddPainted(const QRect& bounds, TPaintFn paint);

  // Moving a shape repaints its old and its new bands only (a rectangle
  // only the part of its outline that changed). Unknown ids are ignored.
  void MoveLine(TShapeId id, TPoint a, TPoint b);
  void MoveRect(TShapeId id, const TRect& rect);
  void MovePainted(TShapeId id, const QRect& bounds);
  void Remove(TShapeId id);
  void Clear();
  bool Has(TShapeId id) const { return shapes_.count(id) != 0; }
  int32_t ShapeCount() const { return static_cast<int32_t>(shapes_.size()); }

  // For code that draws a rubber band twice to erase it: shows the
  // rectangle when it is not shown, else removes it.
  void ToggleRect(const TRect& rect);

  // The pixels of the widget invalidated so far (counted per call, inside
  // the widget), for benchmarks and tests.
  int64_t InvalidatedPixels() const { return invalidatedPixels_; }
  void ResetCounters() { invalidatedPixels_ = 0; }

  // The region a shape occupies on screen.
  QRegion BandsOf(TShapeId id) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class TKind : uint8_t { Line, Rect, Painted };
  struct TShape {
    TKind Kind;
    TPoint A, B;     // Line
    TRect R;         // Rect
    QRect Bounds;    // Painted
    TPaintFn Paint;  // Painted
  };
  static QRegion Bands(const TShape& s);
  TShapeId Add(TShape s);
  void Invalidate(const QRegion& r);

  QWidget* target_;
  std::map<TShapeId, TShape> shapes_;
  TShapeId nextId_ = 1;
  int64_t invalidatedPixels_ = 0;
};

}  // namespace quor
