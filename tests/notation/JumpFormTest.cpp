// The jump list window: typing bars, appending pairs, the first-pair mark,
// the tool buttons and the list generated from the score's repeats.
#include <QTableWidget>
#include <QTest>

#include "DialogFixture.h"
#include "notation/JumpForm.h"
#include "song/JumpCollection.h"
#include "widgets/ToolbarButton.h"

namespace quor::test {
namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// Runs a shown form against a ten-bar song. The tests change either the song or the grid and then
// check the other side, so it matters which of the two a helper touches.
class JumpFormTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    song = PianoSong(10);
    form = std::make_unique<TJumpForm>();
    form->SetSong(song.get());
    form->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // The form goes first because it was given a raw pointer to the song.
    form.reset();
    song.reset();
    DialogTest::TearDown();
  }
  // Writes to the song behind the form's back, so the grid is stale until RefillGrid runs. Bars
  // are zero-based here.
  void SetPairs(const Pairs& pairs) {
    song->Jumps->ClearJumps();
    for (auto [f, t] : pairs) song->Jumps->AddJump(f, t);
    form->RefillGrid();
  }
  // Reads the song, not the grid, so a test can tell a stored change from one that is merely
  // displayed.
  Pairs PairsOf() const {
    Pairs r;
    for (int32_t i = 0; i < song->Jumps->Count(); ++i)
      r.emplace_back(song->Jumps->Items(i).FromBar, song->Jumps->Items(i).ToBar);
    return r;
  }
  QString Cell(int row, int col) const {
    QTableWidgetItem* item = form->JumpGrid()->item(row, col);
    // The marker keeps a missing item distinct from an item whose text is empty.
    return item ? item->text() : QString("<none>");
  }
  // Types text into a cell as a user does: select, type, Enter.
  void Type(int row, int col, const QString& text) {
    QTableWidget* g = form->JumpGrid();
    g->setCurrentCell(row, col);
    g->setFocus();
    // The first key opens the cell editor, which takes the focus. That is why the focus widget is
    // fetched only afterwards and gets the Return key.
    QTest::keyClicks(g, text);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
  }
  void PressColumn0(int row) {
    QTableWidget* g = form->JumpGrid();
    // visualItemRect gives viewport coordinates, so the mouse events must go to the viewport and
    // not to the table itself.
    const QRect r = g->visualItemRect(g->item(row, 0));
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, r.center());
  }

  std::unique_ptr<Museq_D> song;
  std::unique_ptr<TJumpForm> form;
};

TEST_F(JumpFormTest, ShowsOnePairARowAndAnEmptyLastRow) {
  // Cells show bar numbers one higher than the stored indexes: {1, 0} reads 2 and 1, and {4, 7}
  // reads 5 and 8. Two pairs plus the empty row make three rows.
  SetPairs({{1, 0}, {4, 7}});
  ASSERT_EQ(form->JumpGrid()->rowCount(), 3);
  EXPECT_EQ(form->JumpGrid()->columnCount(), 3);
  EXPECT_EQ(form->JumpGrid()->columnWidth(1), 30);
  EXPECT_EQ(Cell(0, 1), "2");
  EXPECT_EQ(Cell(0, 2), "1");
  EXPECT_EQ(Cell(1, 1), "5");
  EXPECT_EQ(Cell(1, 2), "8");
  EXPECT_EQ(Cell(2, 1), "");
  EXPECT_EQ(Cell(2, 2), "");
  EXPECT_FALSE(form->JumpGrid()->item(0, 0)->flags() & Qt::ItemIsEditable);
  EXPECT_EQ(form->windowTitle(), "Jump List");
  SaveScreenshot(form->grab().toImage(), "jump-list");
}

TEST_F(JumpFormTest, TypedBarsChangeAPairOrAreRefused) {
  // Each case starts again from the pair {4, 7}. Column 1 edits its first bar and column 2 its
  // second, so "3" in column 1 stores index 2. Refused text leaves the pair alone, and the cell
  // returns to the old number, except for the empty text.
  struct Case {
    const char* text;
    int col;
    Pairs after;
    QString shown;
  } cases[] = {
      {"3", 1, {{2, 7}}, "3"},
      {"9", 2, {{4, 8}}, "9"},
      {"0", 1, {{4, 7}}, "5"},
      {"-2", 2, {{4, 7}}, "8"},
      {"ab", 1, {{4, 7}}, "5"},
      {"11", 2, {{4, 7}}, "8"},  // the song has 10 bars
      {"", 1, {{4, 7}}, ""},     // nothing changes; the cell stays empty
  };
  for (const Case& c : cases) {
    SetPairs({{4, 7}});
    // Setting the item's text raises the table's change signal just as a finished edit does, so no
    // editor is needed.
    form->JumpGrid()->item(0, c.col)->setText(c.text);
    EXPECT_EQ(PairsOf(), c.after) << c.text;
    EXPECT_EQ(Cell(0, c.col), c.shown) << c.text;
  }
}

