// The controller's MIDI input: the 100 ms poll that drains what the MIDI
// receive thread captured (remote commands, the monitor, initial
// controller values, step entry of notes and chords), and the chord window
// that groups keys released within 60 ms into one step.
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cctype>

#include "engine/CrossOverGate.h"
#include "engine/InputMapper.h"
#include "engine/QuorPlayer.h"
#include "base/LangTable.h"
#include "notation/Chordana.h"
#include "notation/LearnChordDia.h"
#include "notation/NoteStepEntryStruc.h"
#include "shell/MasterToolBarWin.h"
#include "shell/MidiInputMapperEdit.h"
#include "shell/RemoteControlForm.h"
#include "shell/QuorCEO.h"
#include "shell/ShellServices.h"
#include "files/Sequence_D.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PlayerServices.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"
#include "base/BigSet.h"

namespace quor {

namespace {

// Controllers whose input sets the line's initial value: volume, pan, the
// sound controllers 71-75, reverb and chorus.
const TControllerSet& IniValueControllers() {
  // Built at the first call and shared from then on, so the drain doesn't fill a new set for every
  // message.
  static const TControllerSet set = [] {
    TControllerSet s;
    for (int32_t c : {7, 10, 71, 72, 73, 74, 75, 91, 93}) s.set(size_t(c));
    return s;
  }();
  return set;
}

// The status byte is lowest. A note-on with the bytes 0x90, 0x3C and 0x64 becomes 0x643C90.
int32_t PackedMessage(const TCaptureEntryRec& e) { return e.Bytes[0] | e.Bytes[1] << 8 | e.Bytes[2] << 16; }

constexpr int32_t kCategoryController = 3;
constexpr uint8_t kChordSymbolKind = 15;
// The first header integer of a chord symbol's text block.
constexpr int32_t kChordTextStyle = 5;

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed since tolower is undefined for negative char values.
bool SameTextNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// What taking one entry gave.
enum class TTaken { None, Freed, Entry };

}  // namespace

// Looked up anew at each call, so no pointer to a closed window is kept. Null when there is no
// such tool window.
IMidiInputView* TQuorMan::MidiInputView() const { return dynamic_cast<IMidiInputView*>(Tool(TToolWindow::MidiInput)); }

// Takes one entry and shows it in the monitor. True means the entry is a plain message to work
// with; false covers an empty list, a play mark and a data block, which Take tells apart as far as
// the drain needs it.
bool TQuorMan::TakeMonitoredInput(TCaptureEntryRec& entry) {
  if (!PopCapturedInput(entry)) return false;
  // A recording's play marks are no input.
  if (IsCapturePlayMark(entry)) return false;
  // The monitor sees the entry before its data block is freed below.
  if (IMidiInputView* view = MidiInputView(); view && view->MonitorEnabled()) view->ShowInputMessage(entry);
  if (entry.OwnsChunk || entry.Chunk) {
    FreeCaptureEntryData(entry);
    return false;
  }
  return true;
}

namespace {
// TakeMonitoredInput, telling an empty list from a freed data block.
TTaken Take(TQuorMan& ceo, TCaptureEntryRec& entry) {
  // Asked first, because a false from TakeMonitoredInput alone doesn't say whether more is
  // waiting. A skipped play mark also comes back as Freed, although it had no data.
  if (!InputCaptureHasData()) return TTaken::None;
  return ceo.TakeMonitoredInput(entry) ? TTaken::Entry : TTaken::Freed;
}
}  // namespace

void TQuorMan::StepEntryPoll() {
  // An open chord window goes before everything else, even the dialogs and the remote commands,
  // which wait for a later poll.
  if (chord_.Open) {
    ContinueChordWindow();
    return;
  }
  // A dialog that learns from the keyboard takes everything.
  const bool learning = LearnChordDiaVisible();
  const bool mapping = !learning && MappingDialogVisible && MappingDialogVisible();
  if (learning || mapping) {
    TCaptureEntryRec e;
    // The list is emptied in either case, so no key played for the dialog reaches step entry
    // afterwards. Data blocks are freed here, as the dialogs take short messages only.
    while (PopCapturedInput(e)) {
      if (e.OwnsChunk || e.Chunk) FreeCaptureEntryData(e);
      else if (learning) PassInputToLearnChordDia(e);
      else if (PassToMappingDialog) PassToMappingDialog(e);
    }
    return;
  }
  IMidiInputView* monitor = MidiInputView();
  const bool monitoring = monitor && monitor->MonitorEnabled();
  TRemoteMessage m;
  // Remote messages have a list of their own, and one is taken per poll. This comes before the
  // recording checks, so remote commands work during a recording too.
  if (remote_->RemoteEnabled() && PopRemoteMessage(m)) {
    ExecuteRemoteCommand(m);
    if (monitoring) monitor->AddMonitorLine("Remote Control " + std::to_string(m.Code));
  }
  // A running recording keeps the input for its merge, and so does one
  // that stopped until its list is handed over.
  if (!InputDrainEnabled) return;
  // For 2 s after the stored time the captured list is left alone. Then the time is cleared and
  // the drain runs again.
  if (captureSwapDue_) {
    if (std::chrono::steady_clock::now() - *captureSwapDue_ < std::chrono::seconds(2)) return;
    captureSwapDue_.reset();
  }
  DrainCapturedInput();
}

// True also tells the callers that Song and StepEntry exist; they use both without checking again.
bool TQuorMan::StepEntryOpen() const {
  if (!Song || !StepEntry || !shellServices_->ModeFlag(kModeStepEntry) || !CurrentPartIsMidi) return false;
  return (notation_ && notation_->StepCursorShown()) || (arrangePage_ && arrangePage_->StepCursorShown());
}

// Takes entries until the list is empty or a chord window has to wait. An initial controller is
// handled whether step entry is open or not; notes and the pedal count only while it is open.
void TQuorMan::DrainCapturedInput() {
  TCaptureEntryRec e;
  for (;;) {
    const TTaken taken = Take(*this, e);
    if (taken == TTaken::None) return;
    // A data block was freed; the drain goes on, so SysEx input never
    // piles up.
    if (taken == TTaken::Freed || e.Kind != kCaptureShort) continue;
    const int32_t message = PackedMessage(e);
    TMappedEvent mapped;
    // Message and device are filled in beforehand, so that without a player the device number
    // itself serves as the line.
    mapped.Message = message;
    mapped.PChannel = e.Device;
    if (player_) player_->MapInputEvent(e.Device, message, mapped);
    if (mapped.IsAutomation) continue;
    const int32_t line = mapped.PChannel;
    int32_t number = 0, value = 0, part = 0;
    if (MidiMsgInControllerSet(IniValueControllers(), message, number, value)) {
      if (PartOfLine(line, part)) {
        // The value goes to the player so it is heard at once, and then becomes the line's initial
        // value.
        if (player_) player_->SendChannelMessage(line, 0, 0, 3, uint8_t(number), uint8_t(value));
        ControllerInputToIniValue(line, kCategoryController, value, number);
      }
      continue;
    }
    if (!StepEntryOpen()) continue;
    int32_t key = 0, velocity = 0;
    // By the MIDI standard a note-on with velocity 0 is a release, so it must not be added as a
    // held key.
    if (MidiMsgIsNote(message, key, velocity) && velocity > 0) {
      if (PartOfLine(line, part))
        StepEntry->AddHeldKey(key, 255, velocity, part, Song->CurrentPos.BarIndex,
                              {Song->GridStep, Song->GridSteps, Song->GridDenominator, Song->GridNumerator});
      continue;
    }
    if (MidiMsgIsNoteOff(message, key)) {
      if (!PartOfLine(line, part)) continue;
      // The first release of a chord starts a new undo step. StepEntryKeyUp sets the flag, and the
      // further keys released within the window join that step.
      chord_.UndoPushed = false;
      StepEntryKeyUp(part, key, chord_.UndoPushed);
      OpenChordWindow();
      // What is queued decides at once; else the window's timer waits.
      if (!ChordWindowStep()) return;
      continue;
    }
    bool undoPushed = false;
    StepEntryMessage(line, message, undoPushed);
  }
}

void TQuorMan::StepEntryMessage(int32_t line, int32_t message, bool& undoPushed) {
  bool released = false;
  int32_t part = 0;
  if (MidiMsgIsSustain(message, released)) {
    // Letting the pedal go moves the cursor on without a note; pressing it does nothing here.
    if (released) StepEntryAdvanceCursor(false);
  } else if (MidiMsgIsAllNotesOff(message) && PartOfLine(line, part)) {
    // Runs backwards because each release can take entries out of the list. One release may remove
    // several, so the index is checked against the count again.
    for (int32_t i = StepEntry->Count() - 1; i >= 0; --i) {
      if (i >= StepEntry->Count()) continue;
      const TNoteStepEntryRec& rec = StepEntry->Entry(i);
      if (rec.Part == part && rec.Pitch >= 0) StepEntryKeyUp(part, rec.Pitch, undoPushed);
    }
  }
}

std::chrono::steady_clock::time_point TQuorMan::InputNow() const {
  // The deadline and the test against it both use this clock. Mixing it with another would break
  // the window whenever InputClock is set.
  return InputClock ? InputClock() : std::chrono::steady_clock::now();
}

// Starts the wait for the other keys of a chord after its first release. The timer is made once
// and used again for later windows.
void TQuorMan::OpenChordWindow() {
  chord_.Open = true;
  chord_.Deadline = InputNow() + std::chrono::milliseconds(kChordWindowMs);
  if (!chordTimer_) {
    chordTimer_ = std::make_unique<QTimer>();
    // Checked often, so input that comes within the window is taken at once.
    chordTimer_->setInterval(5);
    QObject::connect(chordTimer_.get(), &QTimer::timeout, [this] { ContinueChordWindow(); });
  }
  chordTimer_->start();
}

// With advance the cursor moves on past the entered chord; without it the cursor stays. The window
// is marked closed before the cursor moves.
void TQuorMan::CloseChordWindow(bool advance) {
  chord_.Open = false;
  if (chordTimer_) chordTimer_->stop();
  if (advance) StepEntryAdvanceCursor(true);
}

void TQuorMan::ContinueChordWindow() {
  // When the window has closed, what is still in the list is drained at once and doesn't wait for
  // the next poll.
  if (chord_.Open && ChordWindowStep() && InputDrainEnabled) DrainCapturedInput();
}

// Returns false just when the list is empty and time is left, and true once the window is closed.
// A release at 0 ms sets the deadline to 60; another at 40 moves it to 100. With nothing more by
// then, the cursor moves on once for both keys.
bool TQuorMan::ChordWindowStep() {
  TCaptureEntryRec e;
  while (chord_.Open) {
    // Waiting input goes before the deadline, so a release that was captured but looked at late
    // still counts with its chord.
    if (!InputCaptureHasData()) {
      if (InputNow() < chord_.Deadline) return false;  // the timer looks again
      CloseChordWindow(true);
      break;
    }
    const TTaken taken = Take(*this, e);
    if (taken != TTaken::Entry || e.Kind != kCaptureShort) {
      CloseChordWindow(false);
      break;
    }
    const int32_t message = PackedMessage(e);
    TMappedEvent mapped;
    mapped.Message = message;
    mapped.PChannel = e.Device;
    if (player_) player_->MapInputEvent(e.Device, message, mapped);
    if (mapped.IsAutomation) {
      CloseChordWindow(false);
      break;
    }
    int32_t key = 0, velocity = 0, part = 0;
    if (MidiMsgIsNoteOff(message, key)) {
      // The same chord: the window starts again from this key.
      if (PartOfLine(mapped.PChannel, part)) StepEntryKeyUp(part, key, chord_.UndoPushed);
      chord_.Deadline = InputNow() + std::chrono::milliseconds(kChordWindowMs);
      continue;
    }
    if (MidiMsgIsNote(message, key, velocity)) {
      // A new chord begins.
      CloseChordWindow(true);
      if (StepEntryOpen() && PartOfLine(mapped.PChannel, part))
        StepEntry->AddHeldKey(key, 255, velocity, part, Song->CurrentPos.BarIndex,
                              {Song->GridStep, Song->GridSteps, Song->GridDenominator, Song->GridNumerator});
      break;
    }
    // Closed without moving the cursor, because a pedal release moves it itself in
    // StepEntryMessage and it would otherwise go on twice.
    CloseChordWindow(false);
    bool undoPushed = false;
    if (StepEntryOpen()) StepEntryMessage(mapped.PChannel, message, undoPushed);
    break;
  }
  return true;
}

// The bits of the kind combine: 1 enters a chord symbol from the held keys, 2 writes no note, 4
// marks the notes as rhythm. A kind of 3 thus gives symbols alone, and 5 symbols with rhythm
// notes.
void TQuorMan::StepEntryKeyUp(int32_t part, int32_t pitch, bool& undoPushed) {
  if (!StepEntry || !Song) return;
  const int32_t kind = StepEntryKind();
  if (kind & 1) {
    // The chord is collected before the released key is taken off below; afterwards its pitch
    // would be missing from the name.
    TBigSet pitches(1);
    double fraction = 0;
    int32_t bar = -1;
    if (StepEntry->CollectHeldKeys(part, pitches, fraction, bar)) EnterChordSymbol(part, pitches, bar, undoPushed, fraction);
  }
  if (kind & 2) {
    StepEntry->RemoveHeldKey(pitch, part);
    return;
  }
  TReleasedTone tone;
  // False means that no tone came of the release, so the undo flag stays as it was and nobody is
  // notified.
  if (!StepEntry->ReleaseHeldKey(pitch, part, undoPushed, tone,
                                 {Song->GridStep, Song->GridSteps, Song->GridDenominator, Song->GridNumerator},
                                 Song->CurrentPos.BarIndex))
    return;
  undoPushed = true;
  if (kind & 4) {
    const Museq_A::TEditGuard edit(*Song);
    // A long tone can be several tied notes, and each of them gets the mark.
    for (TNoteRec* n = tone.FirstNote; n; n = n->TieNext) SetNoteRhythmBit(*n, true);
  }
  Song->NotifyPartChanged(part, 3, 16);
}

void TQuorMan::StepEntryAdvanceCursor(bool withNote) {
  // If both editors show a step cursor, the notation's alone moves.
  if (notation_ && notation_->StepCursorShown()) {
    notation_->StepCursorForward(withNote);
  } else if (arrangePage_ && arrangePage_->StepCursorShown()) {
    arrangePage_->StepPositionForward(withNote);
  }
}

void TQuorMan::ClearStepEntry() {
  if (StepEntry) StepEntry->Clear();
  // The editor the keys go to comes to the top.
  QWidget* editor = nullptr;
  switch (ActiveEditorWindow()) {
    case TEditor::Notation:
      editor = notation_ ? notation_->MenuWindow() : nullptr;
      break;
    case TEditor::Arrange:
      editor = arrangeDesk_ ? arrangeDesk_->MenuWindow() : nullptr;
      break;
    case TEditor::None:
      break;
  }
  // Only a window that is already visible is raised; a hidden editor stays hidden.
  if (editor && editor->isVisible()) {
    editor->raise();
    editor->activateWindow();
  }
}

// Names the held pitches and inserts the name as a chord symbol. It returns false and changes
// nothing if the bar is missing, the pitches have no name or the same chord is already in force.
bool TQuorMan::EnterChordSymbol(int32_t part, const TBigSet& pitches, int32_t barIndex, bool& undoPushed, double beat) {
  if (!Song) return false;
  barheadtyp* bar = Song->BarByIndex(barIndex);
  if (!bar) return false;
  // The step comes as a fraction of the bar: 0.5 in a bar with numerator 4 gives beat 2 counted
  // from 0. BeatPos counts from 1, so the symbol is stored at 3.
  const double stepBeat = beat * bar->Numerator;
  // The chord in force: the part's last chord symbol before the step.
  std::string inForce;
  // The greatest BeatPos before the step wins, whatever the order of the symbols. One exactly on
  // the step is not before it and doesn't count.
  double lastBeat = -1;
  for (const TSymbolNode* n = PartFirstSymbol(bar, part); n; n = n->Next)
    if (n->Kind == kChordSymbolKind && n->BeatPos - 1 < stepBeat && n->BeatPos > lastBeat) {
      lastBeat = n->BeatPos;
      inForce = SymbolText(n->Data.get());
    }
  TChordNoteSet chord;
  for (int32_t v = -1; pitches.Next(v) >= 0;) chord.Include(v);
  // The learn chords dialog's tables when it has them (chords learned
  // there name at once), else the controller's own.
  const TChordCreator* namer = LearnChordDia() ? &LearnChordDia()->ChordCreator() : nullptr;
  if (!namer) {
    if (!chordNamer_) chordNamer_ = std::make_unique<TChordCreator>();
    namer = chordNamer_.get();
  }
  std::string name;
  namer->ChordName(chord, bar->Keys ? KeyOfPart(*bar->Keys, part) : 0, name);
  if (name.empty() || SameTextNoCase(name, inForce)) return false;
  // The undo state is taken before the edit. If this chord already has an undo step, the bar joins
  // it, so one undo takes back the notes and the symbol together.
  if (undoPushed) {
    UndoStack().AddUndoSnapshot(Song.get(), 0, barIndex, barIndex);
  } else {
    UndoStack().PushUndo(LangText(150), Song.get(), 0, barIndex, barIndex);
    undoPushed = true;
  }
  {
    const Museq_A::TEditGuard edit(*Song);
    auto node = NewSymbolNode(SymbolKindHasPartOffsets(kChordSymbolKind));
    node->Kind = kChordSymbolKind;
    node->BeatPos = stepBeat + 1;
    node->Y = Song->Attributes ? Song->Attributes->ChordSymbolY : 0;
    node->Data = std::make_unique<TMemChunk>();
    SetSymbolText(*node->Data, name);
    // The pointer is taken after SetSymbolText, which may move the chunk's data. The style goes
    // into the first four bytes, lowest byte first: 5, 0, 0, 0.
    uint8_t* p = node->Data->Data();
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(kChordTextStyle) >> (8 * i));
    // The passage is found by the beat, so BeatPos has to be set by now; after the insertion the
    // node belongs to the song.
    node->PassageId = Song->EnsurePassageAt(bar, part, kChordSymbolKind, node->BeatPos);
    Song->InsertSymbolNode(bar, part, std::move(node));
  }
  Song->NotifyPartChanged(part, 3, 16);
  return true;
}

