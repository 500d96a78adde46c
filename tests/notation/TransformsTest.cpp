// The note and controller transform dialogs on built songs: transposition
// with keys and chord symbols, velocities, quantize, durations, clock
// shift and the controller transforms, their refusals and their undo.
#include <QComboBox>
#include <QCheckBox>
#include <QRadioButton>

#include <optional>

#include "files/SaveAndLoad.h"
#include "files/UndoStuff.h"
#include "notation/ControllerTransDias.h"
#include "notation/NotationFixture.h"
#include "notation/TransformDias.h"
#include "song/BarMath.h"
#include "song/IniValManager.h"
#include "song/NoteNameStyle.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "support/ScratchFolder.h"
#include "widgets/ArrangeState.h"
#include "widgets/MyEdits.h"

namespace quor::test {
namespace {

// The arrange state as the dialogs see it: rows are the parts in order.
class TFakeArrange : public IArrangeState {
 public:
  Museq_D* Song() const override { return song; }
  // No gate is offered, so the dialogs have to work without one.
  TCrossOverGate* Gate() const override { return nullptr; }
  std::optional<TMarkRect> BarSelectRange() const override { return rect; }
  int32_t PartOfRow(int32_t row) const override {
    // -1 stands for a row without a part; RowOfPart answers a key it can't find in the same way.
    return row >= 0 && row < song->Parts->Count() ? song->Parts->PartAt(row)->Key : -1;
  }
  int32_t RowOfPart(int32_t part) const override {
    for (int32_t i = 0; i < song->Parts->Count(); ++i)
      if (song->Parts->PartAt(i)->Key == part) return i;
    return -1;
  }
  // Not owned. Load points it at each new song, so a test must load before it applies a transform.
  Museq_D* song = nullptr;
  // Empty means no bar range is marked, and the transforms then go by the selection.
  std::optional<TMarkRect> rect;
};

// One tone as it sounds: absolute start, length, pitch, velocity.
struct TTone {
  // Counted from the start of the song. A quarter is 768 ticks, so the second 4/4 bar starts at
  // 3072.
  int64_t Start;
  int32_t Length;
  int32_t Pitch;
  int32_t Velocity;
  bool operator==(const TTone&) const = default;
};
std::ostream& operator<<(std::ostream& o, const TTone& t) {
  return o << "{" << t.Start << ", " << t.Length << ", " << t.Pitch << ", " << t.Velocity << "}";
}

// What the song's Changed callback was told, without the set of parts.
struct TNotice {
  uint8_t Kind;
  int32_t Flags;
  bool operator==(const TNotice&) const = default;
};

// Gives every test a real undo stack on disk, both transform dialogs and a record of the change
// notices. The usual order is Load, then single notes changed by hand, then one of the helpers
// that fill in a dialog and press Apply. Results are read as sounding tones, as note fields or as
// the bytes of the saved song.
class TransformsTest : public NotationTest {
 protected:
  void SetUp() override {
    NotationTest::SetUp();
    // A global that decides how the seventh step is named. The chord texts expected here need 0,
    // so the old value is kept for TearDown.
    savedStyle_ = SeventhStepFormat;
    SeventhStepFormat = 0;
    folder_ = ScratchFolder() / "undo-transforms";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    stack.SetUndoDir(folder_);
    SetUndoStack(&stack);
    dialog = std::make_unique<TTransformDialogs>();
    controllers = std::make_unique<TControllerTransDialogs>();
    // The dialogs keep the address of arrange, which has no song yet; Load supplies it before
    // anything is applied.
    dialog->SetCommon(&arrange);
    controllers->SetCommon(&arrange);
  }
  void TearDown() override {
    // The stack is detached and the dialogs are destroyed while the song and the rest of the base
    // fixture still exist.
    SetUndoStack(nullptr);
    SeventhStepFormat = savedStyle_;
    dialog.reset();
    controllers.reset();
    NotationTest::TearDown();
  }

