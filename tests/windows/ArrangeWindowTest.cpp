// The arrange window: binding songs, the strip stack and the ruler above
// the active strip, header layouts, vertical zoom with its history, keys
// and the wheel, the tempo box, the lane menus, the record part, pointer
// moves and vertical scrolling; and screenshots of the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QWheelEvent>

#include "ArrangeTestSupport.h"
#include "platform/AppMessages.h"
#include "song/BarStructure.h"
#include "song/IniValManager.h"
#include "song/PartDataUnit.h"
#include "song/UndoStack.h"
#include "support/FakePrompts.h"
#include "support/PumpUntil.h"
#include "widgets/FocusKeeper.h"
#include "widgets/VirtualKeys.h"
#include "widgets/WindowUtils.h"
#include "windows/Arrange.h"

namespace quor::test {
namespace {

using windows::TArrPage;

// Takes the place of the real pointer: a warp is noted in Moves and also becomes the position that
// Pos() gives back, so code that reads the pointer after moving it sees a consistent value. The
// start at (-5000, -5000) lies well outside the 1000 by 600 page.
struct TRecordingWarp : windows::IPointerWarp {
  QPoint Pos() const override { return At; }
  void SetPos(QPoint global) override {
    Moves.push_back(global);
    At = global;
  }
  QPoint At{-5000, -5000};
  std::vector<QPoint> Moves;
};

// Installs itself as the program-wide undo stack for as long as it lives and leaves none behind.
// Declare it as a local of the test: it then goes before TearDown destroys the page.
struct TUndoRecorder : IUndoStack {
  TUndoRecorder() { SetUndoStack(this); }
  ~TUndoRecorder() override { SetUndoStack(nullptr); }
  void ClearUndo() override {}
  // One call appends to the three lists together, so the same index in Steps, Flags and Bars
  // describes the same step. The bars are kept as a pair of first and last.
  void PushUndo(const std::string& description, Museq_A*, uint32_t flags, int32_t first, int32_t last) override {
    Steps.push_back(description);
    Flags.push_back(flags);
    Bars.push_back({first, last});
  }
  std::vector<std::string> Steps;
  std::vector<uint32_t> Flags;
  std::vector<std::pair<int32_t, int32_t>> Bars;
};

// Remembers the line it was made for and does nothing else. The record test cares about which
// object a part holds, not about recording.
struct TTestRecorder : TPartRecorder {
  explicit TTestRecorder(int32_t line) : Line(line) {}
  int32_t Line;
};

// Holds the page under test and drives it by direct calls and sent events, so most tests never
// show a window. The song and the gate come from the base class.
class ArrangeWindow : public ArrangeTest {
 protected:
  // Piano (0), drums (1) and voice (2), one strip of 100 pixels each.
  void Open(std::unique_ptr<Museq_D> s, const std::vector<int32_t>& parts = {0, 1, 2}) {
    // The page gets a plain pointer to this song, so the song has to outlive it. A test that calls
    // Open twice must reset the page first, because this assignment frees the song before it.
    song = std::move(s);
    page = std::make_unique<TArrPage>();
    // The gate and the pointer warp are in place before the song is bound and the strips are
    // added, so those steps already run against the test's own objects.
    page->SetGate(&gate.Gate);
    page->SetPointerWarp(&warp);
    page->resize(1000, 600);
    page->SetSong(song.get());
    for (int32_t key : parts) page->AddTrack(key, 100);
  }
  void TearDown() override {
    // The page goes first, while the song and the gate it points to still exist.
    page.reset();
    ArrangeTest::TearDown();
  }
  windows::TChandisplay* Strip(int32_t key) const { return page->FindTrackDisplay(key); }
  // Sends the key straight to the focus keeper and returns when it has been handled, so a test can
  // check the result on the next line and needs neither a visible window nor real keyboard focus.
  void Type(int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(page->FocusKeeper(), &e);
  }
  // Gives the live axis, not a snapshot. A value needed for a later comparison has to be copied
  // before the key or click that changes it.
  windows::TTimePosControl& Axis() const { return *page->Common->TimePos; }

