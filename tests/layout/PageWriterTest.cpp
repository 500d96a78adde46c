// The page writer's primitives, checked in the draw log's device integers
// and in the pixels of the image they land on.
#include <QPdfWriter>

#include <filesystem>
#include <stdexcept>

#include "LayoutFixture.h"
#include "layout/OutputWriter.h"
#include "platform/DebugTrace.h"
#include "platform/Rounding.h"
#include "support/TestEnv.h"

namespace quor {
namespace {

using test::TWriterCanvas;
using LayoutTestPW = test::LayoutTest;
using Args = std::vector<int32_t>;

// The widths fit a class of n units times the scale, rounded half to even and never below 1. At
// 6.25, class 2 gives 12.5 and so 12, class 3 gives 18.75 and so 19. Class 0 fits half a unit:
// 3.125 becomes 3, and at scale 1 the minimum of 1 applies.
TEST_F(LayoutTestPW, LineClassesFollowTheScale) {
  struct {
    double scale;
    std::array<int32_t, 4> widths;
  } rows[] = {{0.4, {1, 1, 1, 1}}, {1.0, {1, 1, 2, 3}}, {2.0, {1, 2, 4, 6}}, {6.25, {3, 6, 12, 19}}};
  for (const auto& r : rows) {
    TWriterCanvas c(r.scale);
    EXPECT_EQ(c.Writer.LineWidth, r.widths) << r.scale;
    EXPECT_EQ(c.Writer.ThickPen->Width, r.widths[1]);
  }
}

// The first and third rows pass their ends in reverse, yet the logged shapes run left to right and
// top to bottom, so the ends are put in order before drawing. A rectangle leaves out its right and
// bottom edge, while the slanted polygon inks its edge pixels: x 10 to 39 is 30 pixels wide.
TEST_F(LayoutTestPW, ThickLinesByDirectionAndWidth) {
  struct {
    const char* name;
    int32_t x1, y1, x2, y2, cls;
    const char* op;
    Args args;
    QRect ink;
  } rows[] = {
      // Width 1: a one-pixel line that leaves out its end pixel.
      {"horizontal w1", 30, 20, 10, 20, 1, "LineTo", {30, 20}, QRect(10, 20, 20, 1)},
      // Width 3: a filled rectangle 3 pixels high whose top is the line's y.
      {"horizontal w3", 10, 20, 30, 20, 3, "Rectangle", {10, 20, 30, 23}, QRect(10, 20, 20, 3)},
      {"vertical w2", 40, 50, 40, 10, 2, "Rectangle", {40, 10, 42, 50}, QRect(40, 10, 2, 40)},
      // Slanted: the end lies one pixel left of the scaled end x.
      {"slanted w3", 10, 10, 40, 20, 3, "Polygon", {10, 10, 10, 13, 39, 23, 39, 20}, QRect(10, 10, 30, 14)},
  };
  for (const auto& r : rows) {
    TWriterCanvas c;
    c.Writer.DrawThickLine(r.x1, r.y1, r.x2, r.y2, r.cls);
    auto ops = c.Log.Of(r.op);
    ASSERT_EQ(ops.size(), 1u) << r.name;
    EXPECT_EQ(ops[0]->Args, r.args) << r.name;
    // The log check looks at one kind of operation; the ink box covers whatever else was drawn, so
    // a stray stroke outside the shape fails here.
    QRect box;
    c.Ink(&box);
    EXPECT_EQ(box, r.ink) << r.name;
  }
}

TEST_F(LayoutTestPW, ReducedModeNarrowsLines) {
  // 3 pixels become round(2.25) = 2, 2 pixels round(1.5) = 2; never below 1.
  struct {
    double scale;
    int32_t cls, width;
  } rows[] = {{1.0, 3, 2}, {1.0, 2, 2}, {0.4, 3, 1}, {2.0, 3, 4}};
  // In the last row 3 units are 6 pixels at scale 2, and three quarters of that is 4.5, which
  // rounds to the even 4.
  for (const auto& r : rows) {
    TWriterCanvas c(r.scale);
    // Reduced is set after the scale, and the next line drawn must already be narrower without
    // another SetScale.
    c.Writer.Reduced = 1;
    c.Writer.DrawThickLine(10, 10, 50, 10, r.cls);
    QRect box;
    c.Ink(&box);
    EXPECT_EQ(box.height(), r.width) << r.scale << " class " << r.cls;
  }
}

// The line covers x 20 to 59 and y 20 to 25. Its first and last pixels are green and (60, 22), the
// first pixel past the end, stays white, so the green border lies within the line's own rectangle
// and selecting it does not make it larger.
TEST_F(LayoutTestPW, SelectedThickLineIsGreenAroundBlack) {
  TWriterCanvas c(2.0);
  c.Writer.SetColorMode(1);
  c.Writer.DrawThickLine(10, 10, 30, 10, 3);  // 40 x 6 pixels at (20, 20)
  const QImage& img = c.Done();
  EXPECT_EQ(img.pixel(20, 20), qRgb(0, 255, 0));
  EXPECT_EQ(img.pixel(59, 25), qRgb(0, 255, 0));
  EXPECT_EQ(img.pixel(30, 22), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(60, 22), qRgb(255, 255, 255));
}

// The limit lies between heights 1 and 2: y 10 to 11 must become a MoveTo and LineTo along the top
// edge, y 10 to 12 is a rectangle again.
TEST_F(LayoutTestPW, BoxOfOnePixelHeightIsALine) {
  TWriterCanvas c;
  c.Writer.DrawBox({10, 10, 30, 11}, WhiteStockBrush());
  EXPECT_TRUE(c.Log.Of("Rectangle").empty());
  ASSERT_EQ(c.Log.Of("LineTo").size(), 1u);
  EXPECT_EQ(c.Log.Of("MoveTo")[0]->Args, (Args{10, 10}));
  EXPECT_EQ(c.Log.Of("LineTo")[0]->Args, (Args{30, 10}));
  TWriterCanvas d;
  d.Writer.DrawBox({10, 10, 30, 12}, WhiteStockBrush());
  EXPECT_EQ(d.Log.Of("Rectangle").size(), 1u);
}

// Each polygon keeps the scaled beam line as one long side and puts the other 5 pixels away, which
// is t less LineWidth[0]. With 1, 1 the left end runs from y 40 down to 45; with 0, 0 it runs from
// y 80 up to 75.
TEST_F(LayoutTestPW, BeamHangsBelowOrStandsAbove) {
  TWriterCanvas c(2.0);  // t = 6, LineWidth[0] = 1
  c.Writer.DrawBeam({10, 20}, {30, 10}, 1, 1);
  c.Writer.DrawBeam({10, 40}, {30, 30}, 0, 0);
  auto polys = c.Log.Of("Polygon");
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(polys[0]->Args, (Args{20, 40, 20, 45, 60, 25, 60, 20}));
  EXPECT_EQ(polys[1]->Args, (Args{20, 75, 20, 80, 60, 60, 60, 55}));
}

// The four shifts belong to x1, y1, x2 and y2 and are added before scaling. The left end is 9.6 x
// 2 = 19.2, so 19; shifting after scaling would give 19.6 and so 20. The right end is 40.5, which
// rounds to the even 40.
TEST_F(LayoutTestPW, ShiftsApplyToTheirPoints) {
  TWriterCanvas c(2.0);
  DrawShift = {-0.4, 0, 0.25, 0};
  c.Writer.DrawThickLine(10, 10, 20, 10, 3);
  // The shift is kept outside the writer, so it is cleared here before it can move later drawing.
  DrawShift = {};
  EXPECT_EQ(c.Log.Of("Rectangle")[0]->Args, (Args{RoundEven32(9.6 * 2), 20, RoundEven32(20.25 * 2), 26}));
}

TEST_F(LayoutTestPW, ColourModes) {
  TWriterCanvas c;
  struct {
    int32_t mode;
    TGdiPen pen;
    TGdiBrush brush;
    TColorRef text;
  } rows[] = {{1, SelectionPen, SelectionBrush, SelectionColor},
              {2, RedPen, BlackStockBrush(), Rgb(255, 0, 0)},
              {3, YellowPen, SelectionBrush, Rgb(255, 255, 0)},
              {0, *c.Writer.BlackPen, BlackStockBrush(), 0}};
  // Mode 0 comes last, so it has to bring back black from a coloured state and not merely keep the
  // initial one.
  for (const auto& r : rows) {
    c.Writer.SetColorMode(r.mode);
    EXPECT_EQ(c.Writer.CurrentPen, r.pen) << r.mode;
    EXPECT_EQ(c.Writer.CurrentBrush, r.brush) << r.mode;
    EXPECT_EQ(c.Dc.TextColor(), r.text) << r.mode;
  }
  // Any other mode changes nothing.
  c.Writer.SetColorMode(3);
  // The writer is in mode 3 at this point, so an unknown mode that fell back to black would show
  // in all three checks.
  c.Writer.SetColorMode(7);
  EXPECT_EQ(c.Writer.CurrentPen, YellowPen);
  EXPECT_EQ(c.Writer.CurrentBrush, SelectionBrush);
  EXPECT_EQ(c.Dc.TextColor(), Rgb(255, 255, 0));
}

TEST_F(LayoutTestPW, TextFontIndexIsClamped) {
  TWriterCanvas c;
  ASSERT_EQ(c.Writer.Fonts.Count(), 13);
  // The fourth argument is the font index: 40 is cut to 12, the last of the 13 entries, and -5 is
  // raised to 0.
  c.Writer.DrawText(10, 20, 0, 40, "Allegro");
  c.Writer.DrawText(10, 50, 0, -5, "Allegro");
  auto texts = c.Log.Of("TextOut");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->Font, c.Writer.Fonts.FontInfo(12).Font);
  EXPECT_EQ(texts[1]->Font, c.Writer.Fonts.FontInfo(0).Font);
  // y is the top of the letters: the cell starts the internal leading above.
  EXPECT_EQ(texts[0]->Args, (Args{10, 20 - c.Writer.Fonts.FontInfo(12).InternalLeading}));
  EXPECT_EQ(texts[0]->TextAlign, TA_LEFT | TA_TOP);
  // The music font is selected again afterwards.
  EXPECT_EQ(c.Dc.Font(), c.Writer.MusicFont);
  // Text drawing aligns to the top of the cell, so the baseline alignment has to be put back along
  // with the music font, or glyphs drawn next would sit at the wrong height.
  EXPECT_EQ(c.Dc.TextAlign(), TA_BASELINE);
}

TEST_F(LayoutTestPW, TextWithoutFontsDrawsNothing) {
  TWriterCanvas c;
  TSongFontInformation none;
  c.Writer.FreeGdiObjects();
  // With an empty table the writer has no text font to select. Both calls below must then return
  // without a logged text and without a pixel.
  c.Writer.SetScale(none, 1.0);
  c.Writer.DrawText(10, 20, 1, 0, "Allegro");
  c.Writer.DrawNumber(10, 20, true, "5");
  EXPECT_TRUE(c.Log.Of("TextOut").empty());
  EXPECT_EQ(c.Ink(), 0);
}

TEST_F(LayoutTestPW, TextsInAsciiAndBeyond) {
  // Centred and right-aligned texts, and a UTF-8 title drawn as 1252 bytes.
  TWriterCanvas c;
  c.Writer.DrawText(100, 20, 1, 3, "Menuett");
  c.Writer.DrawText(100, 50, 3, 3, "Für Elise");
  auto texts = c.Log.Of("TextOut");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->TextAlign, TA_CENTER | TA_TOP);
  EXPECT_EQ(texts[1]->TextAlign, TA_RIGHT | TA_TOP);
  // The draw log holds the converted bytes: the two UTF-8 bytes of the u umlaut have become the
  // single byte FC.
  EXPECT_EQ(texts[1]->Text, "F\xFCr Elise");
  QRect box;
  c.Ink(&box);
  // The right-aligned title is the widest: it starts its width left of 100.
  int32_t w = TextExtent(*c.Writer.Fonts.FontInfo(3).Font, "Für Elise").first;
  EXPECT_NEAR(box.left(), 100 - w, 2);
  // The right-aligned title ends at 100, so the centred one alone reaches past it, by half its
  // width.
  EXPECT_LE(box.right(), 100 + TextExtent(*c.Writer.Fonts.FontInfo(3).Font, "Menuett").first / 2);
}

