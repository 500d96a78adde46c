// Editing in the strips with the mouse: the hit test and the cursor it
// gives, selecting by click and band, the drags that move, copy, resize and
// re-value notes, lane events, passages and clips with their undo steps,
// and the draw, divide and audition tools. Every drag is driven as mouse
// events with the buttons held; undo is checked against the song's bytes.
#include <gtest/gtest.h>

#include <QMimeData>

#include "ArrangeTestSupport.h"
#include "platform/Streams.h"
#include "files/SaveAndLoad.h"
#include "files/UndoStuff.h"
#include "song/BarMath.h"
#include "song/IniValManager.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "support/FakePrompts.h"
#include "support/ScratchFolder.h"
#include "support/WaveFiles.h"
#include "windows/ArrPageEdit.h"
#include "windows/Arrange.h"
#include "windows/ArrPageTools.h"
#include "windows/AudioPool.h"
#include "windows/ChannelProgramSelector.h"

namespace quor::test {
namespace {

// Positions inside a bar are counted in ticks, 768 to a quarter note, so a 4/4 bar is 3072 ticks
// and a 1/64 bar is 48.
constexpr int32_t kQuarter = 768;
constexpr int32_t kBarTicks = 4 * kQuarter;


// Builds the song text and parses it. The body lands in the first bar, and the loop then adds bars
// - 1 empty ones, so a body with its own "bar" line makes the song one bar longer than asked.
// Parts are 1-based in the text but 0-based in the tests: "3:" is part index 2, the audio strip.
std::unique_ptr<Museq_D> Song(const std::string& body, int32_t bars = 8, const std::string& meter = "4/4") {
  std::string text = "part 1 treble Piano\npart 2 drum Drums\npart 3 audio Voice\nbar " + meter + "\n" + body;
  for (int32_t b = 1; b < bars; ++b) text += "bar\n";
  auto song = SongFromText<Museq_D>(text);
  // The tempo has to be in place before the timing is recalculated. At 120 a quarter lasts half a
  // second and a 4/4 bar two seconds.
  song->InitialTempo->SetTempo(120);
  {
    Museq_A::TEditGuard edit(*song);
    song->RecalcTiming();
    song->CreateDefaultPassages();
  }
  // The song position starts at tick 0 of the first bar, so tests that enter something at the song
  // position must move it themselves first.
  TBarPos start;
  song->SetPosition(start, 0, 0, nullptr);
  song->SetCurrentPosition(start);
  return song;
}

// Puts an event straight into a bar, past the undo stack and without recalculating the timing. The
// returned pointer does not own the event; after an undo the tests look the event up again instead
// of keeping it.
TBarEventRec* AddEvent(Museq_A& song, int32_t barIndex, int32_t tick, int32_t part, uint8_t type, int32_t param,
                       int32_t value) {
  auto ev = NewBarEventRec();
  ev->Type = type;
  ev->Tick = tick;
  ev->Part = part;
  PackBarEventValue(type, param, value, ev->Value);
  TBarEventRec* cursor = nullptr;
  // The raw pointer must be taken before the move, because ev is empty once InsertBarEvent has
  // been given the event.
  TBarEventRec* raw = ev.get();
  InsertBarEvent(song.BarByIndex(barIndex), cursor, std::move(ev));
  return raw;
}

// Fixture with a real undo stack on disk, recorded prompts and a player gate that writes down what
// it is asked to do. A test calls Open with a song, sets tool, snap mode or lane, takes Image,
// drives the mouse, and then checks the song and the undo step.
class ArrangeEdit : public ArrangeTest {
 protected:
  void SetUp() override {
    folder = ScratchFolder() / "arrange-edit";
    // Undo files left by an earlier run would otherwise share the folder with the new ones.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    stack.SetUndoDir(folder);
    SetUndoStack(&stack);
    // The gate's hooks capture this and only record, so no sound device is needed. Line and
    // velocity are dropped, as the tests compare on/off and pitch alone.
    gate.Gate.SwitchNote = [this](bool on, int32_t line, int32_t velocity, int32_t pitch) {
      Switches.push_back({on ? 1 : 0, pitch});
      (void)line, (void)velocity;
    };
    gate.Gate.PlayToEnd = [this](int32_t source) { PlayedFrom.push_back(source); };
    gate.Gate.Stop = [this] { ++Stops; };
  }
  // The steps are cleared while their folder is still in use, then the global pointer is reset,
  // since it points at a member that dies with the fixture. Tests that loop over cases call this
  // and SetUp themselves; ending every round with SetUp keeps the framework's own TearDown paired.
  void TearDown() override {
    stack.ClearUndo();
    SetUndoStack(nullptr);
    windows::HideInsertCursor();
    ArrangeTest::TearDown();
  }
  // The piano strip 400 high at zoom 8 with key 60's row in view, the
  // others below it.
  void Open(std::unique_ptr<Museq_D> s) {
    Build(std::move(s), {0, 1, 2});
    // The strips stack without gaps below the first 56 pixels: 56 + 408 = 464, 464 + 100 = 564,
    // and 564 + 100 = 664, which is the host's height.
    host->resize(800, 56 + 408 + 200);
    strips[0]->setGeometry(0, 56, 800, 408);
    strips[1]->setGeometry(0, 464, 800, 100);
    strips[2]->setGeometry(0, 564, 800, 100);
    Roll()->SetVerticalZoom(8);
    Roll()->SetKeyScroll(40);
    host->show();
    // The assertion leaves Open alone when it fails, not the calling test, which then carries on
    // with an unexposed window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }
  windows::TMidiPaintPanel* Roll() const {
    return dynamic_cast<windows::TMidiChanDisplay*>(strips[0])->MidiPanel();
  }
  windows::TChanPaintPanel* Panel(size_t i) const { return strips[i]->ChanPanel(); }
  // Saves the song unpacked into memory, so two states of the song can be compared byte for byte.
  // Take it after all direct changes to the song and before the first mouse event, or the
  // comparison after undo covers the set-up too.
  std::vector<uint8_t> Image() const {
    TMemoryStream s;
    TSaveResult r;
    WriteSong(s, SongPieces(*song), kPackNone, {}, r);
    return s.TakeBytes();
  }
  // The column holds for the current scroll and zoom, so ask again after either changes.
  int32_t X(int32_t bar, int32_t tick) const { return common->TimePos->PositionToPixel(song->BarByIndex(bar), tick); }
  // Three pixels below the row's top edge, because a press on a note's very first pixel row is a
  // velocity hit and not a hit on its body.
  int32_t RowY(int32_t key) const { return windows::KeyRowTop(key, Roll()->KeyScroll, Roll()->VerticalZoom) + 3; }
  // Gives null for a missing bar, for a bar with too few part slots and for an empty part. Fetch
  // the note again after an edit or an undo instead of keeping the old pointer.
  TNoteRec* FirstNote(int32_t bar, int32_t part = 0) const {
    barheadtyp* b = song->BarByIndex(bar);
    return b && static_cast<size_t>(part) < b->PartSlots.size() ? b->PartSlots[static_cast<size_t>(part)].FirstNote
                                                                  : nullptr;
  }
  // Follows Qt's convention: a move has no causing button but reports the left one as held, while
  // a release names the left button and reports none held. Moves sent without a press therefore
  // still carry the held button. sendEvent is synchronous, so the effects can be checked on
  // return.
  void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const bool held = type != QEvent::MouseButtonRelease;
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  held ? Qt::LeftButton : Qt::NoButton, mods);
    QApplication::sendEvent(w, &e);
  }
  // Press at a, move through the points, release at the last.
  void Drag(QWidget* w, QPoint a, std::vector<QPoint> path, Qt::KeyboardModifiers mods = Qt::NoModifier,
            Qt::KeyboardModifiers atRelease = Qt::NoModifier) {
    Mouse(w, QEvent::MouseButtonPress, a, mods);
    for (QPoint p : path) Mouse(w, QEvent::MouseMove, p, mods);
    Mouse(w, QEvent::MouseButtonRelease, path.empty() ? a : path.back(), atRelease);
  }
  // Checks the newest step's caption, then takes that step off the stack by restoring it, and
  // compares with an earlier Image. A stack that held one step is empty afterwards, which later
  // checks of Empty rely on.
  void ExpectUndoRestores(const std::vector<uint8_t>& before, const std::string& caption) {
    EXPECT_EQ(stack.GetUndoCaption(), caption);
    ASSERT_TRUE(stack.RestoreNewestStep(*song));
    EXPECT_EQ(Image(), before) << "undo gives back the song's former bytes";
  }

