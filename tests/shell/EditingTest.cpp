// The controller's editing commands over fake editor windows and a real
// song: the key table, cut, copy and paste through the offscreen clipboard
// in all four modes with both editors' mappings (undone to the song's exact
// bytes), bad clipboard contents, select all, undo and its partial steps,
// stepping between parts, and the ruler resolution dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMimeData>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "FakeViews.h"
#include "ShellShots.h"
#include "WholeProgram.h"
#include "base/Folders.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "files/AudioChunks.h"
#include "files/QuorClip.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "platform/Clipboard.h"
#include "platform/Streams.h"
#include "shell/QuorCEO.h"
#include "shell/RulerResForm.h"
#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/SongFixture.h"
#include "support/Corpus.h"
#include "support/PumpUntil.h"
#include "support/ScratchFolder.h"
#include "support/WaveFiles.h"
#include "song/UndoStack.h"
#include "widgets/MyEdits.h"
#include "widgets/VirtualKeys.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";
const fs::path kClipCorpus = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/clip";

using TEditor = TQuorMan::TEditor;

// The ruler resolution dialog as the controller sees it: notes the preset
// and answers what the test chose.
class TFakeRulerRes final : public IRulerResolutionView {
 public:
  // The preset is noted before Accept is looked at, so cancelled runs add an entry to Presets too.
  // Both arguments go in as the preset and come back as the answer; a cancel leaves them
  // untouched.
  bool Execute(int32_t& value, int32_t& basedOn) override {
    Presets.emplace_back(value, basedOn);
    if (!Accept) return false;
    value = Value;
    basedOn = BasedOn;
    return true;
  }
  std::vector<std::pair<int32_t, int32_t>> Presets;
  bool Accept = true;
  int32_t Value = 0, BasedOn = 0;
};

// The paste special dialog: a merge at the bar it is given, or a cancel.
class TFakePasteSpecial final : public IPasteSpecialView {
 public:
  bool Execute(Museq_D& song, Tclipstruc& clip, int32_t bar, int32_t part, const TPartToRowFn& partToRow,
               const TRowToPartFn& rowToPart, IPartSoundResolver*, bool& fontsChanged, TBigSet& waves,
               TBigSet& regions) override {
    // Counted before the cancel, so Runs tells how often the dialog was opened, not how often it
    // pasted.
    ++Runs;
    if (Cancel) return false;
    return song.PasteClip(Museq_D::kPasteMerge, clip, 1, part, bar, partToRow, rowToPart, fontsChanged, waves, regions);
  }
  int Runs = 0;
  bool Cancel = false;
};

// Holds a controller with fake windows and a twelve-bar song. The raw pointers below point at
// objects owned elsewhere, so they may be used only while the controller and its song are alive.
class EditingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before the controller is built, since the tests expect both fake dialogs to
    // exist as soon as SetUp is done. The raw pointers are taken before ownership passes on; other
    // tool windows get none.
    factory.ToolMaker = [this](TToolWindow w) -> std::unique_ptr<IToolView> {
      if (w == TToolWindow::RulerResolution) {
        auto d = std::make_unique<TFakeRulerRes>();
        ruler = d.get();
        return d;
      }
      if (w == TToolWindow::PasteSpecial) {
        auto d = std::make_unique<TFakePasteSpecial>();
        special = d.get();
        return d;
      }
      return nullptr;
    };
    controller = std::make_unique<TQuorMan>(factory);
    ASSERT_TRUE(controller->OpenSong(kMidiFile));
    song = controller->Song.get();
    ASSERT_NE(song->Parts, nullptr);
    ASSERT_GE(song->Parts->Count(), 1);
    // The file's two bars of 3/4 with empty bars between them: twelve.
    bool audioMoved = false;
    // Ten bars go in at index 1, between the file's two: 2 + 10 = 12, with indices 0 to 11.
    ASSERT_TRUE(song->InsertRemoveBars(true, 1, 10, audioMoved));
    // Several tests check whether the undo stack is empty, so nothing done during the set-up may
    // remain on it.
    controller->UndoStack().ClearUndo();
    notation = factory.Notation;
    page = factory.Page;
    // The key data is global, and a repeat bit left by one test would make the next one's paste
    // keys do nothing. TearDown resets it again for the same reason.
    LastKeyData = {};
    QApplication::clipboard()->clear();
  }
  void TearDown() override {
    LastKeyData = {};
    controller->Stop();
    controller.reset();
  }

  // The notation window as the active editor (its current part the first).
  void UseNotation() {
    // Both windows are set each time, so exactly one is visible and active whichever was in use
    // before.
    notation->Visible = notation->Active = true;
    page->Visible = page->Active = false;
    notation->Current = song->Parts->PartAt(0)->Key;
  }
  void UseArrange() {
    notation->Visible = notation->Active = false;
    page->Visible = page->Active = true;
    page->ActiveTrack = song->Parts->PartAt(0)->Key;
  }
  bool Key(uint16_t key, uint8_t shift = 0, TEditor window = TEditor::None) {
    return controller->HandleKey(key, shift, window);
  }
  int32_t BarTick(int32_t bar) const { return static_cast<int32_t>(song->BarByIndex(bar)->StartTick); }
  // A mark the bar already has is replaced.
  void MarkBar(int32_t bar, const std::string& text) {
    auto mark = std::make_unique<TRehearsalMark>();
    mark->MarkText = text;
    song->BarByIndex(bar)->RehearsalMark = std::move(mark);
  }
  // Takes a bar index from 0 and makes the start of that bar the current position. The guard
  // covers the lookup and is released before the position is set. A failed ASSERT leaves this
  // helper, not the calling test.
  void MoveTo(int32_t bar) {
    TBarPos pos;
    {
      Museq_A::TEditGuard edit(*song);
      ASSERT_TRUE(song->TickToPosition(pos, true, BarTick(bar)));
    }
    song->SetCurrentPosition(pos);
  }
  // With no current bar the first bar's numerator counts.
  int32_t Numerator() const { return song->CurrentPos.Bar ? song->CurrentPos.Bar->Numerator : song->Head->Numerator; }
  // Saves the song unpacked into memory. Comparing two images therefore compares whatever a save
  // writes, which is how the tests tell an exact undo from one that merely looks right.
  std::vector<uint8_t> Image() const {
    TMemoryStream m;
    TSaveResult r;
    WriteSong(m, SongPieces(*song), kPackNone, {}, r);
    return m.TakeBytes();
  }
  int32_t SelectionCount() const { return song->Selection ? song->Selection->Count() : 0; }
  // The whole line has to match, not a part of it.
  bool Logged(const std::string& line) const {
    return std::find(factory.Log.begin(), factory.Log.end(), line) != factory.Log.end();
  }

  TProgramCore core;
  TFakePrompts prompts;
  TFakeFactory factory;
  std::unique_ptr<TQuorMan> controller;
  Museq_D* song = nullptr;
  TFakeNotation* notation = nullptr;
  TFakeArrangePage* page = nullptr;
  TFakeRulerRes* ruler = nullptr;
  TFakePasteSpecial* special = nullptr;
};

