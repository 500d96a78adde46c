// Timing helpers of the benchmarks that keep their own samples: one call
// timed in microseconds, the median and 99th percentile as counters, and
// figures printed against their goals.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace quor::bench {

inline void Spread(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

struct TGoal {
  const char* Name;
  double Value;
  double Below;  // the goal: Value < Below
};

// Each figure as counters name and name_goal, and in the label as
// "name 0.13 < 1 met" (or MISSED).
inline void AgainstGoals(benchmark::State& state, std::initializer_list<TGoal> goals) {
  std::string label;
  for (const TGoal& g : goals) {
    state.counters[g.Name] = g.Value;
    state.counters[std::string(g.Name) + "_goal"] = g.Below;
    char text[160];
    std::snprintf(text, sizeof text, "%s%s %.4g < %.4g %s", label.empty() ? "" : "; ", g.Name, g.Value, g.Below,
                  g.Value < g.Below ? "met" : "MISSED");
    label += text;
  }
  state.SetLabel(label);
}

template <class F>
double Micros(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace quor::bench