  std::filesystem::path folder;
  // SetUp hands its address to the global undo pointer, so it must outlive every edit in the test;
  // TearDown takes the pointer back.
  TUndoStack stack;
  // Answers input prompts from the Inputs queue and keeps the messages shown, so no dialog blocks
  // a test.
  TFakePrompts prompts;
  std::vector<std::pair<int32_t, int32_t>> Switches;  // (on, pitch)
  // The source argument of each PlayToEnd call, in order.
  std::vector<int32_t> PlayedFrom;
  int32_t Stops = 0;
};

// ---- Hit test and cursors --------------------------------------------------------------

TEST_F(ArrangeEdit, HitKindsOfANoteAndTheCursorsOfEveryTool) {
  Open(Song("1: C5/2\n"));
  TNoteRec* n = FirstNote(0);
  ASSERT_TRUE(n);
  const TRect r = Roll()->NoteRect(song->BarByIndex(0), *n);
  windows::THitResult hit;
  struct Case {
    int32_t X, Y;
    uint8_t Kind;
  };
  // Right is exclusive, so Right - 1 is the note's last column and gives kind 3, the length drag.
  // One pixel further left is already the body, kind 1, as is the left edge. The top pixel row
  // gives kind 2, the velocity drag.
  for (const Case& c : {Case{r.Right - 1, r.Top + 3, 3}, Case{r.Right - 2, r.Top + 3, 1}, Case{r.Left + 4, r.Top, 2},
                        Case{r.Left, r.Top + 3, 1}}) {
    ASSERT_TRUE(Roll()->ObjectAtPoint(c.X, c.Y, hit)) << c.X;
    EXPECT_EQ(hit.HitKind, c.Kind) << "x " << c.X << " y " << c.Y;
    EXPECT_EQ(hit.ObjectKind, mokNote);
    EXPECT_EQ(hit.Object, n);
  }
  EXPECT_FALSE(Roll()->ObjectAtPoint(r.Right + 3, r.Top + 3, hit));

  // Sets the tool as a side effect and leaves it set for whatever follows.
  auto cursorAt = [&](QPoint p, uint8_t tool) {
    common->CurrentTool = tool;
    Roll()->UpdateCursor(p, Qt::NoModifier);
    return Roll()->cursor();
  };
  // All bitmap cursors share one shape value, so for those the pixmap's cache key has to match as
  // well; standard cursors are told apart by shape alone.
  auto same = [](const QCursor& a, const QCursor& b) {
    return a.shape() == b.shape() && (a.shape() != Qt::BitmapCursor || a.pixmap().cacheKey() == b.pixmap().cacheKey());
  };
  const QPoint body(r.Left + 4, r.Top + 3), end(r.Right - 1, r.Top + 3), top(r.Left + 4, r.Top), empty(r.Right + 40, 20);
  EXPECT_TRUE(same(cursorAt(empty, 0), ProgramCursor(crStraightArrow)));
  EXPECT_TRUE(same(cursorAt(body, 0), ProgramCursor(crCircledSpot)));
  EXPECT_EQ(cursorAt(top, 0).shape(), Qt::UpArrowCursor);
  EXPECT_EQ(cursorAt(end, 0).shape(), Qt::SizeHorCursor);
  EXPECT_TRUE(same(cursorAt(body, 3), ProgramCursor(crSoundInspect)));
  EXPECT_TRUE(same(cursorAt(body, 2), ProgramCursor(crScissor1)));
  // Puts the mark cursor at the body point's time. Probing one pixel beside it is close enough for
  // the scissors to change to their second form.
  common->Callbacks.MarkCursorTime = [&] { return common->TimePos->PixelToTime(body.x()); };
  EXPECT_TRUE(same(cursorAt(body + QPoint(1, 0), 2), ProgramCursor(crScissor2)));
  common->Callbacks.MarkCursorTime = nullptr;
  EXPECT_TRUE(same(cursorAt(body, 1), ProgramCursor(crStraightArrow))) << "the pencil on a strip not active";
  // The pencil depends on the strip's state: a plain arrow while the strip is inactive, no pointer
  // at all once it is active. With a lane chosen below, the same point gives the bull's eye
  // instead.
  strips[0]->ActiveFlag = 1;
  EXPECT_EQ(cursorAt(body, 1).shape(), Qt::BlankCursor) << "the insert rectangle shows the place";
  Roll()->LaneType = kEvController;
  Roll()->LaneNumber = 7;
  EXPECT_TRUE(same(cursorAt(body, 1), ProgramCursor(crBullsEye)));
  // A clip's edges give the sizing cursor too.
  windows::TChanPaintPanel* wave = Panel(2);
  song->Regions->AddRegion(0, "r", 0, 0, 10000000);
  common->CurrentTool = 0;
  // The comma operator makes UpdateCursor run first and then reads the cursor it has set.
  EXPECT_TRUE(same((wave->UpdateCursor({5, 50}, Qt::NoModifier), wave->cursor()), ProgramCursor(crStraightArrow)));
}

// ---- Note drags --------------------------------------------------------------------------

TEST_F(ArrangeEdit, APressOnTheLastColumnResizesAndOnePixelLeftMoves) {
  Open(Song("1: C5/4\n"));
  common->SnapMode = 3;  // Tick
  TNoteRec* n = FirstNote(0);
  const TRect r = Roll()->NoteRect(song->BarByIndex(0), *n);
  const int32_t y = r.Top + 3;
  const std::vector<uint8_t> before = Image();

  // The pointer ends 26 pixels right of the press. The end must lie beyond 768 + 600 = 1368 ticks
  // while the start remains at 0, which tells a resize from a move.
  Drag(Roll(), {r.Right - 1, y}, {{r.Right + 10, y}, {r.Right + 25, y}});
  TNoteRec* m = FirstNote(0);
  ASSERT_TRUE(m);
  EXPECT_EQ(NoteStartTicks(song->BarByIndex(0), *m), 0) << "the start stays";
  EXPECT_GT(NoteSoundEndTicks(song->BarByIndex(0), *m), kQuarter + 600) << "about a quarter longer";
  ExpectUndoRestores(before, LangText(168));

  // The undo has put the note back, so the rectangle measured at the start still fits. This press
  // is one column further left, on the body, and the note has to be fetched anew.
  Drag(Roll(), {r.Right - 2, y}, {{r.Right + 10, y}, {r.Right + 23, y}});
  m = FirstNote(0);
  ASSERT_TRUE(m);
  EXPECT_GT(NoteStartTicks(song->BarByIndex(0), *m), 600) << "moved";
  EXPECT_EQ(NoteSoundEndTicks(song->BarByIndex(0), *m) - NoteSoundStartTicks(song->BarByIndex(0), *m), kQuarter)
      << "the length stays";
  ExpectUndoRestores(before, "notation drag");
}

// Bar snapping rounds the pointer's distance to the nearest whole bar. A third of a bar rounds to
// nothing, two thirds to one bar, and a drag far to the left is limited by the song's start.
TEST_F(ArrangeEdit, SnapBarMovesByWholeBarsNeverBeforeTheStart) {
  Open(Song("bar\n1: C5/4\n"));  // the note in bar 2
  common->SnapMode = 0;          // Bar
  const TRect r = Roll()->NoteRect(song->BarByIndex(1), *FirstNote(1));
  const QPoint at(r.Left + 3, r.Top + 3);
  const int32_t bar = X(1, 0) - X(0, 0);

  // Under half a bar: nothing moves and no step is pushed.
  Drag(Roll(), at, {at + QPoint(bar / 3, 0)});
  ASSERT_TRUE(FirstNote(1));
  EXPECT_TRUE(stack.Empty());
  EXPECT_FALSE(NoteMarked(*FirstNote(1))) << "only the marks go";

  // More than half a bar: one whole bar on.
  Drag(Roll(), at, {at + QPoint(bar * 2 / 3, 0)});
  ASSERT_TRUE(FirstNote(2));
  EXPECT_EQ(NoteStartTicks(song->BarByIndex(2), *FirstNote(2)), 0);
  EXPECT_FALSE(FirstNote(1));
  ASSERT_TRUE(stack.RestoreNewestStep(*song));

  // Far left: the note stops at the song's start.
  Drag(Roll(), at, {at - QPoint(bar * 3, 0), QPoint(0, at.y())});
  ASSERT_TRUE(FirstNote(0)) << "moved to the first bar, not before";
  EXPECT_EQ(NoteStartTicks(song->BarByIndex(0), *FirstNote(0)), 0);
}

TEST_F(ArrangeEdit, CtrlAtReleaseCopiesAndKeysFollowThePointer) {
  Open(Song("1: C5/4\n"));
  common->SnapMode = 0;
  const TRect r = Roll()->NoteRect(song->BarByIndex(0), *FirstNote(0));
  const int32_t pitch = FirstNote(0)->Pitch;
  const QPoint at(r.Left + 3, r.Top + 3);
  const int32_t bar = X(1, 0) - X(0, 0);
  const std::vector<uint8_t> before = Image();
  // Rows are 8 pixels high at this zoom, so 16 pixels up is two keys. Ctrl is absent from the
  // press and the move and present at the release alone, which shows that the choice between move
  // and copy is made there.
  Drag(Roll(), at, {at + QPoint(bar, -16)}, Qt::NoModifier, Qt::ControlModifier);
  ASSERT_TRUE(FirstNote(0)) << "the original stays";
  ASSERT_TRUE(FirstNote(1));
  EXPECT_EQ(FirstNote(1)->Pitch, pitch + 2) << "two rows up";
  ExpectUndoRestores(before, LangText(173));
}

TEST_F(ArrangeEdit, VelocityDragByTheFullHeightAdds127Clamped) {
  Open(Song("1: C5/4\n"));
  TNoteRec* n = FirstNote(0);
  // Written directly into the note before Image is taken, so undo must return to 40 and not to the
  // velocity from the song text.
  n->Velocity = 40;
  const TRect r = Roll()->NoteRect(song->BarByIndex(0), *n);
  const std::vector<uint8_t> before = Image();
  // The press is on the note's top pixel row, the velocity zone. The full panel height is worth
  // 127, so 40 + 127 = 167 is cut to 127.
  Drag(Roll(), {r.Left + 3, r.Top}, {{r.Left + 3, r.Top - 100}, {r.Left + 3, r.Top - Roll()->height()}});
  EXPECT_EQ(FirstNote(0)->Velocity, 127);
  EXPECT_FALSE(Roll()->VelocityMode) << "velocity mode ends with the drag";
  ExpectUndoRestores(before, LangText(206));
}

// ---- Bands ----------------------------------------------------------------------------------

TEST_F(ArrangeEdit, ABandSelectsTheNotesInItAndShiftTogglesThem) {
  Open(Song("1: C5/4 D5/4 E5/4 F5/4\n"));
  const int32_t y = RowY(FirstNote(0)->Pitch);
  // The notes start at ticks 0, 768, 1536 and 2304. Three pixels past 1536 the band just touches
  // the third note, and touching is enough: three are selected and the fourth is not.
  const int32_t xMid = X(0, 2 * kQuarter) + 3;
  Drag(Roll(), {X(0, 0) - 2 > 0 ? X(0, 0) - 2 : 0, 0}, {{xMid, 380}});
  std::vector<bool> selected;
  for (TNoteRec* n = FirstNote(0); n; n = n->Next) selected.push_back(NoteSelected(*n));
  EXPECT_EQ(selected, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(song->Selection->Count(), 3);
  EXPECT_EQ(properties.Kinds, (std::vector<uint8_t>{4, 4, 4}));
  // The selection names them all: the next clear need not walk the song.
  EXPECT_TRUE(song->SelectionListed());
  // Shift and a band over the second and third: they leave the selection.
  Drag(Roll(), {X(0, kQuarter) + 3, 0}, {{X(0, 3 * kQuarter) - 3, 380}}, Qt::ShiftModifier);
  selected.clear();
  for (TNoteRec* n = FirstNote(0); n; n = n->Next) selected.push_back(NoteSelected(*n));
  EXPECT_EQ(selected, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(song->Selection->Count(), 1);
  EXPECT_TRUE(song->SelectionListed());
  (void)y;
  // A band that does not move sets the mark cursor and selects nothing new.
  int64_t mark = -2;
  common->Callbacks.SetMarkCursor = [&](int64_t t) { mark = t; };
  // An empty path is a click on empty ground. The count of 1 afterwards is not the note left from
  // before but the entry for the whole part, which is why the kind is checked too.
  Drag(Roll(), {X(2, 0), 10}, {});
  EXPECT_EQ(mark, song->BarByIndex(2)->StartTime);
  EXPECT_EQ(song->Selection->Count(), 1) << "the whole-part entry";
  EXPECT_EQ(song->Selection->Item(0).Kind, windows::kWholePartEntry);
}

// ---- Lane values --------------------------------------------------------------------------

TEST_F(ArrangeEdit, ALaneEventMovesInValueOrInTimeByTheFirstDirection) {
  auto s = Song("");
  // The event goes in before Open, while the test still holds the song. Moving the owning pointer
  // does not move the event, so ev stays valid.
  TBarEventRec* ev = AddEvent(*s, 1, 0, 0, kEvController, 7, 64);
  Open(std::move(s));
  common->SnapMode = 3;
  Roll()->LaneType = kEvController;
  Roll()->LaneNumber = 7;
  const QPoint at(X(1, 0), Roll()->LaneValueToY(64));
  const std::vector<uint8_t> before = Image();
  // The first move is 1 across and 3 down, so the drag is fixed as a value drag. The later pixel
  // to the right then leaves the tick at 0.
  Drag(Roll(), at, {at + QPoint(1, 3), at + QPoint(1, 30)});
  ASSERT_EQ(song->BarByIndex(1)->Events, ev);
  EXPECT_LT(BarEventValue(*ev), 64) << "down lowers the value";
  EXPECT_EQ(ev->Tick, 0) << "the time stays";
  ExpectUndoRestores(before, LangText(60));

  TBarEventRec* again = song->BarByIndex(1)->Events;
  ASSERT_TRUE(again);
  // Now the first move is 3 across and 1 down, so the drag is fixed to time and the value remains
  // 64.
  Drag(Roll(), at, {at + QPoint(3, 1), at + QPoint(40, 1)});
  TBarEventRec* moved = nullptr;
  barheadtyp* b = song->Head;
  // A time drag can carry the event into another bar, so the search runs from the song's head and
  // sets both b and moved. The position is then compared as the bar's start tick plus the event's
  // tick.
  ASSERT_TRUE(song->NextBarEventOfKind(b, moved, 0, kEvController, 7));
  EXPECT_EQ(BarEventValue(*moved), 64) << "the value stays";
  EXPECT_GT(static_cast<int32_t>(b->StartTick) + moved->Tick, kBarTicks) << "later";
  ExpectUndoRestores(before, "notation drag");
}

TEST_F(ArrangeEdit, LaneValuesClampAtTheirRanges) {
  struct Case {
    uint8_t Type;
    int32_t Number, Start, Pull, Expected;
  };
  // A negative pull goes up and raises the value. Each pull is far longer than the lane is high,
  // so the result shows the limit itself: 0 and 127 for a controller, 16383 as the top for pitch
  // bend, 8 and 1000 for tempo.
  for (const Case& c : {Case{kEvController, 7, 100, -1000, 127}, Case{kEvController, 7, 20, 1000, 0},
                        Case{kEvPitchBend, 0, 16000, -1000, 16383}, Case{kEvTempo, 0, 120, 1000, 8},
                        Case{kEvTempo, 0, 900, -1000, 1000}}) {
    auto s = Song("");
    if (c.Type == kEvTempo) {
      TBarEventRec* cursor = nullptr;
      InsertBarEvent(s->BarByIndex(1), cursor, NewTempoEvent(c.Start, 0, 0));
      // Song calculated the timing before this event existed, so it has to be done again, or the
      // bar times would not match the new tempo.
      Museq_A::TEditGuard edit(*s);
      s->RecalcTiming();
    } else {
      AddEvent(*s, 1, 0, 0, c.Type, c.Number, c.Start);
    }
    Open(std::move(s));
    Roll()->LaneType = c.Type;
    Roll()->LaneNumber = static_cast<int16_t>(c.Number);
    const QPoint at(X(1, 0), Roll()->LaneValueToY(c.Start));
    const std::vector<uint8_t> before = Image();
    // The short vertical move comes first to settle the drag on the value before the long pull.
    Drag(Roll(), at, {at + QPoint(0, 4), at + QPoint(0, c.Pull)});
    TBarEventRec* ev = song->BarByIndex(1)->Events;
    ASSERT_TRUE(ev) << int(c.Type);
    if (c.Type == kEvTempo) EXPECT_DOUBLE_EQ(TempoEventValue(*ev), c.Expected);
    else EXPECT_EQ(BarEventValue(*ev), c.Expected) << int(c.Type);
    // A tempo drag retimes the song; undo gives back the old timing too.
    ExpectUndoRestores(before, LangText(60));
    TearDown();
    SetUp();
  }
}

// ---- Across strips -------------------------------------------------------------------------

TEST_F(ArrangeEdit, PassagesOfAMidiStripDroppedOnAnAudioStripAreRefused) {
  Open(Song("1: C5/4\n"));
  // The piano strip in the overview shows its passage blocks.
  Roll()->SetVerticalZoom(2);
  // Fills the passage list at once instead of waiting for a paint, as the next lines read it.
  // Next(-1) gives the first entry, or a negative number if there is none.
  Roll()->RebuildColumns(Roll()->rect());
  ASSERT_GE(Roll()->Passages.Next(-1), 0);
  const TRect block = Roll()->Passages.Entry(Roll()->Passages.Next(-1)).Rect;
  const std::vector<uint8_t> before = Image();
  const QPoint at(block.Left + 2, block.Top + 2);
  // A widget that took the press keeps receiving the mouse until the release, in its own
  // coordinates. The target point on the other strip is therefore mapped through global
  // coordinates into the roll's.
  const QPoint onAudio = Roll()->mapFromGlobal(Panel(2)->mapToGlobal(QPoint(at.x(), 50)));
  Drag(Roll(), at, {at + QPoint(0, 40), onAudio});
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, LangText(276));
  EXPECT_EQ(Image(), before);
  EXPECT_TRUE(stack.Empty());
}

TEST_F(ArrangeEdit, PassagesDraggedOntoAnotherMidiStripMoveIntoItsPart) {
  Open(Song("1: C5/4\n"));
  Roll()->SetVerticalZoom(2);
  Roll()->RebuildColumns(Roll()->rect());
  ASSERT_GE(Roll()->Passages.Next(-1), 0);
  const TRect block = Roll()->Passages.Entry(Roll()->Passages.Next(-1)).Rect;
  const std::vector<uint8_t> before = Image();
  const QPoint at(block.Left + 2, block.Top + 2);
  // The same gesture as onto the audio strip, ending over the drums. Two MIDI strips can exchange
  // notes, so the passage arrives without a message and the original leaves its part.
  const QPoint onDrums = Roll()->mapFromGlobal(Panel(1)->mapToGlobal(QPoint(at.x(), 50)));
  Drag(Roll(), at, {at + QPoint(0, 40), onDrums});
  EXPECT_TRUE(prompts.Messages.empty());
  EXPECT_FALSE(FirstNote(0, 0)) << "the piano part is empty";
  ASSERT_TRUE(FirstNote(0, 1)) << "the note is in the drum part";
  ExpectUndoRestores(before, "notation drag");
}

// ---- Audio clips ---------------------------------------------------------------------------

class ArrangeClipEdit : public ArrangeEdit {
 protected:
  // Gives the note on the audio strip a recorded wave, so it becomes a clip. Wave times are in
  // units of 100 ns: 10000000 is one second, and the three-second file ends at 30000000.
  void SetUp() override {
    ArrangeEdit::SetUp();
    Open(Song("3: C5/4\n"));
    const std::filesystem::path file = folder / "take.wav";
    std::vector<int32_t> samples(48000 * 3, 1000);  // 3 s mono
    WriteSndfileWave(file, SF_FORMAT_PCM_16, 1, 48000, samples);
    waveKey = ImportWaveFile(*song->Waves, 0, file);
    ASSERT_GT(waveKey, 0);
    // One second of the wave from 0.5 s.
    region = song->Regions->AddRegion(waveKey, "take", 5000000, 5000000, 10000000);
    // The note refers to its region by id, and this link is what makes it a clip. The clips are
    // rebuilt afterwards, inside an edit guard, so that they follow the new region.
    FirstNote(0, 2)->RegionId = region;
    {
      Museq_A::TEditGuard edit(*song);
      song->RebuildRegionClips(region, 0x4);
    }
    Panel(2)->SetVerticalZoom(8);
  }
  int32_t RegionCount() const { return song->Regions->Count(); }
  // The x of the clip's pixel column with the hit kind (4 start, 6 end).
  int32_t EdgeX(uint8_t kind) {
    // Scans the first 400 columns at half the strip's height and returns the first with the wanted
    // kind. If none has it, the test is marked as failed and 0 comes back, so the caller still
    // runs on.
    windows::THitResult hit;
    for (int32_t x = 0; x < 400; ++x)
      if (Panel(2)->ObjectAtPoint(x, 50, hit) && hit.HitKind == kind) return x;
    ADD_FAILURE() << "no edge " << int(kind);
    return 0;
  }
  // Looks the region up through the note each time, because an edge drag gives the note a
  // different region and leaves the old one in the collection.
  TAudioRegion* ClipRegion() const { return song->Regions->RegionById(FirstNote(0, 2)->RegionId); }
  int32_t waveKey = 0;
  int32_t region = 0;
};

TEST_F(ArrangeClipEdit, AClickOnAClipEdgeChangesNothingAndADragMakesOneRegionAndOneStep) {
  windows::TChanPaintPanel* wave = Panel(2);
  const int32_t endX = EdgeX(6);
  const int32_t regions = RegionCount();
  const std::vector<uint8_t> before = Image();
  Drag(wave, {endX, 50}, {});
  EXPECT_EQ(RegionCount(), regions) << "a click adds no region";
  EXPECT_TRUE(stack.Empty()) << "and no undo step";

  // Several moves still make one new region and one step. The new region carries the old name plus
  // a text for the edge dragged, and the original region stays, so the count goes up by one.
  Drag(wave, {endX, 50}, {{endX - 10, 50}, {endX - 20, 50}});
  EXPECT_EQ(RegionCount(), regions + 1);
  ASSERT_TRUE(ClipRegion());
  EXPECT_EQ(ClipRegion()->Name, "take" + LangText(48));
  EXPECT_LT(ClipRegion()->Length, 10000000);
  ExpectUndoRestores(before, LangText(167));
  EXPECT_TRUE(stack.Empty()) << "one step";

  // The start edge: the same, named with text 49.
  const int32_t startX = EdgeX(4);
  Drag(wave, {startX, 50}, {{startX + 10, 50}});
  ASSERT_TRUE(ClipRegion());
  EXPECT_EQ(ClipRegion()->Name, "take" + LangText(49));
  EXPECT_GT(ClipRegion()->Start, 5000000);
}

TEST_F(ArrangeClipEdit, AClipsEndStopsAtItsWavesEnd) {
  windows::TChanPaintPanel* wave = Panel(2);
  const int32_t endX = EdgeX(6);
  // The clip begins 0.5 s into the wave, so its end can be pulled out until 2.5 s are used,
  // however far the pointer goes on.
  Drag(wave, {endX, 50}, {{endX + 50, 50}, {endX + 400, 50}});
  ASSERT_TRUE(ClipRegion());
  EXPECT_EQ(ClipRegion()->Start + ClipRegion()->Length, 30000000) << "the wave is 3 s long";
}

// ---- Snapping ---------------------------------------------------------------------------------

TEST_F(ArrangeEdit, SnapRulerOnAShortBarDragsByWholeTicks) {
  Open(Song("", 4, "1/64"));
  // 64 steps across a bar of 48 ticks would be 0.75 tick each. The snap must not fall below one
  // tick, so a distance of 7 comes back as 7.
  song->GridSteps = 64;
  common->SnapMode = 2;
  TBarPos pos;
  song->SetPosition(pos, 1, 0, nullptr);
  song->SetCurrentPosition(pos);
  ASSERT_EQ(BarLengthTicks(song->BarByIndex(1)), 48);
  EXPECT_EQ(windows::SnapDistance(*common, 7, 100), 7);
  // The third argument is the start tick of what is dragged: from 100, a pull of -130 can go back
  // by 100 at most.
  EXPECT_EQ(windows::SnapDistance(*common, -130, 100), -100) << "not before the start";
  common->SnapMode = 0;
  // With bar snapping 30 is more than half of 48 and becomes one bar. -130 is nearest to three
  // bars, -144, but that would pass the start from tick 100, so two bars, -96, are left.
  EXPECT_EQ(windows::SnapDistance(*common, 30, 100), 48);
  EXPECT_EQ(windows::SnapDistance(*common, -130, 100), -96);
}

// ---- Draw Insert ------------------------------------------------------------------------------

TEST_F(ArrangeEdit, TempoEntryAsksUntilBetween1And1000) {
  Open(Song(""));
  common->CurrentTool = 1;
  Roll()->LaneType = kEvTempo;
  // Both limits are excluded and text that is no number is refused, so the first three answers
  // each bring the prompt back and the fourth is taken.
  prompts.Inputs = {std::string("1"), std::string("1000"), std::string("x"), std::string("999.9")};
  const std::vector<uint8_t> before = Image();
  Mouse(Roll(), QEvent::MouseButtonPress, {X(1, 0), 100});
  Mouse(Roll(), QEvent::MouseButtonRelease, {X(1, 0), 100});
  EXPECT_EQ(prompts.InputTexts.size(), 4u);
  TBarEventRec* ev = song->BarByIndex(1)->Events;
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Type, kEvTempo);
  EXPECT_NEAR(TempoEventValue(*ev), 999.9, 1e-6);
  ExpectUndoRestores(before, "enter tempo");
  // Cancel: no step.
  prompts.Inputs = {std::nullopt};
  Mouse(Roll(), QEvent::MouseButtonPress, {X(1, 0), 100});
  Mouse(Roll(), QEvent::MouseButtonRelease, {X(1, 0), 100});
  EXPECT_TRUE(stack.Empty());
  EXPECT_FALSE(song->BarByIndex(1)->Events);
}

TEST_F(ArrangeEdit, TheFirstControllerValueBecomesTheInitialValueByTheRules) {
  struct Case {
    uint8_t Type;
    int32_t Number;
    int32_t ExistingBar;  // -1: an empty lane
    int32_t DrawBar;
    bool Initial;
  };
  // On an empty lane the first value drawn also becomes the initial value. If an event already
  // exists, that happens for controller 7 when the drawn bar lies before it, but not for pitch
  // bend or controller 64, and not when the existing event comes first.
  for (const Case& c : {Case{kEvController, 7, -1, 2, true}, Case{kEvPitchBend, 0, -1, 2, true},
                        Case{kEvController, 64, -1, 2, true}, Case{kEvController, 7, 4, 2, true},
                        Case{kEvPitchBend, 0, 4, 2, false}, Case{kEvController, 64, 4, 2, false},
                        Case{kEvController, 7, 1, 2, false}}) {
    auto s = Song("");
    if (c.ExistingBar >= 0) AddEvent(*s, c.ExistingBar, 0, 0, c.Type, c.Number, 10);
    Open(std::move(s));
    common->CurrentTool = 1;
    Roll()->LaneType = c.Type;
    Roll()->LaneNumber = static_cast<int16_t>(c.Number);
    const int32_t line = Roll()->PartLine();
    Mouse(Roll(), QEvent::MouseButtonPress, {X(c.DrawBar, 0), 150});
    Mouse(Roll(), QEvent::MouseButtonRelease, {X(c.DrawBar, 0), 150});
    // Initial values are kept by the part's line and not by the part's index, hence the PartLine
    // lookup before the click.
    const bool initial = song->Lines->InitialValues.FindValue(line, c.Type, static_cast<uint16_t>(c.Number)) != nullptr;
    EXPECT_EQ(initial, c.Initial) << int(c.Type) << "/" << c.Number << " existing " << c.ExistingBar;
    barheadtyp* b = song->Head;
    TBarEventRec* ev = nullptr;
    ASSERT_TRUE(song->NextBarEventOfKind(b, ev, 0, c.Type, c.Number));
    EXPECT_EQ(stack.GetUndoCaption(), "enter control");
    EXPECT_EQ(song->Selection->Count(), 1);
    TearDown();
    SetUp();
  }
}

TEST_F(ArrangeEdit, ANoteDrawnAcrossABarLineBecomesTiedPieces) {
  Open(Song(""));
  common->CurrentTool = 1;
  common->SnapMode = 3;
  // The insert rectangle and the note drawing belong to the active strip.
  strips[0]->ActiveFlag = 1;
  const int32_t y = RowY(64);
  const std::vector<uint8_t> before = Image();
  // A move before the press places the insert rectangle, as it would when the pointer enters the
  // strip. It starts at the fourth quarter, and the drag ends one quarter into the next bar, so
  // the note has to be split at the bar line.
  Mouse(Roll(), QEvent::MouseMove, {X(0, 3 * kQuarter) + 2, y});
  ASSERT_GT(windows::InsertCursorRect().Right, windows::InsertCursorRect().Left) << "the insert rectangle shows";
  Mouse(Roll(), QEvent::MouseButtonPress, {X(0, 3 * kQuarter) + 2, y});
  Mouse(Roll(), QEvent::MouseMove, {X(1, kQuarter), y});
  Mouse(Roll(), QEvent::MouseButtonRelease, {X(1, kQuarter), y});
  TNoteRec* first = FirstNote(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Pitch, 64);
  EXPECT_EQ(first->Velocity, 100);
  ASSERT_TRUE(first->TieNext) << "tied over the bar line";
  ASSERT_TRUE(FirstNote(1));
  // The first switch must turn key 64 on and the last must turn a key off, or the tone would hang
  // after the release.
  EXPECT_EQ(Switches.front(), std::make_pair(1, 64)) << "the key sounds while drawing";
  EXPECT_EQ(Switches.back().first, 0);
  ExpectUndoRestores(before, LangText(150));
}

// With the pointer resting right of the panel while a note is drawn, the
// timer scrolls on and the note grows with the view; back inside, the
// timer stops, and the release ends it.
TEST_F(ArrangeEdit, DrawingANotePastThePanelsEdgeScrollsOnTheTimer) {
  Open(Song(""));
  common->CurrentTool = 1;
  common->SnapMode = 3;
  strips[0]->ActiveFlag = 1;
  // A large step, so that a single scroll clearly changes the tick under a fixed pixel.
  scroll->setSingleStep(1200);
  const int32_t y = RowY(64);
  const QPoint outside(Roll()->width() + 20, y);
  Mouse(Roll(), QEvent::MouseMove, {X(1, 0) + 2, y});
  Mouse(Roll(), QEvent::MouseButtonPress, {X(1, 0) + 2, y});
  Mouse(Roll(), QEvent::MouseMove, {300, y});
  EXPECT_FALSE(windows::ScrollTimerRunning());
  Mouse(Roll(), QEvent::MouseMove, outside);
  ASSERT_TRUE(windows::ScrollTimerRunning()) << "the pointer left the panel";
  const int32_t afterMove = scroll->value();
  EXPECT_GT(afterMove, 0) << "the move itself steps once";
  // The timer has no mouse event to go by and asks for the real pointer position, so the system
  // cursor must be put there as well.
  QCursor::setPos(Roll()->mapToGlobal(outside));
  const int32_t right = windows::InsertCursorRect().Right;
  // Turns a pixel into ticks from the song's start, so ends in different bars can be compared.
  // Gives -1 if there is no bar at that place.
  auto tickAt = [this](int32_t x) {
    TBarPos pos;
    EXPECT_TRUE(common->TimePos->PixelToBarPosition(x, true, pos));
    return pos.Bar ? static_cast<int32_t>(pos.Bar->StartTick) + pos.Tick : -1;
  };
  const int32_t endBefore = tickAt(right);
  // Fired by hand, so the test neither waits for real time nor depends on it.
  windows::FireScrollTimer();
  windows::FireScrollTimer();
  EXPECT_GT(scroll->value(), afterMove) << "the view scrolls on though the pointer rests";
  EXPECT_EQ(windows::InsertCursorRect().Right, right) << "the rectangle stays at the pointer";
  EXPECT_GT(tickAt(right), endBefore) << "so the note reaches later";
  // Back inside: the timer stops.
  QCursor::setPos(Roll()->mapToGlobal(QPoint(600, y)));
  windows::FireScrollTimer();
  EXPECT_FALSE(windows::ScrollTimerRunning());
  // The release lies outside the panel again, yet it must end the drag without starting the timer
  // anew.
  Mouse(Roll(), QEvent::MouseButtonRelease, outside);
  EXPECT_FALSE(windows::ScrollTimerRunning());
  EXPECT_EQ(common->DragState, 0);
  ASSERT_TRUE(FirstNote(1));
  EXPECT_EQ(stack.GetUndoCaption(), LangText(150));
}

TEST_F(ArrangeEdit, DrawingOnAWaveStripIsRefused) {
  Open(Song(""));
  common->CurrentTool = 1;
  // The refusal comes at the press already; no release is needed for the message.
  Mouse(Panel(2), QEvent::MouseButtonPress, {100, 50});
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, LangText(52));
}