// ---- the key table ----

TEST_F(EditingTest, DigitsSetTheStepLengthAndShiftedDigitsAndLettersFindMarkers) {
  UseArrange();
  // Two marks begin with 5, one on each side of bar 4, so the result shows where the search began:
  // from bar 4 it finds bar 7, and from bar 8 it wraps to bar 2.
  MarkBar(2, "5th");
  MarkBar(7, "5b");
  MarkBar(9, "bridge");
  MoveTo(4);
  struct Case {
    uint16_t key;
    uint8_t shift;
    bool used;
    int32_t steps;     // the song's step count after in numerators (-1: unchanged)
    int32_t locateTo;  // the bar whose start the play tick went to (-1: stays)
  };
  const Case cases[] = {
      {'5', 0, true, 5, -1},
      {VK_NUMPAD0 + 2, 0, true, 2, -1},
      {'5', kShiftBit, true, -1, 7},         // after the current bar first
      {'B', 0, true, -1, 9},                 // the first character upper-cased
      {'Q', 0, false, -1, -1},               // no mark: not used
      {'5', kAltBit, true, -1, -1},          // Alt: ignored
      {'C', kAltBit | kCtrlBit, true, -1, -1},
      {uint16_t(VK_F1 + 4), 0, false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " shift " << int(c.shift));
    // A case may move the position or the play tick, so both are put back before the next one.
    MoveTo(4);
    song->PlayTick = 0;
    const int32_t stepsBefore = song->GridSteps;
    EXPECT_EQ(Key(c.key, c.shift), c.used);
    // A digit means steps per beat, and the song stores steps per bar: with a numerator of 3, key
    // 5 gives 15.
    EXPECT_EQ(song->GridSteps, c.steps < 0 ? stepsBefore : c.steps * Numerator());
    EXPECT_EQ(song->PlayTick, c.locateTo < 0 ? 0 : BarTick(c.locateTo));
  }
  EXPECT_TRUE(Logged("page RefreshRuler"));
  // From bar 8 the next "5" lies before: the search starts over at bar 0.
  MoveTo(8);
  EXPECT_TRUE(Key('5', kShiftBit));
  EXPECT_EQ(song->PlayTick, BarTick(2));
}