  std::unique_ptr<TArrPage> page;
  TRecordingWarp warp;
};

// LastNoteBar counts from 0, so 3 means four used bars and 4 means five, the first case that fills
// the panel. With bars of 20,000,000 time units, five bars over 870 pixels give 100,000,000 / 870,
// rounded to 114,943 units per pixel. The shorter song keeps the default of 200,000.
TEST_F(ArrangeWindow, BindingASongFitsSongsOfFiveUsedBarsOrMore) {
  struct TCase {
    int32_t LastNoteBar;
    bool Fills;
  };
  for (const TCase c : {TCase{3, false}, TCase{4, true}, TCase{9, true}}) {
    auto s = ArrangeSong(20);
    AddNoteAt(s.get(), c.LastNoteBar);
    // The used length ends where the bar after the last note starts, so the last bar counts in
    // full wherever its note lies.
    const int64_t used = s->BarTickToTime(c.LastNoteBar + 1, 0);
    Open(std::move(s));
    // Comes to 870. The 110 is the header width beside the paint panels, and the 16 is what the
    // ruler strip leaves free of the page's width.
    const int32_t width = 1000 - 16 - 4 - 110;  // the ruler's panel, before the window shows
    EXPECT_EQ(Axis().PanelWidth(), width);
    EXPECT_EQ(Axis().UnitsPerPixel, c.Fills ? RoundEven64(static_cast<long double>(used) / width) : 200000)
        << c.LastNoteBar;
    EXPECT_EQ(page->RulerStrip()->geometry(), QRect(0, 34, 1000 - 16, 56));
    EXPECT_EQ(page->TempoItem()->text(), "120.000");
    EXPECT_EQ(page->PositionScroll()->value(), 0);
    // The next round's Open replaces the song, so the page that still points to the old one has to
    // go now.
    page.reset();
  }
}

TEST_F(ArrangeWindow, UnbindingFreesTheRulerAndTheNextSongMakesItAgain) {
  Open(ArrangeSong(20), {});
  page->SetSong(nullptr);
  EXPECT_EQ(page->RulerStrip(), nullptr);
  // The zoom buttons sit on the ruler strip while a song is bound. They have to survive the strip
  // being freed, hidden in the meantime, and move onto the new strip with the next song.
  ASSERT_NE(page->ZoomInHoriz(), nullptr);
  EXPECT_FALSE(page->ZoomInHoriz()->isVisibleTo(page.get()));
  auto second = ArrangeSong(30, "3/4", 90);
  page->SetSong(second.get());
  ASSERT_NE(page->RulerStrip(), nullptr);
  EXPECT_EQ(page->ZoomInHoriz()->parentWidget(), page->RulerStrip());
  EXPECT_EQ(page->TempoItem()->text(), "90.000");
  // The second song is a local and dies at the end of this test, before TearDown resets the page,
  // so it is unbound here.
  page->SetSong(nullptr);
}

TEST_F(ArrangeWindow, ABarRangeFillsThePanelWhenZoomedIn) {
  Open(ArrangeSong(20));
  page->SelectionMode()->setCurrentIndex(1);
  page->SetActiveTrack(0);
  // Bars 4 to 7 count inclusively, which makes four bars, or 80,000,000 time units. Over a panel
  // of 870 pixels that is about 91,954 units per pixel.
  song->MarkRect = {4, 0, 7, 0};
  page->Common->RectSel->BandHighKey = 72;
  page->Common->RectSel->BandLowKey = 60;
  const int32_t width = Axis().PanelWidth();
  Type('+', "+");
  auto* roll = dynamic_cast<windows::TMidiPaintPanel*>(Strip(0)->ChanPanel());
  ASSERT_NE(roll, nullptr);
  EXPECT_EQ(Axis().UnitsPerPixel, windows::DivRoundEven(4 * 20000000LL, width));
  // The scroll bar counts in steps of 10,000 time units: bar 4 starts at 80,000,000, which gives
  // 8000.
  EXPECT_EQ(page->PositionScroll()->value(), 8000);
  EXPECT_EQ(roll->VerticalZoom, 6.0);
  // The panel shows 46 keys of 6 pixels, 276 in all, and the strip is 8 pixels higher than its
  // panel.
  EXPECT_EQ(Strip(0)->height(), 276 + 8);
  // The band from 60 to 72 is 13 keys, so 33 of the 46 rows are spare and 16 of them go above it.
  // Rows count down from key 127, which puts key 72 in row 55 and the first visible row at 55 - 16
  // = 39.
  EXPECT_EQ(roll->KeyScroll, 127 - (46 - 13) / 2 - 72);
  Type(Qt::Key_Escape, "\x1b");
  EXPECT_EQ(Axis().UnitsPerPixel, 200000);
  EXPECT_EQ(Strip(0)->height(), 100);
}

// The stack starts at y 34 and the ruler is 56 high. Above strip 0 it pushes the three strips to
// 90, 190 and 290. Above strip 2 it lets the first two move up to 34 and 134 and sits at 234, so
// strip 2 stays at 290 either way.
TEST_F(ArrangeWindow, TheRulerSitsDirectlyAboveTheActiveStrip) {
  Open(ArrangeSong(20));
  std::vector<TArrPage*> notices;
  page->CurrentPartChanged = [&](TArrPage* w) { notices.push_back(w); };
  page->SetActiveTrack(0);
  EXPECT_EQ(page->RulerStrip()->y(), 34);
  EXPECT_EQ(Strip(0)->y(), 90);
  EXPECT_EQ(Strip(1)->y(), 190);
  EXPECT_EQ(Strip(2)->y(), 290);
  page->SetActiveTrack(2);
  EXPECT_EQ(Strip(0)->y(), 34);
  EXPECT_EQ(Strip(1)->y(), 134);
  EXPECT_EQ(page->RulerStrip()->y(), 234);
  EXPECT_EQ(Strip(2)->y(), 290);
  // Each change of the active strip sends one notice, and the page passes itself along.
  EXPECT_EQ(notices, (std::vector<TArrPage*>{page.get(), page.get()}));
  EXPECT_FALSE(Strip(0)->ActiveFlag);
  EXPECT_TRUE(Strip(2)->ActiveFlag);
  // The header controls moved with it.
  EXPECT_EQ(page->ExpandSelect()->parentWidget(), Strip(2));
  EXPECT_EQ(page->ExpandSelect()->text().toStdString(), LangText(91));
  // Unchanged: no notice.
  page->SetActiveTrack(2);
  EXPECT_EQ(notices.size(), 2u);
  // The active strip goes: its header controls stay with the window.
  page->RemoveTrack(2);
  EXPECT_EQ(page->ActivePartKey, -1);
  ASSERT_NE(page->ExpandSelect(), nullptr);
  EXPECT_NE(page->ExpandSelect()->parentWidget(), nullptr);
  EXPECT_EQ(page->Common->StripCount, 2);
}

// Without positions in the gate the page uses its own order. Once the gate has some, they decide:
// the order 2, 0, 1 puts key 0 at index 1.
TEST_F(ArrangeWindow, StripOrderIsTheGatesWhenItHasOne) {
  Open(ArrangeSong(20));
  EXPECT_EQ(page->TrackKeyAtIndex(2), 2);
  gate.Gate.Positions = std::make_unique<TChanPositions>();
  for (int32_t key : {2, 0, 1}) gate.Gate.Positions->Add(key, 0, 0, 0, 0, 0, 100);
  EXPECT_EQ(page->TrackIndexOfKey(0), 1);
  // An unknown key gives index 0, the same answer as for the first strip, while an index past the
  // end gives -1. A caller can't use TrackIndexOfKey to find out whether a key exists.
  EXPECT_EQ(page->TrackIndexOfKey(7), 0);
  EXPECT_EQ(page->TrackKeyAtIndex(0), 2);
  EXPECT_EQ(page->TrackKeyAtIndex(3), -1);
  EXPECT_EQ(page->TrackDisplayAtIndex(2), Strip(1));
  EXPECT_EQ(page->NeighbourTrackKey(), -1);  // none active
  page->SetActiveTrack(0);
  // Key 0 is at index 1 of 2, 0, 1, so its neighbour is the strip after it, key 1.
  EXPECT_EQ(page->NeighbourTrackKey(), 1);
  page->SetActiveTrack(1);
  EXPECT_EQ(page->NeighbourTrackKey(), 0);  // the last: the one before
}

TEST_F(ArrangeWindow, TheMixerDockedGivesCompactHeadersWithoutNames) {
  Open(ArrangeSong(20));
  page->SetCompactHeaders(true);
  // The page isn't shown in this test, so visibility is asked relative to the strip: isVisible()
  // would be false for the labels in both modes.
  for (int32_t key : {0, 1, 2}) {
    EXPECT_EQ(Strip(key)->PaintPanel()->x(), 64);
    EXPECT_FALSE(Strip(key)->NameLabel->isVisibleTo(Strip(key)));
  }
  // The ruler has to start at the same x as the paint panels, 64 or 110, or its times would no
  // longer stand above the notes they belong to.
  EXPECT_EQ(page->RulerStrip()->Ruler()->x(), 64);
  page->SetCompactHeaders(false);
  EXPECT_EQ(Strip(1)->PaintPanel()->x(), 110);
  EXPECT_TRUE(Strip(1)->NameLabel->isVisibleTo(Strip(1)));
}

// Calls the layout directly with each pair of flags, whatever state the strip is in. The detail
// view turns the lane button upright, 23 by 100, and the overview lays it flat, 59 by 23. These
// positions are pixel values to be changed together with the layout code.
TEST_F(ArrangeWindow, HeaderLayoutsPlaceEveryControl) {
  Open(ArrangeSong(20));
  page->SetActiveTrack(0);
  struct TCase {
    bool Compact, Detail;
    QPoint In, Out;
    QRect Lane;
    QPoint Record;
  };
  for (const TCase c : {TCase{true, true, {2, 1}, {2, 19}, {3, 55, 23, 100}, {2, 38}},
                        TCase{true, false, {7, 1}, {24, 1}, {1, 24, 59, 23}, {43, 2}},
                        TCase{false, true, {2, 41}, {2, 58}, {47, 24, 23, 100}, {2, 24}},
                        TCase{false, false, {68, 1}, {68, 18}, {2, 24, 59, 23}, {87, 1}}}) {
    page->LayoutTrackHeader(c.Compact, c.Detail, Strip(0));
    EXPECT_EQ(page->ZoomInVertical()->pos(), c.In) << c.Compact << c.Detail;
    EXPECT_EQ(page->ZoomOutVertical()->pos(), c.Out) << c.Compact << c.Detail;
    EXPECT_EQ(page->ExpandSelect()->geometry(), c.Lane) << c.Compact << c.Detail;
    EXPECT_EQ(page->ExpandSelect()->Vertical, c.Detail);
    EXPECT_EQ(Strip(0)->RecordButton()->pos(), c.Record) << c.Compact << c.Detail;
  }
}

// "+" zooms both directions by 3, "_" goes three times further in time, "-" takes back one step
// and Escape returns to the first entry. The zooms are compared exactly, so going back must give
// the very values from before, with no rounding left over.
TEST_F(ArrangeWindow, ZoomHistoryStepsBackAndEscapeReturnsToTheStart) {
  Open(ArrangeSong(40));
  page->SetActiveTrack(2);
  windows::TChandisplay* voice = Strip(2);
  const long double z0 = Axis().Zoom;
  const int32_t h0 = voice->height();
  Type('+', "+");
  const long double z1 = Axis().Zoom;
  const double v1 = voice->ChanPanel()->VerticalZoom;
  const int32_t h1 = voice->height();
  EXPECT_EQ(v1, 6.0);  // the detail view
  EXPECT_EQ(z1, z0 * 3);
  // The 8 pixels around the panel don't scale: a strip of 100 becomes 92 * 3 + 8 = 284.
  EXPECT_EQ(h1, std::lround((h0 - 8) * 3.0) + 8);
  Type('_', "_", Qt::ShiftModifier);
  EXPECT_EQ(Axis().Zoom, z1 * 3);
  // Goes back over the "_" step alone, so the values after the first "+" must return, the vertical
  // zoom and the strip height among them.
  Type('-', "-");
  EXPECT_EQ(Axis().Zoom, z1);
  EXPECT_EQ(voice->ChanPanel()->VerticalZoom, v1);
  EXPECT_EQ(voice->height(), h1);
  Type(Qt::Key_Escape, "\x1b");
  EXPECT_EQ(Axis().Zoom, z0);
  EXPECT_EQ(voice->ChanPanel()->VerticalZoom, 2.0);
  EXPECT_EQ(voice->height(), h0);
  EXPECT_EQ(voice->ChanPanel()->ZoomHistory.Index, 0);
  // The snap mode follows the view kind: Tick in the detail view, Ruler in
  // the passage-select overview.
  EXPECT_EQ(page->Snapmode()->currentIndex(), 2);
  // The horizontal zoom buttons: by 1.5.
  page->ZoomInHoriz()->click();
  EXPECT_EQ(Axis().Zoom, z0 * 1.5L);
  page->ZoomOutHoriz()->click();
  EXPECT_EQ(Axis().Zoom, z0);
}

TEST_F(ArrangeWindow, KeysMoveTheViewThePositionAndTheTool) {
  Open(ArrangeSong(200));
  page->SetActiveTrack(0);
  // Page Up at the start stays at 0; Page Down moves five sixths of a view.
  Type(Qt::Key_PageUp, "");
  EXPECT_EQ(page->PositionScroll()->value(), 0);
  const int64_t span = Axis().RightTime - Axis().LeftTime;
  // Worked out before the key is sent, since Page Down changes the axis it is read from. The last
  // sixth of the old view stays visible as the start of the new one: a view from 0 to 60,000,000
  // moves to 50,000,000, which is 5000 on the scroll bar.
  const int64_t expected = (Axis().RightTime - span / 6) / 10000;
  Type(Qt::Key_PageDown, "");
  EXPECT_EQ(page->PositionScroll()->value(), expected);
  Type(Qt::Key_PageUp, "");
  EXPECT_EQ(page->PositionScroll()->value(), 0);
  // The arrows step the song position through the ruler steps.
  song->GridSteps = 4;
  Type(Qt::Key_Right, "");
  // With four grid steps to the bar, one press of the arrow moves a quarter of a bar.
  EXPECT_EQ(song->CurrentPos.Tick, BarLengthTicks(song->Head) / 4);
  Type(Qt::Key_Left, "");
  EXPECT_EQ(song->CurrentPos.Tick, 0);
  EXPECT_EQ(song->CurrentPos.BarIndex, 0);
  Type(Qt::Key_Left, "");  // none before the first bar
  EXPECT_EQ(song->CurrentPos.BarIndex, 0);
  // Moving the position by key also moves the pointer. The list is then cleared, so that the count
  // below covers the tool keys alone.
  EXPECT_FALSE(warp.Moves.empty());
  // "<" goes to the next tool, ">" to the one before, both wrapping.
  warp.Moves.clear();
  Type(Qt::Key_Less, "<", Qt::ShiftModifier);
  EXPECT_EQ(page->Common->CurrentTool, 1);
  EXPECT_TRUE(page->ToolAction(1)->isChecked());
  Type(Qt::Key_Greater, ">", Qt::ShiftModifier);
  Type(Qt::Key_Greater, ">", Qt::ShiftModifier);
  // The tool went from 0 to 1, back to 0, and then round the start to 3. The next "<" wraps the
  // other way, from 3 to 0.
  EXPECT_EQ(page->Common->CurrentTool, 3);
  Type(Qt::Key_Less, "<", Qt::ShiftModifier);
  EXPECT_EQ(page->Common->CurrentTool, 0);
  EXPECT_EQ(warp.Moves.size(), 4u);  // the cursor is refreshed each time
  // A key the controller takes does nothing here.
  page->KeyHandler = [](uint16_t key, uint8_t) { return key == VK_OEM_PLUS || key == VK_ADD; };
  Type('+', "+");
  EXPECT_EQ(Strip(0)->ChanPanel()->ZoomHistory.Index, 0);
  page->KeyHandler = nullptr;
  Type('+', "+");
  EXPECT_EQ(Strip(0)->ChanPanel()->ZoomHistory.Index, 1);
}

// One notch of the wheel is 120. With Ctrl it moves one step through the zoom history, and without
// Ctrl it scrolls by half of the scroll bar's single step.
TEST_F(ArrangeWindow, TheWheelZoomsWithCtrlAndScrollsWithout) {
  Open(ArrangeSong(200));
  page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  page->SetActiveTrack(0);
  auto wheel = [&](int dy, Qt::KeyboardModifiers mods) {
    QWheelEvent e(QPointF(500, 300), QPointF(500, 300), QPoint(), QPoint(0, dy), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(page.get(), &e);
    // An event left unaccepted would be passed on by Qt to a parent widget, so the page has to
    // accept each one.
    EXPECT_TRUE(e.isAccepted());
  };
  wheel(-120, Qt::ControlModifier);  // towards the user: in
  EXPECT_EQ(Strip(0)->ChanPanel()->ZoomHistory.Index, 1);
  wheel(120, Qt::ControlModifier);
  EXPECT_EQ(Strip(0)->ChanPanel()->ZoomHistory.Index, 0);
  const int32_t step = page->PositionScroll()->singleStep() / 2;
  // With a step of 0 the scroll checks below would pass without anything moving.
  ASSERT_GT(step, 0);
  wheel(-120, Qt::NoModifier);
  EXPECT_EQ(page->PositionScroll()->value(), step);
  wheel(120, Qt::NoModifier);
  // One notch more than is needed to get back, to see that the view stops at 0.
  wheel(120, Qt::NoModifier);
  EXPECT_EQ(page->PositionScroll()->value(), 0);
}

TEST_F(ArrangeWindow, TheTempoBoxClampsRestoresAndScalesTheTempoEvents) {
  auto s = ArrangeSong(8);
  AddTempoChange(s->BarByIndex(2), 0, 60);
  AddTempoChange(s->BarByIndex(5), 0, 90);
  Open(std::move(s));
  TUndoRecorder undo;
  std::vector<std::pair<int, int>> notices;
  song->Callbacks.Changed = [&](const TBigSet&, uint8_t kind, int32_t flags) { notices.push_back({kind, flags}); };
  struct TCase {
    const char* Typed;
    const char* Shown;
    size_t Steps;
  };
  // The cases build on each other: each starts from the tempo the one before left, and Steps is
  // the running total. Text that isn't a number brings back the current tempo, an equal value
  // leaves the text as typed, and neither adds a step. 5 is raised to 8, 2000 is cut to 1000, and
  // "1,5" with its comma isn't a number.
  for (const TCase c : {TCase{"abc", "120.000", 0}, TCase{" 120 ", " 120 ", 0}, TCase{"5", "8.000", 1},
                        TCase{"2000", "1000.000", 2}, TCase{"1,5", "1000.000", 2}}) {
    page->TempoItem()->setText(c.Typed);
    page->ApplyTempoEdit();
    EXPECT_EQ(page->TempoItem()->text().toStdString(), c.Shown) << c.Typed;
    EXPECT_EQ(undo.Steps.size(), c.Steps) << c.Typed;
  }
  // Back to 120 first, so that typing 150 scales the events by 1.25: 60 becomes 75 and 90 becomes
  // 112.5. By then they have also been scaled down and up by the cases above, which is why they
  // are compared with a tolerance.
  page->TempoItem()->setText("120");
  page->ApplyTempoEdit();
  undo.Steps.clear();
  notices.clear();
  // Enter applies it, after the box's key is done.
  page->TempoItem()->setText("150");
  QTest::keyClick(page->TempoItem(), Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([&] { return !undo.Steps.empty(); }));
  EXPECT_EQ(undo.Steps, std::vector<std::string>{"enter tempo"});
  // The step covers the bars from the first tempo event to the last.
  EXPECT_EQ(undo.Bars.back(), std::make_pair(2, 5));
  EXPECT_EQ(song->InitialTempo->TempoValue, 150);
  EXPECT_NEAR(TempoEventValue(*song->BarByIndex(2)->Events), 75, 1e-4);  // scaled in single precision
  EXPECT_NEAR(TempoEventValue(*song->BarByIndex(5)->Events), 112.5, 1e-4);
  // The whole edit sends a single notice, not one for each event it scales.
  EXPECT_EQ(notices, (std::vector<std::pair<int, int>>{{10, 512}}));
  // Bar 1 comes before the first tempo event, so its start depends on the initial tempo alone:
  // four beats at 150 take 16,000,000 units, where 120 gave 20,000,000.
  EXPECT_EQ(song->BarByIndex(1)->StartTime, 4 * 60 * 10000000LL / 150);
}

// The lane menu's items as (caption, tag, checkable and checked, enabled),
// submenus as their caption with tag -100.
struct TItem {
  std::string Caption;
  int Tag;
  int Checked;  // -1 not checkable
  bool Enabled = true;
  bool operator==(const TItem&) const = default;
};
// Lets a failed comparison print the items readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& o, const TItem& i) {
  return o << "{" << i.Caption << ", " << i.Tag << ", " << i.Checked << ", " << i.Enabled << "}";
}
// Flattens one level of the menu for comparison with a plain list. Separators are left out, so
// indexes into the result don't match those of menu->actions().
std::vector<TItem> Items(QMenu* menu) {
  std::vector<TItem> out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    out.push_back({a->text().toStdString(), a->menu() ? -100 : a->data().toInt(),
                   a->isCheckable() ? int(a->isChecked()) : -1, a->isEnabled()});
  }
  return out;
}
// Gives null when no entry with a submenu has this caption. An ordinary item of the same name
// doesn't count.
QMenu* Submenu(QMenu* menu, const std::string& caption) {
  for (QAction* a : menu->actions())
    if (a->menu() && a->text().toStdString() == caption) return a->menu();
  return nullptr;
}

TEST_F(ArrangeWindow, TheLaneMenuListsWhatEachPartCanShow) {
  Open(ArrangeSong(8));
  TSinglePartData* piano = song->Parts->FindPart(0);
  // Controller 7 reaches the menu both from the part's own list and from an initial value,
  // controller 10 from an initial value alone. Both must appear, and 7 just once.
  piano->Controllers.AddKey(3, 7);
  song->Lines->InitialValues.SetValue(piano->Line, 3, 10, 64);
  song->Lines->InitialValues.SetValue(piano->Line, 3, 7, 100);  // listed once
  const TControlTypeList& t = ControlTypes();
  const std::string cc7 = t.ControllerName(3, 7), cc10 = t.ControllerName(3, 10);
  // A lane's tag is its type times 65536 plus its key, so controller 7 of type 3 is 3 * 65536 + 7
  // = 196615.
  const int L = 65536;

  page->SetActiveTrack(0);
  page->BuildControllerMenu(QPoint(0, 0), false, nullptr);
  QMenu* menu = page->SelectControllerMenu();
  // Lane 0 is showing, so it is checked and there is nothing to delete. The plug-in entry is
  // disabled because no parameter list has been supplied yet.
  EXPECT_EQ(Items(menu), (std::vector<TItem>{{LangText(88), 0, 1},
                                             {LangText(61), 32 * L, 0},
                                             {LangText(87), 13 * L, 0},
                                             {cc7, 3 * L + 7, 0},
                                             {cc10, 3 * L + 10, 0},
                                             {"New midi", -100, -1},
                                             {"New Vst parameter", -100, -1, false},
                                             {"Delete", -2, -1, false}}));
  // "New midi": what is not listed yet, part and drum parameters by themselves.
  QMenu* newMidi = Submenu(menu, "New midi");
  ASSERT_NE(newMidi, nullptr);
  const std::vector<TItem> fresh = Items(newMidi);
  EXPECT_EQ(fresh.front(), (TItem{LangText(260), -1, -1}));
  EXPECT_EQ(fresh[fresh.size() - 2].Caption, LangText(82));
  EXPECT_EQ(fresh.back().Caption, LangText(83));
  // What the main menu already offers must not turn up a second time in the submenu.
  for (const TItem& i : fresh) EXPECT_TRUE(i.Tag != 3 * L + 7 && i.Tag != 32 * L && i.Tag != 13 * L) << i;
  const std::vector<TItem> drums = Items(Submenu(newMidi, LangText(83)));
  ASSERT_EQ(drums.size(), 11u);
  EXPECT_EQ(drums[1], (TItem{t.ControllerName(9, 0x0101), 9 * L + 0x0101, 0}));
  EXPECT_EQ(Items(Submenu(newMidi, LangText(82))).size(), 8u);

  // A lane shown: checked, and "Delete" enabled; plug-in parameters listed.
  page->PlugInParameters = [](int32_t) { return std::vector<std::string>{"Cutoff", "Drive"}; };
  page->ShowLane(Strip(0), 3 * L + 7);
  EXPECT_EQ(page->ExpandSelect()->text().toStdString(), cc7);
  page->BuildControllerMenu(QPoint(0, 0), false, nullptr);
  // The same menu object is filled again by each build, so the pointer stays good. The submenus
  // are looked up afresh after a build.
  EXPECT_EQ(Items(menu)[3], (TItem{cc7, 3 * L + 7, 1}));
  EXPECT_EQ(Items(menu).back(), (TItem{"Delete", -2, -1, true}));
  EXPECT_EQ(Items(Submenu(menu, "New Vst parameter")),
            (std::vector<TItem>{{"Cutoff", 12 * L, 0}, {"Drive", 12 * L + 1, 0}}));

  // An audio part.
  page->SetActiveTrack(2);
  page->BuildControllerMenu(QPoint(0, 0), false, nullptr);
  const std::vector<TItem> audio = Items(menu);
  ASSERT_EQ(audio.size(), 5u);
  EXPECT_EQ(audio[0], (TItem{LangText(89), 0, 1}));
  EXPECT_EQ(audio[1], (TItem{LangText(61), 32 * L, 0}));

  // "All" over the parts: applied to the MIDI and the audio strip, the
  // audio strip skipping the program-change lane.
  page->BuildControllerMenu(QPoint(0, 0), true, nullptr);
  // Entries for several strips at once can't be checked, as the strips may show different lanes.
  EXPECT_EQ(Items(menu), (std::vector<TItem>{{LangText(86), 0, -1},
                                             {LangText(87), 13 * L, -1},
                                             {cc7, 3 * L + 7, -1},
                                             {cc10, 3 * L + 10, -1}}));
  page->GlobalEditSelectClick();
  for (QAction* a : menu->actions())
    if (a->data().toInt() == 13 * L) a->trigger();
  EXPECT_EQ(Strip(0)->ChanPanel()->LaneKey(), 13 * L);
  EXPECT_EQ(Strip(1)->ChanPanel()->LaneKey(), 13 * L);
  EXPECT_EQ(Strip(2)->ChanPanel()->LaneKey(), 0);
  menu->hide();
}

// The menu outlives the strip it was opened for. The choice has to find out that the strip is
// gone, not use a pointer kept from when the menu opened.
TEST_F(ArrangeWindow, AChoiceForAStripThatWentMeanwhileIsDropped) {
  Open(ArrangeSong(8));
  page->SetActiveTrack(0);
  page->ExpandSelectClick();
  QMenu* menu = page->SelectControllerMenu();
  QAction* tempo = nullptr;
  for (QAction* a : menu->actions())
    if (a->data().toInt() == windows::kLaneTempo) tempo = a;
  ASSERT_NE(tempo, nullptr);
  page->RemoveTrack(0);
  tempo->trigger();
  EXPECT_EQ(page->FindTrackDisplay(0), nullptr);
  menu->hide();
}

TEST_F(ArrangeWindow, AddingAControllerAsksForANumberUntilItIsOne) {
  Open(ArrangeSong(8));
  TFakePrompts prompts;
  page->SetActiveTrack(0);
  TSinglePartData* piano = song->Parts->FindPart(0);
  prompts.Inputs = {std::string("abc"), std::string("128"), std::string("-1"), std::string(" 11 ")};
  page->LaneMenuItemClick(Strip(0), windows::kLaneTagAskController);
  // Each prompt starts with the text refused just before, after a default of "50" for the first.
  // 128 and -1 are numbers but out of range, and the spaces around 11 are ignored.
  EXPECT_EQ(prompts.InputTexts, (std::vector<std::string>{"50", "abc", "128", "-1"}));
  int index = 0;
  EXPECT_TRUE(piano->Controllers.FindKey(3, 11, index));
  EXPECT_EQ(Strip(0)->ChanPanel()->LaneKey(), 3 * 65536 + 11);
  EXPECT_TRUE(prompts.Messages.empty());
  // Again: the part has it already.
  page->ShowLane(Strip(0), 0);
  prompts.Inputs = {std::string("11")};
  page->LaneMenuItemClick(Strip(0), windows::kLaneTagAskController);
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, LangText(261) + " " + ControlTypes().ControllerName(3, 11));
  EXPECT_EQ(Strip(0)->ChanPanel()->LaneKey(), 3 * 65536 + 11);
  // The repeated number gives a message but no second entry in the part's list.
  EXPECT_EQ(piano->Controllers.Count(), 1);
  // Cancelled: nothing changes.
  page->ShowLane(Strip(0), 0);
  prompts.Inputs = {std::nullopt};
  page->LaneMenuItemClick(Strip(0), windows::kLaneTagAskController);
  EXPECT_EQ(Strip(0)->ChanPanel()->LaneKey(), 0);
}

