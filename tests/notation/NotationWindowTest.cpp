// The window: pages, zoom, scrolling, the display selector, keys, go to
// bar, the double click, activation and closing.
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QTest>
#include <QWheelEvent>

#include "notation/NotationFixture.h"
#include "platform/Gdi.h"
#include "base/QuorRegistry.h"
#include "platform/AppMessages.h"
#include "widgets/WindowHost.h"
#include "song/BarMath.h"
#include "widgets/VirtualKeys.h"
#include "widgets/WindowUtils.h"

namespace quor::test {
namespace {

// Sends a vertical wheel turn to the target at a fixed point, with the amount in the angle delta
// and the pixel delta left empty. In Qt's convention a notch is 120, positive when the wheel turns
// away from the user.
void Wheel(QWidget* target, int delta, Qt::KeyboardModifiers modifiers) {
  const QPointF at(50, 50);
  QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(target, &e);
}

TEST_F(NotationTest, ShowsTheFirstPageOfTheSong) {
  Show(PianoSong(12));
  ASSERT_GT(song->PageDescr.Count(), 0);
  EXPECT_EQ(song->PageDescr.FirstBar(), 0);
  EXPECT_TRUE(Surface().Ruler().isVisible());
  EXPECT_EQ(Surface().Ruler().RulerBarnum->text(), "1");
  SaveScreenshot(window->grab().toImage(), "piano-zoom-1.0");
}

// Step, paper width and height, surface left, top, width and height on
// the built-in A4 geometry.
struct TPaperRow {
  int32_t Step, PaperW, PaperH, Left, Top, SurfaceW, SurfaceH;
};
// A row's Step is also its index in kZoomTable. The surface is centred on the paper in every row:
// at step 4 the width leaves 794 - 768 = 26, twice the left margin of 13, and the height 1122 -
// 1092 = 30, twice the top margin of 15.
const TPaperRow kPaperRows[] = {
    {0, 262, 370, 4, 5, 254, 360},         {1, 397, 561, 7, 8, 383, 545},
    {2, 532, 752, 9, 10, 514, 732},        {3, 595, 842, 10, 11, 575, 820},
    {4, 794, 1122, 13, 15, 768, 1092},     {5, 1055, 1493, 18, 20, 1019, 1453},
    {6, 1190, 1684, 20, 23, 1150, 1638},   {7, 1349, 1908, 22, 26, 1305, 1856},
    {8, 1587, 2245, 26, 30, 1535, 2185},   {9, 2381, 3367, 40, 45, 2301, 3277},
    {10, 3174, 4490, 53, 60, 3068, 4370},
};

TEST_F(NotationTest, PaperAndSurfaceFollowTheZoomStep) {
  Show(PianoSong(8));
  for (const TPaperRow& r : kPaperRows) {
    window->SetZoom(r.Step, false);
    EXPECT_EQ(CurrentZoomStep(), r.Step);
    EXPECT_EQ(window->Zoom(), kZoomTable[static_cast<size_t>(r.Step)]);
    EXPECT_EQ(window->Paper().size(), QSize(r.PaperW, r.PaperH)) << r.Step;
    EXPECT_EQ(Surface().geometry(), QRect(r.Left, r.Top, r.SurfaceW, r.SurfaceH)) << r.Step;
    // The page writer is shared and not part of the window, so its scale is checked separately: a
    // page painted at another scale would not fit the surface.
    EXPECT_DOUBLE_EQ(ScreenPageWriter->Scale, kZoomTable[static_cast<size_t>(r.Step)]) << r.Step;
  }
}

TEST_F(NotationTest, ZoomStopsAtItsEndStepsWithButtonsAndCtrlWheel) {
  Show(PianoSong(8));
  QWidget* viewport = window->ScrollBox().viewport();
  // One zoom action with the step it starts from and the step it must end on. Act is stored and
  // runs after the start step is set, so no row depends on the one before it.
  struct TCase {
    int32_t From;
    std::function<void()> Act;
    int32_t To;
  };
  const TCase cases[] = {
      {10, [&] { window->ZoomInButton()->click(); }, 10},
      {0, [&] { window->ZoomOutButton()->click(); }, 0},
      {9, [&] { window->ZoomInButton()->click(); }, 10},
      {1, [&] { window->ZoomOutButton()->click(); }, 0},
      // Towards the user zooms in, away zooms out.
      {10, [&] { Wheel(viewport, -120, Qt::ControlModifier); }, 10},
      {0, [&] { Wheel(viewport, 120, Qt::ControlModifier); }, 0},
      {4, [&] { Wheel(viewport, -120, Qt::ControlModifier); }, 5},
      {4, [&] { Wheel(viewport, 120, Qt::ControlModifier); }, 3},
  };
  for (const TCase& c : cases) {
    // Puts the window on the row's start step first; without it the result of the previous row
    // would carry over.
    window->SetZoom(c.From, false);
    c.Act();
    EXPECT_EQ(CurrentZoomStep(), c.To) << "from " << c.From;
  }
}

TEST_F(NotationTest, TheWheelScrollsThePaperByItsAmount) {
  Show(PianoSong(8));
  QScrollBar* bar = window->ScrollBox().verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  bar->setValue(300);
  Wheel(window->ScrollBox().viewport(), 120, Qt::NoModifier);
  // One unit of wheel delta is one pixel of scrolling with the sign turned round: 300 - 120 = 180,
  // and the next turn gives 180 + 240 = 420.
  EXPECT_EQ(bar->value(), 180);
  Wheel(window->ScrollBox().viewport(), -240, Qt::NoModifier);
  EXPECT_EQ(bar->value(), 420);
  // A delta far larger than the paper must end exactly at the limit of the scroll bar, here at 0
  // and below at its maximum.
  Wheel(window->ScrollBox().viewport(), 100000, Qt::NoModifier);
  EXPECT_EQ(bar->value(), 0);
  Wheel(window->ScrollBox().viewport(), -100000, Qt::NoModifier);
  EXPECT_EQ(bar->value(), bar->maximum());
  // Scrolling paints the newly visible part of the page.
  const int64_t before = TNotationPrintSurface::PaintPageCalls;
  bar->setValue(100);
  Surface().repaint();
  // The counter is static and has grown in earlier paints, so the difference is compared. No
  // events are processed in between: the scroll and the forced repaint together may cost one page
  // paint.
  EXPECT_EQ(TNotationPrintSurface::PaintPageCalls, before + 1);
  // VisibleRect is in surface coordinates, while the bar scrolls the paper that holds the surface.
  // With the surface 15 pixels down the paper, a scroll of 100 makes row 85 the first visible one.
  EXPECT_EQ(Surface().VisibleRect().top(), 100 - Surface().y());
}

// Three parts, the second score definition holding the third part only.
std::unique_ptr<Museq_D> ThreePartsTwoScores() {
  auto s = SongFromText<Museq_D>(
      "part 1 treble Flute\npart 2 grand Piano\npart 3 bass Cello\n"
      "bar 4/4\n1: C5/1\n2: E5/1\n2s2: C3/1\n3: C3/1\nbar\n1: D5/1\n3: D3/1\n");
  *s->Fonts = DefaultFontTable();
  SetScorePageFormat(*s);
  // Definition and part are both counted from 0 here: 1 is the entry listed as "Score 2", and
  // PartAt(2) is the Cello.
  s->Systems->PlacePart(1, s->Parts->PartAt(2)->Key, 0);
  return s;
}

TEST_F(NotationTest, TheSelectorListsScoreDefinitionsThenParts) {
  Show(ThreePartsTwoScores());
  QComboBox& selector = window->DisplaySelector();
  // The number beside each name is the item's data. Score definitions count down from -1 and parts
  // carry their key, so one integer tells the two kinds apart.
  const std::vector<std::pair<QString, int32_t>> expected = {
      {"Score 1", -1}, {"Score 2", -2}, {"Flute", PartKey(1)}, {"Piano", PartKey(2)}, {"Cello", PartKey(3)}};
  ASSERT_EQ(selector.count(), static_cast<int>(expected.size()));
  for (int i = 0; i < selector.count(); ++i) {
    EXPECT_EQ(selector.itemText(i), expected[static_cast<size_t>(i)].first);
    EXPECT_EQ(selector.itemData(i).toInt(), expected[static_cast<size_t>(i)].second);
  }
  // Choosing an item shows that view.
  struct TChoice {
    int Index;
    uint8_t ViewMode;
    int32_t Staves;  // of the first system
  };
  // Staves counts part staves, not five-line staves: the piano has two of those but counts as 1 in
  // its own view, and the full score of three parts gives 3.
  for (const TChoice& c : {TChoice{1, kScoreView, 1}, TChoice{3, kPartView, 1}, TChoice{0, kScoreView, 3}}) {
    selector.setCurrentIndex(c.Index);
    EXPECT_EQ(song->PageDescr.ViewMode, c.ViewMode) << c.Index;
    ASSERT_GT(song->PageDescr.Count(), 0);
    EXPECT_EQ(song->PageDescr.System(0)->Count(), c.Staves) << c.Index;
  }
  // The loop ended on the first score, so this is a real change back to the Piano part.
  selector.setCurrentIndex(3);
  EXPECT_EQ(song->PageDescr.ShownPart, PartKey(2));
  EXPECT_EQ(window->CurrentPart(), PartKey(2));
  SaveScreenshot(window->grab().toImage(), "part-view");
}

TEST_F(NotationTest, ARenamedPartKeepsTheSelectionAndFiresNoChange) {
  Show(ThreePartsTwoScores());
  QComboBox& selector = window->DisplaySelector();
  selector.setCurrentIndex(3);
  // Read after the selection above, so that a change notice from choosing the part is not counted
  // against the renaming.
  const int32_t changes = window->SelectorChanges;
  // The name is changed in the song first; PartRenamed is given just the key, so the new text has
  // to come from the song.
  song->Parts->FindPart(PartKey(2))->Name = "Harpsichord";
  window->PartRenamed(PartKey(2));
  EXPECT_EQ(selector.itemText(3), "Harpsichord");
  EXPECT_EQ(selector.currentIndex(), 3);
  EXPECT_EQ(window->SelectorChanges, changes);
  EXPECT_EQ(song->PageDescr.ViewMode, kPartView);
}

TEST_F(NotationTest, PageKeysMoveByPagesAndPageUpOnTheFirstPageDoesNothing) {
  Show(PianoSong(40));
  const int32_t firstLast = song->PageDescr.LastBar();
  // With all 40 bars on one page the page keys would have nowhere to go and the checks below would
  // say nothing.
  ASSERT_LT(firstLast, 39);
  // The key counts as handled although there is no page before; true means it was taken, not that
  // something moved.
  EXPECT_TRUE(window->HandleKey(VK_PRIOR, 0));
  EXPECT_EQ(song->CurrentPos.BarIndex, 0);
  EXPECT_EQ(song->PageDescr.FirstBar(), 0);
  EXPECT_TRUE(window->HandleKey(VK_NEXT, 0));
  // Paging forward puts the cursor on the first bar after the old page, which is also the first
  // bar of the new one.
  EXPECT_EQ(song->CurrentPos.BarIndex, firstLast + 1);
  EXPECT_EQ(song->CurrentPos.Tick, 0);
  EXPECT_EQ(song->PageDescr.FirstBar(), firstLast + 1);
  EXPECT_TRUE(Surface().Ruler().isVisible());
  EXPECT_TRUE(window->HandleKey(VK_PRIOR, 0));
  // Paging back lands on the last bar of the page before, not on its first. The page itself still
  // starts at bar 0.
  EXPECT_EQ(song->CurrentPos.BarIndex, firstLast);
  EXPECT_EQ(song->PageDescr.FirstBar(), 0);
  // Past the last page nothing moves.
  while (song->PageDescr.LastBar() < 39) window->HandleKey(VK_NEXT, 0);
  const int32_t bar = song->CurrentPos.BarIndex;
  EXPECT_TRUE(window->HandleKey(VK_NEXT, 0));
  EXPECT_EQ(song->CurrentPos.BarIndex, bar);
  // Other keys are not the window's.
  EXPECT_FALSE(window->HandleKey('A', 0));
}

TEST_F(NotationTest, KeysGoThroughTheFocusKeeperAndTheControllerFirst) {
  Show(PianoSong(40));
  std::vector<int32_t> offered;
  bool take = false;
  // The handler records each key and answers whether it takes it. While take is false the window
  // goes on to handle the key itself.
  window->KeyHandler = [&](int32_t key, uint32_t) {
    offered.push_back(key);
    return take;
  };
  QWidget* keeper = window->findChild<QWidget*>("FocusKeeper");
  ASSERT_NE(keeper, nullptr);
  QTest::keyClick(keeper, Qt::Key_PageDown);
  // The handler gets the virtual key code rather than Qt's key, and gets it once per click.
  EXPECT_EQ(offered, std::vector<int32_t>{VK_NEXT});
  EXPECT_GT(song->CurrentPos.BarIndex, 0);
  const int32_t bar = song->CurrentPos.BarIndex;
  take = true;
  QTest::keyClick(keeper, Qt::Key_PageDown);
  // The handler claimed the key this time, so the window's own paging must not run and the cursor
  // stays.
  EXPECT_EQ(song->CurrentPos.BarIndex, bar);
}

TEST_F(NotationTest, TheStepCursorCrossesBarsAndStopsAtTheSongStart) {
  Show(PianoSong(8));
  // The step arithmetic below relies on 16 steps to the bar: step k lies at tick L * k / 16.
  ASSERT_EQ(song->GridSteps, 16);
  const int32_t L = BarLengthTicks(song->Head);
  // Step 0 of bar 0: back does nothing.
  EXPECT_TRUE(window->HandleKey(VK_LEFT, 0));
  EXPECT_EQ(song->CurrentPos.BarIndex, 0);
  EXPECT_EQ(song->CurrentPos.Tick, 0);
  EXPECT_EQ(song->GridStep, 0);
  // Forward one step, then to the bar's last step, then over the bar line.
  window->HandleKey(VK_RIGHT, 0);
  EXPECT_EQ(song->CurrentPos.Tick, L / 16);
  EXPECT_EQ(song->GridStep, 1);
  // The cursor already stands on step 1, so these 14 presses bring it to step 15, the last of the
  // bar.
  for (int i = 1; i < 15; ++i) window->HandleKey(VK_RIGHT, 0);
  EXPECT_EQ(song->GridStep, 15);
  EXPECT_EQ(song->CurrentPos.Tick, L * 15 / 16);
  window->HandleKey(VK_RIGHT, 0);
  EXPECT_EQ(song->CurrentPos.BarIndex, 1);
  EXPECT_EQ(song->CurrentPos.Tick, 0);
  EXPECT_EQ(song->GridStep, 0);
  // Back over the bar line: the last step of the bar before.
  window->HandleKey(VK_LEFT, 0);
  EXPECT_EQ(song->CurrentPos.BarIndex, 0);
  EXPECT_EQ(song->CurrentPos.Tick, L * 15 / 16);
  EXPECT_EQ(song->GridStep, 15);
}

TEST_F(NotationTest, AStepCountOfZeroCountsAsOne) {
  Show(PianoSong(4));
  song->GridSteps = 0;
  // With one step to the bar, a single press crosses the whole bar.
  window->HandleKey(VK_RIGHT, 0);
  EXPECT_EQ(song->CurrentPos.BarIndex, 1);
  EXPECT_EQ(song->CurrentPos.Tick, 0);
  // Written again so that the conversion below meets a zero whatever the cursor move left in the
  // field.
  song->GridSteps = 0;
  TGroupStaff* system = Adaptor().CurrentSystem();
  ASSERT_NE(system, nullptr);
  const TBarFormatRec& f = system->BarFormats->BarFormat(0);
  // XEnd - 1 is the last position inside the bar. The tick must fall in the second half of the bar
  // yet before its end; snapping to the single step would give 0 instead.
  const int32_t tick = Adaptor().XToBarTick(f.XEnd - 1, song->Head, f);
  EXPECT_GT(tick, BarLengthTicks(song->Head) / 2);
  EXPECT_LT(tick, BarLengthTicks(song->Head));
  // The ruler paints its one mark.
  Surface().Ruler().repaint();
}

TEST_F(NotationTest, GoToBarAsksUntilInRangeAndAppendsBarsOfTheLastMeter) {
  auto s = SongFromText<Museq_D>("part 1 treble Flute\nbar 4/4\n1: C5/1\nbar 3/8\n1: D5/4.\n");
  *s->Fonts = DefaultFontTable();
  SetScorePageFormat(*s);
  Show(std::move(s));
  // The answers are used in this order. A word, 0 and 50001 are refused, one message each, which
  // makes the three messages below; 50000 is the largest bar number accepted.
  prompts.Inputs = {std::string("many"), std::string("0"), std::string("50001"), std::string("50000")};
  window->GotoBarDialog();
  // The prompt offers the current bar counted from 1, so bar index 0 shows as "1".
  EXPECT_EQ(prompts.InputTexts.front(), "1");
  EXPECT_EQ(prompts.Messages.size(), 3u);
  ASSERT_EQ(song->BarIndex(song->Tail), 49999);
  // Starts after the first bar, which keeps its 4/4. The other 49999 are the song's own 3/8 bar
  // and the 49998 appended ones that copy its meter.
  for (barheadtyp* b = song->Head->Next; b; b = b->Next) {
    ASSERT_EQ(b->Numerator, 3);
    ASSERT_EQ(b->Denominator, 8);
  }
  // The jump goes through the gate, once, with the start tick of the bar. The fixture's LocateTo
  // turns that tick back into a position, which is how the current position below comes about.
  ASSERT_EQ(Located.size(), 1u);
  EXPECT_EQ(Located[0], song->Tail->StartTick);
  EXPECT_EQ(song->CurrentPos.BarIndex, 49999);
  EXPECT_EQ(song->PageDescr.LastBar(), 49999);
  // Cancel changes nothing.
  prompts.Inputs = {std::nullopt};
  window->GotoBarDialog();
  // LocateTo was not called a second time, so the count from the first dialog still stands.
  EXPECT_EQ(Located.size(), 1u);
}

TEST_F(NotationTest, ADoubleClickWhilePlayingStopsMovesAndPlays) {
  Show(PianoSong(8));
  bool playing = true;
  std::vector<std::string> calls;
  std::vector<int32_t> positions;
  // The fake player keeps its state in one flag that Stop and Play change, so the window sees
  // playing end and begin as its calls take effect.
  gate.IsPlaying = [&] { return playing; };
  gate.Stop = [&] {
    calls.push_back("stop");
    playing = false;
  };
  gate.Play = [&](bool) {
    calls.push_back("play");
    playing = true;
  };
  gate.SetSongPosition = [&](int32_t tick) {
    calls.push_back("position");
    positions.push_back(tick);
  };
  // An empty place of the page in bar 1: the press starts a band.
  TGroupStaff& system = *song->PageDescr.System(0);
  const TBarFormatRec& f = system.BarFormats->BarFormat(1);
  // The horizontal middle of the bar, 2 units below the top of its system. Bar positions are
  // relative to the system, so its corner is added to get a page point.
  const TPoint at{system.Rect.Left + (f.XStart + f.XEnd) / 2, system.Rect.Top + 2};
  // The ordinary first click is made with the player at rest. Its calls are then cleared, so the
  // list compared below holds those of the double click alone.
  playing = false;
  Press(at);
  Release(at);
  playing = true;
  calls.clear();
  // Taken after the first click, because that click may itself have loaded the properties.
  const int32_t loads = properties.Loads;
  // Qt delivers the second press of a double click as this event in place of a normal press; the
  // release follows as usual.
  Mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::NoModifier, Qt::LeftButton);
  Release(at);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "position", "play"}));
  // The player counts ticks from the start of the song and the cursor from the start of its bar,
  // so the two parts are added.
  EXPECT_EQ(positions.back(), song->CurrentPos.Bar->StartTick + song->CurrentPos.Tick);
  // The press of the double click did not reach the controller.
  EXPECT_EQ(properties.Loads, loads);
  // No band may be left open by the press and release around the double click.
  EXPECT_EQ(Adaptor().DragState, kDragIdle);
}

