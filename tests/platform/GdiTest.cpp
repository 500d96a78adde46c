// The drawing context's rules, checked in the pixels of an image, and the
// fonts' substitution and metrics against the faces' own tables.
#include <gtest/gtest.h>

#include <QImage>
#include <QPageSize>
#include <QPdfWriter>
#include <QRawFont>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <vector>

#include "platform/Gdi.h"
#include "platform/GdiFonts.h"
#include "platform/Rounding.h"
#include "support/RunCommand.h"
#include "support/ScratchFolder.h"
#include "support/TestFonts.h"

namespace quor {
namespace {

struct TCanvas {
  QImage Image;
  QPainter Painter;
  TGdiDc Dc;
  TGdiDrawLog Log;
  explicit TCanvas(int w = 64, int h = 48)
      : Image(w, h, QImage::Format_RGB32), Painter((Image.fill(Qt::white), &Image)), Dc(&Painter) {
    Dc.AttachLog(&Log);
  }
  QRgb At(int x, int y) {
    Painter.end();
    QRgb c = Image.pixel(x, y);
    Painter.begin(&Image);
    return c;
  }
  // The pixels that are not white, and their bounding box.
  int Ink(QRect* box = nullptr) {
    Painter.end();
    int n = 0;
    QRect b;
    for (int y = 0; y < Image.height(); ++y) {
      for (int x = 0; x < Image.width(); ++x) {
        if (Image.pixel(x, y) != qRgb(255, 255, 255)) {
          ++n;
          b |= QRect(x, y, 1, 1);
        }
      }
    }
    Painter.begin(&Image);
    if (box) *box = b;
    return n;
  }
};

constexpr QRgb kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kGreen = 0xFF00FF00;

TEST(GdiShapes, RectangleLeavesOutRightAndBottomEdge) {
  TCanvas c;
  c.Dc.SelectBrush(BlackStockBrush());
  c.Dc.Rectangle(10, 10, 20, 13);
  QRect box;
  EXPECT_EQ(c.Ink(&box), 30);
  EXPECT_EQ(box, QRect(10, 10, 10, 3));
  ASSERT_EQ(c.Log.Entries.size(), 1u);
  EXPECT_EQ(c.Log.Entries[0].Args, (std::vector<int32_t>{10, 10, 20, 13}));
}

TEST(GdiShapes, PenOutlinesAndBrushFills) {
  TCanvas c;
  c.Dc.SelectPen({TPenStyle::Solid, 1, Rgb(0, 255, 0)});
  c.Dc.SelectBrush(BlackStockBrush());
  c.Dc.Rectangle(10, 10, 20, 16);
  EXPECT_EQ(c.At(10, 10), kGreen);
  EXPECT_EQ(c.At(19, 15), kGreen);
  EXPECT_EQ(c.At(15, 12), kBlack);
  EXPECT_EQ(c.At(20, 12), kWhite);
}

TEST(GdiShapes, LinesLeaveOutTheirEndPixel) {
  struct {
    int x0, y0, x1, y1, inkCount;
  } rows[] = {{5, 5, 15, 5, 10}, {5, 5, 5, 15, 10}, {15, 5, 5, 5, 10}, {2, 2, 12, 12, 10}};
  for (const auto& r : rows) {
    TCanvas c;
    c.Dc.MoveTo(r.x0, r.y0);
    c.Dc.LineTo(r.x1, r.y1);
    EXPECT_EQ(c.At(r.x0, r.y0), kBlack) << r.x0 << "," << r.y0;
    EXPECT_EQ(c.At(r.x1, r.y1), kWhite) << r.x1 << "," << r.y1;
    EXPECT_EQ(c.Ink(), r.inkCount);
    EXPECT_EQ(c.Dc.CurrentPosition(), (TGdiPoint{r.x1, r.y1}));
  }
}

TEST(GdiShapes, ClosedPolygonOutlineAndFill) {
  TCanvas c;
  c.Dc.SelectBrush(BlackStockBrush());
  TGdiPoint square[] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  c.Dc.Polygon(square);
  QRect box;
  c.Ink(&box);
  EXPECT_EQ(box, QRect(10, 10, 11, 11));  // the outline has no end pixel to leave out
  c.Dc.SelectPen(NullStockPen());
  TCanvas f;
  f.Dc.SelectPen(NullStockPen());
  f.Dc.SelectBrush(BlackStockBrush());
  f.Dc.Polygon(square);
  EXPECT_EQ(f.Ink(&box), 100);
  EXPECT_EQ(box, QRect(10, 10, 10, 10));
}

TEST(GdiShapes, WindowOriginShiftsEverything) {
  TCanvas c;
  c.Dc.SelectBrush(BlackStockBrush());
  EXPECT_EQ(c.Dc.SetWindowOrg(10, 5), (TGdiPoint{0, 0}));
  c.Dc.Rectangle(10, 5, 12, 7);
  QRect box;
  c.Ink(&box);
  EXPECT_EQ(box, QRect(0, 0, 2, 2));
}

TEST(GdiShapes, ArcRunsCounterClockwiseBetweenRadialPoints) {
  // The upper half from the right end to the left end; clockwise the lower.
  for (int dir : {AD_COUNTERCLOCKWISE, AD_CLOCKWISE}) {
    TCanvas c;
    c.Dc.SetArcDirection(dir);
    c.Dc.Arc(10, 10, 51, 31, 60, 20, 0, 20);
    QRect box;
    ASSERT_GT(c.Ink(&box), 40);
    if (dir == AD_COUNTERCLOCKWISE) {
      EXPECT_EQ(box.top(), 10);
      EXPECT_LE(box.bottom(), 21);
    } else {
      EXPECT_GE(box.top(), 19);
      EXPECT_EQ(box.bottom(), 30);
    }
    EXPECT_EQ(box.left(), 10);
    EXPECT_EQ(box.right(), 50);
  }
}

TEST(GdiShapes, PolylineAndArcToMoveAlong) {
  TCanvas c;
  TGdiPoint zigzag[] = {{10, 10}, {20, 10}, {20, 20}};
  c.Dc.Polyline(zigzag);
  EXPECT_EQ(c.At(20, 10), kBlack);  // a corner is drawn by the next segment
  EXPECT_EQ(c.At(20, 19), kBlack);
  EXPECT_EQ(c.At(20, 20), kWhite);  // the last end pixel is left out
  EXPECT_EQ(c.Log.Of("Polyline")[0]->Args, (std::vector<int32_t>{10, 10, 20, 10, 20, 20}));
  // ArcTo: a line from the current position to the arc's start, then the
  // arc; its end becomes the current position.
  TCanvas a;
  a.Dc.MoveTo(0, 30);
  a.Dc.ArcTo(10, 20, 31, 41, 40, 30, 0, 30);  // upper half, right to left
  EXPECT_EQ(a.At(5, 30), kBlack);  // the line towards the right end at (30, 30)
  TGdiPoint end = a.Dc.CurrentPosition();
  EXPECT_NEAR(end.X, 10, 1);
  EXPECT_NEAR(end.Y, 30, 1);
  QRect box;
  a.Ink(&box);
  EXPECT_EQ(box.top(), 20);
}

// One-pixel lines on a plain image are written into its pixels directly;
// through the painter (here: a clipped painter) they give the same pixels,
// also past the image's edges and with the window origin moved.
TEST(GdiShapes, OnePixelLinesDirectAndThroughThePainterAgree) {
  TCanvas direct, painted;
  painted.Painter.setClipRect(painted.Image.rect());
  for (TCanvas* c : {&direct, &painted}) {
    c->Dc.SetWindowOrg(3, -2);
    c->Dc.SelectPen({TPenStyle::Solid, 1, Rgb(200, 0, 0)});
    c->Dc.SelectBrush(HollowStockBrush());
    const TGdiPoint line[] = {{-5, 10}, {20, 14}, {21, 14}, {40, 30}, {40, 60}, {70, 61}};
    c->Dc.Polyline(line);
    const TGdiPoint shape[] = {{10, 20}, {30, 5}, {50, 40}};
    c->Dc.Polygon(shape);
    const TGdiPoint dot[] = {{12, 12}, {12, 12}};
    c->Dc.Polygon(dot);
  }
  EXPECT_GT(direct.Ink(), 100);
  painted.Painter.end();
  EXPECT_EQ(direct.Image, painted.Image);
  EXPECT_EQ(direct.Image.pixel(12 - 3, 12 + 2), qRgb(200, 0, 0));
}

// Bars, slanted lines, outlines of many points and fills that cover each
// other, in two colours and under two window origins, on a 2 x 1 inch PDF
// page at 600 dpi; answers the page as pdftoppm shows it at 150 dpi.
QImage PdfScene(const std::string& name, bool batched) {
  const std::filesystem::path path = test::ScratchFolder() / (name + ".pdf");
  {
    QPdfWriter pdf(QString::fromStdString(path.string()));
    pdf.setResolution(600);
    pdf.setPageSize(QPageSize(QSizeF(2, 1), QPageSize::Inch));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&pdf);
    TGdiDc dc(&painter);
    std::optional<TGdiBatch> batch;
    if (batched) batch.emplace(dc);
    const TColorRef red = Rgb(220, 0, 0);
    dc.SelectPen(BlackStockPen());
    dc.SelectBrush(BlackStockBrush());
    // Staff lines and stems, then a white box over part of them, then a
    // slanted line across the box.
    for (int32_t y = 40; y < 400; y += 37) {
      dc.MoveTo(20, y);
      dc.LineTo(560, y);
    }
    for (int32_t x = 40; x < 560; x += 45) dc.Rectangle(x, 30, x + 3, 420);
    dc.SelectPen(NullStockPen());
    dc.SelectBrush(WhiteStockBrush());
    dc.Rectangle(150, 100, 420, 300);
    dc.SelectPen(BlackStockPen());
    dc.MoveTo(100, 80);
    dc.LineTo(500, 330);
    // Under another origin: an outline of many points, filled red, a black
    // curve over it and a red bar over the curve.
    dc.SetWindowOrg(-600, 0);
    std::vector<TGdiPoint> ring, curve;
    for (int i = 0; i < 240; ++i) {
      const double a = 2 * std::numbers::pi * i / 240;
      ring.push_back({RoundEven32(250 + 180 * std::cos(a)), RoundEven32(250 + 160 * std::sin(a))});
    }
    for (int x = 0; x <= 560; x += 3) curve.push_back({x, RoundEven32(100 + 0.002 * (x - 280) * (x - 280))});
    dc.SelectPen({TPenStyle::Solid, 1, red});
    dc.SelectBrush({TBrushStyle::Solid, red});
    dc.Polygon(ring);
    dc.SelectPen(BlackStockPen());
    dc.Polyline(curve);
    dc.SelectPen(NullStockPen());
    dc.Rectangle(200, 90, 320, 110);
    dc.SelectPen({TPenStyle::Solid, 1, red});
    dc.MoveTo(100, 500);
    dc.LineTo(500, 500);
  }
  const std::filesystem::path out = test::ScratchFolder() / name;
  const test::TRun run = test::RunCommand("pdftoppm -r 150 -gray -singlefile '" + path.string() + "' '" + out.string() + "'");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  return QImage(QString::fromStdString(out.string() + ".pgm"));
}

// Batched, a PDF page shows what it shows drawn shape by shape: the order
// of the colours holds and no shape strays.
TEST(GdiShapes, PdfBatchShowsWhatEachShapeShows) {
  const QImage plain = PdfScene("plain", false), batched = PdfScene("batched", true);
  ASSERT_EQ(plain.size(), QSize(300, 150));
  ASSERT_EQ(batched.size(), plain.size());
  int64_t ink = 0, differ = 0;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x) {
      const int a = qGray(plain.pixel(x, y)), b = qGray(batched.pixel(x, y));
      ink += a < 128;
      differ += std::abs(a - b) > 64;
    }
  EXPECT_GT(ink, 1500);
  EXPECT_LE(differ, plain.width() * plain.height() / 200) << differ;
  // The white box stays white where no later line crosses it; the red bar
  // lies over the black curve.
  EXPECT_GT(qGray(batched.pixel(60, 60)), 230);
  EXPECT_EQ(qGray(batched.pixel(215, 25)), qGray(plain.pixel(215, 25)));
  EXPECT_GT(qGray(batched.pixel(215, 25)), 40);
}