// ---- Divide and audition -----------------------------------------------------------------------

TEST_F(ArrangeEdit, DividingAtLowZoomCutsAtTheSongPosition) {
  Open(Song("1: C5/1\n"));
  common->CurrentTool = 2;
  // The cut goes to the song position at low zoom, so the test first makes sure the zoom is below
  // 2 pixels per tick.
  ASSERT_LT(common->TimePos->PixelsPerTick(0), 2);
  const std::vector<uint8_t> before = Image();
  // The form snaps the song position to the beat before the pointer.
  common->Callbacks.PointerMoved = [this](int32_t, bool) {
    TBarPos beat;
    song->SetPosition(beat, 0, 2 * kQuarter, nullptr);
    song->SetCurrentPosition(beat);
  };
  const int32_t x = X(0, kQuarter * 2) + 3;
  Mouse(Roll(), QEvent::MouseButtonPress, {x, RowY(60)});
  Mouse(Roll(), QEvent::MouseButtonRelease, {x, RowY(60)});
  // The tone is cut at the song position, not at the pointer; its second
  // half goes on from there as a note of the new passage.
  barheadtyp* bar = song->BarByIndex(0);
  TNoteRec* head = FirstNote(0);
  ASSERT_TRUE(head);
  // The whole note of 3072 ticks becomes 0 to 1536 and 1536 to 3072, with the same pitch and
  // velocity but a different passage for the second half.
  EXPECT_EQ(NoteSoundEndTicks(bar, *head), 2 * kQuarter);
  TNoteRec* tail = head->Next;
  ASSERT_TRUE(tail) << "the part after the cut is kept";
  EXPECT_EQ(tail->Pitch, head->Pitch);
  EXPECT_EQ(tail->Velocity, head->Velocity);
  EXPECT_EQ(NoteSoundStartTicks(bar, *tail), 2 * kQuarter);
  EXPECT_EQ(NoteSoundEndTicks(bar, *tail), kBarTicks);
  EXPECT_NE(tail->PassageId, head->PassageId);
  ExpectUndoRestores(before, "Split");
}