TEST_F(NotationTest, ClosingPostsOneNoticeAndActivationOnePerChange) {
  Show(PianoSong(4));
  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  // With no active document, activating the window below is a real change. Take then empties the
  // receiver so that earlier messages do not count.
  SetActiveDocForm(nullptr);
  main.Take();
  window->activateWindow();
  QApplication::setActiveWindow(window.get());
  QTest::qWaitForWindowActive(window.get());
  EXPECT_TRUE(window->Active());
  // A press on the page keeps the same active document: nothing more.
  Press({10, 10});
  Release({10, 10});
  QWidget other;
  // Makes another window the active document, so that handing the role back in the next step is a
  // change again.
  SetActiveDocForm(&other);
  window->SetActiveDocument();
  const TAppMessage active{TAppTarget::MainWindow, kMsgMainNotify, kNotifyActiveDocChanged, 0};
  std::vector<TAppMessage> activations;
  for (const TAppMessage& m : main.Take())
    if (m.WParam == kNotifyActiveDocChanged) activations.push_back(m);
  // The three changes are the activation of the window, the switch to the other widget and the
  // switch back. The press on the page adds none, as the document was already active.
  EXPECT_EQ(activations, (std::vector<TAppMessage>{active, active, active}));
  window->close();
  EXPECT_FALSE(window->isVisible());
  // Closing also empties the page, though the song stays attached to the test.
  EXPECT_EQ(song->PageDescr.Count(), 0);
  EXPECT_EQ(main.Take(),
            (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgMainNotify, kNotifyNotationClosed, 0}}));
  // The active document is global and the window dies in TearDown, so it must not stay registered
  // there.
  SetActiveDocForm(nullptr);
}