// For type 9 the high byte of the key is the group and the low byte is the key within it: 0x0124
// and 0x0126 belong to group 1, 0x0224 to group 2. Deleting a lane of group 1 must clear its
// events in each bar, its entries in the part's list and its initial values, and leave group 2
// alone.
TEST_F(ArrangeWindow, DeletingAPerKeyLaneDeletesItsWholeKeyGroup) {
  Open(ArrangeSong(8));
  TSinglePartData* drums = song->Parts->FindPart(1);
  auto addEvent = [&](int32_t bar, uint8_t type, int32_t param) {
    auto ev = std::make_unique<TBarEventRec>();
    ev->Type = type;
    ev->Part = 1;
    PackBarEventValue(type, param, 50, ev->Value);
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(song->BarByIndex(bar), cursor, std::move(ev));
  };
  for (int32_t key : {0x0124, 0x0126, 0x0224}) {
    drums->Controllers.AddKey(9, static_cast<uint16_t>(key));
    addEvent(1, 9, key);
    addEvent(3, 9, key);
  }
  drums->Controllers.AddKey(3, 7);
  addEvent(2, 3, 7);
  // Controller 8 has no entry in the part's list. It is here to show that deleting controller 7
  // doesn't take its neighbours along, as it would in a key group.
  addEvent(2, 3, 8);
  song->Lines->InitialValues.SetValue(drums->Line, 9, 0x0124, 10);
  page->SetActiveTrack(1);
  page->ShowLane(Strip(1), 9 * 65536 + 0x0101);
  EXPECT_EQ(Strip(1)->ChanPanel()->LaneKey(), 9 * 65536 + 0x0124);  // the group's first key
  page->LaneMenuItemClick(Strip(1), windows::kLaneTagDelete);
  EXPECT_EQ(Strip(1)->ChanPanel()->LaneKey(), 0);
  std::vector<int32_t> left;
  for (int i = 0; i < drums->Controllers.Count(); ++i)
    left.push_back(drums->Controllers.Items(i)->Type * 65536 + drums->Controllers.Items(i)->Key);
  // Controller 7 was added last but comes first: the list is ordered by type and then by key, not
  // by when an entry was added.
  EXPECT_EQ(left, (std::vector<int32_t>{3 * 65536 + 7, 9 * 65536 + 0x0224}));
  auto params = [&](int32_t bar) {
    std::vector<int32_t> p;
    for (const TBarEventRec* ev = song->BarByIndex(bar)->Events; ev; ev = ev->Next) p.push_back(BarEventParam(*ev, -1));
    return p;
  };
  EXPECT_EQ(params(1), std::vector<int32_t>{0x0224});
  EXPECT_EQ(params(3), std::vector<int32_t>{0x0224});
  // -1 stands for no initial value.
  EXPECT_EQ(song->Lines->InitialValues.GetValue(drums->Line, 9, 0x0124), -1);
  // A controller lane: that number only.
  page->DeleteLane(1, 3 * 65536 + 7);
  EXPECT_EQ(params(2), std::vector<int32_t>{8});
}

