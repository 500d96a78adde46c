#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "engine/TempoMap.h"

namespace quor {
namespace {

// Tempo 120 at tick 0 and 60 at tick 768.
struct TMap120Then60 : TTempoMap {
  TMap120Then60() {
    AddTempo(0, 120);
    AddTempo(768, 60);
  }
};

TEST(TempoMap, ConvertsBothWays) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, double>> tempi;
    int32_t tick;
    int64_t time;
  };
  const Case cases[] = {
      {"empty map at 100 BPM", {}, 768, 6000000},
      {"empty map, negative tick", {}, -768, -6000000},
      {"one tick at 100 BPM rounds half to even", {}, 1, 7812},
      {"120 then 60: at the change", {{0, 120}, {768, 60}}, 768, 5000000},
      {"120 then 60: inside the second tempo", {{0, 120}, {768, 60}}, 1152, 10000000},
      {"120 then 60: tick 1536", {{0, 120}, {768, 60}}, 1536, 15000000},
      {"before the first item at its tempo", {{768, 120}, {1536, 60}}, 384, 2500000},
      {"the first item's time at its own tempo", {{768, 120}, {1536, 60}}, 768, 5000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempoMap m;
    for (auto [tick, bpm] : c.tempi) ASSERT_TRUE(m.AddTempo(tick, bpm));
    EXPECT_EQ(m.TickToRefTime(c.tick), c.time);
    if (c.tick != 1) EXPECT_EQ(m.RefTimeToTick(c.time), c.tick);
  }
}

TEST(TempoMap, ItemAtRefTime) {
  TTempoMap m;
  m.AddTempo(768, 120);  // at 5,000,000
  m.AddTempo(1536, 60);  // at 10,000,000
  EXPECT_EQ(m.ItemAtRefTime(4999999), nullptr);
  ASSERT_NE(m.ItemAtRefTime(5000000), nullptr);
  EXPECT_EQ(m.ItemAtRefTime(5000000)->Key, 768);
  EXPECT_EQ(m.ItemAtRefTime(9999999)->Key, 768);
  EXPECT_EQ(m.ItemAtRefTime(10000000)->Key, 1536);
  EXPECT_EQ(m.ItemAtRefTime(INT64_MAX)->Key, 1536);
}

TEST(TempoMap, RefusesChangesOutOfOrderAndTemposThatAreNotPositive) {
  TMap120Then60 m;
  EXPECT_FALSE(m.AddTempo(768, 90));
  EXPECT_FALSE(m.AddTempo(100, 90));
  EXPECT_FALSE(m.AddTempo(2000, 0));
  EXPECT_FALSE(m.AddTempo(2000, -5));
  EXPECT_EQ(m.Count(), 2);
  EXPECT_EQ(m.TickToRefTime(1536), 15000000);
  m.Clear();
  EXPECT_EQ(m.Count(), 0);
  EXPECT_EQ(m.TickToRefTime(768), 6000000);
}

TEST(SegmentSequence, DefaultSpanIsSixtySecondsOf76800Ticks) {
  TSegmentSequence seq(true);
  ASSERT_EQ(seq.Count(), 1);
  const TSegmentRec& s = seq.GetItem(0);
  EXPECT_EQ(s.StartTick, 0);
  EXPECT_EQ(s.LengthTicks, 76800);
  EXPECT_EQ(s.LengthTime, 600000000);
  EXPECT_EQ(s.PlayTick, 0);
  EXPECT_EQ(s.IsLoop, 0);
  // The same 100 quarter notes through an empty (100 BPM) map.
  EXPECT_EQ(TTempoMap().TickToRefTime(76800), s.LengthTime);
  EXPECT_EQ(TSegmentSequence(false).Count(), 0);
}

TEST(SegmentSequence, SpansLaidEndToEndOnThePlayLine) {
  TMap120Then60 m;
  const int32_t starts[] = {768, 0};
  const int32_t lengths[] = {768, 768};
  auto seq = TSegmentSequence::FromSpans(m, starts, lengths, 1);
  ASSERT_EQ(seq->Count(), 2);
  const TSegmentRec& a = seq->GetItem(0);
  const TSegmentRec& b = seq->GetItem(1);
  EXPECT_EQ(a.StartTime, 5000000);
  EXPECT_EQ(a.LengthTime, 10000000);
  EXPECT_EQ(a.IsLoop, 0);
  EXPECT_EQ(b.PlayTick, 768);
  EXPECT_EQ(b.PlayTime, 10000000);
  EXPECT_EQ(b.LengthTime, 5000000);
  EXPECT_EQ(b.IsLoop, 1);

  struct Case {
    int64_t playTick;
    int32_t segment;
    int64_t time;
  };
  const Case cases[] = {
      {0, 0, 0},
      {384, 0, 5000000},
      {768, 0, 10000000},   // exactly at a span's end: still that span
      {769, 1, 10000000 + TicksToRefTime(1, 120)},
      {1536, 1, 15000000},
      // Past the last span: measured in the last (song tick 2000 - 768 = 1232).
      {2000, 1, 10000000 + 5000000 + TicksToRefTime(1232 - 768, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playTick);
    int32_t seg = seq->SegmentOfPlayTick(c.playTick);
    EXPECT_EQ(seg, c.segment);
    EXPECT_EQ(seq->PlayTickToRefTime(m, seg, c.playTick), c.time);
  }
}

TEST(SegmentSequence, ClockPositionAcrossLoopPassesAndSpans) {
  TTempoMap m;  // 100 BPM: 768 ticks = 6,000,000
  const int32_t starts[] = {0, 3072};
  const int32_t lengths[] = {768, 768};
  auto seq = TSegmentSequence::FromSpans(m, starts, lengths, 1);
  TSegmentRec& loop = seq->GetItem(1);
  EXPECT_EQ(loop.PlayTime, 6000000);
  loop.NextLoopPass();  // the second pass begins where the first ended
  EXPECT_EQ(std::tuple(loop.PlayTick, loop.PlayTime, loop.LoopCount),
            std::tuple(int64_t{1536}, int64_t{12000000}, 1));

  struct Case {
    int32_t current;
    int64_t clock;
    int32_t segment;
    int64_t offset;
  };
  const Case cases[] = {
      {1, 13000000, 1, 1000000},  // in the new pass
      {1, 7000000, 1, 1000000},   // still in the previous pass of the loop
      {0, -999999, 0, 0},         // pre-roll counts as 0
  };
  for (const Case& c : cases) {
    int32_t seg = -1;
    int64_t off = -1;
    seq->CurrentSegmentPos(c.current, c.clock, seg, off);
    EXPECT_EQ(seg, c.segment) << c.clock;
    EXPECT_EQ(off, c.offset) << c.clock;
  }

  // Rendering moved into a span the clock has not reached: measure from the previous one.
  auto plain = TSegmentSequence::FromSpans(m, starts, lengths, -1);
  int32_t seg = -1;
  int64_t off = -1;
  plain->CurrentSegmentPos(1, 5000000, seg, off);
  EXPECT_EQ(seg, 0);
  EXPECT_EQ(off, 5000000);
}

}  // namespace
}  // namespace quor
