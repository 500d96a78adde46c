// MIDI input through the controller: the poll draining captured input into
// step entry (chords by the 60 ms window on an injected clock, rests from
// the sustain pedal), initial controller values, the dialogs that take the
// input, remote commands from the MIDI receive path, and the MIDI input
// window's monitor.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <tuple>

#include "FakeViews.h"
#include "ShellShots.h"
#include "MainWindowRun.h"
#include "WholeProgram.h"
#include "engine/CrossOverGate.h"
#include "engine/InputMapper.h"
#include "engine/MidiCapture.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "notation/LearnChordDia.h"
#include "notation/NoteStepEntryStruc.h"
#include "shell/MasterToolBarWin.h"
#include "shell/MidiInputForm.h"
#include "shell/ShellServices.h"
#include "song/UndoStack.h"
#include "shell/views/LearnChordView.h"
#include "song/BarStructure.h"
#include "song/IniValManager.h"
#include "song/PartDataUnit.h"
#include "song/PlayerServices.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";

void Push(uint8_t s, uint8_t d1, uint8_t d2 = 0, int16_t device = 0) {
  const uint8_t bytes[3] = {s, d1, d2};
  CaptureList().PushShortMessage(device, 3, bytes, 0);
}

void PushSysex(int16_t device = 0) {
  auto chunk = std::make_unique<TMemChunk>();
  const uint8_t bytes[6] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7};
  chunk->Init(sizeof bytes, bytes);
  CaptureList().PushChunk(device, std::move(chunk), 0);
}

void EmptyQueues() {
  CaptureList().Clear();
  TRemoteMessage m;
  while (PopRemoteMessage(m)) {
  }
}

int32_t CountNotes(Museq_A& song, int32_t part) {
  int32_t n = 0;
  for (barheadtyp* b = song.Head; b; b = b->Next)
    for (TNoteRec* note = PartFirstNote(b, part); note; note = note->Next)
      if (!note->TiePrev) ++n;
  return n;
}

class MidiInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EmptyQueues();
    controller = std::make_unique<TQuorMan>(factory);
    controller->PollTimer->stop();  // the test runs the ticks
    ASSERT_TRUE(controller->OpenSong(kMidiFile));
    controller->InputClock = [this] { return now; };
    // A MIDI part of its own on the line channel 14's input goes to (the
    // song's parts there move aside).
    TMappedEvent mapped;
    controller->Player()->MapInputEvent(0, 0x9D | 60 << 8 | 100 << 16, mapped);
    line = mapped.PChannel;
    int32_t i = -1;
    TSinglePartData* p = nullptr;
    while (controller->Song->Parts->NextPart(i, p))
      if (p->Line == line) p->Line = 200 + i;
    part = controller->Song->Parts->AddNewPart(kPartMidi, line, "Keys")->Key;
    controller->Song->Modified = 0;
  }
  void TearDown() override {
    controller.reset();
    EmptyQueues();
  }
  void StepEntryOn() {
    controller->Services().SetModeFlag(kModeStepEntry, true);
    controller->CurrentPartIsMidi = true;
    factory.Notation->StepShown = true;
  }
  int32_t Advances(const char* kind = "notation StepForward 1") const {
    return int32_t(std::count(factory.Log.begin(), factory.Log.end(), std::string(kind)));
  }

  TProgramCore core;
  TFakePrompts prompts;
  TFakeFactory factory;
  std::unique_ptr<TQuorMan> controller;
  std::chrono::steady_clock::time_point now{};
  int32_t line = 0, part = 0;
};

TEST_F(MidiInputTest, KeysReleasedWithinTheChordWindowFormOneStep) {
  StepEntryOn();
  for (uint8_t key : {60, 64, 67}) Push(0x9D, key, 100);
  controller->StepEntryPoll();
  EXPECT_EQ(controller->StepEntry->Count(), 3);
  // Released 20 ms apart: one chord, the cursor moves once, the window
  // never sleeps on the main thread.
  Push(0x8D, 60, 64);
  controller->StepEntryPoll();
  EXPECT_TRUE(controller->ChordWindowOpen());
  for (uint8_t key : {64, 67}) {
    now += 20ms;
    Push(0x9D, key, 0);  // a note-on of velocity 0 releases too
    controller->ContinueChordWindow();
    EXPECT_TRUE(controller->ChordWindowOpen());
  }
  now += 59ms;
  controller->ContinueChordWindow();
  EXPECT_EQ(Advances(), 0);
  now += 2ms;
  controller->ContinueChordWindow();
  EXPECT_FALSE(controller->ChordWindowOpen());
  EXPECT_EQ(Advances(), 1);
  EXPECT_EQ(CountNotes(*controller->Song, part), 3);
  EXPECT_EQ(controller->StepEntry->Count(), 0);
}

