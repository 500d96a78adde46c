#include "support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local bool tCounting = false;
thread_local size_t tAllocations = 0;
thread_local size_t tFrees = 0;
thread_local bool tShared = false;
std::atomic<bool> gSharedActive{false};
std::atomic<size_t> gSharedAllocations{0};

void* Allocate(std::size_t n, std::size_t align = 0) {
  if (tCounting) ++tAllocations;
  if (tShared && gSharedActive.load(std::memory_order_relaxed))
    gSharedAllocations.fetch_add(1, std::memory_order_relaxed);
  if (n == 0) n = 1;
  void* p;
  if (align > alignof(std::max_align_t))
    p = std::aligned_alloc(align, (n + align - 1) / align * align);
  else
    p = std::malloc(n);
  return p;
}

void Free(void* p) {
  if (!p) return;
  if (tCounting) ++tFrees;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = Allocate(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = Allocate(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace quor::test {

TAllocationCount::TAllocationCount() {
  tAllocations = 0;
  tFrees = 0;
  tCounting = true;
}
TAllocationCount::~TAllocationCount() { tCounting = false; }
size_t TAllocationCount::Allocations() const { return tAllocations; }
size_t TAllocationCount::Frees() const { return tFrees; }

TSharedAllocationCount::TSharedAllocationCount() {
  gSharedAllocations.store(0);
  gSharedActive.store(true);
}
TSharedAllocationCount::~TSharedAllocationCount() { gSharedActive.store(false); }
void TSharedAllocationCount::CountCurrentThread() { tShared = true; }
size_t TSharedAllocationCount::Allocations() const { return gSharedAllocations.load(); }

}  // namespace quor::test
