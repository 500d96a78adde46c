// The timing pass runs inside an edit while the player thread converts
// positions under the playback lock: no deadlock, and the player never sees
// a cache that belongs half to the old and half to the new tempo events.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "song/SongFixture.h"

using namespace quor;

namespace {

// The player's tempo map has its own short lock, taken by the timing pass
// inside the edit and by the player inside its render request.
struct TPlayerMap : ITempoMapSink {
  std::mutex Lock;
  std::vector<std::pair<int32_t, double>> Map;
  void ClearTempoMap() override {
    std::lock_guard g(Lock);
    Map.clear();
  }
  void AddTempo(int32_t tick, double tempo) override {
    std::lock_guard g(Lock);
    Map.push_back({tick, tempo});
  }
};

struct TController : ITimingCallback {
  TPlayerMap Player;
  std::atomic<bool> Suspended{false};
  void BuildTempoMap(Museq_A& song) override {
    Suspended = true;  // a request, not a wait for the player thread
    song.ComputeTiming(&Player);
    Suspended = false;
  }
};

}  // namespace

TEST(SongTimingThreads, TimingPassAgainstPlayerReads) {
  constexpr int kBars = 1500;
  auto song = quor::test::MakeSong(kBars, 4, 4, 120);
  for (int b = 0; b < kBars; b += 10) quor::test::AddTempoChange(song->BarByIndex(b), 768, 100);
  TController controller;
  song->TimingCallback = &controller;
  song->RecalcTiming();

  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, reads{0};
  std::thread player([&] {
    unsigned seed = 1;
    while (!done) {
      TLockGuard render(song->PlaybackLock);
      {
        std::lock_guard g(controller.Player.Lock);
        if (controller.Player.Map.empty()) ++bad;
      }
      for (int k = 0; k < 20; ++k) {
        seed = seed * 1103515245u + 12345u;
        barheadtyp* bar = song->BarByIndex(static_cast<int32_t>(seed % kBars));
        if (!bar || !bar->Next) continue;
        // The next bar starts where this one ends under its current tempo events.
        if (bar->Next->StartTime != song->PositionToTime(bar, BarLengthTicks(bar))) ++bad;
        TBarPos pos;
        if (!song->TimeToPosition(pos, false, bar->Next->StartTime) || pos.Bar != bar->Next || pos.Tick != 0) ++bad;
        if (!song->TickToPosition(pos, false, static_cast<int32_t>(bar->StartTick) + 5) || pos.Bar != bar) ++bad;
      }
      ++reads;
    }
  });
  std::thread painter([&] {
    while (!done) {
      TLockGuard paint(song->DisplayLock);
      if (!song->BarByIndex(kBars / 2)) ++bad;
    }
  });

  for (int edit = 0; edit < 40; ++edit) {
    Museq_A::TEditGuard guard(*song);
    for (int b = 0; b < kBars; b += 10)
      for (TBarEventRec* ev : ListOf(song->BarByIndex(b)->Events))
        if (ev->Type == kEvTempo) SetTempoEventValue(*ev, 60 + (edit * 7 + b) % 120);
    if (edit % 8 == 0) {
      TBarPos pos;
      song->TimeToPosition(pos, true, song->EndTime + 1);  // appends a bar
    }
    song->RecalcTiming();
  }
  while (reads < 20) std::this_thread::yield();
  done = true;
  player.join();
  painter.join();
  EXPECT_EQ(bad, 0);
  EXPECT_FALSE(controller.Suspended);
  EXPECT_EQ(song->BarIndex(song->Tail), kBars - 1 + 5);
}