TEST_F(NotationTest, ThePlacementComesBackFromTheSettings) {
  CreateQuorRegistry();
  Show(PianoSong(4));
  window->setGeometry(120, 200, 640, 480);
  // Lets the new geometry take effect before the frame is read and saved.
  QCoreApplication::processEvents();
  const QRect frame = window->frameGeometry();
  window->SavePlacement();
  {
    TNotationDeskTop again;
    again.LoadPlacement();
    EXPECT_TRUE(again.isVisible());
    // Left, width and bottom come back as saved, but the top is taken from the main window. The
    // height may therefore differ and is not compared.
    EXPECT_EQ(again.frameGeometry().left(), frame.left());
    EXPECT_EQ(again.frameGeometry().width(), frame.width());
    EXPECT_EQ(again.frameGeometry().bottom(), frame.bottom());
    // Windows open below the main window.
    EXPECT_EQ(again.frameGeometry().top(), WindowHost().MainWindowBottom());
  }
  // Being hidden is part of the saved placement, so a window loaded from it must stay hidden.
  window->hide();
  window->SavePlacement();
  {
    TNotationDeskTop again;
    again.LoadPlacement();
    EXPECT_FALSE(again.isVisible());
  }
  FreeQuorRegistry();
}

// The first start has no stored place: the window still opens below the
// main window, not under it.
TEST_F(NotationTest, WithNoStoredPlacementItOpensBelowTheMainWindow) {
  CreateQuorRegistry();
  // Reports a bottom edge of 90, so the expected top differs from the place the window is moved to
  // below.
  class TBelowHost : public TScreenWindowHost {
   public:
    int32_t MainWindowBottom() const override { return 90; }
  } host;
  InstallWindowHost(&host);
  QuorRegistry().SaveWindowPos("Notation", {});
  {
    TNotationDeskTop fresh;
    // Starts from a known corner: a top of 90 can then come from LoadPlacement alone, while the
    // left edge must keep its 0.
    fresh.move(0, 0);
    fresh.LoadPlacement();
    EXPECT_EQ(fresh.frameGeometry().top(), 90);
    EXPECT_EQ(fresh.frameGeometry().left(), 0);
  }
  // The host is a local object, so it has to be uninstalled before it goes out of scope.
  InstallWindowHost(nullptr);
  FreeQuorRegistry();
}