TEST_F(ArrangeEdit, TheAuditionColumnSwitchesEachNoteOnceEnteringAndLeaving) {
  Open(Song("1: C5/4 D5/4\n"));
  common->CurrentTool = 3;
  // The height is the same for all events although both pitches sound, so the audition goes by the
  // column and not by the key under the pointer.
  const int32_t y = 100;
  const uint8_t c = FirstNote(0)->Pitch, d = FirstNote(0)->Next->Pitch;
  Mouse(Roll(), QEvent::MouseButtonPress, {X(0, 100), y});
  Mouse(Roll(), QEvent::MouseMove, {X(0, 300), y});
  Mouse(Roll(), QEvent::MouseMove, {X(0, kQuarter + 100), y});
  Mouse(Roll(), QEvent::MouseMove, {X(0, kQuarter + 300), y});
  Mouse(Roll(), QEvent::MouseMove, {X(0, 3 * kQuarter), y});
  // Two moves inside a note add nothing. Crossing into the second note switches the first off
  // before the second goes on, and the last point, at tick 2304, has no note and leaves silence.
  EXPECT_EQ(Switches, (std::vector<std::pair<int32_t, int32_t>>{{1, c}, {0, c}, {1, d}, {0, d}}));
  Mouse(Roll(), QEvent::MouseButtonRelease, {X(0, 3 * kQuarter), y});
  EXPECT_EQ(common->DragState, 0);
  // With Ctrl the song plays from the pointer with the part alone.
  Mouse(Roll(), QEvent::MouseButtonPress, {X(2, 0), y}, Qt::ControlModifier);
  EXPECT_EQ(PlayedFrom, std::vector<int32_t>{0});
  EXPECT_EQ(gate.Positions.back(), 2 * kBarTicks);
  Mouse(Roll(), QEvent::MouseButtonRelease, {X(2, 0), y});
  EXPECT_EQ(Stops, 1);
}

