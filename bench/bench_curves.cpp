// Curves on an image at zoom 1 (96 dpi) and at 600 dpi: a tie drawn as a
// crescent, a manual slur (LineWidth[2] polylines), a system brace; and
// the editor's per-click note lookup on a page of 3,000 graphic notes.
// Goals: a tie under 20 us and a slur under 40 us at zoom 1, each at most
// 15 times that at 600 dpi; FindNoteGraphic under 100 us.
#include <benchmark/benchmark.h>

#include <memory>

#include "LayoutBench.h"
#include "layout/Curves.h"
#include "layout/Sequence_C.h"
#include "layout/SuperObject.h"
#include "song/BarStructure.h"
#include "song/SongFonts.h"

namespace {

using namespace quor;

struct TBenchCanvas : quor::bench::TBenchCanvas {
  explicit TBenchCanvas(int dpi) : quor::bench::TBenchCanvas(dpi, TSongFontInformation{}) {}
};

void BM_DrawTie(benchmark::State& state) {
  quor::bench::EnsureLayoutSetUp();
  TBenchCanvas c(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    const int32_t x = 40 + (i % 10) * 60, y = 60 + (i / 10 % 80) * 12;
    c.Writer.DrawTie({x, y}, {x + 40, y}, 0.15, (i & 1) ? 1 : -1);
    ++i;
  }
}
BENCHMARK(BM_DrawTie)->Arg(96)->Arg(600);

void BM_DrawSlur(benchmark::State& state) {
  quor::bench::EnsureLayoutSetUp();
  TBenchCanvas c(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    const int32_t x = 40 + (i % 3) * 200, y = 60 + (i / 3 % 80) * 12;
    c.Writer.DrawSlur({x, y}, {x + 40, y - 25}, {x + 160, y - 25}, {x + 200, y}, 0, 760);
    ++i;
  }
}
BENCHMARK(BM_DrawSlur)->Arg(96)->Arg(600);

void BM_DrawBrace(benchmark::State& state) {
  quor::bench::EnsureLayoutSetUp();
  TBenchCanvas c(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    const int32_t y = 60 + (i % 8) * 110;
    DrawBrace(30, y, y + 50);
    ++i;
  }
}
BENCHMARK(BM_DrawBrace)->Arg(96)->Arg(600);

// 10 systems of 4 staffs of 5 bars, each bar one voice of 5 chords of 3
// notes: 3,000 graphic notes.
void BM_FindNoteGraphic(benchmark::State& state) {
  TNotationPageDescr page;
  std::vector<std::unique_ptr<TNoteRec>> notes;
  for (int s = 0; s < 10; ++s) {
    auto sys = std::make_unique<TGroupStaff>();
    for (int p = 0; p < 4; ++p) {
      auto ps = std::make_unique<TPartStaff>();
      ps->SetBarCount(5);
      for (int b = 0; b < 5; ++b) {
        auto v = std::make_unique<TSuperObject>(nullptr, b, 4, 1, ps.get());
        for (int g = 0; g < 5; ++g) {
          auto group = std::make_unique<TStemGroup>();
          auto unit = std::make_unique<TNotesUnit>();
          for (int n = 0; n < 3; ++n) {
            notes.push_back(std::make_unique<TNoteRec>());
            auto gn = std::make_unique<TGraphNote>();
            gn->Note = notes.back().get();
            unit->Notes.push_back(std::move(gn));
          }
          group->Units.push_back(std::move(unit));
          v->StemGroups.push_back(std::move(group));
        }
        ps->AddGraphic(std::move(v), 1, b);
      }
      sys->AddPartStaff(std::move(ps));
    }
    page.AddSystem(std::move(sys));
  }
  size_t i = 0;
  for (auto _ : state) {
    // Spread over the page; every eighth lookup the last note (the worst case).
    const TNoteRec* target = (i % 8 == 7) ? notes.back().get() : notes[(i * 977) % notes.size()].get();
    TGroupStaff* s = nullptr;
    TPartStaff* p = nullptr;
    TGraphNote* g = nullptr;
    benchmark::DoNotOptimize(page.FindNoteGraphic(target, s, p, g));
    ++i;
  }
}
BENCHMARK(BM_FindNoteGraphic);

}  // namespace
