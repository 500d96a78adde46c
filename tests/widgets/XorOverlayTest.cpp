// XOR lines and outlines on a drawing context, and the overlay that shows
// them over a widget without repainting the widget's content.
#include <gtest/gtest.h>

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "WidgetsTestSupport.h"
#include "widgets/XorOverlay.h"

namespace quor {
namespace {

class Xor : public ::testing::Test {
 protected:
  Xor() { test::StartWidgetsTests(); }
};

TEST_F(Xor, XorRectClampsTheLeftAndRightEdgesAndRestoresTheContext) {
  QImage img(100, 100, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  TGdiDc dc(&p);
  TGdiDrawLog log;
  dc.AttachLog(&log);
  const TGdiPen pen{TPenStyle::Solid, 3, Rgb(1, 2, 3)};
  dc.SelectPen(pen);
  dc.SelectBrush(WhiteStockBrush());
  XorRect(dc, {-50, 10, 40000, 60});
  XorRect(dc, {20, 30, 5, 8});  // given the wrong way round
  XorLine(dc, 3, 4, 50, 4);
  auto rects = log.Of("Rectangle");
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0]->Args, (std::vector<int32_t>{-10, 10, 32000, 60}));
  EXPECT_EQ(rects[1]->Args, (std::vector<int32_t>{5, 8, 20, 30}));
  EXPECT_EQ(rects[0]->Pen, XorRectPen());
  EXPECT_EQ(rects[0]->Pen.Width, 2);
  EXPECT_EQ(rects[0]->Brush.Style, TBrushStyle::Hollow);
  auto lines = log.Of("LineTo");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->Pen, XorLinePen());
  EXPECT_EQ(dc.Pen(), pen);
  EXPECT_EQ(dc.Brush(), WhiteStockBrush());
  EXPECT_EQ(p.compositionMode(), QPainter::CompositionMode_SourceOver);
}

TEST_F(Xor, DrawingTwiceErases) {
  QImage img(60, 40, QImage::Format_RGB32);
  img.fill(QColor(200, 220, 240));
  const QImage before = img.copy();
  {
    QPainter p(&img);
    TGdiDc dc(&p);
    XorRect(dc, {5, 5, 50, 30});
    XorLine(dc, 2, 35, 58, 35);
    EXPECT_NE(img, before);
    XorRect(dc, {5, 5, 50, 30});
    XorLine(dc, 2, 35, 58, 35);
  }
  EXPECT_EQ(img, before);
}

TEST_F(Xor, TheBumpFrameIsRaisedOutsideAndSunkenInside) {
  QImage img(20, 10, QImage::Format_RGB32);
  img.fill(Qt::gray);
  {
    QPainter p(&img);
    TGdiDc dc(&p);
    DrawBumpFrame(dc, {0, 0, 20, 10});
  }
  const QRgb hi = QColorOf(ButtonHighlightColor()).rgb(), lo = QColorOf(ButtonShadowColor()).rgb();
  ASSERT_NE(hi, lo);
  struct Row {
    int X, Y;
    QRgb Want;
  } rows[] = {{0, 0, hi},  {10, 0, hi}, {0, 5, hi}, {19, 0, lo}, {19, 5, lo}, {10, 9, lo}, {0, 9, hi},
              {1, 1, lo},  {10, 1, lo}, {1, 5, lo}, {18, 5, hi}, {10, 8, hi}, {18, 1, hi}, {5, 5, QColor(Qt::gray).rgb()}};
  for (const Row& r : rows) EXPECT_EQ(img.pixel(r.X, r.Y), r.Want) << r.X << "," << r.Y;
}

// A page that counts its paints and the pixels they covered.
class Page : public QWidget {
 public:
  Page() {
    resize(400, 300);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  void paintEvent(QPaintEvent* e) override {
    ++paints;
    painted += e->region();
    QPainter(this).fillRect(e->rect(), Qt::white);
  }
  int paints = 0;
  QRegion painted;
};

int64_t Area(const QRegion& r) {
  int64_t a = 0;
  for (const QRect& q : r) a += int64_t(q.width()) * q.height();
  return a;
}

class Overlay : public Xor {
 protected:
  Overlay() {
    page.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    Settle();
    // A new child repaints the widget below it once, a moment later.
    overlay = new TXorOverlay(&page);
    EXPECT_TRUE(QTest::qWaitFor([this] { return page.painted.contains(page.rect()); }));
    Settle();
  }
  // The platform paints a moment after an update (it paces its frames).
  void WaitForPaint() { EXPECT_TRUE(QTest::qWaitFor([this] { return page.paints > 0; })); }
  void Settle() {
    page.paints = 0;
    page.painted = QRegion();
  }
  QRgb PixelAt(int x, int y) { return page.grab().toImage().pixel(x, y); }

