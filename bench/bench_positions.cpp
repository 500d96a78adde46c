// Time and tick to position on long songs: the per-window and per-mouse-move
// lookups of the player and the windows. Argument: the song's bar count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "BenchGrowth.h"
#include "song/BarMath.h"
#include "song/Museq.h"

namespace {

// n bars of 4/4 with 200 tempo changes spread over the song, timed.
std::unique_ptr<quor::Museq_A> LongSong(int32_t bars) {
  auto song = std::make_unique<quor::Museq_A>();
  song->InitContainers();
  quor::NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  const int32_t step = std::max(bars / 200, 1);
  int32_t n = 0, index = 0;
  for (quor::barheadtyp* b = song->Head; b && n < 200; b = b->Next, ++index)
    if (index % step == 0) {
      quor::TBarEventRec* cursor = nullptr;
      quor::InsertBarEvent(b, cursor, quor::NewTempoEvent(80 + n % 60, 384 * (n % 8), 0));
      ++n;
    }
  song->RecalcTiming();
  return song;
}

// Lookups spread over the whole song, by song time or by absolute tick.
template <bool ByTime>
void Lookups(benchmark::State& state) {
  auto song = LongSong(static_cast<int32_t>(state.range(0)));
  const int64_t end = ByTime ? song->EndTime : song->EndTick;
  const int64_t stride = ByTime ? 7919LL * 104729 : 104729;
  int64_t v = 0;
  quor::TBarPos pos;
  for (auto _ : state) {
    v = (v + stride) % end;
    benchmark::DoNotOptimize(ByTime ? song->TimeToPosition(pos, false, v)
                                    : song->TickToPosition(pos, false, static_cast<int32_t>(v)));
    benchmark::DoNotOptimize(pos);
  }
}
void BM_TimeToPosition(benchmark::State& state) { Lookups<true>(state); }
void BM_TickToPosition(benchmark::State& state) { Lookups<false>(state); }

// The same lookups on songs of 1,000 and 50,000 bars in turn, 20,000 a
// measurement: their growth (goal: at most 4 times).
template <bool ByTime>
void LookupGrowth(benchmark::State& state) {
  auto small = LongSong(1000), large = LongSong(50000);
  auto batch = [](quor::Museq_A& song) {
    const int64_t end = ByTime ? song.EndTime : song.EndTick;
    const int64_t stride = ByTime ? 7919LL * 104729 : 104729;
    return quor::bench::SecondsOf([&] {
      int64_t v = 0;
      quor::TBarPos pos;
      for (int i = 0; i < 20000; ++i) {
        v = (v + stride) % end;
        benchmark::DoNotOptimize(ByTime ? song.TimeToPosition(pos, false, v)
                                        : song.TickToPosition(pos, false, static_cast<int32_t>(v)));
        benchmark::DoNotOptimize(pos);
      }
    });
  };
  quor::bench::GrowthAgainstGoal(state, 4, [&] { return batch(*small); }, [&] { return batch(*large); });
}
void BM_TimeToPositionGrowth(benchmark::State& state) { LookupGrowth<true>(state); }
void BM_TickToPositionGrowth(benchmark::State& state) { LookupGrowth<false>(state); }

}  // namespace

BENCHMARK(BM_TimeToPosition)->Arg(1000)->Arg(10000)->Arg(50000);
BENCHMARK(BM_TickToPosition)->Arg(1000)->Arg(10000)->Arg(50000);
BENCHMARK(BM_TimeToPositionGrowth)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickToPositionGrowth)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
