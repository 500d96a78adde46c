// The shell's dialogs: the audio driver dialog's refresh (what every later
// start and every change in it runs; goal under 5 ms) and the dialog shown
// and filled at a first start, when nothing is stored and the only driver
// is chosen as it shows (goal under 50 ms). Null driver, offscreen, with
// the settings in a private folder.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "TempFolder.h"
#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "platform/audio/NullAudio.h"
#include "shell/AsioConfig.h"

namespace {

using namespace quor;

// The application and the settings, once per run.
void EnsureSetUp() {
  static int argc = 1;
  static char name[] = "bench_dialogs";
  static char* argv[] = {name, nullptr};
  static bench::TTempFolder config("bench_dialogs");
  if (QApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Stepped);
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  CreateQuorRegistry();
}

void BM_DriverDialogAtFirstStart(benchmark::State& state);

void BM_DriverDialogRefresh(benchmark::State& state) {
  EnsureSetUp();
  TAsioManager manager;
  manager.Init();
  TAsioConfigForm form(manager);
  form.Install();
  // Stereo in and out of the null driver's 32 channels each.
  manager.SetSelectedInputs({0, 1});
  manager.SetSelectedOutputs({0, 1});
  if (!manager.SelectDriver(0)) {
    state.SkipWithError("the null driver does not open");
    return;
  }
  for (auto _ : state) form.Refresh();
  state.counters["channels"] = manager.DriverInputCount() + manager.DriverOutputCount();
}
// First the program's first window of all, fonts and style still to load,
// as a real first start shows it.
BENCHMARK(BM_DriverDialogAtFirstStart)->Name("BM_DriverDialogAtFirstStart/firstwindow")->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverDialogRefresh)->Unit(benchmark::kMillisecond);

void BM_DriverDialogAtFirstStart(benchmark::State& state) {
  EnsureSetUp();
  for (auto _ : state) {
    QuorRegistry().SaveAsioConfig("", {}, {});
    TAsioManager manager;
    manager.Init();
    auto form = std::make_unique<TAsioConfigForm>(manager);
    form->Install();
    // The user's answer comes as soon as the dialog is up and filled.
    QTimer::singleShot(0, form.get(), [&] { form->accept(); });
    if (!manager.OpenFromSettings()) state.SkipWithError("no device opened");
    state.PauseTiming();
    form.reset();
    manager.Close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DriverDialogAtFirstStart)->Unit(benchmark::kMillisecond);

}  // namespace
