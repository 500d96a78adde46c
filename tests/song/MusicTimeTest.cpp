#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/EQuor.h"
#include "song/BarMath.h"
#include "song/SongFixture.h"

using namespace quor;
using quor::test::AddTempoChange;
using quor::test::MakeSong;

TEST(MusicTime, TickTimeConversionsRoundHalvesToEven) {
  struct {
    int32_t ticks;
    double tempo;
    int64_t time;
  } cases[] = {{1, 100, 7812}, {3, 100, 23438}, {2, 100, 15625}, {768, 120, 5000000},
               {-1, 100, -7812}, {0, 55.5, 0}, {3072, 60, 40000000}};
  for (auto c : cases) EXPECT_EQ(TicksToTime(c.ticks, c.tempo), c.time) << c.ticks << " @ " << c.tempo;
  EXPECT_EQ(TimeToTicks(5000000, 120), 768);
  EXPECT_EQ(TimeToTicks(3906, 100), 0);  // 0.49995 ticks
  EXPECT_EQ(TimeToTicks(3907, 100), 1);
}

namespace {
// 4/4 at 100, bar 1 changes to 200 at beat 3, bar 2 to 50 at tick 0 and
// twice at tick 1536 (the later one, 150, wins).
std::unique_ptr<Museq_A> TempoSong() {
  auto song = MakeSong(4);
  AddTempoChange(song->BarByIndex(1), 1536, 200);
  barheadtyp* b2 = song->BarByIndex(2);
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(b2, cursor, NewTempoEvent(50, 0, 0));
  InsertBarEvent(b2, cursor, NewBarEvent(kEvController, 7, 0, 100, 1, 100, 0));
  InsertBarEvent(b2, cursor, NewTempoEvent(120, 1536, 0));
  InsertBarEvent(b2, cursor, NewTempoEvent(150, 1536, 0));
  song->RecalcTiming();
  return song;
}
}  // namespace

TEST(MusicTime, TimingPassFillsCacheAcrossTempoChanges) {
  auto song = TempoSong();
  const int64_t bar = TicksToTime(3072, 100);
  barheadtyp* b1 = song->BarByIndex(1);
  barheadtyp* b2 = song->BarByIndex(2);
  barheadtyp* b3 = song->BarByIndex(3);
  EXPECT_EQ(b1->StartTime, bar);
  EXPECT_EQ(b2->StartTime, b1->StartTime + TicksToTime(1536, 100) + TicksToTime(1536, 200));
  EXPECT_EQ(b2->StartTempo, 200);
  EXPECT_EQ(b3->StartTempo, 150);
  EXPECT_EQ(b3->StartTick, 3 * 3072);
  EXPECT_EQ(b3->StartTime, b2->StartTime + TicksToTime(1536, 50) + TicksToTime(1536, 150));
  EXPECT_EQ(song->Tail, b3);
  EXPECT_EQ(song->EndTick, 4 * 3072);
  EXPECT_EQ(song->TempoBeyondEnd, 150);
  EXPECT_EQ(song->EndTime, b3->StartTime + TicksToTime(3072, 150));
  EXPECT_FALSE(song->BarsChanged.Set);

  // An event at tick 0 rules the whole bar; the later of two events at one tick wins.
  EXPECT_EQ(song->TempoAt(b2, 0), 50);
  EXPECT_EQ(song->PositionToTime(b2, 10), b2->StartTime + TicksToTime(10, 50));
  EXPECT_EQ(song->TempoAt(b2, 1535), 50);
  EXPECT_EQ(song->TempoAt(b2, 1536), 150);
  EXPECT_EQ(song->PositionToTime(b2, 1536), b2->StartTime + TicksToTime(1536, 50));
  EXPECT_EQ(song->PositionToTime(b2, 1537), b2->StartTime + TicksToTime(1536, 50) + TicksToTime(1, 150));
  // Past the last bar the bars count as copies of it at the tempo beyond the end.
  EXPECT_EQ(song->BarTickToTime(4, 0), song->EndTime);
  EXPECT_EQ(song->BarTickToTime(6, 768), song->EndTime + TicksToTime(2 * 3072 + 768, 150));
}

