// The arrange time axis and ruler: snapping a pixel to a bar position on a
// long song with many tempo and meter changes (per call, and how it grows
// with ten times the bars), building the ruler's grid at each density,
// painting the whole ruler, and moving the play-position indicator (only
// its two rectangles are repainted: counter "pixels").
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/Folders.h"
#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/SongModel.h"
#include "widgets/Resources.h"
#include "windows/ArrPageCommon.h"
#include "windows/ArrPageRuler.h"

namespace {

using namespace quor;

void EnsureApp() {
  static int argc = 1;
  static char name[] = "bench_arrange";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    InitFolders();
    LoadLanguageFile();
    StartSongModel();
    StartWidgets();
  }
}

// bars bars, a tempo change every 5 bars (1,000 in 5,000 bars) and a meter
// change every 50 bars (4/4, 3/4, 7/8 in turn).
std::unique_ptr<Museq_D> LongSong(int32_t bars) {
  auto song = std::make_unique<Museq_D>();
  song->InitContainers();
  song->InitialTempo->SetTempo(120);
  NewBarChain(bars, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  int32_t i = 0;
  static const uint8_t meters[3][2] = {{4, 4}, {3, 4}, {7, 8}};
  for (barheadtyp* bar = song->Head; bar; bar = bar->Next, ++i) {
    const auto& m = meters[(i / 50) % 3];
    bar->Numerator = m[0];
    bar->Denominator = m[1];
    if (i % 5 == 0) {
      TBarEventRec* cursor = nullptr;
      InsertBarEvent(bar, cursor, NewTempoEvent(90 + (i / 5) % 7 * 10, 384, 0));
    }
  }
  song->BarsChanged.Mark();
  {
    Museq_A::TEditGuard edit(*song);
    song->RecalcTiming();
  }
  return song;
}

// A song and its arrange state, the axis 1,920 pixels wide in the middle
// of the song.
struct TArrangeFixture {
  explicit TArrangeFixture(int32_t bars) : Song(LongSong(bars)), Common(nullptr) {
    Common.SetSong(Song.get());
    Common.TimePos->SetPanelRect({0, 0, 1920, 32});
    Common.TimePos->SetScrollPosition(static_cast<int32_t>(Song->EndTime / 2 / windows::kUnitsPerMs));
  }
  std::unique_ptr<Museq_D> Song;
  windows::TArrCommon Common;
};

void BM_PixelToPosition(benchmark::State& state) {
  TArrangeFixture f(static_cast<int32_t>(state.range(0)));
  int32_t x = 0;
  for (auto _ : state) {
    TBarPos pos;
    f.Common.TimePos->PixelToPosition(x, pos);
    benchmark::DoNotOptimize(pos);
    x = (x + 37) % 1920;
  }
}
BENCHMARK(BM_PixelToPosition)->Arg(5000)->Arg(50000)->Unit(benchmark::kNanosecond);

void BM_BuildGrid(benchmark::State& state) {
  // Units per pixel giving each density at 120 bpm in 4/4 (the grid of 64
  // steps makes room for level 3).
  static const int64_t units[5] = {2222222, 1666667, 1000000, 100000, 200000};
  TArrangeFixture f(5000);
  f.Song->GridSteps = state.range(0) == 3 ? 64 : 16;
  f.Common.TimePos->UnitsPerPixel = units[state.range(0)];
  // From inside a 4/4 bar.
  f.Common.TimePos->SetScrollPosition(
      static_cast<int32_t>(f.Song->BarByIndex(2400)->StartTime / windows::kUnitsPerMs) + 1);
  windows::TPosVertGridPts grid;
  for (auto _ : state) {
    windows::BuildGrid(*f.Song, *f.Common.TimePos, grid);
    benchmark::DoNotOptimize(grid.Points.data());
  }
  state.counters["level"] = grid.Level;
  state.counters["points"] = static_cast<double>(grid.Points.size());
}
BENCHMARK(BM_BuildGrid)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

struct TRulerFixture {
  TRulerFixture() : Arrange(5000) {
    EnsureApp();
    Display = std::make_unique<windows::TPositionDisplay>(nullptr, Arrange.Common,
                                                         QRect(0, 0, 1920 + windows::HeaderWidth() + 4, 56));
    Ruler = Display->Ruler();
    Arrange.Common.TimePos->SetPanelRect({0, 0, Ruler->width(), Ruler->height()});
    Arrange.Common.TimePos->SetScrollPosition(
        static_cast<int32_t>(Arrange.Song->BarByIndex(2400)->StartTime / windows::kUnitsPerMs) + 1);
    for (int32_t b = 2400; b < 2420; b += 4) {
      auto mark = std::make_unique<TRehearsalMark>();
      mark->MarkText = "A";
      Arrange.Song->BarByIndex(b)->RehearsalMark = std::move(mark);
    }
  }
  TArrangeFixture Arrange;
  std::unique_ptr<windows::TPositionDisplay> Display;
  windows::TPositionPaintPanel* Ruler = nullptr;
};

void BM_RulerFullPaint(benchmark::State& state) {
  TRulerFixture f;
  QPixmap buffer(f.Ruler->size());
  for (auto _ : state) {
    QPainter p(&buffer);
    TGdiDc dc(&p);
    f.Ruler->Paint(dc, f.Ruler->rect());
  }
  state.counters["level"] = f.Ruler->Grid.Level;
  state.counters["width"] = f.Ruler->width();
}
BENCHMARK(BM_RulerFullPaint)->Unit(benchmark::kMicrosecond);

void BM_MovePositionIndicator(benchmark::State& state) {
  TRulerFixture f;
  f.Display->show();
  QApplication::processEvents();
  f.Ruler->Overlay()->ResetCounters();
  const int32_t first = f.Arrange.Song->BarByIndex(2400)->StartTick;
  int32_t tick = first, moves = 0;
  const int64_t paints = f.Ruler->PaintCount;
  for (auto _ : state) {
    const int32_t next = first + (tick - first + 96) % (3072 * 8);
    f.Arrange.Song->PlayTick = next;
    f.Ruler->MovePositionIndicator(tick, next);
    tick = next;
    ++moves;
    QApplication::processEvents();
  }
  state.counters["pixels"] =
      benchmark::Counter(static_cast<double>(f.Ruler->Overlay()->InvalidatedPixels()) / std::max(moves, 1));
  state.counters["rulerPaints"] = static_cast<double>(f.Ruler->PaintCount - paints);
}
BENCHMARK(BM_MovePositionIndicator)->Unit(benchmark::kMicrosecond);

}  // namespace
