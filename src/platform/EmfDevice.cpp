/*
 * Turns QPainter calls into the bytes of an enhanced metafile. Qt hands state changes to
 * updateState and shapes to the draw methods, which map them to whole device pixels, select pen,
 * brush or font, and append records to one growing buffer; text runs can also enter directly
 * through the device. The engine remembers what the recording has selected and set, so that a
 * record is written only on a change, and forgets it whenever a clip is restored. Finish must come
 * last: it closes the clip, deletes the objects, ends the records and fills in the header reserved
 * at the start. Writing the bytes to disk is a separate step.
 */
#include "platform/EmfDevice.h"

#include <QColor>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPixmap>
#include <QSaveFile>
#include <QTextItem>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>

namespace quor {

// TextOut in Gdi.cpp recognises the metafile by this number and then casts the paint device to
// TEmfDevice, so the number must lie in Qt's range for user engines and match none of its built-in
// ones.
static_assert(kEmfEngineType > QPaintEngine::User && kEmfEngineType < QPaintEngine::MaxUser);

namespace {

// Pen styles, brush styles and modes of the records.
constexpr uint32_t PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5;
// Flags added to the pen style. Round caps and round joins are the zero value of these bits, so
// they need no constant.
constexpr uint32_t PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000;
constexpr uint32_t BS_SOLID = 0, BS_NULL = 1;
constexpr uint32_t ALTERNATE = 1, WINDING = 2;
constexpr uint32_t TA_BASELINE = 24;
constexpr uint32_t TRANSPARENT_BK = 1;
// Objects of one kind kept made before the oldest is deleted.
constexpr size_t kObjectsKept = 16;

// Red goes into the lowest byte, the reverse of Qt's own packing: (255, 128, 0) becomes
// 0x000080FF. Alpha is dropped and the top byte stays zero, which textColour_ relies on for its
// unknown value.
uint32_t ColorRef(const QColor& c) {
  return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
         (static_cast<uint32_t>(c.blue()) << 16);
}

// Rounds down to the pixel that holds the point: 2.5 gives 2 and -0.5 gives -1. The small addition
// keeps a value such as 2.99999999, left by transform arithmetic, at 3. The clamp to about plus or
// minus 2^30 leaves room for the additions of 1 made by callers, and non-finite values become 0
// because casting them is undefined.
int32_t Device(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::clamp(std::floor(v + 1e-7), -1073741824.0, 1073741823.0));
}

// Decides between the two forms of the point records: 4 bytes a point when each coordinate fits a
// signed 16-bit number, 8 bytes otherwise. One point outside makes the whole record use the wide
// form.
bool Fits16(const std::vector<QPoint>& points) {
  return std::all_of(points.begin(), points.end(), [](const QPoint& p) {
    return p.x() >= -32768 && p.x() <= 32767 && p.y() >= -32768 && p.y() <= 32767;
  });
}

}  // namespace

// The engine outlives each painter that draws on the device, so the records of successive painters
// join in one buffer until Finish.
class TEmfPaintEngine : public QPaintEngine {
 public:
  TEmfPaintEngine(QSize refPixels, QSize refMm, QRect frame)
      : QPaintEngine(QPaintEngine::AllFeatures), refPixels_(refPixels), refMm_(refMm), frame_(frame) {
    // The header is written last, when the counts are known.
    out_.resize(108, 0);
    // The reserved header counts as a record. Its 108 bytes must equal what Finish copies over
    // them.
    records_ = 1;
  }

  // A finished recording refuses further painters. The two settings are written while no clip is
  // saved, so restoring a clip later does not undo them.
  bool begin(QPaintDevice*) override {
    if (finished_) return false;
    Record(EMR_SETBKMODE, {TRANSPARENT_BK});
    Record(EMR_SETTEXTALIGN, {TA_BASELINE});
    return true;
  }
  bool end() override {
    // Closes the saved state of an open clip, so that saves and restores balance before another
    // painter starts.
    ApplyClip(false, {});
    return true;
  }
  Type type() const override { return static_cast<Type>(kEmfEngineType); }

