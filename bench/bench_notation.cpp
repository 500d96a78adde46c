// The notation window, offscreen, on the 100-page score of 16 parts
// (500 bars) saved as a song file: the file opened until page 1 is painted
// (open_ms); from the Qt event sent to the window until the surface's
// paint has ended: a wheel step at zoom 1.0 and 4.0 on pages 1 and 100
// (scroll_ms), PageDown to the next page (page_ms), each zoom step laid
// out again (zoom_ms); a rubber-band move (band_ms, with the page paints
// it made, paint_page_calls); HitObject over a page (hit_us); the bytes one
// paint at zoom 4.0 allocates (paint_alloc_kb, against alloc_limit_kb =
// 1.5 x viewport pixels x 4 bytes). Note entry, with the first part shown
// as a digit staff for the digit keys, from the event to the end of the
// paint: a digit key until its grid is painted (digit_key_ms), Enter until
// the chord is in and the page painted (key_entry_ms), a step-entry key
// released at the step cursor until its note is painted (step_key_ms), a
// click in the note tool (entry_ms); and the release of a key held across
// three length markers and two bar lines alone (release_us). The symbol
// tool: a press placing an articulation until the node is in the song and
// the page laid out and painted (place_ms); a lyric syllable ended with
// Space until the editor is open at the next note and the page painted
// (lyric_step_ms); a mouse move of a hairpin or
// slur drag until the bands its feedback left and took are painted
// (line_drag_move_ms, with the page paints it made, paint_page_calls, and
// the pixels invalidated, invalidated_px); the symbol cursor made
// (cursor_us). Drags: a mouse move while 500 selected objects are dragged,
// until the overlay is painted (drag_move_ms, with paint_page_calls); the
// release of a drag of 4 bars x 4 parts one ruler step on until the page
// is laid out and painted (drop_ms); a move of a part's bottom handle in
// the positioning tool with its relayout, on a page of 20 staves x 8 bars,
// until the page is painted (handle_move_ms). The properties window:
// LoadObjects of 1,000 and 10,000 selected notes with the window shown on
// the Sound sheet (load_ms), and switching between two page controls,
// notes then a bar (show_kind_ms). Its note sheets on a copy of the score:
// a start typed for 1,000 and 10,000 selected tones, their re-creation and
// the deletion of the old ones over the whole song (rebuild_ms); pitch up
// on 1,000 tones with every part spelled again (pitch_up_ms); a resolution
// change re-quantising 1,000 tones (requantize_ms). Its other pages: "All parts" with
// "Retranscribe steps", a key chosen for 100 bars, every MIDI part
// respelled there (key_respell_ms); "Supress all silent parts" on the
// score definition of 16 parts (suppress_silent_ms); a margin edit laid
// out and the notation page painted (margin_edit_ms). The drum display
// dialog: a 128-line ".drs" template loaded into a set (drs_load_us) and
// the grid's visible rows painted (drum_grid_paint_ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QTabWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QMenu>
#include <QTableView>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "BenchStats.h"
#include "MixedScore.h"
#include "TempFolder.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "layout/OutputWriter.h"
#include "notation/DrumDisplayDia.h"
#include "notation/InterfaceAdaptor.h"
#include "notation/MusObjProp.h"
#include "widgets/ArrangeState.h"
#include "widgets/MyEdits.h"
#include "song/SystemsManager.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"
#include "notation/NoteStepEntryStruc.h"
#include "notation/NumNoteEntry.h"
#include "notation/PrintCancel.h"
#include "notation/PrintJob.h"
#include "notation/PrintPrompts.h"
#include "notation/SymbolPalette.h"
#include "notation/TextEntryWindow.h"
#include "song/BarStructure.h"
#include <QPrinter>
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "shell/StartRoad.h"
#include "song/SongModel.h"
#include "widgets/Resources.h"
#include "widgets/VirtualKeys.h"

// Bytes asked of malloc while counting is on (every library allocates
// through it; operator new too).
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
namespace {
std::atomic<bool> gCounting{false};
std::atomic<int64_t> gBytes{0};
}  // namespace
extern "C" void* malloc(size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gBytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
  if (gCounting.load(std::memory_order_relaxed))
    gBytes.fetch_add(static_cast<int64_t>(n * m), std::memory_order_relaxed);
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gBytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  return __libc_realloc(p, n);
}

namespace quor::bench {
namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The application, the modules and the saved score, made once and taken
// down before exit.
struct TNotationBench {
  TTempFolder Folder{"quor-bench-notation"};
  std::filesystem::path File;
  QApplication* App = nullptr;
  std::unique_ptr<TNotationDeskTop> Window;
  std::unique_ptr<Museq_D> Song;
  TNoteStepEntryStruc StepEntry;

  static TNotationBench*& Instance() {
    static TNotationBench* b = nullptr;
    return b;
  }
  static TNotationBench& Get() {
    if (!Instance()) Instance() = new TNotationBench;
    return *Instance();
  }
  static void TearDown() {
    delete Instance();
    Instance() = nullptr;
  }
  ~TNotationBench() {
    Window->SetSong(nullptr);
    Window.reset();
    Song.reset();
    StopNotation();
    StopWidgets();
    // The program's fonts go before the application does.
    NotationGraphicsDone();
    StopSongModel();
    delete App;
  }
  TNotationBench() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("FONTCONFIG_FILE", (GetProgramDir() / "fonts" / "fonts.conf").c_str(), 1);
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    App = new QApplication(argc, argv);
    InitFolders();
    LoadLanguageFile();
    StartSongModel();
    NotationGraphicsInit();
    StartWidgets();
    StartNotation();
    File = Folder.Path() / "sixteen-parts.qvr";
    auto score = SixteenParts<Museq_D>(500);
    (void)SaveSong(File, SongPieces(*score), kPackNone, {});
    Window = std::make_unique<TNotationDeskTop>();
    Window->resize(1024, 768);
    Window->SetStepEntryStruc(&StepEntry);
    Window->show();
    Open();
  }
  void Open() {
    std::string error;
    Window->SetSong(nullptr);
    Song = OpenSongForWindow(File, error);
    if (!Song) std::abort();
    Museq_D* s = Song.get();
    TNotationDeskTop* w = Window.get();
    s->Callbacks.Cursor = [w](const TBarPos& oldPos, const TGridState& oldGrid) { w->CursorChanged(oldPos, oldGrid); };
    // As the program does: view bit 0 lays the page out again.
    s->Callbacks.Changed = [w](const TBigSet&, uint8_t flags, int32_t) {
      if (flags & 1) w->RelayoutPart(-1);
    };
    StepEntry.Clear();
    StepEntry.Song = s;
    Window->SetSong(s);
    QApplication::processEvents();
  }
  void GoToBar(int32_t bar) {
    TBarPos pos;
    if (Song->SetPosition(pos, bar, 0, nullptr)) Song->SetCurrentPosition(pos);
    QApplication::processEvents();
  }
  // The first part shown as a digit staff (or back as it was).
  void FirstPartDigits(bool on) {
    static int32_t kind = kStaffTreble;
    TSinglePartData* part = Song->Parts->PartAt(0);
    if (on) kind = part->StaffKind;
    part->StaffKind = on ? kStaffNumbered : kind;
    Song->InvalidateLayout(0);
    Window->RelayoutPart(-1);
    QApplication::processEvents();
  }
  TNotationPrintSurface& Surface() { return Window->Surface(); }
  QWidget* Viewport() { return Window->ScrollBox().viewport(); }
};

