// Play, stop and locate through the controller: the play request built from
// the song (plain, loop, jump list, count-in), the player's tempo map, the
// play notices handled on the main thread after the command, locating while
// playing, the editors following the play position and the audio restart.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "FakeViews.h"
#include "WholeProgram.h"
#include "engine/AudioGraph.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "platform/AppMessages.h"
#include "platform/DebugTrace.h"
#include "shell/QuorTransport.h"
#include "shell/ShellServices.h"
#include "song/BarStructure.h"
#include "song/JumpMarkers.h"
#include "song/SongFixture.h"
#include "support/PumpUntil.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;
constexpr int32_t kBar = 3072;  // a 4/4 bar in ticks

const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";

void AddBarLine(barheadtyp* bar, uint8_t subKind) {
  auto node = NewSymbolNode(false);
  node->Kind = kSymBarLine;
  node->SubKind = subKind;
  node->Next = bar->BarSymbols;
  bar->BarSymbols = node.release();
}

// Ten 4/4 bars at 100 BPM, notes in the first eight, a tempo of 120 from
// bar 2, a repeat of bars 1-3 and the final bar line at bar 7 (the jump
// list is built only when asked), the loop over bars 2-3.
std::unique_ptr<Museq_A> SegmentSong() {
  auto song = MakeSong(10);
  for (int32_t i = 0; i < 8; ++i) AddNote(song->BarByIndex(i), 0, 0, 1, 1);
  AddTempoChange(song->BarByIndex(2), 0, 120);
  AddBarLine(song->BarByIndex(1), kBarLineRepeatStart);
  AddBarLine(song->BarByIndex(3), kBarLineRepeatEnd);
  AddBarLine(song->BarByIndex(7), kBarLineFinal);
  song->RecalcTiming();
  song->SetPosition(song->LoopStart, 2, 0, nullptr);
  song->SetPosition(song->LoopEnd, 4, 0, nullptr);
  return song;
}

TEST(PlayRequest, SegmentsFromThePlayTick) {
  const int32_t endTick = 8 * kBar;  // the end of the last bar with notes
  struct Case {
    const char* Name;
    int32_t PlayTick;
    TPlayModes Modes;
    std::vector<int32_t> Starts, Lengths;
    int32_t LoopIndex;
    int32_t TickInBar;
  };
  const Case cases[] = {
      {"plain: the length is the end tick itself", 2 * kBar, {}, {2 * kBar}, {endTick}, -1, 0},
      {"plain from bar 20 of a 10-bar song", 19 * kBar + 96, {}, {19 * kBar + 96}, {endTick}, -1, 96},
      {"loop from before it", kBar, {false, true}, {kBar, 2 * kBar}, {kBar, 2 * kBar}, 1, 0},
      {"loop from inside it", 3 * kBar, {false, true}, {3 * kBar, 2 * kBar}, {kBar, 2 * kBar}, 1, 0},
      {"loop from after it", 5 * kBar, {false, true}, {5 * kBar}, {3 * kBar}, -1, 0},
      {"jump list created from the repeat", 0, {false, false, true, true}, {0, kBar}, {4 * kBar, 7 * kBar}, -1, 0},
      {"jump list used as it is (empty)", kBar, {false, true, true, false}, {kBar}, {9 * kBar}, -1, 0},
  };
  for (const Case& c : cases) {
    auto song = SegmentSong();
    song->PlayTick = c.PlayTick;
    const TPlayRequest r = BuildPlayRequest(*song, endTick, c.Modes);
    EXPECT_EQ(r.Starts, c.Starts) << c.Name;
    EXPECT_EQ(r.Lengths, c.Lengths) << c.Name;
    EXPECT_EQ(r.LoopIndex, c.LoopIndex) << c.Name;
    EXPECT_EQ(r.TickInBar, c.TickInBar) << c.Name;
    EXPECT_EQ(r.Numerator, 4) << c.Name;
    EXPECT_FALSE(r.CountIn) << c.Name;
  }
  // Play from beyond the end extends the song to the position's bar.
  auto song = SegmentSong();
  song->PlayTick = 19 * kBar + 96;
  BuildPlayRequest(*song, endTick, {});
  EXPECT_EQ(song->BarIndex(song->Tail), 19);
}

