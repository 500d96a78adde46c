// The window's edit commands: hiding and resetting rests, one voice and
// minimise rests, bars per system, hiding and showing parts, removing a
// deleted part from the scores, parts added and deleted through the gate,
// colour coding.
#include <QComboBox>
#include <QMenu>

#include "files/SaveAndLoad.h"
#include "files/UndoStuff.h"
#include "notation/NotationFixture.h"
#include "song/NoteFlags.h"
#include "song/RecordingPlayer.h"
#include "support/ScratchFolder.h"

namespace quor::test {
namespace {

// Runs the notation window's edit commands on small songs and checks the song, the page and the
// undo stack after them. The fixture puts an undo stack of its own in place, in an emptied folder,
// so a test starts without steps and can tell whether a command pushed one. Tests show a song, set
// the current position, staff index or selection the command works on, then trigger its menu item
// or call the window. Changes made straight to the song's breaks or systems need a new layout
// before the page is read.
class CommandsTest : public NotationTest {
 protected:
  void SetUp() override {
    NotationTest::SetUp();
    folder_ = ScratchFolder() / "undo-commands";
    // Emptied first, so that step files of an earlier run cannot mix with this one's.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    stack.SetUndoDir(folder_);
    SetUndoStack(&stack);
  }
  void TearDown() override {
    // The global pointer refers to a member of this fixture, so it is cleared before the window
    // and the song are taken down and before the member goes.
    SetUndoStack(nullptr);
    NotationTest::TearDown();
  }
  // The song as it would be saved, unpacked and in memory. Comparing two images shows any change
  // to the written data, even one that cannot be heard.
  std::vector<uint8_t> Image() {
    TMemoryStream s;
    TSaveResult r;
    WriteSong(s, SongPieces(*song), kPackNone, {}, r);
    return s.TakeBytes();
  }
  std::vector<std::string> Heard() {
    TRecordingPlayer p;
    song->RenderRange(0, &p, 0, song->EndTime + 10000000, 0, 1);
    auto notes = p.Notes();
    // Sorted, because moving notes between voices may change the order in which they are played
    // out without changing what sounds.
    std::sort(notes.begin(), notes.end());
    return notes;
  }
  // The rests the page shows in a song bar (of any part).
  int32_t PageRests(int32_t bar, bool selectedOnly = false) {
    int32_t n = 0;
    Adaptor().ForEachPageRest([&](TRestGraphic& r, const TPartStaff&) {
      // Page rests are matched to the song's bar by address, so rests of all staves in that bar
      // are counted together.
      if (r.Bar == song->BarByIndex(bar) && (!selectedOnly || (r.RestFlags & kRestSelected))) ++n;
    });
    return n;
  }
  // The ASSERT leaves only this helper; a failed undo marks the test but does not stop it.
  void Undo() { ASSERT_TRUE(stack.RestoreNewestStep(*song)); }
  // Drops the layout from bar 0 before asking for a new one, since breaks set directly on the song
  // do not reach the page by themselves.
  void Relayout() {
    song->InvalidateLayout(0);
    window->RelayoutPart(-1);
  }
  int32_t BarsInFirstSystem() { return song->PageDescr.System(0)->SongBarCount(); }

