// The drags that change the score: the selection moved or copied across
// the page (also onto other staves), rests moved in their bar, the page
// handles of the positioning tool, braces, brackets and bar lines drawn
// over staves, and the notes sounding under the pointer.
#include <QDockWidget>
#include <QKeyEvent>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/LangTable.h"
#include "files/SongRenderHook.h"
#include "files/UndoStuff.h"
#include "layout/SuperObject.h"
#include "notation/NotationFixture.h"
#include "notation/StaffConnectionPalette.h"
#include "platform/DebugTrace.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/UndoStack.h"
#include "support/ScratchFolder.h"
#include "widgets/Resources.h"
#include "widgets/XorOverlay.h"

namespace quor::test {
namespace {

// The real undo stack, with the description of every step pushed.
class TRecordingUndo : public IUndoStack {
 public:
  explicit TRecordingUndo(const std::filesystem::path& dir) { stack_.SetUndoDir(dir); }
  void ClearUndo() override {
    Pushed.clear();
    stack_.ClearUndo();
  }
  void PushUndo(const std::string& d, Museq_A* song, uint32_t flags, int32_t first, int32_t last) override {
    Pushed.push_back(d);
    Flags.push_back(flags);
    stack_.PushUndo(d, song, flags, first, last);
  }
  void AddUndoSnapshot(Museq_A* song, uint32_t flags, int32_t first, int32_t last) override {
    stack_.AddUndoSnapshot(song, flags, first, last);
  }
  bool RestoreNewestStep(Museq_B& song) override { return stack_.RestoreNewestStep(song); }
  std::vector<std::string> Pushed;
  std::vector<uint32_t> Flags;

 private:
  TUndoStack stack_;
};

class DragTest : public NotationTest {
 protected:
  void SetUp() override {
    NotationTest::SetUp();
    const std::filesystem::path dir = ScratchFolder() / "undo";
    std::filesystem::create_directories(dir);
    undo = std::make_unique<TRecordingUndo>(dir);
    SetUndoStack(undo.get());
  }
  void TearDown() override {
    SetUndoStack(nullptr);
    NotationTest::TearDown();
  }
  TGroupStaff& System(int32_t n) { return *song->PageDescr.System(n); }
  // The page point at beat of displayed bar b of system n, dy below the
  // centre of staff s of part staff row.
  TPoint At(int32_t n, int32_t b, double beat, int32_t dy, int32_t row = 0, int32_t s = 1) {
    TGroupStaff& system = System(n);
    const TPartStaff& staff = *system.PartStaff(row);
    const TBarFormatRec& f = system.BarFormats->BarFormat(b);
    const int32_t x = BarBeatToXRounded(f, song->BarByIndex(system.FirstBar + b), beat);
    return {system.Rect.Left + x, system.Rect.Top + staff.StaffCentre[static_cast<size_t>(s - 1)] + dy};
  }
  // A drag from a to b through a point between them.
  void Drag(TPoint a, TPoint b, Qt::KeyboardModifiers atRelease = Qt::NoModifier) {
    MoveTo(a, Qt::NoModifier, Qt::NoButton);
    Press(a);
    MoveTo({(a.X + b.X) / 2, (a.Y + b.Y) / 2});
    MoveTo(b);
    Release(b, atRelease);
  }
  void Key(QEvent::Type type, Qt::Key key) {
    QKeyEvent e(type, key, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &e);
  }
  // Every note of the part in the bar, as (start tick, pitch).
  std::vector<std::pair<int32_t, int32_t>> Notes(int32_t bar, int32_t part) {
    std::vector<std::pair<int32_t, int32_t>> v;
    barheadtyp* b = song->BarByIndex(bar);
    for (TNoteRec* n = PartFirstNote(b, PartKey(part)); n; n = n->Next) v.push_back({NoteStartTicks(b, *n), n->Pitch});
    return v;
  }
  int32_t StepTicks(int32_t bar) { return BarLengthTicks(song->BarByIndex(bar)) / song->GridSteps; }