TEST(MusicTime, TimeToPositionCases) {
  auto song = MakeSong(3);
  barheadtyp* b1 = song->BarByIndex(1);
  TBarPos pos;
  // A bar's start time gives tick 0 of that bar, not the end of the one before.
  ASSERT_TRUE(song->TimeToPosition(pos, false, b1->StartTime));
  EXPECT_EQ(pos.BarIndex, 1);
  EXPECT_EQ(pos.Tick, 0);
  EXPECT_EQ(pos.Bar, b1);
  ASSERT_TRUE(song->TimeToPosition(pos, false, -5));
  EXPECT_EQ(pos.Bar, song->Head);
  EXPECT_EQ(pos.Tick, 0);
  // One and a half bars beyond the end, without extending.
  const int64_t bar = TicksToTime(3072, 100);
  ASSERT_TRUE(song->TimeToPosition(pos, false, song->EndTime + bar + bar / 2));
  EXPECT_EQ(pos.BarIndex, 2 + 2);
  EXPECT_EQ(pos.Tick, 1536);
  EXPECT_EQ(pos.Bar, nullptr);
  // With extend the bars are appended and timed on the way.
  ASSERT_TRUE(song->TimeToPosition(pos, true, song->EndTime + bar + bar / 2));
  EXPECT_EQ(pos.BarIndex, 4);
  EXPECT_EQ(pos.Tick, 1536);
  ASSERT_NE(pos.Bar, nullptr);
  EXPECT_EQ(pos.Bar, song->Tail);
  EXPECT_EQ(song->BarByIndex(4), pos.Bar);
  EXPECT_EQ(song->EndTick, 5 * 3072);
  EXPECT_TRUE(song->BarsChanged.Set);
}

// Converting a tick to time and back gives the tick within one, across
// tempo changes inside bars and past the end of the song.
TEST(MusicTime, TimeAndPositionRoundTrips) {
  auto song = TempoSong();
  for (int32_t tick = 0; tick < 7 * 3072; tick += 37) {
    TBarPos pos;
    ASSERT_TRUE(song->TickToPosition(pos, false, tick) || tick >= song->EndTick);
    const int64_t time = song->BarTickToTime(tick / 3072, tick % 3072);
    TBarPos back;
    ASSERT_TRUE(song->TimeToPosition(back, false, time));
    const int64_t got = static_cast<int64_t>(back.BarIndex) * 3072 + back.Tick;
    EXPECT_NEAR(static_cast<double>(got), tick, 1.0) << "tick " << tick;
  }
}