TEST(PlayRequest, CountInTakesTheMeterAndTempoAtThePlayTickOnlyWhereThereIsABar) {
  auto song = SegmentSong();
  song->PlayTick = 2 * kBar + 384;
  TPlayModes modes;
  modes.CountIn = true;
  TPlayRequest r = BuildPlayRequest(*song, 8 * kBar, modes);
  ASSERT_TRUE(r.CountIn);
  EXPECT_EQ(r.CountIn->BeatsPerBar, 4);
  EXPECT_EQ(r.CountIn->Denominator, 4);
  EXPECT_DOUBLE_EQ(r.CountIn->Tempo, 120.0);
  EXPECT_EQ(r.CountIn->Bars, 1);
  EXPECT_EQ(r.CountIn->ExtraTicks, 384);
  EXPECT_EQ(r.TickInBar, 384);
  // A position past the song's end has no bar: play without count-in.
  song->PlayTick = 30 * kBar;
  r = BuildPlayRequest(*song, 8 * kBar, modes);
  EXPECT_FALSE(r.CountIn);
  EXPECT_EQ(r.Starts, std::vector<int32_t>{30 * kBar});
}

// The controller over fake windows and the real player on the null device,
// with a song of a hundred bars (so it plays long enough).
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = std::make_unique<TQuorMan>(factory);
    ASSERT_TRUE(controller->OpenSong(kMidiFile));
    Museq_D& song = *controller->Song;
    {
      Museq_A::TEditGuard edit(song);
      TBarPos pos;
      ASSERT_TRUE(song.TickToPosition(pos, true, 99 * kBar));
    }
    controller->Recording = true;  // play to the song's last bar
  }
  void TearDown() override {
    controller->Stop();
    controller.reset();
  }
  bool Logged(const std::string& line) const {
    return std::find(factory.Log.begin(), factory.Log.end(), line) != factory.Log.end();
  }
  bool Playing() const { return controller->Player()->IsPlaying(); }
  // The start tick of a bar of the song (the file's bars are 3/4).
  int32_t BarTick(int32_t bar) const { return static_cast<int32_t>(controller->Song->BarByIndex(bar)->StartTick); }
  int32_t CurrentTick() const {
    int32_t tick = -1;
    controller->Player()->CurrentTick(tick);
    return tick;
  }

  TProgramCore core;
  TFakePrompts prompts;
  TFakeFactory factory;
  std::unique_ptr<TQuorMan> controller;
};

TEST_F(TransportTest, PlayNoticesRunOnTheMainThreadAfterTheCommandAndTheTransportImagesFollow) {
  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  TTraceCapture trace;
  ASSERT_TRUE(controller->Play(false));
  // The play-start notice came while the player took the command: it runs
  // only once the command is through.
  EXPECT_FALSE(Logged("mixer PlayStarted"));
  ASSERT_TRUE(PumpUntil([&] { return Logged("mixer PlayStarted") && Playing(); }));
  EXPECT_TRUE(controller->Gate->DoIsPlaying());
  controller->Stop();
  ASSERT_TRUE(PumpUntil([&] { return trace.Contains("Endplay CB"); }));
  EXPECT_TRUE(Logged("mixer PlayEnded"));
  EXPECT_FALSE(Playing());
  const std::vector<TAppMessage> messages = main.Messages();
  const TAppMessage started{TAppTarget::MainWindow, kMsgPlayRecordState, 1, 1};
  const TAppMessage ended{TAppTarget::MainWindow, kMsgPlayRecordState, 1, 0};
  const auto s = std::find(messages.begin(), messages.end(), started);
  ASSERT_NE(s, messages.end());
  EXPECT_NE(std::find(s, messages.end(), ended), messages.end());
}