  void updateState(const QPaintEngineState& state) override {
    const DirtyFlags f = state.state();
    // Taken before the clip below, which is mapped through it to device pixels.
    if (f & DirtyTransform) transform_ = state.transform();
    if (f & DirtyPen) pen_ = state.pen();
    if (f & DirtyBrush) brush_ = state.brush();
    if (f & DirtyFont) font_ = state.font();
    if (f & (DirtyClipRegion | DirtyClipPath | DirtyClipEnabled)) {
      if (f & DirtyClipEnabled) clipEnabled_ = state.isClipEnabled();
      // Clips are recorded as rectangles only: a region or path of another shape is reduced to its
      // bounding rectangle.
      QRect r;
      bool set = false;
      if (f & DirtyClipRegion) {
        r = transform_.map(state.clipRegion()).boundingRect();
        set = true;
      } else if (f & DirtyClipPath) {
        r = transform_.map(state.clipPath()).boundingRect().toAlignedRect();
        set = true;
      }
      if (set) {
        const Qt::ClipOperation op = state.clipOperation();
        // Intersecting narrows an earlier clip: x from 0 to 99 with 50 to 149 leaves 50 to 99.
        // With no earlier clip the new rectangle is simply taken over.
        if (op == Qt::NoClip) {
          clipOn_ = false;
        } else if (op == Qt::IntersectClip && clipOn_) {
          clip_ = clip_.intersected(r);
        } else {
          clip_ = r;
          clipOn_ = true;
        }
        // Setting a clip also switches clipping on, and removing it switches it off, whatever the
        // enabled flag said before.
        clipEnabled_ = clipOn_;
      }
      // clip_ is kept while clipping is merely disabled, so enabling it again brings back the same
      // rectangle.
      ApplyClip(clipEnabled_ && clipOn_, clip_);
    }
  }

  void drawRects(const QRectF* rects, int count) override {
    for (int i = 0; i < count; ++i) {
      const QRectF r = transform_.mapRect(rects[i]);
      if (transform_.type() > QTransform::TxScale) {
        // A turned or sheared rectangle cannot be a rectangle record. The unmapped corners are
        // passed because drawPolygon maps them itself; four of the five points suffice, as a
        // polygon record closes itself.
        drawPolygon(QPolygonF(rects[i]).data(), 4, ConvexMode);
        continue;
      }
      // The device's rectangles leave out their right and bottom edge.
      const int32_t l = Device(r.left()), t = Device(r.top()), rr = Device(r.right()) + 1, b = Device(r.bottom()) + 1;
      SelectPenAndBrush(true, true);
      // A mapped rectangle from x 10 to 15 is written as 10 to 16, while the bounds touched below
      // end at 15, since bounds include their last pixel.
      Record(EMR_RECTANGLE, {uint32_t(l), uint32_t(t), uint32_t(rr), uint32_t(b)});
      Touch(QRect(QPoint(l, t), QPoint(rr - 1, b - 1)));
    }
  }
  void drawRects(const QRect* rects, int count) override {
    for (int i = 0; i < count; ++i) {
      // The conversion keeps width and height, so the right edge becomes x plus width, not the
      // last pixel that QRect::right() answers.
      const QRectF r(rects[i]);
      drawRects(&r, 1);
    }
  }

  void drawLines(const QLineF* lines, int count) override {
    for (int i = 0; i < count; ++i) {
      const QPointF p[2] = {lines[i].p1(), lines[i].p2()};
      drawPolygon(p, 2, PolylineMode);
    }
  }

  void drawEllipse(const QRectF& rect) override {
    // An ellipse record has its axes along x and y; a turned one goes out as Bezier curves through
    // drawPath.
    if (transform_.type() > QTransform::TxScale) {
      QPainterPath p;
      p.addEllipse(rect);
      drawPath(p);
      return;
    }
    const QRectF r = transform_.mapRect(rect);
    const int32_t l = Device(r.left()), t = Device(r.top()), rr = Device(r.right()) + 1, b = Device(r.bottom()) + 1;
    SelectPenAndBrush(true, true);
    Record(EMR_ELLIPSE, {uint32_t(l), uint32_t(t), uint32_t(rr), uint32_t(b)});
    Touch(QRect(QPoint(l, t), QPoint(rr - 1, b - 1)));
  }