TEST_F(NotationTest, MaximisedItFillsTheAreaBelowTheMainWindow) {
  Show(PianoSong(4));
  window->showMaximized();
  const TRect a = WindowHost().AreaBelowMainWindow();
  // Right and Bottom of a TRect are exclusive edges, whereas QRect takes a width and a height,
  // hence the differences.
  const QRect want(a.Left, a.Top, a.Right - a.Left, a.Bottom - a.Top);
  // Maximising may take effect later, so the check runs the event loop until the frame fits or the
  // wait times out.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry() == want; }));
}

TEST_F(NotationTest, ToolWindowsFloatOverTheWindow) {
  Show(PianoSong(4));
  // The symbol palette's item window is one from the start.
  const size_t own = window->ToolWindows().size();
  QWidget* tool = new QWidget;
  window->AttachToolWindow(tool, false);
  // Attaching the same window twice must leave one entry, which the count of own + 1 proves.
  window->AttachToolWindow(tool, false);
  ASSERT_EQ(window->ToolWindows().size(), own + 1);
  EXPECT_EQ(tool->parentWidget(), window.get());
  EXPECT_TRUE(tool->windowFlags() & Qt::Tool);
  // With true the call takes the window off the list again.
  window->AttachToolWindow(tool, true);
  EXPECT_EQ(window->ToolWindows().size(), own);
}


