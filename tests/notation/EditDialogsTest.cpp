// The paste special and insert/remove bars dialogs, driven as a user
// drives them, on real songs.
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include "DialogFixture.h"
#include "files/QuorClip.h"
#include "notation/InsRemBarsDia.h"
#include "notation/SpecialPasteDia.h"
#include "widgets/MyEdits.h"

namespace quor::test {
namespace {

// Runs each dialog through its real modal call and then checks the song's bars, the notes in them
// and the undo stack. A test first queues its action with WhenShown, then makes the call; the
// action runs inside the dialog's event loop and must end by pressing a button that closes it, or
// the call would not return. Bars are counted from 0 in the song but from 1 in the dialogs.
class EditDialogs : public DialogTest {
 protected:
  // Part of a row; -1 past the song's parts.
  TRowToPartFn Rows() {
    // Looks at the fixture's song when called, not when made, so it follows a song that a test
    // puts in later.
    return [this](int32_t row) {
      return row >= 0 && row < song->Parts->Count() ? song->Parts->PartAt(row)->Key : -1;
    };
  }
  // The inverse of Rows: from a part's key to its row, or -1 if no part has that key.
  TPartToRowFn RowOf() {
    return [this](int32_t part) {
      for (int32_t i = 0; i < song->Parts->Count(); ++i)
        if (song->Parts->PartAt(i)->Key == part) return i;
      return -1;
    };
  }
  // A clip of one bar and two parts. Both ends of the rectangle are included, so bar 0 to 0 is one
  // bar and rows 0 to 1 are the piano and the bass.
  std::unique_ptr<Tclipstruc> ClipOfFirstBar() {
    TMarkRect rect;
    rect.FirstBar = rect.LastBar = 0;
    rect.FirstRow = 0;
    rect.LastRow = 1;
    return song->CopyToClip(false, &rect, RowOf(), Rows());
  }