TEST(GdiShapes, EllipseKeepsInsideItsBox) {
  TCanvas c;
  c.Dc.SelectBrush(HollowStockBrush());
  c.Dc.Ellipse(10, 10, 30, 20);
  QRect box;
  c.Ink(&box);
  EXPECT_EQ(box, QRect(10, 10, 20, 10));
  EXPECT_EQ(c.At(20, 15), kWhite);  // hollow
}

TEST(GdiShapes, WidePensAreRoundAndCentred) {
  TCanvas c;
  c.Dc.SelectPen({TPenStyle::Solid, 5, 0});
  c.Dc.MoveTo(20, 20);
  c.Dc.LineTo(40, 20);
  QRect box;
  c.Ink(&box);
  EXPECT_EQ(box.top(), 18);
  EXPECT_EQ(box.bottom(), 22);
  EXPECT_LT(box.left(), 20);  // the round cap reaches past the start
  EXPECT_EQ(c.At(box.left(), 18), kWhite);  // but not at its corners
}

class GdiFonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::UseProgramFonts(); }
};

// The face's own tables, read with Qt's raw font.
struct TFaceTables {
  double Upem, WinAscent, WinDescent, AvgWidth;
};
TFaceTables TablesOf(const QRawFont& raw) {
  QByteArray os2 = raw.fontTable("OS/2");
  auto be16 = [&](int at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(os2[at]) << 8) | static_cast<uint8_t>(os2[at + 1]));
  };
  return {raw.unitsPerEm(), static_cast<double>(be16(74)), static_cast<double>(be16(76)),
          static_cast<double>(static_cast<int16_t>(be16(2)))};
}

