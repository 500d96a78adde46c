// A drawing context with the rules of the system's 2-D graphics over a
// QPainter: selected pen, brush and font, text colour and alignment,
// background mode, window origin, arc direction and current position;
// rectangles and lines leave out their right and bottom edge and their end
// pixel; colours are $00BBGGRR. Shapes are aliased, glyphs antialiased.
// A draw log can record every operation with its device integers.
#pragma once
#include <QPainter>
#include <QPainterPath>

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/GdiFonts.h"

namespace quor {

using TColorRef = uint32_t;  // $00BBGGRR

constexpr TColorRef Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColorRef>(r) | (static_cast<TColorRef>(g) << 8) | (static_cast<TColorRef>(b) << 16);
}
QColor QColorOf(TColorRef c);

struct TGdiPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const TGdiPoint&) const = default;
};

enum class TPenStyle : uint8_t { Solid, Null };
struct TGdiPen {
  TPenStyle Style = TPenStyle::Solid;
  int32_t Width = 1;
  TColorRef Color = 0;
  bool operator==(const TGdiPen&) const = default;
};

enum class TBrushStyle : uint8_t { Solid, Hollow };
struct TGdiBrush {
  TBrushStyle Style = TBrushStyle::Solid;
  TColorRef Color = 0;
  bool operator==(const TGdiBrush&) const = default;
};

// Stock objects.
inline TGdiBrush BlackStockBrush() { return {TBrushStyle::Solid, 0}; }
inline TGdiBrush WhiteStockBrush() { return {TBrushStyle::Solid, Rgb(255, 255, 255)}; }
inline TGdiBrush HollowStockBrush() { return {TBrushStyle::Hollow, 0}; }
inline TGdiPen BlackStockPen() { return {TPenStyle::Solid, 1, 0}; }
inline TGdiPen NullStockPen() { return {TPenStyle::Null, 1, 0}; }

// Text alignment flags.
constexpr uint32_t TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_TOP = 0, TA_BOTTOM = 8, TA_BASELINE = 24;
// Background modes and arc directions.
constexpr int32_t TRANSPARENT = 1, OPAQUE = 2;
constexpr int32_t AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2;

// One logged operation: its name, its integers as passed (logical: the
// window origin is not applied), the bytes of a text output, and the pen,
// brush, text colour, alignment, font and window origin it drew with.
struct TGdiLogEntry {
  std::string Op;
  std::vector<int32_t> Args;
  std::string Text;  // TextOut's bytes
  TGdiPen Pen;
  TGdiBrush Brush;
  TColorRef TextColor = 0;
  uint32_t TextAlign = 0;
  TGdiFontRef Font;
  TGdiPoint Org;
};

class TGdiDrawLog {
 public:
  std::vector<TGdiLogEntry> Entries;
  void Clear() { Entries.clear(); }
  // The entries of one operation, in order.
  std::vector<const TGdiLogEntry*> Of(std::string_view op) const;
};

class TGdiDc {
 public:
  // Draws on an active painter (not owned); the painter's own state is
  // replaced by this context's.
  explicit TGdiDc(QPainter* painter);
  TGdiDc(const TGdiDc&) = delete;
  TGdiDc& operator=(const TGdiDc&) = delete;

  QPainter* Painter() const { return painter_; }
  void AttachLog(TGdiDrawLog* log) { log_ = log; }
  bool Logging() const { return log_ != nullptr; }

  // Selection answers the previously selected object.
  TGdiPen SelectPen(const TGdiPen& pen);
  TGdiBrush SelectBrush(const TGdiBrush& brush);
  TGdiFontRef SelectFont(TGdiFontRef font);
  const TGdiPen& Pen() const { return pen_; }
  const TGdiBrush& Brush() const { return brush_; }
  const TGdiFontRef& Font() const { return font_; }

  TColorRef SetTextColor(TColorRef c);
  TColorRef TextColor() const { return textColor_; }
  uint32_t SetTextAlign(uint32_t align);
  uint32_t TextAlign() const { return textAlign_; }
  int32_t SetBkMode(int32_t mode);
  int32_t BkMode() const { return bkMode_; }
  TColorRef SetBkColor(TColorRef c);
  int32_t SetArcDirection(int32_t dir);
  int32_t ArcDirection() const { return arcDirection_; }
  // The logical point that maps to the device's (0, 0).
  TGdiPoint SetWindowOrg(int32_t x, int32_t y);
  TGdiPoint WindowOrg() const { return org_; }
  TGdiPoint CurrentPosition() const { return pos_; }

