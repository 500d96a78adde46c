// How a cost grows with the song: a small and a large case timed in turn
// within one benchmark, so that a change of the machine's load falls on
// both alike, and the ratio of their medians printed against its goal.
// Each case is timed in the CPU time of the thread that runs it.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace quor::bench {

// Seconds of this thread's CPU time the call takes: on a loaded machine
// the time the thread waits for a core falls on neither case (its waits
// for memory do count).
inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
template <class F>
double SecondsOf(F&& f) {
  const double t0 = ThreadSeconds();
  f();
  return ThreadSeconds() - t0;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Small and Large each run one measurement and return its seconds (set-up
// they need untimed they do outside the time they return). Counters:
// small_ms and large_ms (medians), growth (their ratio) and growth_goal;
// the label reads "growth 9.8 <= 11 met" (or MISSED). Use with
// UseManualTime: an iteration's time is both measurements'.
template <class Small, class Large>
void GrowthAgainstGoal(benchmark::State& state, double goal, Small&& small, Large&& large) {
  std::vector<double> s, l;
  for (auto _ : state) {
    s.push_back(small());
    l.push_back(large());
    state.SetIterationTime(s.back() + l.back());
  }
  const double ms = Median(s) * 1e3, ml = Median(l) * 1e3;
  const double growth = ms > 0 ? ml / ms : 0;
  state.counters["small_ms"] = ms;
  state.counters["large_ms"] = ml;
  state.counters["growth"] = growth;
  state.counters["growth_goal"] = goal;
  char text[96];
  std::snprintf(text, sizeof text, "growth %.3g <= %.3g %s", growth, goal, growth <= goal ? "met" : "MISSED");
  state.SetLabel(text);
}

}  // namespace quor::bench
