// Page layout: the bar map of a whole song, laying out the last page,
// spacing a system, painting a page, formatting every staff of every page,
// and a drag on the page with the page laid out again. Sizes as arguments:
// bars, parts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "LayoutBench.h"
#include "layout/ScoreBuilder.h"
#include "layout/Sequence_C2.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"

namespace quor::bench {
namespace {

class TBenchSong : public Museq_C2 {
 public:
  void FormatStaff(int32_t, int32_t) override {}
};

// bars of 4/4 with a quarter note in every part of every bar, except that
// emptyRuns leaves bars 8..15 of every 16 empty in part 0.
std::unique_ptr<TBenchSong> MakeScore(int32_t bars, int32_t parts, bool emptyRuns) {
  SetDefaultPageGeometry();
  auto song = std::make_unique<TBenchSong>();
  song->InitContainers();
  NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  song->RecalcTiming();
  for (int32_t i = 0; i < parts; ++i) {
    TSinglePartData* p = song->Parts->AddNewPart(kPartMidi, i, "Part");
    p->Height = 60;
    song->Systems->PlacePart(0, p->Key, i);
  }
  int32_t n = 0;
  for (barheadtyp* b = song->Head; b; b = b->Next, ++n)
    for (int32_t part = 0; part < parts; ++part) {
      if (emptyRuns && part == 0 && n % 16 >= 8) continue;
      for (uint8_t s = 0; s < 4; ++s) {
        auto note = NewNoteRec();
        note->StartNum = s;
        note->LenNum = 1;
        note->Den = 4;
        note->Pitch = static_cast<uint8_t>(60 + s);
        note->Next = PartSlot(b, part, true)->FirstNote;
        PartSlot(b, part, true)->FirstNote = note.release();
      }
    }
  test::SetScorePageFormat(*song);
  song->SetViewMode(true, 0, false);
  return song;
}

void BM_BarMapScore(benchmark::State& state) {
  auto song = MakeScore(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), false);
  const int32_t last = static_cast<int32_t>(state.range(0)) - 1;
  for (auto _ : state) {
    song->InvalidateLayout(0);
    benchmark::DoNotOptimize(song->FindPageStart(last));
  }
}
BENCHMARK(BM_BarMapScore)->Args({1000, 20})->Args({10000, 20})->Unit(benchmark::kMillisecond);

void BM_BarMapPartView(benchmark::State& state) {
  auto song = MakeScore(static_cast<int32_t>(state.range(0)), 1, true);
  song->SetViewMode(false, song->Parts->PartAt(0)->Key, false);
  const int32_t last = static_cast<int32_t>(state.range(0)) - 1;
  for (auto _ : state) {
    song->InvalidateLayout(0);
    benchmark::DoNotOptimize(song->FindPageStart(last));
  }
}
BENCHMARK(BM_BarMapPartView)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LayoutLastPage(benchmark::State& state) {
  auto song = MakeScore(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), false);
  const int32_t last = static_cast<int32_t>(state.range(0)) - 1;
  for (auto _ : state) {
    song->InvalidateLayout(0);
    song->LayoutPage(last, 1, 0);
  }
}
BENCHMARK(BM_LayoutLastPage)->Args({1000, 20})->Unit(benchmark::kMillisecond);

// Per staff-bar: one system of 4 bars x parts staffs.
void BM_SpaceSystem(benchmark::State& state) {
  auto song = MakeScore(40, static_cast<int32_t>(state.range(0)), false);
  song->LayoutPage(0, 1, 0);
  const TGroupStaff& s = *song->PageDescr.System(0);
  for (auto _ : state) song->SpaceSystem(0);
  state.SetItemsProcessed(state.iterations() * s.Count() * s.BarFormats->Count());
}
BENCHMARK(BM_SpaceSystem)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_PaintPage(benchmark::State& state) {
  EnsureLayoutSetUp();
  auto song = MakeScore(200, 20, false);
  song->LayoutPage(0, 1, 0);
  const double dpi = static_cast<double>(state.range(0));
  TBenchCanvas canvas(static_cast<int>(dpi), *song->Fonts);
  for (auto _ : state) {
    song->PaintPage(0);
    benchmark::ClobberMemory();
  }
}
// Zoom 1 and 2 of the screen (96 and 192 dpi), and A4 at 600 dpi.
BENCHMARK(BM_PaintPage)->Arg(96)->Arg(192)->Arg(600)->Unit(benchmark::kMillisecond);

// Every page of a score of parts x bars with the staff formatter: two
// staves and two voices with chords and ties (piano), tablature and drums
// in turn, key changes every 8 bars and 3/4 every fifth bar. Items are
// staff-bars (a part in a bar).
void BM_FormatEveryPage(benchmark::State& state) {
  SetDefaultPageGeometry();
  const int32_t bars = static_cast<int32_t>(state.range(0)), parts = static_cast<int32_t>(state.range(1));
  auto song = std::make_unique<Museq_C2>();
  song->InitContainers();
  NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  song->RecalcTiming();
  const test::TPartStyle styles[] = {test::TPartStyle::Piano, test::TPartStyle::Piano, test::TPartStyle::Guitar,
                                     test::TPartStyle::Drums};
  for (int32_t i = 0; i < parts; ++i) {
    const test::TPartStyle style = styles[i % 4];
    TSinglePartData* p = test::AddStyledPart(*song, style, i);
    test::ShapeBars(*song, p->Key);
    test::FillPart(*song, p->Key, style);
  }
  test::SetScorePageFormat(*song);
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, 5});
  song->SetViewMode(true, 0, false);
  int32_t pages = 0;
  for (auto _ : state) {
    pages = 0;
    for (int32_t bar = 0; bar < bars; ++pages) {
      song->LayoutPage(bar, 1, 0);
      bar = song->PageDescr.LastBar() + 1;
    }
  }
  state.counters["pages"] = pages;
  state.SetItemsProcessed(state.iterations() * bars * parts);
}
BENCHMARK(BM_FormatEveryPage)->Args({500, 16})->Unit(benchmark::kMillisecond);

