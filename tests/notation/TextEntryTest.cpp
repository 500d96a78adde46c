// Texts typed on the page: lyrics stepping from note to note, free texts
// and chord symbols opened, moved on and edited in place, and undo of
// edited texts.
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "files/SaveAndLoad.h"
#include "files/UndoStuff.h"
#include "layout/Sequence_C.h"
#include "notation/NotationFixture.h"
#include "notation/SymbolPalette.h"
#include "notation/TextEntryWindow.h"
#include "song/BarStructure.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"
#include "support/ScratchFolder.h"

namespace quor::test {
namespace {

// Drives the in-place text editor on a page with mouse and key events, then reads the song's
// symbol nodes back to see what was stored. A test shows a song, picks a palette item, clicks at a
// point worked out from the layout and types; a text reaches the song only when it is committed,
// by a key, a press, a change of tool or song, or an explicit commit. The fixture installs a stack
// that only counts undo steps, so tests can tell which actions push one. The test that restores
// texts installs a real stack on disk instead.
class TCountingUndo : public IUndoStack {
 public:
  void ClearUndo() override { Steps = 0; }
  void PushUndo(const std::string&, Museq_A*, uint32_t, int32_t, int32_t) override { ++Steps; }
  int32_t Steps = 0;
};

// A copied snapshot of a symbol node, so a comparison doesn't depend on the node staying in the
// song while it is edited. Beat is compared exactly, so expected values must be exact beats such
// as 1 or 2.
struct TText {
  uint8_t Kind;
  std::string Text;
  double Beat;
  bool operator==(const TText&) const = default;
};
std::ostream& operator<<(std::ostream& o, const TText& t) {
  // Kind is a uint8_t and would stream as a character, a line feed for kind 10, hence the cast.
  return o << int(t.Kind) << " '" << t.Text << "' @" << t.Beat;
}

class TextEntryTest : public NotationTest {
 protected:
  void SetUp() override {
    NotationTest::SetUp();
    SetUndoStack(&undo);
  }
  void TearDown() override {
    // The stack is a member of the fixture, so the global pointer to it has to go before the
    // fixture does.
    SetUndoStack(nullptr);
    NotationTest::TearDown();
  }
  TTextEntry& Editor() { return Surface().TextEntry(); }
  TGroupStaff& System0() { return *song->PageDescr.System(0); }
  // b counts bars from the start of the first system and beat starts at 1; dy is measured from the
  // staff's centre, negative upwards. At(0, 2, -40) lies 40 above the centre at the second beat of
  // the first bar.
  TPoint At(int32_t b, double beat, int32_t dy, int32_t row = 0) {
    TGroupStaff& system = System0();
    const TPartStaff& staff = *system.PartStaff(row);
    const TBarFormatRec& f = system.BarFormats->BarFormat(b);
    const int32_t x = BarBeatToXRounded(f, song->BarByIndex(system.FirstBar + b), beat);
    return {system.Rect.Left + x, system.Rect.Top + staff.StaffCentre[0] + dy};
  }
  void Click(TPoint p) {
    MoveTo(p, Qt::NoModifier, Qt::NoButton);
    Press(p);
    Release(p);
  }
  void Choose(int32_t category, int32_t code) { window->SymbolPalette().SelectPaletteItem(category, code); }
  // Sends one key at a time, so a space or hyphen inside text can commit a lyric and move the
  // editor on in the middle of a call.
  void Type(const char* text) { QTest::keyClicks(&Editor(), text); }
  void Key(Qt::Key key, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(&Editor(), key, m); }
  // The texts of part 1 (and the bar-level ones) in a bar.
  std::vector<TText> Texts(int32_t bar) {
    std::vector<TText> all;
    barheadtyp* b = song->BarByIndex(bar);
    for (TSymbolNode* n = PartFirstSymbol(b, PartKey(1)); n; n = n->Next)
      if (n->Kind <= 3 || n->Kind == 10 || n->Kind == 15) all.push_back({n->Kind, SymbolText(n->Data.get()), n->BeatPos});
    for (TSymbolNode* n = b->BarSymbols; n; n = n->Next)
      if (n->Kind == 12) all.push_back({n->Kind, SymbolText(n->Data.get()), n->BeatPos});
    // The two lists are appended one after the other, so only the sort gives beat order. Texts on
    // the same beat have no fixed order, as std::sort isn't stable.
    std::sort(all.begin(), all.end(), [](const TText& a, const TText& c) { return a.Beat < c.Beat; });
    return all;
  }
  // A press on a text node of part 1: across its middle, a quarter of its
  // height down (the editor's search point lies half a line lower).
  TPoint Middle(uint8_t kind, int32_t bar = 0, const std::string& text = "") {
    barheadtyp* b = song->BarByIndex(bar);
    TGroupStaff& system = System0();
    // The first match in list order wins, and an empty text matches any node of the kind.
    for (TSymbolNode* n = PartFirstSymbol(b, PartKey(1)); n; n = n->Next)
      if (n->Kind == kind && (text.empty() || SymbolText(n->Data.get()) == text)) {
        TLayoutRect r;
        song->TextSymbolRect(r, system.PartStaff(0)->StaffCentre[0], system.BarFormatOfBar(bar), b, *n);
        // The rectangle is relative to the system, so the system's corner is added. A text from
        // 100 to 120 is pressed at 105.
        return {system.Rect.Left + (r.Left + r.Right) / 2, system.Rect.Top + r.Top + (r.Bottom - r.Top) / 4};
      }
    // ADD_FAILURE doesn't stop the test; it goes on with a default point.
    ADD_FAILURE() << "no text of kind " << int(kind);
    return {};
  }
  TCountingUndo undo;
};

TEST_F(TextEntryTest, LyricSyllablesMoveFromNoteToNote) {
  Show(PianoSong(1));
  Choose(10, 249);
  Click(At(0, 1, 0));
  ASSERT_TRUE(Editor().IsActive());
  Type("Hal-");  // kept with its hyphen
  Type("le ");   // stored without the space
  EXPECT_EQ(Texts(0), (std::vector<TText>{{10, "Hal-", 1}, {10, "le", 2}}));
  ASSERT_TRUE(Editor().IsActive());
  EXPECT_EQ(Editor().Text(), "");
  Type("lu ");
  Type("ja ");  // the part's last note
  EXPECT_EQ(Texts(0).back(), (TText{10, "ja", 4}));
  EXPECT_FALSE(Editor().IsActive());
  ASSERT_FALSE(prompts.Messages.empty());
  EXPECT_EQ(prompts.Messages.back().Text, LangText(125));
  // One step for each stored syllable; moving the empty editor to the next note adds none.
  EXPECT_EQ(undo.Steps, 4);

  // Left at the start of a lyric goes back a note; before the first: 126.
  Click(Middle(10, 0, "Hal-"));
  ASSERT_TRUE(Editor().IsActive());
  EXPECT_EQ(Editor().Text(), "Hal-");
  Editor().setCursorPosition(0);
  Key(Qt::Key_Left);
  EXPECT_EQ(prompts.Messages.back().Text, LangText(126));
  // The lyric had left the song when it was opened; the refused move puts it back on its beat.
  EXPECT_EQ(Texts(0).front(), (TText{10, "Hal-", 1}));
}

TEST_F(TextEntryTest, ArrowsAndEnterMoveFreeTextsOn) {
  Show(PianoSong(2));
  Choose(9, 135);
  const TPoint p = At(0, 2, -40);
  Click(p);
  ASSERT_TRUE(Editor().IsActive());
  Type("abc");
  Editor().setCursorPosition(1);
  Key(Qt::Key_Right);  // inside the text: the caret moves
  EXPECT_EQ(Editor().cursorPosition(), 2);
  // Typing and moving the caret inside the text leave the song alone.
  EXPECT_TRUE(Texts(0).empty());
  // Measured before the commit, because afterwards the editor's x belongs to the new text.
  const int32_t caretX = Editor().x() + Editor().CaretX() + 1;  // at the end after the next Right
  Key(Qt::Key_Right);
  Key(Qt::Key_Right);  // at the end: committed, a new text a space width on
  ASSERT_EQ(Texts(0).size(), 1u);
  EXPECT_EQ(Texts(0)[0].Text, "abc");
  ASSERT_TRUE(Editor().IsActive());
  EXPECT_EQ(Editor().Text(), "");
  EXPECT_GT(Editor().x(), caretX);

  // Enter and Down open the next line, Up the line above.
  Type("x");
  const int32_t y = Editor().y();
  Key(Qt::Key_Return);
  ASSERT_TRUE(Editor().IsActive());
  EXPECT_GT(Editor().y(), y);
  Type("y");
  Key(Qt::Key_Up);  // back on the line of "x", which opens
  EXPECT_EQ(Editor().y(), y);
  EXPECT_EQ(Editor().Text(), "x");
  // "abc" and "y" are stored; "x" is out of the song while the editor holds it.
  EXPECT_EQ(Texts(0).size(), 2u);

  // A press right of the text in the editor places a text there.
  Editor().end(false);
  Type("zz");
  // In the editor's own coordinates, 30 past the end of the text, since the press is sent to the
  // editor and not to the page.
  const QPoint beyond(Editor().TextWidth() + 30, Editor().height() / 2);
  QTest::mouseClick(&Editor(), Qt::LeftButton, Qt::NoModifier, beyond);
  // "xzz" has joined "abc" and "y", and an empty text is open at the pressed place.
  EXPECT_EQ(Texts(0).size(), 3u);
  EXPECT_TRUE(Editor().IsActive());
  EXPECT_EQ(Editor().Text(), "");
}

TEST_F(TextEntryTest, AnEditedTextIsOneUndoStepAndGoesBackUnchanged) {
  Show(PianoSong(2));
  Choose(11, 141);
  Click(At(0, 1, -40));
  Type("Cm7");
  Adaptor().CommitTextEntry();
  ASSERT_EQ(Texts(0), (std::vector<TText>{{15, "Cm7", 1}}));
  EXPECT_EQ(undo.Steps, 1);

  const TPoint middle = Middle(15);
  Click(middle);
  ASSERT_TRUE(Editor().IsActive());
  EXPECT_EQ(Editor().Text(), "Cm7");
  EXPECT_TRUE(Texts(0).empty());  // out of the song while edited
  // The caret goes to where the press fell, so a press in the middle of "Cm7" lands strictly
  // between its ends.
  EXPECT_GT(Editor().cursorPosition(), 0);
  EXPECT_LT(Editor().cursorPosition(), 3);
  // The step is pushed when the text is taken out for editing, so the commit that follows adds no
  // second one.
  EXPECT_EQ(undo.Steps, 2);
  Adaptor().CommitTextEntry();
  EXPECT_EQ(Texts(0), (std::vector<TText>{{15, "Cm7", 1}}));
  EXPECT_EQ(undo.Steps, 2);

  // Emptied and committed: gone.
  Click(middle);
  Editor().clear();
  Adaptor().CommitTextEntry();
  EXPECT_TRUE(Texts(0).empty());
}

TEST_F(TextEntryTest, ChordSymbolsMoveByNoteWithCtrlAndByStepWithShift) {
  Show(PianoSong(2));
  Choose(11, 141);
  Click(At(0, 1, -40));
  const int32_t tick = song->CurrentPos.Tick;
  Key(Qt::Key_Right, Qt::ShiftModifier);  // one ruler step on
  EXPECT_GT(song->CurrentPos.Tick, tick);
  ASSERT_TRUE(Editor().IsActive());
  Type("F");
  // Commits "F" and goes to the next note, which is on beat 2, although "F" itself stands between
  // the notes.
  Key(Qt::Key_Right, Qt::ControlModifier);  // to the next note
  Type("Am");
  Adaptor().CommitTextEntry();
  const std::vector<TText> texts = Texts(0);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].Text, "F");
  EXPECT_GT(texts[0].Beat, 1);
  EXPECT_LT(texts[0].Beat, 2);
  EXPECT_EQ(texts[1], (TText{15, "Am", 2}));
}

