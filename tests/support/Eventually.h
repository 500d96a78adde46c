// Waits (polling every millisecond) until a condition holds; false when it
// still does not after the time limit. For results another thread delivers.
#pragma once
#include <chrono>
#include <thread>

namespace quor::test {

template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quor::test
