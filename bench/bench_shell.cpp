// The road of a song file through the application controller, with the
// real player on the null audio device and fake windows: opening a song
// file of 16 parts x 500 bars (sixteenths throughout), importing a dense
// 16-track MIDI file of ten minutes, saving the song and closing it.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "BenchSong.h"
#include "base/QuorRegistry.h"
#include "base/Startup.h"
#include "files/SaveAndLoad.h"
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

// A song of the parts on lines 0-15 with sixteenths in every bar.
void WriteSong(const fs::path& file, int32_t bars, double tempo) {
  quor::Museq_A song;
  song.InitContainers();
  song.InitialTempo->SetTempo(tempo);
  quor::NewBarChain(bars, song.Head, nullptr, 4, 4, nullptr, song.BarsChanged);
  for (int32_t p = 0; p < kParts; ++p) song.Parts->AddNewPart(quor::kPartMidi, p, "Part");
  for (quor::barheadtyp* b = song.Head; b; b = b->Next)
    for (int32_t p = 0; p < kParts; ++p) quor::bench::AddSixteenths(b, p, kNotesPerBar, 1);
  {
    quor::Museq_A::TEditGuard edit(song);
    song.RecalcTiming();
  }
  quor::SaveSong(file, quor::SongPieces(song), -1, {});
}

// A private installation over the build's program folder, the foundation
// started, the null audio device stored and the controller made.
struct TRoad {
  TRoad() {
    char tmpl[] = "/tmp/bench-shell-XXXXXX";
    Root = ::mkdtemp(tmpl);
    const fs::path home = Root / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(home / ".local" / "share");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "share" / "quorvelle";
    const fs::path program = Root / "program";
    fs::create_directories(program);
    for (const auto& e : fs::directory_iterator(built))
      if (e.path().filename() != "DynamicAppData") fs::create_directory_symlink(e.path(), program / e.path().filename());
    setenv("QUOR_PROGRAM_DIR", program.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_shell";
    static char* argv[] = {name, nullptr};
    App = new QApplication(argc, argv);
    quor::StartFoundation();
    quor::StartSongModel();
    const std::vector<int32_t> inputs{0, 1}, outputs{0, 1};
    quor::QuorRegistry().SaveAsioConfig("Null audio", inputs, outputs);
    Controller = std::make_unique<quor::TQuorMan>(Factory);
    SongFile = Root / "big.qvr";
    WriteSong(SongFile, kSongBars, 100);
    // The MIDI file: the same kind of song, exported.
    const fs::path source = Root / "dense.qvr";
    WriteSong(source, kMidiBars, 120);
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

}  // namespace
