// Undo steps on a song of 32 parts x 2,000 bars, 16 notes per bar and part.
// BM_PushUndo: the step an edit of 4 bars x 32 parts pushes (the bars and
// the line data, written into its snapshot file); goal under 1 ms.
// BM_Undo: that step popped and put back into the song (no resolver);
// goal under 2 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "BenchSong.h"
#include "files/UndoStuff.h"
#include "song/PartDataUnit.h"
#include "song/Sequence_B.h"

namespace {

using namespace quor;
namespace fs = std::filesystem;

std::unique_ptr<Museq_B> BigSong() {
  auto song = std::make_unique<Museq_B>();
  song->InitContainers();
  NewBarChain(2000, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  for (int32_t p = 0; p < 32; ++p) song->Parts->AddNewPart(kPartMidi, p % 16, "Part " + std::to_string(p));
  for (barheadtyp* b = song->Head; b; b = b->Next)
    for (int32_t p = 0; p < 32; ++p) bench::AddSixteenths(b, p, 16);
  {
    Museq_A::TEditGuard edit(*song);
    song->RecalcTiming();
  }
  return song;
}

fs::path BenchFolder() {
  fs::path f = fs::temp_directory_path() / ("quor-bench-undo-" + std::to_string(::getpid()));
  fs::create_directories(f);
  return f;
}

void BM_PushUndo(benchmark::State& state) {
  auto song = BigSong();
  const fs::path folder = BenchFolder();
  TUndoStack stack;
  stack.SetUndoDir(folder);
  for (auto _ : state) {
    stack.PushUndo("Delete", song.get(), kPieceLines, 1000, 1003);
    state.PauseTiming();
    stack.ClearUndo();
    state.ResumeTiming();
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_PushUndo)->Unit(benchmark::kMicrosecond);

void BM_Undo(benchmark::State& state) {
  auto song = BigSong();
  const fs::path folder = BenchFolder();
  TUndoStack stack;
  stack.SetUndoDir(folder);
  for (auto _ : state) {
    state.PauseTiming();
    stack.PushUndo("Delete", song.get(), kPieceLines, 1000, 1003);
    state.ResumeTiming();
    TUndoReaders step;
    stack.PopUndo(step);
    RestoreUndoStep(*song, step, {});
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_Undo)->Unit(benchmark::kMicrosecond);

}  // namespace
