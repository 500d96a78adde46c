// Rendering 200 ms windows of a large song for the player: consecutive
// windows at the start and at the end of the song, and restart windows (a
// locate) near the end. RenderRange holds the playback lock, so its time is
// also how long an edit may wait. Each run reports the 99th percentile of
// its windows as the counter p99_us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "song/BarMath.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/PlayerServices.h"
#include "RenderSong.h"

namespace {

using namespace quor;

using bench::kParts;
using bench::kBars;
using bench::BigSong;
constexpr int64_t kWindowTime = 2000000;  // 200 ms

class TCountingPlayer : public IPlayerServices {
 public:
  void SendChannelMessage(int32_t, int32_t, int32_t, uint8_t, uint8_t, uint8_t) override { ++Count; }
  void SendRpn(int32_t, int32_t, int32_t, int32_t, int32_t) override { ++Count; }
  void SendNrpn(int32_t, int32_t, int32_t, int32_t, int32_t) override { ++Count; }
  void SendProgram(int32_t, int32_t, int32_t, int32_t, int32_t) override { ++Count; }
  void SendMixerVolume(int32_t, int32_t, int32_t, uint8_t) override { ++Count; }
  void SendTranspose(int32_t, int32_t, int32_t, int16_t) override { ++Count; }
  void SendSysex(int32_t, int32_t, int32_t, const uint8_t*, int32_t) override { ++Count; }
  void SendRamp(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t, int32_t, uint8_t) override { ++Count; }
  void SendAudioRegion(int32_t, int32_t, int32_t, int32_t, const TNoteRec*, int32_t, int32_t,
                       const TNoteRec*) override {
    ++Count;
  }
  void SendTimeSignature(int32_t, int64_t, uint8_t, uint8_t) override { ++Count; }
  void SendMetronomeClick(uint8_t, uint8_t, int64_t, int32_t) override { ++Count; }
  int64_t Count = 0;
};

Museq_A& RampSong() {
  static std::unique_ptr<Museq_A> song = BigSong<Museq_A>(true);
  return *song;
}
Museq_A& StartControllersSong() {
  static std::unique_ptr<Museq_A> song = BigSong<Museq_A>(false);
  return *song;
}

int64_t TickAtTime(Museq_A& song, int64_t time) {
  TBarPos pos;
  song.TimeToPosition(pos, false, time);
  return pos.Bar ? pos.Bar->StartTick + pos.Tick : song.EndTick;
}

// Renders the window from song time t for 200 ms and keeps its duration.
void TimedWindow(Museq_A& song, IPlayerServices& player, int32_t restart, int64_t t, std::vector<double>& us) {
  const int64_t start = TickAtTime(song, t), end = TickAtTime(song, t + kWindowTime);
  const auto t0 = std::chrono::steady_clock::now();
  song.RenderRange(restart, &player, start, end, 0, 1);
  us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
}

void ReportP99(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// Consecutive windows from a song time on, wrapping after 1000 windows.
void Consecutive(benchmark::State& state, bool atEnd) {
  Museq_A& song = RampSong();
  TCountingPlayer player;
  const int64_t first = atEnd ? song.EndTime - 1001 * kWindowTime : 0;
  std::vector<double> us;
  int64_t n = 0;
  for (auto _ : state) TimedWindow(song, player, 0, first + (n++ % 1000) * kWindowTime, us);
  ReportP99(state, us);
  benchmark::DoNotOptimize(player.Count);
}

void BM_RenderWindowStart(benchmark::State& state) { Consecutive(state, false); }
void BM_RenderWindowEnd(benchmark::State& state) { Consecutive(state, true); }

// Locates into the last part of the song: every part's controllers are
// looked up back to the first bar.
void BM_RenderRestartEnd(benchmark::State& state) {
  Museq_A& song = StartControllersSong();
  TCountingPlayer player;
  std::vector<double> us;
  int64_t n = 0;
  for (auto _ : state) TimedWindow(song, player, 2, song.EndTime - (1 + n++ % 500) * kWindowTime, us);
  ReportP99(state, us);
  benchmark::DoNotOptimize(player.Count);
}

}  // namespace

BENCHMARK(BM_RenderWindowStart)->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(BM_RenderWindowEnd)->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(BM_RenderRestartEnd)->Unit(benchmark::kMicrosecond)->Iterations(1000);
