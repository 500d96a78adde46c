// The transport through the application controller, with the real player
// on the null audio device and fake windows, on a song of 16 parts x 200
// bars (sixteenths throughout): Play until the player has taken its command
// (goal: median under 2 ms, p99 under 10 ms), Locate while playing until the
// play restarted there (goal under 5 ms), and the tempo map rebuilt from
// 10,000 bars with 1,000 tempo events (goal under 2 ms). Counters p50_us and
// p99_us give the spread of the timed calls. A recorded layer of 50,000
// captured entries merged into a part (goal under 50 ms, and linear: ten
// times the entries in at most eleven times the time; ns_per_entry).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include "BenchInstall.h"
#include "BenchSong.h"
#include "BenchStats.h"
#include "base/BigSet.h"
#include "base/QuorRegistry.h"
#include "engine/InputMapper.h"
#include "engine/MidiCapture.h"
#include "base/Startup.h"
#include "engine/QuorPlayer.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "shell/FakeViews.h"
#include "shell/QuorCEO.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/SongModel.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kParts = 16, kNotesPerBar = 16;
constexpr int32_t kSongBars = 200;

struct TTransport {
  TTransport() {
    Root = quor::bench::MakePrivateInstall("bench-transport").Root;
    App = quor::bench::StartShellFoundation("bench_transport");
    Controller = std::make_unique<quor::TQuorMan>(Factory);
    const fs::path song = Root / "sixteen.qvr";
    quor::bench::WriteSixteenthsSong(song, kParts, kSongBars, kNotesPerBar, 120);
    Controller->OpenSong(song);
  }
  // Runs the main thread's events until the player has stopped.
  void StopAndSettle() {
    Controller->Stop();
    while (Controller->Player()->IsPlaying()) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    QApplication::processEvents();
  }

  quor::test::TFakeFactory Factory;
  std::unique_ptr<quor::TQuorMan> Controller;
  QApplication* App = nullptr;
  fs::path Root;
};

TTransport* g_transport = nullptr;

void EndTransport() {
  if (!g_transport) return;
  g_transport->Controller.reset();
  quor::StopSongModel();
  quor::StopFoundation();
}

TTransport& Transport() {
  if (!g_transport) {
    g_transport = new TTransport;
    std::atexit(EndTransport);
  }
  return *g_transport;
}

using quor::bench::Micros;
using quor::bench::Spread;

void BM_Play(benchmark::State& state) {
  TTransport& t = Transport();
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    t.StopAndSettle();
    t.Controller->SetSongPosition(0);
    state.ResumeTiming();
    us.push_back(Micros([&] {
      if (!t.Controller->Play(false)) state.SkipWithError("the player did not take the command");
    }));
  }
  t.StopAndSettle();
  Spread(state, us);
}
BENCHMARK(BM_Play)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_LocateWhilePlaying(benchmark::State& state) {
  TTransport& t = Transport();
  t.StopAndSettle();
  t.Controller->Play(false);
  std::vector<double> us;
  int32_t bar = 10;
  for (auto _ : state) {
    const int32_t tick = bar * 3072;
    bar = bar % 150 + 10;
    us.push_back(Micros([&] { t.Controller->Locate(tick); }));
  }
  t.StopAndSettle();
  Spread(state, us);
}
BENCHMARK(BM_LocateWhilePlaying)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_BuildTempoMap(benchmark::State& state) {
  TTransport& t = Transport();
  quor::Museq_A song(t.Controller.get());
  song.InitContainers();
  quor::NewBarChain(10000, song.Head, nullptr, 4, 4, nullptr, song.BarsChanged);
  int32_t n = 0;
  for (quor::barheadtyp* b = song.Head; b; b = b->Next, ++n)
    if (n % 10 == 5) {
      quor::TBarEventRec* cursor = nullptr;
      quor::InsertBarEvent(b, cursor, quor::NewTempoEvent(80 + n % 60, 768, 0));
    }
  std::vector<double> us;
  for (auto _ : state) {
    quor::Museq_A::TEditGuard edit(song);
    us.push_back(Micros([&] { t.Controller->BuildTempoMap(song); }));
  }
  if (t.Controller->TempoMapEntries() != 1001) state.SkipWithError("the tempo map is not 1,001 entries");
  Spread(state, us);
}
BENCHMARK(BM_BuildTempoMap)->Unit(benchmark::kMillisecond);

// Sixteenths played on four channels into four armed parts, note-on and
// note-off (half the entries each), a controller every bar.
void BM_MergeRecordedLayer(benchmark::State& state) {
  Transport();  // the song model running, the controller's undo stack installed
  const int32_t entries = static_cast<int32_t>(state.range(0));
  constexpr int64_t kSixteenth = 1'250'000;  // 100 ns units at 120 BPM
  const quor::TCaptureLineMap map = [](int32_t, int32_t message, quor::TMappedEvent& out) {
    out.PChannel = message & 3;
  };
  std::unique_ptr<quor::Museq_D> song;
  double totalUs = 0;
  int32_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    song = std::make_unique<quor::Museq_D>();
    song->InitContainers();
    song->InitialTempo->SetTempo(120);
    quor::NewBarChain(8, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
    for (int32_t p = 0; p < 4; ++p) song->Parts->AddNewPart(quor::kPartMidi, p, "Take")->RecordState = 1;
    {
      quor::Museq_A::TEditGuard edit(*song);
      song->RecalcTiming();
    }
    quor::TInputCaptureList list;
    for (int32_t i = 0; i < entries / 2; ++i) {
      const uint8_t channel = static_cast<uint8_t>(i & 3);
      const uint8_t pitch = static_cast<uint8_t>(48 + i % 24);
      const int64_t t = i * kSixteenth;
      const uint8_t on[3] = {static_cast<uint8_t>(0x90 | channel), pitch, 90};
      const uint8_t off[3] = {static_cast<uint8_t>(0x80 | channel), pitch, 0};
      list.PushShortMessage(0, 3, on, t);
      list.PushShortMessage(0, 3, off, t + kSixteenth - 1);
    }
    quor::TBigSet set(1);
    uint8_t flags = 0;
    state.ResumeTiming();
    totalUs += Micros([&] {
      if (!quor::MergeCaptureList(*song, list, nullptr, flags, set, map)) state.SkipWithError("nothing merged");
    });
    ++runs;
    state.PauseTiming();
    song.reset();
    state.ResumeTiming();
  }
  if (runs > 0) state.counters["ns_per_entry"] = totalUs * 1000.0 / runs / entries;
}
BENCHMARK(BM_MergeRecordedLayer)->Arg(50'000)->Arg(500'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
