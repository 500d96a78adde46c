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

}  // namespace quor::test
