// The ruler strip: grid density and labels, the ruler button's marks, the
// loop and punch marker drags, a click that locates, the play-position
// indicator and the display lock around painting.
#include <gtest/gtest.h>

#include <QPainter>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ArrangeTestSupport.h"

namespace quor::test {
namespace {

// Shows the ruler in a host window without track strips and checks it in two ways: by painting it,
// and by sending it mouse events. Show comes first in each test, since it builds the song and sets
// the zoom that the pixel positions rest on. Painted results are read from the drawing log, from
// Grid or from grabbed pixels. The effects of the mouse are read from the song's loop points, the
// punch functions and the gate's records. At the default 200000 units per pixel a 4/4 bar at 120
// bpm is 100 pixels wide, so x 300 is BarIndex 3, counted from 0.
class ArrangeRuler : public ArrangeTest {
 protected:
  // The ASSERT at the end leaves only this helper, so after a failed exposure the calling test
  // still runs on.
  void Show(std::unique_ptr<Museq_D> s, int64_t units = 200000) {
    Build(std::move(s), {});
    common->TimePos->UnitsPerPixel = units;
    common->TimePos->SetScrollPosition(0);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }
  // The texts drawn at a height, in order.
  std::vector<std::string> TextsAt(int32_t y) {
    // Painting into an image of its own, not the window, gives a log of exactly one full paint.
    // The height tells the rows apart: the tests read bar numbers at 10 and beat numbers at 18.
    QImage img(Ruler()->size(), QImage::Format_RGB32);
    QPainter p(&img);
    TGdiDc dc(&p);
    TGdiDrawLog log;
    dc.AttachLog(&log);
    Ruler()->Paint(dc, Ruler()->rect());
    std::vector<std::string> out;
    for (const TGdiLogEntry* e : log.Of("TextOut"))
      if (e->Args[1] == y) out.push_back(e->Text);
    return out;
  }
  QPoint At(int32_t x, int32_t y) const { return QPoint(x, y); }
  // The move names no button of its own but has the left one held, and the release has none held,
  // as in a real drag. The height picks the marker row: 21 for the loop, 30 for the punch range.
  void Drag(int32_t x0, int32_t y0, int32_t x1) {
    SendMouse(Ruler(), QEvent::MouseButtonPress, At(x0, y0), Qt::LeftButton, Qt::LeftButton);
    SendMouse(Ruler(), QEvent::MouseMove, At(x1, y0), Qt::NoButton, Qt::LeftButton);
    SendMouse(Ruler(), QEvent::MouseButtonRelease, At(x1, y0), Qt::LeftButton, Qt::NoButton);
  }
  TModeShell shell;
};

TEST_F(ArrangeRuler, DensityLevelFollowsTheBarWidth) {
  // 4/4 at 120 bpm: a bar is 2e7 units.
  struct TCase {
    const char* What;
    int64_t Units;
    uint8_t GridSteps;
    uint8_t Level;
    std::vector<std::string> BarLabels;  // the first ones
  };
  // The bar width is 2e7 / Units, so 2222222 gives 9 pixels. The last two cases turn on the step
  // width: 200 pixels / 64 steps is about 3.1, and 100 / 16 is 6.25.
  for (const TCase& c : {TCase{"9-pixel bars", 2222222, 16, 0, {"10", "20", "30"}},
                         TCase{"12-pixel bars", 1666667, 16, 1, {"2", "4", "6"}},
                         TCase{"20-pixel bars", 1000000, 16, 2, {"1", "2", "3"}},
                         TCase{"wide beats, fine grid", 100000, 64, 3, {"1", "2", "3"}},
                         TCase{"5-pixel steps", 200000, 16, 4, {"1", "2", "3"}}}) {
    Show(ArrangeSong(200), c.Units);
    song->GridSteps = c.GridSteps;
    // Paints before Grid is read, because GridSteps was changed after Show.
    const std::vector<std::string> labels = TextsAt(10);
    EXPECT_EQ(Ruler()->Grid.Level, c.Level) << c.What;
    ASSERT_GE(labels.size(), c.BarLabels.size()) << c.What;
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 3), c.BarLabels) << c.What;
    if (c.Level == 1)
      for (const std::string& l : labels) EXPECT_EQ(std::stoi(l) % 2, 0) << l;
    if (c.Level == 0)
      for (const std::string& l : labels) EXPECT_EQ(std::stoi(l) % 10, 0) << l;
    // One tick per bar below level 2.
    if (c.Level < 2)
      for (const auto& p : Ruler()->Grid.Points) EXPECT_EQ(p.Kind, 0);
    // Takes the window down so that the next case can call Show again. The framework calls
    // TearDown once more after the test, so it must bear a repeated call.
    TearDown();
  }
}