  // The song of the text with every note selected (the dialogs then work
  // on the selection), an eighth-note ruler grid.
  void Load(const std::string& text) {
    song = SongFromText<Museq_D>(text);
    song->RecalcTiming();
    if (!song->Selection) song->Selection = std::make_unique<TGeneralMusObjArr>(32);
    // Eight steps in a 4/4 bar of 3072 ticks put a grid point every 384 ticks.
    song->GridSteps = 8;
    song->GridNumerator = song->GridDenominator = 4;
    arrange.song = song.get();
    // Records each notice, so a test can check that a transform reports once, or not at all when
    // it is refused.
    song->Callbacks.Changed = [this](const TBigSet&, uint8_t kind, int32_t flags) { Notices.push_back({kind, flags}); };
    SelectAll();
  }
  // Sets the flags on the notes of all parts, drum parts included, but doesn't touch the song's
  // Selection array.
  void SelectAll(bool on = true) {
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
      for (TPartBarSlot& slot : bar->PartSlots)
        for (TNoteRec* n : ListOf(slot.FirstNote)) SetNoteSelected(*n, on);
  }
  // The saved song without the note selection (an undo step leaves
  // nothing selected).
  std::vector<uint8_t> UnselectedImage() {
    // Remembers which notes were selected, so that the flags can be put back after the image is
    // taken and the song is left as it was found.
    std::vector<TNoteRec*> selected;
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
      for (TPartBarSlot& slot : bar->PartSlots)
        for (TNoteRec* n : ListOf(slot.FirstNote))
          if (NoteSelected(*n)) selected.push_back(n);
    SelectAll(false);
    std::vector<uint8_t> image = Image();
    for (TNoteRec* n : selected) SetNoteSelected(*n, true);
    return image;
  }
  // Turns the tests' part numbers, which start at 1, into the song's keys, and hides the function
  // of the same name outside the class.
  int32_t PartKey(int32_t n) { return song->Parts->PartAt(n - 1)->Key; }
  std::vector<TTone> Tones(int32_t part = 1) {
    std::vector<TTone> out;
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
      for (TNoteRec* n : ListOf(PartFirstNote(bar, PartKey(part)))) {
        // A tied continuation isn't a tone of its own; its ticks are already in the length of the
        // tone's first piece.
        if (n->TiePrev) continue;
        int32_t nominal = 0;
        out.push_back({NoteAbsStartTick(bar, n, 1), song->ToneLengthTicks(bar, n, nominal), n->Pitch, n->Velocity});
      }
    return out;
  }
  // Counts from 0 along the bar's note list and gives null when the bar has fewer notes.
  TNoteRec* Note(int32_t bar, int32_t part = 1, int32_t index = 0) {
    TNoteRec* n = PartFirstNote(song->BarByIndex(bar), PartKey(part));
    for (int32_t i = 0; n && i < index; ++i) n = n->Next;
    return n;
  }
  // Writes the whole song unpacked into memory. Equal bytes show that nothing saved has changed,
  // without comparing field by field.
  std::vector<uint8_t> Image() {
    TMemoryStream s;
    TSaveResult r;
    WriteSong(s, SongPieces(*song), kPackNone, {}, r);
    return s.TakeBytes();
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& m : prompts.Messages) out.push_back(m.Text);
    return out;
  }
  // The texts of the part's chord symbols, bar by bar.
  std::vector<std::string> ChordTexts(int32_t part = 1) {
    std::vector<std::string> out;
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
      for (TSymbolNode* s : ListOf(bar->PartSlots[static_cast<size_t>(PartKey(part))].FirstSymbol))
        if (s->Kind == 15) out.push_back(SymbolText(s->Data.get()));
    return out;
  }
  std::vector<int32_t> Keys(int32_t part = 1) {
    std::vector<int32_t> out;
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
      out.push_back(bar->Keys ? KeyOfPart(*bar->Keys, PartKey(part)) : 0);
    return out;
  }
  // The number goes in as given and the direction comes from the radio button, so moving down
  // normally takes a positive n. A refused transposition leaves a different number in the box.
  void Transpose(int32_t n, bool down, QRadioButton* keys) {
    dialog->Trans_NumSemitones->setValue(n);
    (down ? dialog->Trans_Down : dialog->Trans_Up)->setChecked(true);
    keys->setChecked(true);
    dialog->TransposeApplyClick();
  }
  // Writes every quantize setting on each call, so nothing carries over from an earlier one.
  void Quantize(int32_t percentage, bool ruler, int32_t offset8 = 0, bool endpoints = false) {
    dialog->QuantPercentage->setValue(percentage);
    (ruler ? dialog->QuantRuler : dialog->QuantNotation)->setChecked(true);
    dialog->QuantOffset8->setValue(offset8);
    dialog->QuantIncludeEndpoints->setChecked(endpoints);
    dialog->Quantize_ApplyClick();
  }
  // box has to be the one that belongs to which, because choosing a radio button disables the
  // other boxes.
  void Duration(QRadioButton* which, TIntegerEdit* box, int32_t value) {
    which->setChecked(true);
    box->setValue(value);
    dialog->Duration_ApplyClick();
  }
  void ClockShift(int32_t ticks, bool newNotation = false) {
    dialog->ClockShift_ticks->setValue(ticks);
    dialog->ClockShift_newnotation->setChecked(newNotation);
    dialog->ClockShift_ApplyClick();
  }