// A drag inside one system of a score of about 100 pages (piano, guitar
// tablature, drums, numbered notation): the marked notes and symbols of
// its 4 bars x 4 parts move to the drop position and the pitch under the
// mouse (up one iteration, back the next), the old tones go, and the page
// is laid out again.
void BM_DragOnThePage(benchmark::State& state) {
  SetDefaultPageGeometry();
  const int32_t bars = static_cast<int32_t>(state.range(0));
  auto song = std::make_unique<Museq_C2>();
  song->InitContainers();
  NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  song->RecalcTiming();
  const test::TPartStyle styles[] = {test::TPartStyle::Piano, test::TPartStyle::Guitar, test::TPartStyle::Drums,
                                     test::TPartStyle::Numbers};
  std::vector<int32_t> parts;
  TBigSet partSet(8);
  for (int32_t i = 0; i < 4; ++i) {
    TSinglePartData* p = test::AddStyledPart(*song, styles[i], i);
    test::ShapeBars(*song, p->Key);
    test::FillPart(*song, p->Key, styles[i]);
    parts.push_back(p->Key);
    partSet.Include(p->Key);
  }
  test::SetScorePageFormat(*song);
  song->SetViewMode(true, 0, false);
  const int32_t middle = bars / 2;
  song->LayoutPage(middle, 1, 0);
  const int32_t first = song->FirstBarOfSystem(middle);
  const int32_t last = first + 3;
  barheadtyp* firstBar = song->BarByIndex(first);
  // Four symbols a part and four bar-level ones, on beat 2.
  for (int32_t i = first; i <= last; ++i) {
    for (int32_t part : parts) {
      auto node = NewSymbolNode(false);
      node->Kind = 5;
      node->BeatPos = 2;
      song->InsertSymbolNode(song->BarByIndex(i), part, std::move(node));
    }
    auto node = NewSymbolNode(false);
    node->Kind = 12;
    node->BeatPos = 2;
    song->InsertSymbolNode(song->BarByIndex(i), -1, std::move(node));
  }
  TGroupStaff* system = nullptr;
  TBarFormatRec* format = nullptr;
  song->FindBarFormat(first, system, format);
  const int32_t beat = format ? BarBeatToXRounded(*format, firstBar, 3) - BarBeatToXRounded(*format, firstBar, 2) : 0;
  int32_t notes = 0;
  auto mark = [&]() {
    notes = 0;
    barheadtyp* b = firstBar;
    for (int32_t i = first; b && i <= last; ++i, b = b->Next) {
      for (int32_t part : parts) {
        for (TNoteRec* n : ListOf(PartFirstNote(b, part))) {
          SetNoteMarked(*n, true);
          notes += !n->TiePrev;
        }
        for (TSymbolNode* s : ListOf(PartFirstSymbol(b, part))) SetSymbolMarked(*s, true);
      }
      for (TSymbolNode* s : ListOf(b->BarSymbols)) SetSymbolMarked(*s, true);
    }
  };
  bool up = true;
  for (auto _ : state) {
    state.PauseTiming();
    mark();
    state.ResumeTiming();
    // E4 to G4 and back; the symbols one beat right and back.
    const TDragLayoutRecord origin = up ? TDragLayoutRecord{2, 64} : TDragLayoutRecord{4, 67};
    const TPoint ref{0, 0};
    const TPoint mouse{up ? beat : -beat, up ? 56 : 62};
    for (int32_t part : parts) {
      const TSinglePartData* p = song->Parts->FindPart(part);
      const bool keepPitch = p->DrumDisplay != 0 || p->StaffKind == kStaffNumbered || p->StaffKind == kStaffTablature;
      song->MovePartNotes(1, origin, parts[0], {0, 16}, {0, 16}, first, last, firstBar, first, mouse, 0, part, part, 3,
                          false, keepPitch);
      uint8_t clef = 0;
      song->MovePartSymbols(true, 1, ref, part, false, first, last, firstBar, first, mouse, 0, part, part, clef);
    }
    song->MoveBarSymbols(true, ref, first, last, firstBar, first, mouse, 0);
    song->DeleteObjects(first, 4, partSet, 0x30, 1, true);
    song->InvalidateLayout(first);
    song->LayoutPage(first, 1, 0);
    up = !up;
  }
  int32_t pages = 0;
  const TBarmapStruct& map = *song->PageDescr.BarMap;
  song->FindPageStart(bars - 1);
  for (int32_t i = 0; i < map.Count(); ++i) pages = std::max(pages, map.At(i).PageNumber + 1);
  state.counters["pages"] = pages;
  state.counters["notes"] = notes;
}
BENCHMARK(BM_DragOnThePage)->Arg(800)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quor::bench