// The bar index of the timing pass answers exactly what the walk answers:
// marking the chain changed sends every lookup back to the walk.
// The index answers as the walk along the chain does, after a full pass,
// after bars appended by extending (the index grows with them), after bars
// dropped from the end (it shrinks) and after a pass over a shorter chain
// (rewritten in place): a lookup landing in any bar, across the index's
// blocks, finds that bar.
TEST(MusicTime, IndexedLookupsEqualTheWalk) {
  auto song = MakeSong(60, 3, 4, 90);
  for (int b = 0; b < 60; b += 7) AddTempoChange(song->BarByIndex(b), (b * 131) % 2304, 60 + b);
  song->RecalcTiming();
  struct TAnswer {
    bool ok;
    int32_t index, tick;
    barheadtyp* bar;
    bool operator==(const TAnswer&) const = default;
  };
  auto ask = [&](bool byTime, int64_t value) {
    TBarPos p;
    bool ok = byTime ? song->TimeToPosition(p, false, value) : song->TickToPosition(p, false, static_cast<int32_t>(value));
    return TAnswer{ok, p.BarIndex, p.Tick, p.Bar};
  };
  auto expectIndexEqualsWalk = [&](const char* state) {
    SCOPED_TRACE(state);
    int32_t bars = 0;
    for (barheadtyp* b = song->Head; b; b = b->Next) ++bars;
    std::vector<std::pair<bool, int64_t>> probes;
    for (int64_t t = -1000; t < song->EndTime + 20000000; t += 1234567) probes.push_back({true, t});
    for (barheadtyp* b = song->Head; b; b = b->Next) {
      probes.push_back({true, b->StartTime});
      probes.push_back({true, b->StartTime - 1});
      probes.push_back({false, b->StartTick});
      probes.push_back({false, b->StartTick - 1});
    }
    for (int64_t k = -5; k < song->EndTick + 5000; k += 577) probes.push_back({false, k});
    probes.push_back({false, song->EndTick});
    std::vector<TAnswer> fast;
    for (auto [byTime, v] : probes) fast.push_back(ask(byTime, v));
    std::vector<barheadtyp*> fastBars;
    std::vector<int32_t> fastIndexes;
    for (int i = -1; i <= bars + 1; ++i) fastBars.push_back(song->BarByIndex(i));
    for (barheadtyp* b = song->Head; b; b = b->Next) fastIndexes.push_back(song->BarIndex(b));
    const int32_t tailIndex = song->BarIndex(song->Tail);

    song->BarsChanged.Mark();  // the walk from here on
    for (size_t i = 0; i < probes.size(); ++i)
      EXPECT_EQ(ask(probes[i].first, probes[i].second), fast[i]) << (probes[i].first ? "time " : "tick ") << probes[i].second;
    for (int i = -1; i <= bars + 1; ++i) EXPECT_EQ(song->BarByIndex(i), fastBars[static_cast<size_t>(i + 1)]) << i;
    int32_t i = 0;
    for (barheadtyp* b = song->Head; b; b = b->Next, ++i) EXPECT_EQ(fastIndexes[static_cast<size_t>(i)], i);
    EXPECT_EQ(tailIndex, bars - 1);
    song->RecalcTiming();
  };
  expectIndexEqualsWalk("after the pass");

  TBarPos pos;
  ASSERT_TRUE(song->TickToPosition(pos, true, static_cast<int32_t>(song->EndTick) + 13 * 2304 + 5));
  expectIndexEqualsWalk("after appending 14 bars");

  song->DropBarsAfter(song->BarByIndex(50));
  expectIndexEqualsWalk("after dropping the bars after bar 50");

  song->DropBarsAfter(song->BarByIndex(36));
  song->BarsChanged.Mark();
  song->RecalcTiming();
  expectIndexEqualsWalk("after a pass over 37 bars");
}

TEST(MusicTime, AdvancePositionAcrossBars) {
  auto song = MakeSong(3, 3, 4);
  TBarPos pos;
  ASSERT_TRUE(song->SetPosition(pos, 0, 1000, nullptr));
  ASSERT_TRUE(song->AdvancePosition(pos, 2304 - 1000, false));  // exactly the rest of the bar
  EXPECT_EQ(pos.BarIndex, 1);
  EXPECT_EQ(pos.Tick, 0);
  ASSERT_TRUE(song->AdvancePosition(pos, -1, false));
  EXPECT_EQ(pos.BarIndex, 0);
  EXPECT_EQ(pos.Tick, 2303);
  ASSERT_TRUE(song->AdvancePosition(pos, 2304 + 1, false));
  EXPECT_EQ(pos.BarIndex, 2);
  EXPECT_EQ(pos.Tick, 0);
  EXPECT_FALSE(song->AdvancePosition(pos, -2 * 2304 - 1, false));  // stops at the first bar
  EXPECT_EQ(pos.BarIndex, 0);
  EXPECT_EQ(pos.Bar, song->Head);
  ASSERT_TRUE(song->SetPosition(pos, 2, 5, nullptr));
  EXPECT_FALSE(song->AdvancePosition(pos, 2304, false));  // past the end
  EXPECT_EQ(pos.Bar, song->Tail);
  EXPECT_EQ(pos.Tick, 2304);
  ASSERT_TRUE(song->SetPosition(pos, 2, 5, nullptr));
  ASSERT_TRUE(song->AdvancePosition(pos, 2 * 2304, true));
  EXPECT_EQ(pos.BarIndex, 4);
  EXPECT_EQ(pos.Tick, 5);
  EXPECT_EQ(pos.Bar->Numerator, 3);
  EXPECT_EQ(pos.Bar->StartTick, 4 * 2304);

  EXPECT_FALSE(song->SetPosition(pos, 9, 0, nullptr));
  EXPECT_EQ(pos.Bar, nullptr);
  ASSERT_TRUE(song->SetPositionExtend(pos, 9, 0, nullptr));
  EXPECT_EQ(song->BarIndex(pos.Bar), 9);
  EXPECT_EQ(song->AbsoluteTick(pos), 9 * 2304);

  TBarPos a, b;
  song->SetPosition(a, 1, 100, nullptr);
  song->SetPosition(b, 3, 50, nullptr);
  EXPECT_EQ(song->TicksBetweenPositions(a, b), 2304 - 100 + 2304 + 50);
  EXPECT_EQ(song->TicksBetweenPositions(b, a), -(2304 - 100 + 2304 + 50));
  ASSERT_TRUE(song->RangeFromTicks(a, b, 2304 + 10, 3 * 2304, false));
  EXPECT_EQ(a.BarIndex, 1);
  EXPECT_EQ(a.Tick, 10);
  EXPECT_EQ(b.BarIndex, 3);
  EXPECT_EQ(b.Tick, 0);
}

