// An enhanced metafile (.emf) recorder: a paint device whose engine turns
// what QPainter draws into EMF records (pens, brushes and fonts made,
// selected and deleted; polygons, polylines, Bezier paths, rectangles,
// ellipses, text by face name, images as stretched DIBs, clip rectangles,
// saved and restored states), kept in a byte buffer. Coordinates are the
// reference device's pixels; the frame says, in 0.01 mm, which part of the
// page the metafile shows.
#pragma once
#include <QPaintDevice>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QColor;

namespace quor {

// Record types the device writes.
enum : uint32_t {
  EMR_HEADER = 1,
  EMR_POLYGON = 3,
  EMR_POLYLINE = 4,
  EMR_POLYBEZIERTO = 5,
  EMR_POLYLINETO = 6,
  EMR_EOF = 14,
  EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19,
  EMR_SETTEXTALIGN = 22,
  EMR_SETTEXTCOLOR = 24,
  EMR_MOVETOEX = 27,
  EMR_INTERSECTCLIPRECT = 30,
  EMR_SAVEDC = 33,
  EMR_RESTOREDC = 34,
  EMR_SELECTOBJECT = 37,
  EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39,
  EMR_DELETEOBJECT = 40,
  EMR_ELLIPSE = 42,
  EMR_RECTANGLE = 43,
  EMR_BEGINPATH = 59,
  EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61,
  EMR_FILLPATH = 62,
  EMR_STROKEANDFILLPATH = 63,
  EMR_STROKEPATH = 64,
  EMR_STRETCHDIBITS = 81,
  EMR_EXTCREATEFONTINDIRECTW = 82,
  EMR_EXTTEXTOUTW = 84,
  EMR_POLYGON16 = 86,
  EMR_POLYLINE16 = 87,
  EMR_POLYBEZIERTO16 = 88,
  EMR_POLYLINETO16 = 89,
};
// The " EMF" signature of the header.
constexpr uint32_t kEmfSignature = 0x464D4520;
// The media types the program puts an enhanced metafile on the clipboard under.
inline const std::vector<std::string> kEmfMimeTypes = {"image/emf", "image/x-emf"};

class TEmfPaintEngine;

class TEmfDevice : public QPaintDevice {
 public:
  // reference: the reference device's size in pixels and in millimetres;
  // frame: the picture's frame in 0.01 mm; canvas: the drawing area in
  // reference pixels; dpi: the logical resolution fonts in points use.
  TEmfDevice(QSize referencePixels, QSize referenceMillimetres, QRect frame, QSize canvas, int dpi);
  ~TEmfDevice() override;
  TEmfDevice(const TEmfDevice&) = delete;
  TEmfDevice& operator=(const TEmfDevice&) = delete;

  QPaintEngine* paintEngine() const override;

  // Ends the recording (the painter must be done) and answers the whole
  // metafile; later calls answer the same bytes.
  const std::vector<uint8_t>& Finish();

  // One run of text in a face by name (not embedded): the characters, the
  // advance of each in pixels, the em height in pixels, the baseline's
  // left point in painter coordinates. The page writer's text goes here so
  // that the metafile keeps characters, not glyph indexes.
  void DrawTextRun(const QPointF& baseline, const std::string& face, double em, int32_t weight, bool italic,
                   bool underline, bool strikeOut, const QString& text, const std::vector<double>& advances,
                   const QColor& colour);

 protected:
  int metric(PaintDeviceMetric metric) const override;

 private:
  QSize refPixels_, refMm_, canvas_;
  int dpi_;
  std::unique_ptr<TEmfPaintEngine> engine_;
};

// The engine's type, as QPaintEngine::type() answers it.
constexpr int kEmfEngineType = 61;  // QPaintEngine::User + 11

// Writes the bytes to path through a temporary file renamed over it; on
// failure the file at path is left as it was and error tells why.
bool WriteEmfFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace quor
