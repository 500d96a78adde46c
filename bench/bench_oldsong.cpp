// Importing songs of the older format: songs of 1,000 and 5,000 bars x 32
// parts x 16 notes per bar, with a controller event and a symbol per part
// and bar, each part in one passage, written by the tests' builder as
// version 3.04 files, their notes spelled. BM_ImportOldSongUnspelled: the
// same songs with every note of spelling 255 ("from the key", as most
// stored notes are), which the import spells. Bytes per second count the
// file's bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/ScratchFiles.h"
#include "files/OldSongBuilder.h"
#include "files/OldSongFormat.h"
#include "song/Museq.h"
#include "song/SysexList.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

constexpr int kParts = 32, kNotesPerBar = 16;

fs::path BenchFile(int bars, bool unspelled = false) {
  static fs::path folder = [] {
    char tmpl[] = "/tmp/bench-oldsong-XXXXXX";
    fs::path f = ::mkdtemp(tmpl);
    fs::create_directories(f / "tmp");
    ScratchFileManager().SetFolder(f / "tmp");
    return f;
  }();
  const fs::path file = folder / ("song" + std::to_string(bars) + (unspelled ? "u" : "") + ".sng");
  if (fs::exists(file)) return file;
  test::TOldSongDesc d;
  d.Version = 304;
  for (int p = 0; p < kParts; ++p) {
    test::TOldPartDesc part;
    part.Number = p;
    part.Line = static_cast<uint8_t>(p % 16);
    d.Parts.push_back(part);
  }
  for (int b = 1; b <= bars; ++b) d.Bars.push_back(test::OldBar(b));
  // One passage per part over the whole song, as the files of 3.04 hold them.
  for (int p = 0; p < kParts; ++p) d.Passages.push_back({10 + p, 0, p, 0, 0, bars - 1, 3071, "Part"});
  for (int p = 0; p < kParts; ++p) {
    auto& notes = d.Notes[p];
    for (int b = 1; b <= bars; ++b)
      for (int n = 0; n < kNotesPerBar; ++n) {
        test::TOldNoteDesc note;
        note.Bar = b;
        note.Start = n;
        note.Den = 16;
        note.Pitch = 40 + (n + p) % 40;
        note.Passage = 10 + p;
        note.Spelling = unspelled ? 255 : 0;
        notes.push_back(note);
      }
  }
  for (int b = 1; b <= bars; ++b)
    for (int p = 0; p < kParts; ++p) {
      d.Events.push_back({b, 0, 3, p, 10 + p, 7 | (100 << 8), 0, {}});
      d.Symbols.push_back({b, p, 0, 1, 0, 10 + p, 1.0, {1, 0, 0, 0, 2, 'p', 'p'}, -1});
    }
  // The event count is 16 bits wide: keep within it.
  if (d.Events.size() > 32000) d.Events.resize(32000);
  const auto image = test::BuildOldSong(d);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.Bytes.data()), static_cast<std::streamsize>(image.Bytes.size()));
  return file;
}

void RunImport(benchmark::State& state, const fs::path& file) {
  for (auto _ : state) {
    auto song = std::make_unique<Museq_A>();
    song->InitContainers();
    std::unique_ptr<TSyxList> sysex;
    int32_t version = 0;
    fs::path notes;
    if (!ImportOldSongFile(*song, file, sysex, version, notes)) state.SkipWithError("not imported");
    benchmark::DoNotOptimize(song->Head);
    // Freeing the song is not part of the import.
    state.PauseTiming();
    song.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(file)));
}
void BM_ImportOldSong(benchmark::State& state) { RunImport(state, BenchFile(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_ImportOldSong)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportOldSongUnspelled(benchmark::State& state) {
  RunImport(state, BenchFile(static_cast<int>(state.range(0)), true));
}
BENCHMARK(BM_ImportOldSongUnspelled)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
