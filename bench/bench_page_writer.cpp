// The page writer's hot primitives on an image: a music symbol, a text and
// a thick line at zoom 1 (96 dpi) and at 600 dpi, and measuring a text at
// scale 1 as layout does. Goals: a symbol under 2 us at zoom 1 with the
// glyph cache warm, a 10-character TextExtent under 1 us.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>

#include "base/Folders.h"
#include "layout/FontRefs.h"
#include "layout/NotationGraphics.h"
#include "song/SongFonts.h"

namespace {

using namespace quor;

void EnsureSetUp() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("FONTCONFIG_FILE", (GetProgramDir() / "fonts" / "fonts.conf").c_str(), 1);
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);
  NotationGraphicsInit();
}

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

// A writer on an A4-sized image at the benchmark's scale (arg: dpi).
struct TBenchCanvas {
  QImage Image;
  QPainter Painter;
  TGdiDc Dc;
  TPageWriter Writer;
  explicit TBenchCanvas(int dpi)
      : Image(static_cast<int>(8.27 * dpi), static_cast<int>(11.69 * dpi), QImage::Format_RGB32),
        Painter((Image.fill(Qt::white), &Image)),
        Dc(&Painter) {
    Dc.SetBkMode(TRANSPARENT);
    Writer.DC = &Dc;
    Writer.SetScale(FontTable(), dpi / 96.0);
    Writer.ResetTextMode();
  }
};

void BM_DrawGlyph(benchmark::State& state) {
  EnsureSetUp();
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
  EnsureSetUp();
  TBenchCanvas c(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    c.Writer.DrawText(40 + (i % 10) * 60, 60 + (i / 10 % 60) * 14, 0, 3, "Allegretto");
    ++i;
  }
}
BENCHMARK(BM_DrawText)->Arg(96)->Arg(600);

void BM_DrawThickLine(benchmark::State& state) {
  EnsureSetUp();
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
  EnsureSetUp();
  TSongFontInformation t = FontTable();
  BuildGlobalFonts(t);
  const TGdiFont& f = *GlobalFontList->FontInfo(3).Font;
  for (auto _ : state) benchmark::DoNotOptimize(TextExtent(f, "Allegretto"));
}
BENCHMARK(BM_TextExtent);

}  // namespace