void BM_OpenToFirstPage(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    b.Open();
    b.Surface().repaint();
    ms += MsSince(start);
  }
  state.counters["open_ms"] = ms / static_cast<double>(state.iterations());
  state.counters["pages"] = 100;
}
BENCHMARK(BM_OpenToFirstPage)->Unit(benchmark::kMillisecond);

// Args: zoom step, page (1 or 100).
void BM_WheelStep(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.Window->SetZoom(static_cast<int32_t>(state.range(0)), true);
  b.GoToBar(static_cast<int32_t>((state.range(1) - 1) * 5));
  QScrollBar* bar = b.Window->ScrollBox().verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  QApplication::processEvents();
  double ms = 0;
  int64_t paints = 0, bytes = 0, steps = 0;
  int delta = 120;
  for (auto _ : state) {
    const int64_t before = TNotationPrintSurface::PaintPageCalls;
    const QPointF at(100, 100);
    QWheelEvent e(at, b.Viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    const auto start = std::chrono::steady_clock::now();
    gBytes = 0;
    gCounting = true;
    QApplication::sendEvent(b.Viewport(), &e);
    b.Surface().repaint();
    gCounting = false;
    ms += MsSince(start);
    bytes = std::max<int64_t>(bytes, gBytes.load());
    paints += TNotationPrintSurface::PaintPageCalls - before;
    ++steps;
    delta = -delta;
  }
  const QSize viewport = b.Viewport()->size();
  state.counters["scroll_ms"] = ms / static_cast<double>(steps);
  state.counters["paint_page_calls"] = static_cast<double>(paints) / static_cast<double>(steps);
  state.counters["paint_alloc_kb"] = static_cast<double>(bytes) / 1024;
  state.counters["alloc_limit_kb"] = 1.5 * viewport.width() * viewport.height() * 4 / 1024;
  b.Window->SetZoom(kDefaultZoomStep, true);
}
BENCHMARK(BM_WheelStep)->Args({4, 1})->Args({4, 100})->Args({10, 1})->Args({10, 100})->Unit(benchmark::kMillisecond);

void BM_PageDown(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(0);
  QWidget* keeper = b.Window->findChild<QWidget*>("FocusKeeper");
  double ms = 0;
  for (auto _ : state) {
    if (b.Song->PageDescr.LastBar() >= 495) {
      state.PauseTiming();
      b.GoToBar(0);
      state.ResumeTiming();
    }
    QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    const auto start = std::chrono::steady_clock::now();
    QApplication::sendEvent(keeper, &press);
    b.Surface().repaint();
    ms += MsSince(start);
  }
  state.counters["page_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PageDown)->Unit(benchmark::kMillisecond);

// Arg: the zoom step gone to (from the one below it, or from 1 for 0).
void BM_ZoomStep(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(250);
  const int32_t step = static_cast<int32_t>(state.range(0)), from = step == 0 ? 1 : step - 1;
  double ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.Window->SetZoom(from, true);
    QApplication::processEvents();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    b.Window->SetZoom(step, true);
    b.Surface().repaint();
    ms += MsSince(start);
  }
  state.counters["zoom_ms"] = ms / static_cast<double>(state.iterations());
  b.Window->SetZoom(kDefaultZoomStep, true);
}
BENCHMARK(BM_ZoomStep)->DenseRange(0, 10)->Unit(benchmark::kMillisecond);

void BM_BandMove(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(0);
  TNotationPrintSurface& s = b.Surface();
  auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButtons held) {
    QMouseEvent e(type, p, s.mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  Qt::NoModifier);
    QApplication::sendEvent(&s, &e);
  };
  send(QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton);
  QApplication::processEvents();
  double ms = 0;
  int64_t paints = 0, i = 0;
  for (auto _ : state) {
    const int64_t before = TNotationPrintSurface::PaintPageCalls;
    const QPoint to(100 + static_cast<int>(i % 400), 100 + static_cast<int>(i % 300));
    const auto start = std::chrono::steady_clock::now();
    send(QEvent::MouseMove, to, Qt::LeftButton);
    s.Overlay().repaint();
    ms += MsSince(start);
    paints += TNotationPrintSurface::PaintPageCalls - before;
    ++i;
  }
  send(QEvent::MouseButtonRelease, QPoint(20, 20), Qt::NoButton);
  AgainstGoals(state, {{"band_ms", ms / static_cast<double>(i), 1}, {"paint_page_calls", static_cast<double>(paints), 1}});
}
BENCHMARK(BM_BandMove)->Unit(benchmark::kMicrosecond);

void BM_HitObject(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(250);
  TInterfaceAdaptor& a = b.Surface().Adaptor();
  const TNotationPageDescr& page = b.Song->PageDescr;
  const TGroupStaff& s = *page.System(0);
  int64_t calls = 0, hits = 0;
  double us = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t y = s.Rect.Top; y < s.Rect.Bottom; y += 37)
      for (int32_t x = s.Rect.Left; x < s.Rect.Right; x += 23) {
        THitObject hit;
        hits += a.HitObject(x, y, hit);
        ++calls;
      }
    us += MsSince(start) * 1000;
  }
  AgainstGoals(state, {{"hit_us", us / static_cast<double>(calls), 20}});
  state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HitObject)->Unit(benchmark::kMillisecond);