TEST_F(MidiInputTest, AGapOverTheWindowOrANewKeyMakesAnotherStep) {
  StepEntryOn();
  // Over 60 ms apart: two steps.
  Push(0x9D, 60, 100);
  Push(0x8D, 60);
  controller->StepEntryPoll();
  now += 70ms;
  controller->ContinueChordWindow();
  Push(0x9D, 62, 100);
  Push(0x8D, 62);
  controller->StepEntryPoll();
  now += 70ms;
  controller->StepEntryPoll();  // the poll's tick goes on with the window
  EXPECT_EQ(Advances(), 2);
  // A key pressed within the window ends the chord at once and begins the next.
  Push(0x9D, 64, 100);
  Push(0x8D, 64);
  Push(0x9D, 65, 90);
  controller->StepEntryPoll();
  EXPECT_FALSE(controller->ChordWindowOpen());
  EXPECT_EQ(Advances(), 3);
  ASSERT_EQ(controller->StepEntry->FirstHeldKey(), 0);
  EXPECT_EQ(controller->StepEntry->Entry(0).Pitch, 65);
  EXPECT_EQ(CountNotes(*controller->Song, part), 3);
}

TEST_F(MidiInputTest, PedalAndAllNotesOffAndWhatStepEntryIgnores) {
  // Step entry off: keys enter nothing.
  Push(0x9D, 60, 100);
  Push(0x8D, 60);
  controller->StepEntryPoll();
  EXPECT_EQ(controller->StepEntry->Count(), 0);
  EXPECT_FALSE(controller->ChordWindowOpen());
  StepEntryOn();
  // The sustain pedal's release is an empty step; pressing it is nothing.
  Push(0xBD, 64, 127);
  Push(0xBD, 64, 0);
  controller->StepEntryPoll();
  EXPECT_EQ(Advances("notation StepForward 0"), 1);
  // All notes off releases the part's held keys.
  Push(0x9D, 60, 100);
  Push(0x9D, 64, 100);
  Push(0xBD, 123, 0);
  controller->StepEntryPoll();
  EXPECT_EQ(controller->StepEntry->FirstHeldKey(), -1);
  EXPECT_EQ(CountNotes(*controller->Song, part), 2);
}

TEST_F(MidiInputTest, ControllersOfTheSetBecomeTheLinesInitialValues) {
  TIniValManager& values = controller->Song->Lines->InitialValues;
  Push(0xBD, 7, 90);   // volume, step entry off
  Push(0xBD, 1, 50);   // modulation: not in the set
  controller->StepEntryPoll();
  EXPECT_EQ(values.GetValue(line, 3, 7), 90);
  EXPECT_EQ(values.GetValue(line, 3, 1), -1);
  EXPECT_NE(controller->Song->Modified, 0);  // closing asks to save it
  EXPECT_NE(std::find(factory.Log.begin(), factory.Log.end(),
                      "page RepaintLane " + std::to_string(part) + " 3 7"),
            factory.Log.end());
  // A part with pan objects keeps its initial pan.
  barheadtyp* bar = controller->Song->Head;
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(bar, cursor, NewBarEvent(kEvController, 10, part, 20, 0, 0, 0));
  Push(0xBD, 10, 100);
  controller->StepEntryPoll();
  EXPECT_EQ(values.GetValue(line, 3, 10), -1);
}

