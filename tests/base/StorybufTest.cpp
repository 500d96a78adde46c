#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/BigSet.h"
#include "base/Storybuf.h"

using namespace quor;

namespace {
// What a reader received of one sender against what the sender had
// accepted, both as (pair, value): for each pair an in-order part of the
// accepted values that ends with the last one (a value put while the lane
// was full may be replaced by a later one of its pair, never by an older).
void ExpectEachPairInOrderToItsLast(const std::vector<std::pair<uint32_t, int32_t>>& accepted,
                                    const std::vector<std::pair<uint32_t, int32_t>>& received) {
  std::map<uint32_t, std::vector<int32_t>> put, got;
  for (const auto& [pair, value] : accepted) put[pair].push_back(value);
  for (const auto& [pair, value] : received) got[pair].push_back(value);
  ASSERT_EQ(got.size(), put.size());
  for (const auto& [pair, values] : put) {
    const std::vector<int32_t>& in = got[pair];
    ASSERT_FALSE(in.empty()) << pair;
    EXPECT_EQ(in.back(), values.back()) << "pair " << pair << " ends at a stale value";
    size_t at = 0;
    for (int32_t v : in) {
      while (at < values.size() && values[at] != v) ++at;
      ASSERT_LT(at, values.size()) << "pair " << pair << ": " << v << " arrives out of order or was never put";
      ++at;
    }
  }
}
}  // namespace

TEST(Storybuf, HoldsAtMost999EntriesInOrder) {
  TStorybuf buf;
  TStoryEntry e{1, 2, 3};
  EXPECT_FALSE(buf.Get(e));
  EXPECT_EQ(e.Target, 1);
  EXPECT_EQ(e.Param, 2);
  EXPECT_EQ(e.Value, 3);

  for (int i = 0; i < 999; ++i) ASSERT_TRUE(buf.Put(static_cast<uint16_t>(i), 3 * 256 + 7, i * 10));
  // The ring is full: the next entry waits behind the 999.
  EXPECT_TRUE(buf.Put(9999, 0, -1));
  for (int i = 0; i < 999; ++i) {
    ASSERT_TRUE(buf.Get(e));
    EXPECT_EQ(e.Target, i);
    EXPECT_EQ(e.Value, i * 10);
  }
  ASSERT_TRUE(buf.Get(e));
  EXPECT_EQ(e.Target, 9999);
  EXPECT_EQ(e.Value, -1);
  EXPECT_FALSE(buf.Get(e));
  EXPECT_TRUE(buf.Empty());
}

// While the ring is full each target and param keeps its latest value,
// which comes after the entries put before it and is never followed by an
// older one of its pair; a pair beyond those a full lane keeps is refused.
TEST(Storybuf, AFullRingKeepsTheLatestValueOfEachPair) {
  TStorybuf buf;
  std::vector<std::pair<uint32_t, int32_t>> accepted, received;
  auto put = [&](uint16_t target, int16_t param, int32_t value) {
    const bool kept = buf.Put(target, param, value);
    if (kept) accepted.emplace_back(uint32_t{target} << 16 | uint16_t(param), value);
    return kept;
  };
  auto take = [&](int n) {
    TStoryEntry e;
    for (int i = 0; i < n && buf.Get(e); ++i) received.emplace_back(uint32_t{e.Target} << 16 | uint16_t(e.Param), e.Value);
  };
  int32_t value = 0;
  for (int i = 0; i < 999; ++i) ASSERT_TRUE(put(static_cast<uint16_t>(i % 64), 0x0307, value++));
  // Three rounds of a volume and a pan for each of 64 strips into the full
  // ring, then a few taken, more put (some into the ring again), the rest.
  for (int round = 0; round < 3; ++round)
    for (uint16_t t = 0; t < 64; ++t) {
      ASSERT_TRUE(put(t, 0x0307, value++));
      ASSERT_TRUE(put(t, 0x030A, value++));
    }
  take(500);
  for (uint16_t t = 0; t < 64; t += 3) ASSERT_TRUE(put(t, 0x0307, value++));
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(put(1000, 1, value++));
  for (uint16_t t = 0; t < 64; t += 5) ASSERT_TRUE(put(t, 0x030A, value++));
  take(1 << 20);
  EXPECT_TRUE(buf.Empty());
  ASSERT_NO_FATAL_FAILURE(ExpectEachPairInOrderToItsLast(accepted, received));

  // The pairs a full lane keeps are bounded.
  for (int i = 0; i < 999; ++i) ASSERT_TRUE(buf.Put(0, 0, i));
  for (int p = 0; p < TStorybuf::kLatestPairs - 1; ++p) ASSERT_TRUE(buf.Put(1, static_cast<int16_t>(p), p)) << p;
  EXPECT_TRUE(buf.Put(0, 0, 999));
  EXPECT_FALSE(buf.Put(2, 0, 0));
  buf.Reset();
  TStoryEntry e;
  EXPECT_FALSE(buf.Get(e));
  EXPECT_TRUE(buf.Empty());
}