void SendKey(QWidget* target, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

void BM_DigitKey(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(100);
  b.FirstPartDigits(true);
  b.Window->activateWindow();
  QWidget* keeper = b.Window->findChild<QWidget*>("FocusKeeper");
  TNumNoteEntry& grid = b.Window->NumEntry();
  double ms = 0;
  for (auto _ : state) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier);
    const auto start = std::chrono::steady_clock::now();
    QApplication::sendEvent(keeper, &press);
    grid.repaint();
    ms += MsSince(start);
    state.PauseTiming();
    SendKey(&grid, Qt::Key_Escape);
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["digit_key_ms"] = ms / static_cast<double>(state.iterations());
  b.FirstPartDigits(false);
}
BENCHMARK(BM_DigitKey)->Unit(benchmark::kMillisecond);

void BM_KeyEntry(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(100);
  b.FirstPartDigits(true);
  QWidget* keeper = b.Window->findChild<QWidget*>("FocusKeeper");
  TNumNoteEntry& grid = b.Window->NumEntry();
  double ms = 0;
  int64_t notes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (b.Song->CurrentPos.BarIndex > 110) b.GoToBar(100);
    SendKey(keeper, Qt::Key_1);
    SendKey(&grid, Qt::Key_3);
    SendKey(&grid, Qt::Key_5);
    notes += static_cast<int64_t>(grid.Tones().size());
    QApplication::processEvents();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    QApplication::sendEvent(&grid, &enter);
    b.Surface().repaint();
    ms += MsSince(start);
  }
  state.counters["key_entry_ms"] = ms / static_cast<double>(state.iterations());
  state.counters["tones"] = static_cast<double>(notes) / static_cast<double>(state.iterations());
  b.FirstPartDigits(false);
}
BENCHMARK(BM_KeyEntry)->Unit(benchmark::kMillisecond);

void BM_StepKey(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(100);
  Museq_D& song = *b.Song;
  const int32_t part = b.Window->CurrentPart();
  double ms = 0;
  int32_t pitch = 60;
  for (auto _ : state) {
    state.PauseTiming();
    if (song.CurrentPos.BarIndex > 110) b.GoToBar(100);
    pitch = pitch >= 72 ? 60 : pitch + 1;
    const TGridState cursor{song.GridStep, song.GridSteps, song.GridDenominator, song.GridNumerator};
    b.StepEntry.AddHeldKey(pitch, 255, 90, part, song.CurrentPos.BarIndex, cursor);
    state.ResumeTiming();
    // As the shell's step-entry poll releases a key at the step cursor.
    const auto start = std::chrono::steady_clock::now();
    TReleasedTone tone;
    if (b.StepEntry.ReleaseHeldKey(pitch, part, false, tone, cursor, song.CurrentPos.BarIndex))
      song.NotifyPartChanged(part, 3, 16);
    b.Surface().repaint();
    ms += MsSince(start);
    state.PauseTiming();
    b.Surface().StepCursorForward(false);
    state.ResumeTiming();
  }
  state.counters["step_key_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StepKey)->Unit(benchmark::kMillisecond);

void BM_MouseEntry(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(100);
  b.Window->SetTool(kToolNotes);
  TNotationPrintSurface& s = b.Surface();
  auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButtons held) {
    QMouseEvent e(type, p, s.mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  Qt::NoModifier);
    QApplication::sendEvent(&s, &e);
  };
  double ms = 0;
  int64_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A step of the current staff's first bar, a pitch of its lines.
    TInterfaceAdaptor& a = s.Adaptor();
    const TGroupStaff& system = *a.CurrentSystem();
    const TPartStaff& staff = *a.CurrentStaff();
    const TBarFormatRec& f = system.BarFormats->BarFormat(static_cast<int32_t>(i % system.BarFormats->Count()));
    const int32_t x = system.Rect.Left + f.XStart + (f.XEnd - f.XStart) * static_cast<int32_t>(1 + i % 7) / 9;
    const int32_t y = system.Rect.Top + staff.StaffCentre[0] + 3 * static_cast<int32_t>(i % 9 - 4);
    const QPoint at = s.ToDevice({x, y});
    send(QEvent::MouseMove, at, Qt::NoButton);
    QApplication::processEvents();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    s.repaint();
    ms += MsSince(start);
    ++i;
  }
  state.counters["entry_ms"] = ms / static_cast<double>(i);
  b.Window->SetTool(kToolSelect);
}
BENCHMARK(BM_MouseEntry)->Unit(benchmark::kMillisecond);

// A key held from step 0 of bar n over markers at 8/16 of bar n, 4/16 of
// bar n + 1 and 8/16 of bar n + 2, released at step 12 of bar n + 2.
void BM_ReleaseHeldKey(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  Museq_D& song = *b.Song;
  const int32_t part = song.Parts->PartAt(1)->Key;
  double us = 0;
  int32_t bar = 300;
  auto cursorAt = [&](int32_t index, int32_t step) {
    TBarPos pos;
    song.SetPosition(pos, index, 0, nullptr);
    song.CurrentPos = pos;
    song.GridSteps = 16;
    song.GridStep = static_cast<uint8_t>(step);
  };
  for (auto _ : state) {
    state.PauseTiming();
    bar = bar >= 480 ? 300 : bar + 3;
    b.StepEntry.Clear();
    b.StepEntry.AddHeldKey(64, 255, 90, part, bar, {0, 16, 4, 4});
    cursorAt(bar, 8);
    b.StepEntry.SetStepDivision(16);
    cursorAt(bar + 1, 4);
    b.StepEntry.SetStepDivision(16);
    cursorAt(bar + 2, 8);
    b.StepEntry.SetStepDivision(16);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    TReleasedTone tone;
    b.StepEntry.ReleaseHeldKey(64, part, false, tone, {12, 16, 4, 4}, bar + 2);
    us += MsSince(start) * 1000;
    // Each release meets the bars as the score has them.
    state.PauseTiming();
    if (tone.FirstNote) song.DeleteTone(part, song.BarByIndex(bar), tone.FirstNote);
    state.ResumeTiming();
  }
  state.counters["release_us"] = us / static_cast<double>(state.iterations());
  b.GoToBar(0);
}
BENCHMARK(BM_ReleaseHeldKey)->Unit(benchmark::kMicrosecond);

