// The sample editor: rendering a 10-minute stereo 48 kHz sample from an
// attack, a looped piece with crossfade and a release with its own loop and
// crossfade, summary included (goal under 300 ms); converting a 10-minute
// 24-bit stereo wave to floats (goal under 500 ms), and opening the editor
// on it whole (scratch file, summaries and first render besides); one typed gain change on a 10-second source, render and commit
// (goal under 30 ms); and painting each of the three views at 1,000 x 200
// pixels over a 10-minute stereo sample, zoomed from the whole sample down
// to the 3-pixel minimum (goal under 16 ms; counter: samples read per paint).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "base/ScratchFiles.h"
#include "platform/Prompts.h"
#include "windows/SampleEditCore.h"
#include "windows/SamplerEditSampleForm.h"

namespace {

using namespace quor;
namespace fs = std::filesystem;

constexpr int32_t kTenMinutes = 48000 * 600;

bench::TTempFolder& Folder() {
  static bench::TTempFolder f("bench_sampleedit");
  static bool set = [] {
    fs::create_directories(f.Path() / "tmp");
    ScratchFileManager().SetFolder(f.Path() / "tmp");
    return true;
  }();
  (void)set;
  return f;
}

// A collection of one instrument with one region on a wave of frames
// stereo frames of bits (16, 24 or 32 float), looped at loopStart.
struct TBenchModel {
  std::unique_ptr<TDLSClass> Collection;
  TMDLSInstrument* Instrument = nullptr;
  TMDLSRegion* Region = nullptr;
};

TBenchModel MakeModel(int32_t frames, int bits, const std::string& name, bool loops) {
  const fs::path file = Folder().Path() / name;
  const int bytes = bits / 8;
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::vector<uint8_t> block(static_cast<size_t>(48000) * 2 * bytes);
    for (int64_t at = 0; at < frames; at += 48000) {
      const int64_t n = std::min<int64_t>(48000, frames - at);
      for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c) {
          const double v = 0.5 * std::sin(double(at + i) * (0.01 + 0.003 * c));
          uint8_t* o = block.data() + (i * 2 + c) * bytes;
          if (bits == 32) {
            const float x = static_cast<float>(v);
            std::memcpy(o, &x, 4);
          } else {
            const int32_t x = static_cast<int32_t>(v * 2147483647.0);
            for (int k = 0; k < bytes; ++k) o[k] = static_cast<uint8_t>(x >> (8 * (4 - bytes + k)));
          }
        }
      std::fwrite(block.data(), 1, static_cast<size_t>(n * 2 * bytes), f);
    }
    std::fclose(f);
  }
  TBenchModel m;
  m.Collection = std::make_unique<TDLSClass>();
  auto w = std::make_unique<TMDLSWave>();
  const uint16_t align = static_cast<uint16_t>(2 * bytes);
  w->Format = {static_cast<uint16_t>(bits == 32 ? 3 : 1), 2, 48000, 48000u * align, align, static_cast<uint16_t>(bits)};
  w->SourceFile = file.string();
  w->DataOffset = 0;
  w->DataSize = static_cast<uint32_t>(int64_t{frames} * align);
  w->UnityNote = 60;
  w->WsmpSize = 20;
  m.Collection->Waves.Add(std::move(w));
  auto inst = std::make_unique<TMDLSInstrument>();
  auto r = std::make_unique<TMDLSRegion>();
  r->SetDefaults();
  r->WsmpSize = 20;
  r->UnityNote = 60;
  if (loops) {
    r->Loops = {{16, 0, uint32_t(frames / 10), uint32_t(frames / 2)}, {16, 1, uint32_t(frames / 10 * 8), 48000}};
    r->LoopCount = 2;
  }
  m.Region = r.get();
  inst->Regions.Add(std::move(r));
  m.Instrument = inst.get();
  m.Collection->Instruments.Add(std::move(inst));
  return m;
}

// The wave's file is the benchmark's, not one the wave may delete.
void Release(TBenchModel& m) {
  for (TMDLSWave* w : m.Collection->Waves)
    if (!w->MadeByEditor) w->DataOffset = 1;
}

class TQuietPrompts : public TPrompts {
 public:
  void Message(const std::string&, const std::string&) override {}
  bool YesNo(void*, const std::string&, const std::string&, uint32_t) override { return false; }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
  bool OpenFileDialog(const TFileDialogOptions&, std::string&) override { return false; }
  bool SaveFileDialog(const TFileDialogOptions&, std::string&) override { return false; }
};

void Quiet() {
  static TQuietPrompts p;
  SetPrompts(&p);
}

// Attack, looped piece with crossfade, release with loop and crossfade.
void UseAllPieces(TSampleEditCore& c) {
  c.SetLoopOption(3);
  c.SetCrossfade(false, true);
  c.SetCrossfade(true, true);
  c.V(kSeLoopCFStart) = c.V(kSeLoopLength) - 4800;
  c.V(kSeLoopCFLength) = 4800;
  c.V(kSeReleaseCFStart) = c.V(kSeReleaseLoopLength) - 2400;
  c.V(kSeReleaseCFLength) = 2400;
  c.V(kSeAttackGain) = -300;
  c.V(kSeLoopGain) = -150;
  c.V(kSeReleaseGain) = -600;
}

