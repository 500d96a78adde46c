// Editing the song's notes.
// BM_InsertNotes/B: a part of B 4/4 bars gets 32 notes per bar, inserted in
// time order on a 16-step grid as the MIDI import inserts them, one in eight
// tied over a bar line. Items are notes: the time per note should not grow
// with the song.
// BM_SpellPart/B/mode: SpellNotes over a whole part of B bars of 24 notes;
// mode 0 with nothing to respell (what every drag does for each target
// part), mode 1 with every note to spell (the MIDI import).
// BM_RegionEdit/op: on the render benchmark's song with one passage per
// part, how long one region operation holds the edit lock (the player
// waits meanwhile): 0 DeleteMarkedInRect over 4 bars x 32 rows mid-song,
// 1 a cut of that region (mark, copy, delete), 2 DeleteRange over 4 bars of
// every part, 3 SplitAtTime of all 32 passages. The deleted bars are
// refilled and the passages a split made given back between runs, outside
// the timing; p99_us is the 99th percentile.
// BM_PasteEdit/op on the same song: 0 PasteClipMerge of a clip of bars
// 100-199 of all 32 parts into the bars from 1000 on (the merge is taken
// out again untimed, so each run starts from the same song), its time the edit lock's hold (no undo stack installed; the clip is
// made outside the timing); 1 the undo snapshot that paste pushes; 2
// InsertRemoveBars of 4 bars at bar 1000 (taken out again untimed); 3 its
// undo snapshot, which runs to the song's end.
// BM_DragMarked/mode: on the same song, how long DragMarked holds the edit
// lock for a move of 8 bars x 16 parts mid-song, by a bar (mode 0: the
// tones are copied piece by piece) or by a quarter note (mode 1: notated
// anew), there and back in turn. The mark and cut before it are not timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "files/QuorClip.h"
#include "files/Sequence_D.h"
#include "files/UndoStuff.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/Sequence_B.h"
#include "EditSong.h"
#include "RenderSong.h"

namespace {

using namespace quor;
using bench::CutRegion;
using bench::kRegionBar;
using bench::RefillRegion;
using bench::RegionSong;

constexpr int32_t kSixteenth = 192;

std::unique_ptr<Museq_B> EmptySong(int32_t bars) {
  auto song = std::make_unique<Museq_B>();
  song->InitContainers();
  NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  song->RecalcTiming();
  song->Parts->AddNewPart(kPartMidi, 0, "Part");
  return song;
}

// 32 notes per bar, two on each sixteenth; every eighth note of them lasts
// a whole bar and so crosses the bar line.
int64_t InsertBars(Museq_B& song, int32_t bars) {
  int64_t notes = 0;
  barheadtyp* bar = song.Head;
  for (int32_t b = 0; b < bars && bar; ++b, bar = bar->Next) {
    for (int32_t j = 0; j < 32; ++j) {
      const int32_t length = j % 8 == 7 ? 16 * kSixteenth : kSixteenth;
      barheadtyp* startBar = nullptr;
      TNoteRec* n = song.InsertNote(bar, 0, static_cast<uint8_t>(48 + (j * 7) % 36), 255, 100, 16,
                                    (j / 2) * kSixteenth, length, length - 20, startBar);
      benchmark::DoNotOptimize(n);
      ++notes;
    }
  }
  return notes;
}

void BM_InsertNotes(benchmark::State& state) {
  const int32_t bars = static_cast<int32_t>(state.range(0));
  int64_t notes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto song = EmptySong(bars);
    state.ResumeTiming();
    notes += InsertBars(*song, bars);
    state.PauseTiming();
    song.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(notes);
}
BENCHMARK(BM_InsertNotes)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// 24 notes per bar: three-note chords on every eighth, black and white keys.
std::unique_ptr<Museq_B> SpellSong(int32_t bars) {
  auto song = EmptySong(bars);
  const uint8_t pitches[] = {60, 61, 63, 64, 66, 67, 68, 70, 71, 62, 65, 69};
  int32_t k = 0;
  for (barheadtyp* bar = song->Head; bar; bar = bar->Next) {
    TNoteRec** link = &PartSlot(bar, 0, true)->FirstNote;
    for (int32_t i = 0; i < 24; ++i) {
      auto n = NewNoteRec();
      n->StartNum = static_cast<uint8_t>(i / 3);
      n->LenNum = 1;
      n->Den = 8;
      n->Pitch = static_cast<uint8_t>(pitches[k++ % 12] + 12 * (i % 3 - 1));
      n->Spelling = 255;
      *link = n.release();
      link = &(*link)->Next;
    }
  }
  return song;
}

void SetAllSpellings(Museq_B& song, uint8_t value) {
  for (barheadtyp* bar = song.Head; bar; bar = bar->Next)
    for (TNoteRec* n : ListOf(PartFirstNote(bar, 0))) n->Spelling = value;
}

void BM_SpellPart(benchmark::State& state) {
  const int32_t bars = static_cast<int32_t>(state.range(0));
  const bool all = state.range(1) != 0;
  auto song = SpellSong(bars);
  song->SpellNotes(song->Head, bars, 0);
  int64_t notes = 0;
  for (auto _ : state) {
    if (all) {
      state.PauseTiming();
      SetAllSpellings(*song, 255);
      state.ResumeTiming();
    }
    song->SpellNotes(song->Head, bars, 0);
    notes += 24 * bars;
  }
  state.SetItemsProcessed(notes);
}
BENCHMARK(BM_SpellPart)->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMicrosecond);