// ---- Drops ------------------------------------------------------------------------------------

TEST_F(ArrangeEdit, AProgramDroppedOnAPianoRollIsAProgramChangeAtTheSongPosition) {
  Open(Song(""));
  TGuid chosen;
  chosen.Bytes[0] = 7;
  std::vector<std::pair<int32_t, int32_t>> prepared;  // (line, word)
  // Three numbers run through the drop: the word 41 goes to PrepareProgram, whose answer 1041
  // becomes the event's value, and 5 is kept as the event's extra. Distinct values show which one
  // ends up where.
  common->Callbacks.ProgramSelection = [&](int32_t& plugInProgram, TGuid& collection, int32_t& word) {
    plugInProgram = 5;
    collection = chosen;
    word = 41;
    return true;
  };
  common->Callbacks.PrepareProgram = [&](int32_t line, const TGuid& collection, int32_t word) {
    EXPECT_EQ(collection, chosen);
    prepared.push_back({line, word});
    return 1041;
  };
  TBarPos pos;
  song->SetPosition(pos, 2, kQuarter, nullptr);
  song->SetCurrentPosition(pos);
  const std::vector<uint8_t> before = Image();
  Roll()->DropProgram();
  TBarEventRec* ev = song->BarByIndex(2)->Events;
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Type, kEvProgram);
  EXPECT_EQ(ev->Tick, kQuarter);
  EXPECT_EQ(BarEventValue(*ev), 1041) << "the program the player prepared";
  EXPECT_EQ(BarEventPatchExtra(*ev), 5);
  // Prepared once, for the part's line and with the chosen word.
  EXPECT_EQ(prepared, (std::vector<std::pair<int32_t, int32_t>>{{Roll()->PartLine(), 41}}));
  EXPECT_EQ(Roll()->LaneKey(), windows::kLaneProgramChange) << "the lane switches to program changes";
  ExpectUndoRestores(before, "patch");

  // The drag's data: the piano roll takes the selector's, the wave strip the pool's.
  const std::unique_ptr<QMimeData> program = windows::MakeProgramChangeDragData();
  EXPECT_TRUE(Roll()->AcceptsDrop(program.get()));
  EXPECT_FALSE(Panel(2)->AcceptsDrop(program.get()));
}

