// The road of a song file through the application controller, with the
// real player on the null audio device and fake windows: opening a song
// file of 16 parts x 500 bars (sixteenths throughout), importing a dense
// 16-track MIDI file of ten minutes, saving the song and closing it. With
// every real window (offscreen): the start to the main and the notation
// window painted (goal < 0.5 s), and the same song opened with its first
// page painted (goal < 200 ms).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "BenchInstall.h"
#include "BenchSong.h"
#include "base/QuorRegistry.h"
#include "base/Startup.h"
#include "files/SaveAndLoad.h"
#include "layout/NotationGraphics.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "shell/MasterToolBarWin.h"
#include "shell/ProgramWindows.h"
#include "shell/views/NotationView.h"
#include "widgets/Resources.h"
#include "shell/FakeViews.h"
#include "shell/QuorCEO.h"
#include "song/BarMath.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/SongModel.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kParts = 16, kNotesPerBar = 16;
constexpr int32_t kSongBars = 500;
constexpr int32_t kMidiBars = 300;  // ten minutes at 120 BPM

// A private installation over the build's program folder, the foundation
// started, the null audio device stored and the controller made.
struct TRoad {
  TRoad() {
    Root = quor::bench::MakePrivateInstall("bench-shell").Root;
    App = quor::bench::StartShellFoundation("bench_shell");
    Controller = std::make_unique<quor::TQuorMan>(Factory);
    SongFile = Root / "big.qvr";
    quor::bench::WriteSixteenthsSong(SongFile, kParts, kSongBars, kNotesPerBar, 100);
    // The MIDI file: the same kind of song, exported.
    const fs::path source = Root / "dense.qvr";
    quor::bench::WriteSixteenthsSong(source, kParts, kMidiBars, kNotesPerBar, 120);
    Controller->OpenSong(source);
    MidiFile = Root / "dense.mid";
    Controller->SaveSong(MidiFile, -1);
    Controller->CloseSong(false);
  }

  quor::test::TFakeFactory Factory;
  std::unique_ptr<quor::TQuorMan> Controller;
  QApplication* App = nullptr;
  fs::path Root, SongFile, MidiFile;
};

TRoad* g_road = nullptr;

// Before the exit handlers of the drawing globals: the controller frees the
// song's fonts.
void EndRoad() {
  if (!g_road) return;
  g_road->Controller.reset();
  quor::StopSongModel();
  quor::StopFoundation();
}

TRoad& Road() {
  if (!g_road) {
    g_road = new TRoad;
    std::atexit(EndRoad);
  }
  return *g_road;
}

void BM_OpenSong(benchmark::State& state) {
  TRoad& road = Road();
  for (auto _ : state) {
    if (!road.Controller->OpenSong(road.SongFile)) state.SkipWithError("the song did not open");
  }
  road.Controller->CloseSong(false);
}
BENCHMARK(BM_OpenSong)->Unit(benchmark::kMillisecond);

void BM_ImportMidiFile(benchmark::State& state) {
  TRoad& road = Road();
  for (auto _ : state) {
    if (!road.Controller->ImportMidiFile(road.MidiFile)) state.SkipWithError("the MIDI file did not import");
  }
  road.Controller->CloseSong(false);
}
BENCHMARK(BM_ImportMidiFile)->Unit(benchmark::kMillisecond);

void BM_SaveSong(benchmark::State& state) {
  TRoad& road = Road();
  road.Controller->OpenSong(road.SongFile);
  const fs::path out = road.Root / "saved.qvr";
  for (auto _ : state) {
    if (!road.Controller->SaveSong(out, -1)) state.SkipWithError("the song was not saved");
  }
  road.Controller->CloseSong(false);
}
BENCHMARK(BM_SaveSong)->Unit(benchmark::kMillisecond);

void BM_CloseSong(benchmark::State& state) {
  TRoad& road = Road();
  for (auto _ : state) {
    state.PauseTiming();
    road.Controller->OpenSong(road.SongFile);
    state.ResumeTiming();
    road.Controller->CloseSong(false);
  }
}
BENCHMARK(BM_CloseSong)->Unit(benchmark::kMillisecond);

// ---- with every real window ----

using Clock = std::chrono::steady_clock;

// The notation window of the main window's controller, painted now.
void PaintNotation(quor::TMasterToolbarForm& main) {
  auto* view = dynamic_cast<quor::TNotationView*>(main.Controller()->Notation());
  if (!view) return;
  view->Window().show();
  view->Window().repaint();
  QApplication::processEvents();
}

// The modules of the windows, started once for these benchmarks.
void StartWindowModules() {
  static bool started = false;
  if (started) return;
  started = true;
  Road();
  quor::NotationGraphicsInit();
  quor::StartWidgets();
  quor::StartNotation();
}

// The main window made with every window and "default.qvr", shown, and the
// notation window painted.
void BM_StartToMainAndNotationPainted(benchmark::State& state) {
  StartWindowModules();
  // The fake windows' controller makes way for the main window's.
  Road().Controller.reset();
  for (auto _ : state) {
    // As the program's start makes it.
    quor::TProgramWindowFactory factory;
    factory.ContentsOnFirstUse = true;
    const auto t0 = Clock::now();
    auto main = std::make_unique<quor::TMasterToolbarForm>(factory, fs::path());
    main->show();
    main->repaint();
    PaintNotation(*main);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    main.reset();
  }
}
BENCHMARK(BM_StartToMainAndNotationPainted)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The 100-page song (16 parts x 500 bars) opened in the main window's
// controller, every window given it, with its first page painted.
void BM_OpenSongFirstPagePainted(benchmark::State& state) {
  StartWindowModules();
  Road().Controller.reset();
  quor::TProgramWindowFactory factory;
  factory.ContentsOnFirstUse = true;
  auto main = std::make_unique<quor::TMasterToolbarForm>(factory, fs::path());
  main->show();
  PaintNotation(*main);
  for (auto _ : state) {
    if (!main->Controller()->OpenSong(Road().SongFile)) state.SkipWithError("the song did not open");
    PaintNotation(*main);
  }
  main->Controller()->CloseSong(false);
  main.reset();
}
BENCHMARK(BM_OpenSongFirstPagePainted)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