void BM_RegionEdit(benchmark::State& state) {
  Museq_D& song = RegionSong();
  const int op = static_cast<int>(state.range(0));
  const TPartToRowFn rowOf = [](int32_t p) { return p; };
  const TRowToPartFn partOf = [](int32_t r) { return r < bench::kParts ? r : -1; };
  const TMarkRect rect{kRegionBar, 0, kRegionBar + 3, bench::kParts - 1};
  TBigSet passages(64);
  for (int32_t p = 0; p < bench::kParts; ++p) passages.Include(10 + p);
  std::vector<double> us;
  int64_t round = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    switch (op) {
      case 0: {
        uint32_t kinds = 0;
        song.DeleteMarkedInRect(rect, kinds, rowOf, partOf);
        break;
      }
      case 1: {
        TMarkStruc struc;
        TBarChainPtr chain;
        std::unique_ptr<TPassagLimes> limits;
        CutRegion(song, rect, struc, chain, limits);
        break;
      }
      case 2:
        song.DeleteRange(nullptr, kRegionBar, 0, kRegionBar + 3, 3071, false);
        break;
      default: {
        // A different bar each run, so that there is always a tone to cut.
        const int32_t bar = kRegionBar + static_cast<int32_t>(round % 500);
        song.SplitAtTime(passages, false, song.BarTickToTime(bar, 96), nullptr);
        break;
      }
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double d = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(d);
    us.push_back(d * 1e6);
    ++round;
    RefillRegion(song, kRegionBar, 4);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(BM_RegionEdit)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DragMarked(benchmark::State& state) {
  Museq_B& song = RegionSong();
  const int32_t step = state.range(0) == 0 ? 3072 : 768;
  std::vector<double> us;
  int64_t round = 0;
  for (auto _ : state) {
    const bool back = round % 2 == 1;
    const int32_t first = kRegionBar + (back && step == 3072 ? 1 : 0);
    TMarkStruc struc;
    TBarChainPtr chain;
    std::unique_ptr<TPassagLimes> limits;
    CutRegion(song, TMarkRect{first, 0, first + 7, 15}, struc, chain, limits);
    const auto t0 = std::chrono::steady_clock::now();
    song.DragMarked(struc, nullptr, chain, limits, back ? -step : step, 0, false, false, false,
                    song.BarByIndex(first), 0, false, {}, 0, {0, 16}, {0, 16}, {}, {}, 0, false, true, 0);
    const auto t1 = std::chrono::steady_clock::now();
    const double d = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(d);
    us.push_back(d * 1e6);
    ++round;
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(BM_DragMarked)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_PasteEdit(benchmark::State& state) {
  Museq_D& song = RegionSong();
  const int op = static_cast<int>(state.range(0));
  const TPartToRowFn rowOf = [](int32_t p) { return p; };
  const TRowToPartFn partOf = [](int32_t r) { return r < bench::kParts ? r : -1; };
  const TMarkRect rect{100, 0, 199, bench::kParts - 1};
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quor-bench-undo";
  std::filesystem::create_directories(folder);
  TUndoStack stack;
  stack.SetUndoDir(folder);
  std::vector<double> us;
  int32_t round = 0;
  for (auto _ : state) {
    double d = 0;
    if (op == 0) {
      auto clip = song.CopyToClip(false, &rect, rowOf, partOf);
      bool fonts = false;
      TBigSet waves, regions;
      const auto t0 = std::chrono::steady_clock::now();
      song.PasteClipMerge(*clip, 1, 0, kRegionBar, rowOf, partOf, false, fonts, waves, regions);
      d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // Back to the song as it was, so that every run merges into the same bars.
      song.DeleteRange(nullptr, kRegionBar, 0, kRegionBar + 99, 3071, false);
      RefillRegion(song, kRegionBar, 100);
    } else if (op == 2) {
      bool audio = false;
      const auto t0 = std::chrono::steady_clock::now();
      song.InsertRemoveBars(true, kRegionBar, 4, audio);
      d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      song.InsertRemoveBars(false, kRegionBar, 4, audio);
    } else {
      const int32_t last = op == 1 ? kRegionBar + 100 : bench::kBars - 1;
      const auto t0 = std::chrono::steady_clock::now();
      stack.PushUndo("Paste", &song, 2, kRegionBar, last);
      d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // The writer thread writes the snapshot after the push returns: its
      // size is counted once it is through (untimed).
      stack.FlushWrites();
      uintmax_t bytes = 0;
      for (const auto& e : std::filesystem::directory_iterator(folder)) bytes += e.file_size();
      state.counters["snapshot_MB"] = static_cast<double>(bytes) / (1 << 20);
      stack.ClearUndo();
    }
    state.SetIterationTime(d);
    us.push_back(d * 1e6);
    ++round;
  }
  if (op == 2 && us.size() > 1) {
    // The first insertion splits the passages spanning the bar (and
    // renumbers their second halves); the later ones find them split.
    std::vector<double> next(us.begin() + 1, us.end());
    std::sort(next.begin(), next.end());
    state.counters["first_ms"] = us.front() / 1000;
    state.counters["next_ms"] = next[next.size() / 2] / 1000;
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PasteEdit)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
