// Fixed-size records carved from large slabs: a song holds millions of notes
// and events of one size each, which one heap call apiece makes slow to
// build and to free (and spreads over more memory). Each thread keeps a
// free list of its own in front of a shared one, so taking and giving back
// a record costs a few instructions; records given back on another thread
// than the one that took them are fine. The slabs are kept for the
// program's life: freed records serve the next song.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>


namespace quor {

// Whether the song's records come from pools. Sanitizer builds take every
// record from the heap instead, so that a use of a freed record is found
// (a pool hands a freed slot straight to the next record).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kPooledRecords = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kPooledRecords = false;
#else
inline constexpr bool kPooledRecords = true;
#endif
#else
inline constexpr bool kPooledRecords = true;
#endif

namespace pool_detail {

// A free slot. The shared lists keep chains of them: a chain's first slot
// also holds the next chain and its own chain's length.
struct TFreeSlot {
  TFreeSlot* Next;
  TFreeSlot* NextChain;
  uint32_t ChainCount;
};

// A chain of free slots and its length.
struct TChain {
  TFreeSlot* Head = nullptr;
  uint32_t Count = 0;
};

// What all threads share for one record size: chains of free slots and the
// slab being carved. Never destroyed (records are freed during exit too).
class TSharedSlots {
 public:
  TSharedSlots(size_t slotSize, size_t slabBytes) : slotSize_(slotSize), slabBytes_(slabBytes) {}
  // Up to want slots (at least one); throws std::bad_alloc without memory.
  TChain Take(uint32_t want);
  void Give(TChain chain) noexcept;
  // Makes sure the shared lists hold slots free slots, carving new slabs
  // into chains of chainLength on the calling thread: their pages are
  // touched then, not by whoever takes them. Throws std::bad_alloc without
  // memory (what was carved stays).
  void Reserve(size_t slots, uint32_t chainLength);
  // Slabs made so far and free slots held here (not in threads' lists).
  size_t Slabs();
  size_t FreeSlots();

 private:
  // Links n slots laid side by side from first into one list (touching
  // their pages); answers its head.
  TFreeSlot* Link(char* first, uint32_t n) const;

  std::mutex mutex_;
  TFreeSlot* chains_ = nullptr;
  std::vector<void*> slabs_;  // kept reachable: the memory stays in use
  size_t chained_ = 0;    // slots in chains_
  char* carve_ = nullptr;
  size_t carveLeft_ = 0;  // slots left in the slab being carved
  const size_t slotSize_, slabBytes_;
};

}  // namespace pool_detail

// One pool per record size and alignment. Allocate and Release are the
// class-level operator new and delete of the records that use it.
template <size_t Size, size_t Align>
class TRecordPool {
  static_assert(Align <= alignof(std::max_align_t));
  // Every slot holds a free-list link while it is free.
  static constexpr size_t kAlign = Align < alignof(pool_detail::TFreeSlot) ? alignof(pool_detail::TFreeSlot) : Align;
  static constexpr size_t kMin = sizeof(pool_detail::TFreeSlot);
  static constexpr size_t kSlot = ((Size < kMin ? kMin : Size) + kAlign - 1) / kAlign * kAlign;
  // A thread hands slots back to the shared lists in chains of kBatch, once
  // it holds twice as many, and takes them in chains of kBatch.
  static constexpr uint32_t kBatch = 512;

 public:
  static constexpr size_t kSlotSize = kSlot;

  static void* Allocate() {
    TCache& c = cache_;
    if (pool_detail::TFreeSlot* s = c.Free.Head) {
      c.Free.Head = s->Next;
      --c.Free.Count;
      // The next record's slot is fetched (to be written) while this one is
      // filled: a song's records are made one after another, and a slot
      // freed long ago is no longer in the cache.
      __builtin_prefetch(c.Free.Head, 1);
      return s;
    }
    return AllocateSlow();
  }

  static void Release(void* p) noexcept {
    if (!p) return;
    TCache& c = cache_;
    if (c.Dead) return Shared().Give({static_cast<pool_detail::TFreeSlot*>(p), 1});
    auto* s = static_cast<pool_detail::TFreeSlot*>(p);
    s->Next = c.Free.Head;
    c.Free.Head = s;
    if (++c.Free.Count >= 2 * kBatch) GiveBatch(c);
  }

  // Grows the pool ahead of need until it holds records free slots (see
  // TSharedSlots::Reserve): a thread with time to spare takes the cost of
  // fresh memory off whoever makes that many records next.
  static void Reserve(size_t records) { Shared().Reserve(records, kBatch); }

  // For tests: slabs made and free slots held by the shared lists and by
  // this thread.
  static size_t Slabs() { return Shared().Slabs(); }
  static size_t SharedFreeSlots() { return Shared().FreeSlots(); }
  static size_t ThreadFreeSlots() { return cache_.Free.Count; }

 private:
  struct TCache {
    pool_detail::TChain Free;
    bool Dead = false;        // the thread's lists are gone (it is ending)
    bool Registered = false;  // the thread's end gives its slots back
  };
  // Gives the thread's slots back when the thread ends.
  struct TThreadEnd {
    bool Armed = false;
    ~TThreadEnd() {
      if (!Armed) return;
      TCache& c = cache_;
      c.Dead = true;
      if (c.Free.Count) Shared().Give(std::exchange(c.Free, {}));
    }
  };

  static pool_detail::TSharedSlots& Shared() {
    // Leaked on purpose: records are still freed while statics are destroyed.
    static pool_detail::TSharedSlots* shared = new pool_detail::TSharedSlots(kSlot, 256 * 1024);
    return *shared;
  }

  static void Register(TCache& c) {
    if (c.Registered) return;
    c.Registered = true;
    threadEnd_.Armed = true;  // its first use registers its destructor
  }

  [[gnu::noinline]] static void* AllocateSlow() {
    TCache& c = cache_;
    if (c.Dead) return Shared().Take(1).Head;
    Register(c);
    c.Free = Shared().Take(kBatch);
    pool_detail::TFreeSlot* s = c.Free.Head;
    c.Free.Head = s->Next;
    --c.Free.Count;
    return s;
  }

  [[gnu::noinline]] static void GiveBatch(TCache& c) noexcept {
    Register(c);
    pool_detail::TChain batch{c.Free.Head, kBatch};
    pool_detail::TFreeSlot* last = c.Free.Head;
    for (uint32_t i = 1; i < kBatch; ++i) last = last->Next;
    c.Free.Head = last->Next;
    c.Free.Count -= kBatch;
    last->Next = nullptr;
    Shared().Give(batch);
  }

  static inline thread_local constinit TCache cache_{};
  static inline thread_local TThreadEnd threadEnd_{};
};

// Class-level operator new and delete of a record type through its pool
// (the heap in sanitizer builds).
template <class T>
struct TPooled {
  using Pool = TRecordPool<sizeof(T), alignof(T)>;
  static void* New(size_t size) {
    if constexpr (!kPooledRecords) return ::operator new(size);
    if (size != sizeof(T)) return ::operator new(size);  // a larger derived type
    return Pool::Allocate();
  }
  static void Delete(void* p, size_t size) noexcept {
    if constexpr (!kPooledRecords) return ::operator delete(p);
    if (size != sizeof(T)) return ::operator delete(p);
    Pool::Release(p);
  }
};

}  // namespace quor