TEST_F(GdiFonts, StoredNamesStandForFreeFaces) {
  struct {
    const char* stored;
    const char* family;
  } rows[] = {{"Arial", "Liberation Sans"},
              {"Tahoma", "DejaVu Sans"},
              {"Small Fonts", "DejaVu Sans"},
              {"Lucida Console", "DejaVu Sans Mono"},
              {"Times New Roman", "Liberation Serif"}};
  for (const auto& r : rows) {
    TGdiFontRef f = CreateGdiFont({-12, 400, false, false, false, r.stored});
    EXPECT_EQ(f->Family, r.family) << r.stored;
    EXPECT_EQ(f->Spec.Face, r.stored);
  }
  TGdiFontRef bold = CreateGdiFont({-12, 700, true, false, false, "Arial"});
  EXPECT_GE(bold->Raw.weight(), 600);
  EXPECT_NE(bold->Raw.style(), QFont::StyleNormal);
}

TEST_F(GdiFonts, HeightSignChoosesCellOrEm) {
  for (int32_t h : {-7, -13, -16, 9, 13, 24, 70}) {
    TGdiFontRef f = CreateGdiFont({h, 400, false, false, false, "Arial"});
    TFaceTables t = TablesOf(f->Raw);
    double cell = t.WinAscent + t.WinDescent;
    double em = h < 0 ? -h : h * t.Upem / cell;
    EXPECT_DOUBLE_EQ(f->Em, em) << h;
    EXPECT_DOUBLE_EQ(f->Raw.pixelSize(), em);
    EXPECT_EQ(f->CellHeight, RoundEven32(em * cell / t.Upem)) << h;
    if (h > 0) EXPECT_EQ(f->CellHeight, h);
    EXPECT_EQ(f->InternalLeading, f->CellHeight - RoundEven32(em));
    EXPECT_EQ(f->AveCharWidth, RoundEven32(t.AvgWidth * em / t.Upem));
  }
}