TEST_F(MidiInputTest, DataBlocksAreFreedAndTheDrainGoesOn) {
  StepEntryOn();
  factory.MidiInput->Monitoring = true;
  for (int i = 0; i < 1000; ++i) PushSysex();
  Push(0x9D, 60, 100);
  controller->StepEntryPoll();
  EXPECT_EQ(CaptureList().Count(), 0);
  EXPECT_EQ(controller->StepEntry->Count(), 1);
  ASSERT_EQ(factory.MidiInput->Lines.size(), 1001u);
  EXPECT_EQ(factory.MidiInput->Lines.front(), "entry 240 data");
  // A recording keeps its input queued.
  controller->InputDrainEnabled = false;
  Push(0x9D, 62, 100);
  controller->StepEntryPoll();
  EXPECT_EQ(CaptureList().Count(), 1);
}

TEST_F(MidiInputTest, TheLearnChordsDialogTakesEverything) {
  StepEntryOn();
  TLearnChordView learn;
  learn.Dialog().show();
  ASSERT_TRUE(LearnChordDiaVisible());
  controller->Remote().Active = true;
  RemoteList().Push({kRemoteNextBar, 0});
  Push(0x9D, 60, 100);
  PushSysex();
  Push(0xBD, 7, 30);
  const int32_t bar = controller->Song->CurrentPos.BarIndex;
  controller->StepEntryPoll();
  EXPECT_EQ(CaptureList().Count(), 0);
  EXPECT_EQ(controller->StepEntry->Count(), 0);
  EXPECT_EQ(controller->Song->Lines->InitialValues.GetValue(line, 3, 7), -1);
  EXPECT_EQ(controller->Song->CurrentPos.BarIndex, bar);
  EXPECT_EQ(RemoteList().Count(), 1);
  learn.Dialog().hide();
}

TEST_F(MidiInputTest, RemoteNavigationRunsAsOneMoveWithOneRestart) {
  int32_t stops = 0, plays = 0;
  bool playing = true;
  controller->Gate->IsPlaying = [&] { return playing; };
  controller->Gate->Stop = [&] { ++stops; };
  controller->Gate->Play = [&](bool) { ++plays; };
  factory.MidiInput->Monitoring = true;
  controller->Remote().Active = true;
  // From the MIDI receive path: the map turns the messages into commands.
  controller->Remote().Items.LoadFromText("B014vv=3\r\nB015=2\r\n9=9\r\n");
  controller->ApplyRemoteItems();
  const uint8_t nextBar[3] = {0xB0, 0x15, 0x7F};
  TQuorPlayer::MidiInputHandler(0, nextBar, 3, 0);
  TQuorPlayer::MidiInputHandler(0, nextBar, 3, 0);
  EXPECT_EQ(CaptureList().Count(), 0);
  ASSERT_EQ(RemoteList().Count(), 2);
  const int32_t bar = controller->Song->CurrentPos.BarIndex;
  controller->StepEntryPoll();
  EXPECT_EQ(controller->Song->CurrentPos.BarIndex, bar + 2);
  EXPECT_EQ(controller->Song->PlayTick, controller->Song->AbsoluteTick(controller->Song->CurrentPos));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(plays, 1);
  EXPECT_EQ(factory.MidiInput->Lines, std::vector<std::string>{"Remote Control 2"});
  // A bar number with its value; a command behind the run is run next.
  const uint8_t barFive[3] = {0xB0, 0x14, 5};
  TQuorPlayer::MidiInputHandler(0, barFive, 3, 0);
  RemoteList().Push({kRemoteArmToggle, 0});
  playing = false;
  controller->StepEntryPoll();
  EXPECT_EQ(controller->Song->CurrentPos.BarIndex, 5);
  EXPECT_TRUE(controller->Remote().RecordArmed);
  EXPECT_EQ(stops, 1);
  // Play while armed records; stop disarms.
  int32_t recordings = 0, played = 0;
  controller->RemoteCommands.StartRecording = [&] { ++recordings; };
  controller->RemoteCommands.Play = [&](bool) { ++played; };
  controller->RemoteCommands.Stop = [] {};
  for (TRemoteMessage m : {TRemoteMessage{kRemotePlay, 0}, TRemoteMessage{kRemoteStop, 0}, TRemoteMessage{kRemotePlay, 0},
                           TRemoteMessage{kRemoteMasterVolume, 0}})
    controller->ExecuteRemoteCommand(m);
  EXPECT_EQ(recordings, 1);
  EXPECT_EQ(played, 1);
  EXPECT_FALSE(controller->Remote().RecordArmed);
  // Remote control off: the same message is captured.
  controller->Remote().Active = false;
  TQuorPlayer::MidiInputHandler(0, nextBar, 3, 0);
  EXPECT_EQ(RemoteList().Count(), 0);
  EXPECT_EQ(CaptureList().Count(), 1);
}

