// Memory for large scratch arrays that live for one operation (a file
// import's lists of millions of entries): taken in large pages where the
// system offers them, so that first touching it costs one fault per 2 MB
// instead of one per 4 kB. Small requests go to the ordinary heap.
#pragma once
#include <cstddef>
#include <new>

namespace quor {

// Throws std::bad_alloc without memory.
void* AllocateScratch(size_t bytes);
void FreeScratch(void* p, size_t bytes) noexcept;

template <class T>
struct TScratchAllocator {
  using value_type = T;
  TScratchAllocator() = default;
  template <class U>
  TScratchAllocator(const TScratchAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateScratch(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreeScratch(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TScratchAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace quor