TEST_F(GdiFonts, TextExtentSumsUnhintedAdvances) {
  TGdiFontRef f = CreateGdiFont({-13, 400, false, false, false, "Arial"});
  auto [w, h] = f->TextExtent("Allegro");
  double sum = 0;
  for (char ch : std::string("Allegro")) {
    quint32 g = 0;
    int n = 1;
    QChar c(ch);
    f->Raw.glyphIndexesForChars(&c, 1, &g, &n);
    QPointF a;
    f->Raw.advancesForGlyphIndexes(&g, &a, 1, QRawFont::UseDesignMetrics);
    sum += a.x();
  }
  EXPECT_EQ(w, RoundEven32(sum));
  EXPECT_EQ(h, f->CellHeight);
  // One glyph per byte: no ligature or kerning shortens "ff" or "AV".
  EXPECT_EQ(f->TextExtent("AV").first, RoundEven32(f->AdvanceOfByte('A') + f->AdvanceOfByte('V')));
  EXPECT_EQ(f->TextExtent("").first, 0);
}

TEST_F(GdiFonts, TextOutDrawsAtTopOrBaseline) {
  TGdiFontRef f = CreateGdiFont({-20, 400, false, false, false, "Arial"});
  for (uint32_t align : {TA_TOP, TA_BASELINE}) {
    TCanvas c(80, 60);
    c.Dc.SetBkMode(TRANSPARENT);
    c.Dc.SelectFont(f);
    c.Dc.SetTextAlign(align);
    c.Dc.TextOut(10, 30, "H");
    QRect box;
    ASSERT_GT(c.Ink(&box), 10);
    int baseline = align == TA_BASELINE ? 30 : 30 + f->Ascent;
    EXPECT_NEAR(box.bottom() + 1, baseline, 1) << align;
    EXPECT_NEAR(box.left(), 10 + 1, 2);
  }
  // Centred and right-aligned texts end where they are asked to.
  TCanvas c(80, 60);
  c.Dc.SetBkMode(TRANSPARENT);
  c.Dc.SelectFont(f);
  c.Dc.SetTextAlign(TA_RIGHT | TA_BASELINE);
  c.Dc.TextOut(70, 30, "HH");
  QRect box;
  c.Ink(&box);
  EXPECT_NEAR(box.right(), 69, 2);
}