TEST_F(ArrangeClipEdit, AWaveOrRegionDroppedFromThePoolBecomesAClipAtTheSongPosition) {
  windows::TChanPaintPanel* wave = Panel(2);
  std::vector<std::pair<int32_t, int32_t>> told;
  common->Callbacks.AudioPoolChanged = [&](int32_t id, int32_t flags) { told.push_back({id, flags}); };
  TBarPos pos;
  song->SetPosition(pos, 3, 0, nullptr);
  song->SetCurrentPosition(pos);
  const int32_t regions = RegionCount();
  const std::vector<uint8_t> before = Image();
  QMimeData data;
  // The payload is the node's type and key as text. AcceptsDrop is checked with it, while the drop
  // itself is called directly with the same key.
  data.setData(windows::kAudioPoolMimeType, QByteArray("wave " + QByteArray::number(waveKey)));
  ASSERT_TRUE(wave->AcceptsDrop(&data));
  wave->DropPoolNode(false, waveKey);
  ASSERT_EQ(RegionCount(), regions + 1) << "a new region over the whole wave";
  ASSERT_TRUE(FirstNote(3, 2));
  TAudioRegion* whole = song->Regions->RegionById(FirstNote(3, 2)->RegionId);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Start, 0);
  EXPECT_EQ(whole->Length, 30000000);
  // The callback reports flag 16 for a region made by the drop and, further down, 64 for an
  // existing region put to use.
  EXPECT_EQ(told, (std::vector<std::pair<int32_t, int32_t>>{{whole->Id, 16}}));
  ExpectUndoRestores(before, "wave region");

  // A region is used as it is.
  wave->DropPoolNode(true, region);
  ASSERT_TRUE(FirstNote(3, 2));
  EXPECT_EQ(FirstNote(3, 2)->RegionId, region);
  EXPECT_EQ(RegionCount(), regions);
  EXPECT_EQ(told.back(), std::make_pair(region, 64));
  // Unknown nodes are ignored.
  wave->DropPoolNode(true, 999);
  // Still two entries in told: an unknown id neither reports a change nor makes a region.
  wave->DropPoolNode(false, 999);
  EXPECT_EQ(told.size(), 2u);
}

