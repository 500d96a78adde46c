#include "platform/Gdi.h"

#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/EmfDevice.h"
#include "platform/TextCodec.h"

namespace quor {

QColor QColorOf(TColorRef c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

namespace {

// A line of pixels on a PDF device: a stroke as wide through the pixels'
// centres, without caps.
QPen BarPen(const QColor& c, int32_t width) {
  QPen p(c);
  p.setWidthF(width);
  p.setCapStyle(Qt::FlatCap);
  p.setJoinStyle(Qt::MiterJoin);
  return p;
}

// Within this many device pixels of the outline a point adds nothing to it:
// points rounded to whole pixels stray by half of one from the curve they
// follow, and a quarter of the resolution shows a quarter pixel of it.
constexpr double kOutlineTolerance = 1.0;
constexpr size_t kFewPoints = 16;

// The points an outline keeps when those closer than the tolerance to the
// line between their neighbours are left out (Douglas and Peucker), the
// first and the last always kept; moved to the pixels' centres when half
// is 0.5.
void SimplifiedOutline(std::span<const TGdiPoint> pts, double half, QPolygonF& out) {
  out.clear();
  const size_t n = pts.size();
  if (n == 0) return;
  // A small shape keeps its corners, however close.
  if (n <= kFewPoints) {
    for (const TGdiPoint& p : pts) out << QPointF(p.X + half, p.Y + half);
    return;
  }
  std::vector<uint8_t> keep(n, 0);
  keep[0] = keep[n - 1] = 1;
  std::vector<std::pair<size_t, size_t>> spans;
  if (n > 2) spans.emplace_back(0, n - 1);
  const double tol2 = kOutlineTolerance * kOutlineTolerance;
  while (!spans.empty()) {
    const auto [a, b] = spans.back();
    spans.pop_back();
    const double ax = pts[a].X, ay = pts[a].Y;
    const double dx = pts[b].X - ax, dy = pts[b].Y - ay;
    const double len2 = dx * dx + dy * dy;
    double worst = -1;
    size_t at = a;
    for (size_t i = a + 1; i < b; ++i) {
      const double px = pts[i].X - ax, py = pts[i].Y - ay;
      double d2;
      if (len2 == 0) {
        d2 = px * px + py * py;
      } else {
        const double cross = px * dy - py * dx;
        d2 = cross * cross / len2;
        // Beyond either end the distance is to that end.
        const double along = px * dx + py * dy;
        if (along < 0) d2 = px * px + py * py;
        else if (along > len2) d2 = (px - dx) * (px - dx) + (py - dy) * (py - dy);
      }
      if (d2 > worst) {
        worst = d2;
        at = i;
      }
    }
    if (worst > tol2) {
      keep[at] = 1;
      if (at - a > 1) spans.emplace_back(a, at);
      if (b - at > 1) spans.emplace_back(at, b);
    }
  }
  for (size_t i = 0; i < n; ++i)
    if (keep[i]) out << QPointF(pts[i].X + half, pts[i].Y + half);
}

bool AnySlanted(std::span<const TGdiPoint> pts, bool closed) {
  for (size_t i = 1; i < pts.size(); ++i)
    if (pts[i].X != pts[i - 1].X && pts[i].Y != pts[i - 1].Y) return true;
  return closed && pts.size() > 2 && pts.back().X != pts.front().X && pts.back().Y != pts.front().Y;
}

// Rectangles up to this wide on their narrow side go out as strokes.
constexpr int32_t kMaxBarWidth = 16;

}  // namespace

std::vector<const TGdiLogEntry*> TGdiDrawLog::Of(std::string_view op) const {
  std::vector<const TGdiLogEntry*> out;
  for (const auto& e : Entries) {
    if (e.Op == op) out.push_back(&e);
  }
  return out;
}

TGdiDc::TGdiDc(QPainter* painter) : painter_(painter) {
  painter_->setRenderHint(QPainter::Antialiasing, false);
  painter_->setRenderHint(QPainter::TextAntialiasing, true);
  painter_->resetTransform();
}

void TGdiDc::Log(const char* op, std::initializer_list<int32_t> args, std::string_view text) {
  if (!log_) return;
  TGdiLogEntry e;
  e.Op = op;
  e.Args.assign(args.begin(), args.end());
  e.Text.assign(text);
  e.Pen = pen_;
  e.Brush = brush_;
  e.TextColor = textColor_;
  e.TextAlign = textAlign_;
  e.Font = font_;
  e.Org = org_;
  log_->Entries.push_back(std::move(e));
}

void TGdiDc::LogPoints(const char* op, std::span<const TGdiPoint> points) {
  if (!log_) return;
  Log(op, {});
  for (const auto& p : points) {
    log_->Entries.back().Args.push_back(p.X);
    log_->Entries.back().Args.push_back(p.Y);
  }
}

TGdiPen TGdiDc::SelectPen(const TGdiPen& pen) {
  TGdiPen old = pen_;
  pen_ = pen;
  if (pen_.Width < 1) pen_.Width = 1;
  return old;
}
TGdiBrush TGdiDc::SelectBrush(const TGdiBrush& brush) {
  TGdiBrush old = brush_;
  brush_ = brush;
  return old;
}
TGdiFontRef TGdiDc::SelectFont(TGdiFontRef font) {
  TGdiFontRef old = std::move(font_);
  font_ = std::move(font);
  return old;
}
TColorRef TGdiDc::SetTextColor(TColorRef c) { return std::exchange(textColor_, c); }
uint32_t TGdiDc::SetTextAlign(uint32_t align) { return std::exchange(textAlign_, align); }
int32_t TGdiDc::SetBkMode(int32_t mode) { return std::exchange(bkMode_, mode); }
TColorRef TGdiDc::SetBkColor(TColorRef c) { return std::exchange(bkColor_, c); }
int32_t TGdiDc::SetArcDirection(int32_t dir) { return std::exchange(arcDirection_, dir); }

TGdiPoint TGdiDc::SetWindowOrg(int32_t x, int32_t y) {
  TGdiPoint old = org_;
  org_ = {x, y};
  painter_->setTransform(QTransform::fromTranslate(-x, -y));
  return old;
}

// One-pixel pens are cosmetic lines without caps (so a segment leaves out its
// end pixel); wider pens are centred on the path with round caps and joins.
void TGdiDc::ApplyPen(bool forLines) {
  if (pen_.Style == TPenStyle::Null) {
    painter_->setPen(Qt::NoPen);
    return;
  }
  QPen p(QColorOf(pen_.Color));
  if (pen_.Width <= 1) {
    p.setWidth(1);
    p.setCosmetic(true);
    p.setCapStyle(forLines ? Qt::FlatCap : Qt::SquareCap);
    p.setJoinStyle(Qt::MiterJoin);
  } else {
    p.setWidthF(pen_.Width);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
  }
  painter_->setPen(p);
}

void TGdiDc::ApplyBrush() {
  if (brush_.Style == TBrushStyle::Hollow) {
    painter_->setBrush(Qt::NoBrush);
  } else {
    painter_->setBrush(QColorOf(brush_.Color));
  }
}

void TGdiDc::StrokeLine(TGdiPoint a, TGdiPoint b) {
  if (pen_.Style == TPenStyle::Null || a == b) return;
  if (pen_.Width > 1) {
    FlushFor(pen_.Color);
    ApplyPen(true);
    painter_->setBrush(Qt::NoBrush);
    painter_->drawLine(QPointF(a.X + 0.5, a.Y + 0.5), QPointF(b.X + 0.5, b.Y + 0.5));
    return;
  }
  if (batching_ && a.X != b.X && a.Y != b.Y) {
    const TGdiPoint ends[2] = {a, b};
    StrokeThin(ends, false);
    return;
  }
  AddLineRuns(a, b);
  FillRuns();
}

void TGdiDc::AddLineRuns(TGdiPoint a, TGdiPoint b) {
  if (a == b) return;
  if (a.Y == b.Y || a.X == b.X) {
    // The common case: a run of pixels up to, not including, the end.
    int32_t x0 = a.X < b.X ? a.X : (a.X > b.X ? b.X + 1 : a.X);
    int32_t y0 = a.Y < b.Y ? a.Y : (a.Y > b.Y ? b.Y + 1 : a.Y);
    PushRun(QRect(x0, y0, std::abs(b.X - a.X) + (a.X == b.X), std::abs(b.Y - a.Y) + (a.Y == b.Y)));
    return;
  }
  // Bresenham from a, leaving out b; pixels of one row (or column) form
  // one run.
  int32_t dx = std::abs(b.X - a.X), dy = -std::abs(b.Y - a.Y);
  int32_t sx = a.X < b.X ? 1 : -1, sy = a.Y < b.Y ? 1 : -1;
  int32_t err = dx + dy, x = a.X, y = a.Y;
  bool byRows = dx >= -dy;
  int32_t runStart = byRows ? x : y, runAt = byRows ? y : x, runEnd = runStart;
  auto flush = [&] {
    int32_t lo = std::min(runStart, runEnd), len = std::abs(runEnd - runStart) + 1;
    PushRun(byRows ? QRect(lo, runAt, len, 1) : QRect(runAt, lo, 1, len));
  };
  while (x != b.X || y != b.Y) {
    int32_t along = byRows ? x : y, across = byRows ? y : x;
    if (across != runAt) {
      flush();
      runAt = across;
      runStart = along;
    }
    runEnd = along;
    int32_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  flush();
}

// On a plain 32-bit image, moved by whole pixels and not clipped, opaque
// runs are written straight into the pixels the painter draws on; many
// short runs (curves at printer resolution) cost little that way.
bool TGdiDc::FillRunsInImage() {
  QPaintDevice* dev = painter_->device();
  if (!dev || dev->devType() != QInternal::Image) return false;
  auto* img = static_cast<QImage*>(dev);
  const QImage::Format f = img->format();
  if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
    return false;
  if (img->devicePixelRatio() != 1.0 || painter_->hasClipping() || painter_->opacity() != 1.0 ||
      painter_->compositionMode() != QPainter::CompositionMode_SourceOver)
    return false;
  // World and window/viewport mapping together: the device pixels.
  const QTransform t = painter_->combinedTransform();
  if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
    return false;
  const int dx = static_cast<int>(t.dx()), dy = static_cast<int>(t.dy());
  const uint32_t argb = 0xFF000000u | QColorOf(pen_.Color).rgb();
  // The painter's own buffer: no detach while it paints.
  uchar* bits = const_cast<uchar*>(img->constBits());
  const qsizetype bytesPerLine = img->bytesPerLine();
  const int right = img->width() - 1, bottom = img->height() - 1;
  for (const QRect& r : runs_) {
    const int x0 = std::max(r.left() + dx, 0), x1 = std::min(r.right() + dx, right);
    const int y0 = std::max(r.top() + dy, 0), y1 = std::min(r.bottom() + dy, bottom);
    for (int y = y0; x0 <= x1 && y <= y1; ++y) {
      auto* line = reinterpret_cast<uint32_t*>(bits + y * bytesPerLine);
      std::fill(line + x0, line + x1 + 1, argb);
    }
  }
  return true;
}

void TGdiDc::PushRun(const QRect& r) {
  // A run continuing the last one in its row (or column) joins it.
  if (!runs_.empty()) {
    QRect& last = runs_.back();
    if (r.height() == 1 && last.height() == 1 && r.y() == last.y()) {
      if (r.left() == last.right() + 1) {
        last.setRight(r.right());
        return;
      }
      if (r.right() == last.left() - 1) {
        last.setLeft(r.left());
        return;
      }
    }
    if (r.width() == 1 && last.width() == 1 && r.x() == last.x()) {
      if (r.top() == last.bottom() + 1) {
        last.setBottom(r.bottom());
        return;
      }
      if (r.bottom() == last.top() - 1) {
        last.setTop(r.top());
        return;
      }
    }
  }
  runs_.push_back(r);
}

void TGdiDc::FillRuns() {
  if (runs_.empty()) return;
  if (FillRunsInImage()) {
    runs_.clear();
    return;
  }
  const QColor c = QColorOf(pen_.Color);
  if (batching_) {
    BatchRects(c, runs_);
    runs_.clear();
    return;
  }
  if (runs_.size() == 1) {
    painter_->fillRect(runs_[0], c);
  } else {
    painter_->setPen(Qt::NoPen);
    painter_->setBrush(c);
    painter_->drawRects(runs_.data(), static_cast<int>(runs_.size()));
  }
  runs_.clear();
}

bool TGdiDc::PdfDevice() const {
  const QPaintEngine* engine = painter_->paintEngine();
  return engine && engine->type() == QPaintEngine::Pdf;
}

void TGdiDc::SetBatching(bool on) {
  Flush();
  batching_ = on && painter_->isActive() && PdfDevice();
}

QPointF TGdiDc::BatchFor(const QColor& c) {
  // Moved by whole device pixels, shapes are kept in device pixels and
  // the batch outlives a change of the window origin.
  const QTransform t = painter_->transform();
  const bool moved = t.type() <= QTransform::TxTranslate;
  const QTransform key = moved ? QTransform() : t;
  if (!batchEmpty_ && (c != batchColor_ || key != batchTransform_)) Flush();
  batchColor_ = c;
  batchTransform_ = key;
  batchEmpty_ = false;
  return moved ? QPointF(t.dx(), t.dy()) : QPointF();
}

TGdiDc::TBatchStroke& TGdiDc::BatchStroke(int32_t width, QPointF shift, int axis) {
  for (TBatchStroke& s : batchStrokes_)
    if (s.Width == width && s.Shift == shift && s.Axis == axis) return s;
  return batchStrokes_.emplace_back(TBatchStroke{width, shift, axis, QPainterPath(), {}});
}

void TGdiDc::BatchRects(const QColor& c, std::span<const QRect> rects) {
  const QPointF at = BatchFor(c);
  for (const QRect& r : rects) {
    const int32_t w = r.width(), h = r.height();
    if (w <= 0 || h <= 0) continue;
    if (std::min(w, h) > kMaxBarWidth) {
      // A wide area fills at once, in the batch's colour.
      const QTransform t = painter_->transform();
      painter_->setTransform(batchTransform_);
      painter_->fillRect(QRectF(r).translated(at), c);
      painter_->setTransform(t);
      continue;
    }
    // Along the bar's middle: whole pixels, and half a pixel more across an
    // odd width, which the stroke's shift adds.
    const QRectF d = QRectF(r).translated(at);
    if (w >= h)
      BatchStroke(h, QPointF(0, h % 2 ? 0.5 : 0), 1).Bars.push_back({d.top() + h / 2, d.left(), d.left() + w});
    else
      BatchStroke(w, QPointF(w % 2 ? 0.5 : 0, 0), 2).Bars.push_back({d.left() + w / 2, d.top(), d.top() + h});
  }
}

void TGdiDc::StrokeThin(std::span<const TGdiPoint> points, bool closed) {
  QPolygonF outline;
  SimplifiedOutline(points, 0, outline);
  if (outline.size() < 2) return;
  outline.translate(BatchFor(QColorOf(pen_.Color)));
  // Through the pixels' centres.
  // Apart from the bars: viewers fit to their pixels only a stroke whose
  // lines all run along x or y.
  QPainterPath& path = BatchStroke(1, QPointF(0.5, 0.5), 0).Path;
  path.moveTo(outline[0]);
  for (qsizetype i = 1; i < outline.size(); ++i) path.lineTo(outline[i]);
  if (closed) path.closeSubpath();
}

void TGdiDc::FlushFor(TColorRef c) {
  if (!batchEmpty_ && QColorOf(c) != batchColor_) Flush();
}

void TGdiDc::Flush() {
  if (batchEmpty_) return;
  const QTransform t = painter_->transform();
  painter_->setBrush(Qt::NoBrush);
  for (TBatchStroke& s : batchStrokes_) {
    if (!s.Bars.empty()) {
      // Bars on one line that touch or overlap go out as one: each end
      // fits to the pixels as it did.
      std::sort(s.Bars.begin(), s.Bars.end());
      auto out = [&](const TBar& b) {
        if (s.Axis == 1) {
          s.Path.moveTo(b.From, b.Across);
          s.Path.lineTo(b.To, b.Across);
        } else {
          s.Path.moveTo(b.Across, b.From);
          s.Path.lineTo(b.Across, b.To);
        }
      };
      TBar run = s.Bars.front();
      for (const TBar& b : s.Bars) {
        if (b.Across == run.Across && b.From <= run.To) {
          run.To = std::max(run.To, b.To);
        } else {
          out(run);
          run = b;
        }
      }
      out(run);
    }
    if (s.Path.isEmpty()) continue;
    painter_->setTransform(QTransform::fromTranslate(s.Shift.x(), s.Shift.y()) * batchTransform_);
    painter_->setPen(BarPen(batchColor_, s.Width));
    painter_->drawPath(s.Path);
  }
  if (!batchTexts_.empty()) {
    painter_->setTransform(batchTransform_);
    painter_->setPen(batchColor_);
    painter_->setRenderHint(QPainter::Antialiasing, true);
    for (const TBatchText& text : batchTexts_) {
      QGlyphRun run;
      run.setRawFont(text.Font);
      run.setGlyphIndexes(text.Glyphs);
      run.setPositions(text.Positions);
      painter_->drawGlyphRun(QPointF(0, 0), run);
    }
    painter_->setRenderHint(QPainter::Antialiasing, false);
  }
  painter_->setTransform(t);
  batchStrokes_.clear();
  batchTexts_.clear();
  batchEmpty_ = true;
}

void TGdiDc::MoveTo(int32_t x, int32_t y) {
  Log("MoveTo", {x, y});
  pos_ = {x, y};
}

void TGdiDc::LineTo(int32_t x, int32_t y) {
  Log("LineTo", {x, y});
  StrokeLine(pos_, {x, y});
  pos_ = {x, y};
}

void TGdiDc::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Log("Rectangle", {left, top, right, bottom});
  int32_t l = std::min(left, right), r = std::max(left, right);
  int32_t t = std::min(top, bottom), b = std::max(top, bottom);
  auto fill = [&](const QRect& area, const QColor& c) {
    if (batching_) BatchRects(c, std::span<const QRect>(&area, 1));
    else painter_->fillRect(area, c);
  };
  if (pen_.Style == TPenStyle::Null) {
    // Without a pen the filled area is one pixel smaller each way.
    if (brush_.Style != TBrushStyle::Hollow && r - l > 1 && b - t > 1) {
      fill(QRect(l, t, r - l - 1, b - t - 1), QColorOf(brush_.Color));
    }
    return;
  }
  if (r - l <= 0 || b - t <= 0) return;
  if (brush_.Style != TBrushStyle::Hollow) fill(QRect(l, t, r - l, b - t), QColorOf(brush_.Color));
  if (pen_.Width <= 1) {
    QColor c = QColorOf(pen_.Color);
    fill(QRect(l, t, r - l, 1), c);
    fill(QRect(l, b - 1, r - l, 1), c);
    fill(QRect(l, t, 1, b - t), c);
    fill(QRect(r - 1, t, 1, b - t), c);
  } else {
    FlushFor(pen_.Color);
    ApplyPen(false);
    painter_->setBrush(Qt::NoBrush);
    painter_->drawRect(QRectF(l + 0.5, t + 0.5, r - l - 1, b - t - 1));
  }
}

void TGdiDc::Polygon(std::span<const TGdiPoint> points) {
  LogPoints("Polygon", points);
  if (points.size() < 2) return;
  QPolygonF poly;
  if (batching_) {
    // A PDF takes the outline with the points that shape it.
    if (brush_.Style != TBrushStyle::Hollow) SimplifiedOutline(points, 0, poly);
  } else {
    for (const auto& p : points) poly << QPointF(p.X, p.Y);
  }
  if (brush_.Style != TBrushStyle::Hollow) {
    FlushFor(brush_.Color);
    painter_->setPen(Qt::NoPen);
    ApplyBrush();
    painter_->drawPolygon(poly, Qt::OddEvenFill);
  }
  if (pen_.Style != TPenStyle::Null) {
    if (pen_.Width <= 1 && batching_ && AnySlanted(points, true)) {
      StrokeThin(points, true);
    } else if (pen_.Width <= 1) {
      for (size_t i = 0; i < points.size(); ++i) AddLineRuns(points[i], points[(i + 1) % points.size()]);
      // A closed outline has no end: every vertex pixel is drawn. Each
      // vertex starts an edge, so only an outline of one point needs its own.
      if (runs_.empty()) runs_.emplace_back(points[0].X, points[0].Y, 1, 1);
      FillRuns();
    } else {
      for (size_t i = 0; i < points.size(); ++i) StrokeLine(points[i], points[(i + 1) % points.size()]);
    }
  }
}

void TGdiDc::Polyline(std::span<const TGdiPoint> points) {
  LogPoints("Polyline", points);
  // Each segment leaves out its end pixel; the next one starts there.
  if (pen_.Style != TPenStyle::Null && pen_.Width <= 1 && batching_ && AnySlanted(points, false)) {
    StrokeThin(points, false);
    return;
  }
  if (pen_.Style != TPenStyle::Null && pen_.Width <= 1) {
    for (size_t i = 1; i < points.size(); ++i) AddLineRuns(points[i - 1], points[i]);
    FillRuns();
    return;
  }
  for (size_t i = 1; i < points.size(); ++i) StrokeLine(points[i - 1], points[i]);
}

void TGdiDc::Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Log("Ellipse", {left, top, right, bottom});
  int32_t l = std::min(left, right), r = std::max(left, right);
  int32_t t = std::min(top, bottom), b = std::max(top, bottom);
  if (r - l < 1 || b - t < 1) return;
  if (pen_.Style != TPenStyle::Null) FlushFor(pen_.Color);
  if (brush_.Style != TBrushStyle::Hollow) FlushFor(brush_.Color);
  ApplyPen(false);
  ApplyBrush();
  painter_->drawEllipse(QRectF(l + 0.5, t + 0.5, r - l - 1, b - t - 1));
}

void TGdiDc::RoundRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width, int32_t height) {
  Log("RoundRect", {left, top, right, bottom, width, height});
  int32_t l = std::min(left, right), r = std::max(left, right);
  int32_t t = std::min(top, bottom), b = std::max(top, bottom);
  if (r - l < 1 || b - t < 1) return;
  if (pen_.Style != TPenStyle::Null) FlushFor(pen_.Color);
  if (brush_.Style != TBrushStyle::Hollow) FlushFor(brush_.Color);
  ApplyPen(false);
  ApplyBrush();
  painter_->drawRoundedRect(QRectF(l + 0.5, t + 0.5, r - l - 1, b - t - 1), width / 2.0, height / 2.0);
}