// The part commands of remote control step the arrange page's active
// track (6 below, 7 above, 8 to a position); undo takes back the last edit.
TEST_F(MidiInputTest, RemotePartCommandsAndUndoRunTheEditingCommands) {
  TFakeArrangePage& page = *factory.Page;
  page.Visible = page.Active = true;
  page.Tracks.clear();
  for (int32_t i = 0; i < controller->Song->Parts->Count(); ++i)
    page.Tracks.emplace_back(controller->Song->Parts->PartAt(i)->Key, 0);
  ASSERT_GE(page.Tracks.size(), 3u);
  page.ActiveTrack = page.Tracks[0].first;
  controller->ExecuteRemoteCommand({kRemotePartBelow, 0});
  EXPECT_EQ(page.ActiveTrack, page.Tracks[1].first);
  controller->ExecuteRemoteCommand({kRemotePartBelow + 1, 0});
  EXPECT_EQ(page.ActiveTrack, page.Tracks[0].first);
  controller->ExecuteRemoteCommand({kRemotePartBelow + 2, 2});
  EXPECT_EQ(page.ActiveTrack, page.Tracks[2].first);
  const int32_t parts = controller->Song->Parts->Count();
  controller->UndoStack().PushUndo("Add part", controller->Song.get(), kPieceParts, 0, -1);
  controller->Song->Parts->AddNewPart(kPartMidi, 30, "Extra");
  controller->ExecuteRemoteCommand({kRemoteUndo, 0});
  EXPECT_EQ(controller->Song->Parts->Count(), parts);
}

TEST_F(MidiInputTest, TheMapIsKeptInTheSettings) {
  controller->Remote().Items.LoadFromText("B014vv=3\r\n");
  controller->Remote().Active = true;
  controller->SaveWindowPlacements();
  controller.reset();
  controller = std::make_unique<TQuorMan>(factory);
  EXPECT_TRUE(controller->Remote().Active);
  ASSERT_EQ(controller->Remote().Items.Count(), 1);
  EXPECT_EQ(controller->Remote().Items.Item(0).Pattern, "B014vv");
}

// The part's chord symbols: their texts in the order of the song.
std::vector<std::string> ChordSymbols(Museq_A& song, int32_t part) {
  std::vector<std::tuple<int32_t, double, std::string>> symbols;
  int32_t bar = 0;
  for (barheadtyp* b = song.Head; b; b = b->Next, ++bar)
    for (TSymbolNode* n = PartFirstSymbol(b, part); n; n = n->Next)
      if (n->Kind == 15) symbols.emplace_back(bar, n->BeatPos, SymbolText(n->Data.get()));
  std::sort(symbols.begin(), symbols.end());
  std::vector<std::string> texts;
  for (const auto& s : symbols) texts.push_back(std::get<2>(s));
  return texts;
}

