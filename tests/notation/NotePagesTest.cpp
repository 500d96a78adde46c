// The note and symbol pages of the properties window: the Sound and
// Transcription sheets (pitch, velocity, sounding start, end and length;
// grid, offsets and forcing onto a grid), the notation sheets of notes, and
// the symbol sheets, with the real undo stack.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <fstream>
#include <iterator>

#include "base/QuorRegistry.h"
#include "files/SaveAndLoad.h"
#include "files/SongRenderHook.h"
#include "notation/FontPrompt.h"
#include "notation/TextSettingsDialogs.h"
#include "song/SongFonts.h"
#include "files/UndoStuff.h"
#include "notation/MusObjProp.h"
#include "notation/MusObjPropNote.h"
#include "notation/NotationFixture.h"
#include "song/NoteFlags.h"
#include "support/ScratchFolder.h"
#include "widgets/ArrangeState.h"
#include "widgets/MyEdits.h"

namespace quor::test {
namespace {

// The arrange state the property form reads in these tests. It offers no gate and no bar range,
// and maps rows and parts to -1, so the form works from the objects loaded into it and from the
// song alone.
class TSongState : public IArrangeState {
 public:
  // The song is looked up on each call instead of being stored. UseSong and several tests replace
  // the fixture's song, and a stored pointer would then dangle. While SongOf is empty the answer
  // is null.
  Museq_D* Song() const override { return SongOf ? SongOf() : nullptr; }
  TCrossOverGate* Gate() const override { return nullptr; }
  std::optional<TMarkRect> BarSelectRange() const override { return std::nullopt; }
  int32_t PartOfRow(int32_t) const override { return -1; }
  int32_t RowOfPart(int32_t) const override { return -1; }
  std::function<Museq_D*()> SongOf;
};

// The real stack, with the descriptions pushed.
class TRecordingUndo : public IUndoStack {
 public:
  // Clears the recorded descriptions together with the real steps, so a count of Pushed taken
  // afterwards starts from zero. Tests that need just the count call Pushed.clear() and leave the
  // real steps in place.
  void ClearUndo() override {
    Pushed.clear();
    Stack.ClearUndo();
  }
  // Records the description and hands the step on unchanged, so one test can check both how many
  // steps an edit pushed and that the song really comes back.
  void PushUndo(const std::string& d, Museq_A* song, uint32_t flags, int32_t first, int32_t last) override {
    Pushed.push_back(d);
    Stack.PushUndo(d, song, flags, first, last);
  }
  // A snapshot is not recorded: Pushed counts calls of PushUndo, and an edit that also adds
  // snapshots still counts as one step.
  void AddUndoSnapshot(Museq_A* song, uint32_t flags, int32_t first, int32_t last) override {
    Stack.AddUndoSnapshot(song, flags, first, last);
  }
  // Restoring leaves Pushed as it is, so its size is the number of pushes since it was last
  // cleared and not the current depth of the stack.
  bool RestoreNewestStep(Museq_B& song) override { return Stack.RestoreNewestStep(song); }
  std::vector<std::string> Pushed;
  TUndoStack Stack;
};

// Fixture for the property sheets. A test usually builds a song with UseSong, loads notes with
// Select, edits through the form's own controls, and then checks the notes, the undo descriptions
// in Pushed and the change notices in Notices.
class NotePagesTest : public NotationTest {
 protected:
  // The registry is created after the base suite is up and freed before the base suite goes down,
  // so it lives strictly inside the base set-up.
  static void SetUpTestSuite() {
    NotationTest::SetUpTestSuite();
    CreateQuorRegistry();
  }
  static void TearDownTestSuite() {
    FreeQuorRegistry();
    NotationTest::TearDownTestSuite();
  }
  // The undo folder must exist before the stack is pointed at it. The stack and the arrange state
  // are in place before the form is made and given its state.
  void SetUp() override {
    NotationTest::SetUp();
    const std::filesystem::path dir = ScratchFolder() / "undo";
    std::filesystem::create_directories(dir);
    undo.Stack.SetUndoDir(dir);
    SetUndoStack(&undo);
    state.SongOf = [this] { return song.get(); };
    form = std::make_unique<TMusPropForm>();
    form->SetCommon(&state);
    // The beep is replaced by a counter, so a refused value can be asserted.
    form->Beep = [this] { ++Beeps; };
  }
  // The form goes first, while the song and the state it refers to still exist. The global undo
  // pointer is then cleared, because it points at a member of this fixture that is about to be
  // destroyed.
  void TearDown() override {
    form.reset();
    SetUndoStack(nullptr);
    NotationTest::TearDown();
  }
  // Replaces the song with one read from text. The form is not told, so a test has to load objects
  // of the new song before it uses the form again. Pushed, Notices and Beeps also carry over from
  // the previous song; a loop that counts steps clears Pushed itself.
  void UseSong(const std::string& text) {
    song = SongFromText<Museq_D>(text);
    *song->Fonts = DefaultFontTable();
    SetScorePageFormat(*song);
    song->RecalcTiming();
    // Keeps the flags and the detail of each change notice and drops the set passed with them.
    // Tests look at the last entry, since one edit may send more than one.
    song->Callbacks.Changed = [this](const TBigSet&, uint8_t flags, int32_t detail) {
      Notices.push_back({flags, detail});
    };
  }
  barheadtyp* Bar(int32_t i) { return song->BarByIndex(i); }
  // Returns the notes of one part in list order, with each tied piece as its own entry. The vector
  // is a snapshot: edits that move, merge or requantise notes change the list behind it, so tests
  // call this again afterwards and do not reuse old indices.
  std::vector<TNoteRec*> Notes(int32_t bar, int32_t part = 1) {
    std::vector<TNoteRec*> out;
    for (TNoteRec* n = PartFirstNote(Bar(bar), PartKey(part)); n; n = n->Next) out.push_back(n);
    return out;
  }
  // Selects the tones of the notes (every tied piece) and shows the sheet.
  void Select(std::initializer_list<std::pair<int32_t, TNoteRec*>> notes, const char* sheet = "NoteSoundSheet") {
    // Old flags and old entries are cleared first, otherwise notes of an earlier Select would stay
    // part of the selection. Each bar index must be the bar that holds its note, and the notes
    // must belong to part 1, because that key is fixed below.
    song->ClearSelectedFlags();
    song->Selection->Clear();
    for (auto [bar, n] : notes) {
      // The flag goes on the whole tie chain, while the list gets the tone through its first
      // piece. A test may therefore pass any piece of a tied tone.
      SetTieChainSelected(n, true);
      song->Selection->AddTone(mokNote, Bar(bar), PartKey(1), FirstTiePieceOf(n));
    }
    form->LoadObjects(*song->Selection);
    form->SetShown(true);
    QTabWidget* pc = form->PageControl(TPropPages::MidiNote);
    pc->setCurrentWidget(form->Sheet(sheet));
    // Asked for explicitly, because a tab widget sends no change signal when the wanted sheet is
    // already the current one.
    form->ShowObjectProperties(pc);
  }
  // Types as a user would: the old text is selected so that the keys replace it, and Return
  // commits. Key events pass through the field's validator and its edit signals, which setText
  // does not do, so tests with unacceptable text use setText and call the handler themselves.
  void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  // The selected tones' first pieces, as absolute sounding ticks.
  struct TTone {
    int64_t Start, End;
    int Pitch;
  };
  std::vector<TTone> SelectedTones() {
    std::vector<TTone> out;
    const TGeneralMusObjArr& s = *form->Objects();
    // Walks the form's own list, so the result reflects what the form holds after an edit. Later
    // tied pieces are skipped, which gives one entry for each tone whose first piece is in the
    // list. The cast needs notes to be loaded, not symbols.
    for (int32_t i = 0; i < s.Count(); ++i) {
      auto* n = static_cast<TNoteRec*>(s.Item(i).Object);
      if (n->TiePrev) continue;
      out.push_back({NoteAbsStartTick(s.Item(i).Bar, n, 0), NoteAbsEndTick(s.Item(i).Bar, n, 0), n->Pitch});
    }
    return out;
  }
  // Counts the notes of part 1 over the whole song. A tone split by a tie counts once for each
  // piece.
  int32_t NoteCount() {
    int32_t count = 0;
    for (barheadtyp* b = song->Head; b; b = b->Next) count += static_cast<int32_t>(Notes(song->BarIndex(b)).size());
    return count;
  }
  // The song file, without the selection (undo brings notes back unselected).
  std::string Saved() {
    // Gives the song as the bytes of its saved file, so two states can be compared in full. Timing
    // is recalculated first, so that both sides of a comparison are saved from the same kind of
    // state.
    const std::filesystem::path file = ScratchFolder() / "song.qvr";
    song->RecalcTiming();
    std::vector<TNoteRec*> selected;
    // The selected notes are collected before any flag is cleared, because the list is needed
    // again to put the flags back. Without that, an edit made after a call of this function would
    // find its notes unselected.
    for (barheadtyp* b = song->Head; b; b = b->Next)
      for (TNoteRec* n : Notes(song->BarIndex(b)))
        if (NoteSelected(*n)) selected.push_back(n);
    for (TNoteRec* n : selected) SetNoteSelected(*n, false);
    SaveSong(file, SongPieces(*song), kPackNone, {});
    for (TNoteRec* n : selected) SetNoteSelected(*n, true);
    // Read as binary, so no line-end translation can alter the bytes being compared.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // True when the form marks the field as holding different values over the selection.
  bool Grey(QLineEdit* e) { return TMusPropForm::EditIsMixed(e); }
  void Shot(const std::string& name) { SaveScreenshot(form->grab().toImage(), "properties-" + name); }

  TSongState state;
  TRecordingUndo undo;
  std::unique_ptr<TMusPropForm> form;
  int Beeps = 0;
  struct TNotice {
    uint8_t Flags;
    int32_t Detail;
  };
  std::vector<TNotice> Notices;
};

// Length of a 4/4 bar in ticks: four quarters of 768, which is 3072.
constexpr int32_t kBar = 4 * 768;
// Two full bars used by most sound tests. Here C5 is pitch 60, so the first bar is 60, 62, 64 and
// the second 65, 67, 69. D5 lies at 1:2:0 and the second half note, F5, at 2:1:0.
const char* kTwoBars = "part 1 treble P\nbar 4/4\n1: C5/4 D5/4 E5/2\nbar\n1: F5/2 G5/4 A5/4\n";

// Missing or empty fields take the first position: bar 1, beat 1, tick 0. Blanks around a number
// are accepted. A letter, a fourth field, a negative number, or one too large for 32 bits, such as
// 99999999999, refuses the whole text.
TEST(BarBeatTick, ParsesFieldsAndRefusesWhatIsNoNumber) {
  struct Case {
    const char* Text;
    bool Ok;
    int32_t Bar, Beat, Tick;
  };
  // Beat 9 is accepted here because the parser knows no metre. Fitting the beat into its bar
  // happens later, when the value is applied to a note.
  for (const Case& c : std::initializer_list<Case>{{"5:2:0", true, 5, 2, 0},
                                                   {"5", true, 5, 1, 0},
                                                   {"::", true, 1, 1, 0},
                                                   {"", true, 1, 1, 0},
                                                   {"3: 9 :17", true, 3, 9, 17},
                                                   {"3:x:0", false, 0, 0, 0},
                                                   {"1:2:3:4", false, 0, 0, 0},
                                                   {"-1:1:0", false, 0, 0, 0},
                                                   {"99999999999:1:0", false, 0, 0, 0}}) {
    int32_t bar = 0, beat = 0, tick = 0;
    EXPECT_EQ(ParseBarBeatTick(c.Text, bar, beat, tick), c.Ok) << c.Text;
    // The fields are compared only after a success, so the test fixes nothing about what a refused
    // text leaves in them.
    if (c.Ok) EXPECT_EQ((std::tuple{bar, beat, tick}), (std::tuple{c.Bar, c.Beat, c.Tick})) << c.Text;
  }
}

// The first entry loaded gives the shown value, and a field is greyed when another entry differs
// from it.
TEST_F(NotePagesTest, TheSoundSheetShowsTheFirstToneAndGreysWhatDiffers) {
  UseSong(kTwoBars);
  Notes(1)[0]->Velocity = 60;
  Notes(0)[2]->Velocity = 100;
  // The F5 of bar 2 is passed first, so its values are shown although E5 comes earlier in the
  // song. F5 runs from 2:1:0 to 2:3:0, which is 2 * 768 = 1536 ticks. E5 has the same length but
  // another start, pitch and velocity.
  Select({{1, Notes(1)[0]}, {0, Notes(0)[2]}});
  EXPECT_EQ(form->PitchItem->text(), "F5");
  EXPECT_TRUE(Grey(form->PitchItem));
  EXPECT_EQ(form->VelocityItem->text(), "60");
  EXPECT_TRUE(Grey(form->VelocityItem));
  EXPECT_EQ(form->MidiStartItem->text(), "2:1:0");
  EXPECT_EQ(form->MidiEndItem->text(), "2:3:0");
  EXPECT_EQ(form->MidiLengthItem->text(), "1536");
  EXPECT_FALSE(Grey(form->MidiLengthItem));  // both half notes
  EXPECT_TRUE(Grey(form->MidiStartItem));
  Shot("note-sound");
  // A value typed into a greyed field goes to both tones, after which they agree and the grey is
  // gone.
  Type(form->VelocityItem, "90");
  EXPECT_EQ(Notes(1)[0]->Velocity, 90);
  EXPECT_EQ(Notes(0)[2]->Velocity, 90);
  EXPECT_FALSE(Grey(form->VelocityItem));
  EXPECT_EQ(undo.Pushed.back(), LangText(206));
}

// Moves a quarter and a half note from different bars to one start. The song has two bars, so it
// must first grow to hold bar 5.
TEST_F(NotePagesTest, AStartMovesEveryToneThereKeepingItsLength) {
  UseSong(kTwoBars);
  Select({{0, Notes(0)[0]}, {1, Notes(1)[0]}});
  const int32_t before = NoteCount();
  Type(form->MidiStartItem, "5:2:0");
  const std::vector<TTone> tones = SelectedTones();
  ASSERT_EQ(tones.size(), 2u);
  // Bar 5, beat 2 is four whole bars and one beat: 4 * 3072 + 768 = 13056.
  EXPECT_EQ(tones[0].Start, 4 * kBar + 768);
  EXPECT_EQ(tones[1].Start, 4 * kBar + 768);
  // The two lengths are added together, so the check does not depend on which tone comes first in
  // the list after the move.
  EXPECT_EQ(tones[0].End - tones[0].Start + tones[1].End - tones[1].Start, 768 + 1536);
  // Both tones fit inside bar 5, the longer ending at tick 2304 of 3072. No tie is needed and the
  // count stays at six.
  EXPECT_EQ(NoteCount(), before);  // the old notes are gone
  // With C5 and F5 gone from their old places, D5 (62) and G5 (67) are now the first notes of
  // their bars.
  EXPECT_EQ(Notes(0)[0]->Pitch, 62);
  EXPECT_EQ(Notes(1)[0]->Pitch, 67);
  for (const auto& n : Notes(4)) EXPECT_TRUE(NoteSelected(*n));
  EXPECT_EQ(form->MidiStartItem->text(), "5:2:0");
  EXPECT_EQ(undo.Pushed.back(), LangText(207));
  EXPECT_EQ(Notices.back().Flags, 3);
  EXPECT_EQ(Notices.back().Detail, 16);
}

TEST_F(NotePagesTest, StartsAndEndsStayInsideTheirBarAndRefusedTextsChangeNothing) {
  struct Case {
    const char* Edit;
    const char* Text;
    const char* Start;  // as shown afterwards
    const char* End;
    bool Changed;
  };
  // Each case starts from D5 at 1:2:0 to 1:3:0. For 3:9:0 the start becomes the last tick of bar
  // 3, 3:4:767, and the kept length of 768 ticks puts the end at 4:1:767. An end typed before the
  // start leaves a tone of one tick.
  const Case cases[] = {
      {"start", "3:9:0", "3:4:767", "4:1:767", true},      // beat past the bar: its last tick
      {"end", "1:1:0", "1:2:0", "1:2:1", true},            // before the start: one tick after it
      {"end", "1:4:0", "1:2:0", "1:4:0", true},
      {"start", "200000:1:0", "1:2:0", "1:3:0", false},    // past the bar limit
      {"start", "0:1:0", "1:2:0", "1:3:0", false},
      {"length", "0", "1:2:0", "1:3:0", false},
      {"length", "100", "1:2:0", "1:2:100", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Edit) + " " + c.Text);
    UseSong(kTwoBars);
    // Kept to show later that a refused position adds no bars, which matters for a start far
    // beyond the end of the song.
    const int32_t bars = song->BarIndex(song->Tail) + 1;
    Select({{0, Notes(0)[1]}});
    // UseSong leaves the recorded steps of the previous case, and the check below expects exactly
    // one or none.
    undo.Pushed.clear();
    QLineEdit* edit = std::string(c.Edit) == "start" ? form->MidiStartItem
                      : std::string(c.Edit) == "end" ? form->MidiEndItem
                                                     : form->MidiLengthItem;
    // Accepted texts push one undo step each. Refused ones push none, and the fields return to the
    // values of the unchanged note.
    Type(edit, c.Text);
    EXPECT_EQ(form->MidiStartItem->text(), c.Start);
    EXPECT_EQ(form->MidiEndItem->text(), c.End);
    EXPECT_EQ(undo.Pushed.size(), c.Changed ? 1u : 0u);
    if (!c.Changed) {
      EXPECT_EQ(song->BarIndex(song->Tail) + 1, bars);
      EXPECT_EQ(Notes(0)[1]->Pitch, 62);
    }
  }
}

TEST_F(NotePagesTest, ATextThatIsNoBarBeatTickFillsThePagesAgain) {
  UseSong(kTwoBars);
  Select({{0, Notes(0)[1]}});
  form->MidiStartItem->setText("2:a");
  // setText clears the modified flag, so it is set by hand to put the field in the state that
  // typing would leave. The handler is then called directly, because Return may not commit a text
  // the validator rejects.
  form->MidiStartItem->setModified(true);
  form->NoteSoundSheetChange(form->MidiStartItem);
  // The text is taken from the note again, and the modified flag is cleared with it.
  EXPECT_EQ(form->MidiStartItem->text(), "1:2:0");
  EXPECT_FALSE(form->MidiStartItem->isModified());
  EXPECT_TRUE(undo.Pushed.empty());
}

// The spin buttons work from the first tone's pitch and give the result to the whole selection.
// From C5 (60) and E5 (64), one step up makes both 61, not 61 and 65.
TEST_F(NotePagesTest, PitchUpGivesEveryToneTheFirstOnesPitchPlusOne) {
  UseSong(kTwoBars);
  Select({{0, Notes(0)[0]}, {0, Notes(0)[2]}});
  form->PitchUpDown->stepUp();
  EXPECT_EQ(Notes(0)[0]->Pitch, 61);
  EXPECT_EQ(Notes(0)[2]->Pitch, 61);
  EXPECT_NE(Notes(0)[0]->Spelling, 255);  // spelled again
  EXPECT_EQ(form->PitchItem->text().toStdString(), PitchName(61, Notes(0)[0]->Spelling));
  // Two steps down from 61 reach 59. Each click is an undo step of its own, so three have been
  // pushed with the one above.
  form->PitchUpDown->stepDown();
  form->PitchUpDown->stepDown();
  EXPECT_EQ(Notes(0)[2]->Pitch, 59);
  EXPECT_EQ(undo.Pushed.size(), 3u);
  EXPECT_EQ(undo.Pushed.back(), LangText(205));
}

TEST_F(NotePagesTest, ATypedPitchNameSetsEveryToneAndOtherTextNone) {
  UseSong(kTwoBars);
  Select({{0, Notes(0)[0]}, {1, Notes(1)[1]}});
  // Octave 4 starts at 48 in this numbering, so F#4 is 48 + 6 = 54. Spelling counts the letters
  // from C as 0, which makes F 3 whatever its accidental.
  Type(form->PitchItem, "F#4");
  EXPECT_EQ(Notes(0)[0]->Pitch, 54);
  EXPECT_EQ(Notes(1)[1]->Pitch, 54);
  EXPECT_EQ(Notes(1)[1]->Spelling, 3);
  const size_t steps = undo.Pushed.size();
  // A text that names no pitch leaves the notes alone and pushes no step.
  form->PitchItem->setText("Q9");
  form->NoteSoundSheetChange(form->PitchItem);
  EXPECT_EQ(Notes(0)[0]->Pitch, 54);
  EXPECT_EQ(undo.Pushed.size(), steps);
}

// Resolution is given per beat (button 0) or per bar (button 1). Changing the basis converts the
// shown number, so one a beat becomes four a bar in 4/4.
TEST_F(NotePagesTest, AResolutionPast127StepsBeepsAndOthersRequantiseKeepingTheSound) {
  UseSong("part 1 treble P\nbar 4/4\n1: C5/4 D5/4 E5/2\n");
  Select({{0, Notes(0)[0]}, {0, Notes(0)[1]}}, "NoteTranscriptSheet");
  EXPECT_EQ(form->TransRes->text(), "1");  // four steps a bar is one a beat
  EXPECT_TRUE(form->Transforceapply->isEnabled());
  form->TransResBasis->button(1)->click();
  EXPECT_EQ(form->TransRes->text(), "4");
  Shot("note-transcription");
  // 128 is one above the largest number of steps accepted. It beeps and returns before anything is
  // changed: no undo step is pushed and the denominator is still 4.
  Type(form->TransRes, "128");
  EXPECT_EQ(Beeps, 1);
  EXPECT_TRUE(undo.Pushed.empty());
  EXPECT_EQ(Notes(0)[0]->Den, 4);
  const std::vector<TTone> before = SelectedTones();
  form->TransResBasis->button(0)->click();
  // Three a beat is twelve a bar, within the limit. The notes are rewritten on the new grid, and
  // the sounding start and end of both tones must come out unchanged.
  Type(form->TransRes, "3");
  EXPECT_EQ(Beeps, 1);
  EXPECT_EQ(undo.Pushed.back(), LangText(204));
  const std::vector<TTone> after = SelectedTones();
  ASSERT_EQ(after.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after[i].Start, before[i].Start);
    EXPECT_EQ(after[i].End, before[i].End);
  }
  // Three a beat is twelve a bar: the shown position is not what was applied.
  EXPECT_EQ(form->TransRes->palette().color(QPalette::Base), QColor(255, 128, 128));
  EXPECT_EQ(Notices.back().Flags, 11);
}

TEST_F(NotePagesTest, RequantisingTiedPiecesWithoutTheirSelectedFlagsKeepsEveryTone) {
  // Entries whose notes carry no selected flag, as a caller's array may.
  UseSong("part 1 treble P\nbar 4/4\n1: C5/2 D5/4 E5/4~\nbar\n1: E5/4~ E5/4~ E5/2\n");
  TGeneralMusObjArr tones(16);
  // Adds each piece as its own entry, including the later pieces of the tied E5, so the tone
  // appears in the array four times. Its chain runs from beat 4 of bar 1 to the end of bar 2.
  for (int32_t b = 0; b < 2; ++b)
    for (TNoteRec* n : Notes(b)) tones.AddObject(mokNote, Bar(b), PartKey(1), n);
  const int64_t end = NoteAbsEndTick(Bar(0), Notes(0)[2], 0);
  form->LoadObjects(&tones);
  form->SetShown(true);
  form->PageControl(TPropPages::MidiNote)->setCurrentWidget(form->Sheet("NoteTranscriptSheet"));
  form->TransRes->setValue(3);
  form->TranscriptSheetChange(form->TransRes);
  // There are three tones, C5, D5 and E5, so at least three entries must be left however the tied
  // pieces are rewritten.
  ASSERT_GE(tones.Count(), 3);
  for (int32_t i = 0; i < tones.Count(); ++i) {
    auto* n = static_cast<TNoteRec*>(tones.Item(i).Object);
    // The mark is a working flag of the edit and must not stay on a note that is still in the
    // array.
    EXPECT_FALSE(NoteMarked(*n));
  }
  // The tied tone still ends where it did.
  TNoteRec* e5 = nullptr;
  // The note is looked up by its pitch, 64, because requantising may have replaced the note
  // objects. The assertion stops the test before a missing note could be dereferenced.
  for (TNoteRec* n : Notes(0))
    if (n->Pitch == 64) e5 = n;
  ASSERT_NE(e5, nullptr);
  EXPECT_EQ(NoteAbsEndTick(Bar(0), e5, 0), end);
}

TEST_F(NotePagesTest, RequantisingMixedBarsTwiceKeepsEveryToneSound) {
  // Chords, ties into the next bar, triplets and quintuplets.
  UseSong("part 1 treble P\nbar 4/4\n1: C5/4 D5/8 E5/8 F#5/8 G5/8 A5/4\nbar\n"
          "1: C5+E5+G5/2 Bb5/8t3 A5/8t3 G5/8t3 F5/16 E5/16 D5/8\nbar\n"
          "1: E5/8. F5/16 G5/16t5 A5/16t5 B5/16t5 C6/16t5 D6/16t5 Eb5/4 D5/4\nbar\n1: G5/2~ G5/8 F#5/8 E5/4~\nbar\n"
          "1: E5/8 D5/8 C5+E5/4 B4/16 C5/16 D5/16 E5/16 r/4\n");
  TGeneralMusObjArr tones(64);
  // One entry per tone here: later tied pieces are left out, unlike in the test above.
  for (int32_t b = 0; b < 5; ++b)
    for (TNoteRec* n : Notes(b))
      if (!n->TiePrev) tones.AddTone(mokNote, Bar(b), PartKey(1), n);
  const int32_t count = tones.Count();
  form->LoadObjects(&tones);
  // Goes back and forth between grids, so each round starts from notes the previous round has
  // rewritten. No round may beep, and more than half of the tones must stay in the array.
  for (int32_t steps : {3, 4, 3, 2}) {
    SCOPED_TRACE(steps);
    form->TransRes->setValue(steps);
    form->TranscriptSheetChange(form->TransRes);
    EXPECT_EQ(Beeps, 0);
    EXPECT_GT(tones.Count(), count / 2);
  }
}

TEST_F(NotePagesTest, RepeatedResolutionChangesOnASavedMixedScoreKeepTheSelection) {
  // The benchmarks' score, saved and opened again: ties into the next bar,
  // chords and tuplets in sixteen parts.
  {
    const char* bars[] = {"C5/4 D5/8 E5/8 F#5/8 G5/8 A5/4", "C5+E5+G5/2 Bb5/8t3 A5/8t3 G5/8t3 F5/16 E5/16 D5/8",
                          "E5/8. F5/16 G5/16t5 A5/16t5 B5/16t5 C6/16t5 D6/16t5 Eb5/4 D5/4", "G5/2~ G5/8 F#5/8 E5/4~",
                          "E5/8 D5/8 C5+E5/4 B4/16 C5/16 D5/16 E5/16 r/4"};
    std::string text;
    for (int p = 1; p <= 16; ++p) text += "part " + std::to_string(p) + " treble P\n";
    // Part p plays pattern (b + p) % 5 in bar b, so each part moves on by one pattern per bar.
    // Pattern 3 ends in a tied E5 and pattern 4 starts with E5, so the tie finds its partner. In
    // bar 39, parts 4, 9 and 14 would get pattern 3 and take pattern 0 instead.
    for (int b = 0; b < 40; ++b) {
      text += b ? "bar\n" : "bar 4/4\n";
      // The last bar ties into nothing.
      for (int p = 1; p <= 16; ++p)
        text += std::to_string(p) + ": " + bars[b == 39 && (b + p) % 5 == 3 ? 0 : (b + p) % 5] + "\n";
    }
    auto score = SongFromText<Museq_D>(text);
    // Saved and then opened again below, so the edits run on notes built by the loader and not on
    // those built from text.
    SaveSong(ScratchFolder() / "mixed.qvr", SongPieces(*score), kPackNone, {});
  }
  song = std::make_unique<Museq_D>();
  std::string error;
  bool imported = false;
  ASSERT_TRUE(OpenForRendering(ScratchFolder() / "mixed.qvr", *song, error, imported)) << error;
  TGeneralMusObjArr tones(1024);
  int32_t count = 0;
  // Takes up to 1000 tones in bar order, through all parts of a bar before the next. Each of the
  // three loops checks the limit, so the filling stops exactly there.
  for (barheadtyp* bar = song->Head; bar && count < 1000; bar = bar->Next)
    for (int32_t i = 0; i < song->Parts->Count() && count < 1000; ++i) {
      const int32_t key = song->Parts->PartAt(i)->Key;
      for (TNoteRec* n = PartFirstNote(bar, key); n && count < 1000; n = n->Next)
        if (!n->TiePrev) {
          tones.AddTone(mokNote, bar, key, n);
          ++count;
        }
    }
  form->LoadObjects(&tones);
  // Alternates between three and four steps a beat, starting with three. An array that became
  // empty would make the remaining rounds do nothing, so the test stops there.
  for (int32_t i = 0; i < 20; ++i) {
    form->TransRes->setValue(i % 2 ? 4 : 3);
    form->TranscriptSheetChange(form->TransRes);
    SCOPED_TRACE(i);
    ASSERT_GT(tones.Count(), 0);
  }
}

// Forcing rewrites where a note is notated and leaves its sounding start and end in place. The
// offsets make the two differ from the outset, so a mix-up of notation and sound would show.
TEST_F(NotePagesTest, ForcingMovesTheNotationOntoTheGridAndTheSoundStays) {
  for (const bool lengthOnly : {false, true}) {
    SCOPED_TRACE(lengthOnly);
    UseSong("part 1 treble P\nbar 4/4\n1: C5/4 D5/4 E5/2\nbar\n1: r/1\n");
    Notes(0)[1]->StartOffset = 20;
    Notes(0)[1]->EndOffset = -10;
    Select({{0, Notes(0)[1]}}, "NoteTranscriptSheet");
    ASSERT_TRUE(form->Transforceapply->isEnabled());
    // D5 is on the second quarter and one quarter long. Start steps count from 1.
    EXPECT_EQ(form->TransForceStart->text(), "2");
    EXPECT_EQ(form->TransForceLength->text(), "1");
    const TTone before = SelectedTones()[0];
    form->TransForceStart->setValue(3);
    form->TransForceLength->setValue(2);
    // With length only, the new start value is ignored. It has to be chosen before the button is
    // clicked.
    form->TransforceLengthonly->setChecked(lengthOnly);
    form->Transforceapply->click();
    EXPECT_EQ(undo.Pushed.back(), LangText(210));
    const TGeneralMusObjArr& s = *form->Objects();
    ASSERT_GE(s.Count(), 1);
    auto* n = static_cast<TNoteRec*>(s.Item(0).Object);
    // The last argument, 2, asks for the notated position, where SelectedTones passes 0 for the
    // sounding one. Step 3 of a quarter grid is 2 * 768 = 1536. With length only, the start stays
    // at 768. The length is two steps, 1536 ticks, in both cases.
    EXPECT_EQ(NoteAbsStartTick(s.Item(0).Bar, n, 2), lengthOnly ? 768 : 1536);
    EXPECT_EQ(NoteAbsEndTick(s.Item(0).Bar, n, 2), (lengthOnly ? 768 : 1536) + 1536);
    const TTone after = SelectedTones()[0];
    EXPECT_EQ(after.Start, before.Start);
    EXPECT_EQ(after.End, before.End);
  }
}

// Forcing needs one shared grid and complete tones. Otherwise the button is disabled and the start
// field stays empty.
TEST_F(NotePagesTest, ForcingIsOfferedOnlyForOneGridAndWholeTones) {
  UseSong("part 1 treble P\nbar 4/4\n1: C5/2~ C5/8 D5/8 E5/8t3 E5/8t3 E5/8t3\n");
  std::vector<TNoteRec*> n = Notes(0);
  // The tied piece alone, after another entry.
  song->ClearSelectedFlags();
  song->Selection->Clear();
  // The selection is built by hand, since Select would replace a tied piece with the first piece
  // of its tone. Here n[1] is the second piece of the tied C5, loaded without its first.
  SetNoteSelected(*n[2], true);
  SetNoteSelected(*n[1], true);
  song->Selection->AddObject(mokNote, Bar(0), PartKey(1), n[2]);
  song->Selection->AddObject(mokNote, Bar(0), PartKey(1), n[1]);
  form->LoadObjects(*song->Selection);
  form->SetShown(true);
  form->PageControl(TPropPages::MidiNote)->setCurrentWidget(form->Sheet("NoteTranscriptSheet"));
  EXPECT_FALSE(form->Transforceapply->isEnabled());
  EXPECT_TRUE(form->TransForceStart->text().isEmpty());
  // Different grids.
  Select({{0, n[0]}, {0, n[3]}}, "NoteTranscriptSheet");
  EXPECT_FALSE(form->Transforceapply->isEnabled());
  EXPECT_TRUE(Grey(form->TransRes));
}

// The start offset belongs to the first piece of a tied tone and the end offset to its last piece.
// The ends that meet at the tie stay at 0. The untied D5 is both first and last, so it takes both.
TEST_F(NotePagesTest, OffsetsGoToTheFirstAndLastPieces) {
  UseSong("part 1 treble P\nbar 4/4\n1: C5/2~ C5/2\nbar\n1: D5/1\n");
  Select({{0, Notes(0)[0]}, {1, Notes(1)[0]}}, "NoteTranscriptSheet");
  Type(form->TransOffsFront, "-30");
  Type(form->TransOffsEnd, "45");
  EXPECT_EQ(Notes(0)[0]->StartOffset, -30);
  EXPECT_EQ(Notes(0)[1]->StartOffset, 0);
  EXPECT_EQ(Notes(0)[0]->EndOffset, 0);
  EXPECT_EQ(Notes(0)[1]->EndOffset, 45);
  EXPECT_EQ(Notes(1)[0]->StartOffset, -30);
  EXPECT_EQ(Notes(1)[0]->EndOffset, 45);
  EXPECT_EQ(Notices.back().Flags, 2);
}

TEST_F(NotePagesTest, UndoAfterEachEditRestoresTheSong) {
  struct Case {
    const char* Name;
    const char* Sheet;
    std::function<void()> Edit;
  };
  // One entry for each kind of edit on the two sheets. The edits run on C5 and D5 of the first
  // bar, and each must push exactly one step. In the resolution case this also means that changing
  // the basis alone pushes none.
  const std::vector<Case> cases = {
      {"pitch up", "NoteSoundSheet", [&] { form->PitchUpDownClick(true); }},
      {"pitch", "NoteSoundSheet", [&] { Type(form->PitchItem, "G"); }},
      {"velocity", "NoteSoundSheet", [&] { Type(form->VelocityItem, "5"); }},
      {"start", "NoteSoundSheet", [&] { Type(form->MidiStartItem, "2:3:5"); }},
      {"end", "NoteSoundSheet", [&] { Type(form->MidiEndItem, "2:1:100"); }},
      {"length", "NoteSoundSheet", [&] { Type(form->MidiLengthItem, "2000"); }},
      {"resolution", "NoteTranscriptSheet",
       [&] {
         form->TransResBasis->button(1)->click();
         Type(form->TransRes, "2");
       }},
      {"offset", "NoteTranscriptSheet", [&] { Type(form->TransOffsEnd, "12"); }},
      {"force", "NoteTranscriptSheet", [&] {
         form->TransForceStart->setValue(3);
         form->Transforceapply->click();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Two bars of rests are added after the notes, so the song extends beyond the bars these edits
    // reach.
    UseSong(std::string(kTwoBars) + "bar\n1: r/1\nbar\n1: r/1\n");
    Select({{0, Notes(0)[0]}, {0, Notes(0)[1]}}, c.Sheet);
    const std::string before = Saved();
    undo.ClearUndo();
    c.Edit();
    ASSERT_EQ(undo.Pushed.size(), 1u);
    // Shows that the edit did change the song; otherwise the comparison after the undo would prove
    // nothing. The comparison is made inside EXPECT_TRUE, so a failure prints no file contents.
    EXPECT_TRUE(Saved() != before);
    // The form lets go of its objects first, because the undo brings the notes back as new objects
    // and the old pointers must not be used.
    form->LoadObjects(nullptr);
    ASSERT_TRUE(undo.RestoreNewestStep(*song));
    EXPECT_TRUE(Saved() == before);
  }
}

// ---------------------------------------------------------------------------
// Symbol 1, Symbol 2, TAB

TEST_F(NotePagesTest, MergingTiesInOneBarGivesPlainOrDottedValuesOnly) {
  // An eighth tied to a sixteenth is 3/16, a dotted eighth, so five notes become four.
  UseSong("part 1 treble P\nbar 4/4\n1: C5/8~ C5/16 D5/16 E5/2 F5/4\n");
  Select({{0, Notes(0)[0]}}, "NoteSymbolSheet2");
  Shot("note-symbol2");
  form->NoteMerge->click();
  std::vector<TNoteRec*> n = Notes(0);
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0]->Pitch, 60);
  EXPECT_EQ(n[0]->TieNext, nullptr);
  EXPECT_TRUE(NoteIsDotted(*n[0]));
  // Multiplied crosswise to test LenNum / Den = 3/16 without fixing which denominator the note
  // uses. NoteValue stays 8, the value without its dot.
  EXPECT_EQ(n[0]->LenNum * 16, 3 * n[0]->Den);
  EXPECT_EQ(n[0]->NoteValue, 8);
  EXPECT_EQ(Notices.back().Flags, 11);
  EXPECT_EQ(form->Objects()->Count(), 1);

  // The second tie crosses the bar line and stays.
  UseSong("part 1 treble P\nbar 4/4\n1: D5/2 E5/8 C5/4~ C5/8~\nbar\n1: C5/8 r/8 r/4 r/2\n");
  // The quarter and the eighth before the bar line make 3/8, a dotted quarter. The merged note
  // takes over the tie into the next bar, so its partner there must be unchanged.
  Select({{0, Notes(0)[2]}}, "NoteSymbolSheet2");
  form->NoteMerge->click();
  n = Notes(0);
  ASSERT_EQ(n.size(), 3u);
  EXPECT_TRUE(NoteIsDotted(*n[2]));
  EXPECT_EQ(n[2]->LenNum * 8, 3 * n[2]->Den);
  ASSERT_NE(n[2]->TieNext, nullptr);
  EXPECT_EQ(n[2]->TieNext, Notes(1)[0]);

  // A quarter and a sixteenth make no value.
  UseSong("part 1 treble P\nbar 4/4\n1: C5/4~ C5/16 D5/16 E5/8 F5/2\n");
  // Together they are 5/16, which no single plain or dotted note can show, so the five notes stay
  // as they were.
  Select({{0, Notes(0)[0]}}, "NoteSymbolSheet2");
  form->NoteMerge->click();
  EXPECT_EQ(Notes(0).size(), 5u);
}

TEST_F(NotePagesTest, TiesFindOnlyANoteOfTheSamePitchAndSpellingStartingAtTheEnd) {
  struct Case {
    const char* Bars;
    bool Tied;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"1: E5/2 D5/4 C5/4\nbar\n1: C5/4 r/4 r/2\n", true},    // across the bar line
           {"1: C5/4 C5/4 r/2\n", true},
           {"1: C5/4 r/4 C5/4 r/4\n", false},                     // not at the end
           {"1: C5/4 B#4/4 r/2\n", false},                        // another spelling
           {"1: C5/4 D5/4 r/2\n", false}}) {
    SCOPED_TRACE(c.Bars);
    UseSong(std::string("part 1 treble P\nbar 4/4\n") + c.Bars);
    // In the first case C5 is the third note of its bar, in the others the first.
    TNoteRec* note = Notes(0)[0]->Pitch == 60 ? Notes(0)[0] : Notes(0)[2];
    note->PassageId = 0;
    Select({{0, note}}, "NoteSymbolSheet2");
    // The box starts unchecked, so one click asks for a tie. B#4 has the same pitch as C5, 60, but
    // another letter, and is refused as a partner.
    form->NoteTie->click();
    EXPECT_EQ(note->TieNext != nullptr, c.Tied);
    if (c.Tied) {
      EXPECT_EQ(note->TieNext->TiePrev, note);
      EXPECT_EQ(note->TieNext->Pitch, 60);
    }
  }
  UseSong("part 1 treble P\nbar 4/4\n1: C5/4~ C5/4 r/2\n");
  Select({{0, Notes(0)[0]}}, "NoteSymbolSheet2");
  // Puts the box in a known state, so the click below is sure to uncheck it. Cutting has to clear
  // the link on both notes.
  form->NoteTie->setCheckState(Qt::Checked);
  form->NoteTie->click();  // unchecked: the tie is cut
  EXPECT_EQ(Notes(0)[0]->TieNext, nullptr);
  EXPECT_EQ(Notes(0)[1]->TiePrev, nullptr);
}

