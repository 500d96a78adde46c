#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/BigSet.h"
#include "base/Storybuf.h"

using namespace quor;

TEST(Storybuf, HoldsAtMost999EntriesInOrder) {
  TStorybuf buf;
  TStoryEntry e{1, 2, 3};
  EXPECT_FALSE(buf.Get(e));
  EXPECT_EQ(e.Target, 1);
  EXPECT_EQ(e.Param, 2);
  EXPECT_EQ(e.Value, 3);

  for (int i = 0; i < 999; ++i) ASSERT_TRUE(buf.Put(static_cast<uint16_t>(i), 3 * 256 + 7, i * 10));
  EXPECT_FALSE(buf.Put(9999, 0, -1));
  for (int i = 0; i < 999; ++i) {
    ASSERT_TRUE(buf.Get(e));
    EXPECT_EQ(e.Target, i);
    EXPECT_EQ(e.Value, i * 10);
  }
  EXPECT_FALSE(buf.Get(e));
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
  std::vector<int32_t> accepted, received;
  std::atomic<bool> done{false};
  constexpr int32_t kPuts = 200000;

  std::thread producer([&] {
    for (int32_t v = 0; v < kPuts; ++v)
      if (buf.Put(static_cast<uint16_t>(v & 0xFFFF), 7, v)) accepted.push_back(v);
    done = true;
  });
  std::thread consumer([&] {
    TStoryEntry e;
    for (;;) {
      bool finished = done.load();
      if (buf.Get(e)) {
        EXPECT_EQ(e.Target, e.Value & 0xFFFF);
        received.push_back(e.Value);
      } else if (finished) {
        break;
      } else {
        std::this_thread::yield();
      }
    }
  });
  producer.join();
  consumer.join();
  EXPECT_EQ(received, accepted);
  EXPECT_FALSE(accepted.empty());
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
