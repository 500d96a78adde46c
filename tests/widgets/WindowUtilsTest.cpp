// The active document window, the screen areas, the conversions of points
// between controls, and work held until a window's first paint.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "platform/AppMessages.h"
#include "WidgetsTestSupport.h"
#include "widgets/FirstPaint.h"
#include "widgets/WindowUtils.h"

namespace quor {
// GoogleTest finds PrintTo through the namespace of its argument, so both overloads stay outside
// the anonymous namespace. A failed comparison then shows edges and coordinates instead of raw
// bytes.
void PrintTo(const TRect& r, std::ostream* os) { *os << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")"; }
void PrintTo(const TPoint& p, std::ostream* os) { *os << "(" << p.X << ", " << p.Y << ")"; }
namespace {

class WindowUtils : public ::testing::Test {
 protected:
  // Qt needs an application object before the first QWidget, so the setup call sits in the
  // constructor, which runs ahead of every test body.
  WindowUtils() { test::StartWidgetsTests(); }
};

TEST_F(WindowUtils, SetActiveDocFormPostsOnlyOnAChange) {
  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  QWidget a, b;
  // Drops a form left active by an earlier test and empties the recorder, so the later counts
  // cover only this test's own changes.
  SetActiveDocForm(nullptr);
  main.Take();
  // The second argument comes back as the result, here 7 and further down true, whether or not a
  // caller uses it.
  EXPECT_EQ(SetActiveDocForm(&a, 7), 7);
  EXPECT_EQ(GetActiveDocForm(), &a);
  SetActiveDocForm(&a);  // already active: nothing
  EXPECT_EQ(main.Take(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, 0x5FFB, 1, 0}}));
  EXPECT_TRUE(SetActiveDocForm(&b, true));
  EXPECT_EQ(main.Take().size(), 1u);
  {
    // Dies at the end of the block while still the active form, so the getter has to answer null
    // rather than a dangling pointer.
    QWidget gone;
    SetActiveDocForm(&gone);
  }
  EXPECT_EQ(GetActiveDocForm(), nullptr);  // never a window that no longer exists
  // Discards what the switch to the dead window posted; what remains to check is that clearing an
  // already empty form posts nothing.
  main.Take();
  SetActiveDocForm(nullptr);
  EXPECT_TRUE(main.Take().empty());
}

TEST_F(WindowUtils, WithoutAReservedStripTheWorkAreaIsTheScreen) {
  // The offscreen screen reserves nothing.
  TRect all = GetWorkArea();
  EXPECT_EQ(all.Left, 0);
  EXPECT_EQ(all.Top, 0);
  EXPECT_GT(all.Right, 0);
  // With nothing reserved, the taskbar becomes a strip one pixel high just below the screen: an
  // 800 by 600 area gives (0, 600, 800, 601).
  EXPECT_EQ(GetTaskbarRect(), (TRect{0, all.Bottom, all.Right, all.Bottom + 1}));
}

TEST_F(WindowUtils, TheNormalRectangleOutlivesMaximising) {
  QWidget w;
  w.setGeometry(30, 40, 300, 200);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  TRect r;
  ASSERT_TRUE(GetNormalWindowRect(&w, r));
  QRect f = w.frameGeometry();
  // TRect edges lie one past the last pixel, whereas QRect::right() is left + width - 1. A frame
  // 300 wide at 30 must end at 330, not 329, hence the sums.
  EXPECT_EQ(r, (TRect{f.left(), f.top(), f.left() + f.width(), f.top() + f.height()}));
  EXPECT_EQ(r.Right - r.Left, f.width());
  w.showMaximized();
  QTest::qWait(10);
  // Without this guard, a platform that ignored the request would let the comparison below pass
  // without testing anything.
  ASSERT_NE(w.frameGeometry().width(), f.width());  // the platform did maximise it
  TRect m;
  ASSERT_TRUE(GetNormalWindowRect(&w, m));
  EXPECT_EQ(m, r);
  EXPECT_FALSE(GetNormalWindowRect(nullptr, m));
}

