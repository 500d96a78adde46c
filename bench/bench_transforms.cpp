// The note and controller transforms on a 16-part, 500-bar song, with
// 1,000 and 10,000 selected notes (or controller events): transpose with
// key changes (goal under 50 ms for 10,000), quantize on the ruler grid
// (100 ms), duration "% of current" (100 ms), clock shift in offset mode
// (30 ms) and writing new notation (150 ms), a controller compress (20 ms).
// Counters: ms per Apply and ms_per_1k; 10,000 should stay within 12x of
// 1,000 (the re-inserting modes delete the old notes once per Apply).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "files/Sequence_D.h"
#include "notation/ControllerTransDias.h"
#include "notation/TransformDias.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/SongModel.h"
#include "song/SongText.h"
#include "support/FakePrompts.h"
#include "widgets/ArrangeState.h"
#include "widgets/MyEdits.h"

namespace {

using namespace quor;

void EnsureSetUp() {
  static int argc = 1;
  static char name[] = "bench_transforms";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  StartSongModel();
}

class TBenchArrange : public IArrangeState {
 public:
  Museq_D* Song() const override { return song; }
  TCrossOverGate* Gate() const override { return nullptr; }
  std::optional<TMarkRect> BarSelectRange() const override { return std::nullopt; }
  int32_t PartOfRow(int32_t row) const override {
    return row >= 0 && row < song->Parts->Count() ? song->Parts->PartAt(row)->Key : -1;
  }
  int32_t RowOfPart(int32_t part) const override { return part; }
  Museq_D* song = nullptr;
};

// 16 parts of 500 bars (or bars) of quarters with a key change every 50
// bars; the first count notes (bar by bar, part by part) selected.
std::unique_ptr<Museq_D> MakeSong(int64_t count, int bars = 500) {
  std::string text;
  for (int p = 0; p < 16; ++p) text += "part " + std::to_string(p + 1) + " treble P" + std::to_string(p) + "\n";
  for (int b = 0; b < bars; ++b) {
    text += b == 0 ? "bar 4/4 key 0\n" : b % 50 == 0 ? "bar key " + std::to_string(b / 50 % 5) + "\n" : "bar\n";
    for (int p = 0; p < 16; ++p) text += std::to_string(p + 1) + ": C5/4 E5/8 G5/8 A5/4 C6/4\n";
  }
  auto song = test::SongFromText<Museq_D>(text);
  song->RecalcTiming();
  song->GridSteps = 8;
  int64_t selected = 0;
  for (barheadtyp* bar = song->Head; bar && selected < count; bar = bar->Next)
    for (TPartBarSlot& slot : bar->PartSlots)
      for (TNoteRec* n : ListOf(slot.FirstNote))
        if (selected < count) {
          SetNoteSelected(*n, true);
          n->StartOffset = 17;  // off the grid
          ++selected;
        }
  return song;
}

// Runs apply once per iteration on a fresh copy of the setting.
template <class F>
void Run(benchmark::State& state, F&& apply) {
  EnsureSetUp();
  test::TFakePrompts prompts;
  const int64_t count = state.range(0);
  auto song = MakeSong(count);
  TBenchArrange arrange;
  arrange.song = song.get();
  TTransformDialogs dialog;
  dialog.SetCommon(&arrange);
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    prompts.Inputs = {std::string("4")};
    const auto t0 = std::chrono::steady_clock::now();
    apply(dialog, runs);
    const auto t1 = std::chrono::steady_clock::now();
    total += std::chrono::duration<double, std::milli>(t1 - t0).count();
    ++runs;
  }
  if (!prompts.Messages.empty()) state.SkipWithError(("refused: " + prompts.Messages[0].Text).c_str());
  const double ms = runs ? total / static_cast<double>(runs) : 0;
  state.counters["ms"] = ms;
  state.counters["ms_per_1k"] = ms / (static_cast<double>(count) / 1000.0);
}

void BM_TransposeWithKeys(benchmark::State& state) {
  Run(state, [](TTransformDialogs& d, int64_t run) {
    d.Trans_NumSemitones->setValue(1);
    (run % 2 ? d.Trans_Down : d.Trans_Up)->setChecked(true);
    d.Trans_KeyRange->setChecked(true);
    d.TransposeApplyClick();
  });
}

void BM_QuantizeRuler(benchmark::State& state) {
  Run(state, [](TTransformDialogs& d, int64_t) {
    d.QuantPercentage->setValue(50);
    d.QuantRuler->setChecked(true);
    d.Quantize_ApplyClick();
  });
}

