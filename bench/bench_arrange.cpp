// The arrange time axis and ruler: snapping a pixel to a bar position on a
// long song with many tempo and meter changes (per call, and how it grows
// with ten times the bars), building the ruler's grid at each density,
// painting the whole ruler, and moving the play-position indicator (only
// its two rectangles are repainted: counter "pixels"). The arrange window
// with 64 strips at 1,920 x 1,080: one scroll step with the synchronous
// repaint of what shows (mean and p99), restacking, binding the song with
// its strips, and one vertical zoom step with the layout and repaint it
// queues (strips_painted). The strips' paints: a piano roll
// in the detail view, a controller lane of all curve kinds, an overview
// strip with passage blocks and a wave strip over a one-hour file at the
// smallest and the largest zoom (counters: notes drawn, columns rebuilt).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include <QElapsedTimer>
#include <QPaintEvent>
#include <QScrollBar>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "BenchStats.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "files/Sequence_D.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "song/SongModel.h"
#include "widgets/Resources.h"
#include "windows/ArrPageCommon.h"
#include "windows/ArrPageRuler.h"
#include "windows/Arrange.h"
#include "files/UndoStuff.h"
#include "song/NoteFlags.h"
#include "song/UndoStack.h"
#include <QMouseEvent>

namespace {

using namespace quor;

QApplication* gApp = nullptr;

void EnsureApp() {
  static int argc = 1;
  static char name[] = "bench_arrange";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    gApp = new QApplication(argc, argv);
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


// 64 parts over 2,000 bars: 48 MIDI parts and 16 audio parts; the first 32
// MIDI parts have 200 notes in each bar of the first view.
std::unique_ptr<Museq_D> WindowSong(std::vector<int32_t>& keys) {
  auto song = std::make_unique<Museq_D>();
  song->InitContainers();
  song->InitialTempo->SetTempo(120);
  NewBarChain(2000, song->Head, nullptr, 4, 4, nullptr, song->BarsChanged);
  for (int32_t i = 0; i < 64; ++i)
    keys.push_back(
        AddPart(*song->Parts, *song->Lines, i < 48 ? kPartMidi : kPartAudio, i, "Part " + std::to_string(i))->Key);
  barheadtyp* bar = song->Head;
  for (int32_t b = 0; b < 16 && bar; ++b, bar = bar->Next)
    for (int32_t p = 0; p < 32; ++p) {
      TNoteRec** link = &PartSlot(bar, keys[static_cast<size_t>(p)], true)->FirstNote;
      for (int32_t j = 0; j < 200; ++j) {
        auto n = NewNoteRec();
        n->StartNum = static_cast<uint8_t>(j % 64);
        n->LenNum = 1;
        n->Den = 64;
        n->Pitch = static_cast<uint8_t>(36 + j % 48);
        *link = n.release();
        link = &(*link)->Next;
      }
    }
  song->BarsChanged.Mark();
  {
    Museq_A::TEditGuard edit(*song);
    song->RecalcTiming();
  }
  return song;
}

// Counts the paints of the widgets it watches and the pixels they covered.
struct TPaintCounter : QObject {
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++Paints;
      const QRect r = static_cast<QPaintEvent*>(e)->rect();
      Pixels += static_cast<int64_t>(r.width()) * r.height();
    }
    return QObject::eventFilter(o, e);
  }
  int64_t Paints = 0, Pixels = 0;
};

struct TWindowFixture {
  TWindowFixture() {
    EnsureApp();
    Song = WindowSong(Keys);
    Page = std::make_unique<windows::TArrPage>();
    Page->resize(1920, 1080);
    Page->SetGate(&Gate);
  }
  void Bind() {
    Page->SetSong(Song.get());
    for (size_t i = 0; i < Keys.size(); ++i) {
      windows::TChandisplay* s = Page->AddTrack(Keys[i], i < 32 ? 200 : 60);
      if (i < 32) s->ChanPanel()->SetVerticalZoom(6.0);
    }
  }
  void Watch() {
    for (int32_t k : Keys) Page->FindTrackDisplay(k)->PaintPanel()->installEventFilter(&Counter);
    Page->RulerStrip()->Ruler()->installEventFilter(&Counter);
  }
  TCrossOverGate Gate;
  std::vector<int32_t> Keys;
  std::unique_ptr<Museq_D> Song;
  std::unique_ptr<windows::TArrPage> Page;
  TPaintCounter Counter;
};

void Percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, static_cast<size_t>(ms.size() * 0.99))];
}