  std::filesystem::path folder_;
  TUndoStack stack;
  TFakeArrange arrange;
  // Declared after stack and arrange, so the dialogs are destroyed before the objects they refer
  // to.
  std::unique_ptr<TTransformDialogs> dialog;
  std::unique_ptr<TControllerTransDialogs> controllers;
  std::vector<TNotice> Notices;
  int32_t savedStyle_ = 0;
};

// ---- Spelling and keys -----------------------------------------------------------

TEST(TransformSpelling, KeysFollowTheTranspositionAndDownPrefersFlats) {
  // Keys count sharps as positive and flats as negative, and n is in semitones.
  struct Case {
    int32_t key, n, expected;
  };
  // C up 1 is D flat with five flats, not C sharp with seven sharps. Six sharps and six flats
  // sound alike, so the direction decides: 6 up gives 6, 6 down gives -6, and B down 5 also gives
  // -6. Whole octaves drop out: 127 is ten octaves and 7 semitones, so C goes to G, key 1.
  for (const Case& c : std::vector<Case>{{0, 1, -5},  {0, 6, 6},   {0, -6, -6}, {0, 2, 2},  {0, -1, 5},
                                         {0, 12, 0},  {0, -12, 0}, {-5, 1, 2},  {5, -5, -6}, {6, 1, 1},
                                         {0, 127, 1}, {3, -127, 2}})
    EXPECT_EQ(TransposedKey(c.key, c.n), c.expected) << c.key << " by " << c.n;
}

TEST(TransformSpelling, ChordSymbolsKeepTheirTextAndRespellRootAndBass) {
  const int32_t saved = SeventhStepFormat;
  // This test has no fixture, so it sets the naming style itself and puts the old one back at the
  // end.
  SeventhStepFormat = 0;
  struct Case {
    std::string text;
    int32_t n, oldKey, newKey;
    std::string expected;
  };
  // Only the root and one note name after the first slash change. The 9 in "C6/9" is no note, the
  // second slash in "C/E/G" leaves its G alone, "N.C." has no root, and "F#m/" keeps its empty
  // bass.
  for (const Case& c : std::vector<Case>{{"C/E", 2, 0, 2, "D/F#"},
                                         {"C/E", -1, 0, 5, "B/D#"},
                                         {"C6/9", 2, 0, 2, "D6/9"},
                                         {"Cmaj7", 1, 0, -5, "Dbmaj7"},
                                         {"Am7/G", 3, 0, -3, "Cm7/Bb"},
                                         {"C/E/G", 2, 0, 2, "D/F#/G"},
                                         {"F#m/", 1, 2, -3, "Gm/"},
                                         {"N.C.", 2, 0, 2, "N.C."},
                                         {"", 2, 0, 2, ""}})
    EXPECT_EQ(RespellChordText(c.text, c.n, c.oldKey, c.newKey), c.expected) << c.text << " by " << c.n;
  // In this style B natural is written H and B flat is written B, so C down 1 gives "H" and C down
  // 2 gives "B".
  SeventhStepFormat = 1;
  EXPECT_EQ(RespellChordText("C/E", -1, 0, 5), "H/D#");
  EXPECT_EQ(RespellChordText("C", -2, 0, -2), "B");
  SeventhStepFormat = saved;
}

// ---- Transposition ---------------------------------------------------------------

TEST_F(TransformsTest, TranspositionOutOfRangeIsRefusedWithTheAllowedAmount) {
  // The two pitches limit both directions: 115 can rise 4 to reach 119, and 3 can fall 3 to reach
  // 0.
  Load("part 1 treble P\nbar 4/4\n1: n115/4 n3/4 r/2\n");
  const auto before = Image();
  Transpose(7, false, dialog->Trans_KeyKeep);
  // The refusal replaces the 7 by the largest amount that fits, 119 - 115 = 4.
  EXPECT_EQ(dialog->Trans_NumSemitones->value(), 4);
  Transpose(5, true, dialog->Trans_KeyKeep);
  EXPECT_EQ(dialog->Trans_NumSemitones->value(), 3);
  EXPECT_EQ(Messages(), (std::vector<std::string>{LangText(149), LangText(149)}));
  EXPECT_EQ(Image(), before);
  // Exactly the offered amount goes through, so the limit itself is allowed.
  Transpose(4, false, dialog->Trans_KeyKeep);
  EXPECT_EQ(Tones()[0].Pitch, 119);
  EXPECT_EQ(Tones()[1].Pitch, 7);
}

TEST_F(TransformsTest, KeysAndChordSymbolsFollowTheKeyOption) {
  const std::string text =
      "part 1 treble P\npart 2 drum D\nbar 4/4 key 0\n1: C5/4 E5/4 G5/2\n2: n38/1\n"
      "sym 1 15 - 1 -30 C/E\nbar\n1: C5/1\n";
  struct Case {
    int32_t n;
    bool down;
    int option;  // 0 keep, 1 selected range, 2 whole parts
    bool firstBarOnly;
    std::vector<int32_t> keys;
    std::vector<std::string> chords;
  };
  // With keys kept, the chord text stays "C/E" although the notes move. With the range option and
  // only the first bar marked, the second bar stays in key 0; with whole parts both bars become 2,
  // although only the first is marked.
  for (const Case& c : std::vector<Case>{{1, false, 1, false, {-5, -5}, {"Db/F"}},
                                         {6, false, 1, false, {6, 6}, {"F#/A#"}},
                                         {6, true, 1, false, {-6, -6}, {"Gb/Bb"}},
                                         {2, false, 1, false, {2, 2}, {"D/F#"}},
                                         {1, true, 1, false, {5, 5}, {"B/D#"}},
                                         {2, false, 0, false, {0, 0}, {"C/E"}},
                                         {2, false, 1, true, {2, 0}, {"D/F#"}},
                                         {2, false, 2, true, {2, 2}, {"D/F#"}}}) {
    // Loaded afresh for each row, so every transposition starts from key 0 and C5.
    Load(text);
    Notices.clear();
    if (c.firstBarOnly) arrange.rect = TMarkRect{0, 0, 0, 1};
    // In the order of Case::option.
    QRadioButton* option[] = {dialog->Trans_KeyKeep, dialog->Trans_KeyRange, dialog->Trans_KeyWhole};
    Transpose(c.n, c.down, option[c.option]);
    arrange.rect.reset();
    SCOPED_TRACE(std::to_string(c.n) + (c.down ? " down" : " up") + " option " + std::to_string(c.option));
    EXPECT_EQ(Keys(), c.keys);
    EXPECT_EQ(ChordTexts(), c.chords);
    const int32_t n = c.down ? -c.n : c.n;
    // C5 is pitch 60, so 6 down gives 54.
    EXPECT_EQ(Tones()[0].Pitch, 60 + n);
    EXPECT_EQ(Tones(2)[0].Pitch, 38) << "drum notes stay";
    EXPECT_NE(Note(0)->Spelling, 255) << "notes are respelled";
    // Notes, keys and chord symbols may all change, yet the song is told just once.
    EXPECT_EQ(Notices, (std::vector<TNotice>{{11, 0x90}}));
  }
}

TEST_F(TransformsTest, TiedPiecesMoveOnceAndTwoStaffNotesArePinned) {
  Load("part 1 grand P\nbar 4/4\n1: C5/2 C4/2~\nbar\n1: C4/2 r/2\n");
  // The tied continuation in the second bar is no longer selected, but it belongs to a tone whose
  // first piece is, so it has to move along, and only once.
  SetNoteSelected(*Note(1), false);  // only the tone's first piece collected
  Transpose(12, false, dialog->Trans_KeyKeep);
  // C5 goes from 60 to 72 and C4 from 48 to 60. The tied tone keeps its 1536 + 1536 = 3072 ticks.
  EXPECT_EQ(Tones(), (std::vector<TTone>{{0, 1536, 72, 100}, {1536, 3072, 60, 100}}));
  // C5 was at 60 before and is on staff 1. The low note is at 60 now and still belongs to staff 2,
  // so the new pitch can't be what decides.
  EXPECT_EQ(NoteStaff(*Note(0)), 1);
  EXPECT_EQ(NoteStaff(*Note(0, 1, 1)), 2) << "pinned by the pitch before transposing (48)";
  EXPECT_EQ(NoteStaff(*Note(1)), 2) << "the whole tie chain";
}

// ---- Velocities -------------------------------------------------------------------

TEST_F(TransformsTest, LevelShiftAndItsRefusals) {
  struct Case {
    int32_t v;
    bool percent;
    std::vector<int32_t> result;  // empty: refused
    int32_t box;
  };
  // The velocities are 100 and 60. Up 20 % gives 120 and 72. Up 50 % would need 150, so it is
  // refused and the box offers 27, which takes 100 to exactly 127. Down 100 % is accepted and
  // stops at 1, as a velocity of 0 isn't used. Down 70 units is refused and the box offers -60,
  // the size of the lower velocity.
  for (const Case& c : std::vector<Case>{{20, true, {120, 72}, 20},
                                         {50, true, {}, 27},
                                         {-100, true, {1, 1}, -100},
                                         {27, false, {127, 87}, 27},
                                         {30, false, {}, 27},
                                         {-70, false, {}, -60}}) {
    Load("part 1 treble P\nbar 4/4\n1: C5/2 D5/2\n");
    // Set after Load, which gives the notes a velocity of 100.
    Note(0)->Velocity = 100;
    Note(0, 1, 1)->Velocity = 60;
    prompts.Messages.clear();
    Notices.clear();
    dialog->Veloc_levelunits->setValue(c.v);
    dialog->Veloc_LevelByPercentage->setChecked(c.percent);
    dialog->Veloc_levelshiftApplyClick();
    SCOPED_TRACE(std::to_string(c.v) + (c.percent ? " %" : " units"));
    EXPECT_EQ(dialog->Veloc_levelunits->value(), c.box);
    if (c.result.empty()) {
      // A refusal gives one message, leaves the velocities as they were and sends no notice.
      EXPECT_EQ(Messages(), std::vector<std::string>{LangText(102)});
      EXPECT_EQ(Tones()[0].Velocity, 100);
      EXPECT_TRUE(Notices.empty());
    } else {
      EXPECT_EQ(Tones()[0].Velocity, c.result[0]);
      EXPECT_EQ(Tones()[1].Velocity, c.result[1]);
      EXPECT_EQ(Notices, (std::vector<TNotice>{{10, 16}}));
    }
  }
}

TEST_F(TransformsTest, CompressAndExpandWorkTowardsEachPartsMean) {
  Load("part 1 treble P\npart 2 treble Q\nbar 4/4\n1: C5/2 D5/2~\n2: C5/2 D5/2\nbar\n1: D5/4 r/2.\n");
  Note(0)->Velocity = 40;
  // Every piece of the tied tone gets the same velocity, as they sound as one.
  for (TNoteRec* p = Note(0, 1, 1); p; p = p->TieNext) p->Velocity = 100;
  Note(0, 2)->Velocity = 10;
  Note(0, 2, 1)->Velocity = 20;
  // Part 1 has the mean (40 + 100) / 2 = 70, and half the distance gives 55 and 85. The tied tone
  // counts once; counted twice the mean would be 80. Part 2 works from its own mean of 15.
  dialog->Veloc_CompExpFactor->setValue(0.5L);
  dialog->Veloc_CompExpApplyClick();
  EXPECT_EQ(Note(0)->Velocity, 55);
  EXPECT_EQ(Note(0, 1, 1)->Velocity, 85);
  EXPECT_EQ(Note(1)->Velocity, 85) << "the tie's second piece";
  EXPECT_EQ(Note(0, 2)->Velocity, 12);  // round(15 - 2.5), ties to even
  EXPECT_EQ(Note(0, 2, 1)->Velocity, 18);
  EXPECT_EQ(Notices, (std::vector<TNotice>{{10, 16}}));
  // Ten times the distance from 70 would give -80 and 220, which stop at 1 and 127 without a
  // refusal.
  dialog->Veloc_CompExpFactor->setValue(10);
  dialog->Veloc_CompExpApplyClick();
  EXPECT_EQ(Note(0)->Velocity, 1);
  EXPECT_EQ(Note(0, 1, 1)->Velocity, 127);
}

// ---- Quantize -----------------------------------------------------------------

TEST_F(TransformsTest, QuantizeOnTheRulerGrid) {
  struct Case {
    int32_t percentage, offset8, tick;
    int64_t expected;
  };
  // Tick 400 is nearest to the grid point 384, and 50 % goes half the way, to 392. An offset of
  // 100 moves only the off-beat points: 384 becomes 512, two thirds of a quarter, while 760 still
  // goes to 768. Tick 3100 goes to 3072, the start of the second bar.
  for (const Case& c : std::vector<Case>{{100, 0, 400, 384},
                                         {100, 100, 400, 512},
                                         {100, 100, 760, 768},
                                         {50, 0, 400, 392},
                                         {0, 0, 400, 400},
                                         {100, 0, 3100, 3072}}) {
    Load("part 1 treble P\nbar 4/4\n1: C5/4 r/2.\nbar\n1: r/1\n");
    // Both ends move together, so the quarter sounds from tick but keeps its 768 ticks.
    Note(0)->StartOffset = Note(0)->EndOffset = c.tick;
    Quantize(c.percentage, true, c.offset8);
    SCOPED_TRACE(std::to_string(c.percentage) + "% of " + std::to_string(c.tick));
    const std::vector<TTone> tones = Tones();
    // The next line reads the first tone, so the test must stop here if there is none.
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0], (TTone{c.expected, 768, 60, 100}));
    ASSERT_EQ(song->Selection->Count(), 1) << "the new tone is the selection";
    EXPECT_TRUE(NoteSelected(*static_cast<TNoteRec*>(song->Selection->Item(0).Object)));
  }
}