TEST_F(GdiFonts, UnderlineIsALine) {
  TGdiFontRef plain = CreateGdiFont({-20, 400, false, false, false, "Arial"});
  TGdiFontRef under = CreateGdiFont({-20, 400, false, true, false, "Arial"});
  TCanvas a(80, 60), b(80, 60);
  for (auto* c : {&a, &b}) {
    c->Dc.SetBkMode(TRANSPARENT);
    c->Dc.SetTextAlign(TA_BASELINE);
  }
  a.Dc.SelectFont(plain);
  b.Dc.SelectFont(under);
  a.Dc.TextOut(10, 30, "ab");
  b.Dc.TextOut(10, 30, "ab");
  QRect ba, bb;
  a.Ink(&ba);
  b.Ink(&bb);
  EXPECT_GT(bb.bottom(), ba.bottom());
  EXPECT_EQ(bb.left(), 10);
}

TEST_F(GdiFonts, OpaqueBackgroundFillsTheCell) {
  TGdiFontRef f = CreateGdiFont({-20, 400, false, false, false, "Arial"});
  TCanvas c(80, 60);
  c.Dc.SetBkColor(Rgb(0, 0, 255));
  c.Dc.SelectFont(f);
  c.Dc.TextOut(10, 10, "i");
  EXPECT_EQ(c.At(10, 10), 0xFF0000FFu);
  EXPECT_EQ(c.At(10, 10 + f->CellHeight - 1), 0xFF0000FFu);
  EXPECT_EQ(c.At(10, 10 + f->CellHeight), kWhite);
}

}  // namespace
}  // namespace quor