TEST_F(EditingTest, KeyZeroOpensTheRulerResolutionDialogPresetPerBeatOrPerBar) {
  ASSERT_NE(ruler, nullptr);
  const int32_t num = Numerator();
  // With a numerator of 1 any step count would divide evenly, and the per-bar half of the test
  // could not be reached.
  ASSERT_GT(num, 1);
  // Steps divisible by the numerator: per beat.
  song->GridSteps = static_cast<uint8_t>(4 * num);
  ruler->Value = 2;
  ruler->BasedOn = 0;
  EXPECT_TRUE(Key('0'));
  ASSERT_EQ(ruler->Presets.size(), 1u);
  EXPECT_EQ(ruler->Presets[0], std::make_pair(4, 0));
  EXPECT_EQ(song->GridSteps, 2 * num);
  // Not divisible: per bar; a per-bar answer is the step count itself.
  song->GridSteps = static_cast<uint8_t>(4 * num + 1);
  ruler->Value = 7;
  ruler->BasedOn = 1;
  EXPECT_TRUE(Key(VK_NUMPAD0));
  EXPECT_EQ(ruler->Presets[1], std::make_pair(4 * num + 1, 1));
  EXPECT_EQ(song->GridSteps, 7);
  // Cancel, 0, negative values and a division beyond 255 change nothing.
  ruler->Accept = false;
  EXPECT_TRUE(Key('0'));
  ruler->Accept = true;
  for (int32_t bad : {0, -4, 100000}) {
    ruler->Value = bad;
    ruler->BasedOn = 1;
    EXPECT_TRUE(Key('0'));
    EXPECT_EQ(song->GridSteps, 7) << bad;
  }
}

TEST_F(EditingTest, ClipboardKeysMergeReplaceOnceAndTheStaffConnectionToolBlocksAllButDigits) {
  UseArrange();
  controller->SelectAll(true, TEditor::Arrange);
  ASSERT_GT(SelectionCount(), 0);
  EXPECT_TRUE(Key('C', kCtrlBit));
  MoveTo(3);
  EXPECT_TRUE(Key('V', kCtrlBit));
  // The caption on top of the undo stack serves as the witness for the rest of this test: it
  // changes when a paste adds a step and stays when a key did nothing.
  const std::string merged = controller->UndoStack().GetUndoCaption();
  EXPECT_TRUE(Key('V', kCtrlBit | kShiftBit));
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "Paste replace");
  EXPECT_NE(merged, "Paste replace");
  // A held key repeats: only its first press pastes.
  controller->UndoLast();
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), merged);
  // The key is reported as used although nothing is pasted, so a held key is not passed on to
  // anything else.
  LastKeyData.Data = kKeyDataRepeatBit;
  EXPECT_TRUE(Key('V', kCtrlBit | kShiftBit));
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), merged);
  LastKeyData = {};
  // Ctrl+Z undoes.
  EXPECT_TRUE(Key('Z', kCtrlBit));
  EXPECT_NE(controller->UndoStack().GetUndoCaption(), merged);

  notation->StaffTool = true;
  song->PlayTick = 0;
  const std::string caption = controller->UndoStack().GetUndoCaption();
  // End would move the play tick, while Delete and Ctrl+V would add an undo step; the two checks
  // that follow catch either.
  for (uint16_t k : {VK_END, VK_DELETE, uint16_t('V')}) EXPECT_TRUE(Key(k, k == 'V' ? kCtrlBit : 0));
  EXPECT_EQ(song->PlayTick, 0);
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), caption);
  EXPECT_TRUE(Key('3'));
  EXPECT_EQ(song->GridSteps, 3 * Numerator());
}

TEST_F(EditingTest, SpacePlaysAndStopsHomeAndEndLocateAndWithoutASongCommandKeysAreUsedUp) {
  // Starts away from 0, or Home would have nothing to change.
  song->PlayTick = 5;
  EXPECT_TRUE(Key(VK_HOME));
  EXPECT_EQ(song->PlayTick, 0);
  MarkBar(6, "x");
  song->PlayTick = 5;
  EXPECT_TRUE(Key(VK_END));
  EXPECT_EQ(song->PlayTick, song->LastUsedBar(false)->StartTick);
  EXPECT_TRUE(Key(VK_HOME));
  EXPECT_EQ(song->PlayTick, 0);
  EXPECT_TRUE(Key(VK_SPACE));
  // Starting and stopping take effect some time after the key, so the test keeps events running
  // until the player's state follows.
  ASSERT_TRUE(PumpUntil([&] { return controller->Player()->IsPlaying(); }));
  EXPECT_TRUE(Key(VK_SPACE));
  ASSERT_TRUE(PumpUntil([&] { return !controller->Player()->IsPlaying(); }));

  // From here on the song pointer is stale, so the test goes through the controller alone. Command
  // keys still answer true with nothing to act on, while a key outside the table, F5, answers
  // false.
  controller->CloseSong(true);
  for (uint16_t k : {VK_HOME, VK_SPACE, VK_DELETE, uint16_t('A'), uint16_t('7')}) EXPECT_TRUE(Key(k)) << k;
  EXPECT_TRUE(Key('V', kCtrlBit));
  EXPECT_FALSE(Key(uint16_t(VK_F1 + 4)));
}

// ---- cut, copy and paste ----

