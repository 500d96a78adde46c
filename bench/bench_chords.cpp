// The chord namer with the program folder's application chord table:
// BM_ChordName names 10,000 random sets of 3-6 pitches (ns_per_chord, goal
// under 2,000 ns); BM_LoadAppchord loads "Appchord.dat" (goal under 5 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "notation/Chordana.h"
#include "song/NoteNameStyle.h"

namespace {

using namespace quor;
namespace fs = std::filesystem;

// Finds the table relative to the running program, not the working directory: a program in x/bin
// looks under x/share. It relies on Linux's /proc.
fs::path AuthoredFile() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "share" / "quorvelle" / "common" /
         "Quorvelle" / "Quorvelle6" / kAppchordFileName;
}

void BM_ChordName(benchmark::State& state) {
  TChordCreator creator(AuthoredFile());
  if (creator.AppChords.Count() == 0) {
    state.SkipWithError("no application chords (build quor_data)");
    return;
  }
  // The fixed seed gives the same sets in every run, so that timings can be compared.
  std::mt19937 random(7);
  std::vector<TChordNoteSet> sets(10000);
  for (TChordNoteSet& set : sets) {
    const int n = 3 + static_cast<int>(random() % 4);
    const int low = 36 + static_cast<int>(random() % 36);
    // Pitches fall within 24 semitones from low, at most 71 + 23 = 94. Draws may repeat, so a set
    // can hold fewer than n different pitches.
    for (int i = 0; i < n; ++i) set.Include(low + static_cast<int>(random() % 24));
  }
  std::string text;
  int64_t named = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const TChordNoteSet& set : sets) named += creator.ChordName(set, 0, text);
    benchmark::DoNotOptimize(text);
  }
  // Nanoseconds, as the name says (a rate counter would hold seconds).
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  // Each iteration names all 10,000 sets, so 20 iterations in 300 ms would give 300,000,000 /
  // 200,000 = 1,500 ns.
  state.counters["ns_per_chord"] = ns / (static_cast<double>(state.iterations()) * static_cast<double>(sets.size()));
  state.counters["named_share"] =
      static_cast<double>(named) / (static_cast<double>(state.iterations()) * static_cast<double>(sets.size()));
}
BENCHMARK(BM_ChordName)->Unit(benchmark::kMillisecond);

void BM_LoadAppchord(benchmark::State& state) {
  const fs::path file = AuthoredFile();
  for (auto _ : state) {
    // Built and destroyed within each pass, so the time covers freeing the table as well as
    // loading it.
    TChordCreator creator(file);
    benchmark::DoNotOptimize(creator.AppChords.Count());
  }
}
BENCHMARK(BM_LoadAppchord)->Unit(benchmark::kMicrosecond);

}  // namespace