// RecordState is 0 for off, 1 for the current record part and 2 for armed. A recorder belongs to
// its part, and moving the record part hands the same object on: it is set up again for the new
// line, and no second one is made.
TEST_F(ArrangeWindow, TheRecordPartAndItsRecorderMoveTogether) {
  Open(ArrangeSong(8));
  TUndoRecorder undo;
  std::vector<int32_t> made, rearmed;
  page->MakeRecorder = [&](int32_t line) {
    made.push_back(line);
    return std::make_unique<TTestRecorder>(line);
  };
  page->RearmRecorder = [&](TPartRecorder&, int32_t line) { rearmed.push_back(line); };
  TSinglePartData* piano = song->Parts->FindPart(0);
  TSinglePartData* drums = song->Parts->FindPart(1);
  TSinglePartData* voice = song->Parts->FindPart(2);
  page->SetRecordPart(0);
  EXPECT_EQ(piano->RecordState, 1);
  ASSERT_NE(piano->Recorder, nullptr);
  EXPECT_EQ(made, std::vector<int32_t>{piano->Line});
  EXPECT_TRUE(Strip(0)->RecordButton()->isChecked());
  // Kept as a plain pointer to compare identity once the ownership has passed to the drums.
  TPartRecorder* recorder = piano->Recorder.get();
  page->SetRecordPart(1);
  EXPECT_EQ(piano->RecordState, 0);
  EXPECT_EQ(drums->RecordState, 1);
  EXPECT_EQ(drums->Recorder.get(), recorder);
  EXPECT_EQ(piano->Recorder, nullptr);
  EXPECT_EQ(rearmed, std::vector<int32_t>{drums->Line});
  EXPECT_FALSE(Strip(0)->RecordButton()->isChecked());
  // Arming the audio part makes its recorder; disarming it while another
  // strip is active frees it again.
  page->SetActiveTrack(1);
  page->ToggleRecordEnable(Strip(2));
  EXPECT_EQ(voice->RecordState, 2);
  EXPECT_NE(voice->Recorder, nullptr);
  page->ToggleRecordEnable(Strip(2));
  EXPECT_EQ(voice->RecordState, 0);
  EXPECT_EQ(voice->Recorder, nullptr);
  // On the active strip an armed part becomes the current one.
  page->ToggleRecordEnable(Strip(1));
  EXPECT_EQ(drums->RecordState, 2);
  page->ToggleRecordEnable(Strip(1));
  EXPECT_EQ(drums->RecordState, 1);
  // One step for each of the four presses of the button. The two SetRecordPart calls add none.
  EXPECT_EQ(undo.Steps, std::vector<std::string>(4, "Rec enable"));
  EXPECT_EQ(undo.Flags.front(), kPieceParts);
}