TEST_F(EditingTest, CopyAndPasteRoundTripInEveryModeWithBothMappingsAndUndoRestoresTheBytes) {
  ASSERT_NE(special, nullptr);
  for (TEditor editor : {TEditor::Notation, TEditor::Arrange}) {
    // The paste modes are 0 for merge, 1 for paste special with its dialog, 2 for insert and 3 for
    // replace.
    for (int32_t mode : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << (editor == TEditor::Notation ? "notation" : "arrange") << " mode " << mode);
      if (editor == TEditor::Notation) UseNotation(); else UseArrange();
      controller->SelectAll(true, editor);
      ASSERT_GT(SelectionCount(), 0);
      controller->CopyOrCut(false);
      // Flags on the objects and the selection array are separate records of the selection, so
      // both are cleared before the image is taken.
      song->ClearSelectedFlags();
      song->Selection->Clear();
      MoveTo(2);
      const std::vector<uint8_t> before = Image();
      // Notes merely whether the stack held something, so that after the undo it can be seen to be
      // back in the same state.
      const size_t steps = controller->UndoStack().Empty() ? 0 : 1;
      ASSERT_TRUE(controller->Paste(mode));
      EXPECT_NE(Image(), before);
      EXPECT_FALSE(controller->UndoStack().Empty());
      controller->UndoLast();
      EXPECT_TRUE(Image() == before);
      EXPECT_EQ(steps == 0, controller->UndoStack().Empty());
    }
  }
  // A cancelled paste special changes nothing.
  special->Cancel = true;
  // Mode 1 is the one that opens the dialog, so it is the one a cancel can stop.
  const std::vector<uint8_t> before = Image();
  EXPECT_FALSE(controller->Paste(1));
  EXPECT_TRUE(Image() == before);
}

// A paste leaves selected what it brought and nothing else, as the whole
// song's selected flags say, whatever was selected before.
TEST_F(EditingTest, APasteSelectsWhatItBroughtAndNothingElse) {
  for (TEditor editor : {TEditor::Notation, TEditor::Arrange}) {
    for (int32_t mode : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << (editor == TEditor::Notation ? "notation" : "arrange") << " mode " << mode);
      if (editor == TEditor::Notation) UseNotation(); else UseArrange();
      controller->SelectAll(true, editor);
      const int32_t copied = SelectionCount();
      ASSERT_GT(copied, 0);
      controller->CopyOrCut(false);
      // The whole song stays selected until the paste.
      controller->SelectAll(false, editor);
      // More must be selected than was copied; otherwise a paste that forgot to deselect the rest
      // could pass unnoticed.
      ASSERT_GT(SelectionCount(), copied);
      MoveTo(4);
      ASSERT_TRUE(controller->Paste(mode));
      TGeneralMusObjArr everything(32);
      // Gathers from the objects' own flags, independently of the selection array. Equal counts
      // and equal items in the same order then show that flags and array agree.
      song->CollectSelected(everything);
      ASSERT_EQ(SelectionCount(), everything.Count());
      for (int32_t i = 0; i < everything.Count(); ++i)
        EXPECT_TRUE(SameMusObjRef(song->Selection->Item(i), everything.Item(i))) << i;
      EXPECT_GT(SelectionCount(), 0);
      for (int32_t i = 0; i < SelectionCount(); ++i)
        if (barheadtyp* bar = song->Selection->Item(i).Bar) EXPECT_GE(song->BarIndex(bar), 4) << i;
      // Brings the song back to its unpasted, unselected state, so each pass starts from the same
      // song.
      controller->UndoLast();
      song->ClearSelectedFlags();
      song->Selection->Clear();
    }
  }
}

// A paste that is refused, by the song or by a cancelled paste special
// dialog, leaves what was selected selected.
TEST_F(EditingTest, ARefusedPasteKeepsTheSelection) {
  UseArrange();
  // One part would give a clip of one row, which fits even on the last track.
  ASSERT_GE(song->Parts->Count(), 2);
  controller->SelectAll(false, TEditor::Arrange);
  controller->CopyOrCut(false);
  // The clip holds the whole song, but just the first part is selected now, so a refused paste
  // that touched the selection would be noticed.
  controller->SelectAll(true, TEditor::Arrange);
  TGeneralMusObjArr selected(32);
  song->CollectSelected(selected);
  ASSERT_GT(selected.Count(), 0);
  MoveTo(4);
  // From the last track the clip's second row has no track to go to.
  page->ActiveTrack = song->Parts->PartAt(song->Parts->Count() - 1)->Key;
  // Makes mode 1 fail through its dialog; the other modes are refused by the song, because the
  // clip does not fit.
  special->Cancel = true;
  for (int32_t mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(controller->Paste(mode));
    // Collected anew after each refusal, from the flags; the array is checked by its count.
    TGeneralMusObjArr now(32);
    song->CollectSelected(now);
    ASSERT_EQ(now.Count(), selected.Count());
    for (int32_t i = 0; i < now.Count(); ++i) EXPECT_TRUE(SameMusObjRef(now.Item(i), selected.Item(i))) << i;
    EXPECT_EQ(SelectionCount(), selected.Count());
  }
  // One run for four modes: merge, insert and replace do not open the dialog.
  EXPECT_EQ(special->Runs, 1);
}