TEST_F(TransportTest, LocatingWhilePlayingRestartsAtTheTickAndPagingKeepsTheCursors) {
  TShellServices& services = controller->Services();
  factory.Notation->Visible = true;
  factory.Notation->Active = true;
  factory.Notation->Pointer = true;
  // Stopped: the cursor of the active editor moves there.
  controller->Locate(BarTick(4) + 768);
  EXPECT_EQ(controller->Song->PlayTick, BarTick(4) + 768);
  EXPECT_TRUE(Logged("notation MoveCursorTo 4 768"));
  ASSERT_TRUE(controller->Play(false));
  ASSERT_TRUE(PumpUntil([&] { return Playing() && CurrentTick() >= BarTick(4) + 768; }));
  // Playing, paging on: play restarts at the tick, the cursors stay.
  services.SetModeFlag(kModePagingDuringPlay, true);
  factory.Log.clear();
  const TBarPos before = controller->Song->CurrentPos;
  controller->Locate(BarTick(40));
  ASSERT_TRUE(PumpUntil([&] { return Playing() && CurrentTick() >= BarTick(40); }));
  EXPECT_LT(CurrentTick(), BarTick(41));
  EXPECT_EQ(controller->Song->PlayTick, BarTick(40));
  EXPECT_FALSE(Logged("notation MoveCursorTo 40 0"));
  // The shown notation window's pages follow the play instead.
  EXPECT_NE(controller->Song->CurrentPos.BarIndex, before.BarIndex);
  EXPECT_EQ(controller->Song->CurrentPos.BarIndex, 40);
  // Paging off: the editor's cursor follows; without the pointer inside it
  // the song's current position is set.
  services.SetModeFlag(kModePagingDuringPlay, false);
  factory.Notation->Pointer = false;
  controller->Locate(BarTick(10));
  EXPECT_EQ(controller->Song->CurrentPos.BarIndex, 10);
  ASSERT_TRUE(PumpUntil([&] { return Playing() && CurrentTick() >= BarTick(10) && CurrentTick() < BarTick(11); }));
}

TEST_F(TransportTest, PositionChangedScrollsTheTimeAxisOnlyOutsideItsRange) {
  factory.Desk->Visible = true;
  factory.Page->Left = 0;
  factory.Page->Right = 8 * kBar;
  factory.Mixer->ForcePlaying = 1;
  controller->Services().SetModeFlag(kModePagingDuringPlay, true);
  struct Case {
    int32_t From, To;
    std::string Expected;
  };
  const Case cases[] = {
      {0, 4 * kBar, "page MovePlayIndicator 0 12288"},
      {4 * kBar, 8 * kBar, "page CentreTimeAxis 24576"},
  };
  for (const Case& c : cases) {
    factory.Log.clear();
    controller->PositionChanged(c.From, c.To);
    EXPECT_EQ(factory.Log, std::vector<std::string>{c.Expected}) << c.To;
  }
  // Paging off, the arrange desktop hidden: nothing follows.
  controller->Services().SetModeFlag(kModePagingDuringPlay, false);
  factory.Desk->Visible = false;
  factory.Log.clear();
  controller->PositionChanged(0, 20 * kBar);
  EXPECT_TRUE(factory.Log.empty());
  // The song's play tick reports its moves here.
  factory.Desk->Visible = true;
  controller->SetSongPosition(kBar);
  EXPECT_TRUE(Logged("page MovePlayIndicator 0 3072"));
}

TEST_F(TransportTest, TempoMapHasOneEntryPerTempoAndOneForTheStart) {
  Museq_D& song = *controller->Song;
  // Every tempo event out: one entry, the initial tempo.
  for (barheadtyp* bar = song.Head; bar; bar = bar->Next)
    while (bar->Events) {
      TBarEventRec* ev = bar->Events;
      bar->Events = ev->Next;
      ev->Next = nullptr;
      DisposeBarEvent(ev);
    }
  EXPECT_EQ(controller->BuildTempoMap(), 1);
  EXPECT_EQ(controller->Player()->TempoMapCopy()->Count(), 1);
  AddTempoChange(song.BarByIndex(3), 768, 150);
  AddTempoChange(song.BarByIndex(5), 0, 90);
  EXPECT_EQ(controller->BuildTempoMap(), 3);
  const std::unique_ptr<TTempoMap> map = controller->Player()->TempoMapCopy();
  ASSERT_EQ(map->Count(), 3);
  EXPECT_EQ(map->Item(1).Key, BarTick(3) + 768);
  EXPECT_DOUBLE_EQ(map->Item(2).Bpm, 90);
  // The song's own timing pass goes through the controller too.
  {
    Museq_A::TEditGuard edit(song);
    song.RecalcTiming();
  }
  EXPECT_EQ(controller->TempoMapEntries(), 3);
}