// Sets the line's initial value if at least one of its parts has no bar event for this controller.
// Parts with such events are skipped, as these set the value themselves.
void TQuorMan::ControllerInputToIniValue(int32_t line, int32_t category, int32_t value, int32_t controller) {
  if (!Song || !Song->Parts || !Song->Lines) return;
  bool changed = false;
  for (int32_t n = 0;; ++n) {
    TSinglePartData* p = Song->Parts->FindPartOnLine(line, n);
    if (!p) break;
    bool used = false;
    for (barheadtyp* bar = Song->Head; bar && !used; bar = bar->Next)
      used = FindBarEvent(bar, p->Key, uint8_t(category), controller) != nullptr;
    if (used) continue;
    TIniValManager& values = Song->Lines->InitialValues;
    // For a second part on the line the value is already equal, so it isn't written again, but
    // that part's lane is still repainted.
    if (values.GetValue(line, uint16_t(category), uint16_t(controller)) != value) {
      values.SetValue(line, uint16_t(category), uint16_t(controller), value);
      changed = true;
    }
    if (arrangePage_) arrangePage_->RepaintControllerLane(p->Key, category, controller);
  }
  // Closing asks to save the new values (no undo step for them).
  if (changed) Song->Modified = 1;
}

void TQuorMan::RefreshRemoteEditor() {
  if (auto* editor = dynamic_cast<TMidi_remote_control*>(Tool(TToolWindow::RemoteEditor))) editor->FillGrid();
}

// Runs the form as a modal dialog and returns the chosen page, or -1 if it was cancelled. The
// hooks borrow the player and the remote control, which stay owned by the controller.
int32_t TQuorMan::EditInputMap(int32_t defaultPchannel, int32_t page, std::function<void(int32_t page)> deleted,
                               TMixerDef* def) {
  TMidiInputMapperHooks hooks;
  hooks.Player = player_.get();
  hooks.Remote = remote_.get();
  hooks.RemoteItemsChanged = [this] {
    // The items are applied first, so that the editor's grid is filled from the new state.
    ApplyRemoteItems();
    RefreshRemoteEditor();
  };
  TMidiInputMapperForm form(std::move(hooks), mixer_->MenuWindow());
  form.Setup(defaultPchannel, page, std::move(deleted), def);
  if (form.exec() != QDialog::Accepted) return -1;
  return form.ChosenPage();
}

}  // namespace quor