// Appending at the end keeps the cache valid: the timing it gives new bars
// is what a full pass gives them.
TEST(MusicTime, AppendedBarsGetTheTimingOfAFullPass) {
  auto song = TempoSong();
  TBarPos pos;
  ASSERT_TRUE(song->TickToPosition(pos, true, 9 * 3072 + 7));
  std::vector<std::tuple<int64_t, int64_t, double>> appended;
  for (barheadtyp* b = song->Head; b; b = b->Next) appended.push_back({b->StartTime, b->StartTick, b->StartTempo});
  const int64_t endTime = song->EndTime;
  song->RecalcTiming();
  std::vector<std::tuple<int64_t, int64_t, double>> full;
  for (barheadtyp* b = song->Head; b; b = b->Next) full.push_back({b->StartTime, b->StartTick, b->StartTempo});
  EXPECT_EQ(appended, full);
  EXPECT_EQ(endTime, song->EndTime);
  EXPECT_EQ(full.size(), 10u);
}

TEST(MusicTime, ExtendingStopsAtTheBarLimit) {
  auto song = MakeSong(2);
  TBarPos pos;
  EXPECT_FALSE(song->TimeToPosition(pos, true, std::numeric_limits<int64_t>::max() / 2));
  EXPECT_EQ(song->BarIndex(song->Tail), kMaxSongBars - 1);
  EXPECT_EQ(pos.Bar, nullptr);
  EXPECT_FALSE(song->AdvancePosition(pos = {kMaxSongBars - 1, 0, song->Tail}, 3072, true));
  EXPECT_FALSE(song->SetPositionExtend(pos, kMaxSongBars + 5, 0, nullptr));
  EXPECT_FALSE(song->TickToPosition(pos, true, std::numeric_limits<int32_t>::max()));
  EXPECT_EQ(song->BarIndex(song->Tail), kMaxSongBars - 1);
}

TEST(MusicTime, ValidateLoop) {
  auto song = MakeSong(4, 3, 4);
  struct {
    int32_t startBar, startTick, endBar, endTick;
    int32_t wantStartBar, wantEndBar, wantEndTick;
  } cases[] = {
      {1, 0, 3, 0, 1, 3, 0},        // long enough
      {1, 100, 1, 200, 1, 2, 100},  // shorter than a bar: one bar from the start
      {9, 0, 12, 0, 3, 4, 0},       // both past the end: the last bar, then one bar more
      {0, 0, 0, 0, 0, 1, 0},
  };
  for (auto c : cases) {
    song->LoopStart = {c.startBar, c.startTick, nullptr};
    song->LoopEnd = {c.endBar, c.endTick, nullptr};
    song->ValidateLoop();
    EXPECT_EQ(song->LoopStart.BarIndex, c.wantStartBar) << c.startBar;
    EXPECT_EQ(song->LoopStart.Bar, song->BarByIndex(c.wantStartBar));
    EXPECT_EQ(song->LoopEnd.BarIndex, c.wantEndBar) << c.startBar;
    EXPECT_EQ(song->LoopEnd.Tick, c.wantEndTick);
    EXPECT_EQ(song->LoopEnd.Bar, song->BarByIndex(c.wantEndBar));
  }
}