  TUndoStack stack;
  std::filesystem::path folder_;
};

TEST_F(CommandsTest, SelectedRestsAreHiddenAndTheBarReset) {
  Show(SongFromText<Museq_D>("part 1 treble Melody\nbar 4/4\n1: C5/2\nbar\n1: D5/4\nbar\n1: E5/1\n"));
  *song->Fonts = DefaultFontTable();
  window->RelayoutPart(-1);
  const int32_t melody = PartKey(1);
  ASSERT_GT(PageRests(0), 0) << "the layout's own rests";
  // The half note leaves half a bar empty. The layout draws rests there, but the song stores none,
  // which is the state that hiding has to change.
  ASSERT_EQ(PartFirstRest(song->BarByIndex(0), melody), nullptr);
  Surface().repaint();
  SaveScreenshot(Surface().grab(Surface().VisibleRect()).toImage(), "rests-before-hiding");
  // The rest tool's band over the first bar.
  window->SetTool(kToolRests);
  const TGroupStaff& s = *song->PageDescr.System(0);
  const TBarFormatRec& f = s.BarFormats->BarFormat(0);
  Band({s.Rect.Left + f.XStart, s.Rect.Top}, {s.Rect.Left + f.XEnd, s.Rect.Bottom - 1});
  // The band must have caught every rest of the bar; otherwise the hiding below would be tested on
  // some of them only.
  ASSERT_EQ(PageRests(0, true), PageRests(0));
  window->MenuItem("HideSelectedRests")->trigger();
  EXPECT_EQ(stack.GetUndoCaption(), "Change Rests");
  // Stored now, and hidden.
  int32_t stored = 0;
  for (TRestRec* r = PartFirstRest(song->BarByIndex(0), melody); r; r = r->Next, ++stored)
    EXPECT_TRUE(r->RestFlags & kRestHidden);
  // Without this the loop above would also pass on an empty list.
  EXPECT_GT(stored, 0);
  EXPECT_EQ(PageRests(0, true), 0) << "the selection does not outlive the page";
  Surface().repaint();
  SaveScreenshot(Surface().grab(Surface().VisibleRect()).toImage(), "rests-after-hiding");

  // Resetting the current bar frees them: the layout's rests come back.
  TBarPos pos;
  ASSERT_TRUE(song->SetPosition(pos, 0, 0, nullptr));
  // Resetting works on the current bar and the staff index, so both are set first.
  song->SetCurrentPosition(pos);
  Adaptor().StaffIndex = 0;
  window->MenuItem("ResetRestsInBar")->trigger();
  EXPECT_EQ(PartFirstRest(song->BarByIndex(0), melody), nullptr);
  EXPECT_GT(PageRests(0), 0);
  // Undo brings the hidden rests back.
  Undo();
  EXPECT_NE(PartFirstRest(song->BarByIndex(0), melody), nullptr);
  // Nothing selected: nothing changes, no undo step.
  Undo();
  ASSERT_TRUE(stack.Empty());
  window->ChangeRests(0);
  EXPECT_TRUE(stack.Empty());
}

TEST_F(CommandsTest, OneVoiceAndMinimiseRestsSoundTheSame) {
  struct TCase {
    const char* Name;
    bool OneVoice;
    const char* Text;
  };
  const TCase cases[] = {
      {"a half under a quarter: one voice", true, "part 1 treble M\nbar 4/4\n1: C5/2 s/2\n1: s/4 D5/4 s/2\nbar\n"},
      {"an eighth before a rest fills its beat", false, "part 1 treble M\nbar 4/4\n1: C5/8 s/8 D5/8 s/8 s/2\nbar\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The window lets go of the last case's song, and that song loses its callbacks, before Show
    // puts another in its place.
    window->SetSong(nullptr);
    if (song) song->Callbacks = {};
    Show(SongFromText<Museq_D>(c.Text));
    window->SetTool(kToolSelect);
    const std::vector<std::string> heard = Heard();
    const std::vector<uint8_t> before = Image();
    const TGroupStaff& s = *song->PageDescr.System(0);
    // One pixel inside the system on each side, which takes in the notes of all its voices.
    Band({s.Rect.Left + 1, s.Rect.Top + 1}, {s.Rect.Right - 1, s.Rect.Bottom - 1});
    ASSERT_GT(song->Selection->Count(), 0);
    if (c.OneVoice)
      window->MakeOneVoice();
    else
      window->MinimizeRests();
    EXPECT_FALSE(stack.Empty());
    EXPECT_NE(Image(), before) << "the written notes changed";
    // Read together with the check above: the notation must differ while the recorded notes stay
    // equal. A command that did nothing would pass this line but not that one.
    EXPECT_EQ(Heard(), heard);
    // Otherwise the next case would find this one's step, and its check for a new step would prove
    // nothing.
    stack.ClearUndo();
  }
}

TEST_F(CommandsTest, BarsPerSystem) {
  Show(PianoSong(16));
  // Breaks are the bar indexes at which systems start, counted from 0: here the first system holds
  // bars 0 to 2.
  ASSERT_TRUE(song->Attributes->StaffBreaks.SetBreaks(std::vector<int32_t>{0, 3, 6, 9}));
  Relayout();
  ASSERT_EQ(BarsInFirstSystem(), 3);
  // 0: one more.
  window->BarsPerSystemAction(0)->trigger();
  EXPECT_EQ(stack.GetUndoCaption(), "Change no. of bars in system");
  EXPECT_EQ(BarsInFirstSystem(), 4);
  // The next system starts at bar 4 instead of 3 and still has three bars, so its own end moves on
  // by one as well.
  EXPECT_EQ(song->Attributes->StaffBreaks.BarsInSystem(4), 3) << "later systems keep theirs";
  // 1: one fewer, the position leaving the bar that moves on.
  TBarPos pos;
  // Bar 3 is the last of the four and passes to the next system. The position then goes back to
  // bar 2, the new last bar of the first.
  ASSERT_TRUE(song->SetPosition(pos, 3, 0, nullptr));
  song->SetCurrentPosition(pos);
  window->MenuItem("RemoveOneBar")->trigger();
  EXPECT_EQ(song->Attributes->StaffBreaks.BarsInSystem(0), 3);
  EXPECT_EQ(BarsInFirstSystem(), 3);
  EXPECT_EQ(song->CurrentPos.BarIndex, 2);
  // 3: the interval repeats from here.
  ASSERT_TRUE(song->Attributes->StaffBreaks.SetBreaks(std::vector<int32_t>{0, 2, 7, 9}));
  Relayout();
  ASSERT_TRUE(song->SetPosition(pos, 0, 0, nullptr));
  song->SetCurrentPosition(pos);
  window->ChangeBarsInSystem(3);
  // The breaks at 7 and 9 are gone. The list ends with the interval 0 to 2, which holds for the
  // systems after it.
  EXPECT_EQ(song->Attributes->StaffBreaks.Breaks(), (std::vector<int32_t>{0, 2}));
  // 2: every system up to the bar asked for gets the current one's count.
  ASSERT_TRUE(song->Attributes->StaffBreaks.SetBreaks(std::vector<int32_t>{0, 4, 5, 6, 7, 8}));
  Relayout();
  // Asked again until a bar from the current one on is given.
  prompts.Inputs = {std::string("seven"), std::string("0"), std::string("7")};
  window->ChangeBarsInSystem(2);
  EXPECT_EQ(prompts.Messages.size(), 2u);
  EXPECT_EQ(prompts.InputTexts.front(), "1");
  const TBarNumStaffbreaks& b = song->Attributes->StaffBreaks;
  EXPECT_EQ(b.BarsInSystem(0), 4);
  EXPECT_EQ(b.BarsInSystem(4), 4) << b.Breaks().size();
  // Cancelled: nothing, not even an undo step.
  const std::string caption = stack.GetUndoCaption();
  const std::vector<int32_t> breaks = b.Breaks();
  int32_t steps = 0;
  while (!stack.Empty()) {
    // Steps are popped and not restored, so the breaks stay as they are for the comparison below.
    // Four steps mean one for each change so far and none for the refused inputs.
    TUndoReaders r;
    stack.PopUndo(r);
    ++steps;
  }
  EXPECT_EQ(steps, 4);
  prompts.Inputs = {std::nullopt};
  window->ChangeBarsInSystem(2);
  EXPECT_TRUE(stack.Empty());
  EXPECT_EQ(b.Breaks(), breaks);
  // 1 on a system of one bar: only the undo step and the layout.
  ASSERT_TRUE(song->Attributes->StaffBreaks.SetBreaks(std::vector<int32_t>{0, 1, 4}));
  Relayout();
  ASSERT_TRUE(song->SetPosition(pos, 0, 0, nullptr));
  song->SetCurrentPosition(pos);
  // A static counter that other tests raise too, so the value from before is kept and compared.
  const int64_t paints = TNotationPrintSurface::PaintPageCalls;
  window->ChangeBarsInSystem(1);
  Surface().repaint();
  EXPECT_EQ(song->Attributes->StaffBreaks.Breaks(), (std::vector<int32_t>{0, 1, 4}));
  EXPECT_FALSE(stack.Empty());
  EXPECT_GT(TNotationPrintSurface::PaintPageCalls, paints);
  EXPECT_EQ(BarsInFirstSystem(), 1);
}

TEST_F(CommandsTest, PartsAreHiddenAndShownAgainWithUndo) {
  Show(PianoSong(4));
  // Undo puts a new manager in.
  auto& m = song->Systems;
  const int32_t piano = PartKey(1), bass = PartKey(2);
  ASSERT_EQ(m->PartCount(0), 2);
  // Picks the second staff, the bass, as the part to hide.
  Adaptor().StaffIndex = 1;
  window->MenuItem("HidePart")->trigger();
  EXPECT_EQ(stack.GetUndoCaption(), "Hide part");
  EXPECT_EQ(m->PartCount(0), 1);
  EXPECT_EQ(song->PageDescr.System(0)->Count(), 1);
  // The menu offers the hidden part.
  window->NoHitMenu().popup(QPoint(0, 0));
  ASSERT_EQ(window->ExistingPartMenu().actions().size(), 1);
  QAction* item = window->ExistingPartMenu().actions()[0];
  EXPECT_EQ(item->data().toInt(), bass);
  window->NoHitMenu().hide();
  item->trigger();
  EXPECT_EQ(stack.GetUndoCaption(), "Un-hide part");
  EXPECT_EQ(m->PartAt(0, 1), bass);
  EXPECT_EQ(song->PageDescr.System(0)->Count(), 2);
  window->NoHitMenu().popup(QPoint(0, 0));
  EXPECT_TRUE(window->ExistingPartMenu().actions().empty());
  EXPECT_FALSE(window->ExistingPartMenu().menuAction()->isEnabled());
  window->NoHitMenu().hide();
  Undo();
  EXPECT_EQ(m->PartCount(0), 1);
  Undo();
  EXPECT_EQ(m->PartCount(0), 2);
  EXPECT_EQ(m->PartAt(0, 0), piano);
  EXPECT_EQ(m->PartAt(0, 1), bass);
  // The only part of a definition is not hidden.
  ASSERT_TRUE(m->RemovePart(0, bass));
  window->RelayoutPart(-1);
  Adaptor().StaffIndex = 0;
  window->HidePart();
  EXPECT_EQ(m->PartCount(0), 1);
  EXPECT_TRUE(stack.Empty());
}

TEST_F(CommandsTest, ADeletedPartLeavesTheScores) {
  Show(PianoSong(4));
  // A plain reference to the manager will do here, as no undo replaces it.
  TSystemsManager& m = *song->Systems;
  const int32_t piano = PartKey(1), bass = PartKey(2);
  // A second definition with the bass alone.
  ASSERT_TRUE(m.PlacePart(1, bass, 0));
  // The bass stands in both definitions. The first keeps the piano, while the second has nothing
  // left and is removed.
  window->RemovePartFromScores(bass);
  EXPECT_EQ(m.DefinitionCount(), 1) << "the definition left empty goes";
  EXPECT_EQ(m.PartCount(0), 1);
  EXPECT_EQ(window->DisplaySelector().itemData(1).toInt(), piano) << "one score item";
  // The only part of the only definition: the first other MIDI part stays.
  window->RemovePartFromScores(piano);
  EXPECT_EQ(m.DefinitionCount(), 1);
  ASSERT_EQ(m.PartCount(0), 1);
  EXPECT_EQ(m.PartAt(0, 0), bass);
}

TEST_F(CommandsTest, PartsAreAddedAndDeletedThroughTheGate) {
  Show(PianoSong(4));
  // Records what reaches the gate: 'a' with the kind of a new part, 'd' with the key of the one to
  // delete.
  std::vector<std::pair<char, int32_t>> calls;
  window->NoHitMenu().popup(QPoint(0, 0));
  EXPECT_FALSE(window->MenuItem("NewPart")->isEnabled()) << "no controller";
  window->NoHitMenu().hide();
  window->MenuItem("NewPart")->trigger();  // and nothing happens
  gate.AddPart = [&](int32_t kind, const std::string&, const TGuid&) { calls.push_back({'a', kind}); };
  gate.DeletePart = [&](int32_t part) { calls.push_back({'d', part}); };
  // Opened again, because the items are enabled or disabled as the menu opens and the gate has its
  // functions only now.
  window->NoHitMenu().popup(QPoint(0, 0));
  EXPECT_TRUE(window->MenuItem("NewPart")->isEnabled());
  EXPECT_TRUE(window->MenuItem("DeletePart")->isEnabled());
  window->NoHitMenu().hide();
  window->MenuItem("NewPart")->trigger();
  Adaptor().StaffIndex = 1;
  window->MenuItem("DeletePart")->trigger();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::pair<char, int32_t>{'a', 0}));
  EXPECT_EQ(calls[1], (std::pair<char, int32_t>{'d', PartKey(2)}));
}

TEST_F(CommandsTest, ColourCoding) {
  Show(PianoSong(4));
  EXPECT_FALSE(window->ColorCodeAction()->isVisible()) << "hidden from the start";
  EXPECT_EQ(ColorCodingOn, 0);
  Surface().repaint();
  const QImage plain = Surface().grab(Surface().VisibleRect()).toImage();
  // The action is not visible, yet it can still be triggered, and the page must then look
  // different from the plain picture.
  window->ColorCodeAction()->trigger();
  EXPECT_EQ(ColorCodingOn, 1);
  Surface().repaint();
  const QImage coloured = Surface().grab(Surface().VisibleRect()).toImage();
  EXPECT_NE(plain, coloured);
  SaveScreenshot(coloured, "colour-coding-on");
  // Also puts the global switch back, so later tests draw without colours.
  window->ColorCodeAction()->trigger();
  EXPECT_EQ(ColorCodingOn, 0);
}

}  // namespace
}  // namespace quor::test