TEST_F(TransformsTest, QuantizeWithEndPoints) {
  Load("part 1 treble P\nbar 4/4\n1: C5/4 D5/16 r/16 r/8 r/2\n");
  // The quarter sounds from 10 to 768 + 30 = 798. Its start goes to 0 and its end to the grid
  // point 768, less 2.
  Note(0)->StartOffset = 10;
  Note(0)->EndOffset = 30;
  // The sixteenth runs from 768 to 960. Its end is drawn back to 768 as well, which would leave no
  // length, so it gets the minimum of 1 tick.
  Quantize(100, true, 0, true);
  EXPECT_EQ(Tones(), (std::vector<TTone>{{0, 766, 60, 100}, {768, 1, 62, 100}}))
      << "ends 2 ticks before the grid point, at least 1 tick long";
}

TEST_F(TransformsTest, QuantizeTowardsTheNotationChangesOnlyOffsets) {
  Load("part 1 treble P\nbar 4/4\n1: C5/8 D5/8 r/2.\n");
  Note(0)->StartOffset = 40;
  Note(0, 1, 1)->StartOffset = -50;
  Note(0, 1, 1)->EndOffset = -50;
  // At 0 % nothing moves, even with the off-beat offset at its full 100.
  Quantize(0, false, 100);
  EXPECT_EQ(Note(0)->StartOffset, 40);
  EXPECT_EQ(Note(0, 1, 1)->StartOffset, -50);
  Quantize(100, false, 100);
  EXPECT_EQ(Note(0)->StartOffset, 0);
  // The start moved 40 earlier, so the end does too: 384 - 40 = 344 ticks, as before.
  EXPECT_EQ(Note(0)->EndOffset, -40) << "the length stays";
  // The second eighth is written at 384 and its triplet place is 512, hence 128.
  EXPECT_EQ(Note(0, 1, 1)->StartOffset, 128) << "the off-beat eighth takes the triplet place";
  EXPECT_EQ(Note(0, 1, 1)->EndOffset, 128);
  EXPECT_FALSE(NoteMarked(*Note(0)));
  Note(0)->EndOffset = 100;
  // With end points included the end goes to its written place too. With the offset back at 0 the
  // second eighth returns to its own written start.
  Quantize(100, false, 0, true);
  EXPECT_EQ(Note(0)->EndOffset, 0);
  EXPECT_EQ(Note(0, 1, 1)->StartOffset, 0);
}

