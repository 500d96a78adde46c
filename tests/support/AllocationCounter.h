// Counts heap allocations made on the calling thread while counting is on.
// The test binary replaces the global operator new and delete for this.
#pragma once
#include <cstddef>

namespace quor::test {

class TAllocationCount {
 public:
  TAllocationCount();   // starts counting on this thread
  ~TAllocationCount();  // stops
  size_t Allocations() const;
  size_t Frees() const;
};

// Counts heap allocations on every thread that calls CountCurrentThread
// (a driver's thread, from inside its callback) while it lives.
class TSharedAllocationCount {
 public:
  TSharedAllocationCount();
  ~TSharedAllocationCount();
  static void CountCurrentThread();
  size_t Allocations() const;
};

}  // namespace quor::test