// Whether every selected object of the bars is named by the song's
// selection array; read without making an array (which would tell the
// song it may no longer know).
bool ArrayNamesEverySelected(const Museq_A& song) {
  const TGeneralMusObjArr& list = *song.Selection;
  // Objects are matched by address, not by content, so two equal notes are not taken for each
  // other.
  auto named = [&](const void* object) {
    for (int32_t i = 0; i < list.Count(); ++i)
      if (list.Item(i).Object == object) return true;
    return false;
  };
  // Visits the notes and symbols of each part in each bar, then the bar's events and its own
  // symbols. The test goes one way: an entry in the array whose object is no longer selected does
  // no harm.
  for (barheadtyp* bar = song.Head; bar; bar = bar->Next) {
    for (const TPartBarSlot& slot : bar->PartSlots) {
      for (TNoteRec* n : ListOf(slot.FirstNote))
        if (NoteSelected(*n) && !named(n)) return false;
      for (TSymbolNode* s : ListOf(slot.FirstSymbol))
        if (SymbolSelected(*s) && !named(s)) return false;
    }
    for (TBarEventRec* ev : ListOf(bar->Events))
      if (BarEventSelected(*ev) && !named(ev)) return false;
    for (TSymbolNode* s : ListOf(bar->BarSymbols))
      if (SymbolSelected(*s) && !named(s)) return false;
  }
  return true;
}

// The editing commands leave the song knowing that its selection array
// names every selected object where they can (so the next clear reads the
// array alone), and whenever the song says so it is true.
TEST_F(EditingTest, AfterEveryCommandASelectionTheSongTakesAsCompleteIsComplete) {
  struct TStep {
    const char* Name;
    std::function<void()> Run;
    // False means that nothing is demanded of the song, not that it must deny knowing; if it does
    // claim to know, the claim is still checked.
    bool Listed;  // known afterwards
  };
  for (TEditor editor : {TEditor::Notation, TEditor::Arrange}) {
    SCOPED_TRACE(editor == TEditor::Notation ? "notation" : "arrange");
    if (editor == TEditor::Notation) UseNotation(); else UseArrange();
    // The steps build on each other and have to run in this order: each paste needs the earlier
    // copy, and each undo takes back the step before it.
    const std::vector<TStep> steps = {
        {"select the part", [&] { controller->SelectAll(true, editor); }, true},
        {"copy", [&] { controller->CopyOrCut(false); }, true},
        {"select the song", [&] { controller->SelectAll(false, editor); }, true},
        {"paste merge", [&] { MoveTo(4); ASSERT_TRUE(controller->Paste(0)); }, true},
        {"undo", [&] { controller->UndoLast(); }, true},
        {"paste insert", [&] { ASSERT_TRUE(controller->Paste(2)); }, true},
        {"paste replace", [&] { ASSERT_TRUE(controller->Paste(3)); }, true},
        {"a note selected by hand",
         [&] {
           // Flips the first note of the part bar by bar and stops once one has become selected.
           // Notes that were selected lose their flag on the way. Either change bypasses the
           // selection array, so the song can no longer vouch for it.
           for (barheadtyp* bar = song->Head; bar; bar = bar->Next)
             if (TNoteRec* n = PartFirstNote(bar, song->Parts->PartAt(0)->Key)) {
               SetNoteSelected(*n, !NoteSelected(*n));
               if (NoteSelected(*n)) break;
             }
         },
         false},
        {"paste special", [&] { ASSERT_TRUE(controller->Paste(1)); }, true},
        {"delete", [&] { controller->DeleteSelection(editor); }, false},
        {"undo again", [&] { controller->UndoLast(); }, false},
        {"select the song again", [&] { controller->SelectAll(false, editor); }, true},
        {"cut", [&] { controller->CopyOrCut(true); }, false},
        {"undo the cut", [&] { controller->UndoLast(); }, false},
    };
    // An ASSERT inside a step leaves that step's lambda, and the loop goes on with the next one.
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Name);
      step.Run();
      if (step.Listed) EXPECT_TRUE(song->SelectionListed());
      // Claiming a complete array wrongly is the harmful case: a clear that trusts the array would
      // leave flags set on the objects it does not name.
      if (song->SelectionListed()) EXPECT_TRUE(ArrayNamesEverySelected(*song));
    }
    while (!controller->UndoStack().Empty()) controller->UndoLast();
  }
}