// A transform's new notes are the selection; when the old selection array
// named every selected object and only tones the transform made anew, the
// song knows the new array does too, so that the next clear reads the
// array alone. Any other selected object keeps the clear a walk of the song.
TEST_F(TransformsTest, ClearingATransformsSelectionLeavesNothingSelected) {
  struct Case {
    const char* name;
    bool symbolToo, rectOfFirstBar, toneStays;
    bool listed;
  };
  for (const Case& c : std::vector<Case>{{"the selected notes", false, false, false, true},
                                         {"a selected chord symbol besides", true, false, false, false},
                                         {"a selected note outside the rectangle", false, true, false, false},
                                         {"a tone the song cannot hold", false, false, true, false}}) {
    SCOPED_TRACE(c.name);
    Load("part 1 treble P\nbar 4/4\n1: C5/4 E5/8 G5/8 r/2\nsym 1 15 - 1 -30 C/E\nbar\n1: D5/2 r/2\n");
    // Puts the notes 10 ticks off the grid, so that quantizing has something to move.
    for (int32_t i = 0; i < 3; ++i) Note(0, 1, i)->StartOffset = 10;
    TSymbolNode* symbol = PartFirstSymbol(song->Head, PartKey(1));
    ASSERT_NE(symbol, nullptr);
    if (c.symbolToo) SetSymbolSelected(*symbol, true);
    // Only the first bar is marked, so the selected D5 in the second bar takes no part in the
    // transform.
    if (c.rectOfFirstBar) arrange.rect = TMarkRect{0, 0, 0, 0};
    // Load and the lines above set only flags. The array has to be rebuilt from them, or it
    // wouldn't count as listing the whole selection.
    song->RebuildSelection();
    ASSERT_TRUE(song->SelectionListed());
    if (c.toneStays)
      Duration(dialog->Dur_ChangeByTicks, dialog->Dur_changeticks, INT32_MAX);
    else
      Quantize(100, true);
    arrange.rect.reset();
    EXPECT_EQ(song->SelectionListed(), c.listed);
    song->ClearSelection();
    // Checks the flags on the objects themselves, since an object missing from the array is
    // exactly what a clear by the array would leave selected.
    for (barheadtyp* bar = song->Head; bar; bar = bar->Next) {
      for (TNoteRec* n : ListOf(PartFirstNote(bar, PartKey(1)))) EXPECT_FALSE(NoteSelected(*n));
      for (TSymbolNode* s : ListOf(PartFirstSymbol(bar, PartKey(1)))) EXPECT_FALSE(SymbolSelected(*s));
    }
  }
}

// ---- Durations -------------------------------------------------------------------

TEST_F(TransformsTest, DurationOperations) {
  struct Case {
    int op;  // 0 % of current, 1 % of notated, 2 set ticks, 3 change by ticks
    int32_t value;
    int32_t expected;
    bool notationStays;
  };
  // The quarter is written as 768 ticks and sounds for 800, so 50 % is 400 of the current length
  // but 384 of the notated one. Results of 0 or less become 1 tick. An expected 0 marks the change
  // that can't be carried out.
  for (const Case& c : std::vector<Case>{{0, 50, 400, false},
                                         {0, 0, 1, false},
                                         {1, 50, 384, true},
                                         {1, 0, 1, true},
                                         {2, 1536, 1536, false},
                                         {2, -5, 1, false},
                                         {3, -100, 700, false},
                                         {3, INT32_MAX, 0, false}}) {
    Load("part 1 treble P\nbar 4/4\n1: C5/4 r/2.\n");
    Note(0)->EndOffset = 32;  // sounds 800 ticks
    // Both arrays follow the order of Case::op, so one index picks the button and its box.
    QRadioButton* radio[] = {dialog->Dur_SetPercentOfCurrent, dialog->Dur_SetPercentOfNotated, dialog->Dur_Setticks,
                             dialog->Dur_ChangeByTicks};
    TIntegerEdit* box[] = {dialog->Dur_percentofcurrent, dialog->Dur_percentofnotated, dialog->Dur_Ticks,
                           dialog->Dur_changeticks};
    Duration(radio[c.op], box[c.op], c.value);
    SCOPED_TRACE(std::to_string(c.op) + ": " + std::to_string(c.value));
    const std::vector<TTone> tones = Tones();
    ASSERT_EQ(tones.size(), 1u);
    if (c.expected == 0) {
      // Longer than the song may grow: the tone stays as it was.
      EXPECT_EQ(tones[0].Length, 800);
      continue;
    }
    EXPECT_EQ(tones[0].Length, c.expected);
    EXPECT_EQ(tones[0].Start, 0);
    // LenNum over Den is the written length; one quarter holds when LenNum * 4 equals Den. Percent
    // of notated changes only how long the note sounds.
    if (c.notationStays) EXPECT_EQ(Note(0)->LenNum * 4, Note(0)->Den) << "the written quarter stays";
    // The mark a transform puts on notes while it works must not stay behind.
    EXPECT_FALSE(NoteMarked(*Note(0)));
  }
}

TEST_F(TransformsTest, DurationDisablesTheOtherBoxes) {
  dialog->Dur_Setticks->setChecked(true);
  EXPECT_TRUE(dialog->Dur_Ticks->isEnabled());
  EXPECT_FALSE(dialog->Dur_percentofcurrent->isEnabled());
  EXPECT_FALSE(dialog->Dur_changeticks->isEnabled());
}

// ---- Clock shift ---------------------------------------------------------------

