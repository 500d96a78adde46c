// Editing the song's notes.
// BM_InsertNotes/B: a part of B 4/4 bars gets 32 notes per bar, inserted in
// time order on a 16-step grid as the MIDI import inserts them, one in eight
// tied over a bar line. Items are notes: the time per note should not grow
// with the song.
// BM_SpellPart/B/mode: SpellNotes over a whole part of B bars of 24 notes;
// mode 0 with nothing to respell (what every drag does for each target
// part), mode 1 with every note to spell (the MIDI import).
#include <benchmark/benchmark.h>

#include <memory>

#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/Sequence_B.h"

namespace {

using namespace quor;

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

}  // namespace