  void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
    // PointsRecord reads the first point, so an empty list must not reach it.
    if (count <= 0) return;
    std::vector<QPoint> pts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const QPointF p = transform_.map(points[i]);
      pts[static_cast<size_t>(i)] = QPoint(Device(p.x()), Device(p.y()));
    }
    const bool line = mode == PolylineMode;
    // Polylines are not filled and leave the fill mode alone. Convex polygons use the alternate
    // mode, which fills them just as winding would.
    if (!line) SetFillMode(mode == WindingMode ? WINDING : ALTERNATE);
    SelectPenAndBrush(true, !line);
    const bool small = Fits16(pts);
    const uint32_t type = line ? (small ? EMR_POLYLINE16 : EMR_POLYLINE) : (small ? EMR_POLYGON16 : EMR_POLYGON);
    PointsRecord(type, pts, small, true);
  }
  void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override {
    std::vector<QPointF> f(points, points + count);
    drawPolygon(f.data(), count, mode);
  }

  void drawPath(const QPainterPath& source) override {
    // Mapping the whole path once puts its elements in device coordinates; nothing below applies
    // the transform again.
    const QPainterPath path = transform_.map(source);
    const bool stroke = pen_.style() != Qt::NoPen, fill = brush_.style() != Qt::NoBrush;
    if (path.isEmpty() || (!stroke && !fill)) return;
    SetFillMode(path.fillRule() == Qt::WindingFill ? WINDING : ALTERNATE);
    Record(EMR_BEGINPATH, {});
    // Consecutive segments of one kind gather here and go out as one record. A move, two lines and
    // a curve become a move record, a line record of 2 points and a Bezier record of 3. The
    // current point is not repeated, since these records continue from it.
    std::vector<QPoint> run;
    uint32_t runKind = 0;  // 0 none, 1 lines, 2 Beziers
    QPoint start, last;
    auto flush = [&] {
      if (!run.empty()) {
        const bool small = Fits16(run);
        const uint32_t type = runKind == 2 ? (small ? EMR_POLYBEZIERTO16 : EMR_POLYBEZIERTO)
                                           : (small ? EMR_POLYLINETO16 : EMR_POLYLINETO);
        PointsRecord(type, run, small, false);
      }
      run.clear();
      runKind = 0;
    };
    auto at = [&](int i) {
      const QPainterPath::Element& e = path.elementAt(i);
      return QPoint(Device(e.x), Device(e.y));
    };
    QRect bounds;
    const int n = path.elementCount();
    for (int i = 0; i < n; ++i) {
      const QPainterPath::Element& e = path.elementAt(i);
      const QPoint p = at(i);
      // Control points count too, so the bounds may be larger than the curve itself but never cut
      // into it.
      bounds = bounds.isNull() ? QRect(p, p) : bounds.united(QRect(p, p));
      if (e.isMoveTo()) {
        flush();
        // A subpath that came back to its start is closed, so that a stroke joins there instead of
        // ending in two caps. The comparison is made on rounded pixels, not on the exact
        // coordinates.
        if (i > 0 && last == start) Record(EMR_CLOSEFIGURE, {});
        Record(EMR_MOVETOEX, {uint32_t(p.x()), uint32_t(p.y())});
        start = last = p;
      } else if (e.isLineTo()) {
        if (runKind != 1) flush();
        runKind = 1;
        run.push_back(p);
        last = p;
      } else if (e.isCurveTo() && i + 2 < n) {
        if (runKind != 2) flush();
        runKind = 2;
        run.push_back(p);
        run.push_back(at(i + 1));
        run.push_back(at(i + 2));
        last = at(i + 2);
        i += 2;
      }
    }
    flush();
    if (last == start && n > 2) Record(EMR_CLOSEFIGURE, {});
    Record(EMR_ENDPATH, {});
    // Pen and brush are selected after the path is ended, which keeps their object records out of
    // the path's bracket; the paint record that follows uses them.
    SelectPenAndBrush(stroke, fill);
    const uint32_t type = stroke && fill ? EMR_STROKEANDFILLPATH : fill ? EMR_FILLPATH : EMR_STROKEPATH;
    Record(type, {uint32_t(bounds.left()), uint32_t(bounds.top()), uint32_t(bounds.right()), uint32_t(bounds.bottom())});
    Touch(bounds);
  }

  void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override {
    drawImage(r, pm.toImage(), sr, Qt::AutoColor);
  }
  void drawTiledPixmap(const QRectF& r, const QPixmap& pm, const QPointF& s) override {
    // A null pixmap has no size, and the loops below would never advance.
    if (pm.isNull()) return;
    // The first tile starts before the area by the offset, and each tile is cut to the area with
    // its source moved to match. With an area 25 wide, tiles 10 wide and an offset of 4, tiles
    // start at -4, 6 and 16; the first draws its columns 4 to 10 at 0 to 6, the last its columns 0
    // to 9.
    for (double y = r.top() - s.y(); y < r.bottom(); y += pm.height())
      for (double x = r.left() - s.x(); x < r.right(); x += pm.width())
        drawPixmap(QRectF(QPointF(x, y), pm.size()).intersected(r), pm,
                   QRectF(QPointF(x, y), pm.size()).intersected(r).translated(-x, -y));
  }
  void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags) override {
    // The part asked for is cut to the image, so the pixel copy below stays within existing
    // pixels.
    const QRect src = sr.toAlignedRect().intersected(image.rect());
    if (src.isEmpty()) return;
    // Alpha is not carried: the pixels are laid over white.
    QImage rgb(src.size(), QImage::Format_RGB32);
    rgb.fill(Qt::white);
    {
      // The inner scope ends this painter before the pixels are read.
      QPainter p(&rgb);
      p.drawImage(QPoint(0, 0), image, src);
    }
    const QRectF d = transform_.mapRect(r);
    const int32_t x = Device(d.left()), y = Device(d.top());
    // A picture scaled below one pixel still covers one, because a zero size would draw nothing.
    const int32_t cx = std::max(1, static_cast<int32_t>(std::lround(d.width())));
    const int32_t cy = std::max(1, static_cast<int32_t>(std::lround(d.height())));
    const uint32_t w = static_cast<uint32_t>(rgb.width()), h = static_cast<uint32_t>(rgb.height());
    const uint32_t bits = w * h * 4;
    const size_t at = Begin(EMR_STRETCHDIBITS);
    Rect(QRect(x, y, cx, cy));
    for (int32_t v : {x, y, 0, 0, int32_t(w), int32_t(h)}) U32(uint32_t(v));
    // Offsets count from the start of the record: 8 bytes of type and size, 16 of bounds, 24 of
    // positions and 32 from here make 80; the 40 bytes of the bitmap header bring the pixels to
    // 120. A field added or removed changes both numbers.
    U32(80);       // offBmiSrc
    U32(40);       // cbBmiSrc
    U32(120);      // offBitsSrc
    U32(bits);     // cbBitsSrc
    U32(0);        // DIB_RGB_COLORS
    U32(0x00CC0020);  // SRCCOPY
    U32(uint32_t(cx));
    U32(uint32_t(cy));
    // BITMAPINFOHEADER: bottom-up rows of 32-bit pixels.
    for (uint32_t v : {40u, w, h}) U32(v);
    U16(1);
    U16(32);
    for (uint32_t v : {0u, bits, 0u, 0u, 0u, 0u}) U32(v);
    // A positive height in the bitmap header means that the last row comes first. Rows of 32-bit
    // pixels are multiples of 4 bytes and need no padding.
    for (int row = rgb.height() - 1; row >= 0; --row) {
      const uchar* line = rgb.constScanLine(row);
      out_.insert(out_.end(), line, line + w * 4);
    }
    End(at);
    Touch(QRect(x, y, cx, cy));
  }

  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    const QString text = item.text();
    if (text.isEmpty()) return;
    const QFont f = item.font();
    QFontMetricsF m(f);
    std::vector<double> adv;
    for (QChar c : text) adv.push_back(m.horizontalAdvance(c));
    // A font set in points answers no positive pixel size and is converted at 96 per inch: 12
    // points give 16 pixels.
    const double em = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * 96 / 72;
    TextRun(p, f.family().toStdString(), em, f.weight() >= QFont::Bold ? 700 : 400, f.italic(),
            f.underline(), f.strikeOut(), text, adv, pen_.color());
  }

  void TextRun(const QPointF& baseline, const std::string& face, double em, int32_t weight, bool italic,
               bool underline, bool strikeOut, const QString& text, const std::vector<double>& advances,
               const QColor& colour) {
    if (text.isEmpty()) return;
    // Called beside the painter's own drawing calls: the painter's transform
    // may not have reached the engine yet.
    if (painter()) transform_ = painter()->combinedTransform();
    // The lengths by which the transform scales heights and widths; for plain scaling these are
    // the sizes of its two factors. The first scales the font, the second the advances.
    const double sy = std::hypot(transform_.m12(), transform_.m22());
    const double sx = std::hypot(transform_.m11(), transform_.m21());
    const QPointF b = transform_.map(baseline);
    // A negative height asks for the em height rather than the cell height: an em of 12 at scale 2
    // gives -24. It is kept from 0, which would mean a default size.
    const int32_t height = -std::max(1, static_cast<int32_t>(std::lround(em * (sy > 0 ? sy : 1))));
    bool symbol = false;
    // TextOut in Gdi.cpp writes a byte the face has no character for as 0xF000 plus the byte, so
    // 0x41 becomes 0xF041. One such character makes the run ask for the symbol character set.
    for (QChar c : text) symbol = symbol || c.unicode() >= 0xF000;
    SelectFont(face, height, weight, italic, underline, strikeOut, symbol);
    const uint32_t c = ColorRef(colour);
    if (c != textColour_) {
      Record(EMR_SETTEXTCOLOR, {c});
      textColour_ = c;
    }
    const int32_t x = Device(b.x()), y = Device(b.y());
    std::vector<int32_t> dx;
    double pos = 0;
    int32_t placed = 0;
    for (size_t i = 0; i < static_cast<size_t>(text.size()); ++i) {
      // The running position is rounded, not each advance, so that errors do not add up. Three
      // advances of 2.4 end at 2.4, 4.8 and 7.2, rounded 2, 5 and 7, and are written as 2, 3 and
      // 2. Characters without an advance count as zero.
      pos += (i < advances.size() ? advances[i] : 0) * (sx > 0 ? sx : 1);
      const int32_t next = static_cast<int32_t>(std::lround(pos));
      dx.push_back(next - placed);
      placed = next;
    }
    // An estimate for the bounds only: the em above the baseline and a quarter of it, rounded up,
    // below. A height of -24 gives 24 and 6.
    const int32_t asc = -height, desc = (-height + 3) / 4;
    const QRect bounds(QPoint(x, y - asc), QPoint(x + std::max(placed, 1), y + desc));
    const uint32_t chars = static_cast<uint32_t>(text.size());
    // The advances after the string must start on a multiple of 4: three characters take 6 bytes,
    // padded to 8, so offDx is 84. The padding loop below has to agree with this sum.
    const uint32_t stringBytes = (chars * 2 + 3) & ~3u;
    const size_t at = Begin(EMR_EXTTEXTOUTW);
    Rect(bounds);
    U32(1);  // GM_COMPATIBLE
    F32(0);
    F32(0);
    U32(uint32_t(x));
    U32(uint32_t(y));
    U32(chars);
    // The fixed part of the record is 76 bytes, from its type up to and including offDx; the
    // characters follow directly.
    U32(76);  // offString
    U32(0);   // options
    Rect(QRect());
    U32(76 + stringBytes);  // offDx
    for (QChar ch : text) U16(ch.unicode());
    while ((out_.size() - at) % 4) out_.push_back(0);
    for (int32_t d : dx) U32(uint32_t(d));
    End(at);
    Touch(bounds);
  }

  // The header can be filled in only here, because it holds the byte size, the record and handle
  // counts and the bounds of all that was drawn.
  const std::vector<uint8_t>& Finish() {
    if (finished_) return out_;
    // Restored before the deletions, since restoring selects earlier objects again.
    ApplyClip(false, {});
    for (auto* list : {&pens_, &brushes_, &fonts_})
      for (auto& [key, handle] : *list) Record(EMR_DELETEOBJECT, {handle});
    pens_.clear();
    brushes_.clear();
    fonts_.clear();
    // No palette entries, the offset where they would start, and the record's own size, 20 bytes,
    // repeated at its end so that it can be found from the back.
    Record(EMR_EOF, {0, 16, 20});
    finished_ = true;
    // The header.
    std::vector<uint8_t> h;
    auto put = [&h](uint32_t v) {
      for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(EMR_HEADER);
    put(108);
    // With nothing drawn the bounds are written as an empty rectangle, its right and bottom before
    // its left and top.
    const QRect b = bounds_.isNull() ? QRect(QPoint(0, 0), QPoint(-1, -1)) : bounds_;
    for (int32_t v : {b.left(), b.top(), b.right(), b.bottom()}) put(uint32_t(v));
    for (int32_t v : {frame_.left(), frame_.top(), frame_.right(), frame_.bottom()}) put(uint32_t(v));
    put(kEmfSignature);
    put(0x10000);
    // Already the size of the whole file: the header's space was reserved at the start and the end
    // record is written.
    put(static_cast<uint32_t>(out_.size()));
    put(records_);
    // Handle 0 stands for the metafile itself and is counted too: handles 1 to 5 give 6.
    put(static_cast<uint32_t>(maxHandle_ + 1) | 0u);  // nHandles (u16) and the reserved u16
    put(0);  // nDescription
    put(0);  // offDescription
    put(0);  // nPalEntries
    put(uint32_t(refPixels_.width()));
    put(uint32_t(refPixels_.height()));
    put(uint32_t(refMm_.width()));
    put(uint32_t(refMm_.height()));
    put(0);  // cbPixelFormat
    put(0);  // offPixelFormat
    put(0);  // bOpenGL
    // The reference size once more, in micrometres: 210 mm becomes 210000.
    put(uint32_t(refMm_.width() * 1000));
    put(uint32_t(refMm_.height() * 1000));
    std::memcpy(out_.data(), h.data(), h.size());
    return out_;
  }

 private:
  // ---- Bytes ----
  void U32(uint32_t v) {
    // Shifting writes the lowest byte first whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  void Rect(const QRect& r) {
    // A null QRect has its right and bottom at -1; the records take zeros for an unused rectangle.
    if (r.isNull()) {
      for (int i = 0; i < 4; ++i) U32(0);
      return;
    }
    for (int32_t v : {r.left(), r.top(), r.right(), r.bottom()}) U32(uint32_t(v));
  }
  // Answers an offset, not a pointer, because the buffer may move as it grows. The size stays 0
  // until End fills it in, and no other record may begin in between.
  size_t Begin(uint32_t type) {
    const size_t at = out_.size();
    U32(type);
    U32(0);
    return at;
  }
  void End(size_t at) {
    while ((out_.size() - at) % 4) out_.push_back(0);
    // Records are multiples of 4 bytes, and the size written includes the padding.
    const uint32_t size = static_cast<uint32_t>(out_.size() - at);
    for (int i = 0; i < 4; ++i) out_[at + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    ++records_;
  }
  void Record(uint32_t type, std::initializer_list<uint32_t> fields) {
    const size_t at = Begin(type);
    for (uint32_t f : fields) U32(f);
    End(at);
  }
  // The list must not be empty. Parts of a path pass withBounds as false because drawPath adds the
  // bounds of the whole path once.
  void PointsRecord(uint32_t type, const std::vector<QPoint>& pts, bool small, bool withBounds) {
    QRect b(pts.front(), pts.front());
    for (const QPoint& p : pts) b = b.united(QRect(p, p));
    const size_t at = Begin(type);
    Rect(b);
    U32(static_cast<uint32_t>(pts.size()));
    for (const QPoint& p : pts) {
      if (small) {
        // Negative coordinates keep their two's complement bits: -1 is written as 0xFFFF.
        U16(static_cast<uint16_t>(p.x()));
        U16(static_cast<uint16_t>(p.y()));
      } else {
        U32(uint32_t(p.x()));
        U32(uint32_t(p.y()));
      }
    }
    End(at);
    if (withBounds) Touch(b.adjusted(-PenHalf(), -PenHalf(), PenHalf(), PenHalf()));
  }
  void Touch(const QRect& r) { bounds_ = bounds_.isNull() ? r : bounds_.united(r); }
  int PenHalf() const {
    if (pen_.style() == Qt::NoPen) return 0;
    // Half the stroke lies outside the points; it is rounded up, so a pen 5 wide at scale 1 adds 3
    // pixels on each side.
    return static_cast<int>(std::ceil(pen_.widthF() * std::hypot(transform_.m11(), transform_.m21()) / 2));
  }

  // ---- Objects ----
  uint32_t NewHandle() {
    // Handles of deleted objects are used again first, which keeps the handle table in the header
    // small. maxHandle_ remembers the highest ever used, not the number in use.
    if (!freeHandles_.empty()) {
      const uint32_t h = freeHandles_.back();
      freeHandles_.pop_back();
      return h;
    }
    maxHandle_ = std::max(maxHandle_, nextHandle_);
    return nextHandle_++;
  }
  // Selects the object of key, making it first (and deleting the kind's
  // oldest when too many are made).
  template <typename Make>
  void SelectObject(std::deque<std::pair<std::string, uint32_t>>& list, const std::string& key, uint32_t& selected,
                    Make make) {
    // A hit keeps its place in the list, so the oldest is the one made first, not the one unused
    // longest.
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == key; });
    uint32_t handle;
    if (it != list.end()) {
      handle = it->second;
    } else {
      handle = NewHandle();
      make(handle);
      list.emplace_back(key, handle);
      if (list.size() > kObjectsKept) {
        // The oldest that is not selected goes.
        for (auto old = list.begin(); old != list.end(); ++old)
          if (old->second != handle && old->second != selected) {
            // Neither the new object nor the one still selected may be deleted: the recording
            // changes its selection only further below.
            Record(EMR_DELETEOBJECT, {old->second});
            freeHandles_.push_back(old->second);
            list.erase(old);
            break;
          }
      }
    }
    if (handle != selected) {
      Record(EMR_SELECTOBJECT, {handle});
      selected = handle;
    }
  }
  void SelectPenAndBrush(bool withPen, bool withBrush) {
    // A missing pen or brush is selected as a null object, since the recording would otherwise go
    // on using the previous one.
    const bool nullPen = !withPen || pen_.style() == Qt::NoPen;
    const bool nullBrush = !withBrush || brush_.style() == Qt::NoBrush;
    uint32_t style = PS_NULL, width = 0, colour = 0;
    if (!nullPen) {
      switch (pen_.style()) {
        case Qt::DashLine: style = PS_DASH; break;
        case Qt::DotLine: style = PS_DOT; break;
        case Qt::DashDotLine: style = PS_DASHDOT; break;
        case Qt::DashDotDotLine: style = PS_DASHDOTDOT; break;
        default: style = PS_SOLID; break;
      }
      if (pen_.capStyle() == Qt::FlatCap) style |= PS_ENDCAP_FLAT;
      if (pen_.capStyle() == Qt::SquareCap) style |= PS_ENDCAP_SQUARE;
      if (pen_.joinStyle() == Qt::MiterJoin || pen_.joinStyle() == Qt::SvgMiterJoin) style |= PS_JOIN_MITER;
      if (pen_.joinStyle() == Qt::BevelJoin) style |= PS_JOIN_BEVEL;
      const double w = pen_.isCosmetic() ? pen_.widthF() : pen_.widthF() * std::hypot(transform_.m11(), transform_.m21());
      // Width 0 is the thinnest pen, one pixel wide; scaled widths up to 1 become it, and 2.6
      // becomes 3. Cosmetic pens are not scaled.
      width = w <= 1.0 ? 0 : static_cast<uint32_t>(std::lround(w));
      colour = ColorRef(pen_.color());
    }
    // The key holds the values as recorded, after scaling, so one painter pen used at two scales
    // may make two objects.
    const std::string penKey = std::to_string(style) + "/" + std::to_string(width) + "/" + std::to_string(colour);
    SelectObject(pens_, penKey, selectedPen_, [&](uint32_t h) { Record(EMR_CREATEPEN, {h, style, width, 0, colour}); });
    // Whatever its pattern, a brush other than NoBrush is recorded as a solid fill in its colour.
    const uint32_t bstyle = nullBrush ? BS_NULL : BS_SOLID, bcolour = nullBrush ? 0 : ColorRef(brush_.color());
    const std::string brushKey = std::to_string(bstyle) + "/" + std::to_string(bcolour);
    SelectObject(brushes_, brushKey, selectedBrush_,
                 [&](uint32_t h) { Record(EMR_CREATEBRUSHINDIRECT, {h, bstyle, bcolour, 0}); });
  }
  void SelectFont(const std::string& face, int32_t height, int32_t weight, bool italic, bool underline,
                  bool strikeOut, bool symbol) {
    const std::string key = face + "/" + std::to_string(height) + "/" + std::to_string(weight) + "/" +
                            std::to_string(italic) + std::to_string(underline) + std::to_string(strikeOut);
    SelectObject(fonts_, key, selectedFont_, [&](uint32_t h) {
      const size_t at = Begin(EMR_EXTCREATEFONTINDIRECTW);
      U32(h);
      // LOGFONTW
      for (int32_t v : {height, 0, 0, 0, weight <= 0 ? 400 : weight}) U32(uint32_t(v));
      out_.push_back(italic ? 1 : 0);
      out_.push_back(underline ? 1 : 0);
      out_.push_back(strikeOut ? 1 : 0);
      out_.push_back(symbol ? 2 : 1);  // SYMBOL_CHARSET, DEFAULT_CHARSET
      out_.push_back(0);               // out precision
      out_.push_back(0);               // clip precision
      out_.push_back(0);               // quality
      out_.push_back(0);               // pitch and family
      // The name field holds 32 characters, and cutting at 31 leaves room for the zero that ends
      // it.
      const QString name = QString::fromStdString(face).left(31);
      for (int i = 0; i < 32; ++i) U16(i < name.size() ? name.at(i).unicode() : 0);
      // The rest of the panose form: full name, style, version, style size,
      // match, reserved, vendor, culture, panose and padding.
      out_.insert(out_.end(), 128 + 64 + 4 * 4 + 4 + 4 + 10 + 2, 0);
      End(at);
    });
  }
  void SetFillMode(uint32_t mode) {
    if (mode == fillMode_) return;
    Record(EMR_SETPOLYFILLMODE, {mode});
    fillMode_ = mode;
  }
  // A clip rectangle lives in a saved state, so that the next one can
  // replace it; restoring the state also brings back the objects selected
  // before it, so they count as unknown.
  void ApplyClip(bool on, const QRect& rect) {
    // The rectangle matters only while a clip is on; switching off twice records nothing.
    if (on == clipRecorded_ && (!on || rect == recordedClip_)) return;
    if (clipRecorded_) {
      // -1 restores the state saved last, which is the clip's own, as at most one is open.
      Record(EMR_RESTOREDC, {uint32_t(-1)});
      selectedPen_ = selectedBrush_ = selectedFont_ = 0;
      textColour_ = 0xFFFFFFFFu;
      fillMode_ = 0;
      clipRecorded_ = false;
    }
    if (on) {
      Record(EMR_SAVEDC, {});
      // QRect::right() is the last pixel inside, the record's right edge the first outside: a clip
      // 100 wide from 0 is written as 0 to 100.
      Record(EMR_INTERSECTCLIPRECT,
             {uint32_t(rect.left()), uint32_t(rect.top()), uint32_t(rect.right() + 1), uint32_t(rect.bottom() + 1)});
      recordedClip_ = rect;
      clipRecorded_ = true;
    }
  }

  QSize refPixels_, refMm_;
  QRect frame_;
  std::vector<uint8_t> out_;
  uint32_t records_ = 0;
  bool finished_ = false;
  // In device pixels with the last pixel included; null until something is drawn.
  QRect bounds_;
  QTransform transform_;
  QPen pen_;
  QBrush brush_;
  QFont font_;
  // The first two follow the painter's clip; clipRecorded_ tells whether the recording has a saved
  // state open for one.
  bool clipEnabled_ = false, clipOn_ = false, clipRecorded_ = false;
  QRect clip_, recordedClip_;
  // Numbering starts at 1, so 0 can mean that nothing known is selected.
  uint32_t nextHandle_ = 1, maxHandle_ = 0;
  std::vector<uint32_t> freeHandles_;
  std::deque<std::pair<std::string, uint32_t>> pens_, brushes_, fonts_;
  uint32_t selectedPen_ = 0, selectedBrush_ = 0, selectedFont_ = 0;
  uint32_t textColour_ = 0xFFFFFFFFu;
  uint32_t fillMode_ = 0;
};

