// A small enhanced-metafile reader for tests: walks the records (checking
// that their sizes add up), tells the header, the record types and the
// font faces, and plays the records the program's metafile device writes
// back into an image with QPainter, the way a GDI device would draw them.
#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/EmfDevice.h"

namespace quor::test {

// Every record type the program's metafile device writes.
inline const std::set<uint32_t>& DeviceRecordTypes() {
  static const std::set<uint32_t> types = {
      EMR_HEADER, EMR_POLYGON, EMR_POLYLINE, EMR_POLYBEZIERTO, EMR_POLYLINETO, EMR_EOF, EMR_SETBKMODE,
      EMR_SETPOLYFILLMODE, EMR_SETTEXTALIGN, EMR_SETTEXTCOLOR, EMR_MOVETOEX, EMR_INTERSECTCLIPRECT, EMR_SAVEDC,
      EMR_RESTOREDC, EMR_SELECTOBJECT, EMR_CREATEPEN, EMR_CREATEBRUSHINDIRECT, EMR_DELETEOBJECT, EMR_ELLIPSE,
      EMR_RECTANGLE, EMR_BEGINPATH, EMR_ENDPATH, EMR_CLOSEFIGURE, EMR_FILLPATH, EMR_STROKEANDFILLPATH,
      EMR_STROKEPATH, EMR_STRETCHDIBITS, EMR_EXTCREATEFONTINDIRECTW, EMR_EXTTEXTOUTW, EMR_POLYGON16,
      EMR_POLYLINE16, EMR_POLYBEZIERTO16, EMR_POLYLINETO16};
  return types;
}

struct TEmfRecord {
  uint32_t Type = 0;
  size_t Offset = 0, Size = 0;
};

struct TEmfFile {
  bool Valid = false;
  std::string Error;
  uint32_t Signature = 0, Bytes = 0, Records = 0, Handles = 0;
  QRect Bounds, Frame;  // as stored: left, top, right, bottom
  QSize DevicePixels, DeviceMm;
  std::vector<TEmfRecord> List;
  std::set<std::string> Faces;
  std::vector<uint8_t> Data;

  uint32_t U32(size_t at) const {
    uint32_t v = 0;
    if (at + 4 <= Data.size()) std::memcpy(&v, Data.data() + at, 4);
    return v;
  }
  int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  int16_t I16(size_t at) const {
    uint16_t v = 0;
    if (at + 2 <= Data.size()) std::memcpy(&v, Data.data() + at, 2);
    return static_cast<int16_t>(v);
  }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(I16(at)); }
  QRect RectAt(size_t at) const { return QRect(QPoint(I32(at), I32(at + 4)), QPoint(I32(at + 8), I32(at + 12))); }
  std::set<uint32_t> Types() const {
    std::set<uint32_t> t;
    for (const TEmfRecord& r : List) t.insert(r.Type);
    return t;
  }
  size_t Count(uint32_t type) const {
    size_t n = 0;
    for (const TEmfRecord& r : List) n += r.Type == type;
    return n;
  }
};

inline TEmfFile ReadEmf(const std::vector<uint8_t>& data) {
  TEmfFile f;
  f.Data = data;
  if (data.size() < 108) {
    f.Error = "too short";
    return f;
  }
  if (f.U32(0) != 1) {
    f.Error = "no header record";
    return f;
  }
  f.Bounds = f.RectAt(8);
  f.Frame = f.RectAt(24);
  f.Signature = f.U32(40);
  f.Bytes = f.U32(48);
  f.Records = f.U32(52);
  f.Handles = f.U16(56);
  f.DevicePixels = QSize(f.I32(72), f.I32(76));
  f.DeviceMm = QSize(f.I32(80), f.I32(84));
  size_t at = 0;
  while (at < data.size()) {
    const uint32_t type = f.U32(at), size = f.U32(at + 4);
    if (size < 8 || size % 4 || at + size > data.size()) {
      f.Error = "bad record size at " + std::to_string(at);
      return f;
    }
    f.List.push_back({type, at, size});
    if (type == 82) {
      QString face;
      for (int i = 0; i < 32; ++i) {
        const uint16_t c = f.U16(at + 12 + 28 + 2 * static_cast<size_t>(i));
        if (!c) break;
        face += QChar(c);
      }
      f.Faces.insert(face.toStdString());
    }
    at += size;
    if (type == 14) break;
  }
  if (at != data.size()) {
    f.Error = "records end at " + std::to_string(at) + " of " + std::to_string(data.size());
    return f;
  }
  f.Valid = true;
  return f;
}