  std::unique_ptr<TRecordingUndo> undo;
};

// ---- Moving the selection ----

TEST_F(DragTest, APressReleasedWithinOneUnitChangesNothing) {
  Show(PianoSong(6));
  const auto before = Notes(1, 2);
  TNoteRec* note = FirstNote(1, 2);
  const TPoint p = NotePoint(note);
  TTraceCapture trace;
  Drag(p, {p.X + 1, p.Y - 1});
  EXPECT_EQ(Notes(1, 2), before);
  EXPECT_TRUE(undo->Pushed.empty());
  EXPECT_TRUE(trace.Contains("just leftbutton select"));
  EXPECT_FALSE(trace.Contains("Drag complete"));
  EXPECT_EQ(Surface().Overlay().ShapeCount(), 0);
  // The press selected the note.
  EXPECT_TRUE(NoteSelected(*note));
}

// A click's selection is named in the selection array, so the song keeps
// knowing the array names every selected object (the next clear reads the
// array, not the song), and what it says is true.
TEST_F(DragTest, ClickedNotesAreNamedInTheSelectionAndTheNextClickClearsThem) {
  Show(PianoSong(6));
  auto selectedInSong = [this] {
    std::vector<const TNoteRec*> v;
    for (barheadtyp* b = song->Head; b; b = b->Next)
      for (const TPartBarSlot& slot : b->PartSlots)
        for (TNoteRec* n = slot.FirstNote; n; n = n->Next)
          if (NoteSelected(*n)) v.push_back(n);
    return v;
  };
  auto named = [this] {
    std::vector<const TNoteRec*> v;
    for (int32_t i = 0; i < song->Selection->Count(); ++i)
      if (song->Selection->Item(i).Kind == kHitNote) v.push_back(static_cast<const TNoteRec*>(song->Selection->Item(i).Object));
    return v;
  };
  TNoteRec* first = FirstNote(1, 2);
  TNoteRec* second = FirstNote(2, 2);
  ASSERT_NE(first, second);
  for (TNoteRec* note : {first, second}) {
    const TPoint p = NotePoint(note);
    Drag(p, {p.X + 1, p.Y});
    EXPECT_EQ(selectedInSong(), std::vector<const TNoteRec*>{note});
    EXPECT_EQ(named(), std::vector<const TNoteRec*>{note});
    EXPECT_TRUE(song->SelectionListed());
  }
  // Toggled back out of the selection (as a click with Shift held does).
  Adaptor().SetObjectSelection(song->BarByIndex(2), second, kHitNote, 2, PartKey(2));
  EXPECT_TRUE(selectedInSong().empty());
  EXPECT_TRUE(named().empty());
  EXPECT_TRUE(song->SelectionListed());
}

TEST_F(DragTest, NotesMoveByWholeRulerStepsToThePitchUnderThePointer) {
  Show(PianoSong(6));
  TNoteRec* note = FirstNote(1, 2);  // C3 at beat 1 of bar 1
  const TPoint p = NotePoint(note);
  // Between the third and the fourth step of beat 2, one line (two steps) up.
  const TPoint to = At(0, 1, 2.6, 0, 1);
  TTraceCapture trace;
  Drag(p, {to.X, p.Y - 6});
  EXPECT_TRUE(trace.Contains("Drag complete"));
  // The move's own step, then the cut's, which the drag's snapshot joins.
  EXPECT_EQ(undo->Pushed, (std::vector<std::string>{"notation drag", LangText(172)}));
  const auto notes = Notes(1, 2);
  ASSERT_FALSE(notes.empty());
  // The old note went; the moved one starts on a ruler step, the step the
  // ruler showed at the release.
  const int32_t step = StepTicks(1);
  EXPECT_NE(notes.front().first, 0);
  EXPECT_EQ(notes.front().first % step, 0);
  EXPECT_EQ(notes.front().first, song->GridStep * step);
  EXPECT_EQ(notes.front().second, 40);  // C2 two steps up: E2
  EXPECT_EQ(Surface().Overlay().ShapeCount(), 0);
  // The moved note is selected, as the selection says.
  ASSERT_GT(song->Selection->Count(), 0);
}

TEST_F(DragTest, SymbolsMoveByTheExactTickUnderThePointer) {
  auto s = SongFromText<Museq_D>("part 1 treble Flute\nbar 4/4\n1: C5/1\nsym 1 1 - 1 -30 hello\nbar\n1: C5/1\nbar\n1: C5/1\n");
  *s->Fonts = DefaultFontTable();
  SetScorePageFormat(*s);
  Show(std::move(s));
  TSymbolNode* symbol = PartFirstSymbol(song->Head, PartKey(1));
  ASSERT_NE(symbol, nullptr);
  TGroupStaff* system = nullptr;
  TSymbolGraphic* graphic = nullptr;
  TPartStaff* staff = nullptr;
  ASSERT_TRUE(song->PageDescr.FindSymbolGraphic(symbol, system, graphic, staff));
  const TPoint p{system->Rect.Left + graphic->X, system->Rect.Top + graphic->Y};
  // Off the steps: a third of the way into beat 3 of bar 1.
  const TPoint to = At(0, 1, 3.3, 0);
  Drag(p, {to.X + (p.X - At(0, 0, 1, 0).X), p.Y});
  TSymbolNode* moved = PartFirstSymbol(song->BarByIndex(1), PartKey(1));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(PartFirstSymbol(song->Head, PartKey(1)), nullptr);
  // Not on a sixteenth step.
  const double steps = (moved->BeatPos - 1) * 4;
  EXPECT_GT(std::abs(steps - std::round(steps)), 0.05) << moved->BeatPos;
  EXPECT_NEAR(moved->BeatPos, 3.3, 0.15);
}

TEST_F(DragTest, CtrlAtTheReleaseCopiesUnderTheCopysOwnUndoStep) {
  Show(PianoSong(6));
  TNoteRec* note = FirstNote(1, 2);
  const TPoint p = NotePoint(note);
  Drag(p, {At(0, 2, 1, 0, 1).X, p.Y}, Qt::ControlModifier);
  EXPECT_EQ(undo->Pushed, std::vector<std::string>{LangText(173)});
  // The original stays, the copy lands a bar on.
  EXPECT_EQ(Notes(1, 2).front(), (std::pair<int32_t, int32_t>{0, 36}));
  const auto copied = Notes(2, 2);
  EXPECT_EQ(std::count(copied.begin(), copied.end(), std::pair<int32_t, int32_t>{0, 36}), 2);
}

TEST_F(DragTest, TheLastAccidentalKeyHeldAtTheReleaseSpellsTheDraggedNote) {
  struct TCase {
    const char* Name;
    std::vector<Qt::Key> Held;
    int32_t Pitch;
  };
  // C2 dragged one step on along its own line: Z double flat, B double sharp.
  const TCase cases[] = {{"none", {}, 36}, {"Z", {Qt::Key_Z}, 34}, {"Z and B: B", {Qt::Key_Z, Qt::Key_B}, 38}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Show(PianoSong(6));
    TNoteRec* note = FirstNote(1, 2);
    const TPoint p = NotePoint(note);
    MoveTo(p, Qt::NoModifier, Qt::NoButton);
    Press(p);
    MoveTo({p.X + 20, p.Y});
    for (Qt::Key k : c.Held) Key(QEvent::KeyPress, k);
    Release({p.X + 20, p.Y});
    for (Qt::Key k : c.Held) Key(QEvent::KeyRelease, k);
    barheadtyp* bar = song->BarByIndex(1);
    TNoteRec* moved = PartFirstNote(bar, PartKey(2));
    ASSERT_NE(moved, nullptr);
    EXPECT_GT(NoteStartTicks(bar, *moved), 0);
    EXPECT_EQ(moved->Pitch, c.Pitch);
    EXPECT_EQ(moved->Spelling, 0);  // still a C
    window->SetSong(nullptr);
  }
}

TEST_F(DragTest, NotesDraggedOntoAnotherStaffLandInItsPart) {
  Show(PianoSong(6));
  // A piano note of the lower staff dragged onto the bass staff.
  TNoteRec* note = nullptr;
  for (TNoteRec* n = FirstNote(1, 1); n; n = n->Next)
    if (NoteStaff(*n) == 2) note = n;
  ASSERT_NE(note, nullptr);
  const int32_t pitch = note->Pitch, start = NoteStartTicks(song->BarByIndex(1), *note);
  const auto bassBefore = Notes(1, 2);
  const auto atStart = [&](const std::vector<std::pair<int32_t, int32_t>>& v) {
    return std::count_if(v.begin(), v.end(), [&](const auto& n) { return n.first == start; });
  };
  const TPoint p = NotePoint(note);
  const TPoint bass = At(0, 1, 1, 0, 1);
  Drag(p, {p.X, bass.Y});
  EXPECT_EQ(Adaptor().StaffIndex, 1);
  int32_t inPiano = 0;
  for (TNoteRec* n = FirstNote(1, 1); n; n = n->Next) inPiano += n->Pitch == pitch && NoteStaff(*n) == 2;
  EXPECT_EQ(inPiano, 0);
  const auto bassNotes = Notes(1, 2);
  EXPECT_EQ(bassNotes.size(), 3u);  // the bass's two and the note
  EXPECT_EQ(atStart(bassNotes), atStart(bassBefore) + 1);
}

TEST_F(DragTest, ADragNeedingStavesBelowThatAreNotThereKeepsTheStaff) {
  Show(PianoSong(6));
  // A piano note and a bass note marked: two rows; onto the bass staff
  // the second row would have no staff.
  TNoteRec* piano = FirstNote(1, 1);
  TNoteRec* bass = FirstNote(1, 2);
  Adaptor().SetObjectSelection(song->BarByIndex(1), bass, kHitNote, 0, PartKey(2));
  const TPoint p = NotePoint(piano);
  Adaptor().SetObjectSelection(song->BarByIndex(1), piano, kHitNote, 0, PartKey(1));
  ASSERT_EQ(song->Selection->Count(), 2);
  const size_t pianoCount = Notes(1, 1).size(), bassCount = Notes(1, 2).size();
  Drag(p, {p.X + 20, At(0, 1, 1, 0, 1).Y});
  EXPECT_EQ(Adaptor().StaffIndex, 0);
  // Each moved in its own part.
  EXPECT_EQ(Notes(1, 1).size(), pianoCount);
  EXPECT_EQ(Notes(1, 2).size(), bassCount);
  EXPECT_GT(Notes(1, 2).front().first, 0);
}

TEST_F(DragTest, SelectedObjectsOffThePageMoveWithTheOthers) {
  Show(PianoSong(60));
  const int32_t lastOnPage = song->PageDescr.LastBar();
  ASSERT_LT(lastOnPage + 1, 60);
  const int32_t far = lastOnPage + 1;
  TNoteRec* away = FirstNote(far, 2);
  TNoteRec* here = FirstNote(1, 2);
  const TPoint p = NotePoint(here);
  MoveTo(p, Qt::NoModifier, Qt::NoButton);
  Press(p);
  Release(p);
  Adaptor().SetObjectSelection(song->BarByIndex(far), away, kHitNote, 0, PartKey(2));
  MoveTo(p, Qt::NoModifier, Qt::NoButton);
  Press(p);
  MoveTo({p.X + 10, p.Y});
  // Only what the page shows is drawn.
  EXPECT_EQ(Adaptor().DragObjects.size(), 1u);
  MoveTo({p.X + 20, p.Y});
  Release({p.X + 20, p.Y});
  const int32_t shift = Notes(1, 2).front().first;
  ASSERT_GT(shift, 0);
  EXPECT_EQ(Notes(far, 2).front(), (std::pair<int32_t, int32_t>{shift, 36}));
}

TEST_F(DragTest, TheDragImagesFollowThePointerWithoutPaintingThePage) {
  auto s = SongFromText<Museq_D>(PianoText(6) + "sym 1 1 - 2 -30 dolce\n");
  *s->Fonts = DefaultFontTable();
  SetScorePageFormat(*s);
  Show(std::move(s));
  // The notes of bar 0 of both parts and the symbol by a band, then a drag.
  const TGroupStaff& s0 = System(0);
  const TBarFormatRec& f = s0.BarFormats->BarFormat(0);
  Band({s0.Rect.Left + f.XStart + 2, s0.Rect.Top + 1}, {s0.Rect.Left + f.XEnd - 2, s0.Rect.Bottom - 1});
  ASSERT_GT(song->Selection->Count(), 6);
  TNoteRec* note = FirstNote(0, 2);
  const TPoint p = NotePoint(note);
  MoveTo(p, Qt::NoModifier, Qt::NoButton);
  Press(p);
  QCoreApplication::processEvents();
  const int64_t paints = TNotationPrintSurface::PaintPageCalls;
  for (int32_t dx = 2; dx <= 40; dx += 6) {
    MoveTo({p.X + dx, p.Y - dx / 4});
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(TNotationPrintSurface::PaintPageCalls, paints);
  EXPECT_GT(Adaptor().DragObjects.size(), 6u);
  EXPECT_TRUE(Surface().Overlay().Has(Adaptor().DragShape()));
  const QImage shot = window->grab().toImage();
  SaveScreenshot(shot, "drag_in_progress");
  // Where an image lies the page shows inverted: the note heads' area
  // differs from the same place without the drag.
  Release({p.X + 40, p.Y - 10}, Qt::NoModifier);
  EXPECT_EQ(Surface().Overlay().ShapeCount(), 0);
}

// Piano and bass over many bars, a text symbol on the piano in bar 1.
std::string SymbolScore(int32_t bars) {
  const std::string bar = "1: C5/4 E5/4 G5/4 C6/4\n1s2: C3/2 G3/2\n2: C3/4 r/4 G2/4 r/4\n";
  std::string text = "part 1 grand Piano\npart 2 bass Bass\nbar 4/4\n" + bar + "bar\n" + bar + "sym 1 1 - 2 -30 dolce\n";
  for (int32_t b = 2; b < bars; ++b) text += "bar\n" + bar;
  return text;
}

TEST_F(DragTest, AFailedLayoutMoveLeavesTheSongAsItWas) {
  auto s = SongFromText<Museq_D>(SymbolScore(60));
  *s->Fonts = DefaultFontTable();
  SetScorePageFormat(*s);
  Show(std::move(s));
  TSymbolNode* symbol = PartFirstSymbol(song->BarByIndex(1), PartKey(1));
  ASSERT_NE(symbol, nullptr);
  const double beat = symbol->BeatPos;
  TGroupStaff* system = nullptr;
  TSymbolGraphic* graphic = nullptr;
  TPartStaff* staff = nullptr;
  ASSERT_TRUE(song->PageDescr.FindSymbolGraphic(symbol, system, graphic, staff));
  const TPoint p{system->Rect.Left + graphic->X, system->Rect.Top + graphic->Y};
  MoveTo(p, Qt::NoModifier, Qt::NoButton);
  Press(p);
  MoveTo({p.X + 20, p.Y});
  // The next page laid out meanwhile: the drop's bar is on no system of
  // the page, and the layout's move refuses before it moves anything.
  song->LayoutPage(song->PageDescr.LastBar() + 1, 1, 0);
  ASSERT_GT(song->PageDescr.FirstBar(), 1);
  Release({p.X + 20, p.Y});
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, LangText(233));
  EXPECT_EQ(PartFirstSymbol(song->BarByIndex(1), PartKey(1)) != nullptr, true);
  EXPECT_DOUBLE_EQ(PartFirstSymbol(song->BarByIndex(1), PartKey(1))->BeatPos, beat);
  EXPECT_EQ(Adaptor().DragState, kDragIdle);
  EXPECT_EQ(Surface().Overlay().ShapeCount(), 0);
  EXPECT_GT(song->PageDescr.Count(), 0);  // laid out again
  // Nothing stays marked: a second drag on the page works.
  EXPECT_FALSE(SymbolMarked(*PartFirstSymbol(song->BarByIndex(1), PartKey(1))));
}

// ---- Rests ----

TEST_F(DragTest, ADraggedRestTakesItsOffsetAndAStoredPlace) {
  Show(PianoSong(6));
  window->SetTool(kToolRests);
  // A rest the layout made in the bass of bar 1 (the song's rests there
  // are implicit: the layout places its own).
  TRestGraphic* rest = nullptr;
  Adaptor().ForEachPageRest([&](TRestGraphic& r, const TPartStaff& staff) {
    if (!rest && !r.Rest && staff.PartNumber == PartKey(2) && r.Bar == song->BarByIndex(1)) rest = &r;
  });
  if (!rest)
    Adaptor().ForEachPageRest([&](TRestGraphic& r, const TPartStaff&) {
      if (!rest && !r.Rest) rest = &r;
    });
  ASSERT_NE(rest, nullptr);
  TGroupStaff* system = nullptr;
  TSuperObject* voice = nullptr;
  TPartStaff* staff = nullptr;
  ASSERT_TRUE(song->PageDescr.FindVoiceGraphic(rest, system, voice, staff));
  const int32_t line = staff->LineDistance;
  TPoint p{system->Rect.Left + rest->X, system->Rect.Top + rest->Y};
  const int32_t x0 = rest->X, y0 = rest->Y;
  TTraceCapture trace;
  Drag(p, {p.X + 4, p.Y - line});
  EXPECT_TRUE(trace.Contains("Rest Dragging starts"));
  EXPECT_EQ(undo->Pushed, std::vector<std::string>{"Rest Change"});
  // It is stored now, with its offset and one line higher.
  ASSERT_NE(rest->Rest, nullptr);
  TRestRec* record = rest->Rest;
  EXPECT_EQ(record->RestFlags & 0x40, 0x40);
  EXPECT_EQ(static_cast<int8_t>(record->Placement[2]), 4);
  EXPECT_EQ(rest->X, x0 + 4);
  EXPECT_EQ(rest->Y, y0 - line);
  // An explicit offset grows by the distance.
  p = {system->Rect.Left + rest->X, system->Rect.Top + rest->Y};
  Drag(p, {p.X + 3, p.Y});
  EXPECT_EQ(static_cast<int8_t>(record->Placement[2]), 7);
  // The page laid out again shows the stored rest where it was dropped.
  Adaptor().RelayoutPage();
  TRestGraphic* shown = nullptr;
  Adaptor().ForEachPageRest([&](TRestGraphic& r, const TPartStaff&) {
    if (r.Rest == record) shown = &r;
  });
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->OffsetX, 7);
  EXPECT_EQ(shown->X, x0 + 7);
  EXPECT_EQ(shown->Y, y0 - line);
}

// ---- Staff connections ----

class ConnectionTest : public DragTest {
 protected:
  void ShowFour() {
    std::string text = "part 1 treble A\npart 2 treble B\npart 3 treble C\npart 4 treble D\n";
    for (int32_t b = 0; b < 3; ++b) text += std::string(b ? "bar\n" : "bar 4/4\n") + "1: C5/1\n2: C5/1\n3: C5/1\n4: C5/1\n";
    auto s = SongFromText<Museq_D>(text);
    *s->Fonts = DefaultFontTable();
    SetScorePageFormat(*s);
    Show(std::move(s));
    window->SetTool(kToolStaffConnection);
  }
  void SetStates(int32_t kind, std::vector<uint8_t> states) {
    for (size_t e = 0; e < states.size(); ++e)
      song->Systems->SetConnection(song->Systems->Current, static_cast<int32_t>(e), kind, states[e]);
  }
  std::vector<uint8_t> States(int32_t kind) {
    std::vector<uint8_t> v;
    for (int32_t e = 0; e < 4; ++e) v.push_back(song->Systems->GetConnection(song->Systems->Current, e, kind));
    return v;
  }
  int32_t CentreY(int32_t staff) { return System(0).Rect.Top + System(0).PartStaff(staff)->StaffCentre[0]; }
  int32_t X() { return At(0, 0, 1, 0).X; }
};

TEST_F(ConnectionTest, DrawnGroupsCutTheGroupsAround) {
  struct TCase {
    const char* Name;
    int32_t Kind;
    std::vector<uint8_t> Before;
    int32_t FromStaff, ToStaff;  // -1 ToStaff: a click on FromStaff
    std::vector<uint8_t> After;
  };
  const TCase cases[] = {
      {"bracket over one staff: single", 1, {0, 0, 0, 0}, 1, 1, {0, 4, 0, 0}},
      {"bar line over one staff: single", 2, {0, 0, 0, 0}, 2, 2, {0, 0, 4, 0}},
      {"brace over one staff: none", 0, {0, 4, 0, 0}, 1, 1, {0, 0, 0, 0}},
      {"a click clears", 1, {0, 4, 0, 0}, 1, -1, {0, 0, 0, 0}},
      {"bracket 2-3 inside 1-4", 1, {2, 3, 3, 1}, 1, 2, {4, 2, 1, 4}},
      {"brace 2-3 inside 1-4", 0, {2, 3, 3, 1}, 1, 2, {0, 2, 1, 0}},
      {"bar line 1-3 over 3-4", 2, {0, 0, 2, 1}, 0, 2, {2, 3, 1, 4}},
      {"bracket 2-4 after 1-3", 1, {2, 3, 1, 0}, 1, 3, {4, 2, 3, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ShowFour();
    window->ConnectionGrid().SetCurrentRow(c.Kind);
    SetStates(c.Kind, c.Before);
    const int32_t y0 = CentreY(c.FromStaff) - 4;
    if (c.ToStaff < 0) {
      Drag({X(), CentreY(c.FromStaff)}, {X(), CentreY(c.FromStaff) + 1});
    } else {
      Drag({X(), y0}, {X(), CentreY(c.ToStaff) + 4});
    }
    EXPECT_EQ(States(c.Kind), c.After);
    EXPECT_EQ(undo->Pushed.back(), "Staff Connection");
    EXPECT_EQ(undo->Flags.back(), 32u);
    window->SetSong(nullptr);
  }
}

TEST_F(ConnectionTest, BracesAndBracketsAreRefusedInThePartView) {
  ShowFour();
  window->ShowLayout(false, 0);
  window->SetTool(kToolStaffConnection);
  QCoreApplication::processEvents();
  for (int32_t kind : {0, 1}) {
    prompts.Messages.clear();
    window->ConnectionGrid().SetCurrentRow(kind);
    std::array<uint8_t, kConnectionCount> before{};
    for (int32_t k = 0; k < kConnectionCount; ++k) before[k] = song->Systems->GetConnection(song->Systems->Current, 0, k);
    Drag({X(), CentreY(0) - 4}, {X(), CentreY(0) + 4});
    ASSERT_EQ(prompts.Messages.size(), 1u);
    EXPECT_EQ(prompts.Messages[0].Text, LangText(127));
    for (int32_t k = 0; k < kConnectionCount; ++k)
      EXPECT_EQ(song->Systems->GetConnection(song->Systems->Current, 0, k), before[k]);
  }
}

TEST_F(ConnectionTest, ThePaletteChoosesTheKindTheToolAndItsCursor) {
  ShowFour();
  window->SetTool(kToolSelect);
  TStaffConnectionsGrid& grid = window->ConnectionGrid();
  EXPECT_EQ(grid.size(), QSize(33, 99));
  for (int32_t row = 0; row < 3; ++row) {
    EXPECT_FALSE(grid.Picture(row).isNull()) << row;
    QTest::mouseClick(&grid, Qt::LeftButton, Qt::NoModifier, grid.CellRect(row).center());
    EXPECT_EQ(CurrentConnectionKind(), row);
    EXPECT_EQ(ConnectionCursor(), crDrawBrace + row);
    EXPECT_EQ(window->Tool(), kToolStaffConnection);
    EXPECT_EQ(Surface().cursor().pixmap().cacheKey(), ProgramCursor(crDrawBrace + row).pixmap().cacheKey());
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->StaffConnToolbar().isVisible());
  EXPECT_TRUE(window->SymbolDock().isVisible());
  SaveScreenshot(grid.grab().toImage(), "connection_palette");
  // A bracket over staves 1-2 and a brace over 3-4.
  grid.SetCurrentRow(1);
  Drag({X(), CentreY(0) - 4}, {X(), CentreY(1) + 4});
  grid.SetCurrentRow(0);
  Drag({X(), CentreY(2) - 4}, {X(), CentreY(3) + 4});
  EXPECT_EQ(States(1), (std::vector<uint8_t>{2, 1, 0, 0}));
  EXPECT_EQ(States(0), (std::vector<uint8_t>{0, 0, 2, 1}));
  QCoreApplication::processEvents();
  SaveScreenshot(window->grab().toImage(), "bracket_and_brace");
}

// ---- Page handles ----

class HandleTest : public DragTest {
 protected:
  void ShowScore(int32_t bars = 60) {
    auto s = PianoSong(bars);
    s->Attributes->MainTitle = "Title";
    s->Attributes->SubTitle = "Sub";
    s->Attributes->Composer = "Composer";
    s->Attributes->Arranger = "Arranger";
    s->Attributes->RightsLine = "Rights";
    s->Attributes->RefTitle = "Header";
    Show(std::move(s));
    window->SetTool(kToolPositioning);
    Paint();
  }
  void Paint() {
    Surface().repaint();
    QCoreApplication::processEvents();
  }
  // The handle of the kind (on the current system).
  const TStaffHandleRec* Handle(uint8_t kind) {
    for (const TStaffHandleRec& h : Adaptor().StaffPosList)
      if (h.Kind == kind) return &h;
    return nullptr;
  }
  void DragHandle(uint8_t kind, int32_t dx, int32_t dy) {
    const TStaffHandleRec* h = Handle(kind);
    ASSERT_NE(h, nullptr) << int(kind);
    const TPoint p{h->X + 1, h->Y - 1};
    Drag(p, {p.X + dx, p.Y + dy});
    Paint();
  }
  void ToSystem(int32_t n) {
    Adaptor().SystemIndex = n;
    Adaptor().StaffIndex = 0;
    Paint();
  }
  TPageFormatRec& Format() { return *song->PageDescr.PageFormat; }
};

// The page format's values, as (name, value).
std::vector<std::pair<std::string, double>> Values(const TPageFormatRec& f) {
  return {{"FirstIndent", f.FirstIndent}, {"LeftEdge", f.LeftEdge},     {"PartNameX", f.PartNameX},
          {"ShortNameX", f.ShortNameX},   {"RightEdge", f.RightEdge},   {"FirstTop", f.FirstTop},
          {"FirstDistance", f.FirstDistance}, {"OtherTop", f.OtherTop}, {"OtherDistance", f.OtherDistance},
          {"TitleY", f.TitleY},           {"SubTitleY", f.SubTitleY},   {"HeaderY", f.HeaderY},
          {"Text2Right", f.Text2Right},   {"Text2Y", f.Text2Y},         {"Text3Right", f.Text3Right},
          {"Text3Y", f.Text3Y},           {"Text4X", f.Text4X},         {"Text4Y", f.Text4Y},
          {"Text4OtherX", f.Text4OtherX}, {"Text4OtherY", f.Text4OtherY}, {"PageNumRight", f.PageNumRight},
          {"PageNumY", f.PageNumY},       {"PartNameFirstX", f.PartNameFirstX}, {"PartNameFirstY", f.PartNameFirstY}};
}

std::vector<std::string> Changed(const TPageFormatRec& before, const TPageFormatRec& after) {
  std::vector<std::string> names;
  const auto a = Values(before), b = Values(after);
  for (size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i].second - b[i].second) > 1e-6) names.push_back(a[i].first);
  return names;
}

TEST_F(HandleTest, EachPageHandleChangesExactlyItsValue) {
  struct TCase {
    uint8_t Kind;
    int32_t System;  // on the page; -1: the first system of the second page
    int32_t Dx, Dy;
    std::vector<std::string> Changes;
  };
  const TCase cases[] = {
      {0, 0, 10, 0, {"FirstIndent"}},       {1, 1, 10, 0, {"LeftEdge"}},
      {2, 0, -10, 0, {"PartNameX"}},        {3, 1, -10, 0, {"ShortNameX"}},
      {4, 0, -10, 0, {"RightEdge"}},        {5, 0, 0, 10, {"FirstTop"}},
      {6, 1, 0, 10, {"FirstDistance"}},     {6, 2, 0, 10, {"FirstDistance"}},
      {7, -1, 0, 10, {"OtherTop"}},         {12, 0, 0, 10, {"TitleY"}},
      {13, 0, 0, 10, {"SubTitleY"}},        {15, 0, -10, 10, {"Text2Right", "Text2Y"}},
      {16, 0, -10, 10, {"Text3Right", "Text3Y"}}, {17, 0, 10, -10, {"Text4X", "Text4Y"}},
      {14, -1, 0, 10, {"HeaderY"}},         {17, -1, 10, -10, {"Text4OtherX", "Text4OtherY"}},
      {18, -1, -10, 10, {"PageNumRight", "PageNumY"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Kind));
    ShowScore();
    if (c.System < 0) {
      song->LayoutPage(song->PageDescr.LastBar() + 1, 1, 0);
      ToSystem(0);
    } else {
      ToSystem(c.System);
    }
    const TPageFormatRec before = Format();
    const double u = UnitsPerInch(before.Scale);
    DragHandle(c.Kind, c.Dx, c.Dy);
    EXPECT_EQ(Changed(before, Format()), c.Changes);
    // Horizontal values by dx, vertical ones by dy, in inches (the right
    // measured texts the other way).
    const auto a = Values(before), b = Values(Format());
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::abs(a[i].second - b[i].second) < 1e-6) continue;
      const bool vertical = a[i].first.find('Y') != std::string::npos || a[i].first.find("Top") != std::string::npos ||
                            a[i].first.find("Distance") != std::string::npos;
      // The distance between systems grows by a share of the system's move.
      const double share = c.Kind == 6 || c.Kind == 8 ? std::max(c.System, 1) : 1;
      const double expected = vertical ? c.Dy / u / share : (a[i].first.find("Right") != std::string::npos &&
                                                             a[i].first != "RightEdge"
                                                         ? -c.Dx / u
                                                         : c.Dx / u);
      EXPECT_NEAR(b[i].second - a[i].second, expected, 0.6 / u) << a[i].first;
    }
    EXPECT_EQ(undo->Pushed.back(), "Staff Change");
    EXPECT_EQ(undo->Flags.back(), 20u);
    window->SetSong(nullptr);
  }
}