TEmfDevice::TEmfDevice(QSize referencePixels, QSize referenceMillimetres, QRect frame, QSize canvas, int dpi)
    : refPixels_(referencePixels),
      refMm_(referenceMillimetres),
      canvas_(canvas),
      dpi_(dpi > 0 ? dpi : 96),
      engine_(std::make_unique<TEmfPaintEngine>(referencePixels, referenceMillimetres, frame)) {}

// Defined here, where the engine's type is complete; the unique_ptr cannot delete it from the
// header's forward declaration.
TEmfDevice::~TEmfDevice() = default;

QPaintEngine* TEmfDevice::paintEngine() const { return engine_.get(); }

const std::vector<uint8_t>& TEmfDevice::Finish() { return engine_->Finish(); }

void TEmfDevice::DrawTextRun(const QPointF& baseline, const std::string& face, double em, int32_t weight, bool italic,
                             bool underline, bool strikeOut, const QString& text, const std::vector<double>& advances,
                             const QColor& colour) {
  // Goes past QPainter, so Qt passes on no pending state first; TextRun fetches the current
  // transform itself for that reason.
  engine_->TextRun(baseline, face, em, weight, italic, underline, strikeOut, text, advances, colour);
}

int TEmfDevice::metric(PaintDeviceMetric m) const {
  switch (m) {
    case PdmWidth: return std::max(1, canvas_.width());
    case PdmHeight: return std::max(1, canvas_.height());
    // Derived from the canvas and the logical resolution, not from the reference device: 960
    // pixels at 96 per inch give 254 mm. The lower limit of 1 keeps Qt from dividing by zero.
    case PdmWidthMM: return std::max(1, static_cast<int>(std::lround(canvas_.width() * 25.4 / dpi_)));
    case PdmHeightMM: return std::max(1, static_cast<int>(std::lround(canvas_.height() * 25.4 / dpi_)));
    case PdmNumColors: return 1 << 24;
    case PdmDepth: return 24;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY: return dpi_;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
    default: return 0;
  }
}

bool WriteEmfFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    error = "cannot write " + path + ": " + file.errorString().toStdString();
    return false;
  }
  // A short write stops before the commit. Only the commit puts the temporary file in place of the
  // one at path.
  if (file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !file.commit()) {
    // The text is read before cancelWriting, while it still describes the failure that led here.
    error = "cannot write " + path + ": " + file.errorString().toStdString();
    file.cancelWriting();
    return false;
  }
  return true;
}

}  // namespace quor