QRectF TGdiDc::ArcRect(int32_t l, int32_t t, int32_t r, int32_t b) const {
  return QRectF(std::min(l, r) + 0.5, std::min(t, b) + 0.5, std::abs(r - l) - 1, std::abs(b - t) - 1);
}

// The arc from the radial line through (xs, ys) to the one through (xe, ye).
// Qt's arcs take the ellipse's parametric angles; the radial points are
// turned into those, so the arc ends where the lines cross the ellipse.
void TGdiDc::DrawArcPath(int32_t l, int32_t t, int32_t r, int32_t b, int32_t xs, int32_t ys, int32_t xe, int32_t ye,
                         bool lineFromCurrent) {
  QRectF box = ArcRect(l, t, r, b);
  double cx = box.center().x(), cy = box.center().y();
  double rx = box.width() / 2, ry = box.height() / 2;
  if (rx <= 0 || ry <= 0) return;
  auto param = [&](double x, double y) {
    // Visual angle (counter-clockwise on the screen) to parametric degrees.
    double dx = x + 0.5 - cx, dy = cy - (y + 0.5);
    return std::atan2(dy / ry, dx / rx) * 180.0 / std::numbers::pi;
  };
  double a0 = param(xs, ys), a1 = param(xe, ye);
  double span;
  if (arcDirection_ == AD_CLOCKWISE) {
    span = -std::fmod(std::fmod(a0 - a1, 360.0) + 360.0, 360.0);
    if (span == 0) span = -360;
  } else {
    span = std::fmod(std::fmod(a1 - a0, 360.0) + 360.0, 360.0);
    if (span == 0) span = 360;
  }
  QPainterPath path;
  path.arcMoveTo(box, a0);
  if (lineFromCurrent) {
    QPointF start = path.currentPosition();
    path = QPainterPath(QPointF(pos_.X + 0.5, pos_.Y + 0.5));
    path.lineTo(start);
  }
  path.arcTo(box, a0, span);
  QPointF end = path.currentPosition();
  if (pen_.Style != TPenStyle::Null) {
    FlushFor(pen_.Color);
    ApplyPen(true);
    painter_->setBrush(Qt::NoBrush);
    painter_->drawPath(path);
  }
  if (lineFromCurrent) pos_ = {static_cast<int32_t>(std::floor(end.x())), static_cast<int32_t>(std::floor(end.y()))};
}

