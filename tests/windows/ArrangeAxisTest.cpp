// The arrange time axis: zoom and its limits, the conversions, snapping a
// pixel to a bar position, the rubber band and the bar-select cells.
#include <gtest/gtest.h>

#include <cmath>

#include "ArrangeTestSupport.h"

namespace quor::test {
namespace {

using windows::TTimePosControl;

// An axis over a song, its panel w pixels wide.
struct TAxis {
  explicit TAxis(Museq_A* song, int32_t w) : Axis(nullptr) {
    Axis.SetSong(song);
    Axis.SetPanelRect({0, 0, w, 50});
  }
  TTimePosControl Axis;
};

TEST(ArrangeAxis, ZoomGivesUnitsPerPixel) {
  struct TCase {
    long double Zoom;
    int64_t Units;
  };
  // Zoom 1,000 is beyond one pixel per sample at 44.1 kHz: cut to 227.
  for (const TCase c : {TCase{1.0L, 200000}, TCase{2.0L, 100000}, TCase{1000.0L, 227}}) {
    auto song = ArrangeSong(20);
    TAxis a(song.get(), 500);
    a.Axis.SetZoom(c.Zoom);
    EXPECT_EQ(a.Axis.UnitsPerPixel, c.Units) << static_cast<double>(c.Zoom);
  }
  EXPECT_NEAR(static_cast<double>(TTimePosControl::MaxZoom()), 881.06, 0.01);
}

TEST(ArrangeAxis, ZoomingOutStopsWhereTheSongFillsThePanel) {
  // The axis starts zoomed in (a 500-pixel panel shows 2.5 s), so that the
  // view does not reach past the song's end and add bars.
  struct TCase {
    int32_t Bars;  // 2 s each at 120 bpm
    double Tempo;
    long double Zoom;
    int64_t Units;
    double ZoomAfter;
  };
  for (const TCase c : {TCase{5, 120, 0.25L, 200000, 1.0},    // 10 s: stops at zoom 1.0
                        TCase{5, 120, 1.0L, 200000, 1.0},     //
                        TCase{5, 240, 0.5L, 100000, 2.0},     // 5 s: zoom 2.0
                        TCase{3, 120, 1.0L, 120000, 5.0 / 3}}) {
    auto song = ArrangeSong(c.Bars, "4/4", c.Tempo);
    TTimePosControl axis(nullptr);
    axis.UnitsPerPixel = 50000;
    axis.SetSong(song.get());
    axis.SetPanelRect({0, 0, 500, 50});
    axis.SetZoom(c.Zoom);
    EXPECT_EQ(axis.UnitsPerPixel, c.Units) << c.Bars << " bars at " << c.Tempo;
    EXPECT_NEAR(static_cast<double>(axis.Zoom), c.ZoomAfter, 1e-9) << c.Bars << " bars at " << c.Tempo;
  }
}

TEST(ArrangeAxis, ASongWiderThanTheLargestPixelCountIsFitted) {
  auto song = ArrangeSong(4);
  TAxis a(song.get(), 1000);
  song->EndTime = 1000000000000;  // 27.8 hours
  a.Axis.SetZoom(TTimePosControl::MaxZoom());
  EXPECT_EQ(a.Axis.UnitsPerPixel, std::llround(1e12 / 2147483647.0) + 1);
}

TEST(ArrangeAxis, UnitsPerPixelNeverFallBelowOne) {
  // A song shorter than the panel is wide in units: the fitted units per
  // pixel round to 0 and stay 1.
  auto song = ArrangeSong(8);
  TAxis a(song.get(), 1920);
  a.Axis.SetScrollPosition(0);
  song->EndTime = 900;
  a.Axis.SetZoom(1.0L);
  EXPECT_EQ(a.Axis.UnitsPerPixel, 1);
  EXPECT_TRUE(std::isfinite(static_cast<double>(a.Axis.Zoom)));
  // Refitting a span that rounds to no ticks keeps 1 too.
  a.Axis.SetRightTime(a.Axis.LeftTime + 900);
  song->EndTime = 900;
  a.Axis.RefitToPanel();
  EXPECT_EQ(a.Axis.UnitsPerPixel, 1);
  // A 1-ms song: 10,000 units over 1,920 pixels.
  song->EndTime = 10000;
  a.Axis.SetZoom(1.0L);
  EXPECT_EQ(a.Axis.UnitsPerPixel, 5);
  EXPECT_EQ(TTimePosControl::UnitsPerPixelForZoom(1e30L), 1);
  EXPECT_EQ(TTimePosControl::UnitsPerPixelForZoom(NAN), 200000);
  EXPECT_EQ(TTimePosControl::ZoomForUnitsPerPixel(0), TTimePosControl::ZoomForUnitsPerPixel(1));
}

TEST(ArrangeAxis, InitialZoomFitsTheUsedBarsAndNeverReachesZero) {
  auto song = ArrangeSong(40);
  // Notes in bar index 7: the used bars 0..7 fill the panel.
  AddNoteAt(song.get(), 7);
  TAxis a(song.get(), 400);
  a.Axis.InitialHorizontalZoom(400);
  EXPECT_EQ(a.Axis.UnitsPerPixel, 8 * 20000000 / 400);
  // Too narrow, or only the first bars used: the zoom stays.
  TAxis b(song.get(), 800);
  b.Axis.InitialHorizontalZoom(10);
  EXPECT_EQ(b.Axis.UnitsPerPixel, 200000);
}

TEST(ArrangeAxis, AZeroWidthOrEmptySongLeavesTheAxisAsItWas) {
  auto song = ArrangeSong(8);
  TAxis a(song.get(), 0);
  a.Axis.SetZoom(2.0L);
  a.Axis.RefitToPanel();
  EXPECT_EQ(a.Axis.UnitsPerPixel, 200000);
  EXPECT_EQ(a.Axis.Zoom, 1.0L);
  a.Axis.SetPanelRect({0, 0, 500, 50});
  song->EndTime = 0;
  a.Axis.SetZoom(3.0L);
  EXPECT_EQ(a.Axis.UnitsPerPixel, 200000);
  EXPECT_EQ(a.Axis.Zoom, 1.0L);
}

TEST(ArrangeAxis, ANewSongResetsTheZoomOnlyAfterAnEarlierSong) {
  auto first = ArrangeSong(20), second = ArrangeSong(20);
  TTimePosControl axis(nullptr);
  axis.SetPanelRect({0, 0, 500, 50});
  axis.UnitsPerPixel = 50000;
  axis.Zoom = 4;
  axis.SetSong(first.get());
  EXPECT_EQ(axis.UnitsPerPixel, 50000);
  axis.SetSong(second.get());
  EXPECT_EQ(axis.UnitsPerPixel, 200000);
  EXPECT_EQ(axis.Zoom, 1.0L);
  EXPECT_EQ(axis.LeftTime, 0);
  EXPECT_EQ(axis.RightTime, 500 * 200000);
}

TEST(ArrangeAxis, ConversionsAndEdgePositions) {
  auto song = ArrangeSong(20);
  TAxis a(song.get(), 500);
  a.Axis.SetScrollPosition(3000);  // 3 s: bar 1, beat 3
  EXPECT_EQ(a.Axis.LeftTime, 30000000);
  EXPECT_EQ(a.Axis.LeftPos.BarIndex, 1);
  EXPECT_EQ(a.Axis.LeftPos.Tick, 1536);
  EXPECT_EQ(a.Axis.RightPos.BarIndex, 6);
  EXPECT_EQ(a.Axis.LeftTick(), 3072 + 1536);
  EXPECT_EQ(a.Axis.PositionToPixel(song->BarByIndex(2), 0), 50);
  EXPECT_EQ(a.Axis.TimeToPixel(30000000 + 300000), 2);  // 1.5 rounds to even
  EXPECT_EQ(a.Axis.PixelToTime(10), 32000000);
  EXPECT_DOUBLE_EQ(static_cast<double>(a.Axis.SpanToPixels(100000)), 0.5);
  // 120 bpm: a tick is 6,510.4 units, 0.0326 pixels.
  EXPECT_NEAR(static_cast<double>(a.Axis.PixelsPerTick(a.Axis.LeftTime)), 6e8 / (120 * 768) / 200000, 1e-12);
  TBarPos p;
  EXPECT_FALSE(a.Axis.PixelToBarPosition(100000, false, p));
  EXPECT_TRUE(a.Axis.PixelToBarPosition(10, false, p));
  // Bars inserted before the view: the edges keep their bar indexes.
  a.Axis.RecalcEdgePositions();
  EXPECT_EQ(a.Axis.LeftPos.Bar, song->BarByIndex(1));
}

TEST(ArrangeAxis, IntegerDivisionsRoundHalvesToEven) {
  struct TCase {
    int64_t N, D, Q;
  };
  for (const TCase c : {TCase{5, 2, 2}, TCase{7, 2, 4}, TCase{-5, 2, -2}, TCase{-7, 2, -4}, TCase{2, 3, 1},
                        TCase{-2, 3, -1}, TCase{-1, 3, 0}, TCase{599999, 200000, 3}, TCase{-300000, 200000, -2}})
    EXPECT_EQ(windows::DivRoundEven(c.N, c.D), c.Q) << c.N << " / " << c.D;
}

TEST(ArrangeAxis, SnappingAPixelToABarPosition) {
  // 4/4 at 120 bpm: a bar is 2 s, a beat 768 ticks.
  struct TCase {
    const char* What;
    int64_t Units;
    int32_t X;
    int32_t Bar, Tick;
  };
  for (const TCase c : {TCase{"bar line pixel", 300000, 67, 1, 0},            // tick 15 of bar 1
                        TCase{"one pixel beside a beat", 200000, 26, 0, 768},  // tick 799
                        TCase{"beat at the bar's end", 200000, 99, 1, 0},      // tick 3041 of bar 0
                        TCase{"elsewhere", 200000, 37, 0, 1137}}) {
    auto song = ArrangeSong(20);
    TAxis a(song.get(), 500);
    a.Axis.UnitsPerPixel = c.Units;
    a.Axis.SetScrollPosition(0);
    TBarPos p;
    ASSERT_TRUE(a.Axis.PixelToPosition(c.X, p)) << c.What;
    EXPECT_EQ(p.BarIndex, c.Bar) << c.What;
    EXPECT_EQ(p.Tick, c.Tick) << c.What;
    EXPECT_EQ(p.Bar, song->BarByIndex(c.Bar)) << c.What;
  }
}

TEST(ArrangeAxis, CentringAPositionMovesTheScrollBar) {
  EnsureWidgetsApplication();
  auto song = ArrangeSong(20);
  QScrollBar bar;
  bar.setRange(0, 100000);
  TTimePosControl axis(&bar);
  axis.SetSong(song.get());
  axis.SetPanelRect({0, 0, 500, 50});
  TBarPos p;
  song->SetPosition(p, 10, 0, nullptr);
  axis.ScrollToCentre(p);  // 20 s - 5 s
  EXPECT_EQ(bar.value(), 15000);
  song->SetPosition(p, 1, 0, nullptr);
  axis.ScrollToCentre(p);
  EXPECT_EQ(bar.value(), 0);
}

// ---- The band and the bar-select cells --------------------------------------------

class ArrangeBand : public ArrangeTest {
 protected:
  void SetUp() override {
    Build(ArrangeSong(20), {0, 1});
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }
  QWidget* Panel(int32_t i) const { return strips[static_cast<size_t>(i)]->PaintPanel(); }
  // Probes a panel's pixel as it shows on screen.
  QRgb Probe(int32_t strip, int32_t x) {
    QApplication::processEvents();
    return Panel(strip)->grab().toImage().pixel(x, 40);
  }
};

TEST_F(ArrangeBand, ABandOfTwoPixelsIsNoDragAndSelectsNoCell) {
  common->SetBarSelectMode(true);
  windows::TRectSelection& sel = *common->RectSel;
  const QRect clip(Panel(0)->mapToGlobal(QPoint(0, 0)), QSize(686, 200));
  sel.Start(Panel(0), false, 2, QPoint(120, 30), {clip.left(), clip.top(), clip.right() + 1, clip.bottom() + 1},
            nullptr);
  sel.Track(QPoint(122, 60));
  EXPECT_FALSE(sel.Moved());
  EXPECT_TRUE(MarkRectUnset(song->MarkRect));
  EXPECT_FALSE(common->BarSelectRange().has_value());
  sel.Track(QPoint(123, 60));
  EXPECT_TRUE(sel.Moved());
  // 100 pixels a bar: x 123 lies in bar 1 of strip 0.
  ASSERT_TRUE(common->BarSelectRange().has_value());
  EXPECT_EQ(common->BarSelectRange()->FirstBar, 1);
  EXPECT_EQ(common->BarSelectRange()->FirstRow, 0);
  sel.Finish();
  // Single-panel bands count by the same rule.
  sel.Start(Panel(1), true, 1, QPoint(50, 20), {0, 0, 686, 92}, nullptr);
  sel.Track(QPoint(48, 40));
  EXPECT_FALSE(sel.Moved());
  sel.Track(QPoint(47, 40));
  EXPECT_TRUE(sel.Moved());
  sel.Finish();
  const TRect band = sel.RectFor(Panel(1));
  EXPECT_EQ(band, (TRect{47, 20, 50, 40}));
  EXPECT_EQ(sel.RectFor(Panel(0)), TRect{});
}

TEST_F(ArrangeBand, BarSelectCellsFollowTheRangeAndGoWhenTheModeIsOff) {
  const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
  common->SetBarSelectMode(true);
  windows::TRectSelection& sel = *common->RectSel;
  const QPoint origin = Panel(0)->mapToGlobal(QPoint(0, 0));
  sel.Start(Panel(0), false, 2, QPoint(150, 30), {origin.x(), origin.y(), origin.x() + 686, origin.y() + 200},
            nullptr);
  sel.Track(QPoint(153, 30));   // the anchor: bar 1 of strip 0
  sel.Track(QPoint(350, 130));  // bars 1..3 over both strips
  ASSERT_TRUE(common->BarSelectRange().has_value());
  const TMarkRect r = *common->BarSelectRange();
  EXPECT_EQ(r.FirstBar, 1);
  EXPECT_EQ(r.LastBar, 3);
  EXPECT_EQ(r.FirstRow, 0);
  EXPECT_EQ(r.LastRow, 1);
  EXPECT_EQ(Probe(0, 250), black);
  EXPECT_EQ(Probe(1, 150), black);
  EXPECT_EQ(Probe(0, 50), white);
  EXPECT_EQ(Probe(0, 450), white);
  // Back to bar 2 in strip 0 only: the cells of bar 3 and of strip 1 go.
  sel.Track(QPoint(250, 30));
  EXPECT_EQ(Probe(0, 150), black);
  EXPECT_EQ(Probe(0, 350), white);
  EXPECT_EQ(Probe(1, 150), white);
  EXPECT_EQ(sel.InvertedSpanCount(Panel(0)), 1);
  sel.Finish();
  int32_t first = 0, last = 0;
  EXPECT_TRUE(sel.BarRangeAtTrack(0, first, last));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 2);
  EXPECT_FALSE(sel.BarRangeAtTrack(1, first, last));
  common->SetBarSelectMode(false);
  EXPECT_TRUE(MarkRectUnset(song->MarkRect));
  EXPECT_EQ(Probe(0, 150), white);
  EXPECT_EQ(sel.InvertedSpanCount(Panel(0)), 0);
}

TEST_F(ArrangeBand, ABandOutsideItsPanelScrollsOnTheTimer) {
  auto* panel = static_cast<windows::TChanPaintPanel*>(Panel(0));
  scroll->setSingleStep(1200);  // a tick scrolls 100 ms: 5 pixels
  windows::TRectSelection& sel = *common->RectSel;
  int32_t steps = 0;
  sel.Start(panel, true, 1, QPoint(100, 20), {0, 0, 686, 92}, [&](QPoint p) {
    ++steps;
    panel->AutoScrollStep(p);
  });
  sel.XorDraw();
  sel.Track(QPoint(300, 40));
  EXPECT_FALSE(windows::ScrollTimerRunning());
  sel.Track(QPoint(700, 40));
  EXPECT_TRUE(windows::ScrollTimerRunning());
  QCursor::setPos(panel->mapToGlobal(QPoint(700, 40)));
  windows::FireScrollTimer();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(scroll->value(), 100);
  EXPECT_EQ(common->TimePos->LeftTime, 1000000);
  EXPECT_EQ(sel.RectFor(panel).Left, 95);  // the band moved with the content
  // Back inside: the timer stops.
  QCursor::setPos(panel->mapToGlobal(QPoint(300, 40)));
  windows::FireScrollTimer();
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(windows::ScrollTimerRunning());
  sel.Finish();
  EXPECT_FALSE(sel.Active());
}

TEST_F(ArrangeBand, TheArrangeStateMapsRowsAndParts) {
  const IArrangeState& state = *common;
  EXPECT_EQ(state.Song(), song.get());
  EXPECT_EQ(state.Gate(), &gate.Gate);
  EXPECT_EQ(state.PartOfRow(1), strips[1]->PartKey);
  EXPECT_EQ(state.PartOfRow(5), -1);
  EXPECT_EQ(state.RowOfPart(strips[1]->PartKey), 1);
  EXPECT_EQ(state.RowOfPart(77), -1);
  EXPECT_FALSE(state.BarSelectRange().has_value());
}

}  // namespace
}  // namespace quor::test
