// The mixer strips' speed: painting a tall channel strip and a bus strip
// into an image, a meter level that changes the lit count (only the changed
// segments are repainted) and one that does not, and the main-thread cost
// of 64 bus strips' two meters updated ten times a second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "BenchStats.h"
#include "windows/MixerControls.h"

namespace {

using namespace quor;
using namespace quor::windows;

void EnsureApp() {
  static int argc = 1;
  static char name[] = "bench_mixer";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    StartMixerControls();
  }
}

void Fill(TCommonMixControl* strip) {
  strip->SetCaption("Strings");
  strip->SetMute(true);
  strip->SetSolo(true);
  strip->SetFaderValue(100);
  strip->List()->ShowEffectChain({"Reverb", "Chorus"});
}

void BM_PaintTallChannelStrip(benchmark::State& state) {
  EnsureApp();
  QWidget host;
  auto* chan = new quor::windows::TChanControl(&host);
  chan->SetLayout(1);
  Fill(chan);
  chan->SetMonitor(true);
  chan->SetDeviceMark(1);
  chan->SetInstrumentText("Warm Pad");
  QImage image(chan->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    chan->render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_PaintTallChannelStrip)->Unit(benchmark::kMicrosecond);

void BM_PaintTallChannelStripAlone(benchmark::State& state) {
  EnsureApp();
  QWidget host;
  auto* chan = new quor::windows::TChanControl(&host);
  chan->SetLayout(1);
  Fill(chan);
  QImage image(chan->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    chan->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(BM_PaintTallChannelStripAlone)->Unit(benchmark::kMicrosecond);

void BM_PaintBusStrip(benchmark::State& state) {
  EnsureApp();
  QWidget host;
  auto* bus = new TBusBufControl(&host);
  Fill(bus);
  bus->SetPeakLeft(0.7f);
  bus->SetPeakRight(0.5f);
  QImage image(bus->size(), QImage::Format_ARGB32_Premultiplied);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bus->render(&image);
    benchmark::DoNotOptimize(image.bits());
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  quor::bench::AgainstGoals(state, {{"paint_us", us / static_cast<double>(state.iterations()), 60}});
}
BENCHMARK(BM_PaintBusStrip)->Unit(benchmark::kMicrosecond);

// A shown strip whose left meter alternates between two counts, with the
// paint of the changed segments that follows.
void BM_SetPeakLeftChanged(benchmark::State& state) {
  EnsureApp();
  QWidget host;
  host.resize(100, 100);
  auto* bus = new TBusBufControl(&host);
  host.show();
  QApplication::processEvents();
  bool high = false;
  for (auto _ : state) {
    high = !high;
    bus->SetPeakLeft(high ? 0.8f : 0.3f);
    QApplication::processEvents();  // the window's paint of the band
  }
  state.counters["lit"] = bus->LitLeft();
}
BENCHMARK(BM_SetPeakLeftChanged)->Unit(benchmark::kMicrosecond);

void BM_SetPeakLeftUnchanged(benchmark::State& state) {
  EnsureApp();
  QWidget host;
  auto* bus = new TBusBufControl(&host);
  host.show();
  QApplication::processEvents();
  bus->SetPeakLeft(0.5f);
  float level = 0.5f;
  for (auto _ : state) {
    level = level == 0.5f ? 0.51f : 0.5f;  // the same five segments
    bus->SetPeakLeft(level);
  }
}
BENCHMARK(BM_SetPeakLeftUnchanged)->Unit(benchmark::kNanosecond);

// One second of meter traffic: 10 rounds of 64 strips x 2 meters, every
// level a new count: the time per iteration is the main thread's cost per
// second of meters.
void BM_SixtyFourBusStripsAt10Hz(benchmark::State& state) {
  EnsureApp();
  QWidget host;
  host.resize(64 * 70, 80);
  std::vector<TBusBufControl*> strips;
  for (int i = 0; i < 64; ++i) {
    auto* bus = new TBusBufControl(&host);
    bus->move(i * 70, 0);
    strips.push_back(bus);
  }
  host.show();
  QApplication::processEvents();
  int round = 0;
  const std::clock_t cpu0 = std::clock();
  for (auto _ : state) {
    for (int r = 0; r < 10; ++r, ++round) {
      for (int i = 0; i < 64; ++i) {
        float level = static_cast<float>((round * 7 + i * 3) % 12) / 11.0f;
        strips[i]->SetPeakLeft(level);
        strips[i]->SetPeakRight(1.0f - level);
      }
      QApplication::processEvents();  // one paint of the window per round
    }
  }
  state.SetItemsProcessed(state.iterations() * 10 * 128);
  // Each iteration is one second of meters: its CPU time is the cost per second.
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  quor::bench::AgainstGoals(state, {{"cpu_ms_per_s", cpuMs / static_cast<double>(state.iterations()), 5}});
}
BENCHMARK(BM_SixtyFourBusStripsAt10Hz)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- the mixer window over a large definition ----
// 64 channels in 8 groups (two buffers each) and 4 aux buffers, with main
// buses; the window alone, without a player.


#include <filesystem>

#include "base/ScratchFiles.h"
#include "engine/CrossOverGate.h"
#include "engine/QuorPlayer.h"
#include "windows/MixerFeedback.h"
#include "windows/SoundMix.h"
#include "instruments/PlugNamesAndPaths.h"
#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "engine/MidiDevices.h"
#include "instruments/LoadedCollections.h"
#include "platform/audio/NullAudio.h"
#include "song/QuorPlayTrack.h"

#include <mutex>

#include <QAbstractEventDispatcher>
#include <QDomElement>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <thread>

#include <time.h>

namespace {

struct TLargeMixer {
  explicit TLargeMixer(TQuorPlayer* player = nullptr) {
    EnsureApp();
    const auto dir = std::filesystem::temp_directory_path() / "bench_mixer_scratch";
    std::filesystem::create_directories(dir);
    ScratchFileManager().SetFolder(dir);
    gate.CollectStripHeights = [this] {
      for (int32_t i = 0; i < gate.Positions->Count(); ++i) gate.Positions->Item(i).Height = 48;
    };
    mixer = std::make_unique<TSoundMixer>(player, &gate);
    for (int32_t id = 0; id < 64; ++id) {
      auto c = std::make_unique<Tpchanctrl>(id);
      auto part = std::make_unique<TPartSpecClass>();
      part->PartNumber = id;
      c->Parts.push_back(std::move(part));
      mixer->Channels().Put(id, std::move(c));
    }
    auto def = mixer->NewMixerDef({});
    def->PortMap.Clear();
    def->Groups.Clear();
    for (int g = 0; g < 8; ++g) {
      TPortRec port = InitDefaultPortRec();
      auto group = std::make_unique<Tmxgrp>(&port);
      group->SetBufferCount(2);
      for (int32_t id = g * 8; id < g * 8 + 8; ++id) {
        Tpchanctrl* c = nullptr;
        mixer->Channels().TryGet(id, c);
        group->Channels.Add(c);
        c->Group = group.get();
        if (g == 0) {
          const uint8_t sysex[] = {0xF0, 0x41, static_cast<uint8_t>(id), 0x42, 0x12, 0xF7};
          group->InitSysex.AddMessage(sysex);
        }
      }
      def->PortMap.AddGroup(group.get(), true);
      def->Groups.Add(std::move(group));
    }
    def->PortMap.SummarizeAll();
    for (int i = 0; i < 4; ++i) def->MixBuffers.Add(std::make_unique<TMixBuf>());
    def->MainInputs.Add(std::make_unique<TMainIOBus>());
    def->MainOutputs.Add(std::make_unique<TMainIOBus>());
    mixer->RealizeMixer(std::move(def), false, nullptr, false, false);
    // 64 initial SysEx messages over the groups.
    for (int g = 1; g < 8; ++g)
      for (int i = 0; i < 8; ++i) {
        const uint8_t sysex[] = {0xF0, 0x43, static_cast<uint8_t>(g), static_cast<uint8_t>(i), 0xF7};
        mixer->Def()->Groups[g]->InitSysex.AddMessage(sysex);
      }
  }
  TCrossOverGate gate;
  std::unique_ptr<TSoundMixer> mixer;
};

TLargeMixer& Large() {
  static TLargeMixer* large = new TLargeMixer;
  return *large;
}

void BM_RebuildMixerWithoutPlayer(benchmark::State& state) {
  TLargeMixer& m = Large();
  for (auto _ : state) m.mixer->RebuildMixer();
}
BENCHMARK(BM_RebuildMixerWithoutPlayer)->Unit(benchmark::kMillisecond);

// With a player's graph (no device: nothing plays), 64 sampler channels.
void BM_RebuildMixerWithPlayer(benchmark::State& state) {
  EnsureApp();
  TPlayerSetup setup;
  setup.Device = TGraphDevice{44100, 256, {"in 1", "in 2"}, {"out 1", "out 2"}};
  setup.InstallMidiInput = false;
  static TQuorPlayer* player = new TQuorPlayer(setup);
  static TLargeMixer* m = new TLargeMixer(player);
  for (auto _ : state) m->mixer->RebuildMixer();
}
BENCHMARK(BM_RebuildMixerWithPlayer)->Unit(benchmark::kMillisecond);

void BM_BuildStrips(benchmark::State& state) {
  TLargeMixer& m = Large();
  TMixerStripServices s = m.mixer->StripServices();
  for (auto _ : state) BuildStrips(*m.mixer->Def(), s, true);
}
BENCHMARK(BM_BuildStrips)->Unit(benchmark::kMillisecond);

void BM_LayoutHorizontal(benchmark::State& state) {
  TLargeMixer& m = Large();
  for (auto _ : state) LayoutHorizontal(*m.mixer->Def(), &m.gate, 8);
}
BENCHMARK(BM_LayoutHorizontal)->Unit(benchmark::kMicrosecond);

void BM_LayoutByTracks(benchmark::State& state) {
  TLargeMixer& m = Large();
  for (auto _ : state) LayoutByTracks(*m.mixer->Def(), m.gate, 0);
}
BENCHMARK(BM_LayoutByTracks)->Unit(benchmark::kMicrosecond);

void BM_InitialSysexAt(benchmark::State& state) {
  TLargeMixer& m = Large();
  int32_t n = 0;
  for (auto _ : state) {
    const uint8_t* data = nullptr;
    int32_t length = 0, pchannel = 0;
    benchmark::DoNotOptimize(m.mixer->InitialSysexAt(n, data, length, pchannel));
    n = (n + 1) % 64;
  }
}
BENCHMARK(BM_InitialSysexAt)->Unit(benchmark::kNanosecond);

// ---- the mixer tool, the drain and the mutes ----

// The player thread's cost per message through the tool (a volume or pan
// of a channel with a strip, the ring's share included) while the main
// thread drains the ring as the program does: it wakes now and then (here
// every millisecond, more often than a playing program's timers wake it),
// takes entries for one slice of at most 1 ms or until the ring is empty,
// and sleeps again. The player sends a burst for its 64 channels, a volume
// and a pan each, every millisecond; only the bursts are timed (the time shown
// is a burst's; per message: the mean, and the median burst's, which a
// preemption of the loaded machine inside a burst does not move).
void BM_MixToolProcessEvent(benchmark::State& state) {
  TLargeMixer& m = Large();
  auto tool = m.mixer->CreateMixTool();
  std::atomic<bool> stop{false};
  std::atomic<int64_t> slices{0}, taken{0};
  std::thread drain([&] {
    TStoryEntry e;
    while (!stop.load(std::memory_order_relaxed)) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
      int64_t n = 0;
      while (m.mixer->Storybuf.Get(e) && (++n, std::chrono::steady_clock::now() < end)) {
      }
      taken.fetch_add(n, std::memory_order_relaxed);
      slices.fetch_add(1, std::memory_order_relaxed);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  TMidiMessageData data{};
  TMidiMessageRec msg{};
  msg.Kind = kMsgShort;
  msg.Origin = 1;
  msg.Data = &data;
  constexpr int kBurst = 128;
  int64_t passed = 0, messages = 0;
  double burstSeconds = 0;
  std::vector<double> bursts;
  bursts.reserve(static_cast<size_t>(state.max_iterations));
  uint8_t value = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) {
      const int32_t pchannel = i >> 1;
      msg.Kind = kMsgShort;
      msg.PChannel = pchannel;
      msg.Status = static_cast<uint8_t>(0xB0 | (pchannel & 15));
      msg.Data1 = i & 1 ? 10 : 7;
      msg.Data2 = value;
      passed += tool->ProcessEvent(nullptr, &msg);
    }
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    burstSeconds += seconds;
    bursts.push_back(seconds);
    messages += kBurst;
    value = static_cast<uint8_t>((value + 1) & 0x7F);
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1));
  }
  stop = true;
  drain.join();
  benchmark::DoNotOptimize(passed);
  TStoryEntry e;
  int64_t left = 0;
  while (m.mixer->Storybuf.Get(e)) ++left;
  state.counters["ns_per_message"] = burstSeconds * 1e9 / static_cast<double>(messages);
  std::nth_element(bursts.begin(), bursts.begin() + static_cast<std::ptrdiff_t>(bursts.size() / 2), bursts.end());
  state.counters["median_ns_per_message"] = bursts.empty() ? 0 : bursts[bursts.size() / 2] * 1e9 / kBurst;
  state.counters["drain_slices"] = static_cast<double>(slices.load());
  // Every message queues one entry; a full ring would drop some.
  state.counters["dropped"] = static_cast<double>(messages - taken.load() - left);
}
BENCHMARK(BM_MixToolProcessEvent)->UseManualTime()->Unit(benchmark::kNanosecond)->Iterations(4000);

// The worst case beside it: a thread that takes entries in a tight loop
// (which the program's main thread never does), every message one after
// the other.
void BM_MixToolProcessEventBusyDrain(benchmark::State& state) {
  TLargeMixer& m = Large();
  auto tool = m.mixer->CreateMixTool();
  std::atomic<bool> stop{false};
  std::thread taker([&] {
    TStoryEntry e;
    while (!stop.load(std::memory_order_relaxed))
      if (!m.mixer->Storybuf.Get(e)) std::this_thread::yield();
  });
  TMidiMessageData data{};
  TMidiMessageRec msg{};
  msg.Kind = kMsgShort;
  msg.Origin = 1;
  msg.Data1 = 7;
  msg.Data = &data;
  int32_t pchannel = 0;
  for (auto _ : state) {
    msg.PChannel = pchannel;
    msg.Status = static_cast<uint8_t>(0xB0 | (pchannel & 15));
    msg.Data2 = static_cast<uint8_t>(pchannel);
    benchmark::DoNotOptimize(tool->ProcessEvent(nullptr, &msg));
    pchannel = (pchannel + 1) & 63;
  }
  stop = true;
  taker.join();
  TStoryEntry e;
  while (m.mixer->Storybuf.Get(e)) {
  }
}
BENCHMARK(BM_MixToolProcessEventBusyDrain)->Unit(benchmark::kNanosecond);

// A burst of 1,000 ring entries drained by idle calls of one slice each:
// the longest call is the longest an input event waits behind the drain
// (the thread's own CPU time, so a loaded machine's preemption does not
// count; the wall time's 99.9th percentile beside it).
double ThreadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

void BM_DrainBurstLongestCall(benchmark::State& state) {
  TLargeMixer& m = Large();
  double longest = 0;
  std::vector<double> wall;
  wall.reserve(1 << 20);
  int64_t calls = 0;
  const int64_t applied0 = m.mixer->RingEntriesApplied();
  for (auto _ : state) {
    for (int i = 0; i < 999; ++i)
      m.mixer->Storybuf.Put(static_cast<uint16_t>(i & 63), TMixAsTool::kCodeVolume, i & 127);
    m.mixer->Storybuf.Put(1, TMixAsTool::kCodePan, 64);
    while (!m.mixer->Storybuf.Empty()) {
      const double c0 = ThreadCpuMicros();
      const auto t0 = std::chrono::steady_clock::now();
      m.mixer->IdleDrain();
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      longest = std::max(longest, ThreadCpuMicros() - c0);
      if (wall.size() < wall.capacity()) wall.push_back(us);
      ++calls;
    }
  }
  std::sort(wall.begin(), wall.end());
  const double slice = m.mixer->DrainSliceUs;
  state.counters["longest_call_cpu_us"] = longest;
  state.counters["slice_us"] = slice;
  state.counters["p999_call_wall_us"] = wall.empty() ? 0 : wall[wall.size() * 999 / 1000];
  char text[96];
  std::snprintf(text, sizeof text, "longest call %.0f us <= slice %.0f us %s", longest, slice,
                longest <= slice ? "met" : "MISSED");
  state.SetLabel(text);
  state.counters["idle_calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  state.counters["entries_applied"] = benchmark::Counter(
      static_cast<double>(m.mixer->RingEntriesApplied() - applied0), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrainBurstLongestCall)->Unit(benchmark::kMillisecond);

// Mutes recomputed from the settings and sent to the player's 64 channels.
void BM_RecalcAndApplyMutes64(benchmark::State& state) {
  EnsureApp();
  TPlayerSetup setup;
  setup.Device = TGraphDevice{44100, 256, {"in 1", "in 2"}, {"out 1", "out 2"}};
  setup.InstallMidiInput = false;
  static TQuorPlayer* player = new TQuorPlayer(setup);
  static TLargeMixer* m = new TLargeMixer(player);
  m->mixer->ApplySettings(*m->mixer->Settings);
  // Every fourth channel muted, one soloed now and then.
  auto& channels = m->mixer->Settings->Channels;
  for (size_t i = 0; i < channels.size(); i += 4) channels[i].Words[4] = 1;
  int n = 0;
  for (auto _ : state) {
    channels[5].Words[4] = (n++ & 1) ? 2 : 0;
    m->mixer->RecalcMutes();
  }
}
BENCHMARK(BM_RecalcAndApplyMutes64)->Unit(benchmark::kMicrosecond);


// ---- effects and automation ----

// The automation items of a realize: 64 channels with 4 automated effects
// each and 16 automated group buffers (the window alone).
void BM_SyncAutomationItems(benchmark::State& state) {
  static TLargeMixer* m = [] {
    auto* large = new TLargeMixer;
    large->mixer->PlugInPartHook = [](TAutoMxItemRep* item, int32_t) {
      item->PChannel = 1;
      return true;
    };
    for (Tmxgrp* g : large->mixer->Def()->Groups) {
      for (Tpchanctrl* c : g->Channels)
        for (int i = 0; i < 4; ++i) {
          auto e = std::make_unique<TEffect>();
          e->Guid = NewGuid();
          e->Index = 0;
          e->DisplayName = "Effect";
          c->Effects.Add(std::move(e));
        }
      for (TMixBuf* b : g->Buffers) b->Index = 0;
    }
    return large;
  }();
  for (auto _ : state) m->mixer->SyncAutomationItems();
  state.counters["items"] = static_cast<double>(m->gate.AutomationItems.Count());
}
BENCHMARK(BM_SyncAutomationItems)->Unit(benchmark::kMicrosecond);

// A click on "3BandEQ" in one channel's catalogue menu to the rebuilt
// engine, 64 sampler channels of which 8 run the EQ already (kept through
// the rebuild); the added effect is removed again outside the timing.
void BM_AddEffectToOneChainOf64(benchmark::State& state) {
  EnsureApp();
  static const TGuid eq = [] {
    const auto dir = std::filesystem::temp_directory_path() / "bench_mixer_plugins";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file("/usr/lib/vst/3BandEQ-vst.so", dir / "3BandEQ-vst.so",
                               std::filesystem::copy_options::overwrite_existing);
    UpdatePluginFolders({dir.string()}, dir / "catalogue.xml");
    QDomElement folder = PluginCatalogue()->documentElement().firstChildElement();
    return PluginNodeGuid(folder.firstChildElement("dll"));
  }();
  if (eq.IsNull()) {
    state.SkipWithError("3BandEQ is not catalogued (dpf-plugins-vst)");
    return;
  }
  TPlayerSetup setup;
  setup.Device = TGraphDevice{44100, 256, {"in 1", "in 2"}, {"out 1", "out 2"}};
  setup.InstallMidiInput = false;
  static TQuorPlayer* player = new TQuorPlayer(setup);
  static TLargeMixer* m = [] {
    auto* large = new TLargeMixer(player);
    for (int32_t id = 8; id < 64; id += 8) {
      Tpchanctrl* c = nullptr;
      large->mixer->Channels().TryGet(id, c);
      auto e = std::make_unique<TEffect>();
      e->Guid = NewGuid();
      e->Header.ClassGuid = eq;
      c->Effects.Add(std::move(e));
    }
    large->mixer->RebuildMixer();
    return large;
  }();
  auto chain = [] {
    Tpchanctrl* c = nullptr;
    m->mixer->Channels().TryGet(0, c);
    TMixElemAddr a;
    m->mixer->Def()->AddrOfLabel(c->Strip->EffectList(), a);
    return a;
  };
  for (auto _ : state) {
    TMixElemAddr a = chain();
    a.Effect = -1;
    m->mixer->EffectMenuAddr = a;
    m->mixer->AddEffectMenuClick(eq);
    state.PauseTiming();
    a = chain();
    a.Effect = 0;
    m->mixer->EffectMenuAddr = a;
    m->mixer->EffectRemove1Click();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddEffectToOneChainOf64)->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- the main thread's share while a song plays ----
// The mixer window shown with 64 channel strips, 16 group buffers, 4 aux
// buffers and the main buses, a song with controller 7 and 10 events on
// every channel 20 times a second and a note on every channel each beat,
// playing for 10 s on the paced null driver: the main thread's own CPU time
// for meters (polled at 10 Hz), the drain of the player's values and strip
// painting, against the goal of 5 % of one core.

// Controllers 7 and 10 every 77 ticks (20 a second at 120 BPM) and a note
// each beat, on every channel.
class TControllerSong : public TQuorPlayTrack {
 public:
  void RenderRange(int32_t, IPlayerServices* player, int64_t start, int64_t end, int64_t offset, int32_t) override {
    for (int64_t t = (start + 76) / 77 * 77; t < end; t += 77)
      for (int32_t ch = 0; ch < 64; ++ch) {
        const auto tick = static_cast<int32_t>(t + offset);
        player->SendChannelMessage(ch, ch + 1, tick, 3, 7, static_cast<uint8_t>((t / 77 + ch) % 128));
        player->SendChannelMessage(ch, ch + 1, tick, 3, 10, static_cast<uint8_t>((t / 77 * 3 + ch) % 128));
      }
    for (int64_t t = (start + 767) / 768 * 768; t < end; t += 768)
      for (int32_t ch = 0; ch < 64; ++ch) {
        const auto tick = static_cast<int32_t>(t + offset);
        player->SendChannelMessage(ch, ch + 1, tick, 1, static_cast<uint8_t>(48 + ch % 24), 100);
        player->SendChannelMessage(ch, ch + 1, tick + 384, 0, static_cast<uint8_t>(48 + ch % 24), 0);
      }
  }
  void SendInitialState(IPlayerServices*, int32_t, bool) override {}
  void GetAudioRegionEnumerator(TAudioRegionEnumerator&) override {}
  void SendInitialSysex(IPlayerServices*, int32_t) override {}
};

class TQueueDispatcher : public IMainThreadDispatcher {
 public:
  void Post(std::function<void()> work) override {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  bool IsMainThread() const override { return std::this_thread::get_id() == main_; }
  void Pump() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard guard(lock_);
      work.swap(queue_);
    }
    for (auto& w : work) w();
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex lock_;
  std::vector<std::function<void()>> queue_;
};

void BM_MainThreadCpuWhilePlaying(benchmark::State& state) {
  EnsureApp();
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  setenv("QUOR_MIDI_DEVICES", "loopback", 1);
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
  CreateQuorRegistry();
  // Four stereo inputs and four stereo outputs: eight main I/O elements.
  const int32_t chans[] = {0, 1, 2, 3, 4, 5, 6, 7};
  QuorRegistry().SaveAsioConfig("Null audio", chans, chans);
  OpenMidiDevices();
  StartSamplerModule();
  uint32_t key = 0;
  if (TDLSClass* gm = LoadCollection((GetProgramDir() / "gm.dls").string())) ActivateInstrument(gm, 0, key, true);
  TQueueDispatcher dispatcher;
  TControllerSong song;
  {
    TPlayerSetup setup;
    setup.Dispatcher = &dispatcher;
    setup.InstallMidiInput = false;
    TQuorPlayer player(setup);
    player.ClearTempoMap();
    player.AddTempo(0, 120.0);
    player.EndTempoMap();
    player.AddTrack(&song);
    TLargeMixer m(&player);
    player.AddTool(m.mixer->CreateMixTool());
    m.mixer->resize(1600, 900);
    m.mixer->show();
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] { dispatcher.Pump(); });
    pump.start(5);
    // As the shell does: the drain runs whenever the event loop goes idle.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [&] { m.mixer->IdleDrain(); });
    const int32_t starts[] = {0}, lengths[] = {1 << 24};
    if (!player.Play(nullptr, starts, lengths, -1, 0, 4, 4)) state.SkipWithError("the player did not start");
    for (auto _ : state) {
      const int64_t reads0 = m.mixer->MeterReads(), ring0 = m.mixer->RingEntriesApplied();
      const double c0 = ThreadCpuMicros();
      QEventLoop loop;
      QTimer::singleShot(10000, &loop, &QEventLoop::quit);
      loop.exec();
      const double cpu = ThreadCpuMicros() - c0;
      state.counters["main_cpu_percent"] = cpu / 1e7 * 100.0;
      state.counters["main_cpu_ms_per_s"] = cpu / 1e3 / 10.0;
      state.counters["meter_reads"] = static_cast<double>(m.mixer->MeterReads() - reads0);
      state.counters["ring_entries_applied"] = static_cast<double>(m.mixer->RingEntriesApplied() - ring0);
    }
    player.Stop();
    for (int i = 0; i < 200 && player.IsPlaying(); ++i) {
      dispatcher.Pump();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QObject::disconnect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, nullptr,
                        nullptr);
  }
  EndSamplerModule();
  CloseMidiDevices();
  FreeQuorRegistry();
}
BENCHMARK(BM_MainThreadCpuWhilePlaying)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
