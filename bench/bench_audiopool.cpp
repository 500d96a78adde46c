// The audio pool window's speed: the overview of a one-hour stereo 48 kHz
// wave drawn from its overview file at 1,000 pixels (goal under 10 ms), the
// zoomed view of a region at 1 and at 100,000 units per pixel (under 5 ms),
// SetSong with 500 waves of 10 regions each (under 50 ms) and one move of a
// dragged region edge, the feedback line only (under 1 ms). Offscreen, with
// the settings in a private folder.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "TempFolder.h"
#include "base/Folders.h"
#include "base/LangTable.h"
#include "base/QuorRegistry.h"
#include "files/Sequence_D.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "windows/AudioPool.h"

namespace {

using namespace quor;
namespace fs = std::filesystem;

// The folder is made on the first call and the same one serves every benchmark until the program
// ends. EnsureSetUp points the home and settings paths into it and WriteWave puts the waves there,
// so no benchmark touches the user's own files.
bench::TTempFolder& Folder() {
  static bench::TTempFolder folder("bench_audiopool");
  return folder;
}

// Each benchmark calls this first, and only the first call does the work; later ones find the
// QApplication and return. The environment must be set before the QApplication is constructed,
// since Qt picks its platform then, and before InitFolders and CreateQuorRegistry.
void EnsureSetUp() {
  // QApplication keeps references to argc and argv, so both must live as long as it does; locals
  // on the stack would dangle after the return.
  static int argc = 1;
  static char name[] = "bench_audiopool";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("HOME", Folder().Path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Folder().Path() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (Folder().Path() / "data").c_str(), 1);
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  InitFolders();
  CreateQuorRegistry();
  LoadLanguageFile();
}

// Writes the low byte first whatever the machine's byte order, as WAV requires: 0x1234 goes out as
// 34 12. Put32 builds on it, low half first.
void Put16(std::ofstream& o, uint16_t v) { o.put(char(v & 0xFF)).put(char(v >> 8)); }
void Put32(std::ofstream& o, uint32_t v) {
  Put16(o, uint16_t(v & 0xFFFF));
  Put16(o, uint16_t(v >> 16));
}

// A 16-bit PCM WAV of frames; with sine a sine in every channel, else
// silence kept as a hole in the file (a long file costs no disk).
fs::path WriteWave(const std::string& name, int64_t frames, int channels, bool sine) {
  const fs::path p = Folder().Path() / name;
  // The size field has 32 bits. One hour in stereo gives 172,800,000 * 2 * 2 = 691,200,000 bytes,
  // which fits.
  const uint32_t data = uint32_t(frames * channels * 2);
  std::ofstream o(p, std::ios::binary);
  o.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, plus the
  // samples.
  Put32(o, 36 + data);
  o.write("WAVEfmt ", 8);
  Put32(o, 16);
  Put16(o, 1);
  Put16(o, uint16_t(channels));
  Put32(o, 48000);
  Put32(o, uint32_t(48000 * channels * 2));
  Put16(o, uint16_t(channels * 2));
  Put16(o, 16);
  o.write("data", 4);
  Put32(o, data);
  if (sine) {
    for (int64_t i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c) Put16(o, uint16_t(int16_t(std::sin(double(i) * 0.013 * (c + 1)) * 20000)));
  } else {
    // Writing just the last byte stretches the file to 44 + data bytes, and the gap reads back as
    // zeros. This needs frames above 0, or the seek would land inside the header.
    o.seekp(44 + int64_t(data) - 1);
    o.put(0);
  }
  return p;
}

// One wave of an hour, its overview file written with peaks that vary.
struct THourSong {
  THourSong() {
    song = std::make_unique<Museq_D>();
    song->InitContainers();
    const int64_t frames = int64_t(3600) * 48000;
    const fs::path wave = WriteWave("hour.wav", frames, 2, false);
    key = ImportWaveFile(*song->Waves, 0, wave);
    std::ofstream o(OverviewFileName(wave), std::ios::binary);
    // Rounded up, so that a last, partly filled stretch of frames still gets its point.
    const uint32_t points = uint32_t((frames + kOverviewFramesPerPoint - 1) / kOverviewFramesPerPoint);
    Put16(o, kOverviewFramesPerPoint);
    Put32(o, points);
    // The values stay within 4 to 124 and so fit a signed char. One swing of the sine takes about
    // 6,283 points.
    for (uint32_t i = 0; i < points; ++i) o.put(char(64 + int(std::sin(i * 0.001) * 60)));
  }
  std::unique_ptr<Museq_D> song;
  int32_t key = 0;
};

void BM_OverviewPaintOfAnHour(benchmark::State& state) {
  EnsureSetUp();
  THourSong hour;
  if (hour.key <= 0) {
    state.SkipWithError("the wave was not imported");
    return;
  }
  windows::TAudioPoolForm form;
  form.SetSong(hour.song.get());
  form.RegionTree->setCurrentItem(form.WaveNode(hour.key));
  windows::TFullFilePaintPanel* panel = form.FullFilePaint;
  panel->resize(1010, 110);  // a drawing area 1,000 pixels wide
  QPixmap target(panel->size());
  for (auto _ : state) {
    QPainter p(&target);
    panel->Render(p);
  }
  state.counters["unitsPerPixel"] = double(panel->UnitsPerPixel);
  // The form was given a bare pointer, so it lets go of the song while the song still exists.
  form.SetSong(nullptr);
}
BENCHMARK(BM_OverviewPaintOfAnHour)->Unit(benchmark::kMillisecond);

void BM_ZoomedPaint(benchmark::State& state) {
  EnsureSetUp();
  auto song = std::make_unique<Museq_D>();
  song->InitContainers();
  const int32_t key = ImportWaveFile(*song->Waves, 0, WriteWave("minute.wav", 60 * 48000, 2, true));
  if (key <= 0 || !song->Waves->MakeOverview(key)) {
    state.SkipWithError("the wave was not imported");
    return;
  }
  const int32_t region = song->Regions->AddRegion(key, "r", 100000000, 100000000, 200000000);
  windows::TAudioPoolForm form;
  form.resize(1200, 600);
  form.SetSong(song.get());
  form.RegionTree->setCurrentItem(form.RegionNode(region));
  windows::TRegionPaintPanel* panel = form.RegionPaint;
  panel->resize(1010, 300);
  const int64_t upp = state.range(0);
  // Set after the region is selected, so that this view is the one painted whatever the selection
  // chose. The length is the pixel width times the wanted scale: at 100,000 units and a width of
  // 1,000 pixels it would be 100,000,000, half the region.
  form.ViewStart = 100000000;
  form.ViewLength = upp * panel->DrawWidth();
  QPixmap target(panel->size());
  for (auto _ : state) {
    QPainter p(&target);
    panel->Render(p);
  }
  state.counters["unitsPerPixel"] = double(panel->UnitsPerPixel);
  form.SetSong(nullptr);
}
BENCHMARK(BM_ZoomedPaint)->Arg(1)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SetSongOf500Waves(benchmark::State& state) {
  EnsureSetUp();
  auto song = std::make_unique<Museq_D>();
  song->InitContainers();
  for (int32_t k = 1; k <= 500; ++k) {
    // The waves are described by hand with made-up paths, and no audio is written for them.
    auto wave = std::make_unique<TAudioWave>(k);
    wave->FileName = "/audio/take " + std::to_string(k) + ".wav";
    wave->Format.wFormatTag = 1;
    wave->Format.nChannels = 2;
    wave->Format.nSamplesPerSec = 48000;
    // Bytes per frame: 2 channels * 16 bits / 8 = 4. DataLength below uses the same 4, for one
    // minute of sound.
    wave->Format.nBlockAlign = 4;
    wave->Format.wBitsPerSample = 16;
    wave->DataLength = 48000 * 4 * 60;
    song->Waves->Add(wave);
    for (int r = 0; r < 10; ++r)
      song->Regions->AddRegion(k, "take " + std::to_string(k) + " wave " + std::to_string(r + 1), r * 10000000,
                               r * 10000000, 5000000);
  }
  windows::TAudioPoolForm form;
  // From the second pass on, the song is set again on a form that already shows it, so clearing
  // the old nodes is timed too.
  for (auto _ : state) form.SetSong(song.get());
  state.counters["nodes"] = double(form.RegionTree->topLevelItemCount());
  form.SetSong(nullptr);
}
BENCHMARK(BM_SetSongOf500Waves)->Unit(benchmark::kMillisecond);

void BM_EdgeDragMove(benchmark::State& state) {
  EnsureSetUp();
  THourSong hour;
  const int32_t region = hour.song->Regions->AddRegion(hour.key, "r", 100000000, 100000000, 200000000);
  windows::TAudioPoolForm form;
  form.resize(1200, 600);
  // Qt ignores repaint on a hidden widget, so the form must be shown, and its pending events
  // handled, before positions are read and the loop starts.
  form.show();
  form.SetSong(hour.song.get());
  form.RegionTree->setCurrentItem(form.RegionNode(region));
  QApplication::processEvents();
  windows::TRegionPaintPanel* panel = form.RegionPaint;
  // The region's right edge: start 100,000,000 plus length 200,000,000.
  const int32_t ex = panel->XOf(300000000);
  // A move carries no button of its own but reports the left one as held, which is what marks it
  // as a drag. sendEvent returns only after the panel has handled the event.
  auto send = [&](QEvent::Type type, int32_t x) {
    QMouseEvent e(type, QPointF(x, 60), QPointF(panel->mapToGlobal(QPoint(x, 60))),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
  };
  send(QEvent::MouseButtonPress, ex);
  QApplication::processEvents();
  int32_t x = ex;
  for (auto _ : state) {
    const int32_t from = x;
    // Flips between two places, so that every pass really moves the edge: with ex at 500 it goes
    // 460, 500, 460.
    x = x == ex ? ex - 40 : ex;
    send(QEvent::MouseMove, x);
    // The old and the new place of the line, painted at once.
    QRegion bands(QRect(from - 1, 0, 3, panel->height()));
    bands += QRect(x - 1, 0, 3, panel->height());
    // Unlike update, repaint draws before it returns, which keeps the painting inside the timed
    // pass.
    panel->repaint(bands);
  }
  form.DragState = 0;  // the drag ends without changing the region
  form.SetSong(nullptr);
}
BENCHMARK(BM_EdgeDragMove)->Unit(benchmark::kMicrosecond);

}  // namespace