TEST_F(TransformsTest, ClockShiftRefusalsPutTheLargestShiftIntoTheBox) {
  Load("part 1 treble P\nbar 4/4\n1: C5/4 D5/4 r/2\nbar\n1: r/1\n");
  // Leaves D5 as the only selected note, so its position alone sets the limits.
  SetNoteSelected(*Note(0), false);  // D5 at 768
  // Written at 768 and shifted by 232, it sounds from 1000, so it can go back at most 1000 ticks
  // to the start of the song.
  Note(0, 1, 1)->StartOffset = 232;  // sounds from 1000
  Note(0, 1, 1)->EndOffset = 100;
  const auto before = Image();
  ClockShift(-2000, true);
  EXPECT_EQ(dialog->ClockShift_ticks->value(), -1000);
  // Without new notation the shift goes into the note's offsets. The start offset may reach 1152
  // and is already 232, which leaves 920.
  ClockShift(1500);
  EXPECT_EQ(dialog->ClockShift_ticks->value(), 1152 - 232);
  EXPECT_EQ(Messages(), (std::vector<std::string>{LangText(251), LangText(251)}));
  EXPECT_EQ(Image(), before) << "nothing moved, no mark left";
  // The box still holds the 920 the refusal put there, and applying it again is accepted.
  dialog->ClockShift_ApplyClick();
  EXPECT_EQ(Note(0, 1, 1)->StartOffset, 1152);
  // The end offset takes the same 920, so the length doesn't change.
  EXPECT_EQ(Note(0, 1, 1)->EndOffset, 100 + 920);
  EXPECT_FALSE(NoteMarked(*Note(0, 1, 1)));
  EXPECT_EQ(Notices.back(), (TNotice{10, 0x10}));
}

TEST_F(TransformsTest, ClockShiftWithNewNotation) {
  Load("part 1 treble P\nbar 4/4\n1: C5/4 D5/4 r/2\nbar\n1: r/1\n");
  // A shift with new notation asks for an input first; this is the answer it gets.
  prompts.Inputs = {std::string("4")};
  ClockShift(2500, true);
  // Both tones move by 2500, to 2500 and 768 + 2500 = 3268. The second runs from the first bar
  // into the next and is still counted as one tone.
  EXPECT_EQ(Tones(), (std::vector<TTone>{{2500, 768, 60, 100}, {3268, 768, 62, 100}}));
  EXPECT_TRUE(NoteSelected(*Note(0)));
  EXPECT_EQ(Notices.back().Kind, 12);
  // Cancelled: nothing moves and nothing is told.
  Notices.clear();
  prompts.Inputs = {std::nullopt};
  ClockShift(-100, true);
  EXPECT_TRUE(Notices.empty());
  EXPECT_EQ(Tones()[0].Start, 2500);
}

TEST_F(TransformsTest, ClockShiftWithNothingMarked) {
  Load("part 1 treble P\nbar 4/4\n1: C5/1\n");
  // Removes the only selection, so the shift has no note to work on and says so.
  SetNoteSelected(*Note(0), false);
  ClockShift(100);
  EXPECT_EQ(Messages(), std::vector<std::string>{LangText(252)});
}

// ---- Undo and repeated Apply ------------------------------------------------------

TEST_F(TransformsTest, UndoRestoresTheSongAfterEachTransform) {
  Load("part 1 treble P\nbar 4/4 key 0\n1: C5/4 E5/8 G5/8 r/2\nsym 1 15 - 1 -30 C/E\nbar\n1: C5/1\n");
  // The offset gives quantizing something to move and the lower velocity gives compression a
  // distance from the mean; otherwise those transforms would change nothing.
  Note(0, 1, 1)->StartOffset = 20;
  Note(0)->Velocity = 80;
  // Each entry is applied twice and undone twice, so the next one starts from the same song.
  std::vector<std::function<void()>> transforms = {
      [&] { Transpose(3, false, dialog->Trans_KeyWhole); },
      [&] {
        dialog->Veloc_levelunits->setValue(-10);
        dialog->Veloc_LevelByPercentage->setChecked(false);
        dialog->Veloc_levelshiftApplyClick();
      },
      [&] { dialog->Veloc_CompExpApplyClick(); },
      [&] { Quantize(100, true, 50, true); },
      [&] { Quantize(50, false, 50, true); },
      [&] { Duration(dialog->Dur_SetPercentOfCurrent, dialog->Dur_percentofcurrent, 150); },
      [&] { Duration(dialog->Dur_SetPercentOfNotated, dialog->Dur_percentofnotated, 150); },
      [&] { Duration(dialog->Dur_ChangeByTicks, dialog->Dur_changeticks, 3000); },
      [&] { ClockShift(300); },
  };
  for (size_t i = 0; i < transforms.size(); ++i) {
    SCOPED_TRACE("transform " + std::to_string(i));
    // An undo step leaves nothing selected, so the notes are selected again before each transform.
    SelectAll();
    // Taken without the selection flags, which are part of the saved bytes and would differ after
    // an undo.
    const auto before = UnselectedImage();
    transforms[i]();
    const auto once = UnselectedImage();
    // Makes sure the transform did something; otherwise the undo checks below would prove nothing.
    EXPECT_NE(once, before);
    transforms[i]();  // the second Apply works on the new notes
    // The first restore must lead to the song between the two applications and the second to the
    // one before both, so each Apply has to push its own step.
    ASSERT_TRUE(stack.RestoreNewestStep(*song));
    EXPECT_EQ(UnselectedImage(), once);
    ASSERT_TRUE(stack.RestoreNewestStep(*song));
    EXPECT_EQ(UnselectedImage(), before);
  }
}

// ---- Odd songs -------------------------------------------------------------------