// The reduced number font is two thirds of song font 9 and is kept between draws. A height of 15
// gives 10; after the change to 30 the kept font must be dropped, and the next DrawNumber makes
// one of height 20.
TEST_F(LayoutTestPW, ReducedNumberFontFollowsSongFont9) {
  TWriterCanvas c;
  BuildGlobalFonts(c.Table);
  c.Writer.DrawNumber(50, 50, true, "3");
  TGdiFontRef first = c.Writer.ReducedNumberFont;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Spec.Height, RoundEven32(15 * 2.0 / 3.0));
  EXPECT_EQ(c.Log.Of("TextOut").back()->Args,
            (Args{50, 50 - RoundEven32(c.Writer.Fonts.FontInfo(9).InternalLeading * 2.0 / 3.0)}));
  c.Table.FontTable[9].LogFont.Height = 30;
  // This call takes no writer, yet it has to change the global list and also clear the font kept
  // in c.Writer, or numbers would go on being drawn at the old size.
  UpdateSongFont(9, c.Table);
  EXPECT_FALSE(c.Writer.ReducedNumberFont);
  EXPECT_EQ(GlobalFontList->FontInfo(9).Font->Spec.Height, 30);
  c.Writer.DrawNumber(50, 50, true, "3");
  ASSERT_TRUE(c.Writer.ReducedNumberFont);
  EXPECT_EQ(c.Writer.ReducedNumberFont->Spec.Height, 20);
  // A new font kind appends an entry to both lists.
  c.Table.FontTable.push_back(c.Table.FontTable[0]);
  // Index 13 is one past the old last entry, so the table has to grow before this call.
  UpdateSongFont(13, c.Table);
  EXPECT_EQ(GlobalFontList->Count(), 14);
  EXPECT_EQ(c.Writer.Fonts.Count(), 14);
  FreeGlobalFonts();
}