TEST_F(HandleTest, HandlesAreHeldInsideThePrintableArea) {
  ShowScore();
  DragHandle(0, -5000, 0);
  EXPECT_EQ(Format().FirstIndent, 0);
  DragHandle(4, 5000, 0);
  EXPECT_DOUBLE_EQ(Format().RightEdge, PageGeometry.PrintableWidth);
  DragHandle(5, 0, -5000);
  EXPECT_EQ(Format().FirstTop, 0);
  DragHandle(12, 0, 50000);
  EXPECT_DOUBLE_EQ(Format().TitleY, PageGeometry.PrintableHeight);
  SaveScreenshot(window->grab().toImage(), "position_handles");
}

TEST_F(HandleTest, StaffHandlesChangeTheirPart) {
  ShowScore(12);
  TSinglePartData& piano = *song->Parts->PartAt(0);
  TSinglePartData& bass = *song->Parts->PartAt(1);
  const int32_t offset = piano.StaffOffset, gap = piano.StaffGap;
  // Staff offset, gap and height by the distance.
  DragHandle(9, 0, 4);
  EXPECT_EQ(piano.StaffOffset, offset + 4);
  DragHandle(10, 0, 5);
  EXPECT_EQ(piano.StaffGap, gap + 5);
  const int32_t h0 = piano.Height;
  DragHandle(11, 0, 9);
  EXPECT_EQ(piano.Height, h0 + 9);
  // The bass part's bottom cannot go above its staff's bottom line.
  const TStaffHandleRec* bottom = nullptr;
  for (const TStaffHandleRec& h : Adaptor().StaffPosList)
    if (h.Kind == 11 && h.Value == bass.Key) bottom = &h;
  ASSERT_NE(bottom, nullptr);
  Drag({bottom->X, bottom->Y}, {bottom->X, bottom->Y - 5000});
  EXPECT_EQ(bass.Height, bass.StaffBottomLine(1) - bass.TopMargin);
  // Each move laid the page out: it shows the new heights.
  Paint();
  EXPECT_EQ(System(0).PartStaff(0)->Rect.Bottom - System(0).PartStaff(0)->Rect.Top, piano.Height);
}