TEST_F(TransformsTest, OddPitchesAndMetersStayInRange) {
  Load("part 1 treble P\nbar 4/4\n1: C5/4 D5/4 E5/4 F5/4\nbar\n1: C5/1\n");
  // The song is given values outside the usual range: a pitch above 127, a velocity of 0, bar
  // denominators that aren't powers of two, and a ruler without steps, which leaves no grid length
  // to divide by.
  Note(0)->Pitch = 200;
  Note(0, 1, 1)->Velocity = 0;
  song->BarByIndex(0)->Denominator = 3;
  song->BarByIndex(1)->Denominator = 255;
  // The bar lengths depend on the denominators just changed.
  song->RecalcTiming();
  song->GridSteps = 0;
  // The -7 goes into the box with Up chosen, so a negative amount is tried as well.
  for (int32_t n : {7, -7, 120}) Transpose(n, false, dialog->Trans_KeyRange);
  dialog->Veloc_levelunits->setValue(100);
  dialog->Veloc_LevelByPercentage->setChecked(true);
  dialog->Veloc_levelshiftApplyClick();
  dialog->Veloc_levelshiftApplyClick();
  dialog->Veloc_CompExpFactor->setValue(10);
  dialog->Veloc_CompExpApplyClick();
  Quantize(100, true, 100, true);
  Quantize(100, false, 100, true);
  Duration(dialog->Dur_SetPercentOfCurrent, dialog->Dur_percentofcurrent, 1000);
  Duration(dialog->Dur_SetPercentOfNotated, dialog->Dur_percentofnotated, 0);
  ClockShift(-20000);
  ClockShift(20000, false);
  for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
    for (TNoteRec* n : ListOf(PartFirstNote(bar, PartKey(1)))) {
      // A pitch that was already too high may stay at 200, but no transform may put a note above
      // 119.
      EXPECT_TRUE(n->Pitch <= 119 || n->Pitch == 200) << int(n->Pitch);
      EXPECT_GE(n->Velocity, 1);
      EXPECT_LE(n->Velocity, 127);
    }
}

// ---- The dialog itself -------------------------------------------------------------

TEST_F(TransformsTest, ShowTransformShowsOnePanelCaptionedAndEscCloses) {
  // Panels, captions and names are all indexed by kind - 1, as kinds start at 1.
  QWidget* panels[] = {dialog->TransposePanel, dialog->QuantizePanel, dialog->VelocityPanel, dialog->DurationPanel,
                       dialog->ClockShiftPanel};
  const int captions[] = {98, 99, 100, 101, 245};
  const char* names[] = {"transform_transpose", "transform_quantize", "transform_velocity", "transform_duration",
                         "transform_clockshift"};
  for (int32_t kind = 1; kind <= 5; ++kind) {
    dialog->ShowTransform(kind);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle().toStdString(), LangText(captions[kind - 1]));
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(panels[i]->isVisible(), i == kind - 1);
    EXPECT_EQ(panels[kind - 1]->pos(), QPoint(2, 2));
    // The panel sits at (2, 2) and the dialog is 4 larger each way, which leaves a border of 2 on
    // every side. The size therefore changes with the kind.
    EXPECT_EQ(dialog->size(), panels[kind - 1]->size() + QSize(4, 4));
    QCoreApplication::processEvents();
    SaveScreenshot(dialog->grab().toImage(), names[kind - 1]);
  }
  QTest::keyClick(dialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  dialog->ShowTransform(2);
  // There is no sixth panel; asking for it hides the dialog that kind 2 has just opened.
  dialog->ShowTransform(6);
  EXPECT_FALSE(dialog->isVisible());
}

// ---- Controller transforms -------------------------------------------------------

class ControllerTransformsTest : public TransformsTest {
 protected:
  // Two parts with two bars of rests, so a test holds just the events it adds and can compare the
  // parts.
  void LoadEvents() { Load("part 1 treble P\npart 2 treble Q\nbar 4/4\n1: r/1\n2: r/1\nbar\n1: r/1\n2: r/1\n"); }
  // Part 0 puts the event at bar level, as tempo events need; other numbers count the parts from
  // 1. The event comes back selected, and the song owns it.
  TBarEventRec* AddEvent(int32_t bar, int32_t part, uint8_t type, int32_t param, int32_t value, int32_t tick = 0) {
    barheadtyp* b = song->BarByIndex(bar);
    std::unique_ptr<TBarEventRec> ev =
        type == kEvTempo ? std::make_unique<TBarEventRec>(MakeTempoEvent(value, tick, 0))
                         : NewBarEvent(type, param, part == 0 ? 0 : PartKey(part), value, 0, tick, 0);
    // Selection is kept twice, as this flag on the event and as an entry in the Selection array
    // below, and both have to agree.
    ev->EventFlags |= 8;  // selected
    // Taken before the event is moved into the bar, so that it can go into the array and back to
    // the test.
    TBarEventRec* raw = ev.get();
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(b, cursor, std::move(ev));
    song->Selection->AddObject(type == kEvTempo ? mokTempoEvent : mokBarEvent, b, raw->Part, raw);
    return raw;
  }
  // Opens the dialog on the kind with the controller chosen and applies.
  void Apply(int32_t kind, int32_t type, int32_t number, double factorOrUnits, bool percent = false) {
    controllers->ShowTransform(kind);
    std::string name = ControlTypes().ControllerName(type, number);
    const int index = controllers->ControlSelectedList->findText(QString::fromStdString(name));
    // If the controller isn't offered, this leaves only the helper, not the test that called it.
    ASSERT_GE(index, 0) << name;
    controllers->ControlSelectedList->setCurrentIndex(index);
    controllers->ByPercentage->setChecked(percent);
    // Called before the amount is written, so that what it sets up for the chosen controller
    // doesn't come after the amount.
    controllers->ControlSelectedListChange();
    // Kind 1 shifts by units or percent, 2 expands and 3 compresses by a factor.
    if (kind == 1) controllers->NumberOfUnits->setValue(static_cast<int32_t>(factorOrUnits));
    if (kind == 2) controllers->ExpandFactor->setValue(factorOrUnits);
    if (kind == 3) controllers->Compressfactor->setValue(factorOrUnits);
    controllers->OkClick();
  }
};