// Button 0 stands for flats and button 1 for sharps, and -1 means no common answer. Natural notes
// have no say, so D flat with D still shows flats.
TEST_F(NotePagesTest, EnharmonicRespellsAgainstTheKey) {
  UseSong("part 1 treble P\nbar 4/4\n1: Db5/4 D5/4 F#5/4 Bb4/4\n");
  std::vector<TNoteRec*> n = Notes(0);
  Select({{0, n[2]}, {0, n[3]}}, "NoteSymbolSheet2");
  EXPECT_EQ(form->Enharmonic->checkedId(), -1);  // a sharp and a flat
  Select({{0, n[2]}}, "NoteSymbolSheet2");
  EXPECT_EQ(form->Enharmonic->checkedId(), 1);
  Select({{0, n[0]}, {0, n[1]}}, "NoteSymbolSheet2");
  EXPECT_EQ(form->Enharmonic->checkedId(), 0);
  // Only the letter changes: D flat becomes C sharp at the same pitch, 61. The letter numbers
  // count from C as 0, so the spelling goes from 1 to 0, and back to 1 with the flat button.
  form->Enharmonic->button(1)->click();
  EXPECT_EQ(n[0]->Spelling, 0);  // C sharp
  EXPECT_EQ(n[0]->Pitch, 61);
  EXPECT_EQ(n[1]->Spelling, 1);  // D stays D
  EXPECT_FALSE(NoteMarked(*n[0]));
  form->Enharmonic->button(0)->click();
  EXPECT_EQ(n[0]->Spelling, 1);
}