// Plays the metafile into image with its pixel (0, 0) at device point origin;
// faces are mapped through face (the program's substitutions).
template <typename FaceMap>
void PlayEmf(const TEmfFile& f, QImage& image, QPoint origin, FaceMap face) {
  QPainter p(&image);
  p.translate(-origin);
  struct TObject {
    int Kind = 0;  // 1 pen, 2 brush, 3 font
    QPen Pen;
    QBrush Brush;
    QFont Font;
  };
  std::map<uint32_t, TObject> objects;
  QPen pen(Qt::black);
  QBrush brush(Qt::white);
  QFont font;
  QColor text(Qt::black);
  Qt::FillRule fill = Qt::OddEvenFill;
  QPainterPath path;
  bool inPath = false;
  QPointF current;
  std::vector<std::tuple<QPen, QBrush, QFont, QColor>> saved;
  auto points = [&](size_t at, uint32_t n, bool small) {
    std::vector<QPointF> pts;
    for (uint32_t i = 0; i < n; ++i) {
      if (small)
        pts.emplace_back(f.I16(at + 4 * i), f.I16(at + 4 * i + 2));
      else
        pts.emplace_back(f.I32(at + 8 * i), f.I32(at + 8 * i + 4));
    }
    return pts;
  };
  // GDI's pixel grid: Qt's aliased strokes at x + 0.5.
  auto stroke = [&](const QPainterPath& pp) {
    p.save();
    p.translate(0.5, 0.5);
    p.strokePath(pp, pen);
    p.restore();
  };
  for (const TEmfRecord& r : f.List) {
    const size_t a = r.Offset;
    switch (r.Type) {
      case 38: {  // pen
        const uint32_t style = f.U32(a + 12);
        QPen q(QColor(f.U32(a + 24) & 0xFF, (f.U32(a + 24) >> 8) & 0xFF, (f.U32(a + 24) >> 16) & 0xFF));
        q.setWidth(std::max(0, f.I32(a + 16)));
        if ((style & 0xF) == 5) q = QPen(Qt::NoPen);
        q.setCapStyle((style & 0xF00) == 0x200 ? Qt::FlatCap : (style & 0xF00) == 0x100 ? Qt::SquareCap : Qt::RoundCap);
        q.setJoinStyle((style & 0xF000) == 0x2000 ? Qt::MiterJoin : (style & 0xF000) == 0x1000 ? Qt::BevelJoin : Qt::RoundJoin);
        objects[f.U32(a + 8)] = {1, q, {}, {}};
        break;
      }
      case 39: {
        const uint32_t c = f.U32(a + 16);
        QBrush b = f.U32(a + 12) == 1 ? QBrush(Qt::NoBrush) : QBrush(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        objects[f.U32(a + 8)] = {2, {}, b, {}};
        break;
      }
      case 82: {
        QString name;
        for (int i = 0; i < 32; ++i) {
          const uint16_t c = f.U16(a + 40 + 2 * static_cast<size_t>(i));
          if (!c) break;
          name += QChar(c);
        }
        QFont q(QString::fromStdString(face(name.toStdString())));
        q.setPixelSize(std::max(1, std::abs(f.I32(a + 12))));
        q.setWeight(f.I32(a + 28) >= 700 ? QFont::Bold : QFont::Normal);
        q.setItalic(f.Data[a + 32] != 0);
        q.setHintingPreference(QFont::PreferNoHinting);
        objects[f.U32(a + 8)] = {3, {}, {}, q};
        break;
      }
      case 37: {
        const auto it = objects.find(f.U32(a + 8));
        if (it == objects.end()) break;
        if (it->second.Kind == 1) pen = it->second.Pen;
        if (it->second.Kind == 2) brush = it->second.Brush;
        if (it->second.Kind == 3) font = it->second.Font;
        break;
      }
      case 40: objects.erase(f.U32(a + 8)); break;
      case 19: fill = f.U32(a + 8) == 2 ? Qt::WindingFill : Qt::OddEvenFill; break;
      case 24: {
        const uint32_t c = f.U32(a + 8);
        text = QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
        break;
      }
      case 33: saved.emplace_back(pen, brush, font, text); p.save(); break;
      case 34:
        if (!saved.empty()) {
          std::tie(pen, brush, font, text) = saved.back();
          saved.pop_back();
          p.restore();
        }
        break;
      case 30: {
        const QRect c = f.RectAt(a + 8);
        p.setClipRect(QRect(c.topLeft(), QSize(c.right() - c.left(), c.bottom() - c.top())), Qt::IntersectClip);
        break;
      }
      case 43:
      case 42: {
        const QRect b = f.RectAt(a + 8);
        // The box leaves out its right and bottom edge.
        const QRectF inner(b.left(), b.top(), b.right() - b.left() - 1, b.bottom() - b.top() - 1);
        QPainterPath pp;
        if (r.Type == 43) pp.addRect(inner); else pp.addEllipse(inner);
        if (pen.style() == Qt::NoPen) {
          QPainterPath fillPath;
          if (r.Type == 43) fillPath.addRect(inner); else fillPath.addEllipse(inner);
          p.fillPath(fillPath, brush);
        } else {
          QPainterPath fillPath;
          if (r.Type == 43) fillPath.addRect(inner.translated(0.5, 0.5)); else fillPath.addEllipse(inner.translated(0.5, 0.5));
          p.fillPath(fillPath, brush);
          stroke(pp);
        }
        break;
      }
      case 3: case 4: case 86: case 87: {
        const bool small = r.Type >= 86;
        const std::vector<QPointF> pts = points(a + 28, f.U32(a + 24), small);
        if (pts.empty()) break;
        QPainterPath pp;
        pp.moveTo(pts[0]);
        for (size_t i = 1; i < pts.size(); ++i) pp.lineTo(pts[i]);
        if (r.Type == 3 || r.Type == 86) {
          pp.closeSubpath();
          pp.setFillRule(fill);
          p.fillPath(pp, brush);
        }
        if (pen.style() != Qt::NoPen) stroke(pp);
        break;
      }
      case 59: path = QPainterPath(); inPath = true; break;
      case 60: inPath = false; break;
      case 27:
        current = QPointF(f.I32(a + 8), f.I32(a + 12));
        if (inPath) path.moveTo(current);
        break;
      case 5: case 6: case 88: case 89: {
        const bool small = r.Type >= 88;
        const std::vector<QPointF> pts = points(a + 28, f.U32(a + 24), small);
        if (r.Type == 6 || r.Type == 89) {
          for (const QPointF& q : pts) path.lineTo(q);
        } else {
          for (size_t i = 0; i + 2 < pts.size(); i += 3) path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
        }
        break;
      }
      case 61: path.closeSubpath(); break;
      case 62: case 63: case 64: {
        path.setFillRule(fill);
        if (r.Type != 64) p.fillPath(path, brush);
        if (r.Type != 62 && pen.style() != Qt::NoPen) stroke(path);
        path = QPainterPath();
        break;
      }
      case 84: {
        const int32_t x = f.I32(a + 36), y = f.I32(a + 40);
        const uint32_t n = f.U32(a + 44), offString = f.U32(a + 48), offDx = f.U32(a + 72);
        int32_t dx = 0;
        p.setFont(font);
        p.setPen(text);
        for (uint32_t i = 0; i < n; ++i) {
          const QChar c(f.U16(a + offString + 2 * i));
          p.drawText(QPointF(x + dx, y), QString(c));
          dx += f.I32(a + offDx + 4 * i);
        }
        break;
      }
      case 81: {
        const int32_t x = f.I32(a + 24), y = f.I32(a + 28);
        const int32_t cx = f.I32(a + 72), cy = f.I32(a + 76);
        const uint32_t offBmi = f.U32(a + 48), offBits = f.U32(a + 56);
        const int32_t bw = f.I32(a + offBmi + 4), bh = f.I32(a + offBmi + 8);
        QImage img(bw, bh, QImage::Format_RGB32);
        for (int row = 0; row < bh; ++row)
          std::memcpy(img.scanLine(bh - 1 - row), f.Data.data() + a + offBits + static_cast<size_t>(row) * bw * 4,
                      static_cast<size_t>(bw) * 4);
        p.drawImage(QRect(x, y, cx, cy), img);
        break;
      }
      default: break;
    }
  }
}

}  // namespace quor::test