TEST_F(ControllerTransformsTest, CompressAndExpandControllersPerPart) {
  LoadEvents();
  TBarEventRec* a = AddEvent(0, 1, kEvController, 7, 40);
  TBarEventRec* b = AddEvent(1, 1, kEvController, 7, 100);
  TBarEventRec* c = AddEvent(0, 2, kEvController, 7, 10);
  TBarEventRec* d = AddEvent(1, 2, kEvController, 7, 30);
  TBarEventRec* other = AddEvent(1, 2, kEvController, 10, 30);
  // A factor of 2 halves the distance from each part's mean: 40 and 100 around 70 become 55 and
  // 85, and 10 and 30 around 20 become 15 and 25. Controller 10 isn't the chosen one and keeps its
  // 30.
  Apply(3, kEvController, 7, 2);
  EXPECT_EQ(BarEventValue(*a), 55);
  EXPECT_EQ(BarEventValue(*b), 85);
  EXPECT_EQ(BarEventValue(*c), 15);
  EXPECT_EQ(BarEventValue(*d), 25);
  EXPECT_EQ(BarEventValue(*other), 30);
  EXPECT_FALSE(BarEventMarked(*a));
  EXPECT_TRUE(prompts.Questions.empty());
  EXPECT_EQ(Notices.back().Kind, 2);
  // Expanding beyond the range asks; No changes nothing.
  prompts.Answers = {false};
  Apply(2, kEvController, 7, 10);
  // Values in both parts would leave the range, but there is one question for the whole transform.
  EXPECT_EQ(prompts.Questions.size(), 1u);
  EXPECT_EQ(BarEventValue(*a), 55);
  prompts.Answers = {true};
  Apply(2, kEvController, 7, 10);
  // 70 - 150 and 70 + 150 stop at the ends of the range. A controller may go down to 0, unlike a
  // velocity.
  EXPECT_EQ(BarEventValue(*a), 0);
  EXPECT_EQ(BarEventValue(*b), 127);
}

TEST_F(ControllerTransformsTest, LevelShiftsClampWithOrWithoutAWarning) {
  struct Case {
    uint8_t type;
    int32_t value, units;
    bool percent;
    int32_t expected;
    bool warns;
  };
  // By percentage, 100 + 50 % = 150 stops at 127 without a question; by units, 110 + 30 = 140 asks
  // first. Pitch bend is scaled from its centre 8192: 12288 lies 4096 above it, and half of that
  // gives 10240.
  for (const Case& c : std::vector<Case>{{kEvController, 100, 50, true, 127, false},
                                         {kEvController, 110, 30, false, 127, true},
                                         {kEvController, 110, 10, false, 120, false},
                                         {kEvPitchBend, 12288, -50, true, 10240, false},
                                         {kEvPitchBend, 16000, 1000, false, 16383, true}}) {
    LoadEvents();
    prompts.Questions.clear();
    prompts.Answers = {true};
    TBarEventRec* ev = AddEvent(0, 1, c.type, 7, c.value);
    // A pitch bend has no controller number of its own, so the one to look up is read from the
    // event.
    Apply(1, c.type, c.type == kEvController ? 7 : BarEventParam(*ev, 0), c.units, c.percent);
    SCOPED_TRACE(std::to_string(c.value) + " by " + std::to_string(c.units));
    EXPECT_EQ(BarEventValue(*ev), c.expected);
    EXPECT_EQ(prompts.Questions.size(), c.warns ? 1u : 0u);
  }
}

TEST_F(ControllerTransformsTest, TempoEventsAndTheInitialTempo) {
  LoadEvents();
  TBarEventRec* a = AddEvent(0, 0, kEvTempo, 0, 100, 0);
  TBarEventRec* b = AddEvent(1, 0, kEvTempo, 0, 140, 0);
  // Around the mean of 120, 100 and 140 spread to 80 and 160. The next step then takes a quarter
  // of the 40, giving 110 and 130.
  Apply(2, kEvTempo, 0, 2);
  EXPECT_EQ(TempoEventValue(*a), 80);
  EXPECT_EQ(TempoEventValue(*b), 160);
  Apply(3, kEvTempo, 0, 4);
  EXPECT_EQ(TempoEventValue(*a), 110);
  EXPECT_EQ(TempoEventValue(*b), 130);
  // The initial tempo isn't a bar event and has its own selection flag. Once that is set, a shift
  // by 10 takes it from 90 to 100 along with the events.
  song->InitialTempo->Selected = 1;
  song->InitialTempo->SetTempo(90);
  Apply(1, kEvTempo, 0, 10);
  EXPECT_EQ(TempoEventValue(*a), 120);
  EXPECT_EQ(song->InitialTempo->TempoValue, 100);
}

TEST_F(ControllerTransformsTest, TheOfferedListAndNothingMarked) {
  LoadEvents();
  AddEvent(0, 1, kEvController, 7, 40);
  AddEvent(0, 1, kEvProgram, 0, 5);
  AddEvent(0, 1, kEvSysex, 0, 0);
  controllers->ShowTransform(1);
  // Of the three selected events only the controller has a value these transforms can change, so
  // the program and sysex events aren't offered.
  EXPECT_EQ(controllers->ControlSelectedList->count(), 1);
  EXPECT_EQ(controllers->windowTitle().toStdString(), LangText(268));
  EXPECT_EQ(controllers->NumberOfUnits->lolim(), -127);
  // A click rather than setChecked, so the handler that switches the limits runs as it does for a
  // user.
  controllers->ByPercentage->click();
  EXPECT_EQ(controllers->NumberOfUnits->hilim(), 12600);
  // The selection flags cleared behind the dialog's back: nothing is marked.
  for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
    for (TBarEventRec* ev : ListOf(bar->Events)) ev->EventFlags &= ~8;
  // The dialog was opened while events were selected, so Apply has to look at the flags again and
  // report that there is nothing to change.
  controllers->OkClick();
  EXPECT_EQ(Messages(), std::vector<std::string>{LangText(273)});
}

TEST_F(ControllerTransformsTest, UndoRestoresControllerValues) {
  LoadEvents();
  AddEvent(0, 1, kEvController, 7, 40);
  AddEvent(1, 1, kEvController, 7, 100);
  const auto before = Image();
  Apply(3, kEvController, 7, 2);
  // Shows that the values did change, so the comparison after the restore means something.
  EXPECT_NE(Image(), before);
  ASSERT_TRUE(stack.RestoreNewestStep(*song));
  EXPECT_EQ(Image(), before);
}

TEST_F(ControllerTransformsTest, Screenshots) {
  LoadEvents();
  AddEvent(0, 1, kEvController, 7, 40);
  const char* names[] = {"controller_levelshift", "controller_expand", "controller_compress"};
  for (int32_t kind = 1; kind <= 3; ++kind) {
    controllers->ShowTransform(kind);
    EXPECT_TRUE(controllers->isVisible());
    // Kinds 1 to 3 take the texts 268 to 270.
    EXPECT_EQ(controllers->windowTitle().toStdString(), LangText(267 + kind));
    QCoreApplication::processEvents();
    SaveScreenshot(controllers->grab().toImage(), names[kind - 1]);
  }
}

}  // namespace
}  // namespace quor::test