TEST_F(LayoutTestPW, DefaultKindsMeasureAsTheirFace) {
  TSongFontInformation t = test::DefaultFontTable();
  BuildGlobalFonts(t);
  ASSERT_EQ(GlobalFontList->Count(), 13);
  for (int32_t n = 0; n < 13; ++n) {
    const TFontInfo& f = GlobalFontList->FontInfo(n);
    EXPECT_EQ(f.Font->Family, "Liberation Sans");
    EXPECT_EQ(f.Font->CellHeight, t.FontTable[static_cast<size_t>(n)].LogFont.Height);
    // The face's own tables: em = cell x unitsPerEm / (winAscent + winDescent).
    QByteArray os2 = f.Font->Raw.fontTable("OS/2");
    // OS/2 fields are big-endian. The casts to uint8_t matter because char may be signed, and a
    // byte of 0x80 or more would otherwise spread its sign bits over the high byte.
    auto be16 = [&](int at) {
      return static_cast<uint16_t>((static_cast<uint8_t>(os2[at]) << 8) | static_cast<uint8_t>(os2[at + 1]));
    };
    double upem = f.Font->Raw.unitsPerEm();
    double em = f.Font->CellHeight * upem / (be16(74) + be16(76));
    EXPECT_EQ(f.InternalLeading, f.Font->CellHeight - RoundEven32(em)) << n;
    // The average width is a signed field in font units, hence the cast to int16_t before it is
    // scaled by em / upem.
    EXPECT_EQ(f.AveCharWidth, RoundEven32(static_cast<int16_t>(be16(2)) * em / upem)) << n;
    EXPECT_EQ(TextExtent(*f.Font, "").second, f.Font->CellHeight);
  }
  EXPECT_EQ(GlobalMusicFont->Em, 70.0);
  // 0.75 x 70 is 52.5, which rounds to the even 52.
  EXPECT_EQ(GlobalReducedMusicFont->Spec.Height, RoundEven32(0.75 * 70));
  FreeGlobalFonts();
  EXPECT_EQ(GlobalFontList->Count(), 0);
}

