// Curves and styled lines: Bezier polylines, the brace, bracket hooks,
// clipped slurs, elliptic ties, dashed and wavy lines with arrow heads, in
// the draw log's device points and in pixels.
#include <cmath>

#include "LayoutFixture.h"
#include "layout/Curves.h"

namespace quor {
namespace {

using test::TWriterCanvas;
using LayoutTestCurves = test::LayoutTest;

std::vector<TGdiPoint> PointsOf(const TGdiLogEntry& e) {
  std::vector<TGdiPoint> p;
  for (size_t i = 0; i + 1 < e.Args.size(); i += 2) p.push_back({e.Args[i], e.Args[i + 1]});
  return p;
}

TEST(Curves, BezierPointsHitTheEndsAndFollowBernstein) {
  const TFloatPoint c[3] = {{0, 0}, {50, 96}, {100, 0}};
  TGdiPoint out[5];
  BezierPoints(c, 3, out, 5);
  EXPECT_EQ(out[0], (TGdiPoint{0, 0}));
  EXPECT_EQ(out[4], (TGdiPoint{100, 0}));
  // Quadratic at t = 0.5: the middle of the hull's midpoints.
  EXPECT_EQ(out[2], (TGdiPoint{50, 48}));
  // t = 0.25: 2 x 0.25 x 0.75 x 96.
  EXPECT_EQ(out[1], (TGdiPoint{25, 36}));
  EXPECT_EQ(out[3], (TGdiPoint{75, 36}));
}

TEST_F(LayoutTestCurves, BezierPolylineNeedsFourPointsAndStopsAt600) {
  TWriterCanvas c;
  const TGdiPoint ctrl[2] = {{0, 0}, {100, 0}};
  DrawBezierPolyline(c.Dc, c.Writer.CurrentPen, ctrl, 2, 3);
  EXPECT_TRUE(c.Log.Of("Polyline").empty());
  DrawBezierPolyline(c.Dc, c.Writer.CurrentPen, ctrl, 2, 5000);
  ASSERT_EQ(c.Log.Of("Polyline").size(), 1u);
  EXPECT_EQ(c.Log.Of("Polyline")[0]->Args.size(), 1200u);
}

TEST_F(LayoutTestCurves, DashedLinesCountDashesInLayoutUnits) {
  struct {
    double scale;
    int32_t length;  // layout units
    size_t dashes;
    int32_t dashPixels;
  } rows[] = {{1, 40, 5, 4}, {2, 40, 5, 8}, {1, 4, 0, 0}, {1, 5, 1, 4}};
  for (const auto& r : rows) {
    TWriterCanvas c(r.scale);
    c.Writer.DrawLine(10, 20, 10 + r.length, 20, 1, 2);
    auto moves = c.Log.Of("MoveTo");
    auto lines = c.Log.Of("LineTo");
    ASSERT_EQ(moves.size(), r.dashes) << r.scale << " " << r.length;
    ASSERT_EQ(lines.size(), r.dashes);
    for (size_t k = 0; k < r.dashes; ++k) {
      const int32_t start = moves[k]->Args[0];
      EXPECT_EQ(start, static_cast<int32_t>(10 * r.scale + 8 * r.scale * k));
      if (r.length >= 8) EXPECT_EQ(lines[k]->Args[0] - start, r.dashPixels);
    }
    // The arrow head at the end, in any case.
    ASSERT_EQ(c.Log.Of("Polygon").size(), 1u) << r.length;
    const auto tri = PointsOf(*c.Log.Of("Polygon")[0]);
    const int32_t ex = static_cast<int32_t>((10 + r.length) * r.scale), ey = static_cast<int32_t>(20 * r.scale);
    const int32_t s3 = static_cast<int32_t>(3 * r.scale), s7 = static_cast<int32_t>(7 * r.scale);
    EXPECT_EQ(tri, (std::vector<TGdiPoint>{{ex, ey - s3}, {ex + s7, ey}, {ex, ey + s3}}));
  }
}

TEST_F(LayoutTestCurves, ArrowAtTheStartPointsBackwards) {
  TWriterCanvas c;
  c.Writer.DrawLine(50, 10, 50, 60, 0, 1);
  ASSERT_EQ(c.Log.Of("LineTo").size(), 1u);
  const auto tri = PointsOf(*c.Log.Of("Polygon")[0]);
  // Downward line: the tip 7 above the start.
  EXPECT_EQ(tri[1], (TGdiPoint{50, 3}));
  EXPECT_EQ(tri[0].Y, 10);
  EXPECT_EQ(std::abs(tri[0].X - tri[2].X), 6);
}

TEST_F(LayoutTestCurves, WideStraightLineIsAPolygonAndOtherStylesDrawNoLine) {
  TWriterCanvas c(4);  // LineWidth[0] = 2
  c.Writer.DrawLine(0, 0, 10, 0, 0, 0);
  ASSERT_EQ(c.Log.Of("Polygon").size(), 1u);
  EXPECT_EQ(PointsOf(*c.Log.Of("Polygon")[0]), (std::vector<TGdiPoint>{{0, 0}, {0, 2}, {40, 2}, {40, 0}}));
  c.Log.Clear();
  c.Writer.DrawLine(0, 0, 10, 0, 7, 0);
  EXPECT_TRUE(c.Log.Entries.empty());
}

TEST_F(LayoutTestCurves, WaveLineArcsAndRows) {
  struct {
    double scale;
    size_t arcs;  // per row
    int32_t rows;
  } rows[] = {{1, 10, 1}, {2, 10, 2}};
  for (const auto& r : rows) {
    TWriterCanvas c(r.scale);
    c.Writer.DrawLine(10, 30, 40, 30, 2, 0);
    auto arcs = c.Log.Of("ArcTo");
    ASSERT_EQ(arcs.size(), r.arcs * static_cast<size_t>(r.rows)) << r.scale;
    // Circles of radius 1.5 units centred every 3 units along the line.
    const double u = r.scale;
    const auto& a0 = arcs[0]->Args;
    EXPECT_EQ(a0[0], static_cast<int32_t>(std::lround(10 * u + 1.5 * u - 1.5 * u)));
    EXPECT_EQ(a0[4], static_cast<int32_t>(10 * u));  // radial points: the line's ends
    EXPECT_EQ(a0[6], static_cast<int32_t>(40 * u));
    EXPECT_EQ(c.Dc.WindowOrg(), (TGdiPoint{0, 0}));
    EXPECT_EQ(c.Dc.ArcDirection(), AD_COUNTERCLOCKWISE);
    // The rows go downwards: ink reaches r.rows - 1 pixels further down.
    QRect box;
    ASSERT_GT(c.Ink(&box), 0);
    const int32_t y = static_cast<int32_t>(30 * u);
    EXPECT_LE(box.top(), y);
    EXPECT_GE(box.bottom(), y + static_cast<int32_t>(1.5 * u) - 1 + (r.rows - 1));
  }
}

TEST_F(LayoutTestCurves, SlurPointCountAndClipping) {
  struct {
    int32_t length;
    size_t points;
  } rows[] = {{8, 0}, {9, 4}, {100, 40}};
  for (const auto& r : rows) {
    TWriterCanvas c(0.4);  // LineWidth[2] = 1
    c.Writer.Scale = 1;
    c.Writer.DrawSlur({10, 50}, {12, 40}, {8 + r.length, 40}, {10 + r.length, 50}, -1000, 1000);
    auto pl = c.Log.Of("Polyline");
    if (r.points == 0) {
      EXPECT_TRUE(pl.empty());
      continue;
    }
    ASSERT_EQ(pl.size(), 1u) << r.length;
    EXPECT_EQ(pl[0]->Args.size(), 2 * r.points);
  }
  // A slur starting left of the system is cut at the clip x.
  TWriterCanvas c(0.4);
  c.Writer.Scale = 1;
  c.Writer.DrawSlur({-40, 50}, {-20, 30}, {40, 30}, {60, 50}, 0, 1000);
  auto pl = c.Log.Of("Polyline");
  ASSERT_EQ(pl.size(), 1u);
  const auto pts = PointsOf(*pl[0]);
  EXPECT_GE(pts.front().X, 0);
  EXPECT_LT(pts.front().X, 4);
  EXPECT_EQ(pts.back(), (TGdiPoint{60, 50}));
  EXPECT_LT(pts.size(), 40u);
}

TEST_F(LayoutTestCurves, SlurIsDrawnLineWidthTwoTimesWithTheControlsLowered) {
  TWriterCanvas c(1);  // LineWidth[2] = 2
  c.Writer.DrawSlur({0, 50}, {20, 30}, {80, 30}, {100, 50}, -1000, 1000);
  auto pl = c.Log.Of("Polyline");
  ASSERT_EQ(pl.size(), 2u);
  const auto a = PointsOf(*pl[0]), b = PointsOf(*pl[1]);
  EXPECT_EQ(a.front(), b.front());
  EXPECT_EQ(a.back(), b.back());
  EXPECT_GT(b[b.size() / 2].Y, a[a.size() / 2].Y);
}

TEST_F(LayoutTestCurves, TieIsAPolylineOrACrescent) {
  {
    TWriterCanvas c(0.4);
    c.Writer.Scale = 1;  // LineWidth[2] stays 1
    c.Writer.DrawTie({10, 60}, {110, 60}, 0.1, 1);
    auto pl = c.Log.Of("Polyline");
    ASSERT_EQ(pl.size(), 1u);
    const auto pts = PointsOf(*pl[0]);
    EXPECT_EQ(pts.front(), (TGdiPoint{10, 60}));
    EXPECT_EQ(pts.back(), (TGdiPoint{110, 60}));
    // Upwards for direction 1: the middle lies above the chord.
    int32_t minY = 60;
    for (auto p : pts) minY = std::min(minY, p.Y);
    EXPECT_LT(minY, 60 - 5);
    EXPECT_TRUE(c.Log.Of("Polygon").empty());
  }
  {
    TWriterCanvas c(1);  // LineWidth[2] = 2
    c.Writer.DrawTie({10, 60}, {110, 60}, 0.1, -1);
    ASSERT_EQ(c.Log.Of("Polygon").size(), 1u);
    EXPECT_TRUE(c.Log.Of("Polyline").empty());
    const auto pts = PointsOf(*c.Log.Of("Polygon")[0]);
    EXPECT_EQ(pts.front(), (TGdiPoint{10, 60}));
    EXPECT_EQ(pts.back(), (TGdiPoint{10, 60}));
    int32_t maxY = 0;
    for (auto p : pts) maxY = std::max(maxY, p.Y);
    EXPECT_GT(maxY, 65);  // downwards for direction -1
  }
}

TEST_F(LayoutTestCurves, TieOverCoincidentEndsDrawsNothing) {
  TWriterCanvas c(1);
  c.Writer.DrawTie({30, 30}, {30, 30}, 0.2, 1);
  EXPECT_TRUE(c.Log.Of("Polygon").empty());
  EXPECT_TRUE(c.Log.Of("Polyline").empty());
  const TEllipseFrame e = EllipseArcGeometry({5, 5}, {5, 5}, 1, 0.2L);
  EXPECT_TRUE(e.Degenerate);
  EXPECT_TRUE(EllipticArcPoints(e, {5, 5}, {5, 5}, 1).empty());
}

TEST(Curves, EllipseFrameOfAHorizontalChord) {
  const TEllipseFrame e = EllipseArcGeometry({0, 0}, {70, 0}, 1, 0.1L);
  ASSERT_FALSE(e.Degenerate);
  EXPECT_DOUBLE_EQ(static_cast<double>(e.R), 1.0);
  EXPECT_DOUBLE_EQ(static_cast<double>(e.S), 72.0);
  EXPECT_DOUBLE_EQ(static_cast<double>(e.H), 7.2);
  EXPECT_NEAR(static_cast<double>(e.HEnd), 7.2 * std::sqrt(1 - (35.0 / 36) * (35.0 / 36)), 1e-12);
  // The axis lies below the chord by HEnd for an upward bulge.
  EXPECT_EQ(e.A, (TGdiPoint{-1, 2}));
  EXPECT_EQ(e.B, (TGdiPoint{71, 2}));
  const auto pts = EllipticArcPoints(e, {0, 0}, {70, 0}, 1);
  EXPECT_EQ(pts.size(), 72u);  // u = 1 .. 71, then P2
  EXPECT_EQ(pts.front(), (TGdiPoint{0, 0}));
  EXPECT_EQ(pts[35], (TGdiPoint{35, -5}));  // the top: axis y 2 less h 7.2
}

TEST_F(LayoutTestCurves, BracketHookAtWidthOneIsOneSixPointCurve) {
  TWriterCanvas c(0.4);
  c.Writer.Scale = 1;
  c.Writer.LineWidth = {1, 1, 1, 1};
  c.Writer.DrawBracketHook(true, 20, 40);
  auto pl = c.Log.Of("Polyline");
  ASSERT_EQ(pl.size(), 1u);
  const auto pts = PointsOf(*pl[0]);
  ASSERT_EQ(pts.size(), 6u);
  EXPECT_EQ(pts.front(), (TGdiPoint{20, 40}));
  EXPECT_EQ(pts.back(), (TGdiPoint{23, 38}));
  // At LineWidth[3] = 3: three curves of 18 points, one per pixel row.
  TWriterCanvas d(1);
  d.Writer.DrawBracketHook(false, 20, 40);
  auto pl3 = d.Log.Of("Polyline");
  ASSERT_EQ(pl3.size(), 3u);
  EXPECT_EQ(PointsOf(*pl3[2]).front(), (TGdiPoint{20, 42}));
  EXPECT_EQ(PointsOf(*pl3[2]).back(), (TGdiPoint{29, 46}));
}

TEST_F(LayoutTestCurves, BraceHalvesMeetAtTheTipAndMirror) {
  TWriterCanvas c(1, 200, 200);
  DrawBrace(40, 10, 60);
  auto pl = c.Log.Of("Polyline");
  ASSERT_FALSE(pl.empty());
  ASSERT_EQ(pl.size() % 2, 0u);
  const size_t half = pl.size() / 2;
  for (size_t k = 0; k < half; ++k) {
    const auto up = PointsOf(*pl[k]), low = PointsOf(*pl[half + k]);
    EXPECT_EQ(up.front(), (TGdiPoint{40, 10}));
    EXPECT_EQ(low.front(), (TGdiPoint{40, 110}));
    EXPECT_EQ(up.back(), low.back());
    EXPECT_EQ(up.back().Y, 60);
    EXPECT_LT(up.back().X, 40);  // the tip faces left
    EXPECT_EQ(up.size(), 51u);
  }
  c.Log.Clear();
  DrawBrace(40, 60, 60);  // no height
  EXPECT_TRUE(c.Log.Entries.empty());
}

struct TSlurRow {
  double scale;
  TLayoutPoint p0, p1, p3, p4;
  int32_t clipLeft, clipRight;
};

// Draws what a slur was first defined as: LineWidth[2] curves of
// DrawSlurCurve, each one pixel lower in its inner controls.
void DrawStackedSlurCurves(TWriterCanvas& c, const TSlurRow& r) {
  TPageWriter& w = c.Writer;
  const TGdiPoint P0 = w.ToDevice(r.p0), P1 = w.ToDevice(r.p1), P3 = w.ToDevice(r.p3), P4 = w.ToDevice(r.p4);
  c.Dc.SelectPen(w.CurrentPen);
  for (int32_t i = 0; i < w.LineWidth[2]; ++i)
    DrawSlurCurve(c.Dc, P0, {P1.X, P1.Y + i}, {P3.X, P3.Y + i}, P4, w.Scaled(r.clipLeft), w.Scaled(r.clipRight));
}

// At screen scales a slur's curves are DrawSlurCurve's, point for point,
// clipped or not, rising and falling.
TEST_F(LayoutTestCurves, SlurCurvesAreThePointsOfDrawSlurCurve) {
  const TSlurRow rows[] = {{1, {10, 60}, {50, 35}, {170, 35}, {210, 60}, -1000, 1000},
                           {2, {10, 30}, {20, 18}, {80, 18}, {90, 30}, 15, 60},
                           {2, {5, 10}, {7, 40}, {33, 41}, {35, 12}, -1000, 1000}};
  for (const auto& r : rows) {
    TWriterCanvas slur(r.scale), curves(r.scale);
    ASSERT_LE(slur.Writer.LineWidth[2], kMaxStackedSlurCurves);
    slur.Writer.DrawSlur(r.p0, r.p1, r.p3, r.p4, r.clipLeft, r.clipRight);
    DrawStackedSlurCurves(curves, r);
    const auto got = slur.Log.Of("Polyline"), want = curves.Log.Of("Polyline");
    ASSERT_EQ(got.size(), want.size()) << r.scale;
    ASSERT_FALSE(got.empty());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]->Args, want[i]->Args) << r.scale << " curve " << i;
  }
}

