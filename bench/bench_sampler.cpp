// The sample player's loading and streaming.
// BM_ActivateGM: LoadCollection and ActivateInstrument of every instrument
// of the default GM collection, warm cache (bytes per second: sample data
// made ready).
// BM_StreamRequests: 128 streams of 10 s one-shot 16-bit samples in one
// temporary file, each asking for its next block every 4096 frames of
// 48 kHz time, from a cold cache; counters give the request-to-filled
// latency (p50, p99, max in ms) and the requests dropped.
// BM_Voices: voices of looped default-GM instruments held on 16 channels,
// rendered block after block (keys above and below the samples' pitch, so
// both resampler paths run; a quarter of the channels with the filter on).
// Items are voice-frames; voices_per_core is the voices one core renders in
// real time at 48 kHz. "scalar" picks vector (0) or scalar (1) code, "alone"
// renders each voice on its own (1) instead of a channel's voices' decimators
// and filters side by side (0, the default; vector code only).
// BM_StreamedVoices: 128 auditions of 20 s regions of one WAV file, cold
// cache, rendered in 256-frame blocks paced at real time: the audio glitches
// traced and the request-to-filled latency of the blocks.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "base/Folders.h"
#include "base/ScratchFiles.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SamplePlayer.h"
#include "instruments/SamplerAudition.h"
#include "instruments/SynthArticulation.h"
#include "platform/DebugTrace.h"

namespace fs = std::filesystem;
using namespace quor;
using Clock = std::chrono::steady_clock;

namespace {

fs::path BenchFolder() {
  static const bench::TTempFolder folder("bench-sampler");
  return folder.Path();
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

// Bank-0 melodic programs of the collection whose regions all loop in memory.
std::vector<uint32_t> LoopedPrograms(TDLSClass& c) {
  std::vector<uint32_t> words;
  for (TMDLSInstrument* inst : c.Instruments) {
    if (inst->Bank != 0 || inst->Regions.Count() == 0) continue;
    uint32_t key = inst->ProgramWord();
    if (!ActivateInstrument(&c, inst->ProgramWord(), key, true)) continue;
    bool looped = true;
    for (TMDLSRegion* r : inst->Regions) {
      const TRegionSampleData* d = FindRegionSampleData(*r);
      looped = looped && d && d->Sample.load() && !d->Sample.load()->Streamed && !d->Loops().empty();
    }
    if (looped) words.push_back(inst->ProgramWord());
  }
  return words;
}

int SoundingVoices(const std::vector<std::unique_ptr<TPlayingInstrument>>& channels) {
  int n = 0;
  for (const auto& ch : channels)
    for (const TPlayingNote* note : ch->Notes())
      for (int32_t i = 0; i < note->VoiceCount; ++i) n += note->Voices[static_cast<size_t>(i)]->State != kVoiceFinished;
  return n;
}

void BM_Voices(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0)), block = static_cast<int>(state.range(1));
  const DspCode code = state.range(2) ? DspCode::Scalar : DspCode::Vector;
  SetVoicesSideBySide(state.range(3) == 0);
  const fs::path gm = GetProgramDir() / "gm.dls";
  if (!fs::exists(gm)) {
    state.SkipWithError("no default GM collection");
    return;
  }
  _mm_setcsr(_mm_getcsr() | 0x8040);
  ScratchFileManager().SetFolder(BenchFolder());
  InitSampler(48000, block);
  StartSamplerModule();
  TDLSClass* c = LoadCollection(gm.string());
  std::vector<uint32_t> programs = c ? LoopedPrograms(*c) : std::vector<uint32_t>{};
  if (programs.size() < 16) {
    state.SkipWithError("too few looped instruments");
    EndSamplerModule();
    return;
  }
  std::vector<std::unique_ptr<TPlayingInstrument>> channels;
  for (int ch = 0; ch < 16; ++ch) {
    auto p = std::make_unique<TPlayingInstrument>(false);
    p->ShortMessage(0xC0 | programs[static_cast<size_t>(ch * 5 % programs.size())] << 8);
    // Cutoff lowered on a quarter of the channels, fully open (filter bypassed) on the rest.
    p->SetParamModifiers(std::vector<std::pair<int32_t, float>>{{4, ch % 4 == 0 ? -0.6f : 1.0f}});
    channels.push_back(std::move(p));
  }
  // Keys from two octaves below to an octave above middle C, round the channels.
  for (int k = 0; kVoicePoolSize - FreeVoiceCount() < voices && k < 4 * kNotePoolSize; ++k) {
    const uint32_t key = 36 + static_cast<uint32_t>(k * 7 % 48);
    channels[static_cast<size_t>(k % 16)]->ShortMessage(0x90 | key << 8 | 100u << 16);
  }
  int filtered = 0;
  for (const auto& ch : channels)
    for (TPlayingNote* note : ch->Notes())
      for (int32_t i = 0; i < note->VoiceCount; ++i) {
        TLayerVoice* v = note->Voices[static_cast<size_t>(i)];
        v->SetDspCode(code);
        filtered += v->FilterCutoff < 135;
      }
  std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
  int64_t voiceFrames = 0;
  for (auto _ : state) {
    SamplerBlockStart();
    for (const auto& ch : channels) ch->Render(l.data(), r.data(), block);
    voiceFrames += int64_t{SoundingVoices(channels)} * block;
  }
  benchmark::DoNotOptimize(l.data());
  state.SetItemsProcessed(voiceFrames);
  state.counters["voices"] = SoundingVoices(channels);
  state.counters["filtered"] = filtered;
  state.counters["voices_per_core"] = benchmark::Counter(double(voiceFrames) / 48000.0, benchmark::Counter::kIsRate);
  channels.clear();
  SetVoicesSideBySide(true);
  EndSamplerModule();
}
void VoicesArgs(benchmark::internal::Benchmark* b) {
  for (int voices : {16, 64, 128})
    for (int block : {64, 256, 1024})
      for (auto [scalar, alone] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 1}}) b->Args({voices, block, scalar, alone});
}
BENCHMARK(BM_Voices)
    ->Apply(VoicesArgs)
    ->ArgNames({"voices", "block", "scalar", "alone"})
    ->MinTime(0.3);