TEST_F(ArrangeRuler, SixteenStepsOfAFourFourBar) {
  Show(ArrangeSong(20));
  std::vector<std::string> beats = TextsAt(18);
  const auto& pts = Ruler()->Grid.Points;
  ASSERT_GE(pts.size(), 16u);
  for (int32_t j = 0; j < 16; ++j) {
    const auto& p = pts[static_cast<size_t>(j)];
    EXPECT_EQ(p.Kind, j == 0 ? 0 : (j % 4 == 0 ? 1 : 2)) << j;
    EXPECT_EQ(p.Bar, 0);
    // Steps 2 and 6 lie on halves: 12.5 goes to 12 and 37.5 to 38.
    EXPECT_EQ(p.X, static_cast<int32_t>(std::nearbyint(6.25 * j))) << j;  // halves to even
  }
  EXPECT_EQ(pts[4].Step, 1);
  EXPECT_EQ(pts[12].Step, 3);
  ASSERT_GE(beats.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(beats.begin(), beats.begin() + 5),
            (std::vector<std::string>{"1", "2", "3", "4", "1"}));
}

TEST_F(ArrangeRuler, TheRulerButtonDrawsMarksOnlyWhenStepsMakeBeats) {
  struct TCase {
    const char* Meter;
    uint8_t Steps;
    uint8_t Numerator;
    const char* Text;
    int32_t Marks;
  };
  // 16 steps over 4 beats divide evenly into 4 per beat. 4 steps over 6 beats do not, so the text
  // counts per bar and no marks are drawn.
  for (const TCase& c : {TCase{"4/4", 16, 4, "Steps per beat: 4", 16}, TCase{"6/8", 4, 6, "Steps per bar: 4", 0}}) {
    Show(ArrangeSong(20, c.Meter));
    song->GridSteps = c.Steps;
    song->GridNumerator = c.Numerator;
    windows::TRulerPanel* button = ruler->RulerButton();
    EXPECT_EQ(button->SubdivisionText(), c.Text);
    EXPECT_EQ(button->text().toStdString(), "Ruler");
    // Refresh returns true when it changes what the button shows; the repeated call further down,
    // with nothing new, returns false.
    EXPECT_TRUE(button->Refresh());  // wide bars: ticks shown
    EXPECT_TRUE(button->TicksShown);
    EXPECT_TRUE(button->text().isEmpty());
    button->grab();
    EXPECT_EQ(button->MarksDrawn, c.Marks) << c.Meter;
    // Narrow bars: the caption comes back.
    common->TimePos->UnitsPerPixel = 2000000;
    EXPECT_TRUE(button->Refresh());
    EXPECT_EQ(button->text().toStdString(), c.Text);
    EXPECT_FALSE(button->Refresh());
    TearDown();
  }
}

TEST_F(ArrangeRuler, DraggingTheLoopStartPastTheEndPushesTheEnd) {
  shell.Flags = {kModeLoop};
  Show(ArrangeSong(20));
  song->SetPosition(song->LoopStart, 1, 0, nullptr);
  song->SetPosition(song->LoopEnd, 3, 0, nullptr);
  // The start lands on bar 5, past the end at 3, and the end is put one bar after it, so the loop
  // is never left empty here.
  Drag(100, 21, 500);  // 100 pixels a bar
  EXPECT_EQ(Ruler()->MarkerDrag, 0);
  EXPECT_EQ(song->LoopStart.BarIndex, 5);
  EXPECT_EQ(song->LoopEnd.BarIndex, 6);
  EXPECT_EQ(song->LoopEnd.Tick, 0);
  // The end dragged alone.
  Drag(600, 21, 900);
  EXPECT_EQ(song->LoopStart.BarIndex, 5);
  EXPECT_EQ(song->LoopEnd.BarIndex, 9);
}

TEST_F(ArrangeRuler, DraggingThePunchEndBeforeTheStartMovesTheStart) {
  shell.Flags = {kModePunchIn};
  Show(ArrangeSong(20));
  windows::SetPunchRangeForSong(*song);
  EXPECT_EQ(windows::PunchStartTime(), 9 * 20000000LL);
  EXPECT_EQ(windows::PunchEndTime(), 39 * 20000000LL);
  windows::SetPunchRange(2 * 20000000LL, 6 * 20000000LL);
  // Unlike the loop, the punch range may shrink to nothing: the end goes to bar 1 and takes the
  // start to the same time.
  Drag(600, 30, 100);
  EXPECT_EQ(windows::PunchEndTime(), 20000000);
  EXPECT_EQ(windows::PunchStartTime(), 20000000);
  windows::SetPunchRange(2 * 20000000LL, 6 * 20000000LL);
  Drag(200, 30, 700);  // the start past the end pushes it
  EXPECT_EQ(windows::PunchStartTime(), 7 * 20000000LL);
  EXPECT_EQ(windows::PunchEndTime(), 7 * 20000000LL);
  // Markers are only hit while their switch is on.
  shell.Flags.clear();
  windows::SetPunchRange(2 * 20000000LL, 6 * 20000000LL);
  Drag(600, 30, 100);
  EXPECT_EQ(windows::PunchEndTime(), 6 * 20000000LL);
}