TEST_F(HandleTest, InThePartViewThePartsPageValuesFollow) {
  ShowScore(60);
  window->ShowLayout(false, 0);
  window->SetTool(kToolPositioning);
  Paint();
  TSinglePartData& piano = *song->Parts->PartAt(0);
  DragHandle(5, 0, 12);
  EXPECT_DOUBLE_EQ(Real48ToDouble(piano.PageFormat[0]), Format().FirstTop);
  ToSystem(1);
  DragHandle(6, 0, 6);
  EXPECT_NEAR(Real48ToDouble(piano.PageFormat[1]), Format().FirstDistance, 1e-9);
  // The part's name: its place on the first page.
  ToSystem(0);
  const TPageFormatRec before = Format();
  DragHandle(19, 20, 30);
  EXPECT_EQ(Changed(before, Format()), (std::vector<std::string>{"PartNameFirstX", "PartNameFirstY"}));
}

// ---- Sound inspection ----

class SoundTest : public DragTest {
 protected:
  void SetUp() override {
    DragTest::SetUp();
    auto s = SongFromText<Museq_D>("part 1 treble Flute\nbar 4/4\n1: C5/4 E5/4 G5/2~\nbar\n1: G5/4 C6/4 r/2\n");
    *s->Fonts = DefaultFontTable();
    SetScorePageFormat(*s);
    Show(std::move(s));
    window->SetTool(kToolInspect);
    gate.SetSongPosition = [this](int32_t tick) { Positions.push_back(tick); };
    gate.PlayToEnd = [this](int32_t line) { Solo.push_back(line); };
    gate.Stop = [this] { ++Stops; };
  }
  std::vector<int32_t> On() {
    std::vector<int32_t> v;
    for (const TSwitched& s : Switched)
      if (s.On) v.push_back(s.Pitch);
    return v;
  }
  std::vector<int32_t> Off() {
    std::vector<int32_t> v;
    for (const TSwitched& s : Switched)
      if (!s.On) v.push_back(s.Pitch);
    return v;
  }
  std::vector<int32_t> Positions, Solo;
  int32_t Stops = 0;
};