void SendMouse(TNotationPrintSurface& s, QEvent::Type type, QPoint p, Qt::MouseButtons held) {
  QMouseEvent e(type, p, s.mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                Qt::NoModifier);
  QApplication::sendEvent(&s, &e);
}

// A point of displayed bar n of the current system at a fraction of its
// width, dy below the current staff's centre (surface pixels).
QPoint InBar(TNotationPrintSurface& s, int32_t n, int32_t eighths, int32_t dy) {
  TInterfaceAdaptor& a = s.Adaptor();
  const TGroupStaff& system = *a.CurrentSystem();
  const TPartStaff& staff = *a.CurrentStaff();
  const TBarFormatRec& f = system.BarFormats->BarFormat(n % system.BarFormats->Count());
  const int32_t x = system.Rect.Left + f.XStart + (f.XEnd - f.XStart) * eighths / 8;
  return s.ToDevice({x, system.Rect.Top + staff.StaffCentre[0] + dy});
}

void BM_PlaceSymbol(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(200);
  b.Window->SymbolPalette().SelectPaletteItem(5, 66);
  TNotationPrintSurface& s = b.Surface();
  double ms = 0;
  int64_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QPoint at = InBar(s, static_cast<int32_t>(i), 1 + static_cast<int32_t>(i % 6), -20);
    SendMouse(s, QEvent::MouseMove, at, Qt::NoButton);
    QApplication::processEvents();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    SendMouse(s, QEvent::MouseButtonPress, at, Qt::LeftButton);
    SendMouse(s, QEvent::MouseButtonRelease, at, Qt::NoButton);
    s.repaint();
    ms += MsSince(start);
    // The score stays as it was.
    state.PauseTiming();
    barheadtyp* bar = b.Song->CurrentPos.Bar;
    const int32_t part = s.Adaptor().SymbolAnchor.Part;
    if (TSymbolNode* n = PartFirstSymbol(bar, part); n && n->Kind == 100) {
      UnlinkSymbolNode(bar, part, n);
      DisposeSymbolNode(n);
    }
    state.ResumeTiming();
    ++i;
  }
  state.counters["place_ms"] = ms / static_cast<double>(i);
  b.Window->SetTool(kToolSelect);
}
BENCHMARK(BM_PlaceSymbol)->Unit(benchmark::kMillisecond);

// A lyric syllable ended with Space: from the key until the syllable is in
// the song, the editor open at the next note and the page painted.
void BM_LyricStep(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(200);
  b.Window->SymbolPalette().SelectPaletteItem(10, 249);
  TNotationPrintSurface& s = b.Surface();
  const QPoint at = InBar(s, 0, 0, 0);
  SendMouse(s, QEvent::MouseMove, at, Qt::NoButton);
  SendMouse(s, QEvent::MouseButtonPress, at, Qt::LeftButton);
  SendMouse(s, QEvent::MouseButtonRelease, at, Qt::NoButton);
  QApplication::processEvents();
  TTextEntry& editor = s.TextEntry();
  auto key = [&editor](Qt::Key k, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(&editor, &press);
  };
  double ms = 0;
  int64_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!editor.IsActive()) {
      state.SkipWithError("the editor closed (no next note)");
      break;
    }
    key(Qt::Key_L, "l");
    key(Qt::Key_A, "a");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    key(Qt::Key_Space, " ");
    s.repaint();
    ms += MsSince(start);
    ++i;
  }
  if (i > 0) state.counters["lyric_step_ms"] = ms / static_cast<double>(i);
  s.Adaptor().CommitTextEntry();
  b.Window->SetTool(kToolSelect);
}
BENCHMARK(BM_LyricStep)->Unit(benchmark::kMillisecond);

// Arg 0 a hairpin, 1 a curve.
void BM_LineDragMove(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(100);
  if (state.range(0) == 0)
    b.Window->SymbolPalette().SelectPaletteItem(2, 91);
  else
    b.Window->SymbolPalette().SelectPaletteItem(6, 138);
  TNotationPrintSurface& s = b.Surface();
  const QPoint from = InBar(s, 0, 1, 20);
  SendMouse(s, QEvent::MouseMove, from, Qt::NoButton);
  SendMouse(s, QEvent::MouseButtonPress, from, Qt::LeftButton);
  QApplication::processEvents();
  double ms = 0;
  int64_t paints = 0, i = 0;
  s.Overlay().ResetCounters();
  for (auto _ : state) {
    const int64_t before = TNotationPrintSurface::PaintPageCalls;
    const QPoint to = InBar(s, static_cast<int32_t>(i % 3), 2 + static_cast<int32_t>(i % 5), 10 + static_cast<int32_t>(i % 20));
    const auto start = std::chrono::steady_clock::now();
    SendMouse(s, QEvent::MouseMove, to, Qt::LeftButton);
    // The bands the feedback left and took are painted.
    QApplication::processEvents();
    ms += MsSince(start);
    paints += TNotationPrintSurface::PaintPageCalls - before;
    ++i;
  }
  // Released where it began: nothing goes into the score.
  SendMouse(s, QEvent::MouseMove, from, Qt::LeftButton);
  SendMouse(s, QEvent::MouseButtonRelease, from, Qt::NoButton);
  state.counters["line_drag_move_ms"] = ms / static_cast<double>(i);
  state.counters["paint_page_calls"] = static_cast<double>(paints);
  state.counters["invalidated_px"] = static_cast<double>(s.Overlay().InvalidatedPixels()) / static_cast<double>(i);
  b.Window->SetTool(kToolSelect);
}
BENCHMARK(BM_LineDragMove)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Selects the notes of bars first..last (song bars) of parts 0..parts-1, at
// most max of them; answers how many.
int32_t SelectNotes(TNotationBench& b, int32_t first, int32_t last, int32_t parts, int32_t max) {
  TInterfaceAdaptor& a = b.Surface().Adaptor();
  a.ClearSelection();
  int32_t n = 0;
  for (int32_t i = first; i <= last; ++i) {
    barheadtyp* bar = b.Song->BarByIndex(i);
    for (int32_t p = 0; p < parts && bar; ++p) {
      const int32_t key = b.Song->Parts->PartAt(p)->Key;
      for (TNoteRec* note = PartFirstNote(bar, key); note && n < max; note = note->Next)
        n += a.SetObjectSelection(bar, note, kHitNote, 0, key) ? 1 : 0;
    }
  }
  return n;
}