  // Made with the fixture itself, so before SetUp runs, and freed after TearDown.
  std::unique_ptr<Museq_D> song = PianoSong(4);
  TBigSet waves, regions;
};

TEST_F(EditDialogs, PasteSpecialOffersTheRowsPartsAndCancelChangesNothing) {
  auto clip = ClipOfFirstBar();
  ASSERT_TRUE(clip);
  TSpecialPasteDia dia;
  // Row 1 has no part of its own (-2) and is left out; row 3 ends the list.
  const int32_t a = Key(*song, 0), b = Key(*song, 1);
  TRowToPartFn rows = [&](int32_t row) { return row == 0 ? a : row == 1 ? -2 : row == 2 ? b : -1; };
  QStringList names;
  int current = -1, bar = 0;
  WhenShown([&](QWidget*) {
    for (int i = 0; i < dia.UpperPart()->count(); ++i) names << dia.UpperPart()->itemText(i);
    current = dia.UpperPart()->currentIndex();
    bar = dia.FromBarNo()->value();
    SaveScreenshot(dia.grab().toImage(), "paste-special");
    dia.CancelButton()->click();
  });
  const int32_t bars = CountBars(*song);
  // Bar index 2 and the bass are handed in as the starting choice. The dialog must show them as
  // bar 3 and as entry 1, which is the bass's place once row 1 has been skipped.
  EXPECT_FALSE(dia.Execute(*song, *clip, waves, regions, "Paste special", rows, RowOf(), 2, b));
  EXPECT_EQ(names, QStringList({"Piano", "Bass"}));
  EXPECT_EQ(current, 1);
  EXPECT_EQ(bar, 3);
  EXPECT_EQ(CountBars(*song), bars);
  EXPECT_TRUE(Stack.Empty());
  EXPECT_EQ(clip->BarCount(), 1);  // not consumed
}

TEST_F(EditDialogs, PasteSpecialInsertsTheClipTheChosenNumberOfTimes) {
  auto clip = ClipOfFirstBar();
  ASSERT_TRUE(clip);
  // Kept as a pointer to show that the old bar itself moves along. Three copies of a one-bar clip
  // before index 1 push it from index 2 to 5 and the song from 4 bars to 7.
  barheadtyp* oldThird = song->BarByIndex(2);
  TSpecialPasteDia dia;
  WhenShown([&](QWidget*) {
    dia.SetPasteMode(2);
    dia.NumTimes()->setValue(3);
    dia.FromBarNo()->setValue(2);
    dia.UpperPart()->setCurrentIndex(0);
    dia.OkButton()->click();
  });
  // The bar and part passed here are only starting values; what the action sets in the dialog
  // decides. The undo step is named after the paste mode, not after the title passed in.
  EXPECT_TRUE(dia.Execute(*song, *clip, waves, regions, "Paste special", Rows(), RowOf(), 0, Key(*song, 1)));
  EXPECT_TRUE(dia.Pasted());
  EXPECT_EQ(CountBars(*song), 7);
  // Bars 1..3 are the three copies; the old bar 1 follows them.
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(CountNotes(*song, i, Key(*song, 1)), 2) << i;
  EXPECT_EQ(song->BarByIndex(5), oldThird);
  EXPECT_EQ(Stack.GetUndoCaption(), "Paste insert");
}

// A piano with one note a bar over a bass with 1, 2, 4 and 8 notes in
// bars 1 to 4, so that every move of the bass shows.
std::unique_ptr<Museq_D> CountingSong() {
  return SongFromText<Museq_D>(
      "part 1 treble Piano\npart 2 bass Bass\n"
      "bar 4/4\n1: C5/1\n2: C3/1\n"
      "bar\n1: C5/1\n2: C3/2 D3/2\n"
      "bar\n1: C5/1\n2: C3/4 D3/4 E3/4 F3/4\n"
      "bar\n1: C5/1\n2: C3/8 D3/8 E3/8 F3/8 G3/8 A3/8 B3/8 C4/8\n");
}

// Stops at the first index without a bar, so the length of the result is the song's bar count.
// Comparing it checks both the notes and the number of bars; 0 stands for an empty bar.
std::vector<int32_t> NotesPerBar(const Museq_A& song, int32_t part) {
  std::vector<int32_t> r;
  for (int32_t i = 0; song.BarByIndex(i); ++i) r.push_back(DialogTest::CountNotes(song, i, part));
  return r;
}

TEST_F(EditDialogs, InsertRemoveBarsRunsTheOperationOfEachButton) {
  // From bar 2 (1-based), 2 bars; the bass checked in the parts list.
  using V = std::vector<int32_t>;
  // For chosen parts the bass moves alone: inserting lengthens the song and leaves the piano two
  // empty bars at the end, while removing keeps four bars and empties the bass's last two. For all
  // parts, whole bars come and go, so the checked item makes no difference.
  struct Case {
    const char* name;
    int32_t scope;
    int32_t button;  // 0 insert, 1 remove, 2 cancel
    V piano, bass;
  } cases[] = {
      {"cancel", 1, 2, {1, 1, 1, 1}, {1, 2, 4, 8}},
      {"insert for chosen parts", 0, 0, {1, 1, 1, 1, 0, 0}, {1, 0, 0, 2, 4, 8}},
      {"insert for all parts", 1, 0, {1, 0, 0, 1, 1, 1}, {1, 0, 0, 2, 4, 8}},
      {"remove for chosen parts", 0, 1, {1, 1, 1, 1}, {1, 8, 0, 0}},
      {"remove for all parts", 1, 1, {1, 1}, {1, 8}},
  };
  for (const Case& c : cases) {
    song = CountingSong();
    Museq_D& s = *song;
    TBarPos pos;
    // Bar index 1 becomes the current position, which the dialog must offer as bar 2.
    s.SetPosition(pos, 1, 0, nullptr);
    s.SetCurrentPosition(pos);
    int32_t shownFrom = 0;
    WhenShown([&](QWidget* w) {
      // The cast relies on RunInsertRemoveBars showing its own dialog as the active modal widget.
      auto* dia = static_cast<TInsRemBarsDia*>(w);
      shownFrom = dia->Frombar()->value();
      dia->Numbars()->setValue(2);
      dia->SetScope(c.scope);
      dia->PartsList()->item(1)->setCheckState(Qt::Checked);
      QPushButton* buttons[] = {dia->InsertButton(), dia->RemoveButton(), dia->CancelButton()};
      buttons[c.button]->click();
    });
    const bool ok = RunInsertRemoveBars(s, "Insert/remove bars");
    EXPECT_EQ(ok, c.button != 2) << c.name;
    EXPECT_EQ(shownFrom, 2) << c.name;
    EXPECT_EQ(NotesPerBar(s, Key(s, 0)), c.piano) << c.name;
    EXPECT_EQ(NotesPerBar(s, Key(s, 1)), c.bass) << c.name;
  }
}

TEST_F(EditDialogs, InsertForSelectedPartsWithNoneCheckedMovesNothing) {
  WhenShown([&](QWidget* w) {
    auto* dia = static_cast<TInsRemBarsDia*>(w);
    EXPECT_TRUE(dia->PartsList()->isEnabled());
    EXPECT_EQ(dia->Frombar()->value(), 1);
    EXPECT_EQ(dia->PartsList()->count(), 2);
    EXPECT_EQ(dia->PartsList()->item(0)->checkState(), Qt::Unchecked);
    dia->SetScope(1);
    EXPECT_FALSE(dia->PartsList()->isEnabled());
    dia->SetScope(0);
    EXPECT_TRUE(dia->PartsList()->isEnabled());
    dia->InsertButton()->click();
  });
  // Set after the action is queued but before it runs, as the action waits for the dialog's event
  // loop.
  song = CountingSong();
  // Confirming counts as done even with no part checked: the call returns true and leaves an undo
  // step, though no note has moved.
  EXPECT_TRUE(RunInsertRemoveBars(*song, "Insert/remove bars"));
  EXPECT_EQ(NotesPerBar(*song, Key(*song, 1)), std::vector<int32_t>({1, 2, 4, 8}));
  EXPECT_EQ(Stack.GetUndoCaption(), "Insert/remove bars");
}

// The first run types 3 and cancels, and the second types nothing and must still find 3. The count
// is thus kept even when the dialog is cancelled.
TEST_F(EditDialogs, TheBarCountIsKeptFromTheLastRun) {
  std::vector<int32_t> shown;
  auto run = [&](int32_t typed) {
    WhenShown([&, typed](QWidget* w) {
      auto* dia = static_cast<TInsRemBarsDia*>(w);
      shown.push_back(dia->Numbars()->value());
      if (typed) dia->Numbars()->setValue(typed);
      if (shown.size() == 1) SaveScreenshot(dia->grab().toImage(), "insert-remove-bars");
      dia->CancelButton()->click();
    });
    RunInsertRemoveBars(*song, "Insert/remove bars");
  };
  run(3);
  run(0);
  ASSERT_EQ(shown.size(), 2u);
  // Not compared with a fixed number, because an earlier test in the same process may have left
  // its own count.
  EXPECT_GE(shown[0], 1);
  EXPECT_EQ(shown[1], 3);
}

TEST_F(EditDialogs, InsertingPastTheBarLimitIsRefusedBeforeAnythingChanges) {
  WhenShown([&](QWidget* w) {
    auto* dia = static_cast<TInsRemBarsDia*>(w);
    dia->SetScope(1);
    // The limit itself is typed as the count, so the song's four bars take the total past it. The
    // refusal must come before the undo step, which is why the stack has to be empty.
    dia->Numbars()->setValue(kMaxSongBars);
    dia->InsertButton()->click();
  });
  EXPECT_FALSE(RunInsertRemoveBars(*song, "Insert/remove bars"));
  EXPECT_EQ(CountBars(*song), 4);
  EXPECT_TRUE(Stack.Empty());
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_NE(prompts.Messages[0].Text.find("100000"), std::string::npos);
}

}  // namespace
}  // namespace quor::test