// ---- Screenshots --------------------------------------------------------------------------------

TEST_F(ArrangeEdit, ScreenshotsOfTheFeedback) {
  auto s = Song("1: C5/4 E5/4 G5/4\n3: C5/2\n");
  AddEvent(*s, 1, 0, 0, kEvController, 7, 64);
  Open(std::move(s));
  common->SnapMode = 3;
  auto shot = [this](const char* name) { SaveArrangeShot(host->grab().toImage(), name); };
  // Notes being dragged.
  SetNoteSelected(*FirstNote(0), true);
  SetNoteSelected(*FirstNote(0)->Next, true);
  const TRect r = Roll()->NoteRect(song->BarByIndex(0), *FirstNote(0));
  const QPoint at(r.Left + 3, r.Top + 3);
  Mouse(Roll(), QEvent::MouseButtonPress, at);
  Mouse(Roll(), QEvent::MouseMove, at + QPoint(40, -24));
  EXPECT_EQ(Roll()->DragList.size(), 2u) << "a press on a selected note drags the whole selection";
  EXPECT_NE(Roll()->XorShape, 0);
  shot("arrange-edit-note-drag");
  // Released where the press was, so the notes return to their place and the following pictures
  // show the song unmoved.
  Mouse(Roll(), QEvent::MouseButtonRelease, at);
  // A lane value drag with the value box.
  Roll()->LaneType = kEvController;
  Roll()->LaneNumber = 7;
  Roll()->update();
  const QPoint lane(X(1, 0), Roll()->LaneValueToY(64));
  Mouse(Roll(), QEvent::MouseButtonPress, lane);
  // A short move down first, which fixes the drag on the value; the box must then show the value
  // that belongs to the pointer's height.
  Mouse(Roll(), QEvent::MouseMove, lane + QPoint(0, 5));
  Mouse(Roll(), QEvent::MouseMove, lane + QPoint(0, 60));
  ASSERT_TRUE(Roll()->ValueBox);
  EXPECT_EQ(Roll()->ValueBox->text().toInt(), Roll()->LaneYToValue(lane.y() + 60));
  shot("arrange-edit-lane-value");
  Mouse(Roll(), QEvent::MouseButtonRelease, lane + QPoint(0, 60));
  EXPECT_FALSE(Roll()->ValueBox) << "the box closes at release";
  // The lane is switched off again, or the pencil below would enter controller values instead of
  // showing its note rectangle.
  Roll()->LaneType = 0;
  Roll()->LaneNumber = 0;
  // The pencil's insert rectangle.
  common->CurrentTool = 1;
  strips[0]->ActiveFlag = 1;
  Mouse(Roll(), QEvent::MouseMove, {X(2, 0) + 5, RowY(67)});
  shot("arrange-edit-insert-rect");
  windows::HideInsertCursor();
  // The audition column.
  common->CurrentTool = 3;
  Mouse(Roll(), QEvent::MouseButtonPress, {X(0, kQuarter + 100), 100});
  shot("arrange-edit-audition");
  Mouse(Roll(), QEvent::MouseButtonRelease, {X(0, kQuarter + 100), 100});
  // A band across two strips in the overview.
  common->CurrentTool = 0;
  // Both strips go to the overview zoom, and the band starts in one and ends in the other. Its end
  // point is again given in the coordinates of the roll, which holds the mouse.
  Roll()->SetVerticalZoom(2);
  Panel(1)->SetVerticalZoom(2);
  Mouse(Roll(), QEvent::MouseButtonPress, {X(1, 0), 300});
  const QPoint below = Roll()->mapFromGlobal(Panel(1)->mapToGlobal(QPoint(X(3, 0), 50)));
  Mouse(Roll(), QEvent::MouseMove, below);
  shot("arrange-edit-band-across");
  Mouse(Roll(), QEvent::MouseButtonRelease, below);
  EXPECT_EQ(common->DragState, 0);
}

}  // namespace
}  // namespace quor::test