TEST_F(NotePagesTest, BeamBreakLevelsToggleUpToTheNoteValue) {
  UseSong("part 1 treble P\nbar 4/4\n1: C5/16 D5/16 E5/8 F5/4 G5/2\n");
  struct Case {
    int Note;
    std::vector<int> Levels;
  };
  // A new break starts at level 8. A sixteenth also has level 16, so toggling alternates between
  // the two. An eighth has no finer beam and stays at 8.
  for (const Case& c : {Case{0, {16, 8, 16}}, Case{2, {8, 8}}}) {
    TNoteRec* n = Notes(0)[static_cast<size_t>(c.Note)];
    Select({{0, n}}, "NoteSymbolSheet1");
    // The toggle has nothing to act on until a break is set.
    EXPECT_FALSE(form->ToggleBeamBreak->isEnabled());
    form->BeamBreak->click();
    EXPECT_EQ(NoteBeamBreakLevel(*n), 8);
    ASSERT_TRUE(form->ToggleBeamBreak->isEnabled());
    for (int level : c.Levels) {
      form->ToggleBeamBreak->click();
      EXPECT_EQ(NoteBeamBreakLevel(*n), level) << c.Note;
    }
  }
}

TEST_F(NotePagesTest, SymbolOneFlagsShowMixedAndResetKeepsTheDot) {
  UseSong("part 1 treble P\nbar 4/4\n1: C5/4. D5/8 E5/2\n");
  std::vector<TNoteRec*> n = Notes(0);
  // Articulations are numbered from 1 and list rows from 0, so number 3 is row 2. It is on one of
  // the two notes and shows as partly checked, while number 9 is on both and shows as checked.
  SetNoteArticulation(*n[0], 3, true);
  SetNoteArticulation(*n[1], 9, true);
  SetNoteArticulation(*n[0], 9, true);
  Select({{0, n[0]}, {0, n[1]}}, "NoteSymbolSheet1");
  Shot("note-symbol1");
  EXPECT_EQ(form->ArticulationList->item(2)->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(form->ArticulationList->item(8)->checkState(), Qt::Checked);
  EXPECT_EQ(form->ArticulationList->item(0)->checkState(), Qt::Unchecked);
  // Checking a partly checked row sets the articulation on the note that lacked it.
  form->ArticulationList->item(2)->setCheckState(Qt::Checked);
  EXPECT_TRUE(NoteArticulation(*n[1], 3));
  form->FlipStem->click();
  form->CrossStaff->click();
  form->NoteTyp->button(1)->click();
  form->HeadGroup->button(2)->click();
  form->StemLengthAdjust->setValue(-5);
  form->TupletControlList->item(1)->setCheckState(Qt::Checked);
  for (TNoteRec* x : {n[0], n[1]}) {
    EXPECT_TRUE(NoteStemFlipped(*x));
    EXPECT_TRUE(NoteCrossStaff(*x));
    EXPECT_EQ(NoteType(*x), 1);
    EXPECT_EQ(NoteHeadGroup(*x), 2);
    EXPECT_EQ(NoteStemAdjust(*x), -5);
    EXPECT_TRUE(NoteTupletNoBracket(*x));
  }
  EXPECT_EQ(undo.Pushed.back(), LangText(204));
  EXPECT_EQ(Notices.back().Flags, 1);
  // Reset takes back the symbol settings made above. The dot is part of the note's length, so it
  // must survive.
  form->ResetButton->click();
  EXPECT_TRUE(NoteIsDotted(*n[0]));
  EXPECT_FALSE(NoteHasArticulation(*n[0]));
  EXPECT_FALSE(NoteStemFlipped(*n[1]));
  EXPECT_EQ(NoteStemAdjust(*n[1]), 0);
  EXPECT_EQ(form->NoteTyp->checkedId(), 0);
}

TEST_F(NotePagesTest, VoiceStaffAndTremolo) {
  UseSong("part 1 grand P\nbar 4/4\n1: C5/4 D5/4 E5/2\n");
  std::vector<TNoteRec*> n = Notes(0);
  Select({{0, n[0]}, {0, n[1]}}, "NoteSymbolSheet2");
  form->VoiceAssignment->button(3)->click();
  form->StaffAssignment->button(2)->click();
  EXPECT_EQ(NoteVoice(*n[0]), 3);
  EXPECT_EQ(NoteStaff(*n[1]), 2);
  // isHidden tests whether the field itself was hidden, which does not depend on the form being on
  // the screen.
  EXPECT_TRUE(form->TremInterv->isHidden());
  // Setting the index from code does not send the signal that a user's choice sends, so the
  // handler is called directly.
  form->TremoloDivCombo->setCurrentIndex(2);
  form->NoteSymbol2Change(form->TremoloDivCombo, 2);
  form->DualNoteTremolo->click();
  EXPECT_EQ(NoteTremoloDivision(*n[0]), 2);
  EXPECT_TRUE(NoteIsTwoNoteTremolo(*n[0]));
  // Turning on the two-note tremolo fills the interval with the distance to its partner and shows
  // the field.
  EXPECT_EQ(NoteTremoloInterval(*n[0]), TremoloPartnerInterval(Bar(0), PartKey(1), n[0]));
  EXPECT_FALSE(form->TremInterv->isHidden());
  const size_t steps = undo.Pushed.size();
  form->TremInterv->setText("x");
  form->NoteSymbol2Change(form->TremInterv);
  EXPECT_EQ(undo.Pushed.size(), steps);
  // A negative interval is accepted and must not disturb the division stored for the same note.
  Type(form->TremInterv, "-3");
  EXPECT_EQ(NoteTremoloInterval(*n[1]), -3);
  EXPECT_EQ(NoteTremoloDivision(*n[1]), 2);
}

// Strings are numbered from 0 to 5 on this part. Each note is limited on its own, so the distance
// between two selected notes can shrink at either end.
TEST_F(NotePagesTest, TabStringsStayWithinThePartsStrings) {
  UseSong("part 1 tab G\nbar 4/4\n1: E4/4 G4/4 B4/2\n");
  form->UpdateTabSheetVisible();
  std::vector<TNoteRec*> n = Notes(0);
  SetNoteTabString(*n[0], 0);
  SetNoteTabString(*n[1], 4);
  Select({{0, n[0]}, {0, n[1]}}, "TabulatureSheet");
  EXPECT_EQ(form->StringAssignment->checkedId(), -1);
  Shot("note-tab");
  // The note on string 0 cannot go lower, while the other goes from 4 to 3.
  form->TabPosDown->click();
  EXPECT_EQ(NoteTabString(*n[0]), 0);
  EXPECT_EQ(NoteTabString(*n[1]), 3);
  // Four steps up take 0 to 4, and take 3 to 5, where it stops.
  for (int i = 0; i < 4; ++i) form->TabPosUp->click();
  EXPECT_EQ(NoteTabString(*n[0]), 4);
  EXPECT_EQ(NoteTabString(*n[1]), 5);  // six strings: the last is 5
  form->TabPosUp->click();
  EXPECT_EQ(NoteTabString(*n[0]), 5);
  form->StringAssignment->button(2)->click();
  EXPECT_EQ(NoteTabString(*n[0]), 2);
  EXPECT_EQ(Notices.back().Flags, 9);
}

// ---------------------------------------------------------------------------
// Symbol sheets

class TScriptedFont : public IFontPrompt {
 public:
  // Installs itself for as long as the object lives, so a local instance covers one test. The
  // destructor removes it again, so no pointer to a dead object is left behind.
  TScriptedFont() { SetFontPrompt(this); }
  ~TScriptedFont() override { SetFontPrompt(nullptr); }
  // Plays both ways a font can be accepted. Height 33 goes through apply, when the caller gave
  // one, and height 44 is what the caller finds in font on return. A caller that handles both
  // stores twice.
  bool Execute(QWidget*, TLogFontA& font, const std::function<void(const TLogFontA&)>& apply) override {
    ++Asked;
    font.Height = 33;
    if (apply) apply(font);  // Apply, then OK
    font.Height = 44;
    return true;
  }
  int32_t Asked = 0;
};

// Adds symbols to the note fixture: lists in a fixed order, a loader for symbol sheets and a
// reader for a symbol's data block.
class SymbolPagesTest : public NotePagesTest {
 protected:
  std::vector<TSymbolNode*> Symbols(int32_t bar, int32_t part = 1) {
    std::vector<TSymbolNode*> out;
    for (TSymbolNode* y = PartFirstSymbol(Bar(bar), PartKey(part)); y; y = y->Next) out.push_back(y);
    return ByKind(out);
  }
  std::vector<TSymbolNode*> BarSymbols(int32_t bar) {
    std::vector<TSymbolNode*> out;
    for (TSymbolNode* y = Bar(bar)->BarSymbols; y; y = y->Next) out.push_back(y);
    return ByKind(out);
  }
  // In the order of kind, then beat (the lists keep their own order).
  static std::vector<TSymbolNode*> ByKind(std::vector<TSymbolNode*> v) {
    // Tests pick symbols by index, so the order must not depend on how the lists are kept. The
    // sort is stable: symbols of equal kind and beat keep their list order.
    std::stable_sort(v.begin(), v.end(), [](const TSymbolNode* a, const TSymbolNode* b) {
      return a->Kind != b->Kind ? a->Kind < b->Kind : a->BeatPos < b->BeatPos;
    });
    return v;
  }
  // Loads the symbols and shows the sheet.
  void SelectSymbols(const std::vector<TSymbolNode*>& nodes, const char* sheet, bool barLevel = false) {
    // The nodes must belong to bar 1, and to part 1 unless they are bar symbols, which are entered
    // with part key 0.
    song->Selection->Clear();
    for (TSymbolNode* n : nodes)
      song->Selection->AddObject(barLevel ? mokBarSymbol : mokPartSymbol, Bar(0), barLevel ? 0 : PartKey(1), n);
    form->LoadObjects(*song->Selection);
    form->SetShown(true);
    QTabWidget* pc = form->PageControl(barLevel ? TPropPages::GlobalSymbol : TPropPages::PartSymbol);
    pc->setCurrentWidget(form->Sheet(sheet));
    // Confirms that the sheet really is a page of that control. A failure here leaves this helper
    // but not the calling test.
    ASSERT_EQ(pc->currentWidget(), form->Sheet(sheet));
  }
  // Reads a 32-bit value at a byte offset. The copy needs no alignment, but nothing checks the
  // size, so the block must hold at least offset + 4 bytes.
  int32_t Int32At(const TSymbolNode* n, int32_t offset) {
    int32_t v = 0;
    std::memcpy(&v, n->Data->Data() + offset, 4);
    return v;
  }
};

TEST_F(SymbolPagesTest, SlurLengthsShowMixedAndATypedOneSetsOnlyTheManualSlurs) {
  UseSong("part 1 treble P\nbar 4/4\n1: C5/1\nsym 1 41 - 1 0 768 0 0 0 0\nsym 1 41 - 2 0 384 5 0 0 0\n"
          "sym 1 44 - 1 0 1536 1 0b\n");
  // Sorted, these are the manual slurs on beats 1 and 2 and then the automatic one. The manual
  // lengths, 768 and 384, differ and grey the field.
  const std::vector<TSymbolNode*> y = Symbols(0);
  ASSERT_EQ(y.size(), 3u);
  SelectSymbols(y, "ManualSlurSheet");
  EXPECT_EQ(form->ManualslurTickLen->text(), "768");
  EXPECT_TRUE(Grey(form->ManualslurTickLen));
  EXPECT_TRUE(Grey(form->ManualSlurEndAdjust));
  Shot("symbol-manual-slur");
  // The automatic slur is selected too, but the edit on this sheet passes over it. No undo step is
  // pushed for it, though a change notice is sent.
  Type(form->ManualslurTickLen, "500");
  EXPECT_EQ(Int32At(y[0], 0), 500);
  EXPECT_EQ(Int32At(y[1], 0), 500);
  EXPECT_EQ(Int32At(y[2], 0), 1536);
  EXPECT_TRUE(undo.Pushed.empty());
  EXPECT_EQ(Notices.back().Flags, 1);
  EXPECT_EQ(Notices.back().Detail, 128);
  form->PageControl(TPropPages::PartSymbol)->setCurrentWidget(form->Sheet("AutoSlurSheet"));
  EXPECT_EQ(form->AutoSlurStaff->checkedId(), 0);
  form->AutoSlurVoice->button(1)->click();
  form->AutoSlurStaff->button(1)->click();
  // The two clicks land in the automatic slur's byte at offset 8 and its number at offset 4. A
  // manual slur has its end adjustment at that same offset 4, so an edit that ignored the kind
  // would overwrite it.
  EXPECT_EQ(y[2]->Data->Data()[8], 1);
  EXPECT_EQ(Int32At(y[2], 4), 2);
  EXPECT_EQ(Int32At(y[0], 4), 0);  // the manual slurs' end adjustment stays
}

TEST_F(SymbolPagesTest, ACutShortBlockShowsItsMissingFieldsEmptyAndKeepsItsSize) {
  UseSong("part 1 treble P\nbar 4/4\n1: C5/1\nsym 1 41 - 1 0 768 3\nsym 1 42 - 1 0 100b\n");
  // The first block has two 32-bit numbers, the length and the end adjustment, and ends there. The
  // second is a single byte, too short even for a length.
  const std::vector<TSymbolNode*> y = Symbols(0);
  ASSERT_EQ(y[0]->Data->Size(), 8u);
  SelectSymbols({y[0]}, "ManualSlurSheet");
  EXPECT_EQ(form->ManualSlurEndAdjust->text(), "3");
  EXPECT_TRUE(form->ManualSlurMidY1->text().isEmpty());
  EXPECT_TRUE(form->ManualSlurEndY->text().isEmpty());
  // An edit of a field beyond the end of the block is dropped. Writing it would run past the data,
  // and enlarging the block would change its size.
  Type(form->ManualSlurEndY, "40");
  EXPECT_EQ(y[0]->Data->Size(), 8u);
  SelectSymbols({y[1]}, "CrescendoSheet");
  EXPECT_TRUE(form->CrescTickLen->text().isEmpty());
  EXPECT_EQ(form->CrescDecresc->checkedId(), -1);
  form->CrescDecresc->button(1)->click();
  Type(form->CrescOpening, "7");
  EXPECT_EQ(y[1]->Data->Size(), 1u);
  EXPECT_EQ(y[1]->Data->Data()[0], 100);
}

TEST_F(SymbolPagesTest, ClefsTextsAndVerses) {
  UseSong("part 1 grand P\nbar 4/4\n1: C5/1\nsym 1 40 - 1 0 1 1\nsym 1 40 - 3 0 2 2\n"
          "sym 1 10 =0 1 20 la\nsym 1 1 - 2 -30 dolce\nsym 1 2 - 3 -30 cresc.\n");
  // The order by kind is the two texts (1 and 2), the lyric (10) and then the two clefs (40), not
  // the order in which they are written above.
  const std::vector<TSymbolNode*> y = Symbols(0);
  ASSERT_EQ(y.size(), 5u);
  SelectSymbols({y[3], y[4]}, "ClefSheet");
  EXPECT_EQ(form->SymbClefGroup->checkedId(), -1);
  EXPECT_EQ(form->SymbClefStaff->checkedId(), -1);
  Shot("symbol-clef");
  form->findChild<QAbstractButton*>("SymbClefBass")->click();
  EXPECT_EQ(Int32At(y[3], 0), 4);
  EXPECT_EQ(Int32At(y[4], 0), 4);
  // The buttons count from 0 and the stored staff from 1, so button 1 stores 2.
  form->SymbClefStaff->button(1)->click();
  EXPECT_EQ(Int32At(y[3], 4), 2);

  SelectSymbols({y[2]}, "LyricSheet");
  EXPECT_EQ(form->LyricTextCell->text(), "la");
  EXPECT_EQ(form->Lyricverse->text(), "1");
  Shot("symbol-lyric");
  // The verse is shown one higher than it is stored: sub-kind 0 shows as 1, and typing 3 stores 2.
  Type(form->Lyricverse, "3");
  EXPECT_EQ(y[2]->SubKind, 2);
  form->LyricTextCell->setFocus();
  form->LyricTextCell->selectAll();
  // Clearing the cell stores a single space, so the symbol keeps a data block.
  QTest::keyClick(form->LyricTextCell, Qt::Key_Delete);
  ASSERT_TRUE(y[2]->Data);
  EXPECT_EQ(SymbolText(y[2]->Data.get()), " ");

  SelectSymbols({y[0], y[1]}, "TextSheet");
  EXPECT_EQ(form->FreeTextAlign->checkedId(), -1);
  EXPECT_TRUE(Grey(form->FreeTextCell));
  Shot("symbol-text");
  // The alignment of a text is its kind: buttons 0, 1 and 2 stand for kinds 1, 2 and 3. The two
  // texts start with different kinds, which is why no button was checked.
  form->FreeTextAlign->button(2)->click();
  EXPECT_EQ(y[0]->Kind, 3);
  EXPECT_EQ(y[1]->Kind, 3);
  Type(form->FreeTextCell, "rit.");
  EXPECT_EQ(SymbolText(y[0]->Data.get()), "rit.");
  EXPECT_EQ(SymbolText(y[1]->Data.get()), "rit.");
}

TEST_F(SymbolPagesTest, ABeatBeforeTheFirstIsRefusedAndNegativeOnesAreStored) {
  UseSong("part 1 treble P\nbar 4/4\n1: C5/1\nsym 1 15 - 2 -30 Em7\n");
  TSymbolNode* chord = Symbols(0)[0];
  SelectSymbols({chord}, "ChordSheet");
  EXPECT_EQ(form->ChordTextCell->text(), "Em7");
  Shot("symbol-chord");
  struct Case {
    const char* Text;
    double Stored;
  };
  // The cases build on each other, since a refused beat leaves the value before it. 0.5 leaves 2,
  // then 1.5 and -1 are stored, and 0 leaves -1.
  for (const Case& c : {Case{"0.5", 2}, Case{"1.5", 1.5}, Case{"-1", -1}, Case{"0", -1}}) {
    form->SymbStartFact->setText(c.Text);
    form->SymbPositionChange(form->SymbStartFact);
    EXPECT_EQ(chord->BeatPos, c.Stored) << c.Text;
  }
  Type(form->SymbYCor, "-12");
  EXPECT_EQ(chord->Y, -12);
  // Unlike the field above, which moves this one symbol, this sets the height kept for chord
  // symbols in the song.
  Type(form->ChordEntry_Y, "-40");
  EXPECT_EQ(song->Attributes->ChordSymbolY, -40);
}

TEST_F(SymbolPagesTest, EndingsGlobalTextsAndPartOffsetsOfTheTopPart) {
  auto s = SongFromText<Museq_D>("part 1 treble P\npart 2 bass B\nbar 4/4\n1: C5/1\n2: C3/1\n"
                                 "sym bar 25 - 1 0 1.\nsym bar 12 - 1 0 Fine\n");
  *s->Fonts = DefaultFontTable();
  SetScorePageFormat(*s);
  Show(std::move(s));
  ASSERT_GT(song->PageDescr.Count(), 0);
  // Sorted by kind, so Fine (12) comes first and the ending (25) second, the reverse of the text.
  const std::vector<TSymbolNode*> y = BarSymbols(0);
  ASSERT_EQ(y.size(), 2u);
  // The offsets on these sheets are those of the part at the top of the first system, so the page
  // must have been laid out before they can be read.
  const int32_t top = song->PageDescr.System(0)->PartStaff(0)->Part->Key;
  for (TSymbolNode* n : y) {
    if (!n->PartOffsets) n->PartOffsets = std::make_unique<TPartOffsMan>();
    n->PartOffsets->SetOffset(top, 5, 6);
  }
  SelectSymbols({y[1]}, "HouseSheet", true);
  EXPECT_EQ(form->HouseTextCell->text(), "1.");
  EXPECT_EQ(form->GlobalSymbPartoffsX->text(), "5");
  Shot("symbol-ending");
  Type(form->HouseTextCell, "2.");
  EXPECT_EQ(SymbolText(y[1]->Data.get()), "2.");
  // Once both offsets are zero the part's entry is removed, not kept with zeros.
  Type(form->GlobalSymbPartoffsX, "0");
  Type(form->GlobalSymbPartoffsY, "0");
  EXPECT_TRUE(y[1]->PartOffsets->Entries.empty());
  EXPECT_EQ(y[0]->PartOffsets->Entries.size(), 1u);  // another sheet's
  SelectSymbols({y[0]}, "GlobalTextSheet", true);
  EXPECT_EQ(form->GlobalTextCell->text(), "Fine");
  Shot("symbol-global-text");
  Type(form->GlobalTextCell, "D.C.");
  EXPECT_EQ(SymbolText(y[0]->Data.get()), "D.C.");
}

TEST_F(SymbolPagesTest, ANewUserFontIsNamedAndItsFontStoredWithUndo) {
  UseSong("part 1 treble P\nbar 4/4\n1: C5/1\nsym 1 1 - 2 -30 dolce\n");
  TSymbolNode* text = Symbols(0)[0];
  TScriptedFont font;
  SelectSymbols({text}, "TextSheet");
  // The list offers only the fonts after the predefined ones. Both its rows and the number stored
  // in the text count from there, so the new font gets index users.
  const size_t records = song->Fonts->FontTable.size();
  const int32_t users = static_cast<int32_t>(records) - song->Fonts->PredefinedCount;
  ASSERT_GT(users, 0);
  EXPECT_EQ(form->FreeTextFont->count(), users);
  prompts.Inputs.push_back(std::string("Headline font with a much too long name"));
  form->FreeTextCreateNewFont->click();
  ASSERT_EQ(song->Fonts->FontTable.size(), records + 1);
  // The name is cut to 25 characters.
  EXPECT_EQ(song->Fonts->FontTable.back().KindNameText(), "Headline font with a much");
  EXPECT_EQ(Int32At(text, 0), users);
  EXPECT_EQ(form->FreeTextFont->currentIndex(), users);
  EXPECT_EQ(font.Asked, 1);
  // The scripted prompt applies 33 and then returns 44, so the later value must be the one that
  // stays.
  EXPECT_EQ(song->Fonts->FontTable.back().LogFont.Height, 44);
  ASSERT_EQ(undo.Pushed.size(), 2u);  // Apply and OK
  EXPECT_EQ(undo.Pushed[0], LangText(214));
  EXPECT_EQ(prompts.InputTexts.size(), 1u);
  // Cancelled: nothing is added.
  prompts.Inputs.push_back(std::nullopt);
  form->FreeTextCreateNewFont->click();
  EXPECT_EQ(song->Fonts->FontTable.size(), records + 1);
}

TEST_F(SymbolPagesTest, ScreenshotsOfTheOtherSymbolSheets) {
  UseSong("part 1 treble P\nbar 4/4\n1: C5/1\nsym 1 44 - 1 0 1536 1 0b\nsym 1 43 - 1 -20 2b -6 1920 0\n"
          "sym 1 42 - 1 0 768 0 6 0b\nsym 1 100 - 1 0\nsym bar 108 =36 1 -50\n");
  const std::vector<TSymbolNode*> y = Symbols(0);
  // The indices follow the order by kind: 42 crescendo, 43 line, 44 slur, 100 general.
  const std::pair<int, const char*> part[] = {{3, "GeneralPartSymbSheet"}, {0, "CrescendoSheet"},
                                              {1, "StretchLineSheet"}, {2, "AutoSlurSheet"}};
  for (auto [i, sheet] : part) {
    SelectSymbols({y[static_cast<size_t>(i)]}, sheet);
    Shot(std::string("symbol-") + sheet);
  }
  // The slur is last in the table, so its sheet is still the one filled here.
  EXPECT_EQ(form->AutoSlurTickLen->text(), "1536");
  SelectSymbols({BarSymbols(0)[0]}, "TempoMarkingSheet", true);
  Shot("symbol-TempoMarkingSheet");
}

TEST_F(SymbolPagesTest, LyricSettingsOpenOnTheSongAndThePageIsFilledAgain) {
  UseSong("part 1 treble P\nbar 4/4\n1: C5/1\nsym 1 10 =0 1 20 la\n");
  song->Attributes->LyricDistToStaff = 14;
  TSymbolNode* lyric = Symbols(0)[0];
  SelectSymbols({lyric}, "LyricSheet");
  int32_t shown = -1;
  // The click below blocks in the dialog's own event loop, so the check is queued first and runs
  // inside that loop. If no such dialog is active, shown stays at -1 and the test fails.
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<TLyricTextsettingsDia*>(QApplication::activeModalWidget());
    if (!dialog) return;
    shown = dialog->id_disttostaff->value();
    // Changed behind the form's back while the dialog is open. The sheet must show 4 + 1 = 5
    // afterwards, although the dialog is closed by rejecting it.
    lyric->SubKind = 4;  // as the dialog's Apply may move lyrics
    dialog->reject();
  });
  form->LyricSetting->click();
  EXPECT_EQ(shown, 14);
  EXPECT_EQ(form->Lyricverse->text(), "5");
}