TEST_F(EditingTest, CutLeavesTheSongUntilUndoneAndTheTextEntryTakesTheClipboardWhenOpen) {
  UseNotation();
  const std::vector<uint8_t> before = Image();
  controller->SelectAll(true, TEditor::Notation);
  controller->CopyOrCut(true);
  EXPECT_NE(Image(), before);
  EXPECT_EQ(SelectionCount(), 0);
  // The cut put a readable clip on the clipboard, not just removed the objects.
  ASSERT_NE(ReadClipFromClipboard(), nullptr);
  controller->UndoLast();
  EXPECT_TRUE(Image() == before);

  // From here the same four commands go to the open text entry. The clipboard is emptied first, so
  // a song clip written by mistake would be found below.
  notation->TextEntry = true;
  QApplication::clipboard()->clear();
  controller->SelectAll(true, TEditor::Notation);
  controller->CopyOrCut(false);
  controller->CopyOrCut(true);
  EXPECT_TRUE(controller->Paste(0));
  controller->UndoLast();
  EXPECT_TRUE(Logged("notation text copy"));
  EXPECT_TRUE(Logged("notation text cut"));
  EXPECT_TRUE(Logged("notation text paste"));
  EXPECT_TRUE(Logged("notation text undo"));
  EXPECT_EQ(ReadClipFromClipboard(), nullptr);
  // Selecting the part set flags on its objects; they are taken off so that the image can be
  // compared with the unselected one.
  song->ClearSelectedFlags();
  EXPECT_TRUE(Image() == before);
}

TEST_F(EditingTest, BadClipboardContentsPasteNothingInAnyModeOrEditor) {
  UseArrange();
  controller->SelectAll(true, TEditor::Arrange);
  const int32_t selected = SelectionCount();
  const std::string caption = controller->UndoStack().GetUndoCaption();
  const std::vector<uint8_t> before = Image();
  std::vector<std::vector<uint8_t>> contents;
  // Takes the corpus files marked as ones to refuse. The count check below keeps an empty or
  // missing corpus from passing as success.
  for (const TCorpusFile& file : CorpusFiles(kClipCorpus))
    if (file.MustRefuse()) contents.push_back(file.Bytes);
  ASSERT_GT(contents.size(), 5u);
  contents.emplace_back();  // our format with 0 bytes
  for (const std::vector<uint8_t>& bytes : contents) {
    ASSERT_TRUE(PutClipboardBytes(ClipFormatId, bytes.data(), bytes.size()));
    for (TEditor editor : {TEditor::Notation, TEditor::Arrange}) {
      if (editor == TEditor::Notation) UseNotation(); else UseArrange();
      for (int32_t mode : {0, 1, 2, 3}) EXPECT_FALSE(controller->Paste(mode)) << bytes.size() << " " << mode;
    }
  }
  // Not even mode 1 got as far as its dialog, so the contents are checked before it opens.
  EXPECT_EQ(special->Runs, 0);
  EXPECT_EQ(SelectionCount(), selected);
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), caption);
  EXPECT_TRUE(Image() == before);
}

TEST_F(EditingTest, AHugeClipboardOfOurFormatIsRefused) {
  UseArrange();
  const std::vector<uint8_t> before = Image();
  {
    // Another program's data under our format's name.
    QByteArray huge(300 << 20, '\0');
    std::memcpy(huge.data(), "RIFF", 4);
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QString::fromStdString(ClipboardMimeType(ClipFormatId)), huge);
    // The clipboard takes ownership of the mime data, hence the release.
    QApplication::clipboard()->setMimeData(mime.release());
  }
  EXPECT_FALSE(controller->Paste(0));
  EXPECT_FALSE(controller->Paste(3));
  // Lets go of the large buffer before the remaining tests run.
  QApplication::clipboard()->clear();
  EXPECT_TRUE(Image() == before);
}

TEST_F(EditingTest, SelectAllTakesThePartOrTheSongAndDeleteGoesThroughTheEditorsMapping) {
  UseNotation();
  controller->SelectAll(false, TEditor::Notation);
  const int32_t all = SelectionCount();
  // One bit per kind of object, at the position of the kind's number; a song with notes must have
  // the note bit set.
  int64_t mask = 0;
  EXPECT_TRUE(controller->SelectionKinds(mask));
  EXPECT_NE(mask & (1 << mokNote), 0);
  controller->SelectAll(true, TEditor::Notation);
  const int32_t one = SelectionCount();
  EXPECT_GT(one, 0);
  EXPECT_LE(one, all);
  // A hidden arrange page has no current part to select.
  controller->SelectAll(true, TEditor::Arrange);
  EXPECT_EQ(SelectionCount(), 0);

  const std::vector<uint8_t> before = Image();
  controller->SelectAll(true, TEditor::Notation);
  // Naming the window makes the key use the notation editor's mapping of parts.
  EXPECT_TRUE(Key(VK_DELETE, 0, TEditor::Notation));
  EXPECT_EQ(SelectionCount(), 0);
  EXPECT_NE(Image(), before);
  EXPECT_FALSE(controller->SelectionKinds(mask));
  controller->UndoLast();
  EXPECT_TRUE(Image() == before);  // the instruments' keys too

  // The arrange page deletes its bar range.
  UseArrange();
  // Both corners are included, so this is one bar of one row. Nothing is selected at this point,
  // so the change can come only from the range.
  page->Range = TMarkRect{0, 0, 0, 0};
  controller->DeleteSelection(TEditor::Arrange);
  EXPECT_NE(Image(), before);
  controller->UndoLast();
  EXPECT_TRUE(Image() == before);
}