TEST(MusicTime, PositionText) {
  auto song = MakeSong(10);
  struct {
    int32_t bar, tick;
    bool onChain;
    const char* text;
  } cases[] = {{0, 0, true, "    1:01:000"}, {9, 1535, true, "   10:02:767"}, {11, 800, false, "   12:02:032"}};
  for (auto c : cases) {
    TBarPos pos{c.bar, c.tick, c.onChain ? song->BarByIndex(c.bar) : nullptr};
    std::string text;
    song->PositionText(pos, text);
    EXPECT_EQ(text, c.text);
  }
}

TEST(MusicTime, TempoEventsCountAndScale) {
  auto song = MakeSong(6);
  int32_t first, last;
  EXPECT_EQ(song->TempoEventBars(first, last), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, -1);
  AddTempoChange(song->BarByIndex(2), 0, 80);
  AddTempoChange(song->BarByIndex(4), 10, 120);
  AddTempoChange(song->BarByIndex(4), 20, 60);
  EXPECT_EQ(song->TempoEventBars(first, last), 3);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(last, 4);
  EXPECT_EQ(song->ScaleTempoEvents(1.5f), 3);
  EXPECT_EQ(TempoEventValue(*song->BarByIndex(2)->Events), 120);
  EXPECT_EQ(song->InitialTempo->TempoValue, 100);
  for (float f : {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()})
    EXPECT_THROW(song->ScaleTempoEvents(f), EQuor) << f;
  EXPECT_EQ(TempoEventValue(*song->BarByIndex(2)->Events), 120);
  EXPECT_THROW(song->InitialTempo->SetTempo(0), EQuor);
  EXPECT_EQ(song->InitialTempo->TempoValue, 100);
}

TEST(MusicTime, ToneDurationFollowsTheTieChain) {
  auto song = MakeSong(2, 4, 4, 120);
  TNoteRec* a = quor::test::AddNote(song->BarByIndex(0), 0, 3, 1, 4);
  TNoteRec* b = quor::test::AddNote(song->BarByIndex(1), 0, 0, 1, 4);
  a->TieNext = b;
  b->TiePrev = a;
  a->StartOffset = -10;
  b->EndOffset = 20;
  EXPECT_EQ(song->ToneDuration(song->BarByIndex(0), a),
            TicksToTime(3072 + 768 + 20, 120) - TicksToTime(2304 - 10, 120));
}

namespace {
struct TRecordingPlayer : ITempoMapSink {
  std::vector<std::pair<int32_t, double>> Map;
  void ClearTempoMap() override { Map.clear(); }
  void AddTempo(int32_t tick, double tempo) override { Map.push_back({tick, tempo}); }
};
struct TController : ITimingCallback {
  TRecordingPlayer Player;
  int Calls = 0;
  void BuildTempoMap(Museq_A& song) override {
    ++Calls;
    song.ComputeTiming(&Player);
  }
};
}  // namespace

TEST(MusicTime, TimingCallbackRebuildsThePlayersTempoMap) {
  auto song = TempoSong();
  TController controller;
  controller.Player.Map = {{1, 1}};
  song->TimingCallback = &controller;
  song->BarsChanged.Mark();
  song->RecalcTiming();
  EXPECT_EQ(controller.Calls, 1);
  EXPECT_FALSE(song->BarsChanged.Set);
  std::vector<std::pair<int32_t, double>> want = {
      {0, 100}, {3072 + 1536, 200}, {2 * 3072, 50}, {2 * 3072 + 1536, 120}, {2 * 3072 + 1536, 150}};
  EXPECT_EQ(controller.Player.Map, want);
}

