#include "platform/CpuFollower.h"

#include <sched.h>

namespace quor {

void TCpuFollower::Start() {
  cpu_set_t set;
  CPU_ZERO(&set);
  enabled_ = false;
  at_ = -1;
  allowed_.reset();
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (int32_t c = 0; c < kMaxCpus && c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) allowed_.set(static_cast<size_t>(c));
  const int policy = sched_getscheduler(0);
  enabled_ = policy == SCHED_FIFO || policy == SCHED_RR;
}

void TCpuFollower::Note() noexcept { noted_.store(sched_getcpu(), std::memory_order_relaxed); }

void TCpuFollower::Follow() {
  if (!enabled_) return;
  int32_t cpu = noted_.load(std::memory_order_relaxed);
  // A waker on a CPU outside the set: back to the whole set.
  if (cpu < 0 || cpu >= kMaxCpus || !allowed_.test(static_cast<size_t>(cpu))) cpu = -1;
  if (cpu == at_) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu >= 0) {
    CPU_SET(cpu, &set);
  } else {
    for (int32_t c = 0; c < kMaxCpus && c < CPU_SETSIZE; ++c)
      if (allowed_.test(static_cast<size_t>(c))) CPU_SET(c, &set);
  }
  // Refused (the CPU went away, the set was narrowed from outside): stays
  // where it is and does not ask again for the same CPU.
  sched_setaffinity(0, sizeof set, &set);
  at_ = cpu;
}

}  // namespace quor