TEST_F(ArrangeRuler, AClickLocatesAndRestartsPlayWhilePlaying) {
  shell.Flags = {kModeLoop, kModePunchIn};
  Show(ArrangeSong(20));
  windows::SetPunchRangeForSong(*song);
  song->SetPosition(song->LoopStart, 4, 0, nullptr);
  song->SetPosition(song->LoopEnd, 6, 0, nullptr);
  gate.Playing = true;
  SendMouse(Ruler(), QEvent::MouseButtonPress, At(26, 10), Qt::LeftButton, Qt::LeftButton);
  SendMouse(Ruler(), QEvent::MouseButtonRelease, At(26, 10), Qt::LeftButton, Qt::NoButton);
  // x 26 is 5200000 units, close to beat 2 at 5000000, which is tick 768 of the bar's 3072.
  EXPECT_EQ(gate.Positions, std::vector<int32_t>{768});  // snapped to beat 2
  EXPECT_EQ(gate.Plays, 1);
  EXPECT_EQ(Ruler()->MarkTime, 5000000);
  gate.Playing = false;
  SendMouse(Ruler(), QEvent::MouseButtonPress, At(37, 10), Qt::LeftButton, Qt::LeftButton);
  // No snap here: 37 pixels are 0.37 of a bar, and 0.37 * 3072 = 1136.64 rounds to 1137.
  EXPECT_EQ(gate.Positions.back(), 1137);
  EXPECT_EQ(gate.Plays, 1);
}

TEST_F(ArrangeRuler, TheIndicatorMovesWithoutPaintingTheRuler) {
  Show(ArrangeSong(20));
  // Lets pending paints finish first, or they would be counted against the indicator.
  QApplication::processEvents();
  const int64_t paints = Ruler()->PaintCount;
  ASSERT_GT(paints, 0);
  Ruler()->Overlay()->ResetCounters();
  int32_t moves = 0, old = 0;
  for (int32_t tick = 96; tick <= 3 * 3072; tick += 96, ++moves) {
    song->PlayTick = tick;
    Ruler()->MovePositionIndicator(old, tick);
    old = tick;
    QApplication::processEvents();
  }
  EXPECT_EQ(Ruler()->PaintCount, paints);
  EXPECT_EQ(Ruler()->IndicatorX(), 300);
  // Each of the 96 moves may invalidate two places, the old and the new, of 15 by 8 pixels: 23040
  // pixels at most.
  EXPECT_LE(Ruler()->Overlay()->InvalidatedPixels(), int64_t{moves} * 2 * 15 * 8);
  // The indicator shows over the ruler at its place: its blue body.
  const QImage shot = Ruler()->grab().toImage();
  EXPECT_EQ(shot.pixel(300, 25), qRgb(40, 80, 230));
  EXPECT_EQ(shot.pixel(300 - 20, 25), QColor(0xFF, 0xFF, 0xD2).rgb());
}

TEST_F(ArrangeRuler, PaintingLeavesTheDisplayLockFree) {
  Show(ArrangeSong(20));
  QImage img(Ruler()->size(), QImage::Format_RGB32);
  QPainter p(&img);
  TGdiDc dc(&p);
  // The try is made on another thread because a lock that lets its holder enter again would look
  // free from this one.
  auto freeFromAnotherThread = [&] {
    std::atomic<bool> free{false};
    std::thread t([&] {
      if (song->DisplayLock.TryEnter()) {
        free = true;
        song->DisplayLock.Leave();
      }
    });
    t.join();
    return free.load();
  };
  const int64_t before = Ruler()->PaintCount;
  // An empty rectangle counts as a paint too, and must also give the lock back.
  Ruler()->Paint(dc, QRect());
  EXPECT_TRUE(freeFromAnotherThread());
  Ruler()->Paint(dc, Ruler()->rect());
  EXPECT_TRUE(freeFromAnotherThread());
  EXPECT_EQ(Ruler()->PaintCount, before + 2);
  EXPECT_EQ(song->DisplayDepth, 0);
}

TEST_F(ArrangeRuler, TheMouseMarkShowsWhereTheRulerWasClicked) {
  Show(ArrangeSong(20));
  Ruler()->SetMarkCursor(2 * 20000000);  // bar 2 at x 200
  EXPECT_TRUE(Ruler()->MarkCursorInView());
  QApplication::processEvents();
  const QImage shot = Ruler()->grab().toImage();
  EXPECT_EQ(shot.pixel(199, 30), qRgb(0, 0, 0));
  Ruler()->SetMarkCursor(-1);
  EXPECT_FALSE(Ruler()->MarkCursorInView());
  // So near the largest int32 value, adding a width to x could overflow; an empty rectangle is
  // expected instead.
  EXPECT_EQ(windows::TPositionPaintPanel::MarkRect(2147483645), TRect{});
}

}  // namespace
}  // namespace quor::test