// A long song is built, timed, walked and freed (the sanitizer build checks
// the chain for leaks and the stack for the chain's length).
TEST(MusicTime, TenThousandBarSong) {
  auto song = MakeSong(10000, 7, 8, 132);
  for (int b = 0; b < 10000; b += 50) AddTempoChange(song->BarByIndex(b), 96, 80 + b % 97);
  for (int b = 0; b < 10000; b += 3) quor::test::AddNote(song->BarByIndex(b), b % 5, 1, 2, 8);
  song->RecalcTiming();
  EXPECT_EQ(song->EndTick, 10000LL * 2688);
  TBarPos pos;
  ASSERT_TRUE(song->TimeToPosition(pos, false, song->BarByIndex(9999)->StartTime + 1));
  EXPECT_EQ(pos.BarIndex, 9999);
  EXPECT_EQ(song->BarIndex(song->Tail), 9999);
}

// The timing pass picks tempo events out of runs of bars at a time; the
// times must be those of a plain walk event by event, also for bars at
// the edges of a run, bars with several tempo events among other events,
// and bars of other lengths.
TEST(MusicTime, TimesMatchAWalkEventByEvent) {
  auto song = MakeSong(200);
  song->BarByIndex(70)->Numerator = 3;
  song->BarByIndex(130)->Numerator = 7;
  song->BarByIndex(130)->Denominator = 8;
  for (int b : {0, 1, 62, 63, 64, 65, 127, 128, 129, 199}) {
    barheadtyp* bar = song->BarByIndex(b);
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(bar, cursor, NewBarEvent(kEvController, 7, 0, 100, 1, 0, 0));
    InsertBarEvent(bar, cursor, NewTempoEvent(60 + b % 90, 10 * (b % 7), 0));
    InsertBarEvent(bar, cursor, NewBarEvent(kEvController, 10, 1, 64, 1, 700, 0));
    if (b % 2) InsertBarEvent(bar, cursor, NewTempoEvent(200 - b % 50, 1500, 0));
  }
  song->BarsChanged.Mark();
  song->RecalcTiming();

  int64_t time = 0, tick = 0;
  double tempo = song->InitialTempo ? song->InitialTempo->TempoValue : 100.0;
  for (barheadtyp* bar = song->Head; bar; bar = bar->Next) {
    SCOPED_TRACE(song->BarIndex(bar));
    EXPECT_EQ(bar->StartTime, time);
    EXPECT_EQ(bar->StartTick, tick);
    EXPECT_EQ(bar->StartTempo, tempo);
    int32_t prev = 0;
    for (const TBarEventRec* ev : ListOf(bar->Events)) {
      if (ev->Type != kEvTempo) continue;
      time += TicksToTime(ev->Tick - prev, tempo);
      prev = ev->Tick;
      tempo = TempoEventValue(*ev);
    }
    time += TicksToTime(BarLengthTicks(bar) - prev, tempo);
    tick += BarLengthTicks(bar);
  }
  EXPECT_EQ(song->EndTime, time);
  EXPECT_EQ(song->EndTick, tick);
  EXPECT_EQ(song->TempoBeyondEnd, tempo);
  EXPECT_EQ(song->Tail, song->BarByIndex(199));
}

namespace {
// Two equal songs: 3/4 at 77.7, tempo changes inside bars (one at tick 0,
// two at one tick), a 7/8 bar, and the end near.
std::unique_ptr<Museq_A> WalkSong() {
  auto song = MakeSong(12, 3, 4, 77.7);
  AddTempoChange(song->BarByIndex(2), 1000, 133.3);
  AddTempoChange(song->BarByIndex(3), 0, 61);
  AddTempoChange(song->BarByIndex(5), 577, 90);
  AddTempoChange(song->BarByIndex(5), 577, 97.25);
  AddTempoChange(song->BarByIndex(9), 2303, 240);
  song->BarByIndex(7)->Numerator = 7;
  song->BarByIndex(7)->Denominator = 8;
  song->BarsChanged.Mark();
  song->RecalcTiming();
  return song;
}
}  // namespace

