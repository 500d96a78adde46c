#include "widgets/XorOverlay.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace quor {

namespace {

TColorRef ColorRefOf(const QColor& c) {
  return Rgb(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

QPalette AppPalette() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette() : QPalette();
}

// The rectangle XorRect draws: sorted, its left edge no further left than
// -10 and its right edge no further right than 32000.
TRect ClampedXorRect(const TRect& r) {
  TRect c{std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
          std::max(r.Top, r.Bottom)};
  c.Left = std::max(c.Left, -10);
  c.Right = std::min(c.Right, 32000);
  return c;
}

// Restores what an XOR drawing changed of a context.
class TXorScope {
 public:
  TXorScope(TGdiDc& dc, const TGdiPen& pen)
      : dc_(dc), pen_(dc.SelectPen(pen)), brush_(dc.SelectBrush(HollowStockBrush())),
        mode_(dc.Painter()->compositionMode()) {
    dc.Painter()->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  }
  ~TXorScope() {
    dc_.Painter()->setCompositionMode(mode_);
    dc_.SelectBrush(brush_);
    dc_.SelectPen(pen_);
  }

 private:
  TGdiDc& dc_;
  TGdiPen pen_;
  TGdiBrush brush_;
  QPainter::CompositionMode mode_;
};

// The pixels the overlay fills for a rubber band: the 2-pixel outline
// XorRect draws.
QRegion RectOutline(const TRect& r) {
  const TRect c = ClampedXorRect(r);
  QRegion outline(QRect(c.Left - 1, c.Top - 1, c.Right - c.Left + 1, c.Bottom - c.Top + 1));
  const QRect inner(c.Left + 1, c.Top + 1, c.Right - c.Left - 3, c.Bottom - c.Top - 3);
  if (inner.width() > 0 && inner.height() > 0) outline -= QRegion(inner);
  return outline;
}

int64_t AreaOf(const QRegion& r) {
  int64_t a = 0;
  for (const QRect& q : r) a += static_cast<int64_t>(q.width()) * q.height();
  return a;
}

}  // namespace

TColorRef ButtonHighlightColor() { return ColorRefOf(AppPalette().color(QPalette::Active, QPalette::Light)); }
TColorRef ButtonShadowColor() { return ColorRefOf(AppPalette().color(QPalette::Active, QPalette::Dark)); }
TGdiPen XorLinePen() { return {TPenStyle::Solid, 1, ButtonShadowColor()}; }
TGdiPen XorRectPen() { return {TPenStyle::Solid, 2, ButtonShadowColor()}; }

void XorLine(TGdiDc& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TXorScope scope(dc, XorLinePen());
  dc.MoveTo(x1, y1);
  dc.LineTo(x2, y2);
}

void XorRect(TGdiDc& dc, const TRect& rect) {
  TXorScope scope(dc, XorRectPen());
  TRect c = ClampedXorRect(rect);
  dc.Rectangle(c.Left, c.Top, c.Right, c.Bottom);
}

void DrawBumpFrame(TGdiDc& dc, const TRect& rect) {
  // One frame: the top and left edges in one colour, the bottom and right
  // edges in the other, each line leaving out its end pixel.
  auto frame = [&dc](TRect r, TColorRef topLeft, TColorRef bottomRight) {
    --r.Right;
    --r.Bottom;
    dc.SelectPen({TPenStyle::Solid, 1, topLeft});
    dc.MoveTo(r.Left, r.Bottom);
    dc.LineTo(r.Left, r.Top);
    dc.LineTo(r.Right, r.Top);
    dc.SelectPen({TPenStyle::Solid, 1, bottomRight});
    dc.LineTo(r.Right, r.Bottom);
    dc.LineTo(r.Left, r.Bottom);
  };
  TGdiPen old = dc.Pen();
  const TColorRef hi = ButtonHighlightColor(), lo = ButtonShadowColor();
  frame(rect, hi, lo);
  frame({rect.Left + 1, rect.Top + 1, rect.Right - 1, rect.Bottom - 1}, lo, hi);
  dc.SelectPen(old);
}

// ---- TXorOverlay

TXorOverlay::TXorOverlay(QWidget* target) : QWidget(target), target_(target) {
  setObjectName(QStringLiteral("XorOverlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(target->rect());
  target->installEventFilter(this);
  raise();
  show();
}

TXorOverlay::~TXorOverlay() = default;

bool TXorOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    switch (event->type()) {
      case QEvent::Resize:
        setGeometry(target_->rect());
        break;
      case QEvent::ChildAdded:
        raise();  // stays above controls added later
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

QRegion TXorOverlay::Bands(const TShape& s) {
  switch (s.Kind) {
    case TKind::Line: {
      // The 1-pixel line's box, a pixel wider each way.
      QRect box(QPoint(std::min(s.A.X, s.B.X), std::min(s.A.Y, s.B.Y)),
                QPoint(std::max(s.A.X, s.B.X), std::max(s.A.Y, s.B.Y)));
      return QRegion(box.adjusted(-1, -1, 1, 1));
    }
    case TKind::Rect: {
      // The 2-pixel outline lies within 2 pixels of the rectangle's edges.
      TRect c = ClampedXorRect(s.R);
      QRect outer(c.Left - 2, c.Top - 2, c.Right - c.Left + 4, c.Bottom - c.Top + 4);
      QRect inner(c.Left + 2, c.Top + 2, c.Right - c.Left - 4, c.Bottom - c.Top - 4);
      QRegion r(outer);
      if (inner.width() > 0 && inner.height() > 0) r -= QRegion(inner);
      return r;
    }
    case TKind::Painted:
      return QRegion(s.Bounds);
  }
  return {};
}

QRegion TXorOverlay::BandsOf(TShapeId id) const {
  auto it = shapes_.find(id);
  return it == shapes_.end() ? QRegion() : Bands(it->second);
}

void TXorOverlay::Invalidate(const QRegion& r) {
  QRegion inside = r.intersected(rect());
  if (inside.isEmpty()) return;
  invalidatedPixels_ += AreaOf(inside);
  update(inside);
}

TXorOverlay::TShapeId TXorOverlay::Add(TShape s) {
  TShapeId id = nextId_++;
  Invalidate(Bands(s));
  shapes_.emplace(id, std::move(s));
  return id;
}

TXorOverlay::TShapeId TXorOverlay::AddLine(TPoint a, TPoint b) { return Add({TKind::Line, a, b, {}, {}, {}}); }
TXorOverlay::TShapeId TXorOverlay::AddRect(const TRect& rect) { return Add({TKind::Rect, {}, {}, rect, {}, {}}); }
TXorOverlay::TShapeId TXorOverlay::AddPainted(const QRect& bounds, TPaintFn paint) {
  return Add({TKind::Painted, {}, {}, {}, bounds, std::move(paint)});
}

void TXorOverlay::MoveLine(TShapeId id, TPoint a, TPoint b) {
  auto it = shapes_.find(id);
  if (it == shapes_.end() || it->second.Kind != TKind::Line) return;
  TShape& s = it->second;
  if (s.A == a && s.B == b) return;
  QRegion old = Bands(s);
  s.A = a;
  s.B = b;
  Invalidate(old.united(Bands(s)));
}

void TXorOverlay::MoveRect(TShapeId id, const TRect& rect) {
  auto it = shapes_.find(id);
  if (it == shapes_.end() || it->second.Kind != TKind::Rect) return;
  TShape& s = it->second;
  if (s.R == rect) return;
  // The outline is one solid colour: only the pixels it leaves or takes
  // change (an edge that stays where it was, as the corner held by a drag,
  // is not painted again).
  const QRegion old = RectOutline(s.R);
  s.R = rect;
  Invalidate(old.xored(RectOutline(rect)));
}

void TXorOverlay::MovePainted(TShapeId id, const QRect& bounds) {
  auto it = shapes_.find(id);
  if (it == shapes_.end() || it->second.Kind != TKind::Painted) return;
  TShape& s = it->second;
  if (s.Bounds == bounds) return;
  QRegion old = Bands(s);
  s.Bounds = bounds;
  Invalidate(old.united(Bands(s)));
}

void TXorOverlay::Remove(TShapeId id) {
  auto it = shapes_.find(id);
  if (it == shapes_.end()) return;
  Invalidate(Bands(it->second));
  shapes_.erase(it);
}

void TXorOverlay::Clear() {
  QRegion all;
  for (const auto& [id, s] : shapes_) all += Bands(s);
  shapes_.clear();
  Invalidate(all);
}

void TXorOverlay::ToggleRect(const TRect& rect) {
  for (const auto& [id, s] : shapes_) {
    if (s.Kind == TKind::Rect && s.R == rect) {
      Remove(id);
      return;
    }
  }
  AddRect(rect);
}

void TXorOverlay::paintEvent(QPaintEvent* event) {
  if (shapes_.empty()) return;
  // The painter is clipped to the event's region already.
  QPainter p(this);
  // Outlines in the shadow colour, drawn over what lies below: Qt repaints
  // the widget under a shape that moves, so nothing needs XOR to erase
  // it, and the raster operations are slow on the tall narrow bands of a
  // page.
  const QColor rectColor = QColorOf(XorRectPen().Color);
  for (const auto& [id, s] : shapes_) {
    if (!event->region().intersects(Bands(s))) continue;
    switch (s.Kind) {
      case TKind::Line: {
        TGdiDc dc(&p);
        dc.SelectPen(XorLinePen());
        dc.SelectBrush(HollowStockBrush());
        dc.MoveTo(s.A.X, s.A.Y);
        dc.LineTo(s.B.X, s.B.Y);
        break;
      }
      case TKind::Rect: {
        // The 2-pixel outline XorRect draws, filled band by band.
        for (const QRect& band : RectOutline(s.R).intersected(event->region())) p.fillRect(band, rectColor);
        break;
      }
      case TKind::Painted:
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Difference);
        p.setClipRect(s.Bounds, Qt::IntersectClip);
        s.Paint(p, s.Bounds);
        p.restore();
        break;
    }
  }
}

}  // namespace quor