void BM_DurationPercentOfCurrent(benchmark::State& state) {
  Run(state, [](TTransformDialogs& d, int64_t run) {
    d.Dur_SetPercentOfCurrent->setChecked(true);
    d.Dur_percentofcurrent->setValue(run % 2 ? 200 : 50);
    d.Duration_ApplyClick();
  });
}

void BM_ClockShiftOffsets(benchmark::State& state) {
  Run(state, [](TTransformDialogs& d, int64_t run) {
    d.ClockShift_ticks->setValue(run % 2 ? -10 : 10);
    d.ClockShift_newnotation->setChecked(false);
    d.ClockShift_ApplyClick();
  });
}

void BM_ClockShiftNewNotation(benchmark::State& state) {
  Run(state, [](TTransformDialogs& d, int64_t run) {
    d.ClockShift_ticks->setValue(run % 2 ? -768 : 768);
    d.ClockShift_newnotation->setChecked(true);
    d.ClockShift_ApplyClick();
  });
}

void BM_ControllerCompress(benchmark::State& state) {
  EnsureSetUp();
  test::TFakePrompts prompts;
  const int64_t count = state.range(0);
  auto song = MakeSong(0);
  TBenchArrange arrange;
  arrange.song = song.get();
  int64_t made = 0;
  for (barheadtyp* bar = song->Head; bar && made < count; bar = bar->Next)
    for (int32_t p = 0; p < 16 && made < count; ++p)
      for (int32_t tick : {0, 768, 1536, 2304})
        if (made < count) {
          auto ev = NewBarEvent(kEvController, 7, song->Parts->PartAt(p)->Key, static_cast<int32_t>(made % 128), 0,
                                tick, 0);
          ev->EventFlags |= 8;
          TBarEventRec* raw = ev.get();
          TBarEventRec* cursor = nullptr;
          InsertBarEvent(bar, cursor, std::move(ev));
          if (!song->Selection) song->Selection = std::make_unique<TGeneralMusObjArr>(32);
          song->Selection->AddObject(mokBarEvent, bar, raw->Part, raw);
          ++made;
        }
  TControllerTransDialogs dialog;
  dialog.SetCommon(&arrange);
  dialog.ShowTransform(3);
  dialog.Compressfactor->setValue(2);
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    dialog.OkClick();
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
  }
  if (!prompts.Messages.empty()) state.SkipWithError(("refused: " + prompts.Messages[0].Text).c_str());
  const double ms = runs ? total / static_cast<double>(runs) : 0;
  state.counters["ms"] = ms;
  state.counters["ms_per_1k"] = ms / (static_cast<double>(count) / 1000.0);
}

// The selection a quantize makes, cleared as the next click clears it:
// 1,000 selected notes of the song made 2,000 bars long quantized on the
// ruler grid (not timed), then the clear timed (clear_us, goal under
// 100 us: the array is read, not the song); beside it, for scale, a clear
// of the same selection that walks the whole song (walk_us).
void BM_ClearTransformSelection(benchmark::State& state) {
  EnsureSetUp();
  test::TFakePrompts prompts;
  auto song = MakeSong(1000, 2000);
  TBenchArrange arrange;
  arrange.song = song.get();
  TTransformDialogs dialog;
  dialog.SetCommon(&arrange);
  dialog.QuantPercentage->setValue(100);
  dialog.QuantRuler->setChecked(true);
  song->RebuildSelection();
  double us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dialog.Quantize_ApplyClick();
    std::vector<TNoteRec*> made;
    for (int32_t i = 0; i < song->Selection->Count(); ++i)
      made.push_back(static_cast<TNoteRec*>(song->Selection->Item(i).Object));
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    song->ClearSelection();
    us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    if (made.size() < 1000) state.SkipWithError("the quantize selected fewer notes");
    for (TNoteRec* n : made)
      if (NoteSelected(*n)) state.SkipWithError("a note stayed selected");
    // The same notes selected again, named by the array.
    for (TNoteRec* n : made) SetNoteSelected(*n, true);
    song->RebuildSelection();
    state.ResumeTiming();
  }
  // A clear the song cannot take from the array alone.
  SelectionMayGrow();
  const auto t0 = std::chrono::steady_clock::now();
  song->ClearSelection();
  state.counters["walk_us"] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  if (!prompts.Messages.empty()) state.SkipWithError(("refused: " + prompts.Messages[0].Text).c_str());
  bench::AgainstGoals(state, {{"clear_us", us / static_cast<double>(std::max<int64_t>(state.iterations(), 1)), 100}});
}

}  // namespace

BENCHMARK(BM_ClearTransformSelection)->Iterations(20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransposeWithKeys)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantizeRuler)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DurationPercentOfCurrent)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClockShiftOffsets)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClockShiftNewNotation)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControllerCompress)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
