#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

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

// A job that leaves the lock between steps lets a waiting thread in before
// it takes the lock again.
TEST(SyncThreads, LetWaitersInHandsTheLockToTheWaitingThreadFirst) {
  TCriticalSection cs;
  std::atomic<int> turns{0};
  int waiterTurn = 0, ownTurn = 0;
  cs.Enter();
  std::thread waiter([&] {
    TLockGuard g(cs);
    waiterTurn = ++turns;
  });
  while (!cs.HasWaiters()) std::this_thread::yield();
  cs.Leave();
  cs.LetWaitersIn(60'000'000);  // the bound only stops a hang
  EXPECT_FALSE(cs.HasWaiters());
  {
    TLockGuard g(cs);
    ownTurn = ++turns;
  }
  waiter.join();
  EXPECT_EQ(waiterTurn, 1);
  EXPECT_EQ(ownTurn, 2);
}

TEST(Sync, WakeupSetOnAnotherThreadWakesTheWaiterAndClearRearmsIt) {
  TWakeup w;
  EXPECT_FALSE(w.Wait(0));
  std::thread setter([&] {
    std::this_thread::sleep_for(5ms);
    w.Set();
    w.Set();  // a second Set before the Clear is one wake-up
  });
  EXPECT_TRUE(w.Wait(5000));
  setter.join();
  pollfd p{w.Fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1) << "the descriptor is readable while set";
  EXPECT_TRUE(w.Clear());
  EXPECT_FALSE(w.IsSet());
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_FALSE(w.Clear());
  w.Set();
  EXPECT_TRUE(w.Wait(0));
}

TEST(Sync, ThreadPriorityOneStepBelowNormalIsNicePlusOne) {
  std::thread t([] {
    ASSERT_TRUE(SetCurrentThreadPriority(TThreadPriority::Lower));
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), 1);
    // The raised steps need the system's permission; without it the thread
    // stays as it is.
    if (!SetCurrentThreadPriority(TThreadPriority::Higher))
      EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), 1);
  });
  t.join();
}