TEST_F(WindowUtils, PointsMapBetweenNestedControlsAndTheScreen) {
  QWidget form, other;
  form.setGeometry(100, 50, 400, 300);
  other.setGeometry(300, 200, 100, 100);
  QWidget panel(&form), control(&panel);
  panel.setGeometry(10, 20, 200, 200);
  control.setGeometry(5, 5, 50, 50);
  form.show();
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Screen expectations start from this measured origin, because the platform may place the window
  // elsewhere than setGeometry asked.
  QPoint origin = form.mapToGlobal(QPoint(0, 0));  // where the platform put the client area
  const int ox = origin.x(), oy = origin.y();
  QPoint otherOrigin = other.mapToGlobal(QPoint(0, 0));

  // A is the source and B the target; null stands for the screen. The control lies at 10 + 5 = 15
  // and 20 + 5 = 25 in the form, so (1, 2) becomes (16, 27).
  struct Row {
    const QWidget* A;
    const QWidget* B;
    TPoint In, Want;
  } rows[] = {
      {&control, nullptr, {1, 2}, {ox + 16, oy + 27}},
      {nullptr, &control, {ox + 16, oy + 27}, {1, 2}},
      {&control, &form, {1, 2}, {16, 27}},
      {&form, &panel, {0, 0}, {-10, -20}},
      {&control, &other, {1, 2}, {ox + 16 - otherOrigin.x(), oy + 27 - otherOrigin.y()}},
      {nullptr, nullptr, {7, 8}, {7, 8}},
  };
  for (const Row& r : rows) {
    TPoint q;
    MapControlPoint(r.A, r.B, r.In, q);
    EXPECT_EQ(q, r.Want) << r.In.X << "," << r.In.Y;
  }
  TRect s;
  MapControlRect(&control, &form, {0, 0, 50, 50}, s);
  EXPECT_EQ(s, (TRect{15, 25, 65, 75}));
  EXPECT_EQ(MapYToForm(&control, &form, 3), 28);
  // The way back subtracts the same offsets: 20 - 15 = 5.
  EXPECT_EQ(MapXToControl(&form, &control, 20), 5);
  int32_t x = 1, y = 2;
  ClientToScreenXY(&control, x, y);
  EXPECT_EQ((TPoint{x, y}), (TPoint{ox + 16, oy + 27}));
}

TEST_F(WindowUtils, PointHelpers) {
  TPoint p;
  EXPECT_EQ(SetPoint(3, 4, p), 3);
  EXPECT_EQ(p, (TPoint{3, 4}));
  TPoint q;
  OffsetPoint(p, -5, 10, q);
  EXPECT_EQ(q, (TPoint{-2, 14}));
  // y fills the upper 16 bits and x the lower. Unmasked, the sign bits of a negative x would
  // overwrite y.
  EXPECT_EQ(MakeLParam(0x1234, 0x56), 0x00561234);
  EXPECT_EQ(MakeLParam(-1, 2), 0x0002FFFF);  // x keeps its low 16 bits only
  TSinglePoint f;
  SetSinglePoint(f, 1.5f, -2.0f);
  EXPECT_EQ(f.X, 1.5f);
  EXPECT_EQ(f.Y, -2.0f);
}

// A widget that counts its paints.
class TCountingWidget : public QWidget {
 public:
  int Paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++Paints; }
};

TEST_F(WindowUtils, WorkHeldForTheFirstPaintRunsOnceAfterIt) {
  TCountingWidget w;
  w.resize(120, 80);
  int runs = 0, paintsSeen = -1;
  // The fallback of 60000 lies well beyond the 20000 wait below, so a run seen there comes from
  // the paint.
  RunAfterFirstPaint(&w, [&] {
    ++runs;
    paintsSeen = w.Paints;
  }, 60000);
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 0) << "nothing before a paint";
  w.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 20000));
  EXPECT_GE(paintsSeen, 1) << "after the paint, not before";
  // Forces another paint, and the event pass after it gives a wrongly repeated run the chance to
  // show up in the count.
  w.update();
  QTest::qWaitFor([&] { return w.Paints > paintsSeen; }, 20000);
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);
}

TEST_F(WindowUtils, WorkHeldForAPaintThatNeverComesRunsAtTheFallbackOrNotAtAll) {
  int runs = 0;
  {
    QWidget hidden;
    // The widget is never shown, so only the fallback, set to 0, can start the work.
    RunAfterFirstPaint(&hidden, [&] { ++runs; }, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 20000));
  }
  {
    auto* gone = new QWidget;
    RunAfterFirstPaint(gone, [&] { ++runs; }, 0);
    // Deleted before the event loop turns again; the wait then lets a leftover timer fire, and the
    // count must stay at the 1 from the hidden widget.
    delete gone;
    QTest::qWait(20);
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quor
