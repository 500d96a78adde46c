// The plug-in folder catalogue over 1,000 libraries (our test plug-ins
// copied under other names, 50 in each of 20 nested folders): the first scan,
// which probes every library (its cost per library is reported), and the
// refresh of the unchanged tree, which probes nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "instruments/PlugNamesAndPaths.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 20, kPerFolder = 50;

struct TTree {
  fs::path Root, Catalogue;
  std::vector<std::string> Top;
  TTree() {
    const fs::path plugins = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "testplugins";
    Root = fs::temp_directory_path() / ("quor-bench-plugins-" + std::to_string(::getpid()));
    fs::remove_all(Root);
    fs::path folder = Root / "plugins";
    const char* kinds[] = {"effect", "synth", "shell", "badmagic"};
    for (int f = 0; f < kFolders; ++f) {
      folder /= "level" + std::to_string(f);  // each folder inside the last
      fs::create_directories(folder);
      for (int i = 0; i < kPerFolder; ++i)
        fs::copy_file(plugins / (std::string(kinds[i % 4]) + ".so"),
                      folder / ("plug" + std::to_string(f) + "-" + std::to_string(i) + ".so"));
    }
    Top = {(Root / "plugins").string()};
    Catalogue = Root / "QuorPluginFolders.xml";
  }
  ~TTree() { fs::remove_all(Root); }
};

TTree& Tree() {
  static TTree tree;
  return tree;
}

void BM_FirstScan(benchmark::State& state) {
  TTree& t = Tree();
  double ms = 0;
  for (auto _ : state) {
    FreePluginCatalogue();
    fs::remove(t.Catalogue);
    const auto start = std::chrono::steady_clock::now();
    UpdatePluginFolders(t.Top, t.Catalogue);
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms_per_library"] = ms / static_cast<double>(state.iterations()) / (kFolders * kPerFolder);
}
BENCHMARK(BM_FirstScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnchangedRefresh(benchmark::State& state) {
  TTree& t = Tree();
  if (!PluginCatalogue()) UpdatePluginFolders(t.Top, t.Catalogue);
  for (auto _ : state) UpdatePluginFolders(t.Top, t.Catalogue);
}
BENCHMARK(BM_UnchangedRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quor