  Page page;
  TXorOverlay* overlay = nullptr;
};

TEST_F(Overlay, ARubberBandRepaintsOnlyItsOldAndNewBands) {
  auto id = overlay->AddRect({50, 40, 250, 200});
  const QRegion first = overlay->BandsOf(id);
  WaitForPaint();
  EXPECT_TRUE(page.painted.subtracted(first).isEmpty());
  EXPECT_EQ(overlay->InvalidatedPixels(), Area(first));
  EXPECT_LT(Area(first), 400 * 300 / 10);

  const QRgb white = QColor(Qt::white).rgb();
  EXPECT_NE(PixelAt(50, 100), white);  // the left edge, XORed
  EXPECT_EQ(PixelAt(150, 100), white);

  Settle();
  overlay->ResetCounters();
  overlay->MoveRect(id, {60, 40, 260, 210});
  const QRegion second = overlay->BandsOf(id);
  WaitForPaint();
  EXPECT_TRUE(page.painted.subtracted(first.united(second)).isEmpty());
  EXPECT_LE(overlay->InvalidatedPixels(), Area(first.united(second)));
  EXPECT_EQ(PixelAt(50, 100), white);  // the old edge is gone
  EXPECT_NE(PixelAt(60, 100), white);

  Settle();
  overlay->Remove(id);
  WaitForPaint();
  EXPECT_TRUE(page.painted.subtracted(second).isEmpty());
  EXPECT_EQ(PixelAt(60, 100), white);
  EXPECT_EQ(overlay->ShapeCount(), 0);
}

// What the window shows: the platform's copy, not a fresh paint as grab()
// makes.
QImage Shown(QWidget& w) { return w.screen()->grabWindow(w.winId()).toImage(); }

// A band moved step by step shows what a band put there at once shows,
// while only the part of its outline that changed is painted again (an edge
// held in place, as the corner a drag starts from, is not).
TEST_F(Overlay, AMovedBandShowsWhatAFreshOneShowsAndRepaintsOnlyWhatChanged) {
  struct Step {
    TRect To;
    bool CornerHeld;  // the left and top edges stay
  } steps[] = {
      {{50, 40, 250, 200}, true},  {{50, 40, 300, 260}, true}, {{50, 40, 120, 90}, true},
      {{200, 150, 390, 290}, false}, {{210, 150, 211, 151}, false}, {{-40, -30, 500, 400}, false},
      {{60, 60, 60, 200}, false},  {{100, 100, 20, 20}, false},
  };
  auto id = overlay->AddRect({50, 40, 200, 150});
  WaitForPaint();
  for (const Step& step : steps) {
    Settle();
    overlay->ResetCounters();
    const QRegion bands = overlay->BandsOf(id);
    overlay->MoveRect(id, step.To);
    const QRegion both = bands.united(overlay->BandsOf(id));
    WaitForPaint();
    EXPECT_TRUE(page.painted.subtracted(both).isEmpty());
    if (step.CornerHeld) EXPECT_LT(overlay->InvalidatedPixels(), Area(both) * 2 / 3);

    Page fresh;
    fresh.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    fresh.painted = QRegion();
    auto* other = new TXorOverlay(&fresh);
    other->AddRect(step.To);
    EXPECT_TRUE(QTest::qWaitFor([&fresh] { return fresh.painted.contains(fresh.rect()); }));
    EXPECT_EQ(Shown(page), Shown(fresh))
        << step.To.Left << "," << step.To.Top << "," << step.To.Right << "," << step.To.Bottom;
  }
}

TEST_F(Overlay, APaintedShapeInvertsWhatLiesBelowAndMovesByItsBounds) {
  auto id = overlay->AddPainted(QRect(20, 20, 12, 12), [](QPainter& p, const QRect& r) { p.fillRect(r, Qt::white); });
  WaitForPaint();
  EXPECT_EQ(PixelAt(25, 25), QColor(Qt::black).rgb());  // white inverted
  Settle();
  overlay->MovePainted(id, QRect(100, 20, 12, 12));
  WaitForPaint();
  EXPECT_TRUE(page.painted.subtracted(QRegion(20, 20, 12, 12).united(QRect(100, 20, 12, 12))).isEmpty());
  EXPECT_EQ(PixelAt(25, 25), QColor(Qt::white).rgb());
  EXPECT_EQ(PixelAt(105, 25), QColor(Qt::black).rgb());
  // Unknown ids and moves to the same place change nothing.
  Settle();
  overlay->MovePainted(id, QRect(100, 20, 12, 12));
  overlay->MoveRect(id, {0, 0, 10, 10});
  overlay->Remove(999);
  QTest::qWait(30);
  EXPECT_EQ(page.paints, 0);
}

TEST_F(Overlay, ToggleRectShowsThenRemovesAndTheOverlayFollowsTheWidget) {
  overlay->ToggleRect({10, 10, 30, 30});
  EXPECT_EQ(overlay->ShapeCount(), 1);
  overlay->ToggleRect({10, 10, 30, 30});
  EXPECT_EQ(overlay->ShapeCount(), 0);
  page.resize(500, 350);
  EXPECT_EQ(overlay->geometry(), QRect(0, 0, 500, 350));
  overlay->AddLine({0, 5}, {499, 5});
  overlay->Clear();
  EXPECT_EQ(overlay->ShapeCount(), 0);
}

}  // namespace
}  // namespace quor