// Freeing drops the pens and fonts but leaves the 13 entries in place. This differs from
// FreeGlobalFonts, after which the global list counts 0.
TEST_F(LayoutTestPW, FreeGdiObjectsKeepsEntriesWithoutFonts) {
  TWriterCanvas c;
  c.Writer.FreeGdiObjects();
  EXPECT_FALSE(c.Writer.BlackPen);
  EXPECT_FALSE(c.Writer.MusicFont);
  EXPECT_EQ(c.Writer.Fonts.Count(), 13);
  EXPECT_FALSE(c.Writer.Fonts.FontInfo(0).Font);
}

TEST_F(LayoutTestPW, FramesArcsAndEllipses) {
  TWriterCanvas c(2.0);
  c.Dc.SelectBrush(HollowStockBrush());
  c.Writer.DrawFrame(1, {10, 10, 30, 20}, WhiteStockBrush());
  EXPECT_EQ(c.Log.Of("RoundRect")[0]->Args, (Args{20, 20, 60, 40, 5, 5}));
  EXPECT_EQ(c.Log.Of("RoundRect")[0]->Brush, WhiteStockBrush());
  EXPECT_EQ(c.Dc.Brush(), HollowStockBrush());  // the previous brush again
  c.Writer.DrawFrame(5, {10, 10, 30, 20}, WhiteStockBrush());
  // The count is still the one RoundRect from before, so frame kind 5 draws nothing.
  EXPECT_EQ(c.Log.Entries.size(), 1u);
  // The arc spans x 10 to 40 around y 30. Five units up and down give the box from y 50 to 70, and
  // the two end points lie 4 pixels inside its sides and 2 above its middle.
  c.Writer.DrawArc(10, 30, 40, 5, 2, 1, 1);
  auto arc = c.Log.Of("Arc");
  ASSERT_EQ(arc.size(), 1u);
  EXPECT_EQ(arc[0]->Args, (Args{20, 50, 80, 70, 76, 58, 24, 58}));
  EXPECT_EQ(arc[0]->Pen, *c.Writer.ThickPen);
  EXPECT_EQ(arc[0]->Brush, HollowStockBrush());
  c.Writer.SetColorMode(1);
  // The handle is centred on the scaled point (100, 20): an ellipse of radius 4 with the selection
  // pen, then one of radius 6 with the black pen. The selection pen must be current again
  // afterwards.
  DrawSelectionHandle(50, 10);
  auto ell = c.Log.Of("Ellipse");
  ASSERT_EQ(ell.size(), 2u);
  EXPECT_EQ(ell[0]->Args, (Args{96, 16, 104, 24}));
  EXPECT_EQ(ell[0]->Pen, SelectionPen);
  EXPECT_EQ(ell[1]->Args, (Args{94, 14, 106, 26}));
  EXPECT_EQ(ell[1]->Pen, *c.Writer.BlackPen);
  EXPECT_EQ(c.Dc.Pen(), SelectionPen);
}