  void MoveTo(int32_t x, int32_t y);
  void LineTo(int32_t x, int32_t y);
  void Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void Polygon(std::span<const TGdiPoint> points);
  void Polyline(std::span<const TGdiPoint> points);
  void Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void RoundRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width, int32_t height);
  // The part of the ellipse in the box from the radial line through
  // (xs, ys) to the one through (xe, ye), in the arc direction.
  void Arc(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xs, int32_t ys, int32_t xe, int32_t ye);
  // The same, with a line from the current position to the arc's start; the
  // arc's end becomes the current position.
  void ArcTo(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xs, int32_t ys, int32_t xe,
             int32_t ye);
  // 8-bit text (one glyph per byte) in the selected font.
  void TextOut(int32_t x, int32_t y, std::string_view bytes);

  // On a PDF device (a PDF file, a printer), while batching is on, the
  // narrow rectangles, one-pixel lines and texts of one colour go out
  // together, a stroke for each width (viewers fit a stroke's edges to
  // their pixels as they do a lone rectangle's) and a run of glyphs for
  // each face; drawing in another colour and the end of batching draw them
  // first. End batching before the device's page ends.
  void SetBatching(bool on);
  // Draws what batching holds back.
  void Flush();

 private:
  void Log(const char* op, std::initializer_list<int32_t> args, std::string_view text = {});
  void LogPoints(const char* op, std::span<const TGdiPoint> points);
  void ApplyPen(bool forLines);
  void ApplyBrush();
  QRectF ArcRect(int32_t l, int32_t t, int32_t r, int32_t b) const;
  void DrawArcPath(int32_t l, int32_t t, int32_t r, int32_t b, int32_t xs, int32_t ys, int32_t xe, int32_t ye,
                   bool lineFromCurrent);
  void StrokeLine(TGdiPoint a, TGdiPoint b);
  // One-pixel lines are collected as runs of pixels and filled at once.
  void AddLineRuns(TGdiPoint a, TGdiPoint b);
  void PushRun(const QRect& r);
  bool FillRunsInImage();
  void FillRuns();
  bool PdfDevice() const;
  void BatchRects(const QColor& c, std::span<const QRect> rects);
  void StrokeThin(std::span<const TGdiPoint> points, bool closed);
  // Where the batch takes a shape in c drawn now (device offset).
  QPointF BatchFor(const QColor& c);
  struct TBatchStroke;
  // The batch's stroke of width whose points are moved by shift (half
  // pixels, so that the points themselves stay whole); a stroke of bars
  // runs along x or y.
  TBatchStroke& BatchStroke(int32_t width, QPointF shift, int axis);
  // Draws the batch first when a shape in c would cover it.
  void FlushFor(TColorRef c);

  QPainter* painter_;
  TGdiDrawLog* log_ = nullptr;
  TGdiPen pen_ = BlackStockPen();
  TGdiBrush brush_ = WhiteStockBrush();
  TGdiFontRef font_;
  TColorRef textColor_ = 0;
  TColorRef bkColor_ = Rgb(255, 255, 255);
  uint32_t textAlign_ = TA_LEFT | TA_TOP;
  int32_t bkMode_ = OPAQUE;
  int32_t arcDirection_ = AD_COUNTERCLOCKWISE;
  TGdiPoint org_;
  TGdiPoint pos_;
  std::vector<QRect> runs_;
  bool batching_ = false;
  bool batchEmpty_ = true;
  QColor batchColor_;
  QTransform batchTransform_;
  struct TBar {
    double Across, From, To;
    auto operator<=>(const TBar&) const = default;
  };
  struct TBatchStroke {
    int32_t Width;
    QPointF Shift;
    int Axis;  // 0: any line, 1: bars along x, 2: bars along y
    QPainterPath Path;
    std::vector<TBar> Bars;
  };
  std::vector<TBatchStroke> batchStrokes_;
  // Glyphs of one face at their device points.
  struct TBatchText {
    QRawFont Font;
    QList<quint32> Glyphs;
    QList<QPointF> Positions;
  };
  std::vector<TBatchText> batchTexts_;
};

// Batching on a context for the scope's life.
class TGdiBatch {
 public:
  explicit TGdiBatch(TGdiDc& dc) : dc_(dc) { dc_.SetBatching(true); }
  ~TGdiBatch() { dc_.SetBatching(false); }
  TGdiBatch(const TGdiBatch&) = delete;
  TGdiBatch& operator=(const TGdiBatch&) = delete;

 private:
  TGdiDc& dc_;
};

}  // namespace quor