TEST_F(TextEntryTest, UndoRestoresEditedAndEmptiedTexts) {
  const std::filesystem::path folder = ScratchFolder() / "undo-texts";
  // Steps left by an earlier run must not mix with the ones this test restores.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  TUndoStack stack;
  stack.SetUndoDir(folder);
  SetUndoStack(&stack);
  Show(PianoSong(2));
  Choose(10, 249);
  Click(At(0, 1, 0));
  Type("la ");
  // The space after "la" has already opened an empty lyric on the next note; committing that one
  // stores nothing.
  Adaptor().CommitTextEntry();
  Choose(9, 135);
  Click(At(1, 2, -40));
  Type("dolce");
  Adaptor().CommitTextEntry();
  ASSERT_EQ(Texts(0), (std::vector<TText>{{10, "la", 1}}));
  // The lyric edited, the free text emptied.
  Choose(10, 249);
  Click(Middle(10));
  Editor().setText("lo");
  Adaptor().CommitTextEntry();
  Choose(9, 135);
  Click(Middle(2, 1));
  Editor().clear();
  Adaptor().CommitTextEntry();
  EXPECT_EQ(Texts(0), (std::vector<TText>{{10, "lo", 1}}));
  EXPECT_TRUE(Texts(1).empty());
  // Steps come back newest first: the emptied free text, then the edited lyric. One restore undoes
  // a whole edit from opening to commit.
  ASSERT_TRUE(stack.RestoreNewestStep(*song));
  ASSERT_EQ(Texts(1).size(), 1u);
  EXPECT_EQ(Texts(1)[0].Text, "dolce");
  ASSERT_TRUE(stack.RestoreNewestStep(*song));
  EXPECT_EQ(Texts(0), (std::vector<TText>{{10, "la", 1}}));
  // The real stack is local to this test, so the global pointer must leave it before it is
  // destroyed.
  SetUndoStack(&undo);
}