TEST_F(ArrangeWindow, AKeyboardMoveWarpsThePointerAndDropsStaleMouseMoves) {
  Open(ArrangeSong(200));
  page->SetActiveTrack(0);
  TBarPos far;
  song->SetPosition(far, 150, 0, song->BarByIndex(150));
  page->MoveSongPosition(far);
  // Out of view: the view centres on it, and the pointer goes to its x on the ruler button.
  EXPECT_GT(page->PositionScroll()->value(), 0);
  ASSERT_EQ(warp.Moves.size(), 1u);
  windows::TPositionDisplay* r = page->RulerStrip();
  // Mapped back only after the move, since the view has scrolled and both the pixel and the
  // pointer have to be measured against the new axis.
  const QPoint at = r->Ruler()->mapFromGlobal(warp.Moves[0]);
  EXPECT_EQ(at.x(), Axis().PositionToPixel(far));
  EXPECT_EQ(r->mapFromGlobal(warp.Moves[0]).y(), r->RulerButton()->y() + r->RulerButton()->height() / 2);
  // The box counts bars and beats from 1, so bar index 150 at tick 0 reads as bar 151, beat 1.
  EXPECT_EQ(page->PositionBox()->text(), "  151:01:000");
  // A mouse move queued before the marker comes back is ignored.
  page->ShowTimeAtPixel(0, true);
  EXPECT_EQ(song->CurrentPos.BarIndex, 150);
  // Delivers the page's posted marker. From here on a mouse move counts again, and as the view is
  // centred on bar 150, pixel 0 lies before it.
  QCoreApplication::sendPostedEvents(page.get());
  page->ShowTimeAtPixel(0, true);
  EXPECT_LT(song->CurrentPos.BarIndex, 150);
}