// At print scales the slur is the band its curves cover: the same pixels
// but for single pixels on the band's edge, each next to ink of the other,
// and about as much ink.
TEST_F(LayoutTestCurves, PrintScaleSlurCoversThePixelsOfItsCurves) {
  const TSlurRow rows[] = {{6.25, {40, 60}, {80, 35}, {200, 35}, {240, 60}, 0, 760},
                           {6.25, {-30, 90}, {0, 40}, {150, 70}, {190, 20}, 10, 120},
                           {3, {5, 10}, {7, 40}, {33, 41}, {35, 12}, -1000, 1000},
                           {6.25, {10, 20}, {12, 10}, {28, 10}, {30, 20}, -1000, 1000}};
  for (const auto& r : rows) {
    TWriterCanvas band(r.scale, 1600, 650), curves(r.scale, 1600, 650);
    ASSERT_GT(band.Writer.LineWidth[2], kMaxStackedSlurCurves);
    band.Writer.DrawSlur(r.p0, r.p1, r.p3, r.p4, r.clipLeft, r.clipRight);
    DrawStackedSlurCurves(curves, r);
    // The band's edges are the first and the last curve.
    const auto edges = band.Log.Of("Polyline"), stacked = curves.Log.Of("Polyline");
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0]->Args, stacked.front()->Args) << r.scale;
    EXPECT_EQ(edges[1]->Args, stacked.back()->Args) << r.scale;
    EXPECT_EQ(band.Log.Of("Polygon").size(), 1u);
    const QImage& a = band.Done();
    const QImage& b = curves.Done();
    auto ink = [](const QImage& img, int x, int y) {
      return x >= 0 && y >= 0 && x < img.width() && y < img.height() && img.pixel(x, y) != qRgb(255, 255, 255);
    };
    auto nearInk = [&](const QImage& img, int x, int y) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (ink(img, x + dx, y + dy)) return true;
      return false;
    };
    int inkA = 0, inkB = 0, differ = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const bool ia = ink(a, x, y), ib = ink(b, x, y);
        inkA += ia;
        inkB += ib;
        if (ia == ib) continue;
        ++differ;
        EXPECT_TRUE(nearInk(ia ? b : a, x, y)) << r.scale << " pixel " << x << "," << y;
      }
    ASSERT_GT(inkB, 0);
    EXPECT_LT(differ * 8, inkB) << r.scale << ": " << differ << " of " << inkB;
    EXPECT_LT(std::abs(inkA - inkB) * 20, inkB) << r.scale << ": " << inkA << " vs " << inkB;
  }
}

TEST(Curves, SlurControlPointsBendLessForLongSlurs) {
  struct {
    int32_t length;
    TLayoutPoint c1, c2;
  } rows[] = {
      {0, {10, 50}, {10, 50}},
      {100, {30, 30}, {90, 30}},   // f 0.2: g 20
      {135, {37, 30}, {118, 30}},  // f 0.15: g round(20.25) = 20
      {200, {50, 30}, {170, 30}},  // f 0.1: g 20
  };
  for (const auto& r : rows) {
    TLayoutPoint c1, c2;
    SlurControlPoints({10, 50}, {10 + r.length, 50}, c1, c2);
    EXPECT_EQ(c1, r.c1) << r.length;
    EXPECT_EQ(c2, r.c2) << r.length;
  }
  // g follows the length: 130 -> f 0.1667, g 22; perpendicular for a
  // vertical chord (to the right when it runs downwards).
  TLayoutPoint c1, c2;
  SlurControlPoints({0, 0}, {0, 130}, c1, c2);
  EXPECT_EQ(c1, (TLayoutPoint{22, 26}));
  EXPECT_EQ(c2, (TLayoutPoint{22, 104}));
}

}  // namespace
}  // namespace quor
