// The CPU follower on real threads: where the following thread really runs.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "platform/CpuFollower.h"
#include "platform/Sync.h"

using namespace quor;

namespace {

// The first CPUs the process may use (fewer when it has fewer).
std::vector<int> UsableCpus(size_t most) {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < most; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

void PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
}

// Notes the CPU of a thread kept on cpu, as a waker would.
void NoteFrom(TCpuFollower& f, int cpu) {
  std::thread waker([&] {
    PinTo(cpu);
    f.Note();
  });
  waker.join();
}

}  // namespace

// The follower moves onto the waker's CPU, never out of the set it started
// with (taskset, a cgroup), and back onto that whole set when the waker
// leaves it; a thread on normal scheduling stays where the system puts it.
TEST(SyncThreads, CpuFollowerKeepsARealTimeThreadOnTheWakersCpuWithinItsOwnSet) {
  const std::vector<int> cpus = UsableCpus(3);
  if (cpus.size() < 2) GTEST_SKIP() << "one CPU";
  const int a = cpus[0], b = cpus[1];
  std::thread follower([&] {
    if (!SetCurrentThreadPriority(TThreadPriority::Higher) || sched_getscheduler(0) == SCHED_OTHER)
      GTEST_SKIP() << "no real-time scheduling here";
    TCpuFollower f;
    f.Start();
    ASSERT_TRUE(f.Enabled());
    NoteFrom(f, b);
    f.Follow();
    EXPECT_EQ(f.Cpu(), b);
    EXPECT_EQ(sched_getcpu(), b) << "moved at once";
    NoteFrom(f, a);
    f.Follow();
    EXPECT_EQ(sched_getcpu(), a);

    // Started on a only: a waker on b leaves it on a.
    PinTo(a);
    TCpuFollower narrow;
    narrow.Start();
    NoteFrom(narrow, b);
    narrow.Follow();
    EXPECT_EQ(narrow.Cpu(), -1);
    EXPECT_EQ(sched_getcpu(), a);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), 1);

    // The started set comes back when the waker moves outside it.
    cpu_set_t both;
    CPU_ZERO(&both);
    CPU_SET(a, &both);
    CPU_SET(b, &both);
    ASSERT_EQ(sched_setaffinity(0, sizeof both, &both), 0);
    TCpuFollower two;
    two.Start();
    NoteFrom(two, a);
    two.Follow();
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), 1);
    if (cpus.size() > 2) {
      NoteFrom(two, cpus[2]);  // a CPU outside {a, b}
      two.Follow();
      EXPECT_EQ(two.Cpu(), -1);
      ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
      EXPECT_TRUE(CPU_EQUAL(&set, &both));
    }
  });
  follower.join();

  std::thread normal([&] {
    TCpuFollower f;
    f.Start();
    EXPECT_FALSE(f.Enabled());
    NoteFrom(f, b);
    f.Follow();
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_GT(CPU_COUNT(&set), 1) << "not kept to one CPU";
  });
  normal.join();
}
