// DLS collections: a bank of 256 instruments x 16 regions x 8 connections
// over 2,048 waves, with 1 kB or 100 kB of sample data per wave. Loading
// notes where each wave's data lies without reading it, so its time should
// not grow with the data; the program summary reads names only; saving
// copies every wave's data (bytes per second count the written file).
// The two sizes are also loaded in turn within one run, so that their
// ratio compares loads taken under the same conditions.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "BenchStats.h"
#include "instruments/DLSFiles.h"
#include "instruments/DLSSummary.h"
#include "platform/Streams.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

constexpr int kInstruments = 256, kRegions = 16, kConnections = 8, kWaves = 2048;

// One bank file per wave size, made once and removed at exit.
class TBenchBanks {
 public:
  ~TBenchBanks() {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  const fs::path& Bank(uint32_t waveBytes) {
    auto it = banks_.find(waveBytes);
    if (it != banks_.end()) return it->second;
    if (folder_.empty()) {
      char tmpl[] = "/tmp/bench-dls-XXXXXX";
      folder_ = ::mkdtemp(tmpl);
    }
    const fs::path samples = folder_ / ("samples-" + std::to_string(waveBytes) + ".raw");
    {
      std::vector<uint8_t> bytes(static_cast<size_t>(waveBytes) * kWaves);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
      WriteFileAtomically(samples, bytes);
    }
    TDLSClass c;
    c.Name = "Bench";
    for (int w = 0; w < kWaves; ++w) {
      auto wave = std::make_unique<TMDLSWave>();
      wave->Format = {1, 1, 44100, 88200, 2, 16};
      wave->WsmpSize = 20;
      wave->Name = "Wave " + std::to_string(w);
      wave->SourceFile = samples.string();
      wave->DataOffset = static_cast<int64_t>(w) * waveBytes;
      wave->DataSize = waveBytes;
      c.Waves.Add(std::move(wave));
    }
    for (int i = 0; i < kInstruments; ++i) {
      auto ins = std::make_unique<TMDLSInstrument>();
      ins->Program = static_cast<uint32_t>(i % 128);
      ins->Bank = static_cast<uint32_t>(i / 128) << 8;
      ins->Name = "Instrument " + std::to_string(i);
      for (int r = 0; r < kRegions; ++r) {
        auto region = std::make_unique<TMDLSRegion>();
        region->SetDefaults();
        region->KeyLow = static_cast<uint16_t>(r * 8);
        region->KeyHigh = static_cast<uint16_t>(r * 8 + 7);
        region->TableIndex = static_cast<uint32_t>((i * kRegions + r) % kWaves);
        for (int k = 0; k < kConnections; ++k)
          region->Connections.Add(std::make_unique<TMDLSArticulation>(0, k * 1000, 0, CONN_DST_EG1_ATTACKTIME, 0));
        ins->Regions.Add(std::move(region));
      }
      c.Instruments.Add(std::move(ins));
    }
    const fs::path bank = folder_ / ("bank-" + std::to_string(waveBytes) + ".dls");
    SaveDLSFile(c, bank);
    fs::remove(samples);
    return banks_[waveBytes] = bank;
  }

 private:
  fs::path folder_;
  std::map<uint32_t, fs::path> banks_;
};

TBenchBanks& Banks() {
  static TBenchBanks banks;
  return banks;
}

void BM_LoadDLS(benchmark::State& state) {
  const fs::path& bank = Banks().Bank(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto c = LoadDLS(bank, false);
    if (!c || c->Waves.Count() != kWaves) state.SkipWithError("the bank did not load");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_LoadDLS)->Arg(1024)->Arg(102400)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration loads the 1 kB bank and the 100 kB bank, in alternating
// order; `ratio` is the median 100 kB load over the median 1 kB load.
void BM_LoadDLSInterleaved(benchmark::State& state) {
  const fs::path small = Banks().Bank(1024), large = Banks().Bank(102400);
  std::vector<double> smallUs, largeUs;
  auto load = [&](const fs::path& bank, std::vector<double>& us) {
    us.push_back(bench::Micros([&] {
      auto c = LoadDLS(bank, false);
      if (!c || c->Waves.Count() != kWaves) state.SkipWithError("the bank did not load");
      benchmark::DoNotOptimize(c);
    }));
  };
  bool smallFirst = true;
  for (auto _ : state) {
    if (smallFirst) {
      load(small, smallUs);
      load(large, largeUs);
    } else {
      load(large, largeUs);
      load(small, smallUs);
    }
    smallFirst = !smallFirst;
  }
  auto median = [](std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    return us.empty() ? 0.0 : us[us.size() / 2];
  };
  const double s = median(smallUs), l = median(largeUs);
  state.counters["p50_1k_ms"] = s / 1000.0;
  state.counters["p50_100k_ms"] = l / 1000.0;
  state.counters["ratio"] = s > 0 ? l / s : 0.0;
}
BENCHMARK(BM_LoadDLSInterleaved)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadDLSSummary(benchmark::State& state) {
  const fs::path& bank = Banks().Bank(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto s = LoadDLSSummary(bank);
    if (!s || s->Count() != kInstruments) state.SkipWithError("the summary did not load");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_LoadDLSSummary)->Arg(1024)->Arg(102400)->Unit(benchmark::kMillisecond);

void BM_SaveDLSToMemory(benchmark::State& state) {
  const fs::path& bank = Banks().Bank(static_cast<uint32_t>(state.range(0)));
  auto c = LoadDLS(bank, false);
  int64_t bytes = 0;
  for (auto _ : state) {
    TMemoryStream out;
    SaveDLS(*c, out);
    bytes += out.Size();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SaveDLSToMemory)->Arg(1024)->Arg(102400)->Unit(benchmark::kMillisecond);

}  // namespace