// The pixels of the page's visible part that the screen shows otherwise
// than a fresh paint of the whole page (the ruler left out).
int StalePixels(QWidget& window, TNotationPrintSurface& surface, Museq_D& song, const std::string& shot) {
  // Outstanding scrolls and paints have to reach the screen first, or they would be counted as
  // stale pixels.
  QCoreApplication::processEvents();
  // Reads what the screen really shows. QWidget::grab would paint the widget anew and so hide the
  // leftovers this function looks for.
  const QImage screen = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  QImage fresh(surface.size(), QImage::Format_RGB32);
  fresh.fill(QColor(255, 247, 223));  // the surface's colour
  {
    // The painter lives in its own block so that it has finished with the image before the pixels
    // are read.
    QPainter painter(&fresh);
    TGdiDc dc(&painter);
    dc.SetBkMode(TRANSPARENT);
    // The page writer is shared with the window. Its device context is swapped for this one paint
    // and put back, since dc ends with the block.
    TGdiDc* saved = ScreenPageWriter->DC;
    ScreenPageWriter->DC = &dc;
    const Museq_A::TDisplayGuard lock(song);
    song.PaintPage(0);
    ScreenPageWriter->DC = saved;
  }
  const QRect visible = surface.VisibleRect();
  // A hidden ruler gives an empty rectangle, which contains no point, so nothing is left out of
  // the comparison.
  const QRect ruler = surface.Ruler().isVisible() ? surface.Ruler().geometry() : QRect();
  int differ = 0;
  // QRect's bottom and right are the last row and column inside it, hence <= in both loops.
  for (int y = visible.top(); y <= visible.bottom(); ++y)
    for (int x = visible.left(); x <= visible.right(); ++x) {
      if (ruler.contains(x, y)) continue;
      // The grab covers the whole window, so each surface point is first mapped to window
      // coordinates. This takes one image pixel per widget pixel for granted.
      const QPoint on = surface.mapTo(&window, QPoint(x, y));
      if (screen.pixel(on) != fresh.pixel(x, y)) ++differ;
    }
  if (differ) {
    SaveScreenshot(screen, shot + "-screen");
    SaveScreenshot(fresh.copy(visible), shot + "-fresh");
  }
  return differ;
}