void BM_ArrangeScrollStep(benchmark::State& state) {
  TWindowFixture f;
  f.Bind();
  f.Page->show();
  QApplication::processEvents();
  f.Watch();
  QScrollBar* bar = f.Page->PositionScroll();
  const int32_t step = bar->singleStep();
  std::vector<double> ms;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    bar->setValue(bar->value() + step > bar->maximum() ? 0 : bar->value() + step);
    // What the step invalidated, painted now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const double elapsed = t.nsecsElapsed() / 1e6;
    state.SetIterationTime(elapsed / 1000);
    ms.push_back(elapsed);
  }
  Percentiles(state, ms);
  quor::bench::AgainstGoals(state, {{"p99_ms", state.counters["p99_ms"], 16}});
  const double n = static_cast<double>(std::max<size_t>(ms.size(), 1));
  state.counters["strips_painted"] = static_cast<double>(f.Counter.Paints) / n;
  state.counters["pixels_repainted"] = static_cast<double>(f.Counter.Pixels) / n;
}
BENCHMARK(BM_ArrangeScrollStep)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ArrangeRestack64(benchmark::State& state) {
  TWindowFixture f;
  f.Bind();
  f.Page->SetActiveTrack(f.Keys[40]);
  for (auto _ : state) f.Page->RestackTracks();
  state.counters["strips"] = f.Page->TrackCount();
}
BENCHMARK(BM_ArrangeRestack64)->Unit(benchmark::kMicrosecond);

