// The mixer's muted-channel set: the lock-free answers below the port map's
// range agree with the locked set above it, and recomputed mutes never lift
// a mute the new set keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "windows/MutedChannels.h"

namespace quor::windows {
namespace {

TEST(MutedChannels, MembersAnsweredAlikeBelowAndAboveTheLockFreeRange) {
  const int32_t edge = TMutedChannelSet::kLockFreeRange;
  const int32_t probes[] = {0, 31, 32, 63, 64, 255, 256, edge - 1, edge, edge + 300};
  TMutedChannelSet set(100);
  auto expect = [&](std::vector<int32_t> members, const char* step) {
    for (int32_t v : probes) {
      const bool in = std::find(members.begin(), members.end(), v) != members.end();
      EXPECT_EQ(set.Contains(v), in) << step << ": " << v;
    }
    std::vector<int32_t> walked;
    for (int32_t v = -1; set.Next(v) >= 0;) walked.push_back(v);
    EXPECT_EQ(walked, members) << step;
  };
  for (int32_t v : probes) set.Include(v);
  expect({0, 31, 32, 63, 64, 255, 256, edge - 1, edge, edge + 300}, "included");
  set.Exclude(32);
  set.Exclude(edge - 1);
  set.Exclude(edge);
  expect({0, 31, 63, 64, 255, 256, edge + 300}, "excluded");
  TBigSet next;
  next.Include(63);
  next.Include(256);
  next.Include(edge);
  set.ReplaceAll(std::move(next));
  expect({63, 256, edge}, "replaced");
  EXPECT_FALSE(set.Contains(-1));
  set.ZeroAll();
  expect({}, "zeroed");
  set.Include(31);
  set.Clear();
  expect({}, "cleared");
}

TEST(MutedChannelsThreads, ReplaceAllNeverLiftsAKeptMember) {
  // Mutes recomputed in one step while the player thread asks: members of
  // both the old and the new set are never seen missing, below and above
  // the lock-free range.
  TMutedChannelSet muted(100);
  const int32_t kept[] = {2, 70, TMutedChannelSet::kLockFreeRange + 5};
  for (int32_t v : kept) muted.Include(v);
  std::atomic<bool> done{false};
  std::atomic<int> lifted{0};
  std::thread player([&] {
    while (!done.load(std::memory_order_relaxed))
      for (int32_t v : kept)
        if (!muted.Contains(v)) lifted.fetch_add(1);
  });
  for (int round = 0; round < 5000; ++round) {
    TBigSet next;
    for (int32_t v : kept) next.Include(v);
    next.Include(3 + round % 60);  // a member that comes and goes
    muted.ReplaceAll(std::move(next));
  }
  done = true;
  player.join();
  EXPECT_EQ(lifted.load(), 0);
}

}  // namespace
}  // namespace quor::windows
