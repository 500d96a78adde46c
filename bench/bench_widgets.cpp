// The shared widgets' speed: a rubber band moved across a page-sized widget
// through the XOR overlay (only the bands of its old and new places are
// repainted, never the page), a key through the focus keeper to its
// handler, and the start-up resources.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include <chrono>
#include <cstdlib>

#include "BenchStats.h"

#include "widgets/FocusKeeper.h"
#include "widgets/Resources.h"
#include "widgets/XorOverlay.h"

namespace {

using namespace quor;

void EnsureApp() {
  static int argc = 1;
  static char name[] = "bench_widgets";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
  }
}

// What the move invalidated, painted now rather than at the next frame.
void PaintNow() { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); }

// A page that blits what it was asked for (as a page cache would) and
// counts the paints that cover most of it.
class Page : public QWidget {
 public:
  Page() {
    resize(3200, 4500);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  void paintEvent(QPaintEvent* e) override {
    int64_t area = 0;
    QPainter p(this);
    for (const QRect& r : e->region()) {
      area += int64_t(r.width()) * r.height();
      p.fillRect(r, Qt::white);
    }
    if (area > int64_t(width()) * height() / 2) ++pageRepaints;
    paintedPixels += area;
  }
  int64_t pageRepaints = 0;
  int64_t paintedPixels = 0;
};

void BM_RubberBandMoveOnPage(benchmark::State& state) {
  EnsureApp();
  Page page;
  page.show();
  TXorOverlay overlay(&page);
  page.repaint();
  QCoreApplication::processEvents();
  auto id = overlay.AddRect({100, 100, 600, 500});
  overlay.repaint();
  page.pageRepaints = 0;
  page.paintedPixels = 0;
  overlay.ResetCounters();
  int step = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The band grows and shrinks as a mouse drag would, across the page.
    const int x = 100 + (step * 7) % 2800, y = 100 + (step * 11) % 4000;
    overlay.MoveRect(id, {100, 100, x + 200, y + 200});
    PaintNow();
    ++step;
  }
  const double moves = static_cast<double>(state.iterations());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  quor::bench::AgainstGoals(state, {{"move_ms", ms / moves, 0.2}});
  state.counters["invalidated_px_per_move"] = static_cast<double>(overlay.InvalidatedPixels()) / moves;
  state.counters["page_painted_px_per_move"] = static_cast<double>(page.paintedPixels) / moves;
  state.counters["page_repaints"] = static_cast<double>(page.pageRepaints);
  state.counters["page_px"] = 3200.0 * 4500.0;
}
BENCHMARK(BM_RubberBandMoveOnPage)->Unit(benchmark::kMillisecond);

// The overlay's own share of a move: the bands and the invalidation,
// without the platform's repaint.
void BM_RubberBandMoveInvalidateOnly(benchmark::State& state) {
  EnsureApp();
  Page page;
  TXorOverlay overlay(&page);
  auto id = overlay.AddRect({100, 100, 600, 500});
  int step = 0;
  for (auto _ : state) {
    const int x = 100 + (step * 7) % 2800, y = 100 + (step * 11) % 4000;
    overlay.MoveRect(id, {100, 100, x + 200, y + 200});
    ++step;
  }
  state.counters["invalidated_px_per_move"] =
      static_cast<double>(overlay.InvalidatedPixels()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RubberBandMoveInvalidateOnly)->Unit(benchmark::kMicrosecond);

// A band of one size moved about the page: the repaint's cost grows with
// the height of the bands Qt clips the paint to.
void BM_SmallBandMoveOnPage(benchmark::State& state) {
  EnsureApp();
  Page page;
  page.show();
  TXorOverlay overlay(&page);
  page.repaint();
  QCoreApplication::processEvents();
  auto id = overlay.AddRect({100, 100, 300, 300});
  overlay.repaint();
  page.pageRepaints = 0;
  int step = 0;
  for (auto _ : state) {
    const int x = 100 + (step * 7) % 2800, y = 100 + (step * 11) % 4000;
    overlay.MoveRect(id, {x, y, x + 200, y + 200});
    PaintNow();
    ++step;
  }
  state.counters["page_repaints"] = static_cast<double>(page.pageRepaints);
}
BENCHMARK(BM_SmallBandMoveOnPage)->Unit(benchmark::kMillisecond);

void BM_KeyThroughFocusKeeper(benchmark::State& state) {
  EnsureApp();
  QWidget window;
  int64_t keys = 0;
  TFocusKeeper keeper(&window, [&keys](uint16_t key, uint8_t shift) {
    keys += key + shift;
    return true;
  });
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier);
  for (auto _ : state) {
    QCoreApplication::sendEvent(&keeper, &press);
    benchmark::DoNotOptimize(keys);
  }
}
BENCHMARK(BM_KeyThroughFocusKeeper)->Unit(benchmark::kMicrosecond);

void BM_StartWidgets(benchmark::State& state) {
  EnsureApp();
  for (auto _ : state) {
    StopWidgets();
    auto missing = StartWidgets();
    if (!missing.empty()) {
      state.SkipWithError("images missing: build the data target");
      break;
    }
  }
  StopWidgets();
}
BENCHMARK(BM_StartWidgets)->Unit(benchmark::kMillisecond);

}  // namespace