// The device point of the first selected note's head; false when it is not
// on the page.
bool SelectedNotePoint(TNotationBench& b, QPoint& p) {
  const TGeneralMusObjArr& selection = *b.Song->Selection;
  for (int32_t i = 0; i < selection.Count(); ++i) {
    if (selection.Item(i).Kind != kHitNote) continue;
    TGroupStaff* system = nullptr;
    TPartStaff* staff = nullptr;
    TGraphNote* graphic = nullptr;
    if (!b.Song->PageDescr.FindNoteGraphic(static_cast<TNoteRec*>(selection.Item(i).Object), system, staff, graphic))
      continue;
    p = b.Surface().ToDevice({system->Rect.Left + graphic->X, system->Rect.Top + graphic->Y});
    return true;
  }
  return false;
}

void BM_DragMove(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(0);
  b.Window->SetTool(kToolSelect);
  TNotationPrintSurface& s = b.Surface();
  const int32_t selected = SelectNotes(b, b.Song->PageDescr.FirstBar(), b.Song->PageDescr.LastBar(), 16, 500);
  s.RepaintPage();
  QPoint from;
  if (!SelectedNotePoint(b, from)) std::abort();
  SendMouse(s, QEvent::MouseMove, from, Qt::NoButton);
  SendMouse(s, QEvent::MouseButtonPress, from, Qt::LeftButton);
  SendMouse(s, QEvent::MouseMove, from + QPoint(6, 0), Qt::LeftButton);
  QApplication::processEvents();
  double ms = 0;
  int64_t paints = 0, i = 0;
  for (auto _ : state) {
    const int64_t before = TNotationPrintSurface::PaintPageCalls;
    const QPoint to = from + QPoint(10 + static_cast<int>(i % 200), static_cast<int>(i % 40) - 20);
    const auto start = std::chrono::steady_clock::now();
    SendMouse(s, QEvent::MouseMove, to, Qt::LeftButton);
    s.Overlay().repaint();
    ms += MsSince(start);
    paints += TNotationPrintSurface::PaintPageCalls - before;
    ++i;
  }
  state.counters["drag_move_ms"] = ms / static_cast<double>(i);
  state.counters["paint_page_calls"] = static_cast<double>(paints);
  state.counters["objects"] = static_cast<double>(s.Adaptor().DragObjects.size());
  state.counters["selected"] = selected;
  // Not dropped: the score stays as it was.
  s.Adaptor().CancelPress();
  SendMouse(s, QEvent::MouseButtonRelease, from, Qt::NoButton);
  s.Adaptor().ClearSelection();
}
BENCHMARK(BM_DragMove)->Unit(benchmark::kMicrosecond);

void BM_Drop(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(300);
  b.Window->SetTool(kToolSelect);
  TNotationPrintSurface& s = b.Surface();
  const int32_t first = b.Song->PageDescr.FirstBar();
  SelectNotes(b, first, first + 3, 4, 1 << 20);
  s.RepaintPage();
  const TGroupStaff& system = *b.Song->PageDescr.System(0);
  const TBarFormatRec& f = system.BarFormats->BarFormat(0);
  const int32_t step = std::max(s.ToDevice({f.XEnd, 0}).x() - s.ToDevice({f.XStart, 0}).x(), 16) / 16;
  double ms = 0;
  int64_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QPoint from;
    if (!SelectedNotePoint(b, from)) std::abort();
    // One ruler step on, then back the next time.
    const QPoint to = from + QPoint(i % 2 == 0 ? step : -step, 0);
    SendMouse(s, QEvent::MouseMove, from, Qt::NoButton);
    SendMouse(s, QEvent::MouseButtonPress, from, Qt::LeftButton);
    SendMouse(s, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    SendMouse(s, QEvent::MouseMove, to, Qt::LeftButton);
    QApplication::processEvents();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    SendMouse(s, QEvent::MouseButtonRelease, to, Qt::NoButton);
    s.repaint();
    ms += MsSince(start);
    ++i;
  }
  AgainstGoals(state, {{"drop_ms", ms / static_cast<double>(i), 16}});
  state.counters["selected"] = static_cast<double>(b.Song->Selection->Count());
  s.Adaptor().ClearSelection();
}
BENCHMARK(BM_Drop)->Unit(benchmark::kMillisecond);

void BM_HandleMove(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  // A page of 20 staves x 8 bars.
  auto song = MixedScore<Museq_D>(16, 20, {"treble", "bass"}, 8);
  for (int32_t p = 0; p < song->Parts->Count(); ++p) song->Parts->PartAt(p)->Height = 50;
  TNotationDeskTop& w = *b.Window;
  song->Callbacks.Changed = [&w](const TBigSet&, uint8_t flags, int32_t) {
    if (flags & 1) w.RelayoutPart(-1);
  };
  w.SetSong(song.get());
  w.SetTool(kToolPositioning);
  TNotationPrintSurface& s = b.Surface();
  s.repaint();
  QApplication::processEvents();
  const TStaffHandleRec* bottom = nullptr;
  for (const TStaffHandleRec& h : s.Adaptor().StaffPosList)
    if (h.Kind == 11) bottom = &h;
  if (!bottom) std::abort();
  const QPoint from = s.ToDevice({bottom->X, bottom->Y});
  SendMouse(s, QEvent::MouseMove, from, Qt::NoButton);
  SendMouse(s, QEvent::MouseButtonPress, from, Qt::LeftButton);
  double ms = 0;
  int64_t i = 0;
  for (auto _ : state) {
    const QPoint to = from + QPoint(0, static_cast<int>(i % 10));
    const auto start = std::chrono::steady_clock::now();
    SendMouse(s, QEvent::MouseMove, to, Qt::LeftButton);
    s.repaint();
    ms += MsSince(start);
    ++i;
  }
  SendMouse(s, QEvent::MouseButtonRelease, from, Qt::NoButton);
  AgainstGoals(state, {{"handle_move_ms", ms / static_cast<double>(i), 16}});
  state.counters["staves"] = b.Song ? static_cast<double>(song->PageDescr.System(0)->Count()) : 0;
  state.counters["bars"] = static_cast<double>(song->PageDescr.System(0)->BarFormats->Count());
  w.SetTool(kToolSelect);
  w.SetSong(nullptr);
  song.reset();
  b.Open();
}
BENCHMARK(BM_HandleMove)->Unit(benchmark::kMillisecond);