TEST_F(ArrangeWindow, VerticalScrollingCountsTheMixerAndMovesItAlong) {
  Open(ArrangeSong(8));
  // Repeats key 0, since the total height is what counts here: seven strips of 100 below the 34
  // and the ruler's 56 end at 790.
  for (int32_t i = 0; i < 4; ++i) page->AddTrack(0, 100);  // 7 strips reach below the area
  std::vector<int32_t> moved;
  gate.Gate.ScrollMixer = [&](int32_t d) { moved.push_back(d); };
  const int32_t bottom = page->PositionScroll()->y();
  page->UpdateVerticalScroll();
  EXPECT_TRUE(page->VerticalScroll()->isEnabled());
  EXPECT_EQ(page->VerticalScroll()->maximum(), 34 + 56 + 700 - bottom);
  gate.Gate.MixerQuery = [](int32_t) { return 2000; };
  page->UpdateVerticalScroll();
  // The taller of the strip stack and the mixer sets the range: 2000 wins over 790.
  EXPECT_EQ(page->VerticalScroll()->maximum(), 2000 - bottom);
  const int32_t y = Strip(1)->y();
  page->VerticalScroll()->setValue(30);
  EXPECT_EQ(Strip(1)->y(), y - 30);
  // The mixer is told by how much to move, not where to: scrolling down by 30 moves it by -30, as
  // it does the strips.
  EXPECT_EQ(moved, std::vector<int32_t>{-30});
  EXPECT_EQ(gate.Gate.DisplayOffset, 30);
  // No strip is active, so the ruler heads the stack, and bringing it into view takes the scroll
  // back to the top.
  page->ScrollTrackIntoView(page->RulerStrip());
  EXPECT_EQ(page->VerticalScroll()->value(), 0);
}

