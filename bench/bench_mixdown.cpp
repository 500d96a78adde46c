// Rendering the mixer output to a WAV file: a dense 16-track General MIDI
// song of 60 s (every channel busy, drums on channel 10), imported from a
// MIDI file, through the player and sixteen sampler channels playing the
// build's gm.dls, in each format (0: 16-bit, 1: 24-bit, 2: 32-bit float).
// The second argument is the render's threads (0: the default, 1:
// the render thread alone). Counters rt_multiple: seconds of audio per CPU
// second of the process (the streaming and render threads included);
// rt_wall: seconds of audio per second of the wall clock, as a musician
// waits for the render; threads: those the render used; blocks_aside: the
// share of blocks whose channels rendered on several threads; voices: the
// mean number of sampler voices in use, sampled every 101 blocks of the
// render. Goal: at least twice the speed of Debian's fluidsynth on the same
// file, by the wall clock (bench/render_compare).
//
// QUOR_MIXDOWN_MIDI names the MIDI file to render; without it the song is
// the tests' dense generator's, 60 s long.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "TempFolder.h"
#include "base/ScratchFiles.h"
#include "engine/SamplerMixdown.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SamplePlayer.h"
#include "instruments/SynthArticulation.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

fs::path BenchFolder() {
  static const bench::TTempFolder folder("bench-mixdown");
  return folder.Path();
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::vector<uint8_t> SongFile() {
  if (const char* name = std::getenv("QUOR_MIXDOWN_MIDI")) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return test::DenseMidiFile(60);
}

void BM_MixdownDenseGmSong(benchmark::State& state) {
  if (!fs::exists(GetProgramDir() / "gm.dls")) {
    state.SkipWithError("no gm.dls in the program folder");
    return;
  }
  ScratchFileManager().SetFolder(BenchFolder());
  InitSampler(48000, 256);
  StartSamplerModule();
  {
    const std::vector<uint8_t> midi = SongFile();
    std::unique_ptr<test::TSamplerMixdown> m;
    try {
      m = std::make_unique<test::TSamplerMixdown>(midi);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      EndSamplerModule();
      return;
    }
    m->Dumper->Format = uint8_t(state.range(0));
    TQuorAudioGraph::SetOfflineThreads(int32_t(state.range(1)));
    const fs::path file = BenchFolder() / ("mixdown" + std::to_string(state.range(0)) + ".wav");
    double audio = 0, cpu = 0, wall = 0, voiceSum = 0;
    int64_t voiceSamples = 0;
    // On the render's thread, between blocks.
    m->Dumper->Progress = [&](int32_t) {
      voiceSum += kVoicePoolSize - FreeVoiceCount();
      ++voiceSamples;
    };
    for (auto _ : state) {
      m->Player->Graph().StopAndFlush();
      const double c0 = ProcessCpuSeconds();
      const auto w0 = std::chrono::steady_clock::now();
      if (!m->Dumper->Dump(file, 0, 0, -1)) {
        state.SkipWithError("the render failed");
        break;
      }
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
      cpu += ProcessCpuSeconds() - c0;
      audio += double(m->Dumper->BlockCount) * 256 / 48000.0;
    }
    state.counters["audio_s"] = audio / double(state.iterations());
    state.counters["cpu_s"] = cpu / double(state.iterations());
    state.counters["wall_s"] = wall / double(state.iterations());
    state.counters["rt_multiple"] = cpu > 0 ? audio / cpu : 0;
    state.counters["rt_wall"] = wall > 0 ? audio / wall : 0;
    state.counters["voices"] = voiceSamples > 0 ? voiceSum / double(voiceSamples) : 0;
    const TQuorAudioGraph::TOfflineStats stats = TQuorAudioGraph::LastOfflineRender();
    state.counters["threads"] = stats.Threads;
    state.counters["blocks_aside"] = stats.Blocks > 0 ? double(stats.BlocksAside) / double(stats.Blocks) : 0;
    TQuorAudioGraph::SetOfflineThreads(0);
    std::error_code ec;
    fs::remove(file, ec);
  }
  EndSamplerModule();
}
BENCHMARK(BM_MixdownDenseGmSong)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