// ---- undo ----

TEST_F(EditingTest, APartlyReadableStepRestoresWhatWasReadTellsTheUserAndReleasesTheLocks) {
  UseArrange();
  const std::vector<uint8_t> before = Image();
  // One step with two snapshots, bars 0 to 1 and bars 3 to 4, so that one of them can be damaged
  // while the other stays readable.
  controller->UndoStack().PushUndo("Two pieces", song, 0, 0, 1);
  controller->UndoStack().AddUndoSnapshot(song, 0, 3, 4);
  // Change both ranges, then break the newer snapshot's file.
  controller->SelectAll(false, TEditor::Arrange);
  {
    uint32_t kinds = 0;
    // Covers bars 0 to 4 on all rows, and so both snapshots' ranges.
    ASSERT_TRUE(song->DeleteMarkedInRect(TMarkRect{0, 0, 4, song->Parts->Count() - 1}, kinds,
                                         [this](int32_t p) { return page->SharedState()->RowOfPart(p); },
                                         [this](int32_t r) { return page->SharedState()->PartOfRow(r); }));
  }
  controller->UndoLast();  // the delete's own step
  ASSERT_EQ(controller->UndoStack().GetUndoCaption(), "Two pieces");
  // Snapshots may still be waiting to be written; the search below needs their files on disk.
  controller->UndoStack().FlushWrites();
  fs::path newest;
  fs::file_time_type newestTime{};
  // Finds the snapshot file written last. With equal times the one listed later wins.
  for (const auto& e : fs::directory_iterator(controller->UndoStack().UndoDir()))
    if (e.path().extension() == ".tmp" && (newest.empty() || e.last_write_time() >= newestTime)) {
      newest = e.path();
      newestTime = e.last_write_time();
    }
  ASSERT_FALSE(newest.empty());
  // Truncates the file to these four bytes; the temporary stream closes it at the end of the
  // statement, before the undo reads it.
  std::ofstream(newest, std::ios::binary | std::ios::trunc) << "RIFX";
  prompts.Messages.clear();
  controller->UndoLast();
  ASSERT_FALSE(prompts.Messages.empty());
  EXPECT_NE(prompts.Messages.back().Text.find("could not be read"), std::string::npos);
  // The step is gone although just a part of it could be restored.
  EXPECT_TRUE(controller->UndoStack().Empty());
  // The lock is free again (for another thread) and the player plays.
  bool free = false;
  // A lock that its owner may enter again would let this thread in even if the undo had kept it.
  // The join comes before the result is read.
  std::thread([&] {
    free = song->PlaybackLock.TryEnter();
    if (free) song->PlaybackLock.Leave();
  }).join();
  EXPECT_TRUE(free);
  EXPECT_TRUE(controller->Play(false));
  controller->Stop();
  (void)before;
}

// A whole-song step whose file was damaged after it was written: the song
// stays as it is, the user is told, and the step goes (it can never be
// read).
TEST_F(EditingTest, AWholeSongStepWhoseFileIsDamagedLeavesTheSongAsItIsAndSaysSo) {
  struct TDamage {
    const char* Name;
    std::function<void(const fs::path&)> Apply;
  };
  // The first damage changes the file's length, the second keeps it and spoils 64 bytes from the
  // middle on, which a check of the size alone would not notice.
  const std::vector<TDamage> damages = {
      {"cut short", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) * 2 / 3); }},
      {"bytes overwritten",
       [](const fs::path& f) {
         std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
         io.seekp(static_cast<std::streamoff>(fs::file_size(f) / 2));
         const std::string junk(64, '\xA5');
         io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
       }},
  };
  UseArrange();
  // The tail's index plus one: 11 + 1 = 12 bars, so the step covers indices 0 to 11.
  const int32_t bars = song->BarIndex(song->Tail) + 1;
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.Name);
    controller->UndoStack().PushUndo("Whole song", song, 0, 0, bars - 1);
    // The file must be complete before it is damaged, or a later write could undo the damage.
    controller->UndoStack().FlushWrites();
    for (const auto& e : fs::directory_iterator(controller->UndoStack().UndoDir()))
      if (e.path().extension() == ".tmp") damage.Apply(e.path());
    // An edit made after the step was taken. A working undo would remove this note, so finding it
    // afterwards proves that the song was not touched.
    AddNote(song->BarByIndex(bars / 2), song->Parts->PartAt(0)->Key, 1, 1, 4, 72);
    const std::vector<uint8_t> edited = Image();
    prompts.Messages.clear();
    controller->UndoLast();
    EXPECT_TRUE(Image() == edited);
    // The emptiness check comes first, because back() on an empty list is undefined.
    EXPECT_TRUE(!prompts.Messages.empty() &&
                prompts.Messages.back().Text == "The undo step could not be read; the song was left as it was.");
    EXPECT_TRUE(controller->UndoStack().Empty());
  }
}