// In the running program with the arrange window as the editor: "chord
// symbols only" enters a symbol for each chord whose name differs from the
// one in force, no notes, and the arrange page's step position moves.
TEST(WholeProgramStepEntry, ChordSymbolsOnlyAtTheArrangeCursor) {
  StoreNullAudio();
  TFakePrompts prompts;
  EmptyQueues();
  const int rc = RunMain({kMidiFile.string()}, [&](TMasterToolbarForm& main) {
    TQuorMan& c = *main.Controller();
    c.PollTimer->stop();
    std::chrono::steady_clock::time_point now{};
    c.InputClock = [&] { return now; };
    if (c.Notation() && c.Notation()->MenuWindow()) c.Notation()->MenuWindow()->hide();
    ASSERT_TRUE(c.ArrangePage() && c.ArrangePage()->StepCursorShown());
    TMappedEvent mapped;
    c.Player()->MapInputEvent(0, 0x90 | 60 << 8 | 100 << 16, mapped);
    int32_t i = -1;
    TSinglePartData* p = nullptr;
    while (c.Song->Parts->NextPart(i, p))
      if (p->Line == mapped.PChannel) p->Line = 200 + i;
    const int32_t part = c.Song->Parts->AddNewPart(kPartMidi, mapped.PChannel, "Keys")->Key;
    main.Action("actStepSymbOnly")->trigger();  // switches step entry on
    ASSERT_EQ(StepEntryKind(), 3);
    ASSERT_TRUE(c.Services().ModeFlag(kModeStepEntry));
    c.CurrentPartIsMidi = true;
    auto play = [&](std::initializer_list<uint8_t> keys) {
      for (uint8_t k : keys) Push(0x90, k, 100);
      c.StepEntryPoll();
      for (uint8_t k : keys) Push(0x80, k);
      c.StepEntryPoll();
      now += 100ms;
      c.ContinueChordWindow();
    };
    const TBarPos start = c.Song->CurrentPos;
    play({60, 64, 67});
    EXPECT_EQ(ChordSymbols(*c.Song, part), std::vector<std::string>{"C"});
    EXPECT_EQ(CountNotes(*c.Song, part), 0);
    EXPECT_NE(std::pair(c.Song->CurrentPos.BarIndex, c.Song->CurrentPos.Tick), std::pair(start.BarIndex, start.Tick));
    EXPECT_EQ(c.Song->Modified != 0, true);
    play({48, 55, 64, 72});  // C again, spread: nothing new
    EXPECT_EQ(ChordSymbols(*c.Song, part).size(), 1u);
    play({62, 65, 69});
    EXPECT_EQ(ChordSymbols(*c.Song, part), (std::vector<std::string>{"C", "Dm"}));
    EXPECT_EQ(CountNotes(*c.Song, part), 0);
    main.Action("actStepRegular")->trigger();
    c.Song->Modified = 0;
  });
  EXPECT_EQ(rc, 0);
  EmptyQueues();
}

TEST(MidiInputWindow, TheMonitorShowsTheLastEightMessages) {
  TProgramCore core;
  TMidi_Input window([] { return nullptr; });
  ASSERT_EQ(window.AvailableInputs->count(), 1);
  EXPECT_EQ(window.AvailableInputs->item(0)->text(), "No midi input");
  EXPECT_EQ(window.windowTitle(), "MIDI input");
  EXPECT_TRUE(window.Thru->isChecked());
  EXPECT_FALSE(window.MonitorEnabled());
  window.MonitorInput->click();
  EXPECT_TRUE(window.MonitorEnabled());
  const struct {
    int16_t Device;
    std::vector<uint8_t> Bytes;
    const char* Line;
  } kCases[] = {
      {1, {0x90, 0x3C, 0x64}, "B: 90 3C 64 "},
      {0, {0xC2, 0x05, 0x00}, "A: C2 05 "},
      {0, {0xD0, 0x40, 0x00}, "A: D0 40 "},
      {2, {0xFA, 0x00, 0x00}, "C: FA "},
      {0, {0xE1, 0x00, 0x40}, "A: E1 00 40 "},
  };
  for (const auto& c : kCases) {
    TCaptureEntryRec e;
    e.Device = c.Device;
    std::copy(c.Bytes.begin(), c.Bytes.end(), e.Bytes);
    EXPECT_EQ(MidiMonitorLine(e), c.Line);
  }
  TCaptureEntryRec block;
  block.Kind = kCaptureChunk;
  block.Chunk = std::make_unique<TMemChunk>();
  const uint8_t sysex[5] = {0xF0, 0x7E, 0x7F, 0x09, 0xF7};
  block.Chunk->Init(sizeof sysex, sysex);
  EXPECT_EQ(MidiMonitorLine(block), "A: F0 7E 7F 09 F7 ");
  for (int i = 1; i <= 9; ++i) window.AddMonitorLine("line " + std::to_string(i));
  ASSERT_EQ(window.MonitorLines().size(), 8u);
  EXPECT_EQ(window.MonitorLines().front(), "line 2");
  window.ShowInputMessage(block);
  EXPECT_EQ(window.MonitorLines().back(), "A: F0 7E 7F 09 F7 ");
  QCoreApplication::processEvents();
  EXPECT_EQ(window.MonitorDisplay->toPlainText().count('\n'), 7);
  window.show();
  ShellScreenshot(window, "midi_input_monitoring.png");
}

}  // namespace
}  // namespace quor::test