// Value 4 is one slanted stroke; value 2 is two strokes 6 pixels apart, joined by a thin bar at
// the bottom and one at the top. Reduced takes three quarters: the height of 8 becomes 6, and the
// distance of 4.5 rounds to 4. Polygons are compared by index, so their drawing order counts too.
TEST_F(LayoutTestPW, BlockHeadsAndTremoloStrokes) {
  struct {
    uint8_t reduced;
    int32_t value;
    std::vector<Args> polys;
  } rows[] = {
      {0, 4, {{96, 54, 98, 54, 106, 46, 104, 46}}},
      {0, 2,
       {{96, 54, 98, 54, 106, 46, 104, 46},
        {102, 54, 104, 54, 112, 46, 110, 46},
        {98, 54, 104, 54, 104, 53, 98, 53},
        {104, 47, 110, 47, 110, 46, 104, 46}}},
      {1, 2,
       {{97, 53, 98, 53, 104, 47, 103, 47},
        {101, 53, 102, 53, 108, 47, 107, 47},
        {98, 53, 102, 53, 102, 52, 98, 52},
        {103, 47, 107, 47, 107, 48, 103, 48}}},
  };
  for (const auto& r : rows) {
    TWriterCanvas c;
    c.Writer.Reduced = r.reduced;
    c.Writer.DrawBlockHead(r.value, 100, 50);
    auto polys = c.Log.Of("Polygon");
    ASSERT_EQ(polys.size(), r.polys.size()) << r.value;
    for (size_t i = 0; i < polys.size(); ++i) EXPECT_EQ(polys[i]->Args, r.polys[i]) << r.value << " #" << i;
  }
  TWriterCanvas c;
  // With 1 the stroke rises 4 pixels to the right and is 2 thick. The reduced one below, drawn
  // with 0, falls 3 pixels to the right and is 1 thick.
  c.Writer.DrawFlagShape(100, 50, 1);
  c.Writer.Reduced = 1;
  c.Writer.DrawFlagShape(100, 50, 0);
  auto polys = c.Log.Of("Polygon");
  EXPECT_EQ(polys[0]->Args, (Args{96, 51, 96, 53, 104, 49, 104, 47}));
  EXPECT_EQ(polys[1]->Args, (Args{103, 51, 97, 48, 97, 49, 103, 52}));
}