TEST(Storybuf, IndexesWrapWithoutLosingEntries) {
  TStorybuf buf;
  TStoryEntry e;
  int32_t next = 0, expected = 0;
  // Keep about 600 entries in the ring so that both indexes wrap several times.
  for (int round = 0; round < 10; ++round) {
    while (next < expected + 600) ASSERT_TRUE(buf.Put(0, int16_t(-32768), next++));
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(buf.Get(e));
      ASSERT_EQ(e.Value, expected++);
      EXPECT_EQ(e.Param, -32768);
    }
  }
  buf.Reset();
  EXPECT_FALSE(buf.Get(e));
}

TEST(StorybufThreads, EveryAcceptedPutArrivesOnceInOrder) {
  TStorybuf buf;
  std::vector<std::pair<uint32_t, int32_t>> accepted, received;
  std::atomic<bool> done{false};
  constexpr int32_t kPuts = 200000;

  std::thread producer([&] {
    for (int32_t v = 0; v < kPuts; ++v)
      if (buf.Put(static_cast<uint16_t>(v & 0xFFFF), 7, v)) accepted.emplace_back(v & 0xFFFF, v);
    done = true;
  });
  std::thread consumer([&] {
    TStoryEntry e;
    for (;;) {
      bool finished = done.load();
      if (buf.Get(e)) {
        EXPECT_EQ(e.Target, e.Value & 0xFFFF);
        received.emplace_back(e.Target, e.Value);
      } else if (finished) {
        break;
      } else {
        std::this_thread::yield();
      }
    }
  });
  producer.join();
  consumer.join();
  ExpectEachPairInOrderToItsLast(accepted, received);
  EXPECT_FALSE(accepted.empty());
}

// The player's volumes and pans of 64 strips, 512,000 of them, put faster
// than a reader that rests now and then takes them: none is refused, and
// each pair's last value is the last the reader gets of it.
TEST(StorybufThreads, AReaderFallingBehindEndsAtEachPairsLastValue) {
  TStorybuf buf;
  std::vector<std::pair<uint32_t, int32_t>> accepted, received;
  accepted.reserve(512000);
  std::atomic<bool> done{false};
  int32_t refused = 0;
  std::thread producer([&] {
    for (int32_t v = 0; v < 512000; ++v) {
      const auto target = static_cast<uint16_t>((v >> 1) & 63);
      const int16_t param = v & 1 ? 0x030A : 0x0307;
      if (buf.Put(target, param, v)) accepted.emplace_back(uint32_t{target} << 16 | uint16_t(param), v);
      else ++refused;
    }
    done = true;
  });
  TStoryEntry e;
  for (int64_t n = 0;; ++n) {
    const bool finished = done.load();
    if (buf.Get(e)) {
      received.emplace_back(uint32_t{e.Target} << 16 | uint16_t(e.Param), e.Value);
      if (n % 256 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    } else if (finished) {
      break;
    }
  }
  producer.join();
  EXPECT_EQ(refused, 0);
  EXPECT_LT(received.size(), accepted.size()) << "the reader never fell behind: nothing was put into a full ring";
  ExpectEachPairInOrderToItsLast(accepted, received);
}

TEST(Storybuf, AFullLaneHoldsBackOnlyItsOwnSender) {
  TStorybuf buf;
  for (int i = 0; i < 999; ++i) ASSERT_TRUE(buf.Put(1, 0, i));
  EXPECT_TRUE(buf.Put(1, 0, 999));
  bool other = false;
  std::thread([&] { other = buf.Put(2, 0, 5000); }).join();
  EXPECT_TRUE(other);
  std::vector<int32_t> mine;
  int32_t others = 0;
  TStoryEntry e;
  while (buf.Get(e)) {
    if (e.Target == 1) mine.push_back(e.Value);
    else others += e.Value == 5000;
  }
  ASSERT_EQ(mine.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(mine[static_cast<size_t>(i)], i);
  EXPECT_EQ(others, 1);
  EXPECT_TRUE(buf.Empty());
}

// More senders than private lanes: seven get one each, the rest share the
// last; every sender's accepted entries arrive in its order, its last one last, while
// the reader takes them, and the lanes are free again once the senders end.
TEST(StorybufThreads, EverySendersEntriesArriveInItsOrderBesideTheOthers) {
  TStorybuf buf;
  constexpr int kSenders = TStorybuf::kLanes + 2;
  constexpr int32_t kPuts = 20000;
  std::vector<std::vector<int32_t>> accepted(kSenders);
  std::map<uint16_t, std::vector<int32_t>> received;
  std::mutex lock;
  std::condition_variable cv;
  int started = 0;
  bool go = false;
  std::atomic<int> running{kSenders};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      const auto target = static_cast<uint16_t>(s);
      if (buf.Put(target, 0, 0)) accepted[s].push_back(0);
      {
        std::unique_lock guard(lock);
        ++started;
        cv.notify_all();
        cv.wait(guard, [&] { return go; });
      }
      for (int32_t v = 1; v < kPuts; ++v)
        if (buf.Put(target, 0, v)) accepted[s].push_back(v);
      running.fetch_sub(1);
    });
  std::thread reader([&] {
    TStoryEntry e;
    for (;;) {
      const bool finished = running.load() == 0;
      if (buf.Get(e)) received[e.Target].push_back(e.Value);
      else if (finished) break;
      else std::this_thread::yield();
    }
  });
  {
    std::unique_lock guard(lock);
    cv.wait(guard, [&] { return started == kSenders; });
    EXPECT_EQ(buf.LanesInUse(), TStorybuf::kLanes - 1);
    go = true;
    cv.notify_all();
  }
  for (std::thread& t : senders) t.join();
  reader.join();
  for (int s = 0; s < kSenders; ++s) {
    EXPECT_FALSE(accepted[s].empty()) << s;
    std::vector<std::pair<uint32_t, int32_t>> put, got;
    for (int32_t v : accepted[s]) put.emplace_back(s, v);
    for (int32_t v : received[static_cast<uint16_t>(s)]) got.emplace_back(s, v);
    ExpectEachPairInOrderToItsLast(put, got);
  }
  EXPECT_EQ(buf.LanesInUse(), 0);
}

