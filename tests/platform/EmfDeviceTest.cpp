// The metafile device: what the GDI layer draws comes out as well-formed
// EMF records that play back to the same picture; files are replaced
// safely; the clipboard takes one payload under several types.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <filesystem>
#include <fstream>

#include "platform/Clipboard.h"
#include "platform/EmfDevice.h"
#include "platform/Gdi.h"
#include "platform/GdiFonts.h"
#include "support/EmfReader.h"
#include "support/ScratchFolder.h"
#include "support/TestFonts.h"

namespace quor {
namespace {

using test::ReadEmf;
using test::TEmfFile;

// A bit of everything the page writer draws: filled and framed boxes,
// a polygon, a polyline, a Bezier curve, an ellipse, texts in a text face
// and the music face, an image and a clipped box.
void DrawSample(TGdiDc& dc, int32_t shift) {
  // Without this the text cells would be filled with the background colour before their glyphs are
  // drawn.
  dc.SetBkMode(TRANSPARENT);
  dc.SelectPen(TGdiPen{TPenStyle::Solid, 1, 0});
  dc.SelectBrush(TGdiBrush{TBrushStyle::Solid, 0});
  dc.Rectangle(10 + shift, 10, 60 + shift, 30);
  dc.SelectBrush(TGdiBrush{TBrushStyle::Hollow, 0});
  dc.Rectangle(70 + shift, 10, 120 + shift, 40);
  const TGdiPoint tri[] = {{10 + shift, 60}, {50 + shift, 100}, {10 + shift, 100}};
  // Red, since the low byte of the colour is red. The brush stays selected, so the ellipse below
  // is filled with it too.
  dc.SelectBrush(TGdiBrush{TBrushStyle::Solid, 0x0000FF});
  dc.Polygon(tri);
  const TGdiPoint line[] = {{60 + shift, 60}, {90 + shift, 90}, {120 + shift, 60}};
  dc.Polyline(line);
  dc.Ellipse(130 + shift, 10, 170 + shift, 50);
  // The two radial points lie right and left of the centre (160, 90); run counterclockwise, this
  // is the upper half.
  dc.Arc(130 + shift, 60, 190 + shift, 120, 190 + shift, 90, 130 + shift, 90);
  TGdiFontSpec text;
  text.Face = "Arial";
  // A negative height sets the em to 20 pixels; a positive one would set the whole cell.
  text.Height = -20;
  dc.SelectFont(CreateGdiFont(text));
  dc.SetTextAlign(TA_BASELINE);
  dc.TextOut(10 + shift, 150, "Allegro");
  TGdiFontSpec music;
  music.Face = "Quorvelle B";
  music.Height = -40;
  dc.SelectFont(CreateGdiFont(music));
  dc.TextOut(150 + shift, 160, std::string(1, static_cast<char>(0xCF)));
}

// QRect takes both corners as inside, so this frame is 5292 units wide. The shift moves the x
// coordinates alone.
std::vector<uint8_t> Record(int32_t shift, QRect frame = QRect(QPoint(0, 0), QPoint(5291, 5291))) {
  // 1920 pixels over 508 mm, or 20 inches, make 96 pixels per inch.
  TEmfDevice device(QSize(1920, 1080), QSize(508, 286), frame, QSize(400, 400), 96);
  {
    // The block ends the TGdiDc first and then the painter it draws with, so painting is over
    // before Finish collects the bytes.
    QPainter painter(&device);
    TGdiDc dc(&painter);
    DrawSample(dc, shift);
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(QColor(0, 128, 0));
    painter.drawImage(QRect(200 + shift, 150, 16, 16), img);
    // Set last, as it would cut everything drawn after it. Of the 60 x 60 fill, 20 x 20 pixels
    // remain, x 250 to 269 at shift 0.
    painter.setClipRect(QRect(250 + shift, 10, 20, 20));
    painter.fillRect(QRect(240 + shift, 0, 60, 60), Qt::black);
  }
  return device.Finish();
}

// Dark pixels per band of rows.
std::vector<int> InkPerBand(const QImage& image, int band) {
  // Rounded up so that a last, partial band gets its own count: 200 rows in bands of 20 give 10,
  // 210 rows give 11.
  std::vector<int> ink((image.height() + band - 1) / band, 0);
  // The limit of 160 counts the colours too: pure red has a grey of 87, the image's green 64.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 160) ++ink[static_cast<size_t>(y / band)];
  return ink;
}

class EmfDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::UseProgramFonts(); }
};