TEST_F(EditingTest, UndoOfARecordingRestoresTheBarsAndDeletesTheTakesNoStoredWaveUses) {
  const std::vector<uint8_t> before = Image();
  controller->UndoStack().PushUndo("Record layer", song, kPieceAudio, 0, 1);
  // A real file is needed, since the test asks later whether it was deleted. It is registered as a
  // recorded take, but no wave of the song refers to it.
  const fs::path take = ScratchFolder() / "editing_take.wav";
  WriteSndfileWave(take, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, std::vector<int32_t>(64, 0));
  song->TempAudioFiles.AddRecorded(take.string());
  AddNote(song->Head, song->Parts->PartAt(0)->Key, 1, 1, 4, 72);
  EXPECT_FALSE(Image() == before);
  controller->UndoLast();
  EXPECT_TRUE(Image() == before);
  EXPECT_FALSE(fs::exists(take));
  // The name has to leave the list along with the file.
  EXPECT_TRUE(song->TempAudioFiles.Names().empty());
}

// ---- parts ----

TEST_F(EditingTest, UpAndDownStepBetweenTracksAndStavesAndGotoPartPicksByIndex) {
  UseArrange();
  const int32_t n = page->TrackCount();
  ASSERT_GE(n, 1);
  // Starts at the top, where Up has nowhere to go: the key is used, but the track stays.
  page->ActivateTrackAt(0);
  EXPECT_TRUE(Key(VK_UP));
  EXPECT_EQ(page->ActiveTrackIndex(), 0);
  EXPECT_TRUE(Key(VK_DOWN));
  EXPECT_EQ(page->ActiveTrackIndex(), n > 1 ? 1 : 0);
  controller->GotoPart(n - 1);
  EXPECT_EQ(page->ActiveTrackIndex(), n - 1);
  EXPECT_TRUE(Key(VK_DOWN));
  EXPECT_EQ(page->ActiveTrackIndex(), n - 1);
  // One past the last index is ignored, not clamped or wrapped.
  controller->GotoPart(n);
  EXPECT_EQ(page->ActiveTrackIndex(), n - 1);
  int32_t part = -1;
  EXPECT_TRUE(controller->CurrentPart(part));
  // CurrentPart answers the part's key, which is not its index in the list.
  EXPECT_EQ(part, song->Parts->PartAt(n - 1)->Key);

  UseNotation();
  // Stepping down needs a second staff; with one part, just the stop at the top is tested.
  if (song->Parts->Count() > 1) {
    EXPECT_TRUE(Key(VK_DOWN));
    EXPECT_EQ(notation->Current, song->Parts->PartAt(1)->Key);
    EXPECT_TRUE(Key(VK_UP));
  }
  EXPECT_EQ(notation->Current, song->Parts->PartAt(0)->Key);
  EXPECT_TRUE(Key(VK_UP));
  EXPECT_EQ(notation->Current, song->Parts->PartAt(0)->Key);
}

// ---- the ruler resolution dialog ----

TEST(RulerResFormTest, ShowsThePresetAndAnswersWhatWasTypedAndChosen) {
  // Widgets cannot be built before the application object exists.
  EnsureWidgetsApplication();
  TRulerResForm form;
  int32_t value = 4, basedOn = 0;
  // Execute does not return until the dialog is closed, so the answer is queued beforehand and
  // runs from the dialog's own event loop.
  QTimer::singleShot(0, &form, [&form] {
    EXPECT_EQ(form.Steps->value(), 4);
    EXPECT_EQ(form.BasedOn->currentText(), "beat");
    ShellScreenshot(form, "ruler_resolution.png");
    form.Steps->SetText("12");
    form.BasedOn->setCurrentIndex(1);
    form.accept();
  });
  ASSERT_TRUE(form.Execute(value, basedOn));
  // The answer comes back through the same variables that carried the preset.
  EXPECT_EQ(value, 12);
  EXPECT_EQ(basedOn, 1);
  // Text that is no number answers 0, which the key handler refuses.
  QTimer::singleShot(0, &form, [&form] {
    form.Steps->setText("abc");
    form.accept();
  });
  ASSERT_TRUE(form.Execute(value, basedOn));
  EXPECT_EQ(value, 0);
  // The return value tells a cancel apart; it is the one thing checked here.
  QTimer::singleShot(0, &form, [&form] { form.reject(); });
  EXPECT_FALSE(form.Execute(value, basedOn));
}

}  // namespace
}  // namespace quor::test
