// Importing a 300 MB 8-bit mono WAV file, which the import converts into a
// float copy of 1.2 GB. peak_mb: the peak resident memory of the import above
// what the process held before it (VmHWM after clearing it), which the
// conversion keeps at a few pieces whatever the file's length; the goal is
// below 64 MB. The written copy lives in the page cache, not in the process.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "base/QuorRegistry.h"
#include "platform/ByteCursor.h"
#include "song/WaveCollection.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

constexpr int64_t kDataBytes = int64_t{300} << 20;

// A figure of /proc/self/status in KB ("VmHWM:", "VmRSS:").
int64_t StatusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct TFolder {
  bench::TTempFolder Temp{"bench-waveimport"};
  fs::path Root = Temp.Path();
  fs::path Source;
  TFolder() {
    // The registry and the recordings folder of a private home.
    setenv("HOME", Root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (Root / "data").c_str(), 1);
    fs::create_directories(Root / "rec");
    CreateQuorRegistry();
    QuorRegistry().SetWavDir((Root / "rec").string());
    Source = Root / "long.wav";
    std::ofstream out(Source, std::ios::binary);
    std::vector<uint8_t> head(44);
    auto put4 = [&](size_t at, const char* id) { std::copy_n(id, 4, head.begin() + static_cast<long>(at)); };
    put4(0, "RIFF");
    StoreU32Le(head.data() + 4, static_cast<uint32_t>(36 + kDataBytes));
    put4(8, "WAVE");
    put4(12, "fmt ");
    StoreU32Le(head.data() + 16, 16);
    StoreU16Le(head.data() + 20, 1);      // PCM
    StoreU16Le(head.data() + 22, 1);      // mono
    StoreU32Le(head.data() + 24, 44100);  // rate
    StoreU32Le(head.data() + 28, 44100);  // bytes per second
    StoreU16Le(head.data() + 32, 1);      // block align
    StoreU16Le(head.data() + 34, 8);      // bits
    put4(36, "data");
    StoreU32Le(head.data() + 40, static_cast<uint32_t>(kDataBytes));
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    std::vector<char> piece(1 << 20);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7 % 251);
    for (int64_t done = 0; done < kDataBytes; done += static_cast<int64_t>(piece.size()))
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
  ~TFolder() { FreeQuorRegistry(); }
};

void BM_ImportLongEightBitWave(benchmark::State& state) {
  static TFolder folder;
  double peakMb = 0;
  for (auto _ : state) {
    TWaveCollection waves;
    const int64_t before = StatusKb("VmRSS:");
    ResetPeak();
    const int32_t key = ImportWaveFile(waves, 0, folder.Source);
    const int64_t peak = StatusKb("VmHWM:");
    if (key <= 0) {
      state.SkipWithError("the import failed");
      break;
    }
    peakMb = std::max(peakMb, (peak - before) / 1024.0);
    state.PauseTiming();
    std::error_code ec;
    fs::remove(waves.WaveByKey(key)->FileName, ec);
    state.ResumeTiming();
  }
  state.counters["peak_mb"] = peakMb;
  state.SetBytesProcessed(state.iterations() * kDataBytes);
}
BENCHMARK(BM_ImportLongEightBitWave)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