TEST_F(LayoutTestPW, PageGeometry) {
  SetDefaultPageGeometry();
  // A printer already draws from its printable area: nothing to shift.
  EXPECT_EQ(PrinterOriginOffset(), (TGdiPoint{0, 0}));
  // A device drawing from the paper's corner: the page moves by the margin.
  PageGeometry.DeviceOriginX = PageGeometry.DeviceOriginY = 0;
  EXPECT_EQ(PrinterOriginOffset(), (TGdiPoint{-82, -94}));
  QPdfWriter pdf(QString::fromStdString((test::PrivateRoot() / "geometry.pdf").string()));
  pdf.setResolution(600);
  pdf.setPageSize(QPageSize(QPageSize::A4));
  pdf.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
  // A4 is 210 x 297 mm, so margins of 10 mm leave 190 x 277 mm. The geometry is held in inches,
  // hence the division by 25.4.
  ReadPageGeometry(pdf);
  EXPECT_NEAR(PageGeometry.PrintableWidth, 190 / 25.4, 1e-6);
  EXPECT_NEAR(PageGeometry.PrintableHeight, 277 / 25.4, 1e-6);
  EXPECT_EQ(PageGeometry.DpiX, 600);
  EXPECT_NEAR(PageGeometry.PhysicalWidth, 210 / 25.4, 0.01);
  EXPECT_NEAR(PageGeometry.OffsetX, 10 / 25.4, 0.01);
  EXPECT_NEAR(PageGeometry.DeviceOriginX, 10 / 25.4, 0.01);
  // Even margins: at most the pixel the paper's rounded size leaves.
  EXPECT_LE(std::abs(PrinterOriginOffset().X), 1);
  EXPECT_LE(std::abs(PrinterOriginOffset().Y), 1);
  // The geometry is shared state that now describes the PDF, so the default is restored for
  // whatever runs next.
  SetDefaultPageGeometry();
}