TEST_F(TextEntryTest, AnOpenTextIsCommittedWhenTheToolOrSongChanges) {
  Show(PianoSong(2));
  Choose(9, 135);
  Click(At(0, 2, -40));
  Type("cresc.");
  window->SetTool(kToolSelect);
  EXPECT_FALSE(Editor().IsActive());
  EXPECT_EQ(Texts(0).size(), 1u);
  Choose(7, 254);
  Click(At(0, 3, -40));
  Type("Coda");
  // The window lets go of the song, but the fixture still owns it, so its texts can be read
  // afterwards.
  window->SetSong(nullptr);
  EXPECT_EQ(Texts(0).size(), 2u);
  // The beat is taken from the result itself, so only kind and text are really compared here.
  EXPECT_EQ(Texts(0)[1], (TText{12, "Coda", Texts(0)[1].Beat}));
}

TEST_F(TextEntryTest, Screenshots) {
  auto s = PianoSong(2);
  // Both distances are set before Show, so the first layout already uses them.
  s->Attributes->LyricDistToStaff = 12;
  s->Attributes->ChordSymbolY = -30;
  Show(std::move(s));
  Choose(10, 249);
  Click(At(0, 1, 0));
  Type("Ky-");
  Type("ri-");
  Type("e ");
  Choose(11, 141);
  Click(At(0, 1, -40));
  Type("C");
  Key(Qt::Key_Right, Qt::ControlModifier);
  Type("G7/B");
  SaveScreenshot(Surface().grab().toImage(), "text_entry_chord");
  Adaptor().CommitTextEntry();
  Choose(9, 135);
  Click(At(1, 1, -50));
  Type("dolce");
  Adaptor().CommitTextEntry();
  Choose(10, 249);
  Click(At(1, 1, 0));
  Type("lei");
  SaveScreenshot(Surface().grab().toImage(), "text_entry_lyric");
  Adaptor().CommitTextEntry();
  // Lets pending updates run, so the grab shows the page after the last commit.
  QCoreApplication::processEvents();
  SaveScreenshot(Surface().grab().toImage(), "page_with_texts");
  EXPECT_FALSE(Texts(1).empty());
}

}  // namespace
}  // namespace quor::test