TEST_F(NotationTest, AfterTheWindowGrowsPagingShowsWhatAFreshPaintShows) {
  Show(PianoSong(80));
  window->resize(900, 642);
  // The comparison reads the real screen, so the window must be showing before the first grab.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QCoreApplication::processEvents();
  QWidget& viewport = *window->ScrollBox().viewport();
  EXPECT_EQ(StalePixels(*window, Surface(), *song, "paging-small"), 0);
  window->resize(1400, 1100);
  QCoreApplication::processEvents();
  // Makes sure that the viewport is now taller than the whole window was before, so that newly
  // uncovered area is part of the comparison.
  ASSERT_GT(viewport.height(), 900);
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const int32_t first = song->PageDescr.FirstBar();
    window->HandleKey(VK_NEXT, 0);
    // Without a page really turned, the comparison would look at the old picture again and prove
    // nothing.
    ASSERT_GT(song->PageDescr.FirstBar(), first);
    EXPECT_EQ(StalePixels(*window, Surface(), *song, "paging-grown-" + std::to_string(page)), 0);
  }
  // And back, after shrinking again: the ruler at the last bar of the page
  // before scrolls the paper down to it, and the screen follows.
  window->resize(900, 642);
  QCoreApplication::processEvents();
  QScrollBar* bar = window->ScrollBox().verticalScrollBar();
  // Remembered before paging back, to show below that the paper was scrolled down to the ruler.
  const int top = bar->value();
  window->HandleKey(VK_PRIOR, 0);
  EXPECT_EQ(song->CurrentPos.BarIndex, song->PageDescr.LastBar());
  EXPECT_GT(bar->value(), top);
  EXPECT_EQ(StalePixels(*window, Surface(), *song, "paging-shrunk"), 0);
}


