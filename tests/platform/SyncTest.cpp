#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <chrono>
#include <thread>

#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// Where the system refuses real-time scheduling (a filter makes the call
// fail as it fails without the right to it), the raised steps take the
// lowest nice value below 0 they may, and answer false, leaving the thread
// as it is, when even that is refused. Run in child processes, whose
// rights can be taken away.
static int InChildWithoutRealTime(bool alsoWithoutNice, int (*check)()) {
  const pid_t child = fork();
  if (child == 0) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sched_setscheduler, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(code)), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
      _exit(77);
    if (alsoWithoutNice) {
      __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct caps[2]{};
      if (syscall(SYS_capget, &head, caps) != 0) _exit(77);
      caps[0].effective &= ~(1u << CAP_SYS_NICE);
      caps[0].permitted &= ~(1u << CAP_SYS_NICE);
      if (syscall(SYS_capset, &head, caps) != 0) _exit(77);
      // No nice value below 0 allowed (20 - limit is the lowest).
      const rlimit none{20, 20};
      rlimit now{};
      if (getrlimit(RLIMIT_NICE, &now) != 0 || (now.rlim_max > 20 && setrlimit(RLIMIT_NICE, &none) != 0)) _exit(77);
    }
    _exit(check());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(Sync, RaisedStepsFallBackToANegativeNiceValueWhereRealTimeIsRefused) {
  const int withNice = InChildWithoutRealTime(false, [] {
    const auto tid = static_cast<id_t>(gettid());
    int failed = 0;
    if (!SetCurrentThreadPriority(TThreadPriority::Higher)) failed |= 1;
    if (getpriority(PRIO_PROCESS, tid) != -5 || sched_getscheduler(0) != SCHED_OTHER) failed |= 2;
    if (!SetCurrentThreadPriority(TThreadPriority::TimeCritical)) failed |= 4;
    if (getpriority(PRIO_PROCESS, tid) != -10 || sched_getscheduler(0) != SCHED_OTHER) failed |= 8;
    return failed;
  });
  if (withNice == 77) GTEST_SKIP() << "rights cannot be taken away here";
  EXPECT_EQ(withNice, 0) << "failed checks (bits)";

  const int withoutNice = InChildWithoutRealTime(true, [] {
    const auto tid = static_cast<id_t>(gettid());
    const int before = getpriority(PRIO_PROCESS, tid);
    int failed = 0;
    if (SetCurrentThreadPriority(TThreadPriority::Higher)) failed |= 1;
    if (SetCurrentThreadPriority(TThreadPriority::TimeCritical)) failed |= 2;
    if (getpriority(PRIO_PROCESS, tid) != before || sched_getscheduler(0) != SCHED_OTHER) failed |= 4;
    return failed;
  });
  if (withoutNice != 77) EXPECT_EQ(withoutNice, 0) << "failed checks (bits)";
}