void BM_StreamedVoices(benchmark::State& state) {
  constexpr int kVoices = 128, kRate = 48000, kBlock = 256;
  constexpr int32_t kFrames = 20 * kRate + 8192;
  const fs::path file = BenchFolder() / "regions.raw";
  {
    std::vector<int16_t> data(static_cast<size_t>(kFrames));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int16_t>(8000 * std::sin(double(i) * 0.05));
    FILE* f = std::fopen(file.c_str(), "wb");
    for (int s = 0; s < kVoices; ++s) std::fwrite(data.data(), 2, data.size(), f);
    std::fclose(f);
  }
  _mm_setcsr(_mm_getcsr() | 0x8040);
  InitSampler(kRate, kBlock);
  for (auto _ : state) {
    StartSamplerModule();
    const TDLSWaveFormat format{1, 1, kRate, kRate * 2, 2, 16};
    for (int s = 0; s < kVoices; ++s) AddRecRegStream(s + 1, file.string(), format, int64_t{s} * kFrames * 2, kFrames);
    int fd = ::open(file.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    EnsureAuditionBuffers(kVoices / 4 + 1);
    TWaveAuditioner auditioner;
    std::deque<TAuditionRecord> records;
    for (int s = 0; s < kVoices; ++s) {
      TAuditionRecord& r = records.emplace_back();
      r.RegionId = s + 1;
      if (TWaveAuditioner::PrepareRegion(&r)) auditioner.HandleEvent({kAuditionStart, 0, &r}, 0);
    }
    TTraceCapture capture;
    std::vector<float> l(kBlock), r(kBlock);
    // Per voice: the block start it waits for and when that read was asked.
    struct TWatch {
      int64_t BlockStart = -1;
      Clock::time_point Asked;
      TStreamBuffer* Buffer = nullptr;
    };
    std::vector<TWatch> watch(kVoices);
    std::vector<double> latencies;
    const auto period = std::chrono::duration<double>(double(kBlock) / kRate);
    const auto start = Clock::now();
    const int blocks = 20 * kRate / kBlock;
    for (int b = 0; b < blocks; ++b) {
      SamplerBlockStart();
      auditioner.Render(l.data(), r.data(), kBlock);
      const auto now = Clock::now();
      const auto& notes = auditioner.Notes();
      for (size_t i = 0; i < notes.size() && i < watch.size(); ++i) {
        const TLayerVoice* v = notes[i]->VoiceCount ? notes[i]->Voices[0] : nullptr;
        if (!v || v->BlockStart == watch[i].BlockStart) continue;
        // A switch: the read of the other buffer was asked in this block.
        watch[i] = {v->BlockStart, now, v->Buffers[v->BufferIndex == 0 ? 1 : 0]};
      }
      const auto due = start + std::chrono::duration_cast<Clock::duration>(period * (b + 1));
      do {
        for (TWatch& w : watch)
          if (w.Buffer && w.Buffer->IsFilled()) {
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - w.Asked).count());
            w.Buffer = nullptr;
          }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      } while (Clock::now() < due);
    }
    auditioner.StopAll();
    DrainAudioTraces();
    StreamingThread().WaitServed(StreamingThread().PushedCount());
    int glitches = 0;
    for (const std::string& line : capture.Lines()) glitches += line.rfind("audio glitch", 0) == 0;
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
      return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, size_t(p * latencies.size()))];
    };
    state.counters["glitches"] = glitches;
    state.counters["blocks_read"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["max_ms"] = latencies.empty() ? 0.0 : latencies.back();
    ClearRecRegStreams();
    EndSamplerModule();
  }
  fs::remove(file);
}
BENCHMARK(BM_StreamedVoices)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
