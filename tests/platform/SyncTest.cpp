#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Sync.h"

using namespace quor;
using namespace std::chrono_literals;

TEST(Sync, AutoResetReleasesOnceManualStaysSet) {
  TEvent autoEv(false, true), manual(true, true);
  EXPECT_TRUE(autoEv.Wait(0));
  EXPECT_FALSE(autoEv.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
}

TEST(Sync, WaitForEventsAnswersFirstSetInOrderOrTimeout) {
  TEvent a, b(true), c;
  EXPECT_EQ(WaitForEvents({&a, &b, &c}, 10), kWaitTimeout);
  c.Set();
  b.Set();
  EXPECT_EQ(WaitForEvents({&a, &b, &c}, 0), 1);  // b is manual: stays set
  EXPECT_EQ(WaitForEvents({&a, &b, &c}, 0), 1);
  b.Reset();
  EXPECT_EQ(WaitForEvents({&a, &b, &c}, 0), 2);  // c is auto: consumed
  EXPECT_EQ(WaitForEvents({&a, &b, &c}, 0), kWaitTimeout);
}

TEST(Sync, CriticalSectionIsReentrant) {
  TCriticalSection cs;
  TLockGuard g1(cs);
  TLockGuard g2(cs);
  SUCCEED();
}

TEST(SyncThreads, WaitForEventsWakesOnSetFromAnotherThread) {
  TEvent quit, work;
  std::atomic<int> handled{0};
  std::thread t([&] {
    for (;;) {
      int r = WaitForEvents({&quit, &work}, 5000);
      if (r == 0 || r == kWaitTimeout) break;
      handled.fetch_add(1);
    }
  });
  for (int i = 0; i < 50; ++i) {
    work.Set();
    while (work.IsSet()) std::this_thread::yield();
  }
  quit.Set();
  t.join();
  EXPECT_EQ(handled.load(), 50);
}

TEST(SyncThreads, LockExcludesOtherThreads) {
  TCriticalSection cs;
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      TLockGuard g(cs);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 20000);
}