TEST_F(NotationTest, ToolButtonsShowOnePictureEachWithTheirNamesAsTips) {
  Show(PianoSong(2));
  // The order matters: the same index picks the action, its picture file and, for the first
  // kToolCount entries, its tool mode text.
  const char* const actions[kToolImageCount] = {
      "ArrowAction", "PencilAction",     "SymbolAction",     "StaffConnectionAction", "StaffPositionAction",
      "RestAction",  "SpeakerAction",    "ColorCodeEnable",  "AddBarToCurrSys",       "RemBarFromCurrSys",
      "SetBarsInSysForRange", "SetBarsInSysToEnd"};
  std::vector<QImage> pictures;
  for (int i = 0; i < kToolImageCount; ++i) {
    SCOPED_TRACE(actions[i]);
    const QPixmap file = LoadProgramBitmap(kToolImageFiles[i]);
    ASSERT_FALSE(file.isNull()) << kToolImageFiles[i];
    EXPECT_EQ(file.size(), QSize(22, 20));
    auto* a = window->findChild<QAction*>(actions[i]);
    ASSERT_NE(a, nullptr);
    ASSERT_FALSE(a->icon().isNull());
    const QImage shown = a->icon().pixmap(QSize(22, 20)).toImage().convertToFormat(QImage::Format_ARGB32);
    // The bottom-left colour is transparent; the picture is not empty.
    EXPECT_EQ(qAlpha(shown.pixel(0, 19)), 0);
    // Counts the pixels that are not fully transparent; more than 20 of the 22 * 20 = 440 must
    // remain once the background is gone.
    int ink = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 22; ++x) ink += qAlpha(shown.pixel(x, y)) != 0;
    EXPECT_GT(ink, 20);
    // Compares with the pictures gathered so far, so every pair is checked once and two buttons
    // sharing a picture fail.
    for (const QImage& other : pictures) EXPECT_NE(shown, other);
    pictures.push_back(shown);
    // Entries from kToolCount on have no mode text to compare with, so for those it is enough that
    // the tip is not empty.
    if (i < kToolCount) EXPECT_EQ(a->toolTip().toStdString(), ToolModeText(i));
    EXPECT_FALSE(a->toolTip().isEmpty());
  }
  // The tool bars show the pictures, not the names.
  for (const char* bar : {"ActionToolBar1", "ActionToolBar2"}) {
    auto* toolBar = window->findChild<QToolBar*>(bar);
    ASSERT_NE(toolBar, nullptr);
    EXPECT_EQ(toolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(toolBar->iconSize(), QSize(22, 20));
    SaveScreenshot(toolBar->grab().toImage(), std::string("tool-bar-") + bar);
  }
}