TEST_F(ArrangeWindow, TheTrackPopupNamesTheToolToSwitchTo) {
  Open(ArrangeSong(8));
  QAction shell1("Part properties"), shell2("Delete part");
  page->SetTrackPopupActions({&shell1, &shell2});
  int32_t updates = 0;
  page->UpdateMainActions = [&] { ++updates; };
  struct TCase {
    int32_t Tool, Remembered, Text;
  };
  // From tool 0 the entry names the remembered tool, and from another tool it offers the way back
  // to tool 0. The text numbers aren't consecutive, as tool 3 has 44, so they can't be worked out
  // from the tool.
  for (const TCase c : {TCase{0, 1, 41}, TCase{0, 2, 42}, TCase{0, 3, 44}, TCase{2, 2, 40}}) {
    page->Common->CurrentTool = static_cast<uint8_t>(c.Tool);
    page->Common->RememberedTool = static_cast<uint8_t>(c.Remembered);
    page->RightClickTrackPanelPopup();
    EXPECT_EQ(page->Toolswitch()->text().toStdString(), LangText(c.Text));
  }
  EXPECT_EQ(updates, 4);
  // Starts from what the last case left, with tool 2 both current and remembered.
  page->RightClickMenuClick();  // from Divide back to Point select
  EXPECT_EQ(page->Common->CurrentTool, 0);
  page->RightClickMenuClick();  // and to the remembered tool
  EXPECT_EQ(page->Common->CurrentTool, 2);
  EXPECT_TRUE(page->ToolAction(2)->isChecked());
  // With true the popup shows the tool switch and hides the actions handed in above. With false
  // those actions are shown again.
  page->SetTrackMenuVisible(QPoint(10, 10), true);
  EXPECT_TRUE(page->Toolswitch()->isVisible());
  EXPECT_FALSE(shell1.isVisible());
  page->RightClickTrackPanel()->hide();
  page->SetTrackMenuVisible(QPoint(10, 10), false);
  EXPECT_TRUE(shell2.isVisible());
  page->RightClickTrackPanel()->hide();
}

