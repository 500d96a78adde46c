#include "platform/ScratchMemory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace quor {

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

// From one large page on; below, the heap's reuse of freed blocks serves
// better.
bool Large(size_t bytes) { return bytes >= kLargePage; }

size_t Rounded(size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }

}  // namespace

void* AllocateScratch(size_t bytes) {
  if (!Large(bytes)) return ::operator new(bytes);
  if (bytes > static_cast<size_t>(-1) - kLargePage) throw std::bad_alloc();
  void* p = std::aligned_alloc(kLargePage, Rounded(bytes));
  if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(p, Rounded(bytes), MADV_HUGEPAGE);  // a hint: refused, the pages are ordinary ones
#endif
  return p;
}

void FreeScratch(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (!Large(bytes)) {
    ::operator delete(p);
    return;
  }
  std::free(p);
}

}  // namespace quor
