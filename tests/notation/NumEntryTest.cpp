// Numbered entry on a digit staff: digits stack a chord in the grid under
// the ruler, Ctrl+Up and Ctrl+Down move a tone by octaves, Backspace and
// Esc take tones back, Enter puts the chord into the song.
#include <QTest>

#include "notation/NotationFixture.h"
#include "notation/NumNoteEntry.h"
#include "song/BarMath.h"

namespace quor::test {
namespace {

class NumEntryTest : public NotationTest {
 protected:
  void SetUp() override {
    NotationTest::SetUp();
    Show(SongFromText<Museq_D>("part 1 numbered Digits\nbar 4/4\nbar\nbar\nbar\n"));
    window->SetActiveDocument();
  }
  TNumNoteEntry& Grid() { return window->NumEntry(); }
  // A key as the window receives it, then as the open grid does.
  void WindowKey(int32_t key, uint32_t shift = 0) { window->HandleKey(key, shift); }
  void GridKey(Qt::Key key, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(&Grid(), key, m); }
  std::vector<int32_t> Digits() {
    std::vector<int32_t> d;
    for (const TNumEntryRec& t : Grid().Tones()) d.push_back(t.Digit);
    return d;
  }
  std::vector<int32_t> Octaves() {
    std::vector<int32_t> d;
    for (const TNumEntryRec& t : Grid().Tones()) d.push_back(t.Octave);
    return d;
  }
  std::vector<int32_t> HeldPitches() {
    std::vector<int32_t> p;
    for (int32_t i = 0; i < stepEntry.Count(); ++i) p.push_back(stepEntry.Entry(i).Pitch);
    return p;
  }
};

TEST_F(NumEntryTest, DigitsStackAChordUpwards) {
  struct TCase {
    const char* Name;
    int32_t First;
    Qt::Key Second;
    std::vector<int32_t> Digits, Octaves;
  };
  const TCase cases[] = {
      {"5 then 3: the 3 an octave up", '5', Qt::Key_3, {3, 5}, {1, 0}},
      {"3 then 5: one octave", '3', Qt::Key_5, {5, 3}, {0, 0}},
      {"a digit twice: an octave up", '4', Qt::Key_4, {4, 4}, {1, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WindowKey(c.First);
    ASSERT_TRUE(Grid().isVisible());
    EXPECT_EQ(Grid().size(), QSize(25, 46));
    GridKey(c.Second);
    EXPECT_EQ(Digits(), c.Digits);
    EXPECT_EQ(Octaves(), c.Octaves);
    EXPECT_EQ(Grid().height(), Grid().PreferredHeight());
    ASSERT_EQ(stepEntry.Count(), 2);
    // The held keys are the grid's tones.
    EXPECT_EQ(HeldPitches(), (std::vector<int32_t>{Grid().Tones()[1].Pitch, Grid().Tones()[0].Pitch}));
    EXPECT_EQ(Grid().Tones()[0].Pitch - Grid().Tones()[1].Pitch > 0, true);
    GridKey(Qt::Key_Escape);
    EXPECT_FALSE(Grid().isVisible());
    EXPECT_EQ(stepEntry.Count(), 0);
  }
}

TEST_F(NumEntryTest, OctavesStayInsideTheMidiRange) {
  WindowKey('1');
  // The same digit again and again climbs an octave each time, until a
  // pitch above 127 is refused.
  for (int i = 0; i < 20; ++i) GridKey(Qt::Key_1);
  const size_t tones = Grid().Tones().size();
  EXPECT_LT(tones, 12u);
  for (int32_t p : HeldPitches()) EXPECT_LE(p, 127);
  EXPECT_EQ(stepEntry.Count(), static_cast<int32_t>(tones));
  // The top tone: Ctrl+Up stops below 128.
  const int32_t top = Grid().Tones()[0].Pitch;
  EXPECT_GT(top + 12, 127);
  GridKey(Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(Grid().Tones()[0].Pitch, top);
  // Ctrl+Down moves it and its held key, and stops at 0.
  GridKey(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(Grid().Tones()[0].Pitch, top - 12);
  EXPECT_EQ(HeldPitches().back(), top - 12);
  for (int i = 0; i < 12; ++i) GridKey(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_GE(Grid().Tones()[0].Pitch, 0);
  EXPECT_LT(Grid().Tones()[0].Pitch, 12);
  GridKey(Qt::Key_Escape);
}

TEST_F(NumEntryTest, BackspaceTakesTonesBack) {
  WindowKey('1');
  GridKey(Qt::Key_3);
  GridKey(Qt::Key_5);
  SaveScreenshot(window->grab().toImage(), "numbered-entry-three-tones");
  // The current row is the top; Down moves to the next.
  GridKey(Qt::Key_Down);
  EXPECT_EQ(Grid().Row(), 1);
  GridKey(Qt::Key_Backspace);
  EXPECT_EQ(Digits(), (std::vector<int32_t>{5, 1}));
  EXPECT_EQ(stepEntry.Count(), 2);
  GridKey(Qt::Key_Delete);
  EXPECT_EQ(Digits(), (std::vector<int32_t>{1}));
  // With one tone Backspace closes and clears.
  GridKey(Qt::Key_Backspace);
  EXPECT_FALSE(Grid().isVisible());
  EXPECT_EQ(stepEntry.Count(), 0);
  EXPECT_TRUE(song->Head->Next->Next);
  for (barheadtyp* b = song->Head; b; b = b->Next) EXPECT_EQ(PartFirstNote(b, PartKey(1)), nullptr);
}

TEST_F(NumEntryTest, ShiftWithADigitGoesToTheHost) {
  std::vector<std::pair<int32_t, uint32_t>> offered;
  window->KeyHandler = [&](int32_t key, uint32_t shift) {
    offered.push_back({key, shift});
    return true;
  };
  EXPECT_TRUE(window->HandleKey('5', kShiftBit));
  EXPECT_FALSE(Grid().isVisible());
  EXPECT_EQ(stepEntry.Count(), 0);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].first, '5');
  // Plain digits do not reach the host on a digit staff.
  WindowKey('5');
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_TRUE(Grid().isVisible());
  GridKey(Qt::Key_Escape);
}

TEST_F(NumEntryTest, EnterPutsTheChordInAndStepsOn) {
  const int32_t step = song->GridStep, steps = song->GridSteps;
  WindowKey('1');
  GridKey(Qt::Key_3);
  GridKey(Qt::Key_5);
  std::vector<int32_t> pitches;
  for (const TNumEntryRec& t : Grid().Tones()) pitches.push_back(t.Pitch);
  GridKey(Qt::Key_Return);
  EXPECT_FALSE(Grid().isVisible());
  EXPECT_EQ(stepEntry.Count(), 0);
  const barheadtyp* bar = song->BarByIndex(0);
  std::vector<int32_t> entered;
  for (TNoteRec* n = PartFirstNote(song->BarByIndex(0), PartKey(1)); n; n = n->Next) {
    entered.push_back(n->Pitch);
    EXPECT_EQ(NoteStartTicks(bar, *n), 0);
    EXPECT_EQ(NoteEndTicks(bar, *n), BarLengthTicks(bar) / steps);
  }
  std::sort(entered.begin(), entered.end());
  std::sort(pitches.begin(), pitches.end());
  EXPECT_EQ(entered, pitches);
  EXPECT_EQ(song->GridStep, step + 1);
}

}  // namespace
}  // namespace quor::test