// A sender that outlives the ring it used frees nothing of it when it ends,
// and puts into a later ring at the same address arrive there.
TEST(StorybufThreads, ASenderOutlivingItsRingEndsCleanly) {
  auto buf = std::make_unique<TStorybuf>();
  std::mutex lock;
  std::condition_variable cv;
  int step = 0;
  TStorybuf* next = nullptr;
  bool putNext = false;
  std::thread sender([&] {
    buf->Put(1, 0, 1);
    std::unique_lock guard(lock);
    step = 1;
    cv.notify_all();
    cv.wait(guard, [&] { return step == 2; });
    putNext = next->Put(2, 0, 2);
  });
  {
    std::unique_lock guard(lock);
    cv.wait(guard, [&] { return step == 1; });
    buf.reset();
    buf = std::make_unique<TStorybuf>();
    next = buf.get();
    step = 2;
    cv.notify_all();
  }
  sender.join();
  EXPECT_TRUE(putNext);
  TStoryEntry e;
  ASSERT_TRUE(buf->Get(e));
  EXPECT_EQ(e.Value, 2);
  EXPECT_FALSE(buf->Get(e));
  EXPECT_EQ(buf->LanesInUse(), 0);
}

// The locked set cannot be handed on as a plain, unlocked set.
static_assert(!std::is_convertible_v<TLockAccessBigSet&, TBigSet&>);
static_assert(!std::is_convertible_v<TLockAccessBigSet*, TBigSet*>);
static_assert(!std::is_base_of_v<TBigSet, TLockAccessBigSet>);

TEST(LockAccessBigSetThreads, PlayerAsksWhileTheMixerRebuilds) {
  // The main thread rebuilds the muted set (ZeroAll, then Include) while the
  // player thread asks for every channel; it only ever sees channels the
  // rebuilds include.
  TLockAccessBigSet muted(100);
  std::atomic<bool> done{false};
  std::thread player([&] {
    while (!done) {
      for (int32_t ch = 0; ch < 100; ++ch)
        if (muted.Contains(ch)) EXPECT_TRUE(ch == 10 || ch == 50 || ch == 90) << ch;
      // The walk the song's initial state makes over the muted channels.
      for (int32_t ch = -1; muted.Next(ch) >= 0;) EXPECT_TRUE(ch == 10 || ch == 50 || ch == 90) << ch;
    }
  });
  for (int round = 0; round < 2000; ++round) {
    muted.ZeroAll();
    muted.Include(10);
    if (round % 2) muted.Include(50);
    muted.Include(90);
  }
  muted.Clear();
  muted.Include(10);
  done = true;
  player.join();
  EXPECT_EQ(muted.First(), 10);
}
