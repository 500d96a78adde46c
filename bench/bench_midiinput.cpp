// MIDI input on its way in: the remote-control lookup on the MIDI receive
// thread (100 items, no match and a match at the last item; goal <= 100 ns
// a message, no allocation), one poll tick draining 10,000 queued short
// messages into the MIDI input window's monitor (goal < 5 ms), and a
// released key to its note in the song through the controller with fake
// windows (goal < 1 ms; the chord window never sleeps on the main thread).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "BenchInstall.h"
#include "base/Startup.h"
#include "engine/InputMapper.h"
#include "engine/MidiCapture.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "notation/NoteStepEntryStruc.h"
#include "shell/FakeViews.h"
#include "shell/MidiInputForm.h"
#include "shell/QuorCEO.h"
#include "shell/RemoteItems.h"
#include "shell/ShellServices.h"
#include "song/PartDataUnit.h"
#include "song/PlayerServices.h"
#include "song/SongModel.h"
#include "support/AllocationCounter.h"

namespace {

using namespace quor;
namespace fs = std::filesystem;

TRemoteItemsList HundredItems() {
  std::string text;
  char line[32];
  for (int i = 0; i < 100; ++i) {
    std::snprintf(line, sizeof line, "B0%02Xvv=%d\r\n", i, i % 15);
    text += line;
  }
  TRemoteItemsList list;
  list.LoadFromText(text);
  return list;
}

void Lookup(benchmark::State& state, uint8_t controller) {
  const TRemoteLookup list(HundredItems());
  const uint8_t message[3] = {0xB0, controller, 0x40};
  test::TAllocationCount allocations;
  for (auto _ : state) {
    int32_t value = 0, code = 0;
    benchmark::DoNotOptimize(list.Lookup(3, message, value, code));
    benchmark::DoNotOptimize(value);
  }
  state.counters["allocations"] = double(allocations.Allocations());
}
// Controller 0x7F: every item is tried, each failing on its third nibble.
void BM_RemoteLookupNoMatch(benchmark::State& state) { Lookup(state, 0x7F); }
void BM_RemoteLookupLateMatch(benchmark::State& state) { Lookup(state, 99); }
BENCHMARK(BM_RemoteLookupNoMatch);
BENCHMARK(BM_RemoteLookupLateMatch);
// The editor's list, matched as text (for comparison).
void BM_RemoteListLookupNoMatch(benchmark::State& state) {
  const TRemoteItemsList list = HundredItems();
  const uint8_t message[3] = {0xB0, 0x7F, 0x40};
  for (auto _ : state) {
    int32_t value = 0, code = 0;
    benchmark::DoNotOptimize(list.Lookup(3, message, value, code));
  }
}
BENCHMARK(BM_RemoteListLookupNoMatch);

// The controller with fake windows but the real MIDI input window.
class TInputFactory final : public TWindowFactory {
 public:
  std::unique_ptr<IToolView> MakeTool(TToolWindow w) override {
    if (w != TToolWindow::MidiInput) return nullptr;
    auto window = std::make_unique<TMidi_Input>([] { return QuorMan() ? QuorMan()->Player() : nullptr; });
    Monitor = window.get();
    return window;
  }
  std::unique_ptr<INotationView> MakeNotation() override {
    auto n = std::make_unique<test::TFakeNotation>(Log);
    Notation = n.get();
    return n;
  }
  TMidi_Input* Monitor = nullptr;
  test::TFakeNotation* Notation = nullptr;
  test::TCallLog Log;
};

struct TInput {
  TInput() {
    bench::MakePrivateInstall("bench-midiinput");
    bench::StartShellFoundation("bench_midiinput");
    Controller = std::make_unique<TQuorMan>(Factory);
    Controller->PollTimer->stop();
    Controller->InputClock = [this] { return Now; };
    Controller->OpenSong(fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid");
    Part = Controller->Song->Parts->AddNewPart(kPartMidi, 0, "Keys")->Key;
    int32_t i = -1;
    TSinglePartData* p = nullptr;
    while (Controller->Song->Parts->NextPart(i, p))
      if (p->Key != Part && p->Line == 0) p->Line = 200 + i;
  }
  TInputFactory Factory;
  std::unique_ptr<TQuorMan> Controller;
  std::chrono::steady_clock::time_point Now{};
  int32_t Part = 0;
};

TInput* g_input = nullptr;

void EndInput() {
  if (!g_input) return;
  g_input->Controller.reset();
  StopSongModel();
  StopFoundation();
}

TInput& Input() {
  if (!g_input) {
    g_input = new TInput;
    std::atexit(EndInput);
  }
  return *g_input;
}

void BM_PollDrainsTenThousandWithMonitoring(benchmark::State& state) {
  TInput& in = Input();
  in.Controller->Services().SetModeFlag(kModeStepEntry, false);
  in.Factory.Monitor->MonitorInput->setChecked(true);
  in.Factory.Monitor->MonitorInputClick();
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 10000; ++i) {
      const uint8_t bytes[3] = {uint8_t(i % 2 ? 0x90 : 0x80), uint8_t(36 + i % 48), 100};
      CaptureList().PushShortMessage(0, 3, bytes, i);
    }
    state.ResumeTiming();
    in.Controller->StepEntryPoll();
  }
  in.Factory.Monitor->MonitorInput->setChecked(false);
  in.Factory.Monitor->MonitorInputClick();
}
BENCHMARK(BM_PollDrainsTenThousandWithMonitoring)->Unit(benchmark::kMillisecond);

// The tick that takes a note-off: the note goes into the song and the
// chord window opens, without waiting.
void BM_ReleasedKeyToNote(benchmark::State& state) {
  TInput& in = Input();
  in.Controller->Services().SetModeFlag(kModeStepEntry, true);
  in.Controller->CurrentPartIsMidi = true;
  in.Factory.Notation->StepShown = true;
  for (auto _ : state) {
    state.PauseTiming();
    const uint8_t on[3] = {0x90, 60, 100}, off[3] = {0x80, 60, 0};
    CaptureList().PushShortMessage(0, 3, on, 0);
    in.Controller->StepEntryPoll();
    CaptureList().PushShortMessage(0, 3, off, 0);
    state.ResumeTiming();
    in.Controller->StepEntryPoll();
    state.PauseTiming();
    in.Now += std::chrono::milliseconds(100);
    in.Controller->ContinueChordWindow();
    // The fake notation window keeps the cursor where it is: the note is
    // taken back, so that every key goes into a bar as a song has it (not
    // onto thousands of notes piled at one step).
    in.Controller->UndoLast();
    state.ResumeTiming();
  }
  in.Controller->Services().SetModeFlag(kModeStepEntry, false);
}
BENCHMARK(BM_ReleasedKeyToNote)->Unit(benchmark::kMicrosecond);

}  // namespace