TEST_F(ArrangeWindow, ActivatingSendsTheInputMapAndKeepsToolWindowsOnTop) {
  Open(ArrangeSong(8));
  std::vector<std::pair<int32_t, int32_t>> maps;
  gate.Gate.SetChannelInputMap = [&](int32_t line, int32_t page) { maps.push_back({line, page}); };
  QWidget tool;
  tool.show();
  page->FloatingWindows.push_back(&tool);
  page->show();
  page->SetActiveTrack(2);
  // Called directly, so the test doesn't depend on whether the desktop really activates the
  // window.
  page->FormActivate();
  EXPECT_TRUE(maps.empty());  // an audio part has no input map
  EXPECT_TRUE(tool.windowFlags() & Qt::WindowStaysOnTopHint);
  // Asks for the focus within the page, which holds even while another window is active.
  EXPECT_EQ(page->focusWidget(), page->FocusKeeper());
  EXPECT_EQ(GetActiveDocForm(), page.get());
  EXPECT_TRUE(page->ActiveFlag);
  page->SetActiveTrack(0);
  page->FormActivate();
  // Exactly one entry: changing the strip and then activating the window sends the map once.
  EXPECT_EQ(maps, (std::vector<std::pair<int32_t, int32_t>>{{song->Parts->FindPart(0)->Line, -1}}));
  page->FormDeactivate();
  EXPECT_FALSE(tool.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(page->ActiveFlag);
}

// Saves pictures for a person to look at. The test itself checks the tool and the size, not what
// is drawn.
TEST_F(ArrangeWindow, ScreenshotsOfTheWindow) {
  Open(ArrangeSong(40));
  page->SetActiveTrack(0);
  page->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
  // In the order of the tool numbers, since the loop uses the tool as the index.
  const char* names[4] = {"point-select", "draw-insert", "divide", "inspect-sound"};
  for (int32_t tool = 0; tool < 4; ++tool) {
    page->ToolAction(tool)->trigger();
    EXPECT_EQ(page->Common->CurrentTool, tool);
    const QImage shot = page->grab().toImage();
    // Holds at a device pixel ratio of 1, as a grab on a scaled display has more pixels than the
    // widget's size.
    EXPECT_EQ(shot.size(), QSize(1000, 600));
    SaveArrangeShot(shot, std::string("arrange-window-") + names[tool]);
  }
  page->ExpandSelectClick();
  QMenu* menu = page->SelectControllerMenu();
  // Waits until the menu is really on screen before it is grabbed.
  ASSERT_TRUE(PumpUntil([&] { return menu->isVisible(); }));
  SaveArrangeShot(menu->grab().toImage(), "arrange-lane-menu");
  menu->hide();
}

}  // namespace
}  // namespace quor::test
