// The shell's dialogs: the audio driver dialog's refresh (what every later
// start and every change in it runs; goal under 5 ms) and the dialog shown
// and filled at a first start, when nothing is stored and the only driver
// is chosen as it shows (goal under 50 ms). Null driver, offscreen, with
// the settings in a private folder. The MIDI input mapping dialog over 26
// pages of 256 entries each: set up with both grids filled (goal under
// 50 ms), a change of tab (under 10 ms), one captured entry learned into
// the edited row (under 1 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "TempFolder.h"
#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "platform/audio/NullAudio.h"
#include "engine/MidiCapture.h"
#include "engine/MidiMessage.h"
#include "engine/QuorPlayer.h"
#include "shell/AsioConfig.h"
#include "shell/MidiInputMapperEdit.h"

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

// A player without a device holding 26 full pages.
TQuorPlayer& MappedPlayer() {
  static TQuorPlayer* player = [] {
    TPlayerSetup setup;
    TGraphDevice d;
    d.SampleRate = 48000;
    d.Frames = 64;
    d.OutputNames = {"out 1", "out 2"};
    setup.Device = d;
    setup.InstallMidiInput = false;
    auto* p = new TQuorPlayer(setup);
    for (int32_t i = 0; i < 26; ++i) {
      TInputMapPage page;
      for (int32_t e = 0; e < 256; ++e) {
        TInputMapEntryRec rec;
        rec.Key = PackInputMapKey(0, e / 128, 3 * 256 + e % 128);
        rec.Target.Bytes[0] = static_cast<uint8_t>(e);
        rec.Action = static_cast<uint8_t>(e % 2);
        rec.Number = 7;
        rec.Type = 3;
        page.Entries.push_back(rec);
      }
      for (int32_t f = 0; f < 16; ++f) page.Fixed.push_back({f, {}});
      p->SetInputMapper(i, &page, true);
    }
    return p;
  }();
  return *player;
}

std::unique_ptr<TMidiInputMapperForm> MapperForm() {
  TMidiInputMapperHooks hooks;
  hooks.Player = &MappedPlayer();
  return std::make_unique<TMidiInputMapperForm>(std::move(hooks));
}

void BM_InputMapperSetup(benchmark::State& state) {
  EnsureSetUp();
  auto form = MapperForm();
  for (auto _ : state) form->Setup(0, 0, nullptr, nullptr);
  state.counters["rows"] = form->MsgMapGrid->rowCount();
}
BENCHMARK(BM_InputMapperSetup)->Unit(benchmark::kMillisecond);

void BM_InputMapperTabChange(benchmark::State& state) {
  EnsureSetUp();
  auto form = MapperForm();
  form->Setup(0, 0, nullptr, nullptr);
  int32_t tab = 0;
  for (auto _ : state) {
    tab = (tab + 1) % 26;
    form->MapTabsChange(tab);
  }
}
BENCHMARK(BM_InputMapperTabChange)->Unit(benchmark::kMillisecond);

void BM_InputMapperLearn(benchmark::State& state) {
  EnsureSetUp();
  auto form = MapperForm();
  form->Setup(0, 0, nullptr, nullptr);
  form->MsgMapGridClick(100);
  TCaptureEntryRec entry;
  entry.Bytes[0] = 0xB2;
  uint8_t controller = 0;
  for (auto _ : state) {
    entry.Bytes[1] = controller++ & 127;
    form->LearnMappingFromInput(entry);
  }
}
BENCHMARK(BM_InputMapperLearn)->Unit(benchmark::kMicrosecond);

}  // namespace
