// The step ruler: its beat and subdivision marks, dragging the current
// mark, and its bar buttons.
#include <QLabel>
#include <QToolButton>

#include "notation/NotationFixture.h"

namespace quor::test {
namespace {

// Each row collects the marks over all steps 0 to Steps - 1 and compares the whole list, so an
// extra mark fails as well as a missing one. With 12 steps in 6 beats the marks lie 12 / 6 = 2
// steps apart: 0, 2, 4 up to 10.
TEST(RulerMarks, BeatsWhereTheStepsDivideTheBeats) {
  struct TRow {
    int32_t Steps, Numerator;
    std::vector<int32_t> Beats;
  };
  const TRow rows[] = {
      {12, 6, {0, 2, 4, 6, 8, 10}},
      {16, 4, {0, 4, 8, 12}},
      {3, 3, {0, 1, 2}},
      {2, 4, {0, 1}},  // fewer steps than beats: every step is a beat
      {8, 3, {}},      // neither divides the other: subdivisions only
  };
  for (const TRow& r : rows) {
    std::vector<int32_t> beats;
    for (int32_t k = 0; k < r.Steps; ++k)
      if (TRuler::IsBeatMark(k, r.Steps, r.Numerator)) beats.push_back(k);
    EXPECT_EQ(beats, r.Beats) << r.Steps << " steps in " << r.Numerator;
  }
}

// Runs the ruler on four bars of 6/8 with a grid of 12 steps, so two steps fall on each eighth
// beat. The grid is written into the song before Show attaches it, so the window meets the
// finished grid.
class RulerTest : public NotationTest {
 protected:
  void SetUp() override {
    NotationTest::SetUp();
    auto s = SongFromText<Museq_D>(
        "part 1 treble Flute\nbar 6/8\n1: C5/4. D5/4.\nbar\n1: E5/4. F5/4.\nbar\n1: G5/2.\nbar\n1: C5/2.\n");
    *s->Fonts = DefaultFontTable();
    SetScorePageFormat(*s);
    s->GridSteps = 12;
    s->GridNumerator = 6;
    s->GridDenominator = 8;
    Show(std::move(s));
  }
  // Sends the event straight to the ruler widget, with x in its own coordinates and y fixed at 12.
  // A move names no button of its own, as in Qt; what is held down travels in the separate held
  // argument.
  void RulerMouse(QEvent::Type type, int32_t x, Qt::KeyboardModifiers m, Qt::MouseButtons held) {
    TRuler& ruler = Surface().Ruler();
    const QPointF at(x, 12);
    QMouseEvent e(type, at, ruler.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, m);
    QApplication::sendEvent(&ruler, &e);
  }
  // EXPECT_TRUE notes a failed lookup without stopping the test, so x starts at 0 to give the
  // caller a defined value.
  int32_t Mark(int32_t step) {
    int32_t x = 0;
    EXPECT_TRUE(Surface().Ruler().MarkX(step, x));
    return x;
  }
};

TEST_F(RulerTest, ShowsTwelveStepsAboveTheStaffWithTheBarNumber) {
  EXPECT_EQ(song->GridSteps, 12);
  TRuler& ruler = Surface().Ruler();
  ASSERT_TRUE(ruler.isVisible());
  EXPECT_EQ(ruler.RulerBarnum->text(), "1");
  // The marks lie inside the ruler, left to right.
  for (int32_t k = 1; k < 12; ++k) EXPECT_GT(Mark(k), Mark(k - 1));
  EXPECT_GT(Mark(0), 0);
  EXPECT_LT(Mark(11), ruler.width());
  // The ruler sits above the current staff.
  TGroupStaff& system = *song->PageDescr.System(0);
  // The staff's rectangle is relative to its system, so both tops are added before the sum is
  // turned into a device point.
  const int32_t staffTop = Surface().ToDevice({0, system.Rect.Top + system.PartStaff(0)->Rect.Top}).y();
  EXPECT_LE(ruler.geometry().bottom(), staffTop);
  SaveScreenshot(window->grab().toImage(), "ruler-6-8");
}

TEST_F(RulerTest, ACtrlDragMovesEveryBeatOneUnitPerMoveUpTo127) {
  barheadtyp& bar = *song->Head;
  // Read once before the drag; every later pointer position is given relative to it.
  const int32_t d = Mark(0);
  RulerMouse(QEvent::MouseButtonPress, d, Qt::NoModifier, Qt::LeftButton);
  EXPECT_EQ(Adaptor().DragState, kDragRuler);
  // Three moves to the same place give 3 units although the pointer is 40 pixels away: with Ctrl
  // the number of moves counts, not the distance.
  for (int i = 0; i < 3; ++i) RulerMouse(QEvent::MouseMove, d + 40, Qt::ControlModifier, Qt::LeftButton);
  for (int32_t b = 0; b < 6; ++b)
    for (int h = 0; h < 2; ++h) EXPECT_EQ(bar.BeatExpandOffsets[static_cast<size_t>(b)][static_cast<size_t>(h)], 3);
  // A 6/8 bar uses entries 0 to 5, so the entry after them has to stay untouched.
  EXPECT_EQ(bar.BeatExpandOffsets[6][0], 0);
  for (auto& beat : bar.BeatExpandOffsets) beat = {125, 125};
  // The button is still held from the press above. Five moves from 125 would reach 130, but the
  // value stops at 127.
  for (int i = 0; i < 5; ++i) RulerMouse(QEvent::MouseMove, d + 40, Qt::ControlModifier, Qt::LeftButton);
  for (int32_t b = 0; b < 6; ++b) EXPECT_EQ(bar.BeatExpandOffsets[static_cast<size_t>(b)][0], 127);
  // To the left: one unit down per move, held at -127.
  for (auto& beat : bar.BeatExpandOffsets) beat = {-126, -126};
  for (int i = 0; i < 4; ++i) RulerMouse(QEvent::MouseMove, d - 10, Qt::ControlModifier, Qt::LeftButton);
  EXPECT_EQ(bar.BeatExpandOffsets[0][1], -127);
  RulerMouse(QEvent::MouseButtonRelease, d - 10, Qt::NoModifier, Qt::NoButton);
  EXPECT_EQ(Adaptor().DragState, kDragIdle);
}

TEST_F(RulerTest, APlainDragMovesTheMarksOwnOffsetByTheDistance) {
  barheadtyp& bar = *song->Head;
  const int32_t d = Mark(0);
  RulerMouse(QEvent::MouseButtonPress, d, Qt::NoModifier, Qt::LeftButton);
  // Step 0 lies on a half beat: the display offset of beat 0, first half.
  RulerMouse(QEvent::MouseMove, d + 7, Qt::NoModifier, Qt::LeftButton);
  EXPECT_EQ(bar.BeatDisplayOffsets[0][0], 7);
  EXPECT_EQ(bar.BeatExpandOffsets[0][0], 0);
  // Set by hand in mid-drag to come near the limit: the pointer goes 23 pixels past its last place
  // and 30 past the press, and either distance added to 120 exceeds 127.
  bar.BeatDisplayOffsets[0][0] = 120;
  RulerMouse(QEvent::MouseMove, d + 30, Qt::NoModifier, Qt::LeftButton);
  EXPECT_EQ(bar.BeatDisplayOffsets[0][0], 127);
  RulerMouse(QEvent::MouseButtonRelease, d, Qt::NoModifier, Qt::NoButton);
}

TEST_F(RulerTest, ItsButtonsMoveByBarsAndAppendOneAtTheEnd) {
  TRuler& ruler = Surface().Ruler();
  ruler.PointerLeft->click();
  EXPECT_EQ(song->CurrentPos.BarIndex, 0);
  ruler.PointerRight->click();
  EXPECT_EQ(song->CurrentPos.BarIndex, 1);
  EXPECT_EQ(ruler.RulerBarnum->text(), "2");
  ruler.PointerLeft->click();
  EXPECT_EQ(song->CurrentPos.BarIndex, 0);
  // From bar 0 three clicks reach bar 3, the last one of the song text; the fourth appends bar 4
  // and moves there, and the new bar carries on the 6/8 numerator.
  for (int i = 0; i < 4; ++i) ruler.PointerRight->click();
  EXPECT_EQ(song->CurrentPos.BarIndex, 4);
  EXPECT_EQ(song->BarIndex(song->Tail), 4);
  EXPECT_EQ(song->Tail->Numerator, 6);
  // The bar number opens go to bar.
  prompts.Inputs = {std::string("2")};
  // The answer has to be queued before the click, since the prompt takes it while the click is
  // handled. It counts from 1, so "2" leads to bar index 1.
  QTest::mouseClick(ruler.RulerBarnum, Qt::LeftButton);
  EXPECT_EQ(song->CurrentPos.BarIndex, 1);
}

}  // namespace
}  // namespace quor::test
