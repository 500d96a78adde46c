// Benchmarks that time a walk with the caches holding other data, as after
// an edit elsewhere: Evict() writes a buffer larger than the last-level
// cache (call it outside the timed part), so every size reads from memory.
#pragma once
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

class TColdCaches {
 public:
  void Evict() {
    std::memset(other_.data(), ++round_, other_.size());
    benchmark::ClobberMemory();
  }

 private:
  std::vector<char> other_ = std::vector<char>(64u << 20);
  char round_ = 0;
};
