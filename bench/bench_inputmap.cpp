// The input mapper on the audio thread: one message through the thru handler
// and through MapEvent, with 1,000 and 10,000 entries, found and not found.
// Goal: under 200 ns per message with 1,000 entries, at most twice that with
// 10,000. End to end, on the null driver paced at 64 frames and 48 kHz: from
// the loopback input through the selected mapper and a MIDI-output node to
// the output's port; goal: the 99th percentile under two periods plus 200 us
// (2.9 ms). Beside it, how late the paced driver's buffers began.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/MidiDevices.h"
#include "files/EngineChunks.h"
#include "platform/audio/NullAudio.h"
#include "PacedNullDriver.h"
#include "platform/Sync.h"

#include "engine/AudioGraph.h"
#include "engine/InputMapper.h"
#include "engine/MidiMessage.h"

namespace quor {
namespace {

class TSinkNode : public TChannelNode {
 public:
  explicit TSinkNode(TQuorAudioGraph& graph) : TChannelNode(graph, 16) { InstanceGuid.Bytes[0] = 1; }
  TNodeKind Kind() const override { return TNodeKind::Sampler; }
  void AcceptMidi(const uint8_t* bytes, int32_t) override { Sink.store(bytes[1], std::memory_order_relaxed); }
  std::atomic<int32_t> Sink{0};
};

struct TSetup {
  explicit TSetup(int32_t entries) : graph(nullptr, [] {
    TGraphDevice d;
    d.SampleRate = 48000;
    d.Frames = 64;
    return d;
  }()) {
    graph.AdoptChannelNode(std::make_unique<TSinkNode>(graph), {0});
    TInputMapPage page;
    // Controllers and notes of devices 0-3 on every channel, remapped.
    for (int32_t i = 0; i < entries; ++i) {
      TInputMapEntryRec e{PackInputMapKey(i / 2048 % 4, i / 128 % 16, (i % 2 ? 3 : 1) * 256 + i % 128), {}, 0, 7, 3};
      e.Target.Bytes[0] = 1;
      page.Entries.push_back(e);
    }
    mapper = std::make_unique<TInputMapper>(graph, 8);
    mapper->Fill(&page);
    mapper->Bind();
  }
  TQuorAudioGraph graph;
  std::unique_ptr<TInputMapper> mapper;
};

// Found: note-on of key 2 on channel 0 of device 0; not found: device 7.
void BM_ThruHandler(benchmark::State& state) {
  TSetup s(static_cast<int32_t>(state.range(0)));
  const int32_t device = state.range(1) ? 0 : 7;
  const int32_t message = 0x640090 | 2 << 8;
  for (auto _ : state) InputMapperThruHandler(reinterpret_cast<intptr_t>(s.mapper.get()), device, message);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThruHandler)->ArgsProduct({{1000, 10000}, {1, 0}})->ArgNames({"entries", "found"});

void BM_MapEvent(benchmark::State& state) {
  TSetup s(static_cast<int32_t>(state.range(0)));
  const int32_t device = state.range(1) ? 0 : 7;
  TMappedEvent out;
  for (auto _ : state) {
    s.mapper->MapEvent(device, 0x640090 | 2 << 8, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapEvent)->ArgsProduct({{1000, 10000}, {1, 0}})->ArgNames({"entries", "found"});

// ---- loopback input to a MIDI output's port through the graph ----

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 3000;
Clock::time_point gPushed[kMessages];
Clock::time_point gSent[kMessages];
std::atomic<int> gSentCount{0};

using bench::IdOf;
using bench::MessageOf;

// The MIDI output's port: what the output device's thread sends.
class TTimingPort : public TMidiOutPort {
 public:
  void SendShort(uint32_t message) override {
    const int id = IdOf(message);
    if (id < kMessages) gSent[id] = Clock::now();
    gSentCount.fetch_add(1, std::memory_order_release);
  }
  void SendLong(const uint8_t*, int32_t) override {}
};

// As the player's input handler would, the receive thread takes the
// stamped input off the ring.
void IgnoreInput(int32_t, const uint8_t*, int32_t, int64_t) {}

// How late each buffer began after its due time (us): the paced driver's
// wake-up, which every message waits for twice.
std::vector<double> gBufferLate;

void GraphProcess(void* graph, TAudioTimeInfo& time, const TPtrArr& in, const TPtrArr& out) {
  const double now = std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
  // SystemTime is the buffer's due time on the monotonic clock, in 100 ns.
  if (gBufferLate.size() < gBufferLate.capacity()) gBufferLate.push_back(now - static_cast<double>(time.SystemTime) / 10);
  static_cast<TQuorAudioGraph*>(graph)->Process(time, in, out);
}

void BM_ThruEndToEnd(benchmark::State& state) {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  setenv("QUOR_MIDI_DEVICES", "loopback", 1);
  OpenMidiDevices();
  TAsioManager m;
  if (!bench::OpenPacedNullDriver(m, 64, 48000)) {
    state.SkipWithError("no null driver");
    return;
  }
  TGraphDevice device;
  device.SampleRate = 48000;
  device.Frames = 64;
  device.OutputNames = {"1", "2"};
  {
    TQuorAudioGraph graph(nullptr, device);
    graph.AdoptChannelNode(
        std::make_unique<THardOutNode>(graph, std::make_unique<TMidiOutDevice>(0, std::make_unique<TTimingPort>())),
        {0});
    TInputMapPage empty;
    graph.SetInputMapper(0, &empty, true);
    graph.SelectInputMapper(0, 0);  // everything to pchannel 0
    graph.SetProcessing(true);
    gBufferLate.clear();
    gBufferLate.reserve(1 << 16);
    m.SetProcessCallback(&GraphProcess, &graph);
    SetMidiInputHandler(&IgnoreInput);
    TMidiInDevice& in = *MidiInDeviceOf(0);
    std::vector<double> us;
    // This thread stands for the MIDI input thread that pushes what a port
    // receives, and runs at its priority (a loaded desktop delays the push
    // as it would delay that thread).
    SetCurrentThreadPriority(TThreadPriority::Higher);
    for (auto _ : state) {
      gSentCount = 0;
      std::mt19937 random(5);
      std::uniform_int_distribution<int> pause(100, 1500);
      for (int i = 0; i < kMessages; ++i) {
        gPushed[i] = Clock::now();
        in.PushRaw(MessageOf(i));
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      }
      const auto until = Clock::now() + std::chrono::seconds(5);
      while (gSentCount.load(std::memory_order_acquire) < kMessages && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int i = 0; i < kMessages; ++i)
        us.push_back(std::chrono::duration<double, std::micro>(gSent[i] - gPushed[i]).count());
    }
    m.SetProcessCallback(nullptr, nullptr);
    SetCurrentThreadPriority(TThreadPriority::Normal);
    m.Close();
    StopMidiInput();
    graph.SelectInputMapper(-1, 0);
    std::sort(us.begin(), us.end());
    state.counters["sent"] = gSentCount.load();
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["max_us"] = us.back();
    if (gBufferLate.size() > 100) {
      std::vector<double> late(gBufferLate.begin() + 8, gBufferLate.end());  // past the driver's start
      std::sort(late.begin(), late.end());
      state.counters["p99_buffer_late_us"] = late[late.size() * 99 / 100];
    }
  }
  CloseMidiDevices();
  unsetenv("QUOR_MIDI_DEVICES");
  unsetenv("QUOR_AUDIO_DRIVERS");
}
BENCHMARK(BM_ThruEndToEnd)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quor
