// The MIDI device layer's work on the audio thread, and the time from MIDI
// input to MIDI thru output. Goals: SendEvents, StampPending (with a thru
// handler) and PushRaw each under 100 ns per message; from PushRaw to the
// loopback output's send, through a thru handler that sends each message at
// once, with the null driver paced at 64 frames and 48 kHz, the 99th
// percentile under one period (1.33 ms) plus 200 us. Beside the figures:
// how late the paced driver's buffers began (its thread's wake-up), whether
// the output thread ran real-time, and how many messages it sent on the
// audio thread's CPU.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "engine/AsioManager.h"
#include "engine/MidiDevices.h"
#include "platform/Sync.h"
#include "platform/audio/NullAudio.h"
#include "PacedNullDriver.h"
#include "platform/midi/LoopbackMidi.h"

namespace quor {
namespace {

class TNullPort : public TMidiOutPort {
 public:
  void SendShort(uint32_t) override {}
  void SendLong(const uint8_t*, int32_t) override {}
};

constexpr int kBatch = 512;

void BM_SendEvents(benchmark::State& state) {
  TMidiOutDevice device(0, std::make_unique<TNullPort>());
  std::vector<int32_t> buffer(2 + 64, 0x7F3C90);
  for (auto _ : state) benchmark::DoNotOptimize(device.SendEvents(buffer.data(), static_cast<int32_t>(buffer.size() * 4)));
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_SendEvents);

std::atomic<int32_t> gThruSink{0};
void CountThru(intptr_t, int32_t, int32_t message) { gThruSink.store(message, std::memory_order_relaxed); }

// Empties the ring between batches (untimed).
void Drain(TMidiInDevice& in) {
  in.StampPending(1);
  while (in.Deliver(nullptr)) {
  }
}

void BM_StampPending(benchmark::State& state) {
  TMidiInDevice in(0);
  in.SetThruHandler(&CountThru, 0);
  for (auto _ : state) {
    state.PauseTiming();
    Drain(in);
    for (int i = 0; i < kBatch; ++i) in.PushRaw(0x7F3C90);
    state.ResumeTiming();
    in.StampPending(2);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StampPending);

void BM_PushRaw(benchmark::State& state) {
  TMidiInDevice in(0);
  for (auto _ : state) {
    state.PauseTiming();
    Drain(in);
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) in.PushRaw(0x7F3C90);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PushRaw);

// ---- input to thru output on a paced driver ----

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 3000;
Clock::time_point gPushed[kMessages];
Clock::time_point gSent[kMessages];
Clock::time_point gThruAt[kMessages];
std::atomic<int> gSentCount{0};
std::atomic<int> gAudioCpu{-1};
std::atomic<int> gOnAudioCpu{0};
std::atomic<int> gSentRealTime{0};
// How late each buffer began after its due time (us), on the audio thread.
std::vector<double> gBufferLate;
TMidiOutDevice* gOut = nullptr;
TMidiInDevice* gIn = nullptr;

using bench::IdOf;
using bench::MessageOf;

void OnSend(void*, uint32_t message) {
  const int id = IdOf(message);
  if (id < kMessages) gSent[id] = Clock::now();
  if (sched_getcpu() == gAudioCpu.load(std::memory_order_relaxed)) gOnAudioCpu.fetch_add(1, std::memory_order_relaxed);
  const int policy = sched_getscheduler(0);
  gSentRealTime.store(policy == SCHED_RR || policy == SCHED_FIFO, std::memory_order_relaxed);
  gSentCount.fetch_add(1, std::memory_order_release);
}
void ThruSend(intptr_t, int32_t, int32_t message) {
  const int id = IdOf(static_cast<uint32_t>(message));
  if (id < kMessages) gThruAt[id] = Clock::now();
  const int32_t buffer[3] = {0, 4, message};
  gOut->SendEvents(buffer, sizeof buffer);
}
void Stamp(void*, TAudioTimeInfo& time, const TPtrArr&, const TPtrArr&) {
  const double now = std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
  // SystemTime is the buffer's due time on the monotonic clock, in 100 ns.
  if (gBufferLate.size() < gBufferLate.capacity()) gBufferLate.push_back(now - static_cast<double>(time.SystemTime) / 10);
  gAudioCpu.store(sched_getcpu(), std::memory_order_relaxed);
  time.BufferTime = time.SamplePosition;
  gIn->StampPending(time.BufferTime);
}

void BM_ThruLatency(benchmark::State& state) {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  TLoopbackMidiBackend loopback;
  std::string error;
  TMidiOutDevice out(0, loopback.OpenOutput(kLoopbackName, error));
  TMidiInDevice in(0);
  gOut = &out;
  gIn = &in;
  SetLoopbackSendHook(&OnSend, nullptr);
  in.SetThruHandler(&ThruSend, 0);
  TAsioManager m;
  if (!bench::OpenPacedNullDriver(m, 64, 48000)) {
    state.SkipWithError("no null driver");
    return;
  }
  m.SetProcessCallback(&Stamp, nullptr);
  std::vector<double> us, toThru, toSend;
  gBufferLate.clear();
  gBufferLate.reserve(1 << 16);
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
      // Stamped entries leave the ring as a receive thread would take them.
      while (in.Deliver(nullptr)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    }
    while (gSentCount.load(std::memory_order_acquire) < kMessages) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < kMessages; ++i)
    {
      us.push_back(std::chrono::duration<double, std::micro>(gSent[i] - gPushed[i]).count());
      toThru.push_back(std::chrono::duration<double, std::micro>(gThruAt[i] - gPushed[i]).count());
      toSend.push_back(std::chrono::duration<double, std::micro>(gSent[i] - gThruAt[i]).count());
    }
  }
  SetCurrentThreadPriority(TThreadPriority::Normal);
  m.Close();
  SetLoopbackSendHook(nullptr, nullptr);
  auto p99 = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() * 99 / 100];
  };
  // The whole way, and its two legs: waiting for the buffer's stamp, and
  // the output thread's wake-up.
  state.counters["p99_us"] = p99(us);
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["max_us"] = us.back();
  state.counters["p99_to_thru_us"] = p99(toThru);
  state.counters["p99_thru_to_send_us"] = p99(toSend);
  // The first buffers wait out the driver's start.
  if (gBufferLate.size() > 100) {
    std::vector<double> late(gBufferLate.begin() + 8, gBufferLate.end());
    state.counters["p99_buffer_late_us"] = p99(late);
  }
  state.counters["send_realtime"] = gSentRealTime.load();
  state.counters["sent_on_audio_cpu_pct"] = 100.0 * gOnAudioCpu.load() / kMessages;
  unsetenv("QUOR_AUDIO_DRIVERS");
}
BENCHMARK(BM_ThruLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quor