// The result is 96 divided by the scale, so 0.8 gives 120. Zero, negative, infinite and NaN scales
// count as 1 and leave a trace. NaN needs its own care, since comparing it with 0 is false either
// way.
TEST_F(LayoutTestPW, UnitsPerInchGuardsTheScale) {
  EXPECT_DOUBLE_EQ(UnitsPerInch(1.0), 96.0);
  EXPECT_DOUBLE_EQ(UnitsPerInch(0.8), 120.0);
  TTraceCapture trace;
  for (double bad : {0.0, -1.0, std::nan(""), static_cast<double>(INFINITY)}) EXPECT_DOUBLE_EQ(UnitsPerInch(bad), 96.0) << bad;
  EXPECT_TRUE(trace.Contains("layout scale"));
}

TEST_F(LayoutTestPW, ToDeviceAndBack) {
  TWriterCanvas c(2.5);
  EXPECT_EQ(c.Writer.ToDevice({3, 5}), (TGdiPoint{8, 12}));  // 7.5 -> 8, 12.5 -> 12
  // Going back, 8 / 2.5 = 3.2 and 12 / 2.5 = 4.8 round to the starting point (3, 5), even though
  // both device values had been rounded.
  EXPECT_EQ(c.Writer.ToLogical({8, 12}), (TLayoutPoint{3, 5}));
  EXPECT_EQ(c.Writer.LengthToLogical(5), 2);
}

// Printing and export: the scope's writer is current on its device, the
// screen writer again afterwards, also when drawing throws.
TEST_F(LayoutTestPW, OutputWriterScope) {
  CreateScreenPageWriter();
  CurrentPageWriter = ScreenPageWriter;
  TSongFontInformation table = test::DefaultFontTable();
  {
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    TGdiDc dc(&p);
    // A resolution of 0 leaves the given scale as it is. The PDF below passes 600, which makes
    // scale 1 into 600 / 96 = 6.25.
    TOutputWriterScope scope(dc, table, 0.8, 0);
    EXPECT_EQ(CurrentPageWriter, &scope.Writer());
    EXPECT_DOUBLE_EQ(scope.Writer().Scale, 0.8);
    EXPECT_EQ(dc.BkMode(), TRANSPARENT);
    scope.Writer().DrawThickLine(10, 10, 100, 10, 3);
    p.end();
    EXPECT_EQ(img.pixel(40, 8), qRgb(0, 0, 0));  // 10..100 x 0.8, 2 pixels from y 8
  }
  EXPECT_EQ(CurrentPageWriter, ScreenPageWriter);
  QPdfWriter pdf(QString::fromStdString((test::PrivateRoot() / "scope.pdf").string()));
  pdf.setResolution(600);
  // When the exception leaves the block, the scope is destroyed first, then the device context and
  // the painter, so the screen writer returns while the device still exists. Ending the painter
  // also completes the PDF whose size is checked below.
  EXPECT_THROW(
      {
        QPainter p(&pdf);
        TGdiDc dc(&p);
        TOutputWriterScope scope(dc, table, 1.0, pdf.logicalDpiX());
        EXPECT_DOUBLE_EQ(scope.Writer().Scale, 6.25);
        scope.Writer().ResetTextMode();
        scope.Writer().DrawGlyph(20, 30, 5);
        scope.Writer().DrawText(20, 60, 0, 1, "Sonate");
        throw std::runtime_error("drawing failed");
      },
      std::runtime_error);
  EXPECT_EQ(CurrentPageWriter, ScreenPageWriter);
  EXPECT_GT(std::filesystem::file_size(test::PrivateRoot() / "scope.pdf"), 500u);
  FreeScreenPageWriter();
  // Freeing the screen writer while it is current must also clear the pointer, or it would be left
  // dangling.
  EXPECT_EQ(CurrentPageWriter, nullptr);
}

}  // namespace
}  // namespace quor
