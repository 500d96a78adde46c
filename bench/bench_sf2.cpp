// SoundFont 2 import: read, convert and write as a DLS image to memory for
// Debian's TimGM6mb (6 MB) and sf_GMbank (4 MB) banks. Bytes per second
// count the bank file; copying the samples should dominate the time, not
// the hydra work.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "instruments/DLSFiles.h"
#include "instruments/SF2FontReader.h"
#include "platform/Streams.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

void ImportBank(benchmark::State& state, const fs::path& bank) {
  std::error_code ec;
  const auto size = fs::file_size(bank, ec);
  if (ec) {
    state.SkipWithError(("missing " + bank.string()).c_str());
    return;
  }
  for (auto _ : state) {
    auto s = ReadSF2File(bank);
    auto c = ConvertSF2ToDLS(*s);
    TMemoryStream out;
    SaveDLS(*c, out);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_ImportTimGM6mb(benchmark::State& state) { ImportBank(state, "/usr/share/sounds/sf2/TimGM6mb.sf2"); }
void BM_ImportSfGMbank(benchmark::State& state) { ImportBank(state, "/usr/share/sounds/sf2/sf_GMbank.sf2"); }

}  // namespace

BENCHMARK(BM_ImportTimGM6mb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportSfGMbank)->Unit(benchmark::kMillisecond)->UseRealTime();