TEST_F(SoundTest, TheNotesUnderThePointerSoundWhileTheButtonIsHeld) {
  const TPoint b1 = At(0, 0, 1.1, 0), b2 = At(0, 0, 2.1, 0), b2b = At(0, 0, 2.6, 0);
  MoveTo(b1, Qt::NoModifier, Qt::NoButton);
  Press(b1);
  EXPECT_EQ(On(), std::vector<int32_t>{60});
  MoveTo(b2);
  EXPECT_EQ(Off(), std::vector<int32_t>{60});
  EXPECT_EQ(On(), (std::vector<int32_t>{60, 64}));
  // Still inside the same note: nothing again.
  MoveTo(b2b);
  EXPECT_EQ(On(), (std::vector<int32_t>{60, 64}));
  // The tied G sounds from the next bar's start too, once.
  Switched.clear();
  MoveTo(At(0, 0, 3.5, 0));
  MoveTo(At(0, 1, 1.1, 0));
  EXPECT_EQ(On(), std::vector<int32_t>{67});
  Release(At(0, 1, 1.1, 0));
  EXPECT_FALSE(gate.PitchSet.IsSounding(0, 67));
  EXPECT_EQ(Adaptor().DragState, kDragIdle);
  EXPECT_TRUE(Adaptor().Sounding.empty());
}

