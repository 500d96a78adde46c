// The page writer's hot primitives on an image: a music symbol, a text and
// a thick line at zoom 1 (96 dpi) and at 600 dpi, and measuring a text at
// scale 1 as layout does. Goals: a symbol under 2 us at zoom 1 with the
// glyph cache warm, a 10-character TextExtent under 1 us.
#include <benchmark/benchmark.h>

#include <memory>

#include "LayoutBench.h"
#include "layout/FontRefs.h"

namespace {

using namespace quor;

TSongFontInformation FontTable() {
  TSongFontInformation t;
  const std::string arial = "Arial";
  for (int32_t h : {15, 35, 18, 15, 15, 18, 18, 18, 15, 15, 15, 18, 22}) {
    TSongFontRec r;
    InitSongFontRec(h, &arial, r.LogFont);
    t.FontTable.push_back(r);
  }
  return t;
}

struct TBenchCanvas : quor::bench::TBenchCanvas {
  explicit TBenchCanvas(int dpi) : quor::bench::TBenchCanvas(dpi, FontTable()) {}
};

void BM_DrawGlyph(benchmark::State& state) {
  quor::bench::EnsureLayoutSetUp();
  TBenchCanvas c(static_cast<int>(state.range(0)));
  const uint16_t symbols[] = {11, 10, 17, 18, 29, 37, 5, 9};
  int i = 0;
  for (auto _ : state) {
    c.Writer.DrawGlyph(40 + (i % 50) * 12, 60 + (i / 50 % 60) * 12, symbols[i % 8]);
    ++i;
  }
}
BENCHMARK(BM_DrawGlyph)->Arg(96)->Arg(600);

void BM_DrawText(benchmark::State& state) {
  quor::bench::EnsureLayoutSetUp();
  TBenchCanvas c(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    c.Writer.DrawText(40 + (i % 10) * 60, 60 + (i / 10 % 60) * 14, 0, 3, "Allegretto");
    ++i;
  }
}
BENCHMARK(BM_DrawText)->Arg(96)->Arg(600);

void BM_DrawThickLine(benchmark::State& state) {
  quor::bench::EnsureLayoutSetUp();
  TBenchCanvas c(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    int32_t y = 60 + (i % 100) * 6;
    c.Writer.DrawThickLine(40, y, 700, y + (i & 1) * 6, 3);
    ++i;
  }
}
BENCHMARK(BM_DrawThickLine)->Arg(96)->Arg(600);

void BM_TextExtent(benchmark::State& state) {
  quor::bench::EnsureLayoutSetUp();
  TSongFontInformation t = FontTable();
  BuildGlobalFonts(t);
  const TGdiFont& f = *GlobalFontList->FontInfo(3).Font;
  for (auto _ : state) benchmark::DoNotOptimize(TextExtent(f, "Allegretto"));
}
BENCHMARK(BM_TextExtent);

}  // namespace