// The walk from the time before gives TimeToPosition's positions: at bar
// starts and their neighbours, at tempo changes, at half ticks (rounding
// edges), a time rounded up to its bar's end, times past the end (bars
// appended) and times going back.
TEST(MusicTime, TimeWalkGivesTimeToPositionsPositions) {
  auto walked = WalkSong();
  auto plain = WalkSong();
  std::vector<int64_t> times = {-3, 0, 1};
  for (const barheadtyp* b = plain->Head; b; b = b->Next) {
    for (int64_t d : {-1, 0, 1}) times.push_back(b->StartTime + d);
    // Half a tick on from a tick in the bar's first tempo, either side.
    const long double perTick = 6e8L / (static_cast<long double>(b->StartTempo) * 768.0L);
    for (int32_t tick : {1, 100, 1535}) {
      const auto half = static_cast<int64_t>(perTick * (tick + 0.5L));
      for (int64_t d : {-1, 0, 1}) times.push_back(b->StartTime + half + d);
    }
    const int64_t end = b->Next ? b->Next->StartTime : plain->EndTime;
    for (int64_t d : {1, 2, 3000}) times.push_back(end - d);  // rounded up to the end, or not
    for (const TBarEventRec* ev = b->Events; ev; ev = ev->Next)
      for (int64_t d : {-1, 0, 1}) times.push_back(plain->PositionToTime(b, ev->Tick) + d);
  }
  std::sort(times.begin(), times.end());
  for (int64_t k = 1; k <= 40; ++k) times.push_back(plain->EndTime + k * 9'876'543);  // appends bars
  for (int64_t t : {times[40], times[3], plain->EndTime + 5}) times.push_back(t);      // backwards

  Museq_A::TTimeWalk walk;
  for (int64_t t : times) {
    TBarPos a, b;
    const bool okA = walked->TimeToPositionWalk(a, true, t, walk);
    const bool okB = plain->TimeToPosition(b, true, t);
    ASSERT_EQ(okA, okB) << t;
    ASSERT_EQ(a.BarIndex, b.BarIndex) << t;
    ASSERT_EQ(a.Tick, b.Tick) << t;
    ASSERT_EQ(a.Bar ? walked->BarIndex(a.Bar) : -1, b.Bar ? plain->BarIndex(b.Bar) : -1) << t;
  }
  EXPECT_EQ(walked->EndTime, plain->EndTime);
  EXPECT_EQ(walked->BarIndex(walked->Tail), plain->BarIndex(plain->Tail));
}

// A note's ticks from its fraction of the bar: whole-number rounding for a
// power-of-two denominator equals the long double one, halves to even.
TEST(MusicTime, NoteFractionTicksEqualTheLongDoubleRounding) {
  auto song = MakeSong(1);
  barheadtyp* bar = song->Head;
  const std::pair<uint8_t, uint8_t> meters[] = {{4, 4}, {3, 8}, {7, 16}, {5, 4}, {1, 64}, {255, 1}, {13, 32}};
  auto reference = [](long double x) {
    long double r = std::round(x);
    if (std::fabs(x - std::trunc(x)) == 0.5L) r = 2.0L * std::round(x / 2.0L);
    return static_cast<int32_t>(r);
  };
  for (auto [num, den] : meters) {
    bar->Numerator = num;
    bar->Denominator = den;
    const int32_t length = BarLengthTicks(bar);
    for (int32_t d = 1; d <= 255; ++d)
      for (int32_t s = 0; s <= 255; s += (d > 64 ? 3 : 1)) {
        TNoteRec n;
        n.StartNum = static_cast<uint8_t>(s);
        n.LenNum = static_cast<uint8_t>((s * 7 + 1) % 256);
        n.Den = static_cast<uint8_t>(d);
        ASSERT_EQ(NoteStartTicks(bar, n), reference(static_cast<long double>(s) / d * length)) << s << "/" << d;
        ASSERT_EQ(NoteEndTicks(bar, n), reference(static_cast<long double>(s + n.LenNum) / d * length))
            << s << "+" << int{n.LenNum} << "/" << d;
      }
  }
}