// Inside the song's edit the play is suspended without waiting for the
// player; it plays on from where it was once the edit is over.
TEST_F(TransportTest, ATempoChangeWhilePlayingPlaysOnFromThePosition) {
  controller->Locate(BarTick(5));
  ASSERT_TRUE(controller->Play(false));
  // The play's clock started at its pre-roll when Play returned.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return Playing() && CurrentTick() > BarTick(5); }));
  const int32_t before = CurrentTick();
  const auto seen = std::chrono::steady_clock::now();
  // On a loaded machine the audio clock may lag behind the wall clock and
  // catch up later (the device keeps its pace from its start): what it
  // still owed here may pass after the restart too.
  const double owed = std::max(0.0, std::chrono::duration<double>(seen - started).count() - 0.1 -
                                        static_cast<double>(controller->Player()->Graph().GetGraphRefTime()) / 1e7);
  TTraceCapture trace;
  AddTempoChange(controller->Song->BarByIndex(60), 0, 140);
  const int32_t entries = controller->BuildTempoMap();
  EXPECT_EQ(entries, controller->Player()->TempoMapCopy()->Count());
  // Stopped for the rebuild, then playing again.
  ASSERT_TRUE(PumpUntil([&] { return trace.Contains("Endplay CB") && Playing() && CurrentTick() >= before; }));
  // On from where it was: no further than the time since then (and what
  // the audio clock still owed) takes at 120 BPM (1,536 ticks a second),
  // with a second to spare, however slowly this machine ran meanwhile.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - seen).count();
  EXPECT_LE(CurrentTick(), before + static_cast<int32_t>((seconds + owed + 1.0) * 1536.0));
}

TEST_F(TransportTest, ARestartRunsOnceInTwoSecondsAndLeavesNoUndoStep) {
  TTraceCapture trace;
  TRecordingMessageReceiver mainWindow(TAppTarget::MainWindow);
  factory.Log.clear();
  const auto first = std::chrono::steady_clock::now();
  controller->RestartAudio();
  controller->RestartAudio();
  controller->RestartAudio();
  const std::vector<std::string> lines = trace.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "restart accepted"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "restart rejected"), 2);
  // What was asked meanwhile (a device chosen again) is not lost: one
  // restart is asked for once the two seconds are over.
  auto restartsAsked = [&] {
    std::vector<TAppMessage> asked;
    for (const TAppMessage& m : mainWindow.Messages())
      if (m.Msg == kMsgAudioRestart) asked.push_back(m);
    return asked;
  };
  ASSERT_TRUE(PumpUntil([&] { return !restartsAsked().empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::seconds(2));
  QCoreApplication::processEvents();
  EXPECT_EQ(restartsAsked(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgAudioRestart, 0, 0}}));
  // The mixer was rebuilt from the step the restart pushed, and the step
  // is gone again.
  EXPECT_TRUE(Logged("mixer RealizeMixer"));
  EXPECT_TRUE(controller->UndoStack().Empty());
  // The song plays on the restarted engine.
  ASSERT_TRUE(controller->Play(false));
  EXPECT_TRUE(PumpUntil([&] { return Playing(); }));
}

TEST_F(TransportTest, PlayDuringARecordingEndsItAndSoloPlaysTheChannel) {
  factory.Mixer->SetRecording(true);
  ASSERT_TRUE(controller->Play(false));
  EXPECT_FALSE(controller->IsRecording());
  ASSERT_TRUE(PumpUntil([&] { return Playing(); }));
  controller->Gate->DoPlayToEnd(2);
  EXPECT_TRUE(Logged("mixer SoloTemporarily 2"));
  EXPECT_TRUE(PumpUntil([&] { return Playing(); }));
  controller->StopForSave();
  EXPECT_FALSE(Playing());
}

// A first start whose driver dialog was cancelled: no audio device.
class NoDeviceTransportTest : public ::testing::Test {
 protected:
  NoDeviceTransportTest() {
    EnsureWidgetsApplication();
    StartFoundation();
    StartSongModel();
  }
  ~NoDeviceTransportTest() override {
    controller.reset();
    StopSongModel();
    StopFoundation();
  }
  TPrivateInstallation install;
  TFakePrompts prompts;
  TFakeFactory factory;
  std::unique_ptr<TQuorMan> controller;
};

TEST_F(NoDeviceTransportTest, PlayStopAndRecordNeitherHangNorCrash) {
  controller = std::make_unique<TQuorMan>(factory);
  controller->Play(false);  // no song yet
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  const auto start = std::chrono::steady_clock::now();
  controller->Play(true);
  controller->Locate(768);
  controller->Stop();
  factory.Mixer->SetRecording(true);
  controller->Play(false);
  controller->Stop();
  controller->ToggleRecord();
  controller->ToggleRecord();
  controller->StopForSave();
  controller->RestartAudio();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  PumpUntil([&] { return !controller->Player()->IsPlaying(); });
}

}  // namespace
}  // namespace quor::test
