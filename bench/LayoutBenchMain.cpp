// The main routine of the score-drawing benchmarks: Google Benchmark's,
// with the drawing set-up taken down before the program's static objects
// are destroyed.
#include <benchmark/benchmark.h>

#include "LayoutBench.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quor::bench::TearDownLayout();
  return 0;
}