void BM_BuildEditedSample(benchmark::State& state) {
  Quiet();
  TBenchModel m = MakeModel(kTenMinutes, 32, "build.raw", true);
  TSampleEditCore c;
  if (!c.LoadRegion(*m.Region, *m.Instrument, *m.Collection)) state.SkipWithError("not opened");
  UseAllPieces(c);
  for (auto _ : state) {
    if (!c.BuildEditedSample()) state.SkipWithError("not rendered");
  }
  state.counters["frames"] = c.RenderedFrames;
  state.counters["segments"] = static_cast<double>(c.Segments().size());
  Release(m);
}
BENCHMARK(BM_BuildEditedSample)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadRegion24Bit(benchmark::State& state) {
  Quiet();
  TBenchModel m = MakeModel(kTenMinutes, 24, "load24.raw", false);
  for (auto _ : state) {
    m.Region->EditContext.reset();
    TSampleEditCore c;
    if (!c.LoadRegion(*m.Region, *m.Instrument, *m.Collection)) state.SkipWithError("not opened");
    state.PauseTiming();
    // Freeing the floats is not part of opening.
    c.Source = {};
    c.Rendered = {};
    state.ResumeTiming();
  }
  Release(m);
}
BENCHMARK(BM_LoadRegion24Bit)->Unit(benchmark::kMillisecond)->Iterations(3);

// The conversion alone: the 24-bit frames read and made floats.
void BM_ConvertSource24Bit(benchmark::State& state) {
  Quiet();
  TBenchModel m = MakeModel(kTenMinutes, 24, "convert24.raw", false);
  for (auto _ : state) {
    TSampleEditCore c;
    if (!c.ReadSourceWave(*m.Collection->Waves.Items(0))) state.SkipWithError("not read");
    state.PauseTiming();
    c.Source = {};
    state.ResumeTiming();
  }
  Release(m);
}
BENCHMARK(BM_ConvertSource24Bit)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TypedGainChange(benchmark::State& state) {
  Quiet();
  TBenchModel m = MakeModel(48000 * 10, 16, "gain.raw", true);
  TSampleEditCore c;
  if (!c.LoadRegion(*m.Region, *m.Instrument, *m.Collection)) state.SkipWithError("not opened");
  UseAllPieces(c);
  c.BuildEditedSample();
  Release(m);
  int32_t gain = -100;
  for (auto _ : state) {
    c.TypeField(kSeLoopGain, std::to_string(gain / 100.0));
    gain = gain == -100 ? -200 : -100;
  }
}
BENCHMARK(BM_TypedGainChange)->Unit(benchmark::kMillisecond);

// ---- painting ----

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_sampleedit";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

struct TPaintSetUp {
  TBenchModel Model;
  std::unique_ptr<windows::TSamplerEditSample> Form;
};

TPaintSetUp& PaintSetUp() {
  static TPaintSetUp* s = [] {
    App();
    Quiet();
    auto* p = new TPaintSetUp;
    p->Model = MakeModel(kTenMinutes, 32, "paint.raw", true);
    p->Form = std::make_unique<windows::TSamplerEditSample>();
    p->Form->LoadRegion(*p->Model.Region, *p->Model.Instrument, *p->Model.Collection);
    Release(p->Model);
    for (QWidget* v : {static_cast<QWidget*>(p->Form->BaseWavePb), static_cast<QWidget*>(p->Form->FullSamplePb),
                       static_cast<QWidget*>(p->Form->ZoomSamplePb)})
      v->resize(1000, 200);
    return p;
  }();
  return *s;
}

// state.range(0): view (0 source, 1 new sample, 2 zoom); state.range(1):
// frames shown per 1,000 of the sample (1000: all; -1: 1,000 frames, one a
// pixel; 0: 3 frames).
void BM_PaintView(benchmark::State& state) {
  TPaintSetUp& s = PaintSetUp();
  TSampleEditCore& c = s.Form->Core();
  windows::TSampleEditView* views[3] = {s.Form->BaseWavePb, s.Form->FullSamplePb, s.Form->ZoomSamplePb};
  windows::TSampleEditView* view = views[state.range(0)];
  const int64_t frames = c.RenderedFrames;
  int64_t span = 0;
  if (state.range(1) == 0) span = 3;            // the smallest window
  else if (state.range(1) < 0) span = 1000;      // 1 frame a pixel
  else span = frames * state.range(1) / 1000;
  c.ZoomFirst = static_cast<int32_t>(frames / 3);
  c.ZoomLast = static_cast<int32_t>(std::min<int64_t>(frames, c.ZoomFirst + span));
  QImage image(1000, 200, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&image);
    view->render(&p);
  }
  state.counters["samples_read"] = static_cast<double>(view->SamplesRead);
}
// Views: the source and the whole new sample at their one scale; the zoom
// view at the whole sample, 1/10, 1/1,000, 1 frame a pixel and 3 pixels.
BENCHMARK(BM_PaintView)->Args({0, 1000})->Args({1, 1000})->Args({2, 1000})->Args({2, 100})->Args({2, 1})
    ->Args({2, -1})->Args({2, 0})->Unit(benchmark::kMillisecond);

}  // namespace