// The cursor moving from bar to bar in one system, as it does while the
// pages follow the play, leaves the paper where it is; a new system scrolls
// only as far as it needs.
TEST_F(NotationTest, TheCursorWithinASystemDoesNotScrollThePaper) {
  Show(PianoSong(40));
  window->resize(900, 500);
  QCoreApplication::processEvents();
  QScrollBar* bar = window->ScrollBox().verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  ASSERT_GT(song->PageDescr.Count(), 2);
  const TGroupStaff& second = *song->PageDescr.System(1);
  // The loop below starts at the system's second bar, so more than two bars are needed for it to
  // make at least two moves.
  ASSERT_GT(second.SongBarCount(), 2);
  TBarPos pos;
  ASSERT_TRUE(song->SetPosition(pos, second.FirstBar, 0, nullptr));
  song->SetCurrentPosition(pos);
  QCoreApplication::processEvents();
  // The scroll that brings this system into view has happened by now; any later change of the
  // value would come from a move inside the system.
  const int at = bar->value();
  for (int32_t b = second.FirstBar + 1; b < second.FirstBar + second.SongBarCount(); ++b) {
    ASSERT_TRUE(song->SetPosition(pos, b, 0, nullptr));
    song->SetCurrentPosition(pos);
    EXPECT_EQ(bar->value(), at) << "bar " << b + 1;
  }
  // The ruler stays in sight, over its staff.
  const QRect ruler = Surface().Ruler().geometry();
  // An overlap is enough: the ruler may be partly cut off but not wholly out of view.
  EXPECT_TRUE(Surface().VisibleRect().intersects(ruler));
}

}  // namespace
}  // namespace quor::test