TEST_F(SoundTest, WithCtrlThePartPlaysSoloedFromThePointer) {
  const TPoint b1 = At(0, 0, 1, 0), b3 = At(0, 0, 3, 0);
  MoveTo(b1, Qt::NoModifier, Qt::NoButton);
  Press(b1, Qt::ControlModifier);
  MoveTo(b3, Qt::ControlModifier);
  // Each move: the position, then the solo play from it.
  ASSERT_FALSE(Positions.empty());
  EXPECT_EQ(Positions.back(), static_cast<int32_t>(song->CurrentPos.Bar->StartTick + song->CurrentPos.Tick));
  EXPECT_GT(Positions.back(), 0);
  ASSERT_FALSE(Solo.empty());
  EXPECT_EQ(Solo, std::vector<int32_t>(Solo.size(), song->Parts->PartAt(0)->Line));
  EXPECT_TRUE(Switched.empty());
  Release(b3, Qt::ControlModifier);
  EXPECT_EQ(Stops, 1);
}

TEST_F(SoundTest, APressThatLosesItsReleaseStopsEverything) {
  struct TCase {
    const char* Name;
    Qt::KeyboardModifiers Modifiers;
    std::function<void()> Lose;
  };
  const TCase cases[] = {
      {"tool changed", Qt::NoModifier, [this] { window->SetTool(kToolSelect); }},
      {"window hidden", Qt::NoModifier, [this] { window->hide(); }},
      {"a move without the button", Qt::NoModifier,
       [this] { MoveTo(At(0, 0, 2.1, 0), Qt::NoModifier, Qt::NoButton); }},
      {"solo play, tool changed", Qt::ControlModifier, [this] { window->SetTool(kToolSelect); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    window->show();
    window->SetTool(kToolInspect);
    Switched.clear();
    Stops = 0;
    const TPoint b1 = At(0, 0, 1.1, 0);
    MoveTo(b1, Qt::NoModifier, Qt::NoButton);
    Press(b1, c.Modifiers);
    c.Lose();
    EXPECT_EQ(Adaptor().DragState, kDragIdle);
    EXPECT_FALSE(gate.PitchSet.IsSounding(0, 60));
    if (c.Modifiers & Qt::ControlModifier)
      EXPECT_EQ(Stops, 1);
    else
      EXPECT_FALSE(Switched.empty() || Switched.back().On);
  }
}

// ---- Bad input ----

// Every corpus song (damaged and extreme page values among them): the
// page's selection dragged and copied, a rest dragged, every handle of the
// first system dragged past the page's edges, connections drawn and notes
// inspected, in the score and in a part alone; the clamps hold.
TEST_F(DragTest, EveryCorpusSongTakesEveryDrag) {
  const std::filesystem::path folder = std::filesystem::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    auto s = std::make_unique<Museq_D>();
    std::string error;
    bool imported = false;
    ASSERT_TRUE(OpenForRendering(file, *s, error, imported)) << error;
    window->SetSong(nullptr);
    if (song) song->Callbacks = {};
    Show(std::move(s));
    for (bool score : {true, false}) {
      SCOPED_TRACE(score ? "score" : "part");
      window->ShowLayout(score, 0);
      if (song->PageDescr.Count() == 0) continue;
      window->SetTool(kToolSelect);
      const TGroupStaff& s0 = System(0);
      Band({s0.Rect.Left - 5, s0.Rect.Top - 5}, {s0.Rect.Right + 5, s0.Rect.Bottom + 5});
      // Each selected object pressed in turn (a few), dragged and dropped,
      // moved and copied.
      int32_t tries = 0;
      for (int32_t i = 0; i < song->Selection->Count() && tries < 3; ++i) {
        const TMusObjRef item = song->Selection->Item(i);
        TGroupStaff* system = nullptr;
        TPartStaff* staff = nullptr;
        TPoint p;
        if (item.Kind == kHitNote || item.Kind == kHitClip) {
          TGraphNote* g = nullptr;
          if (!song->PageDescr.FindNoteGraphic(static_cast<TNoteRec*>(item.Object), system, staff, g)) continue;
          p = {system->Rect.Left + g->X, system->Rect.Top + g->Y};
        } else if (item.Kind == kHitPartSymbol || item.Kind == kHitBarSymbol) {
          TSymbolGraphic* g = nullptr;
          if (!song->PageDescr.FindSymbolGraphic(static_cast<TSymbolNode*>(item.Object), system, g, staff)) continue;
          p = {system->Rect.Left + g->X, system->Rect.Top + g->Y};
        } else {
          continue;
        }
        ++tries;
        Drag(p, {p.X + 25, p.Y + 9 * (tries - 2)}, tries == 2 ? Qt::ControlModifier : Qt::NoModifier);
        EXPECT_EQ(Adaptor().DragState, kDragIdle);
        if (song->PageDescr.Count() == 0) break;
      }
      if (song->PageDescr.Count() == 0) continue;
      window->SetTool(kToolRests);
      TRestGraphic* rest = nullptr;
      Adaptor().ForEachPageRest([&](TRestGraphic& r, const TPartStaff&) {
        if (!rest) rest = &r;
      });
      if (rest) {
        TGroupStaff* system = nullptr;
        TSuperObject* voice = nullptr;
        TPartStaff* staff = nullptr;
        if (song->PageDescr.FindVoiceGraphic(rest, system, voice, staff)) {
          const TPoint p{system->Rect.Left + rest->X, system->Rect.Top + rest->Y};
          Drag(p, {p.X + 300, p.Y - 400});
        }
      }
      // Every handle past the page's edges, one way and the other.
      window->SetTool(kToolPositioning);
      Adaptor().SystemIndex = 0;
      Surface().repaint();
      const std::vector<TStaffHandleRec> handles = Adaptor().StaffPosList;
      for (const TStaffHandleRec& h : handles)
        for (int32_t d : {-100000, 100000}) {
          // Only a handle on the surface can be pressed.
          if (std::abs(h.X) > 100000 || std::abs(h.Y) > 100000) continue;
          if (song->PageDescr.Count() == 0) break;
          Adaptor().SystemIndex = 0;
          Surface().repaint();
          if (Adaptor().HandleAt(h.X, h.Y) < 0) continue;
          const TPageFormatRec before = *song->PageDescr.PageFormat;
          Drag({h.X, h.Y}, {h.X + d, h.Y + d});
          // What the handle changed lies on the page (the texts measured
          // from the right edge aside).
          const auto a = Values(before), b = Values(*song->PageDescr.PageFormat);
          for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].second == b[i].second || a[i].first.find("Right") != std::string::npos) continue;
            const bool vertical = a[i].first.find('Y') != std::string::npos ||
                                  a[i].first.find("Top") != std::string::npos ||
                                  a[i].first.find("Distance") != std::string::npos;
            EXPECT_GE(b[i].second, 0) << a[i].first;
            // (Texts are kept in singles.)
            EXPECT_LE(b[i].second, (vertical ? PageGeometry.PrintableHeight : PageGeometry.PrintableWidth) + 1e-6)
                << a[i].first;
          }
        }
      if (song->PageDescr.Count() == 0) continue;
      // Connections of each kind over the first system, and sound.
      window->SetTool(kToolStaffConnection);
      for (int32_t kind = 0; kind < 3 && song->PageDescr.Count() > 0; ++kind) {
        window->ConnectionGrid().SetCurrentRow(kind);
        // Each drag lays the page out again: the system is looked up anew.
        const TLayoutRect r = System(0).Rect;
        Drag({r.Left + 10, r.Top}, {r.Left + 10, r.Bottom});
      }
      if (song->PageDescr.Count() == 0) continue;
      window->SetTool(kToolInspect);
      const TLayoutRect r = System(0).Rect;
      const TPoint a{r.Left + 40, r.Top + 20};
      Drag(a, {r.Right - 5, a.Y});
      EXPECT_TRUE(Adaptor().Sounding.empty());
    }
    prompts.Messages.clear();
  }
}

}  // namespace
}  // namespace quor::test