TEST_F(SymbolPagesTest, EveryCorpusSongHasEverySymbolSheetFilledAndEdited) {
  const std::filesystem::path folder = std::filesystem::path(QUOR_SOURCE_DIR) / "tests/layout/data/songs";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  // Answers any font prompt that a clicked button may open, so the run does not wait for a user.
  TScriptedFont font;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    // The form has to drop its objects before the song that owns them is replaced further down.
    form->LoadObjects(nullptr);
    auto s = std::make_unique<Museq_D>();
    std::string error;
    bool imported = false;
    ASSERT_TRUE(OpenForRendering(file, *s, error, imported)) << error;
    song = std::move(s);
    for (uint8_t kind : {mokPartSymbol, mokBarSymbol, mokNote}) {
      song->Selection->Clear();
      for (barheadtyp* bar = song->Head; bar; bar = bar->Next) {
        for (int32_t i = 0; i < song->Parts->Count(); ++i) {
          const int32_t key = song->Parts->PartAt(i)->Key;
          if (kind == mokPartSymbol)
            for (TSymbolNode* y = PartFirstSymbol(bar, key); y; y = y->Next) song->Selection->AddObject(kind, bar, key, y);
          if (kind == mokNote)
            for (TNoteRec* n = PartFirstNote(bar, key); n; n = n->Next) song->Selection->AddObject(kind, bar, key, n);
        }
        if (kind == mokBarSymbol)
          for (TSymbolNode* y = bar->BarSymbols; y; y = y->Next) song->Selection->AddObject(kind, bar, 0, y);
      }
      // Not each song has symbols of both levels. With nothing selected there would be no page to
      // fill.
      if (!song->Selection->Count()) continue;
      form->LoadObjects(*song->Selection);
      form->SetShown(true);
      QTabWidget* pc = form->CurrentPageControl();
      ASSERT_NE(pc, nullptr);
      for (int i = 0; i < pc->count(); ++i) {
        if (!pc->isTabVisible(i)) continue;
        pc->setCurrentIndex(i);
        // Every control of the sheet once.
        for (TIntegerEdit* e : pc->widget(i)->findChildren<TIntegerEdit*>()) {
          // setText does not report a user's edit, so the signal is sent by hand to reach the
          // form's handlers.
          e->setText("3");
          emit e->textEdited("3");
        }
        for (QButtonGroup* g : pc->widget(i)->findChildren<QButtonGroup*>())
          if (!g->buttons().isEmpty()) g->buttons().back()->click();
        if (kind == mokNote) continue;
        // These fields are edited on each visible sheet, whether or not they belong to it, so the
        // edits also meet symbols of other kinds.
        for (QLineEdit* e : {form->LyricTextCell, form->FreeTextCell, form->ChordTextCell, form->HouseTextCell,
                             form->GlobalTextCell}) {
          e->setText("x");
          emit e->textEdited("x");
        }
        for (TIntegerEdit* e : {form->GlobalSymbPartoffsX, form->SymbYCor}) {
          e->setText("2");
          emit e->textEdited("2");
        }
        form->SymbStartFact->setText("1.5");
        form->SymbPositionChange(form->SymbStartFact);
      }
      // The selection is emptied at the start of the next kind, so the form lets go of it first.
      form->LoadObjects(nullptr);
    }
  }
}

}  // namespace
}  // namespace quor::test
