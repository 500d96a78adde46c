#include "base/RecordPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace quor {
namespace {

// Sizes no record of the program uses, so each test sees its own pool.
using TOnePool = TRecordPool<200, 16>;
using TThreadPool = TRecordPool<72, 8>;
using TReservedPool = TRecordPool<136, 8>;

// Live records never overlap: each is filled with its own byte and checked
// after all are made.
template <class Pool>
void ExpectDistinctAndIntact(const std::vector<void*>& live) {
  for (size_t i = 0; i < live.size(); ++i) std::memset(live[i], static_cast<int>(i & 0xFF), Pool::kSlotSize);
  for (size_t i = 0; i < live.size(); ++i) {
    const auto* p = static_cast<const uint8_t*>(live[i]);
    ASSERT_TRUE(std::all_of(p, p + Pool::kSlotSize, [&](uint8_t b) { return b == (i & 0xFF); })) << "record " << i;
  }
}

TEST(RecordPool, RecordsAreDistinctAlignedAndFreedSlotsServeTheNextOnes) {
  std::vector<void*> live;
  for (int i = 0; i < 5000; ++i) live.push_back(TOnePool::Allocate());
  for (void* p : live) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(std::set<void*>(live.begin(), live.end()).size(), live.size());
  ExpectDistinctAndIntact<TOnePool>(live);
  const size_t slabs = TOnePool::Slabs();
  EXPECT_GE(slabs * (256 * 1024 / TOnePool::kSlotSize), live.size());

  // Freed in another order than made, then made again: no new memory.
  std::reverse(live.begin(), live.begin() + 2500);
  for (void* p : live) TOnePool::Release(p);
  live.clear();
  for (int i = 0; i < 5000; ++i) live.push_back(TOnePool::Allocate());
  EXPECT_EQ(TOnePool::Slabs(), slabs);
  ExpectDistinctAndIntact<TOnePool>(live);
  for (void* p : live) TOnePool::Release(p);
  TOnePool::Release(nullptr);
}

// Grown ahead on one thread, the pool serves as many records on another
// with no new slab; a reserve it already holds makes none either.
TEST(RecordPoolThreads, AReserveMadeOnOneThreadServesTheRecordsMadeOnAnother) {
  constexpr size_t kRecords = 20000;
  std::thread([] { TReservedPool::Reserve(kRecords); }).join();
  const size_t slabs = TReservedPool::Slabs();
  EXPECT_GE(TReservedPool::SharedFreeSlots(), kRecords);
  TReservedPool::Reserve(kRecords / 2);
  EXPECT_EQ(TReservedPool::Slabs(), slabs);

  std::vector<void*> live;
  std::thread([&] {
    for (size_t i = 0; i < kRecords; ++i) live.push_back(TReservedPool::Allocate());
  }).join();
  EXPECT_EQ(TReservedPool::Slabs(), slabs);
  EXPECT_EQ(std::set<void*>(live.begin(), live.end()).size(), kRecords);
  ExpectDistinctAndIntact<TReservedPool>(live);

  // With those records live, the same reserve grows the pool again.
  TReservedPool::Reserve(kRecords);
  EXPECT_GT(TReservedPool::Slabs(), slabs);
  EXPECT_GE(TReservedPool::SharedFreeSlots(), kRecords);

  // A reserve while another thread makes and frees records of its own.
  std::atomic<bool> overlap{false};
  std::thread other([&] {
    std::vector<void*> v;
    for (int i = 0; i < 30000; ++i) v.push_back(TReservedPool::Allocate());
    if (std::set<void*>(v.begin(), v.end()).size() != v.size()) overlap = true;
    for (void* p : v) TReservedPool::Release(p);
  });
  TReservedPool::Reserve(3 * kRecords);
  other.join();
  EXPECT_FALSE(overlap);
  for (void* p : live) TReservedPool::Release(p);
}

// Records made on one thread and freed on another, while a third makes and
// frees its own; the threads' free lists go back to the shared ones when
// they end, and the slots serve whoever asks next.
TEST(RecordPoolThreads, RecordsCrossThreadsAndEndingThreadsGiveTheirSlotsBack) {
  constexpr int kRounds = 40, kPerRound = 3000;
  std::vector<std::vector<void*>> handed(kRounds);
  std::atomic<int> ready{0};
  std::atomic<bool> overlap{false};
  std::thread maker([&] {
    for (int r = 0; r < kRounds; ++r) {
      std::vector<void*> v;
      for (int i = 0; i < kPerRound; ++i) {
        void* p = TThreadPool::Allocate();
        std::memset(p, r & 0xFF, TThreadPool::kSlotSize);
        v.push_back(p);
      }
      handed[static_cast<size_t>(r)] = std::move(v);
      ready.store(r + 1, std::memory_order_release);
    }
  });
  std::thread freer([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (ready.load(std::memory_order_acquire) <= r) std::this_thread::yield();
      for (void* p : handed[static_cast<size_t>(r)]) {
        if (static_cast<uint8_t*>(p)[TThreadPool::kSlotSize - 1] != (r & 0xFF)) overlap = true;
        TThreadPool::Release(p);
      }
    }
  });
  std::thread own([&] {
    for (int r = 0; r < kRounds; ++r) {
      std::vector<void*> v;
      for (int i = 0; i < 700; ++i) v.push_back(TThreadPool::Allocate());
      if (std::set<void*>(v.begin(), v.end()).size() != v.size()) overlap = true;
      for (void* p : v) TThreadPool::Release(p);
    }
  });
  maker.join();
  freer.join();
  own.join();
  EXPECT_FALSE(overlap);

  // Every slot is free again and none was lost with the threads: taking as
  // many as the slabs hold makes no new slab.
  const size_t slabs = TThreadPool::Slabs();
  const size_t carved = slabs * (256 * 1024 / TThreadPool::kSlotSize);
  EXPECT_GT(TThreadPool::SharedFreeSlots(), 0u);
  std::vector<void*> all;
  for (size_t i = 0; i < carved; ++i) all.push_back(TThreadPool::Allocate());
  EXPECT_EQ(TThreadPool::Slabs(), slabs);
  EXPECT_EQ(std::set<void*>(all.begin(), all.end()).size(), carved);
  for (void* p : all) TThreadPool::Release(p);
}

}  // namespace
}  // namespace quor