void BM_SymbolCursor(benchmark::State& state) {
  TNotationBench::Get();
  double us = 0;
  int64_t i = 0;
  static constexpr int32_t kCodes[] = {5, 65, 107, 135, 242};
  for (auto _ : state) {
    const int32_t code = kCodes[i % 5];
    const auto start = std::chrono::steady_clock::now();
    QCursor c = MakeSymbolCursor(code, code, *ScreenPageWriter);
    us += MsSince(start) * 1000;
    benchmark::DoNotOptimize(c);
    ++i;
  }
  state.counters["cursor_us"] = us / static_cast<double>(i);
}
BENCHMARK(BM_SymbolCursor)->Unit(benchmark::kMicrosecond);

// A click's selection cleared by the next click: one note selected as a
// click selects it (after the selection was cleared), then cleared again
// as the next click clears it, on the 500-bar score of 16 parts; beside it,
// for scale, a clear that walks the whole song (walk_us).
void BM_ClearClickSelection(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  TInterfaceAdaptor& a = b.Surface().Adaptor();
  barheadtyp* bar = b.Song->BarByIndex(250);
  const int32_t key = b.Song->Parts->PartAt(3)->Key;
  TNoteRec* note = PartFirstNote(bar, key);
  if (!note) std::abort();
  a.ClearSelection();
  double us = 0;
  for (auto _ : state) {
    a.SetObjectSelection(bar, note, kHitNote, 0, key);
    const auto start = std::chrono::steady_clock::now();
    a.ClearSelection();
    us += MsSince(start) * 1000;
    if (NoteSelected(*note)) state.SkipWithError("the note stayed selected");
  }
  SetNoteSelected(*note, true);  // not named in the array: clearing walks the song
  const auto start = std::chrono::steady_clock::now();
  a.ClearSelection();
  state.counters["walk_us"] = MsSince(start) * 1000;
  AgainstGoals(state, {{"clear_us", us / static_cast<double>(state.iterations()), 100}});
}
BENCHMARK(BM_ClearClickSelection)->Unit(benchmark::kMicrosecond);
// A PDF printer at 600 dpi on A4 without margins, as the PDF of every page.
struct TPdfPrinterPrompts : TPrintPrompts {
  std::filesystem::path Output;
  void Make(QPrinter& p) {
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(QString::fromStdString(Output.string()));
    p.setResolution(600);
    p.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
  }
  bool DefaultPrinter(QPrinter& p) override { Make(p); return true; }
  bool PrintDialog(QPrinter& p, QWidget*) override { Make(p); return true; }
  bool PageSetupDialog(QPrinter& p, QWidget*) override { Make(p); return true; }
};

// The 100 pages of the score printed to a PDF printer; then a print
// cancelled before its third page: how long from the click until printing
// has ended (the document closed, the view laid out again), and the
// longest the event loop waited between two polls.
void BM_PrintDocument(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  TPdfPrinterPrompts prompts;
  prompts.Output = b.Folder.Path() / "printed.pdf";
  SetPrintPrompts(&prompts);
  TPrintJobSettings job;
  double s = 0, cancelMs = 0, longestMs = 0;
  for (auto _ : state) {
    TPrnCancel& cancel = b.Window->CancelBox();
    // Between two polls the event loop waits for one page.
    std::chrono::steady_clock::time_point last;
    bool first = true;
    cancel.Polled = [&] {
      if (!first) longestMs = std::max(longestMs, MsSince(last));
      first = false;
      last = std::chrono::steady_clock::now();
    };
    const auto start = std::chrono::steady_clock::now();
    b.Window->PrintPages(&job, false);
    s += MsSince(start) / 1000;
    int polls = 0;
    std::chrono::steady_clock::time_point clicked;
    cancel.Polled = [&] {
      if (++polls == 3) {
        clicked = std::chrono::steady_clock::now();
        cancel.CancelClick();
      }
    };
    b.Window->PrintPages(&job, false);
    cancelMs = MsSince(clicked);
    cancel.Polled = nullptr;
  }
  SetPrintPrompts(nullptr);
  state.counters["print_s"] = s / static_cast<double>(state.iterations());
  state.counters["cancel_ms"] = cancelMs;
  state.counters["longest_poll_gap_ms"] = longestMs;
}
BENCHMARK(BM_PrintDocument)->Iterations(1)->Unit(benchmark::kMillisecond);

// One dense page as an enhanced metafile at screen resolution.
void BM_EmfPage(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  const QRect page(QPoint(0, 0), QPoint(static_cast<int>(PageGeometry.PrintableWidth * 2540),
                                        static_cast<int>(PageGeometry.PrintableHeight * 2540)));
  double ms = 0, kb = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto bytes = b.Window->ExportMetafile("", page, 0);
    ms += MsSince(start);
    kb = bytes ? static_cast<double>(bytes->size()) / 1024 : 0;
  }
  state.counters["emf_ms"] = ms / static_cast<double>(state.iterations());
  state.counters["emf_kb"] = kb;
}
BENCHMARK(BM_EmfPage)->Unit(benchmark::kMillisecond);

// The properties window on the bench's song.
class TBenchState : public IArrangeState {
 public:
  Museq_D* Song() const override { return TNotationBench::Get().Song.get(); }
  TCrossOverGate* Gate() const override { return nullptr; }
  std::optional<TMarkRect> BarSelectRange() const override { return std::nullopt; }
  int32_t PartOfRow(int32_t) const override { return -1; }
  int32_t RowOfPart(int32_t) const override { return -1; }
};

