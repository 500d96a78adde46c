// The controller's editing commands on the active editor window: delete,
// cut, copy, paste in its four modes, select all, the keys the main window
// and both editors hand over, and undo.
#include <QApplication>

#include <cctype>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "audiofiles/AudioPacker.h"
#include "base/BigSet.h"
#include "base/LangTable.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "instruments/InstrumentCollections.h"
#include "files/QuorClip.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "notation/NoteStepEntryStruc.h"
#include "platform/AppMessages.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "shell/QuorCEO.h"
#include "song/BarStructure.h"
#include "song/GeneralMusObjArr.h"
#include "song/PartDataUnit.h"
#include "song/WaveCollection.h"
#include "widgets/ArrangeState.h"
#include "widgets/VirtualKeys.h"

namespace fs = std::filesystem;

namespace quor {

namespace {

// The kinds the clipboard and delete commands work on.
constexpr uint32_t kDeletableKinds = 0x50FF8;
// Select all: notes, bar events and part symbols of the parts (240), with
// bar-level symbols and tempo events for the whole song (1008).
constexpr int32_t kSelectPartKinds = 240;
// 1008 is 0x3F0, bits 4 to 9, and 240 is 0xF0, bits 4 to 7. The song mask therefore contains the
// part mask and adds bits 8 and 9. A change to one constant has to keep that relation.
constexpr int32_t kSelectSongKinds = 1008;
// The audio pool's codes: a delete, a pasted region, a pasted wave.
constexpr int32_t kPoolDeleted = 64;
constexpr int32_t kPoolRegion = 16;
constexpr int32_t kPoolWave = 32;
// The notices' category of a selection change.
constexpr uint8_t kSelectionCategory = 11;

void PostMainNotify(intptr_t what) { PostAppMessage(TAppTarget::MainWindow, kMsgMainNotify, what, 0); }

// Collects the parts' keys, not their positions in the list, because the change notices work with
// keys. A song without a part list gives an empty set.
TBigSet AllParts(const Museq_D& song) {
  TBigSet all(256);
  if (song.Parts)
    for (int32_t i = 0; i < song.Parts->Count(); ++i) all.Include(song.Parts->PartAt(i)->Key);
  return all;
}

// These three tests expect virtual-key codes, not typed characters. Letters arrive as 'A' to 'Z'
// whatever the Shift state. A lower-case 'a' is 0x61, which is the code of number pad 1, so
// IsPadDigit would take it for a digit.
bool IsDigitKey(uint16_t key) { return key >= '0' && key <= '9'; }
bool IsPadDigit(uint16_t key) { return key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9; }
bool IsLetterKey(uint16_t key) { return key >= 'A' && key <= 'Z'; }

// The keys that are commands when the song is there.
bool IsCommandKey(uint16_t key, uint8_t shift) {
  switch (key) {
    case VK_HOME:
    case VK_END:
    case VK_UP:
    case VK_DOWN:
    case VK_DELETE:
    case VK_SPACE:
      return true;
    default:
      break;
  }
  if ((shift & kCtrlBit) && (key == 'C' || key == 'X' || key == 'V' || key == 'T' || key == 'Z')) return true;
  return IsLetterKey(key) || IsDigitKey(key) || IsPadDigit(key);
}

// The mixer stops playing for a restore and always plays on afterwards.
class TSuspendedMixer {
 public:
  // status_ is initialised before the constructor body runs, so the playing state is taken first
  // and playback is stopped afterwards. Swapping the two would record a mixer that has already
  // stopped.
  explicit TSuspendedMixer(IMixerView& mixer) : mixer_(mixer), status_(mixer.SuspendPlaying()) {
    mixer_.StopPlaybackAndWait();
  }
  // Runs however the scope is left, by an exception too, and gives the saved status back to the
  // mixer. Copying is deleted because one suspension must be matched by one resume.
  ~TSuspendedMixer() { mixer_.ResumePlaying(std::move(status_)); }
  TSuspendedMixer(const TSuspendedMixer&) = delete;
  TSuspendedMixer& operator=(const TSuspendedMixer&) = delete;