TEST_F(EmfDevice, RecordsAreWellFormed) {
  // Neither corner is at zero and the sides differ, so a lost origin or swapped axes would show.
  const QRect frame(QPoint(100, 200), QPoint(2640, 3000));
  const std::vector<uint8_t> bytes = Record(0, frame);
  const TEmfFile f = ReadEmf(bytes);
  ASSERT_TRUE(f.Valid) << f.Error;
  EXPECT_EQ(f.Signature, kEmfSignature);
  EXPECT_EQ(f.Frame, frame);
  EXPECT_EQ(f.Bytes, bytes.size());
  EXPECT_EQ(f.Records, f.List.size());
  EXPECT_EQ(f.DevicePixels, QSize(1920, 1080));
  EXPECT_EQ(f.DeviceMm, QSize(508, 286));
  EXPECT_EQ(f.List.back().Type, EMR_EOF);
  for (uint32_t t : f.Types()) EXPECT_TRUE(test::DeviceRecordTypes().count(t)) << "record type " << t;
  for (uint32_t t : {EMR_RECTANGLE, EMR_POLYGON16, EMR_EXTTEXTOUTW, EMR_STRETCHDIBITS,
                     EMR_INTERSECTCLIPRECT, EMR_SAVEDC, EMR_RESTOREDC, EMR_CREATEPEN, EMR_DELETEOBJECT})
    EXPECT_GT(f.Count(t), 0u) << "record type " << t;
  EXPECT_TRUE(f.Faces.count("Arial"));
  EXPECT_TRUE(f.Faces.count("Quorvelle B"));
  // Every object made is deleted again; the handle table covers them.
  EXPECT_EQ(f.Count(EMR_CREATEPEN) + f.Count(EMR_CREATEBRUSHINDIRECT) + f.Count(EMR_EXTCREATEFONTINDIRECTW),
            f.Count(EMR_DELETEOBJECT));
  // A pen, a brush and a font are selected together, and EMF reserves handle 0: four slots at
  // least.
  EXPECT_GE(f.Handles, 4u);
  // The bounds hold what was drawn.
  EXPECT_LE(f.Bounds.left(), 10);
  // The image covers x 200 to 215.
  EXPECT_GE(f.Bounds.right(), 215);
}

TEST_F(EmfDevice, FarPointsUseThe32BitForms) {
  // Shifted by 40000, each x passes 32767, the largest a 16-bit point can hold.
  const TEmfFile near = ReadEmf(Record(0)), far = ReadEmf(Record(40000));
  ASSERT_TRUE(near.Valid && far.Valid);
  EXPECT_EQ(near.Count(EMR_POLYGON), 0u);
  EXPECT_GT(far.Count(EMR_POLYGON), 0u);
  EXPECT_EQ(far.Count(EMR_POLYGON16), 0u);
}

TEST_F(EmfDevice, PlaysBackToThePictureDrawnDirectly) {
  QImage direct(400, 200, QImage::Format_RGB32);
  direct.fill(Qt::white);
  {
    // These calls must stay in step with Record at shift 0, or the two pictures differ for no
    // fault of the device.
    QPainter painter(&direct);
    TGdiDc dc(&painter);
    DrawSample(dc, 0);
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(QColor(0, 128, 0));
    painter.drawImage(QRect(200, 150, 16, 16), img);
    painter.setClipRect(QRect(250, 10, 20, 20));
    painter.fillRect(QRect(240, 0, 60, 60), Qt::black);
  }
  const TEmfFile f = ReadEmf(Record(0));
  ASSERT_TRUE(f.Valid) << f.Error;
  QImage played(400, 200, QImage::Format_RGB32);
  played.fill(Qt::white);
  // The records keep the stored face names, such as Arial. The direct drawing used their
  // substitutes, so playback must map them the same way.
  test::PlayEmf(f, played, QPoint(0, 0), [](const std::string& face) { return SubstituteFace(face); });
  const std::vector<int> a = InkPerBand(direct, 20), b = InkPerBand(played, 20);
  int total = 0;
  for (int v : a) total += v;
  // Glyph edges may differ a little. With 5000 dark pixels in all, a band of 500 may be off by 50
  // + 50, an empty one by 12 + 50.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i], a[i], std::max(12, a[i] / 10) + total / 100) << "band " << i;
}

TEST_F(EmfDevice, FailedWriteKeepsTheOlderFile) {
  const std::filesystem::path dir = test::ScratchFolder() / "emf-write";
  std::filesystem::create_directories(dir);
  // A name so long that the temporary file beside it cannot be made.
  const std::filesystem::path old = dir / (std::string(245, 'a') + ".emf");
  {
    // The name has 249 bytes, within the 255 that Linux file systems usually allow, but with
    // little room for a longer one. The unnamed stream closes at the end of the statement, so the
    // text is on disk before the write.
    std::ofstream(old) << "older";
  }
  std::string error;
  EXPECT_FALSE(WriteEmfFile(old.string(), {1, 2, 3, 4}, error));
  EXPECT_FALSE(error.empty());
  std::ifstream in(old);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "older");
  // A short name in the same folder succeeds, so the failure above came from the name and not from
  // the folder.
  const std::filesystem::path fresh = dir / "page.emf";
  ASSERT_TRUE(WriteEmfFile(fresh.string(), {1, 2, 3, 4}, error)) << error;
  EXPECT_EQ(std::filesystem::file_size(fresh), 4u);
}

TEST_F(EmfDevice, ClipboardTakesOnePayloadUnderEveryType) {
  const std::vector<uint8_t> bytes = Record(0);
  ASSERT_TRUE(PutClipboardPayload(kEmfMimeTypes, bytes.data(), bytes.size()));
  // The clipboard owns this object; it must not be deleted here.
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  for (const std::string& type : kEmfMimeTypes) {
    const QByteArray got = mime->data(QString::fromStdString(type));
    // QByteArray holds char, so the bytes are turned back into uint8_t before comparing; where
    // char is signed, 0xCF would read as -49.
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), bytes) << type;
  }
}

}  // namespace
}  // namespace quor
