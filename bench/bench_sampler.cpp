// The sample player's loading and streaming.
// BM_ActivateGM: LoadCollection and ActivateInstrument of every instrument
// of the default GM collection, warm cache (bytes per second: sample data
// made ready).
// BM_StreamRequests: 128 streams of 10 s one-shot 16-bit samples in one
// temporary file, each asking for its next block every 4096 frames of
// 48 kHz time, from a cold cache; counters give the request-to-filled
// latency (p50, p99, max in ms) and the requests dropped.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/Folders.h"
#include "base/ScratchFiles.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SynthArticulation.h"
#include "platform/DebugTrace.h"

namespace fs = std::filesystem;
using namespace quor;
using Clock = std::chrono::steady_clock;

namespace {

fs::path BenchFolder() {
  static fs::path folder = [] {
    char tmpl[] = "/tmp/bench-sampler-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
  }();
  return folder;
}

void BM_ActivateGM(benchmark::State& state) {
  // The program folder's collection (the default one when the settings name none).
  const fs::path gm = GetProgramDir() / "gm.dls";
  if (!fs::exists(gm)) {
    state.SkipWithError("no default GM collection");
    return;
  }
  ScratchFileManager().SetFolder(BenchFolder());
  InitSampler(48000, 256);
  int64_t bytes = 0;
  for (auto _ : state) {
    StartSamplerModule();
    TDLSClass* c = LoadCollection(gm.string());
    if (!c) {
      state.SkipWithError("cannot load the default GM collection");
      return;
    }
    for (int i = 0; i < c->Instruments.Count(); ++i) {
      uint32_t key = 0;
      ActivateInstrument(c, c->Instruments.Items(i)->ProgramWord(), key, false);
    }
    for (TMDLSWave* w : c->Waves) bytes += w->Sample ? w->DataSize : 0;
    state.PauseTiming();
    EndSamplerModule();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ActivateGM)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StreamRequests(benchmark::State& state) {
  constexpr int kStreams = 128, kRate = 48000, kFrames = 10 * kRate;
  const fs::path file = BenchFolder() / "streams.smp";
  {
    std::vector<int16_t> data(static_cast<size_t>(kFrames));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int16_t>(i * 13);
    FILE* f = std::fopen(file.c_str(), "wb");
    for (int s = 0; s < kStreams; ++s) std::fwrite(data.data(), 2, data.size(), f);
    std::fclose(f);
  }
  InitSampler(kRate, 256);
  for (auto _ : state) {
    StartSamplerModule();
    std::vector<std::unique_ptr<TStreamingSample>> samples;
    for (int s = 0; s < kStreams; ++s) {
      auto smp = std::make_unique<TStreamingSample>();
      smp->Init(file.string(), StreamingFiles(), {1, 1, kRate, kRate * 2, 2, 16}, kFrames,
                int64_t{s} * kFrames * 2, "");
      samples.push_back(std::move(smp));
    }
    // Cold cache: the heads are read, the rest must come from the disk.
    int fd = ::open(file.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    AddStreamBuffers(2 * kStreams, nullptr);
    std::vector<TStreamBuffer*> a(kStreams), b(kStreams);
    for (int s = 0; s < kStreams; ++s) TakeStreamBuffers(a[s], b[s], false);

    TFileStreamingThread& thread = StreamingThread();
    TTraceCapture capture;
    std::vector<double> latencies;
    std::vector<int64_t> next(kStreams, 4108);
    std::vector<Clock::time_point> asked(kStreams);
    std::vector<bool> waiting(kStreams, false);
    const auto period = std::chrono::duration<double>(4096.0 / kRate);
    const auto start = Clock::now();
    int dropped = 0;
    // Each stream asks once per period, the streams spread over it; 2 s of play.
    while (Clock::now() - start < std::chrono::seconds(2)) {
      const auto now = Clock::now();
      for (int s = 0; s < kStreams; ++s) {
        TStreamBuffer* buf = (next[s] / 4096) % 2 ? a[s] : b[s];
        if (waiting[s] && buf->IsFilled()) {
          latencies.push_back(std::chrono::duration<double, std::milli>(now - asked[s]).count());
          waiting[s] = false;
          next[s] += 4096;
        }
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     period * ((next[s] - 4108) / 4096 + double(s) / kStreams));
        if (!waiting[s] && now >= due && next[s] + 4096 < kFrames) {
          TStreamBuffer* target = (next[s] / 4096) % 2 ? a[s] : b[s];
          if (!thread.RequestBlock(samples[static_cast<size_t>(s)].get(), next[s], target, false)) ++dropped;
          asked[s] = now;
          waiting[s] = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    thread.WaitServed(thread.PushedCount());
    for (int s = 0; s < kStreams; ++s) ReturnStreamBuffers(a[s], b[s]);
    samples.clear();
    EndSamplerModule();
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
      return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, size_t(p * latencies.size()))];
    };
    state.counters["requests"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["max_ms"] = latencies.empty() ? 0.0 : latencies.back();
    state.counters["dropped"] = dropped;
  }
  fs::remove(file);
}
BENCHMARK(BM_StreamRequests)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