 private:
  IMixerView& mixer_;
  std::unique_ptr<TPlayingMapStaus> status_;
};

}  // namespace

// ---- the active editor ----

TQuorMan::TEditor TQuorMan::ActiveEditorFor(TEditor window) const {
  // Visibility outranks the requested window. Notation wins if it is shown and either asked for or
  // alone on screen; otherwise a visible arrange page wins. With both shown, None gives Arrange;
  // with just the notation shown, a request for Arrange gives Notation.
  const bool notationShown = notation_ && notation_->IsVisible();
  const bool pageShown = arrangePage_ && arrangePage_->IsVisible();
  if (notationShown && (window == TEditor::Notation || !pageShown)) return TEditor::Notation;
  if (pageShown) return TEditor::Arrange;
  return TEditor::None;
}

void TQuorMan::EditorWindowClosed(TEditor closed) {
  // The active role moves on when the window that closed held it and the other editor exists and
  // is visible. Closing an inactive editor changes nothing.
  if (closed == TEditor::Notation && notation_ && notation_->IsActiveEditor() && arrangePage_ &&
      arrangePage_->IsVisible())
    arrangePage_->MakeActiveDocument();
  else if (closed == TEditor::Arrange && arrangePage_ && arrangePage_->IsActiveEditor() && notation_ &&
           notation_->IsVisible())
    notation_->MakeActiveDocument();
}

TQuorMan::TEditor TQuorMan::ActiveEditorWindow() const {
  // doc is what the editors claim for themselves. ActiveEditorFor then corrects it, so an active
  // editor that is hidden gives way to the visible one, and None comes back when neither is shown.
  TEditor doc = TEditor::None;
  if (notation_ && notation_->IsActiveEditor())
    doc = TEditor::Notation;
  else if (arrangePage_ && arrangePage_->IsActiveEditor())
    doc = TEditor::Arrange;
  return ActiveEditorFor(doc);
}

bool TQuorMan::SelectionKinds(int64_t& mask) const {
  // The caller gets the whole mask even when the result is false. The result tests just the bits
  // of kDeletableKinds, which are 3 to 11, 16 and 18. Without a song or a selection the mask is 0.
  mask = Song && Song->Selection ? static_cast<int64_t>(Song->Selection->KindMask()) : 0;
  return (mask & kDeletableKinds) != 0;
}

bool TQuorMan::StaffConnectionToolActive() const { return notation_ && notation_->StaffConnectionToolActive(); }

IPasteSpecialView* TQuorMan::PasteSpecialDialog() const {
  // The cast gives null when the tool window is absent or does not implement this interface, so
  // callers have to test the result.
  return dynamic_cast<IPasteSpecialView*>(Tool(TToolWindow::PasteSpecial));
}

IInsertRemoveBarsView* TQuorMan::InsertRemoveBarsDialog() const {
  return dynamic_cast<IInsertRemoveBarsView*>(Tool(TToolWindow::InsertRemoveBars));
}

// ---- delete, cut, copy, paste, select all ----

void TQuorMan::DeleteSelection(TEditor editor) {
  if (!Song || editor == TEditor::None) return;
  uint32_t kinds = 0;
  bool deleted = false;
  try {
    if (editor == TEditor::Notation) {
      // The unset rectangle stands for the selection.
      INotationView* n = notation_.get();
      TMarkRect selection;
      // The two functions translate between part keys and the editor's rows. Here the rows are
      // staves; the arrange page below passes its own track rows for the same purpose.
      deleted = Song->DeleteMarkedInRect(selection, kinds, [n](int32_t part) { return n->StaffOfPart(part); },
                                         [n](int32_t row) { return n->PartOfStaff(row); });
      // If the mark rectangle was the sole kind removed, this does not count as a delete, and the
      // arrange page's bar range below gets its turn.
      deleted = deleted && (kinds & ~(1u << mokMarkRect)) != 0;
    }
    // Reached for the arrange editor and also for the notation when it found nothing to delete.
    // Without a bar range nothing happens here.
    if (!deleted && arrangePage_) {
      IArrangeState* state = arrangePage_->SharedState();
      std::optional<TMarkRect> range = state ? state->BarSelectRange() : std::nullopt;
      if (range) {
        // The notation attempt may have left bits in kinds, and the change notice must describe
        // this second delete alone.
        kinds = 0;
        deleted = Song->DeleteMarkedInRect(*range, kinds, [state](int32_t part) { return state->RowOfPart(part); },
                                           [state](int32_t row) { return state->PartOfRow(row); });
      }
    }
  } catch (const EQuor& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  if (!deleted) return;
  // The selection must not go on listing objects that the delete has just taken out of the song.
  // It is emptied before the notice, so listeners that look at it find no such entries.
  if (Song->Selection) Song->Selection->Clear();
  Song->NotifyChanged(AllParts(*Song), kSelectionCategory, static_cast<int32_t>(kinds));
  PostMainNotify(kNotifySelectionChanged);
  Song->NotifyAudioPool(0, kPoolDeleted);
}

void TQuorMan::CopyOrCut(bool cut) {
  if (!Song) return;
  const TEditor editor = ActiveEditorWindow();
  std::unique_ptr<Tclipstruc> clip;
  try {
    if (editor == TEditor::Notation) {
      if (StaffConnectionToolActive()) return;
      // While text is being typed, the command belongs to the text. The song, its selection and
      // the song clip are left alone.
      if (notation_->TextEntryActive()) {
        notation_->TextEntryEdit(cut ? INotationView::TTextEntryOp::Cut : INotationView::TTextEntryOp::Copy);
        return;
      }
      INotationView* n = notation_.get();
      clip = Song->CopyToClip(cut, nullptr, [n](int32_t part) { return n->StaffOfPart(part); },
                              [n](int32_t row) { return n->PartOfStaff(row); });
      // Bit 0 of the clip's kinds brings in the part on the top staff. Adding it here matters for
      // the change notice of a cut, which takes its parts from this set. A negative result from
      // PartOfStaff means that row 0 has no part.
      if (clip && cut && (clip->Kinds & 1) && n->PartOfStaff(0) >= 0) clip->Mark.MarkedParts.Include(n->PartOfStaff(0));
    } else if (editor == TEditor::Arrange) {
      IArrangeState* state = arrangePage_->SharedState();
      if (!state) return;
      std::optional<TMarkRect> range = state->BarSelectRange();
      // The pointer refers to the local range, which lives until the call has returned. With no
      // bar range a null pointer is passed, as the notation branch does.
      clip = Song->CopyToClip(cut, range ? &*range : nullptr, [state](int32_t part) { return state->RowOfPart(part); },
                              [state](int32_t row) { return state->PartOfRow(row); });
    } else {
      return;
    }
  } catch (const EQuor& e) {
    Prompts().Message(e.what(), "");
    return;
  }
  if (!clip) return;
  // A plain copy leaves the song and its selection unchanged, so the clearing and the notice
  // belong to a cut alone. The notice reads the parts and kinds the clip recorded.
  if (cut) {
    if (Song->Selection) Song->Selection->Clear();
    Song->NotifyChanged(clip->Mark.MarkedParts, kSelectionCategory, static_cast<int32_t>(clip->Kinds));
  }
  CopyClipToClipboard(*Song, *clip, {player_.get(), collections_});
  PostMainNotify(kNotifyClipboardChanged);
}

bool TQuorMan::Paste(int32_t mode) {
  // Mode 0 merges, 1 opens the paste special dialog, 2 inserts and 3 replaces. The result is true
  // when the text entry took the command or the song accepted the paste; refusals and errors give
  // false.
  if (!Song || mode < 0 || mode > 3) return false;
  const TEditor editor = ActiveEditorWindow();
  if (editor == TEditor::Notation) {
    if (StaffConnectionToolActive()) return false;
    if (notation_->TextEntryActive()) {
      notation_->TextEntryEdit(INotationView::TTextEntryOp::Paste);
      return true;
    }
  }
  if (editor == TEditor::None) return false;
  std::unique_ptr<Tclipstruc> clip;
  try {
    // A clip that cannot be read, or for which memory runs out, is treated like a clipboard
    // without a clip: the paste ends quietly with false.
    clip = ReadClipFromClipboard();
  } catch (const std::bad_alloc&) {
    clip.reset();
  } catch (const EQuor&) {
    clip.reset();
  }
  if (!clip) return false;

  // The paste routines clear the selected flags once the paste is
  // accepted: a refused paste keeps the selection.
  TBigSet waves(64), regions(64);
  int32_t target = -1;
  TPartToRowFn partToRow;
  TRowToPartFn rowToPart;
  if (editor == TEditor::Notation) {
    INotationView* n = notation_.get();
    target = n->CurrentPart();
    partToRow = [n](int32_t part) { return n->StaffOfPart(part); };
    rowToPart = [n](int32_t row) { return n->PartOfStaff(row); };
  } else {
    IArrangeState* state = arrangePage_->SharedState();
    if (!state) return false;
    target = arrangePage_->ActivePart();
    partToRow = [state](int32_t part) { return state->RowOfPart(part); };
    rowToPart = [state](int32_t row) { return state->PartOfRow(row); };
  }
  // The bar, span, parts and kinds are noted before the paste, so the steps after it do not depend
  // on what the paste leaves in the clip. A clip of 4 bars pasted at bar index 10 has its
  // selection rebuilt in bars 10 to 13, both included.
  const int32_t bar = Song->CurrentPos.BarIndex;
  const int32_t span = clip->SpanBars();
  const TBigSet clipParts = clip->Mark.MarkedParts;
  const uint32_t clipKinds = clip->Kinds;
  bool fontsChanged = false;
  bool pasted = false;
  try {
    if (mode == 1) {
      // A missing dialog counts as a refused paste. On success the dialog fills fontsChanged,
      // waves and regions like the direct paste, so both ways share the steps that follow.
      IPasteSpecialView* dialog = PasteSpecialDialog();
      pasted = dialog && dialog->Execute(*Song, *clip, bar, target, partToRow, rowToPart, undo_.Resolver(),
                                         fontsChanged, waves, regions);
    } else {
      // Mode 1 has gone to the dialog and the range was checked on entry, so the last alternative,
      // insert, stands for mode 2.
      const int32_t form = mode == 0 ? Museq_D::kPasteMerge : mode == 3 ? Museq_D::kPasteReplace : Museq_D::kPasteInsert;
      pasted = Song->PasteClip(form, *clip, 1, target, bar, partToRow, rowToPart, fontsChanged, waves, regions,
                               undo_.Resolver());
    }
  } catch (const EQuor& e) {
    Prompts().Message(e.what(), "");
    pasted = false;
  }
  if (!pasted) return false;
  if (fontsChanged && notation_) notation_->RescalePageWriter();
  // Nothing else is selected after the paste, and a plain paste brings the
  // clip's selected objects into the bars from the current one on only;
  // the paste special dialog may repeat the clip or choose its place.
  if (mode == 1)
    Song->RebuildSelection();
  else
    Song->RebuildSelectionInBars(bar, bar + span - 1);
  Song->NotifyChanged(clipParts, kSelectionCategory, static_cast<int32_t>(clipKinds));
  clip.reset();
  // Next moves id on to the following member of the set and returns a negative value at the end.
  // Starting from -1 lets the set's first possible id, 0, be found. Waves are announced before the
  // regions.
  for (int32_t id = -1; waves.Next(id) >= 0;) Song->NotifyAudioPool(id, kPoolWave);
  for (int32_t id = -1; regions.Next(id) >= 0;) Song->NotifyAudioPool(id, kPoolRegion);
  return true;
}

void TQuorMan::SelectAll(bool currentPartOnly, TEditor editor) {
  if (!Song || !Song->Parts) return;
  if (!Song->Selection) Song->Selection = std::make_unique<TGeneralMusObjArr>(32);
  // A selection is held twice, as this list and as flags in the objects. Both are emptied before
  // anything new is marked, otherwise old flags would survive without a list entry.
  Song->Selection->Clear();
  Song->ClearSelectedFlags();
  TBigSet parts(256);
  int32_t kinds = kSelectSongKinds;
  if (currentPartOnly) {
    int32_t part = -1;
    if (editor == TEditor::Notation && notation_)
      part = notation_->CurrentPart();
    else if (editor == TEditor::Arrange && arrangePage_ && arrangePage_->IsVisible())
      part = arrangePage_->ActivePart();
    if (part < 0 || !Song->Parts->FindPart(part)) return;
    parts.Include(part);
    kinds = kSelectPartKinds;
  } else {
    parts = AllParts(*Song);
  }
  TGeneralMusObjArr* selection = Song->Selection.get();
  Song->ForEachObject(0, Song->BarIndex(Song->Tail), parts, kinds,
                      [selection](barheadtyp* bar, int32_t part, int32_t, void* object, int32_t kind, intptr_t) {
                        // An object enters the list if its flag could be set, which keeps list and
                        // flags in step. Objects that refuse the flag are passed over.
                        if (TGeneralMusObjArr::SetObjectSelected(object, static_cast<uint8_t>(kind), true))
                          selection->AddObject(static_cast<uint8_t>(kind), bar, part, object);
                      },
                      0);
  Song->MarkSelectionListed();
  Song->NotifyChanged(parts, kSelectionCategory, kinds);
  PostMainNotify(kNotifySelectionChanged);
}

void TQuorMan::InsertRemoveBars() {
  if (!Song) return;
  if (IInsertRemoveBarsView* dialog = InsertRemoveBarsDialog()) dialog->RunInsertRemoveBars(*Song, LangText2(745));
}

// ---- keys ----

bool TQuorMan::FindMarkerByLetter(uint16_t key, int32_t& barIndex) const {
  // Looks first behind the current bar and then from the start up to and including it, so repeated
  // presses go round the matching marks. With marks "A" in bars 2 and 8 and the position in bar 5,
  // the first press finds 8 and the next one finds 2.
  barIndex = -1;
  if (!Song) return false;
  char wanted = 0;
  if (IsPadDigit(key))
    wanted = static_cast<char>('0' + (key - VK_NUMPAD0));
  else if (key < 0x80)
    wanted = static_cast<char>(key);
  else
    return false;
  // Bars with no mark or an empty text never match, which also keeps the access to the first
  // character valid. That character is raised to upper case because letter keys arrive so: key B
  // finds "b1". The cast is needed because toupper is undefined for negative char values.
  auto matches = [wanted](const barheadtyp* bar, bool anyMark) {
    if (!bar->RehearsalMark || bar->RehearsalMark->MarkText.empty()) return false;
    if (anyMark) return true;
    return std::toupper(static_cast<unsigned char>(bar->RehearsalMark->MarkText[0])) == wanted;
  };
  const int32_t current = Song->CurrentPos.BarIndex;
  int32_t index = 0;
  // Tab accepts any mark after the current bar. The second pass compares characters again, so Tab
  // does not go round to the start as letters do.
  for (const barheadtyp* b = Song->Head; b; b = b->Next, ++index)
    if (index > current && matches(b, wanted == static_cast<char>(VK_TAB))) {
      barIndex = index;
      return true;
    }
  index = 0;
  for (const barheadtyp* b = Song->Head; b && index <= current; b = b->Next, ++index)
    if (matches(b, false)) {
      barIndex = index;
      return true;
    }
  return false;
}

// True means that the key is used up, even if it had no effect; false leaves it to the caller. The
// order of the steps decides who gets a key: digits, for example, are taken before the
// staff-connection tool is asked.
bool TQuorMan::HandleKey(uint16_t key, uint8_t shift, TEditor window) {
  // 1. Alt belongs to the menus.
  if (shift & kAltBit) return true;
  // 2. Digits set the step length.
  if (!(shift & kShiftBit) && (IsDigitKey(key) || IsPadDigit(key))) {
    if (!Song) return true;
    const int32_t digit = IsDigitKey(key) ? key - '0' : key - VK_NUMPAD0;
    const barheadtyp* bar = Song->CurrentPos.Bar ? Song->CurrentPos.Bar : Song->Head;
    // The current bar supplies the numerator, then the first bar, then the grid. The lower limit
    // of 1 protects the remainder and the division below from a zero divisor.
    const int32_t numerator = std::max<int32_t>(bar ? bar->Numerator : Song->GridNumerator, 1);
    // The step count scales with the bar: digit 4 with a numerator of 3 gives 12 steps. Digit 0
    // gives no usable count and opens the dialog instead.
    int32_t steps = digit * numerator;
    if (digit == 0) {
      auto* dialog = dynamic_cast<IRulerResolutionView*>(Tool(TToolWindow::RulerResolution));
      if (!dialog) return true;
      const int32_t s = Song->GridSteps;
      // The dialog shows a multiple of the numerator when the grid divides evenly, and the plain
      // count otherwise. With numerator 3, 12 steps become value 4 with basedOn 0, while 7 steps
      // stay 7 with basedOn 1. The line after the dialog reverses this.
      int32_t value = s % numerator != 0 ? s : s / numerator;
      int32_t basedOn = s % numerator != 0 ? 1 : 0;
      // A cancelled dialog or a value below 1 keeps the present step length, and the key still
      // counts as handled.
      if (!dialog->Execute(value, basedOn) || value < 1) return true;
      steps = basedOn == 1 ? value : value * numerator;
    }
    // The rulers are redrawn after the new division has been accepted. A refused division, or a
    // missing step entry, is answered with a beep.
    if (StepEntry && StepEntry->SetStepDivision(steps)) {
      if (arrangePage_) arrangePage_->RefreshRuler();
      if (notation_) notation_->RepaintRuler();
    } else {
      QApplication::beep();
    }
    return true;
  }
  // 3. The staff-connection tool takes the other keys.
  if (StaffConnectionToolActive()) return true;
  // Without a song the command keys do nothing.
  if (!Song) return IsCommandKey(key, shift);
  const bool ctrl = (shift & kCtrlBit) != 0;
  // 4.-5. Positions, parts, delete, play and record.
  switch (key) {
    case VK_HOME:
      LocateStartOrEnd(false);
      return true;
    case VK_END:
      LocateStartOrEnd(true);
      return true;
    case VK_UP:
      StepPart(true);
      return true;
    case VK_DOWN:
      StepPart(false);
      return true;
    case VK_DELETE:
      // Delete goes by the window that handed over the key, whereas the clipboard commands below
      // ask for the active document themselves.
      DeleteSelection(ActiveEditorFor(window));
      return true;
    case VK_SPACE:
      if (ctrl) {
        if (IsRecording())
          StopRecording();
        else
          StartRecording();
      } else if (Gate->DoIsPlaying()) {
        Stop();
      } else {
        Play(false);
      }
      return true;
    default:
      break;
  }
  // 6. The clipboard, the transform menu and undo, once per press.
  if (ctrl && (key == 'C' || key == 'X' || key == 'V' || key == 'T' || key == 'Z')) {
    // Holding the keys down sends repeats. They are swallowed here, so a held Ctrl+V pastes once.
    if (LastKeyData.IsRepeat()) return true;
    switch (key) {
      case 'C':
        CopyOrCut(false);
        break;
      case 'X':
        CopyOrCut(true);
        break;
      case 'V':
        // Shift turns the merging paste into a replacing one. The result is not used: the key
        // counts as handled even if nothing was pasted.
        Paste((shift & kShiftBit) ? 3 : 0);
        break;
      case 'T':
        if (PopupTransformMenu) PopupTransformMenu();
        break;
      default:
        UndoLast();
        break;
    }
    return true;
  }
  // 7. Markers by their first character.
  if (IsLetterKey(key) || IsDigitKey(key) || IsPadDigit(key)) {
    // Digits get this far with Shift held, since step 2 has taken the others. If no mark fits,
    // false hands the key back.
    int32_t bar = -1;
    if (!FindMarkerByLetter(key, bar)) return false;
    if (const barheadtyp* b = Song->BarByIndex(bar)) Locate(static_cast<int32_t>(b->StartTick));
    return true;
  }
  return false;
}

// ---- undo ----

void TQuorMan::UndoLast() {
  // The active editor can be Notation only when notation_ exists, so the pointer needs no test of
  // its own. Undo during text entry concerns the text and leaves the song's undo steps untouched.
  if (ActiveEditorWindow() == TEditor::Notation && notation_->TextEntryActive()) {
    notation_->TextEntryEdit(INotationView::TTextEntryOp::Undo);
    return;
  }
  TUndoReaders step;
  bool popped = false;
  if (Song) {
    try {
      popped = undo_.PopUndo(step);
    } catch (const EQuor& e) {
      Prompts().Message(e.what(), "");
    } catch (const std::bad_alloc&) {
      Prompts().Message("There is not enough memory to undo.", "");
    }
  }
  if (popped && !step.Readers.empty()) {
    // The last reader counts as the oldest one, but just when OldestOpened says that it could be
    // opened. Otherwise oldest is null, and the tests for stored parts, mixer and waves below all
    // come out false.
    TQuorReader* oldest = step.OldestOpened ? step.Readers.back().get() : nullptr;
    // Noted before the tracks are removed, because the active track is gone by the time the new
    // ones are built. -1 means that no part was active.
    const int32_t activePart = arrangePage_ ? arrangePage_->ActivePart() : -1;
    const bool partsStored = oldest && oldest->Chunks && oldest->Chunks->Parts;
    // Stored parts with plug-in keys: automation parts to bind again.
    const bool plugInPartsStored = partsStored && oldest->Chunks->PartGuidsPresent;
    // Without a mixer definition the parts come back over the channels
    // (and their effects) as they are.
    const bool mixerStored = oldest && !oldest->MixerMapFile.Empty();
    if (partsStored && arrangePage_) {
      arrangePage_->ClearActiveTrack();
      arrangePage_->RemoveAllTracks();
    }
    // Recorded takes that no wave of the step uses go before the waves
    // come back.
    if (oldest && oldest->Waves) {
      for (const std::string& name : Song->TempAudioFiles.Names()) {
        bool used = false;
        for (int32_t i = 0; i < oldest->Waves->Count() && !used; ++i)
          used = oldest->Waves->WaveAt(i)->FileName == name;
        if (used) continue;
        DeleteWaveFiles(name);
        Song->TempAudioFiles.Remove(name);
      }
    }
    // These addresses are kept for comparison after the restore, to see which objects were
    // exchanged. They must not be dereferenced then, since the objects may have been replaced and
    // released.
    const TPartData* partsBefore = Song->Parts.get();
    const TSongAttributes* attributesBefore = Song->Attributes.get();
    const TSongFontInformation* fontsBefore = Song->Fonts.get();
    TUndoRestoreResult result;
    bool failed = false;
    {
      // The block limits how long the mixer is suspended. It plays on at the closing brace, after
      // the parts, strips and views are in order and before the closing messages wait for the
      // user.
      TSuspendedMixer suspended(*mixer_);
      // With parts and a mixer in the step, the mixer is made live once the
      // parts have their strips again: made before, its groups would lose
      // the channels the clearing of the strips takes away.
      undoMixer_ = {};
      undoMixer_.Deferring = partsStored && mixerStored;
      try {
        // The replaced objects come back in the result and are handed to undo_ for release. When
        // the restore throws, result keeps its initial state and the failed flag chooses the
        // message.
        result = RestoreUndoStep(*Song, step, undo_.OpenServices());
        undo_.FreeAside(std::move(result.Replaced));
      } catch (const EQuor& e) {
        failed = true;
        Prompts().Message(e.what(), "");
      } catch (const std::bad_alloc&) {
        failed = true;
        Prompts().Message("There is not enough memory to undo.", "");
      }
      // Switched off after a failure too, so that RealiseUndoMixer finds the deferring ended on
      // each path.
      undoMixer_.Deferring = false;
      // partsStored counts even if the restore failed, because the tracks were already removed
      // above and have to be built again. The address comparison catches parts that were exchanged
      // without the oldest reader having announced them.
      const bool partsRestored = Song->Parts.get() != partsBefore || partsStored;
      if (partsRestored) {
        // Needed again for the case just named: if the parts changed without partsStored, the
        // earlier removal did not take place and the old tracks would remain beside the new ones.
        if (arrangePage_) arrangePage_->RemoveAllTracks();
        if (mixerStored) {
          // The order matters: the old channels go, strips and tracks are made for the restored
          // parts, and then the stored mixer is applied to those strips.
          mixer_->ClearChannels();
          AddStripsAndTracks(false);
          RealiseUndoMixer();
        } else {
          RenameStripsAndAddTracks();
        }
        // Restored plug-in parts carry the automation channels they had when
        // the step was taken; the live graph's may differ since.
        if (plugInPartsStored) mixer_->RebindPlugInParts();
        // The restored parts carry no recording objects.
        CreateRecordingObjects();
        if (arrangePage_) {
          // The part that was active may not exist in the restored song; then the top track
          // becomes active.
          if (activePart >= 0 && Song->Parts && Song->Parts->FindPart(activePart))
            arrangePage_->ActivateTrackOf(activePart);
          else
            arrangePage_->ActivateTopTrack();
        }
      }
      // Parts not restored after all: the step's mixer as it came.
      RealiseUndoMixer();
      // The views are brought up to date while the mixer is still suspended, and after a failed
      // restore as well, since parts of the song may have been exchanged by then. The notation is
      // rescaled before it is told about the parts.
      mixer_->UpdateInstrumentTexts();
      if (audioPool_) audioPool_->SetSong(Song.get());
      if (properties_) properties_->Clear();
      if (notation_ && (Song->Attributes.get() != attributesBefore || Song->Fonts.get() != fontsBefore))
        notation_->RescalePageWriter();
      if (notation_) notation_->PartsChanged(AllParts(*Song), 0xFF);
    }
    // A failure outranks a partial read, so at most one of the two messages appears. Warnings are
    // shown in either case.
    if (failed)
      Prompts().Message("The undo step could not be restored completely.", "");
    else if (result.Partial)
      Prompts().Message("Part of the undo step could not be read; what could be read was restored.", "");
    ShowWarnings(result.Warnings);
  } else if (popped && step.Partial) {
    Prompts().Message("The undo step could not be read; the song was left as it was.", "");
  }
  // Sent even when no step was popped or the restore failed, so the main window can bring its undo
  // state up to date. The text entry path returns earlier and does not send it.
  PostMainNotify(kNotifyUndoChanged);
}

}  // namespace quor