void TGdiDc::Arc(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xs, int32_t ys, int32_t xe,
                 int32_t ye) {
  Log("Arc", {left, top, right, bottom, xs, ys, xe, ye});
  DrawArcPath(left, top, right, bottom, xs, ys, xe, ye, false);
}

void TGdiDc::ArcTo(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xs, int32_t ys, int32_t xe,
                   int32_t ye) {
  Log("ArcTo", {left, top, right, bottom, xs, ys, xe, ye});
  DrawArcPath(left, top, right, bottom, xs, ys, xe, ye, true);
}

void TGdiDc::TextOut(int32_t x, int32_t y, std::string_view bytes) {
  Log("TextOut", {x, y}, bytes);
  if (!font_ || bytes.empty() || !font_->Raw.isValid()) return;
  // Absurd page values (song files may hold any) saturate device points;
  // text that far off no device shows is left out.
  constexpr int32_t kFarOff = 1 << 28;
  if (x < -kFarOff || x > kFarOff || y < -kFarOff || y > kFarOff) return;
  FlushFor(textColor_);
  if (bkMode_ == OPAQUE) FlushFor(bkColor_);
  std::vector<quint32> glyphs = font_->GlyphsOf(bytes);
  std::vector<QPointF> adv = font_->AdvancesOf(glyphs);
  std::vector<QPointF> pos(glyphs.size());
  double w = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    pos[i] = QPointF(w, 0);
    w += adv[i].x();
  }
  int32_t width = font_->TextExtent(bytes).first;
  int32_t x0 = x;
  uint32_t h = textAlign_ & 6;
  if (h == TA_CENTER) {
    x0 = x - width / 2;
  } else if (h == TA_RIGHT) {
    x0 = x - width;
  }
  int32_t baseline = y + font_->Ascent;
  if ((textAlign_ & TA_BASELINE) == TA_BASELINE) {
    baseline = y;
  } else if (textAlign_ & TA_BOTTOM) {
    baseline = y - font_->Descent;
  }
  if (bkMode_ == OPAQUE) {
    painter_->fillRect(QRect(x0, baseline - font_->Ascent, width, font_->CellHeight), QColorOf(bkColor_));
  }
  QColor color = QColorOf(textColor_);
  if (painter_->paintEngine() && painter_->paintEngine()->type() == QPaintEngine::Raster) {
    // Images: glyphs rendered once per font, colour and quarter pixel.
    for (size_t i = 0; i < glyphs.size(); ++i) {
      double px = x0 + pos[i].x();
      double ix = std::floor(px);
      int32_t quarter = static_cast<int32_t>(std::lround((px - ix) * 4));
      if (quarter == 4) {
        ix += 1;
        quarter = 0;
      }
      const TGdiFont::TCachedGlyph& g = font_->RenderedGlyph(glyphs[i], quarter, color.rgba());
      if (!g.Image.isNull()) {
        painter_->drawImage(QPoint(static_cast<int>(ix) + g.Offset.x(), baseline + g.Offset.y()), g.Image);
      }
    }
  } else if (painter_->paintEngine() && painter_->paintEngine()->type() == kEmfEngineType) {
    // A metafile keeps the characters and names the face.
    QString chars;
    for (char ch : bytes) {
      const auto b = static_cast<uint8_t>(ch);
      const std::string utf8 = Cp1252ToUtf8(std::string_view(&ch, 1));
      const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
      const QChar c = s.isEmpty() ? QChar(0) : s.at(0);
      chars += b >= 0x20 && font_->Raw.supportsCharacter(c) ? c : QChar(static_cast<char16_t>(0xF000 + b));
    }
    std::vector<double> advances;
    for (const QPointF& a : adv) advances.push_back(a.x());
    static_cast<TEmfDevice*>(painter_->device())
        ->DrawTextRun(QPointF(x0, baseline), font_->Spec.Face, font_->Em, font_->Spec.Weight, font_->Spec.Italic, false,
                      false, chars, advances, color);
  } else {
    // Vector devices (PDF, printers) keep the glyphs as glyphs.
    if (batching_) {
      const QPointF at = BatchFor(color) + QPointF(x0, baseline);
      const QRawFont& face = font_->VectorRaw();
      TBatchText* text = nullptr;
      for (TBatchText& t : batchTexts_)
        if (t.Font == face) text = &t;
      if (!text) text = &batchTexts_.emplace_back(TBatchText{face, {}, {}});
      text->Glyphs.append(QList<quint32>(glyphs.begin(), glyphs.end()));
      for (const QPointF& p : pos) text->Positions.append(p + at);
    } else {
      QGlyphRun run;
      run.setRawFont(font_->VectorRaw());
      run.setGlyphIndexes(QList<quint32>(glyphs.begin(), glyphs.end()));
      run.setPositions(QList<QPointF>(pos.begin(), pos.end()));
      painter_->setPen(color);
      painter_->setRenderHint(QPainter::Antialiasing, true);
      painter_->drawGlyphRun(QPointF(x0, baseline), run);
      painter_->setRenderHint(QPainter::Antialiasing, false);
    }
  }
  // Underline and strike-out are lines of the face's stroke width.
  if (font_->Spec.Underline || font_->Spec.StrikeOut) {
    int32_t thick = std::max(1, static_cast<int32_t>(std::lround(font_->Raw.lineThickness())));
    if (font_->Spec.Underline) {
      int32_t uy = baseline + static_cast<int32_t>(std::lround(font_->Raw.underlinePosition()));
      painter_->fillRect(QRect(x0, uy, width, thick), color);
    }
    if (font_->Spec.StrikeOut) {
      int32_t sy = baseline - static_cast<int32_t>(std::lround(font_->Raw.xHeight() / 2));
      painter_->fillRect(QRect(x0, sy, width, thick), color);
    }
  }
}

}  // namespace quor