TEST_F(JumpFormTest, TypingIntoTheLastRowAppendsAPair) {
  SetPairs({{4, 7}});
  // Only one cell is typed, yet both ends of the new pair take that bar: "5" gives {4, 4}. A fresh
  // empty row then follows it.
  Type(1, 2, "5");
  EXPECT_EQ(PairsOf(), Pairs({{4, 7}, {4, 4}}));
  ASSERT_EQ(form->JumpGrid()->rowCount(), 3);
  EXPECT_EQ(Cell(1, 1), "5");
  EXPECT_EQ(Cell(1, 2), "5");
  EXPECT_EQ(Cell(2, 1), "");
}

TEST_F(JumpFormTest, PressingColumnZeroSetsAndClearsTheFirstPair) {
  SetPairs({{1, 0}, {4, 7}});
  // FirstJump holds the index of the marked pair, or -1 for none. Pressing another row moves the
  // mark, and pressing the marked row again removes it.
  PressColumn0(1);
  EXPECT_EQ(song->Jumps->FirstJump, 1);
  EXPECT_EQ(Cell(1, 0), "F");
  EXPECT_EQ(Cell(0, 0), "");
  PressColumn0(0);
  EXPECT_EQ(song->Jumps->FirstJump, 0);
  EXPECT_EQ(Cell(0, 0), "F");
  EXPECT_EQ(Cell(1, 0), "");
  PressColumn0(0);
  EXPECT_EQ(song->Jumps->FirstJump, -1);
  EXPECT_EQ(Cell(0, 0), "");
}

TEST_F(JumpFormTest, InsertDeleteAndLockButtons) {
  SetPairs({{0, 8}, {0, 3}});
  form->JumpGrid()->setCurrentCell(0, 1);
  form->InsertJumpButton()->click();
  // The new pair goes in before the current row and starts with both ends on the same bar. The
  // older pairs move down, so {0, 3} is now at row 2, which the next insertion uses.
  EXPECT_EQ(PairsOf(), Pairs({{7, 7}, {0, 8}, {0, 3}}));
  form->JumpGrid()->setCurrentCell(2, 1);
  form->InsertJumpButton()->click();
  EXPECT_EQ(PairsOf(), Pairs({{7, 7}, {0, 8}, {1, 1}, {0, 3}}));
  form->JumpGrid()->setCurrentCell(1, 2);
  form->DeleteJumpButton()->click();
  EXPECT_EQ(PairsOf(), Pairs({{7, 7}, {1, 1}, {0, 3}}));
  // Three pairs remain, so row 3 is the empty one that the next step selects.
  EXPECT_EQ(form->JumpGrid()->rowCount(), 4);
  // On the empty row neither button does anything.
  form->JumpGrid()->setCurrentCell(3, 1);
  form->InsertJumpButton()->click();
  form->DeleteJumpButton()->click();
  EXPECT_EQ(PairsOf(), Pairs({{7, 7}, {1, 1}, {0, 3}}));

  EXPECT_FALSE(form->LockJumpButton()->isChecked());
  form->LockJumpButton()->click();
  EXPECT_EQ(song->Jumps->LockFirst, 1);
  form->LockJumpButton()->click();
  EXPECT_EQ(song->Jumps->LockFirst, 0);
  // Set directly in the song, which the button cannot notice. Calling SetSong again makes the form
  // read the flag.
  song->Jumps->LockFirst = 1;
  form->SetSong(song.get());
  EXPECT_TRUE(form->LockJumpButton()->isChecked());
  form->SetSong(nullptr);
  EXPECT_FALSE(form->isEnabled());
}

TEST_F(JumpFormTest, GenerateBuildsTheListFromTheRepeats) {
  std::string text = "part 1 treble Piano\n";
  // Builds six bars and puts the symbols Y, } and Z in bars 1, 2 and 5, counted from zero. These
  // are the indexes the generated pairs refer to.
  for (int b = 0; b < 6; ++b) {
    text += b == 0 ? "bar 4/4\n" : "bar\n";
    text += "1: C5/1\n";
    if (b == 1) text += "sym bar 102 Y 0 0\n";
    if (b == 2) text += "sym bar 102 } 0 0\n";
    if (b == 5) text += "sym bar 102 Z 0 0\n";
  }
  // The assignment destroys the song the form still points to, so the form must get the new one
  // before anything else uses it.
  song = SongFromText<Museq_D>(text);
  form->SetSong(song.get());
  // This pair is absent from the result, which shows that generating replaces the list and does
  // not add to it.
  SetPairs({{4, 4}});
  form->AutoCreateJumpsButton()->click();
  // Bar 2 jumps back to bar 1, shown as 3 and 2. The pair from bar 5 has -1 as its target, which
  // is no bar index.
  EXPECT_EQ(PairsOf(), Pairs({{2, 1}, {5, -1}}));
  EXPECT_EQ(Cell(0, 1), "3");
  EXPECT_EQ(Cell(0, 2), "2");
  EXPECT_EQ(form->JumpGrid()->rowCount(), 3);
}

}  // namespace
}  // namespace quor::test
