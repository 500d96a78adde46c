// Passage refit over the whole song (also with the caches cold), a
// select-all selection rebuild, and the first bar insertion into a song of
// long passages.
// Argument: the song's bar count B; the song has 16 parts, one passage per
// part per 8 bars and 10 notes in each passage (20 x B notes), so
// passages and notes grow with the song.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "BenchGrowth.h"
#include "ColdCaches.h"
#include "EditSong.h"
#include "files/Sequence_D.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/Sequence_B.h"

namespace {

constexpr int32_t kParts = 16;
constexpr int32_t kBarsPerPassage = 8;
constexpr int32_t kNotesPerPassage = 10;

std::unique_ptr<quor::Museq_B> PassageSong(int32_t bars, quor::TBigSet& keys) {
  using namespace quor;
  auto song = std::make_unique<Museq_B>();
  song->InitContainers();
  NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  song->RecalcTiming();
  for (int32_t p = 0; p < kParts; ++p) song->Parts->AddNewPart(kPartMidi, p, "Part");
  for (int32_t first = 0; first < bars; first += kBarsPerPassage) {
    const int32_t last = std::min(first + kBarsPerPassage, bars) - 1;
    for (int32_t part = 0; part < kParts; ++part) {
      const int32_t key = song->Passages->AddPassage(0, "Part", part, first, 0, first, 0);
      keys.Include(key);
      for (int32_t i = 0; i < kNotesPerPassage; ++i) {
        barheadtyp* bar = song->BarByIndex(first + i % (last - first + 1));
        auto n = NewNoteRec();
        n->StartNum = static_cast<uint8_t>(i / kBarsPerPassage);
        n->LenNum = 1;
        n->Den = 4;
        n->PassageId = key;
        SetNoteSelected(*n, true);
        TNoteRec** link = &PartSlot(bar, part, true)->FirstNote;
        while (*link) link = &(*link)->Next;
        *link = n.release();
      }
    }
  }
  return song;
}

// Each size's song is built once and kept: the benchmark runs each
// function several times while it settles on an iteration count.
struct TBenchSong {
  quor::TBigSet Keys;
  std::unique_ptr<quor::Museq_B> Song;
};
TBenchSong& SongOfSize(int64_t bars) {
  static std::map<int64_t, TBenchSong> songs;
  TBenchSong& s = songs[bars];
  if (!s.Song) s.Song = PassageSong(static_cast<int32_t>(bars), s.Keys);
  return s;
}

void BM_RefitPassagesWholeSong(benchmark::State& state) {
  TBenchSong& s = SongOfSize(state.range(0));
  std::unique_ptr<quor::TBigSet> out;
  for (auto _ : state) {
    s.Song->RefitPassages(0, 0, 1, s.Keys, out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["passages"] = s.Song->Passages->Count();
}

// The same refit with the caches holding other data, as after an edit
// elsewhere: a buffer larger than the last-level cache is written before
// each timed refit (untimed), so both sizes read the song from memory.
void BM_RefitPassagesWholeSongCold(benchmark::State& state) {
  TBenchSong& s = SongOfSize(state.range(0));
  std::unique_ptr<quor::TBigSet> out;
  TColdCaches caches;
  for (auto _ : state) {
    caches.Evict();
    const auto start = std::chrono::steady_clock::now();
    s.Song->RefitPassages(0, 0, 1, s.Keys, out);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(out);
  }
}

void BM_RebuildSelectionAll(benchmark::State& state) {
  TBenchSong& s = SongOfSize(state.range(0));
  for (auto _ : state) {
    s.Song->RebuildSelection();
    benchmark::DoNotOptimize(s.Song->Selection->Count());
  }
  state.counters["notes"] = s.Song->Selection->Count();
}

// The refit of a song ten times as long, the two in turn: its growth
// (goal: at most 15 times).
void BM_RefitPassagesGrowth(benchmark::State& state) {
  TBenchSong& small = SongOfSize(500);
  TBenchSong& large = SongOfSize(5000);
  std::unique_ptr<quor::TBigSet> out;
  auto refit = [&](TBenchSong& s) {
    return quor::bench::SecondsOf([&] {
      s.Song->RefitPassages(0, 0, 1, s.Keys, out);
      benchmark::DoNotOptimize(out);
    });
  };
  quor::bench::GrowthAgainstGoal(state, 15, [&] { return refit(small); }, [&] { return refit(large); });
}

// Gives the objects of the second halves that splits made back to their
// part's passage (key 10 + part) over the whole song, and deletes the halves.
void WholePassagesAgain(quor::Museq_D& song) {
  using namespace quor;
  Museq_A::TEditGuard edit(song);
  std::vector<TPassageRenumbering> jobs;
  std::vector<int32_t> halves;
  song.Passages->ForEach([&](TPassage& p) {
    if (p.Key >= 10 && p.Key < 10 + bench::kParts) {
      p.StartBar = 0;
      p.StartTick = 0;
      p.EndBar = bench::kBars - 1;
      p.EndTick = 3071;
    } else {
      jobs.push_back({p.Part, p.Key, 10 + p.Part, std::max(p.StartBar - 1, 0), 0, bench::kBars - 1, -1});
      halves.push_back(p.Key);
    }
  });
  RenumberPassageObjectsAtOnce(song.Head, jobs);
  for (int32_t key : halves) song.Passages->DeletePassage(key);
}

// Inserting 4 bars at bar 1000 of the editing benchmarks' song (32 parts,
// one passage per part over all 2,000 bars): a first insertion splits the
// 32 passages there and gives the second halves' objects new numbers; a
// later one finds them split. Each run is timed from a song whose passages
// are whole again (bars and passages put back untimed), beside an
// insertion into the split song, each in the CPU time of its thread.
// Goal: the first costs what the later ones cost (within 1.5 times).
void BM_FirstBarInsertion(benchmark::State& state) {
  using namespace quor;
  Museq_D& song = bench::RegionSong();
  bool audio = false;
  auto insert = [&] {
    const double s = quor::bench::SecondsOf([&] { song.InsertRemoveBars(true, bench::kRegionBar, 4, audio); });
    song.InsertRemoveBars(false, bench::kRegionBar, 4, audio);
    return s;
  };
  std::vector<double> first, next;
  for (auto _ : state) {
    first.push_back(insert());
    next.push_back(insert());
    WholePassagesAgain(song);
    state.SetIterationTime(first.back() + next.back());
  }
  const double f = quor::bench::Median(first) * 1e3, n = quor::bench::Median(next) * 1e3;
  state.counters["first_ms"] = f;
  state.counters["next_ms"] = n;
  state.counters["ratio"] = n > 0 ? f / n : 0;
  char text[96];
  std::snprintf(text, sizeof text, "first/next %.3g <= 1.5 %s", n > 0 ? f / n : 0, n > 0 && f <= 1.5 * n ? "met" : "MISSED");
  state.SetLabel(text);
}

}  // namespace

BENCHMARK(BM_FirstBarInsertion)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefitPassagesWholeSong)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefitPassagesWholeSongCold)->Arg(500)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefitPassagesGrowth)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildSelectionAll)->Arg(500)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond);
