// Note entry with the mouse: the feedback under the pointer, the
// accidental keys, the pitch under the pointer on the current step, the
// staff of a two-staff part, the audition, and presses that lose their
// release.
#include <QKeyEvent>

#include "files/SongRenderHook.h"
#include "notation/NotationFixture.h"
#include "song/NoteFlags.h"

namespace quor::test {
namespace {

class NoteEntryTest : public NotationTest {
 protected:
  void ShowPiano() {
    Show(PianoSong(6));
    window->SetTool(kToolNotes);
  }
  // A page point in displayed bar 1 of the first system, dy below the
  // centre of staff 1 of the piano.
  TPoint InBar1(int32_t dy) {
    // Each entry lays the page out again: the page's objects are new.
    TGroupStaff* system = song->PageDescr.System(0);
    TPartStaff* piano = system->PartStaff(0);
    const TBarFormatRec& f = system->BarFormats->BarFormat(1);
    return {system->Rect.Left + (f.XStart + f.XEnd) / 2, system->Rect.Top + piano->StaffCentre[0] + dy};
  }
  // Moves there, presses and releases.
  void Click(TPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
    MoveTo(p, m, Qt::NoButton);
    Press(p, m);
    Release(p, m);
  }
  // The notes of the part in the bar with this pitch.
  std::vector<TNoteRec*> NotesOf(int32_t bar, int32_t part, int32_t pitch) {
    std::vector<TNoteRec*> notes;
    for (TNoteRec* n = PartFirstNote(song->BarByIndex(bar), PartKey(part)); n; n = n->Next)
      if (n->Pitch == pitch) notes.push_back(n);
    return notes;
  }
  void Key(QEvent::Type type, Qt::Key key) {
    QKeyEvent e(type, key, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &e);
  }
};

TEST_F(NoteEntryTest, TheFirstAccidentalKeyHeldGivesTheMode) {
  struct TCase {
    const char* Name;
    std::vector<Qt::Key> Held;
    int32_t Mode;
  };
  const TCase cases[] = {
      {"none: from the key", {}, 0},        {"Z and B: Z", {Qt::Key_B, Qt::Key_Z}, 1},
      {"X", {Qt::Key_X}, 2},                {"C and V: C", {Qt::Key_V, Qt::Key_C}, 3},
      {"V", {Qt::Key_V}, 4},                {"B", {Qt::Key_B}, 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (Qt::Key k : c.Held) Key(QEvent::KeyPress, k);
    EXPECT_EQ(TInterfaceAdaptor::AccidentalMode(), c.Mode);
    for (Qt::Key k : c.Held) Key(QEvent::KeyRelease, k);
  }
}

TEST_F(NoteEntryTest, AClickEntersThePitchUnderThePointerAtTheCurrentStep) {
  ShowPiano();
  // The treble staff's top line is F5.
  Click(InBar1(-12));
  ASSERT_EQ(song->CurrentPos.BarIndex, 1);
  const std::vector<TNoteRec*> notes = NotesOf(1, 1, 77);
  ASSERT_EQ(notes.size(), 1u);
  // One ruler step long, at the step the pointer was on.
  const barheadtyp* bar = song->BarByIndex(1);
  const int32_t steps = song->GridSteps, step = song->GridStep;
  EXPECT_EQ(NoteStartTicks(bar, *notes[0]), RoundEven32(double(BarLengthTicks(bar)) * step / steps));
  EXPECT_EQ(NoteEndTicks(bar, *notes[0]), RoundEven32(double(BarLengthTicks(bar)) * (step + 1) / steps));
  EXPECT_EQ(notes[0]->Velocity, 100);
  EXPECT_EQ(notes[0]->Spelling, 3);
  EXPECT_EQ(stepEntry.Count(), 0);
  // The page shows it.
  TGroupStaff* s = nullptr;
  TPartStaff* st = nullptr;
  TGraphNote* g = nullptr;
  EXPECT_TRUE(song->PageDescr.FindNoteGraphic(notes[0], s, st, g));
  // With V held the same place is F sharp.
  Key(QEvent::KeyPress, Qt::Key_V);
  Click(InBar1(-12));
  Key(QEvent::KeyRelease, Qt::Key_V);
  EXPECT_EQ(NotesOf(1, 1, 78).size(), 1u);
}

TEST_F(NoteEntryTest, ANoteKeepsTheStaffItWasEnteredOnAcrossTheSplit) {
  ShowPiano();
  struct TCase {
    const char* Name;
    int32_t Dy, Pitch, Staff;
  };
  // Staff 2's centre lies 48 below staff 1's.
  const TCase cases[] = {
      {"A3 on the treble staff", 24, 57, 1},
      {"C4 on the bass staff", 30, 60, 2},
      {"C5 on the treble staff: automatic", -3, 72, 0},
      {"D3 on the bass staff: automatic", 48, 50, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Switched.clear();
    Click(InBar1(c.Dy));
    const std::vector<TNoteRec*> notes = NotesOf(1, 1, c.Pitch);
    ASSERT_FALSE(notes.empty());
    bool found = false;
    for (TNoteRec* n : notes) found |= NoteStaff(*n) == c.Staff && n->Velocity == 100;
    EXPECT_TRUE(found);
    // One on and one off, on the part's line.
    const int32_t line = song->Parts->FindPart(PartKey(1))->Line;
    ASSERT_EQ(Switched.size(), 2u);
    EXPECT_TRUE(Switched[0].On);
    EXPECT_FALSE(Switched[1].On);
    for (const TSwitched& s : Switched) {
      EXPECT_EQ(s.Pitch, c.Pitch);
      EXPECT_EQ(s.Channel, line);
    }
  }
}

TEST_F(NoteEntryTest, ARefusedKeyClearsEveryHeldKey) {
  ShowPiano();
  // A key of another part comes first: the release finds none of this part.
  stepEntry.AddHeldKey(70, 255, 100, PartKey(2), 0, {0, 16, 4, 4});
  Click(InBar1(-12));
  EXPECT_EQ(stepEntry.Count(), 0);
  EXPECT_TRUE(NotesOf(1, 1, 77).empty());
}

TEST_F(NoteEntryTest, APressThatLosesItsReleaseStopsSounding) {
  ShowPiano();
  struct TCase {
    const char* Name;
    std::function<void()> Lose;
  };
  const TCase cases[] = {
      {"the pointer comes back without the button", [&] { MoveTo(InBar1(-6), Qt::NoModifier, Qt::NoButton); }},
      {"another tool", [&] { window->SetTool(kToolSelect); }},
      {"the window hides", [&] { window->hide(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    window->show();
    window->SetTool(kToolNotes);
    Switched.clear();
    MoveTo(InBar1(-12), Qt::NoModifier, Qt::NoButton);
    Press(InBar1(-12));
    ASSERT_EQ(Adaptor().DragState, kDragNoteKey);
    ASSERT_EQ(stepEntry.Count(), 1);
    c.Lose();
    EXPECT_EQ(Adaptor().DragState, kDragIdle);
    EXPECT_EQ(stepEntry.Count(), 0);
    ASSERT_EQ(Switched.size(), 2u);
    EXPECT_FALSE(Switched[1].On);
    EXPECT_FALSE(gate.PitchSet.IsSounding(Switched[0].Channel, 77));
    EXPECT_TRUE(NotesOf(1, 1, 77).empty());
  }
}

TEST_F(NoteEntryTest, FeedbackFollowsThePointerWithoutPaintingThePage) {
  ShowPiano();
  Surface().repaint();
  const int64_t paints = TNotationPrintSurface::PaintPageCalls;
  MoveTo(InBar1(-30), Qt::NoModifier, Qt::NoButton);
  EXPECT_TRUE(Adaptor().FeedbackShown());
  MoveTo(InBar1(-36), Qt::NoModifier, Qt::NoButton);
  Surface().repaint();
  EXPECT_EQ(TNotationPrintSurface::PaintPageCalls, paints);
  SaveScreenshot(Surface().grab(Surface().VisibleRect()).toImage(), "note-feedback-above");
  // A press on the bass part's staff only makes it current; below it the
  // feedback has ledger lines under the staff.
  TGroupStaff* system = song->PageDescr.System(0);
  const TPartStaff* bass = system->PartStaff(1);
  const TPoint onBass{InBar1(0).X, system->Rect.Top + bass->StaffCentre[0]};
  Click(onBass);
  EXPECT_EQ(Adaptor().StaffIndex, 1);
  EXPECT_EQ(stepEntry.Count(), 0);
  MoveTo({onBass.X, onBass.Y + 30}, Qt::NoModifier, Qt::NoButton);
  EXPECT_TRUE(Adaptor().FeedbackShown());
  Surface().repaint();
  SaveScreenshot(Surface().grab(Surface().VisibleRect()).toImage(), "note-feedback-below");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&Surface(), &leave);
  EXPECT_FALSE(Adaptor().FeedbackShown());
  // Other tools show none.
  window->SetTool(kToolSelect);
  MoveTo(InBar1(-30), Qt::NoModifier, Qt::NoButton);
  EXPECT_FALSE(Adaptor().FeedbackShown());
}

TEST_F(NotationTest, MouseEntryOnEveryCorpusStaffStaysInTheMidiRange) {
  const std::filesystem::path folder = std::filesystem::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto s = std::make_unique<Museq_D>();
    std::string error;
    bool imported = false;
    ASSERT_TRUE(OpenForRendering(file, *s, error, imported)) << error;
    window->SetSong(nullptr);
    if (song) song->Callbacks = {};
    Show(std::move(s));
    window->SetTool(kToolNotes);
    if (song->PageDescr.Count() == 0 || song->PageDescr.System(0)->BarFormats->Count() == 0) continue;
    for (int32_t j = 0; j < song->PageDescr.System(0)->Count(); ++j) {
      for (int32_t dy : {-2000, -40, 0, 40, 2000}) {
        // Every entry lays the page out anew.
        if (song->PageDescr.Count() == 0) break;
        const TGroupStaff& sys = *song->PageDescr.System(0);
        if (j >= sys.Count() || sys.BarFormats->Count() == 0) break;
        const TPartStaff& ps = *sys.PartStaff(j);
        const TBarFormatRec& f = sys.BarFormats->BarFormat(0);
        const TPoint p{sys.Rect.Left + (f.XStart + f.XEnd) / 2,
                       sys.Rect.Top + std::clamp(ps.StaffCentre[0] + dy, ps.Rect.Top, ps.Rect.Bottom - 1)};
        MoveTo(p, Qt::NoModifier, Qt::NoButton);
        Press(p);
        Release(p);
      }
    }
    for (barheadtyp* b = song->Head; b; b = b->Next)
      for (int32_t part = -1; NextUsedPart(b, part);)
        for (TNoteRec* n = PartFirstNote(b, part); n; n = n->Next) EXPECT_LE(n->Pitch, 127);
    EXPECT_EQ(stepEntry.Count(), 0);
  }
}

}  // namespace
}  // namespace quor::test