// The first count notes of the song, bar by bar and part by part.
void AddNotes(Museq_D& song, int32_t count, TGeneralMusObjArr& array) {
  for (barheadtyp* bar = song.Head; bar && array.Count() < count; bar = bar->Next)
    for (int32_t i = 0; i < song.Parts->Count() && array.Count() < count; ++i) {
      const int32_t key = song.Parts->PartAt(i)->Key;
      for (TNoteRec* n = PartFirstNote(bar, key); n && array.Count() < count; n = n->Next)
        array.AddObject(mokNote, bar, key, n);
    }
}

void BM_PropertiesLoad(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  TBenchState common;
  TMusPropForm form;
  form.SetCommon(&common);
  TGeneralMusObjArr notes(1024);
  AddNotes(*b.Song, static_cast<int32_t>(state.range(0)), notes);
  form.LoadObjects(&notes);
  form.SetShown(true);
  QApplication::processEvents();
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    form.LoadObjects(&notes);
    ms += MsSince(start);
  }
  form.LoadObjects(nullptr);
  state.counters["load_ms"] = ms / static_cast<double>(state.iterations());
  state.counters["notes"] = static_cast<double>(notes.Count());
}
BENCHMARK(BM_PropertiesLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PropertiesShowKind(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  TBenchState common;
  TMusPropForm form;
  form.SetCommon(&common);
  TGeneralMusObjArr notes(1024), bar(4);
  AddNotes(*b.Song, 1000, notes);
  bar.AddObject(16, b.Song->Head, 0, nullptr);
  form.LoadObjects(&notes);
  form.SetShown(true);
  QApplication::processEvents();
  double ms = 0;
  int64_t switches = 0;
  for (auto _ : state) {
    for (TGeneralMusObjArr* a : {&bar, &notes}) {
      const auto start = std::chrono::steady_clock::now();
      form.LoadObjects(a);
      ms += MsSince(start);
      ++switches;
    }
  }
  form.LoadObjects(nullptr);
  state.counters["show_kind_ms"] = ms / static_cast<double>(switches);
}
BENCHMARK(BM_PropertiesShowKind)->Unit(benchmark::kMillisecond);

// A key for bars 100-199 of every part, the notes respelled, without the
// window's relayout (the key sheet's own work).
void BM_PropertiesKeyRespell(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  TBenchState common;
  TMusPropForm form;
  form.SetCommon(&common);
  b.Song->Selection->Clear();
  const int32_t part = b.Song->Parts->PartAt(0)->Key;
  barheadtyp* bar = b.Song->BarByIndex(100);
  for (int32_t i = 0; i < 100 && bar; ++i, bar = bar->Next) b.Song->Selection->AddObject(13, bar, part, nullptr);
  form.PageControl(TPropPages::Part)->setCurrentWidget(form.Sheet("KeySheet"));
  form.LoadObjects(b.Song->Selection.get());
  form.SetShown(true);
  form.AllPartsForKey->setChecked(true);
  form.RetransForKey->setChecked(true);
  const auto changed = b.Song->Callbacks.Changed;
  b.Song->Callbacks.Changed = nullptr;
  double ms = 0;
  int32_t item = 8;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    form.KeyListViewSelectItem(item, true);
    ms += MsSince(start);
    item = item == 8 ? 4 : 8;
  }
  form.KeyListViewSelectItem(6, true);
  b.Song->Callbacks.Changed = changed;
  form.LoadObjects(nullptr);
  b.Song->Selection->Clear();
  state.counters["key_respell_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PropertiesKeyRespell)->Unit(benchmark::kMillisecond);

void BM_PropertiesSuppressSilent(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  TBenchState common;
  TMusPropForm form;
  form.SetCommon(&common);
  b.Song->Selection->Clear();
  b.Song->Selection->AddObject(17, nullptr, 0, nullptr);
  form.LoadObjects(b.Song->Selection.get());
  form.SetShown(true);
  const auto changed = b.Song->Callbacks.Changed;
  b.Song->Callbacks.Changed = nullptr;
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    form.ScoregridRightClickproc(TMusPropForm::smSuppressSilent);
    ms += MsSince(start);
  }
  for (int32_t e = 0; e < b.Song->Systems->PartCount(b.Song->Systems->Current); ++e)
    b.Song->Systems->ClearSuppressedRanges(b.Song->Systems->Current, e);
  b.Song->Callbacks.Changed = changed;
  b.Song->InvalidateLayout(0);
  b.Window->RelayoutPart(-1);
  form.LoadObjects(nullptr);
  b.Song->Selection->Clear();
  state.counters["suppress_silent_ms"] = ms / static_cast<double>(state.iterations());
  state.counters["parts"] = b.Song->Systems->PartCount(b.Song->Systems->Current);
}
BENCHMARK(BM_PropertiesSuppressSilent)->Unit(benchmark::kMillisecond);

// The second-system indent typed, the page laid out again and painted.
void BM_PropertiesMarginEdit(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  b.GoToBar(0);
  TBenchState common;
  TMusPropForm form;
  form.SetCommon(&common);
  b.Song->Selection->Clear();
  b.Song->Selection->AddObject(15, nullptr, 0, nullptr);
  form.PageControl(TPropPages::Layout)->setCurrentWidget(form.Sheet("PositionsSheet"));
  form.LoadObjects(b.Song->Selection.get());
  form.SetShown(true);
  QApplication::processEvents();
  TExtendedEdit* edit = form.MarginEdits[1];
  const QString original = edit->text();
  const double inches = b.Song->Attributes->ScorePageFormat.LeftEdge;
  double ms = 0;
  bool wider = true;
  for (auto _ : state) {
    const QString text = QString::number(inches + (wider ? 0.25 : 0.0));
    const auto start = std::chrono::steady_clock::now();
    edit->setText(text);
    b.Surface().repaint();
    ms += MsSince(start);
    wider = !wider;
  }
  edit->setText(original);
  form.LoadObjects(nullptr);
  b.Song->Selection->Clear();
  state.counters["margin_edit_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PropertiesMarginEdit)->Unit(benchmark::kMillisecond);

// The drum display dialog on the score: a 128-line ".drs" template loaded
// into a set through the Load menu, file read included (drs_load_us), and
// the grid's visible rows painted (drum_grid_paint_ms).
struct TDrumBenchArrange : IArrangeState {
  Museq_D* Song() const override { return TNotationBench::Get().Song.get(); }
  TCrossOverGate* Gate() const override { return nullptr; }
  std::optional<TMarkRect> BarSelectRange() const override { return std::nullopt; }
  int32_t PartOfRow(int32_t) const override { return -1; }
  int32_t RowOfPart(int32_t) const override { return -1; }
};

void BM_DrumTemplateLoad(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  TDrumBenchArrange arrange;
  TDrumDisplayDia dia;
  dia.SetCommon(&arrange);
  dia.SelectDisplaySet(0);
  TDrumBlock block{};
  for (int32_t p = 0; p < kDrumPitches; ++p) {
    SetDrumPosition(block, p, p % 9 - 4);
    SetDrumSymbol(block, p, p % 5);
    SetDrumStemDirection(block, p, p % 2 ? 1 : -1);
    SetDrumNameBytes(block, p, "Drum " + std::to_string(p));
  }
  std::filesystem::create_directories(TDrumDisplayDia::TemplateFolder());
  const std::filesystem::path file = TDrumDisplayDia::TemplateFolder() / "bench.drs";
  {
    const std::string text = WriteDrumTemplate(block, "Bench");
    std::ofstream(file, std::ios::binary) << text;
  }
  dia.FillLoadMenu();
  int32_t index = 0;
  while (index < static_cast<int32_t>(dia.TemplateFiles().size()) && dia.TemplateFiles()[index] != file) ++index;
  double us = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    dia.LoadItemClick(index);
    us += MsSince(start) * 1000;
  }
  if (*b.Song->DrumInfo->Item(0) != block) state.SkipWithError("the template was not loaded");
  std::filesystem::remove(file);
  state.counters["drs_load_us"] = us / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DrumTemplateLoad)->Unit(benchmark::kMicrosecond);

void BM_DrumGridPaint(benchmark::State& state) {
  TNotationBench& b = TNotationBench::Get();
  TDrumBenchArrange arrange;
  TDrumDisplayDia dia;
  dia.SetCommon(&arrange);
  dia.SelectDisplaySet(0);
  for (int32_t p = 0; p < kDrumPitches; ++p) SetDrumSymbol(*b.Song->DrumInfo->Item(0), p, p % 5);
  dia.show();
  QApplication::processEvents();
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    dia.Grid()->viewport()->repaint();
    ms += MsSince(start);
  }
  state.counters["drum_grid_paint_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DrumGridPaint)->Unit(benchmark::kMillisecond);

// A song of its own for the benchmarks that change it.
class TOwnSongState : public IArrangeState {
 public:
  TOwnSongState() {
    std::string error;
    song_ = OpenSongForWindow(TNotationBench::Get().File, error);
    if (!song_) std::abort();
  }
  Museq_D* Song() const override { return song_.get(); }
  TCrossOverGate* Gate() const override { return nullptr; }
  std::optional<TMarkRect> BarSelectRange() const override { return std::nullopt; }
  int32_t PartOfRow(int32_t) const override { return -1; }
  int32_t RowOfPart(int32_t) const override { return -1; }

 private:
  std::unique_ptr<Museq_D> song_;
};

// The first count tones of the song (every piece), bar by bar.
void AddTones(Museq_D& song, int32_t count, TGeneralMusObjArr& array) {
  int32_t tones = 0;
  for (barheadtyp* bar = song.Head; bar && tones < count; bar = bar->Next)
    for (int32_t i = 0; i < song.Parts->Count() && tones < count; ++i) {
      const int32_t key = song.Parts->PartAt(i)->Key;
      for (TNoteRec* n = PartFirstNote(bar, key); n && tones < count; n = n->Next)
        if (!n->TiePrev) {
          array.AddTone(mokNote, bar, key, n);
          ++tones;
        }
    }
}

void BM_PropertiesRebuildTones(benchmark::State& state) {
  TOwnSongState common;
  Museq_D& song = *common.Song();
  TMusPropForm form;
  form.SetCommon(&common);
  TGeneralMusObjArr tones(1024);
  AddTones(song, static_cast<int32_t>(state.range(0)), tones);
  form.LoadObjects(&tones);
  double ms = 0;
  int32_t i = 0;
  for (auto _ : state) {
    // Back and forth between two starts, so that every tone moves.
    TBarPos pos;
    song.SetPosition(pos, (i++ % 2) ? 40 : 80, 768, nullptr);
    const auto start = std::chrono::steady_clock::now();
    form.RebuildTones(0, static_cast<int32_t>(pos.Bar->StartTick + pos.Tick));
    ms += MsSince(start);
  }
  state.counters["rebuild_ms"] = ms / static_cast<double>(state.iterations());
  state.counters["tones"] = static_cast<double>(state.range(0));
  form.LoadObjects(nullptr);
}
BENCHMARK(BM_PropertiesRebuildTones)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PropertiesPitchUp(benchmark::State& state) {
  TOwnSongState common;
  TMusPropForm form;
  form.SetCommon(&common);
  TGeneralMusObjArr tones(1024);
  AddTones(*common.Song(), 1000, tones);
  form.LoadObjects(&tones);
  double ms = 0;
  int32_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    form.PitchUpDownClick(i++ % 2 == 0);
    ms += MsSince(start);
  }
  state.counters["pitch_up_ms"] = ms / static_cast<double>(state.iterations());
  form.LoadObjects(nullptr);
}
BENCHMARK(BM_PropertiesPitchUp)->Unit(benchmark::kMillisecond);

void BM_PropertiesRequantize(benchmark::State& state) {
  TOwnSongState common;
  TMusPropForm form;
  form.SetCommon(&common);
  TGeneralMusObjArr tones(1024);
  AddTones(*common.Song(), 1000, tones);
  form.LoadObjects(&tones);
  double ms = 0;
  int32_t i = 0;
  for (auto _ : state) {
    // Three and four steps a beat in turn: every tone is made anew.
    form.TransRes->setValue(i++ % 2 ? 4 : 3);
    const auto start = std::chrono::steady_clock::now();
    form.TranscriptSheetChange(form.TransRes);
    ms += MsSince(start);
  }
  state.counters["requantize_ms"] = ms / static_cast<double>(state.iterations());
  form.LoadObjects(nullptr);
}
BENCHMARK(BM_PropertiesRequantize)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quor::bench::TNotationBench::TearDown();
  return 0;
}