void BM_ArrangeSetSong64(benchmark::State& state) {
  TWindowFixture f;
  for (auto _ : state) {
    f.Bind();
    state.PauseTiming();
    f.Page->RemoveAllTracks();
    f.Page->SetSong(nullptr);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ArrangeSetSong64)->Unit(benchmark::kMillisecond);

void BM_ArrangeZoomStep(benchmark::State& state) {
  TWindowFixture f;
  f.Bind();
  f.Page->show();
  QApplication::processEvents();
  f.Page->SetActiveTrack(f.Keys[40]);  // a MIDI strip in the overview
  f.Watch();
  // What a step queued (the strips laid out anew, then painted), done now.
  auto settle = [] {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  };
  settle();
  std::vector<double> ms;
  int64_t paints = 0;
  for (auto _ : state) {
    const int64_t before = f.Counter.Paints;
    QElapsedTimer t;
    t.start();
    f.Page->ZoomVertical(0);
    settle();
    const double elapsed = t.nsecsElapsed() / 1e6;
    state.SetIterationTime(elapsed / 1000);
    ms.push_back(elapsed);
    paints += f.Counter.Paints - before;
    // Back, untimed, painted too so that it does not reach the next step.
    f.Page->ZoomVertical(2);
    settle();
  }
  Percentiles(state, ms);
  state.counters["strips_painted"] = static_cast<double>(paints) / static_cast<double>(std::max<size_t>(ms.size(), 1));
}
BENCHMARK(BM_ArrangeZoomStep)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Strip paints ----------------------------------------------------------------

// A song of bars 4/4 bars at 120 (48 pixels a bar at zoom 0.48) with one
// MIDI part and one audio part.
struct TStripFixture {
  explicit TStripFixture(int32_t bars) : Common(nullptr) {
    EnsureApp();
    Song = std::make_unique<Museq_D>();
    Song->InitContainers();
    Song->InitialTempo->SetTempo(120);
    NewBarChain(bars, Song->Head, nullptr, 4, 4, nullptr, Song->BarsChanged);
    Midi = AddPart(*Song->Parts, *Song->Lines, kPartMidi, 0, "Piano")->Key;
    Audio = AddPart(*Song->Parts, *Song->Lines, kPartAudio, 1, "Voice")->Key;
  }
  void Time() {
    Song->BarsChanged.Mark();
    Museq_A::TEditGuard edit(*Song);
    Song->RecalcTiming();
  }
  // A strip whose paint panel is 1,920 x height, the view from bar.
  template <class Strip>
  Strip* Open(int32_t key, int32_t height, long double zoom, int32_t bar) {
    Common.SetSong(Song.get());
    auto* s = new Strip(nullptr, key, Common, QRect(0, 0, 1920 + windows::HeaderWidth() + 4, height + 8));
    Host.reset(s);
    Common.TimePos->SetPanelRect({0, 0, 1920, height});
    Common.TimePos->SetZoom(zoom);
    Common.TimePos->SetLeftTime(Song->BarByIndex(bar)->StartTime);
    return s;
  }
  std::unique_ptr<Museq_D> Song;
  windows::TArrCommon Common;
  std::unique_ptr<QWidget> Host;
  int32_t Midi = 0, Audio = 0;
};

void Rebuild(benchmark::State& state, windows::TChanPaintPanel* panel) {
  panel->NotesDrawn = 0;
  panel->ColumnsRebuilt = 0;
  for (auto _ : state) panel->RebuildColumns(panel->rect());
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["notes_drawn"] = static_cast<double>(panel->NotesDrawn) / n;
  state.counters["columns_rebuilt"] = static_cast<double>(panel->ColumnsRebuilt) / n;
}

// 50,000 notes in 1,000 bars (50 a bar), 40 bars (about 2,000 notes) in view.
void BM_PianoRollDetailPaint(benchmark::State& state) {
  TStripFixture f(1000);
  for (barheadtyp* bar = f.Song->Head; bar; bar = bar->Next) {
    TNoteRec** link = &PartSlot(bar, f.Midi, true)->FirstNote;
    for (int32_t j = 0; j < 50; ++j) {
      auto n = NewNoteRec();
      n->StartNum = static_cast<uint8_t>(j);
      n->LenNum = 3;
      n->Den = 64;
      n->Pitch = static_cast<uint8_t>(48 + (j * 7) % 36);
      n->Velocity = 90;
      *link = n.release();
      link = &(*link)->Next;
    }
  }
  f.Time();
  auto* strip = f.Open<windows::TMidiChanDisplay>(f.Midi, 400, 0.48L, 500);
  windows::TMidiPaintPanel* roll = strip->MidiPanel();
  roll->SetVerticalZoom(8);
  roll->SetKeyScroll(50);
  Rebuild(state, roll);
}
BENCHMARK(BM_PianoRollDetailPaint)->Unit(benchmark::kMillisecond);

// 10,000 controller events in 1,000 bars (10 a bar, the curve kinds in
// turn), 50 bars (500 events) in view.
void BM_ControllerLanePaint(benchmark::State& state) {
  TStripFixture f(1000);
  int32_t i = 0;
  for (barheadtyp* bar = f.Song->Head; bar; bar = bar->Next) {
    TBarEventRec* cursor = nullptr;
    for (int32_t j = 0; j < 10; ++j, ++i) {
      auto ev = NewBarEventRec();
      ev->Type = kEvController;
      ev->Tick = j * 300;
      ev->Part = f.Midi;
      ev->Shape = static_cast<uint8_t>(i % 5);
      PackBarEventValue(kEvController, 7, (i * 37) % 128, ev->Value);
      InsertBarEvent(bar, cursor, std::move(ev));
    }
  }
  f.Time();
  auto* strip = f.Open<windows::TMidiChanDisplay>(f.Midi, 200, 0.48L * 40 / 50, 500);
  windows::TMidiPaintPanel* roll = strip->MidiPanel();
  roll->SetVerticalZoom(8);
  roll->LaneType = kEvController;
  roll->LaneNumber = 7;
  Rebuild(state, roll);
}
BENCHMARK(BM_ControllerLanePaint)->Unit(benchmark::kMillisecond);

// A 2,000-bar part with 400 passages of 5 bars, all of it in view.
void BM_OverviewPassagesPaint(benchmark::State& state) {
  TStripFixture f(2000);
  for (int32_t p = 0; p < 400; ++p) f.Song->Passages->AddPassage(0, "P", f.Midi, p * 5, 0, p * 5 + 4, 3071);
  for (barheadtyp* bar = f.Song->Head; bar && state.range(0) == 0; bar = bar->Next) {
    auto n = NewNoteRec();
    n->LenNum = 1;
    n->Den = 4;
    n->Pitch = 60;
    PartSlot(bar, f.Midi, true)->FirstNote = n.release();
  }
  f.Time();
  auto* strip = f.Open<windows::TMidiChanDisplay>(f.Midi, 60, 0.0001L, 0);
  Rebuild(state, strip->MidiPanel());
  state.counters["passages"] = strip->MidiPanel()->Passages.Count();
}
// Arg 1: the passages alone.
BENCHMARK(BM_OverviewPassagesPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A one-hour stereo 48 kHz 16-bit file, written once per run.
std::filesystem::path HourWave() {
  static std::filesystem::path file;
  if (!file.empty()) return file;
  file = std::filesystem::temp_directory_path() / ("bench_arrange_hour_" + std::to_string(getpid()) + ".wav");
  const uint32_t rate = 48000, frames = rate * 3600, bytes = frames * 4;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  std::vector<int16_t> block(2 * rate);
  for (uint32_t s = 0; s < 3600; ++s) {
    for (uint32_t i = 0; i < rate; ++i) {
      const double a = std::sin((s * rate + i) * 0.002) * (8000 + 20000 * ((s % 10) / 10.0));
      block[2 * i] = static_cast<int16_t>(a);
      block[2 * i + 1] = static_cast<int16_t>(-a);
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
  }
  return file;
}

// The clip of the whole hour; arg 0: zoom 1 (200,000 units a pixel), 1: the
// largest zoom (227 units a pixel, one sample of 44.1 kHz), in the middle.
void BM_WaveStripPaint(benchmark::State& state) {
  TStripFixture f(1800);
  const int32_t wave = ImportWaveFile(*f.Song->Waves, 0, HourWave());
  const int32_t region = f.Song->Regions->AddRegion(wave, "hour", 0, 0, 36000000000LL);
  // The clip: one tied piece a bar.
  TNoteRec* prev = nullptr;
  for (barheadtyp* bar = f.Song->Head; bar; bar = bar->Next) {
    auto n = NewNoteRec();
    n->LenNum = 1;
    n->Den = 1;
    n->Pitch = 60;
    n->RegionId = region;
    n->TiePrev = prev;
    if (prev) prev->TieNext = n.get();
    prev = n.get();
    PartSlot(bar, f.Audio, true)->FirstNote = n.release();
  }
  f.Time();
  const bool largest = state.range(0) == 1;
  auto* strip = f.Open<windows::TWaveChanDisplay>(f.Audio, 120, largest ? windows::TTimePosControl::MaxZoom() : 1.0L,
                                                  900);
  windows::TChanPaintPanel* panel = strip->ChanPanel();
  panel->SetVerticalZoom(8);
  panel->RebuildColumns(panel->rect());  // the overview file is made on the first picture
  Rebuild(state, panel);
  state.counters["units_per_pixel"] = static_cast<double>(f.Common.TimePos->UnitsPerPixel);
  // Pixels of the wave's pen: the picture shows the wave.
  const QImage pic = panel->Picture();
  int64_t inked = 0;
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x) inked += pic.pixel(x, y) == 0xFF000000u;
  state.counters["wave_pixels"] = static_cast<double>(inked);
}
BENCHMARK(BM_WaveStripPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- Strip editing ------------------------------------------------------------------

// A strip of 16 bars 4/4 with 1,000 notes (62 or 63 a bar), all selected,
// the view showing them all.
struct TEditFixture : TStripFixture {
  TEditFixture() : TStripFixture(40) {
    int32_t made = 0;
    for (barheadtyp* bar = Song->Head; bar && made < 1000; bar = bar->Next) {
      TNoteRec** link = &PartSlot(bar, Midi, true)->FirstNote;
      for (int32_t j = 0; j < 63 && made < 1000; ++j, ++made) {
        auto n = NewNoteRec();
        n->StartNum = static_cast<uint8_t>(j);
        n->LenNum = 4;
        n->Den = 64;
        n->Pitch = static_cast<uint8_t>(48 + (j * 7) % 36);
        n->Velocity = 90;
        SetNoteSelected(*n, true);
        *link = n.release();
        link = &(*link)->Next;
      }
    }
    Time();
    {
      Museq_A::TEditGuard edit(*Song);
      Song->CreateDefaultPassages();
    }
    Strip = Open<windows::TMidiChanDisplay>(Midi, 400, 0.9L, 0);
    Common.Callbacks.StripIndexOfPart = [](int32_t) { return 0; };
    Common.Callbacks.PartAtStripIndex = [this](int32_t i) { return i == 0 ? Midi : -1; };
    Common.StripCount = 1;
    Roll = Strip->MidiPanel();
    Roll->SetVerticalZoom(8);
    Roll->SetKeyScroll(50);
    Strip->show();
    QApplication::processEvents();
    Common.SnapMode = 3;
  }
  void Send(QEvent::Type type, QPoint at) {
    QMouseEvent e(type, QPointF(at), QPointF(Roll->mapToGlobal(at)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Roll, &e);
  }
  QPoint FirstNoteCentre() {
    barheadtyp* b = Song->Head;
    const TRect r = Roll->NoteRect(b, *b->PartSlots[static_cast<size_t>(Midi)].FirstNote);
    return {r.Left + 1, (r.Top + r.Bottom) / 2};
  }
  windows::TMidiChanDisplay* Strip = nullptr;
  windows::TMidiPaintPanel* Roll = nullptr;
};

// One pointer move of a drag of 1,000 selected notes: the feedback erased
// and drawn again, and the paint that follows.
void BM_DragFeedbackMove(benchmark::State& state) {
  TEditFixture f;
  const QPoint at = f.FirstNoteCentre();
  f.Send(QEvent::MouseButtonPress, at);
  QApplication::processEvents();
  int32_t dx = 0;
  std::vector<double> ms;
  int64_t paints = 0;
  for (auto _ : state) {
    dx = (dx + 7) % 200;
    const int64_t before = f.Roll->ContentPaints;
    QElapsedTimer t;
    t.start();
    f.Send(QEvent::MouseMove, at + QPoint(dx + 3, (dx % 5) * 8));
    QApplication::processEvents();
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    paints += f.Roll->ContentPaints - before;
    state.SetIterationTime(ms.back() / 1000.0);
  }
  state.counters["dragged"] = static_cast<double>(f.Roll->DragList.size());
  f.Send(QEvent::MouseButtonRelease, at);
  state.counters["strip_paints_per_move"] = static_cast<double>(paints) / std::max<double>(ms.size(), 1);
  Percentiles(state, ms);
}
BENCHMARK(BM_DragFeedbackMove)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// The hit test on a bar holding 500 notes.
void BM_ObjectAtPoint500(benchmark::State& state) {
  TStripFixture f(8);
  barheadtyp* bar = f.Song->BarByIndex(2);
  TNoteRec** link = &PartSlot(bar, f.Midi, true)->FirstNote;
  for (int32_t j = 0; j < 500; ++j) {
    auto n = NewNoteRec();
    n->StartNum = static_cast<uint8_t>(j % 128);
    n->LenNum = 1;
    n->Den = 128;
    n->Pitch = static_cast<uint8_t>(30 + j % 60);
    *link = n.release();
    link = &(*link)->Next;
  }
  f.Time();
  auto* strip = f.Open<windows::TMidiChanDisplay>(f.Midi, 400, 4.0L, 0);
  windows::TMidiPaintPanel* roll = strip->MidiPanel();
  roll->SetVerticalZoom(8);
  roll->SetKeyScroll(50);
  const int32_t x = f.Common.TimePos->PositionToPixel(bar, BarLengthTicks(bar) - 1);
  windows::THitResult hit;
  for (auto _ : state) benchmark::DoNotOptimize(roll->ObjectAtPoint(x, 390, hit));
}
BENCHMARK(BM_ObjectAtPoint500)->Unit(benchmark::kMicrosecond);

// The commit of a move of 1,000 notes over 16 bars, with its undo snapshot.
void BM_CommitMove1000(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench_arrange_undo_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  TUndoStack stack;
  stack.SetUndoDir(folder);
  SetUndoStack(&stack);
  std::vector<double> ms;
  double dragged = 0;
  int32_t moved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<TEditFixture>();
    const QPoint at = f->FirstNoteCentre();
    const int32_t bar = f->Common.TimePos->PositionToPixel(f->Song->BarByIndex(1), 0) -
                        f->Common.TimePos->PositionToPixel(f->Song->Head, 0);
    f->Send(QEvent::MouseButtonPress, at);
    f->Send(QEvent::MouseMove, at + QPoint(bar, 0));
    dragged = static_cast<double>(f->Roll->DragList.size());
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    f->Send(QEvent::MouseButtonRelease, at + QPoint(bar, 0));
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    state.PauseTiming();
    moved = 0;
    for (barheadtyp* b = f->Song->BarByIndex(1); b; b = b->Next)
      for (TNoteRec* n = b->PartSlots.size() > 0 ? b->PartSlots[0].FirstNote : nullptr; n; n = n->Next) ++moved;
    stack.ClearUndo();
    f.reset();
    state.ResumeTiming();
  }
  SetUndoStack(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  state.counters["dragged"] = dragged;
  state.counters["notes_from_bar_2"] = moved;
  Percentiles(state, ms);
}
BENCHMARK(BM_CommitMove1000)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

// The window images and fonts go before the application does, and both
// before exit: Qt's font engine is gone by the time static objects die.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::path hour =
      std::filesystem::temp_directory_path() / ("bench_arrange_hour_" + std::to_string(getpid()) + ".wav");
  std::filesystem::remove(hour, ec);
  std::filesystem::remove(hour.replace_extension(".wim"), ec);
  if (gApp) {
    StopWidgets();
    StopSongModel();
    delete gApp;
  }
  return 0;
}
