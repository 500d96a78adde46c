// Recording 16 stereo sampler channels at 96 kHz for QUOR_BENCH_SECONDS
// (60 unless set) of real time: an audio thread paced by the clock, as the
// paced null driver paces its callbacks, runs the graph, and 16 record
// threads write the takes. Goal: no buffer lost.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/AudioFileNameManager.h"
#include "base/QuorRegistry.h"
#include "engine/AudioGraph.h"
#include "engine/AudioRecording.h"

namespace quor {
namespace {

constexpr int32_t kRate = 96000, kFrames = 256, kChannels = 16;

// One pass wires the graph and its recorders on this thread, then hands the graph to the audio
// thread and only waits in join until every buffer is played. The recorders are stopped and their
// totals read after that.
void BM_Record16StereoAt96k(benchmark::State& state) {
  const char* env = std::getenv("QUOR_BENCH_SECONDS");
  // Text that is not a number gives 0, and then no buffer is processed at all.
  const int seconds = env ? std::atoi(env) : 60;
  const auto dir = std::filesystem::temp_directory_path() / ("quor-bench-rec-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  CreateQuorRegistry();
  QuorRegistry().SetWavDir(dir.string());
  TAudioFileNameManager names(QuorRegistry());
  TGraphDevice device;
  device.SampleRate = kRate;
  device.Frames = kFrames;
  // Two inputs per channel: channel c records inputs 2c and 2c + 1, so channel 3 takes 6 and 7.
  for (int i = 0; i < 2 * kChannels; ++i) device.InputNames.push_back("in " + std::to_string(i + 1));
  device.OutputNames = {"out 1", "out 2"};
  int64_t lost = 0, bytes = 0, late = 0;
  for (auto _ : state) {
    TQuorAudioGraph graph(nullptr, device);
    for (int c = 0; c < kChannels; ++c) {
      graph.AdoptChannelNode(std::make_unique<TDefSampNode>(graph), {c});
      graph.SetChannelInputRouting(2 * c, 2 * c + 1, c);
    }
    std::vector<std::unique_ptr<TAudioRecordingObject>> recs;
    for (int c = 0; c < kChannels; ++c) recs.push_back(std::make_unique<TAudioRecordingObject>(graph, names, c));
    std::vector<std::vector<float>> in(2 * kChannels, std::vector<float>(kFrames + 4));
    TPtrArr ins, outs;
    // Rounds each start up to a 16-byte boundary. That skips at most 12 bytes, three floats, which
    // the four spare floats cover. The pointers go into the vectors' storage, so these must not be
    // resized afterwards.
    for (auto& b : in) ins.push_back(reinterpret_cast<float*>((uintptr_t(b.data()) + 15) & ~uintptr_t(15)));
    std::vector<float> out[2] = {std::vector<float>(kFrames + 4), std::vector<float>(kFrames + 4)};
    for (auto& b : out) outs.push_back(reinterpret_cast<float*>((uintptr_t(b.data()) + 15) & ~uintptr_t(15)));
    graph.StartPlayback(nullptr, 1);
    // All recorders are started before the audio thread exists, so the first buffer already finds
    // them started.
    for (auto& r : recs) r->StartRecording();
    // 375 buffers a second, so 22,500 for 60 seconds.
    const int64_t buffers = int64_t(seconds) * kRate / kFrames;
    std::thread audio([&] {
      timespec next;
      clock_gettime(CLOCK_MONOTONIC, &next);
      TAudioTimeInfo t;
      t.SampleRate = kRate;
      for (int64_t b = 0; b < buffers; ++b) {
        for (size_t i = 0; i < ins.size(); ++i)
          for (int32_t f = 0; f < kFrames; ++f) ins[i][f] = float((b * kFrames + f) % 1000) / 1000.0f;
        t.SamplePosition = b * kFrames;
        graph.Process(t, ins, outs);
        // Counted from the common start rather than from the previous deadline, so the rounding
        // never adds up: the first buffer is due after 2,666,666 ns, the third after exactly
        // 8,000,000.
        const int64_t ns = (b + 1) * kFrames * 1000000000LL / kRate;
        timespec due = next;
        due.tv_sec += ns / 1000000000LL;
        due.tv_nsec += ns % 1000000000LL;
        // Both parts are below one second, so a single carry is enough.
        if (due.tv_nsec >= 1000000000L) {
          ++due.tv_sec;
          due.tv_nsec -= 1000000000L;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Late means finished after the deadline, with filling the inputs included. The sleep then
        // returns at once, and the following buffers can catch up.
        if (now.tv_sec > due.tv_sec || (now.tv_sec == due.tv_sec && now.tv_nsec > due.tv_nsec)) ++late;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
      }
    });
    audio.join();
    for (auto& r : recs) {
      r->StopRecording();
      lost += r->LostBuffers();
      for (const TRecItem& take : r->Takes()) bytes += take.Size;
    }
  }
  state.counters["lost_buffers"] = double(lost);
  state.counters["late_buffers"] = double(late);
  state.counters["MB_written"] = double(bytes) / 1e6;
  FreeQuorRegistry();
  std::filesystem::remove_all(dir);
}
// One iteration already lasts the whole recording time. Real time is measured because this thread
// spends it blocked in join, using hardly any CPU time.
BENCHMARK(BM_Record16StereoAt96k)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quor
