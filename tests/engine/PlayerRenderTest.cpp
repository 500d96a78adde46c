/*
 * Checks the clicks of a count-in, the windows rendered ahead through the spans of a play, and the
 * map status worked out for a position in them. Recording doubles take the place of sink, track
 * and host and keep what they are given as text, windows or counters, which the tests compare with
 * exact values. The render tests share one position that lives on between calls, so each call
 * carries on where the last one stopped and their order matters. At 120 BPM a quarter of 768 ticks
 * lasts 5,000,000 time units, which ties the lengths asked for to the ticks expected.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/MidiQueue.h"
#include "engine/PlayerRender.h"
#include "engine/PlayerSenders.h"
#include "song/QuorPlayTrack.h"
#include "RecordingSink.h"

namespace quor {
namespace {

using Seen = std::vector<std::string>;

// Keeps every window it is asked to render.
class TRecordingTrack : public TQuorPlayTrack {
 public:
  // One RenderRange call. Adding offset to a song tick gives its tick on the play line: a span
  // starting at song tick 3072 that plays first has offset -3072. In these tests flags is 1 at the
  // start of play, 2 on entering a span or a new pass, and 0 when a window just continues.
  struct Window {
    int32_t flags;
    int64_t start, end, offset;
    int32_t origin;
    bool operator==(const Window&) const = default;
  };
  void RenderRange(int32_t restart, IPlayerServices*, int64_t start, int64_t end, int64_t offset,
                   int32_t origin) override {
    windows.push_back({restart, start, end, offset, origin});
  }
  void SendInitialState(IPlayerServices*, int32_t, bool) override {}
  void GetAudioRegionEnumerator(TAudioRegionEnumerator&) override {}
  void SendInitialSysex(IPlayerServices*, int32_t) override {}
  std::vector<Window> windows;
};

// Keeps span callbacks as "play tick:end tick" text and counts the other two calls, so a test can
// tell a play that ended once from one that ended twice.
class TRecordingHost : public IRenderHost {
 public:
  void PostSpanCallback(int64_t playTick, int32_t endTick) override {
    callbacks.push_back(std::to_string(playTick) + ":" + std::to_string(endTick));
  }
  void EndOfPlay() override { ++ended; }
  void PromoteRenderedEvents() override { ++promoted; }
  Seen callbacks;
  int ended = 0, promoted = 0;
};

TEST(PlayerCountIn, OneBarOfFourFourAtOneTwenty) {
  TMidiMessageReservoir pool(64, 4);
  const TCountInSettings countIn{4, 4, 120.0, 1, 0};
  {
    TRecordingSink sink;
    TPlayerSenders senders(pool, sink);
    TMetronomeSettings m = DefaultMetronomeSettings;
    EXPECT_EQ(GenerateCountIn(countIn, m, senders), 20000000);
    // The sink's text reads kind@time, channel, status in hex, then two data values. Four beats of
    // 5,000,000 count up from -20,000,000 towards the song's start at 0, and status 01 marks the
    // bar's accent.
    EXPECT_EQ(sink.seen, (Seen{"8@-20000000 ch0 01 100 0", "8@-15000000 ch0 00 100 0",
                               "8@-10000000 ch0 00 100 0", "8@-5000000 ch0 00 100 0"}));
  }
  {
    TRecordingSink sink;
    TPlayerSenders senders(pool, sink);
    // With these settings the clicks are notes on channel 9: key 76 at velocity 127 for the
    // accent, key 77 at 90 for the other beats, each ended 48 ticks later by a note-on of velocity
    // 0.
    const TMetronomeSettings m{true, true, 76, 127, 77, 90, 9, 48, 100};
    EXPECT_EQ(GenerateCountIn(countIn, m, senders), 20000000);
    // 48 ticks at 120 BPM last 312,500 units.
    EXPECT_EQ(sink.seen, (Seen{"0@-20000000 ch9 90 76 127", "0@-19687500 ch9 90 76 0",
                               "0@-15000000 ch9 90 77 90", "0@-14687500 ch9 90 77 0",
                               "0@-10000000 ch9 90 77 90", "0@-9687500 ch9 90 77 0",
                               "0@-5000000 ch9 90 77 90", "0@-4687500 ch9 90 77 0"}));
  }
  {
    // In 3/8 the beats are eighths (384 ticks) at the count-in's tempo;
    // extra ticks lengthen the pre-roll, here by one beat.
    TRecordingSink sink;
    TPlayerSenders senders(pool, sink);
    // Three beats of 384 ticks plus 384 extra make four clicks. The tempo counts eighths here, so
    // each lasts 5,000,000 and the pre-roll is 20,000,000.
    EXPECT_EQ(GenerateCountIn({3, 8, 120.0, 1, 384}, DefaultMetronomeSettings, senders), 20000000);
    EXPECT_EQ(sink.seen.size(), 4u);
    EXPECT_EQ(sink.seen[0], "8@-20000000 ch0 01 100 0");
    EXPECT_EQ(sink.seen[3], "8@-5000000 ch0 01 100 0");  // the fourth click starts the next bar
  }
  TRecordingSink sink;
  TPlayerSenders senders(pool, sink);
  // A zero denominator or a zero tempo gives no pre-roll and sends no click, instead of dividing
  // by zero.
  EXPECT_EQ(GenerateCountIn({4, 0, 120.0, 1, 0}, DefaultMetronomeSettings, senders), 0);
  EXPECT_EQ(GenerateCountIn({4, 4, 0.0, 1, 0}, DefaultMetronomeSettings, senders), 0);
  EXPECT_TRUE(sink.seen.empty());
}

// Every whole tempo a musician can set, in the common meters, with one and
// two bars: a count-in gives exactly beats per bar x bars clicks, all of them
// before the song's first beat, one accent per bar, whichever click kind.
TEST(PlayerCountIn, ClicksOnlyBeforeTheFirstBeatAtEveryTempo) {
  struct Meter {
    int32_t beats, denominator;
  };
  const Meter meters[] = {{4, 4}, {3, 4}, {6, 8}};
  const TMetronomeSettings midi{true, true, 76, 127, 77, 90, 9, 48, 100};
  for (const bool isMidi : {false, true}) {
    const TMetronomeSettings& m = isMidi ? midi : DefaultMetronomeSettings;
    for (const Meter& meter : meters)
      for (int32_t bars = 1; bars <= 2; ++bars)
        for (int tempo = 40; tempo <= 240; ++tempo) {
          SCOPED_TRACE(std::to_string(meter.beats) + "/" + std::to_string(meter.denominator) + " " +
                       std::to_string(bars) + " bars at " + std::to_string(tempo) + (isMidi ? " midi" : ""));
          TMidiMessageReservoir pool(64, 4);
          TRecordingSink sink;
          TPlayerSenders senders(pool, sink);
          const int64_t preRoll =
              GenerateCountIn({meter.beats, meter.denominator, double(tempo), bars, 0}, m, senders);
          int clicks = 0, accents = 0;
          for (const std::string& seen : sink.seen) {
            long long at = 0;
            int kind = 0, channel = 0, status = 0, key = 0, velocity = 0;
            // The status is read with %X because the sink writes it in hex: "90" must become 0x90.
            // All six fields have to match, so a change in the sink's text fails here rather than
            // giving wrong counts.
            ASSERT_EQ(std::sscanf(seen.c_str(), "%d@%lld ch%d %X %d %d", &kind, &at, &channel, &status, &key,
                                  &velocity),
                      6)
                << seen;
            // The test on isMidi is needed: the other click kind carries 0 in its last field on
            // every click, so skipping on velocity alone would count none of them.
            if (isMidi && velocity == 0) continue;  // the click's note-off
            ++clicks;
            accents += isMidi ? key == 76 : status == 1;
            EXPECT_LT(at, 0) << seen;
            EXPECT_GE(at, -preRoll) << seen;
          }
          EXPECT_EQ(clicks, meter.beats * bars);
          EXPECT_EQ(accents, bars);
        }
  }
}

// Members are built in the order they are declared, so pool and sink must stay above senders,
// which is constructed from them, and track above tracks, which holds its address.
class PlayerRender : public ::testing::Test {
 protected:
  PlayerRender() : senders(pool, sink) { tempo.AddTempo(0, 120.0); }  // 768 ticks = 5,000,000

  std::unique_ptr<TSegmentSequence> Spans(std::vector<int32_t> starts, std::vector<int32_t> lengths,
                                          int32_t loop) {
    return TSegmentSequence::FromSpans(tempo, starts, lengths, loop);
  }
  // Only the length changes from call to call; position keeps its place. False means that the play
  // has ended.
  bool Render(TSegmentSequence& seq, int64_t length) {
    position.RenderLength = length;
    return RenderAhead(position, seq, tempo, tracks, senders, host);
  }

  TTempoMap tempo;
  TMidiMessageReservoir pool{64, 4};
  TRecordingSink sink;
  TPlayerSenders senders;
  TRecordingTrack track;
  std::vector<TQuorPlayTrack*> tracks{&track};
  TRecordingHost host;
  TRenderPosition position;
};

TEST_F(PlayerRender, WindowsWalkTheSpansWithTheirOffsets) {
  // Bar 2 (ticks 3072-6144), then ticks 0-768.
  auto seq = Spans({3072, 0}, {3072, 768}, -1);
  TRecordingTrack second;
  tracks.push_back(&second);
  // 2,000,000 units are 307.2 ticks, so the window ends at 3072 + 307 = 3379. Both tracks get the
  // same range and differ in origin, 1 and 2 by their place in the list.
  ASSERT_TRUE(Render(*seq, 2000000));
  EXPECT_EQ(track.windows, (std::vector<TRecordingTrack::Window>{{1, 3072, 3379, -3072, 1}}));
  EXPECT_EQ(second.windows, (std::vector<TRecordingTrack::Window>{{1, 3072, 3379, -3072, 2}}));
  // Crossing into the second span renders the rest of the first, then the
  // second with its own offset and flags 2.
  ASSERT_TRUE(Render(*seq, 19000000));
  // 21,000,000 units have now been asked for and the first span lasts 20,000,000. The 1,000,000
  // left over is 153.6 ticks, rounded to 154, and the second span starts at play tick 3072.
  EXPECT_EQ(track.windows.back(), (TRecordingTrack::Window{2, 0, 154, 3072, 1}));
  EXPECT_EQ(host.callbacks, (Seen{"3072:6144"}));
  EXPECT_EQ(host.promoted, 2);
  // Using up the last span ends the play once and promotes nothing.
  EXPECT_FALSE(Render(*seq, 5000000));
  EXPECT_EQ(host.ended, 1);
  EXPECT_EQ(host.promoted, 2);
  // The second span ends at play tick 3072 + 768 = 3840 and song tick 768.
  EXPECT_EQ(host.callbacks, (Seen{"3072:6144", "3840:768"}));
}

TEST_F(PlayerRender, LoopingSpanPlaysPassAfterPass) {
  auto seq = Spans({768}, {768}, 0);  // one beat, 5,000,000 long
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(Render(*seq, 2000000));
  EXPECT_EQ(host.ended, 0);
  // Each new pass posts its callback at the pass's start on the play line.
  EXPECT_EQ(host.callbacks, (Seen{"768:1536", "1536:1536"}));
  std::vector<int32_t> flags;
  for (const auto& w : track.windows) flags.push_back(w.flags);
  // Six calls cover 12,000,000 units of passes 5,000,000 long. The third call crosses into the
  // second pass and so makes two windows, which gives seven in all; the last window opens the
  // third pass.
  EXPECT_EQ(flags, (std::vector<int32_t>{1, 0, 0, 2, 0, 0, 2}));
  EXPECT_EQ(track.windows[3].offset, 0);
  // The third pass starts at play tick 1536 while the span starts at song tick 768, hence 768.
  EXPECT_EQ(track.windows[6].offset, 768);
  EXPECT_EQ(seq->GetItem(0).LoopCount, 2);
}

TEST_F(PlayerRender, EmptyLoopEndsInsteadOfSpinning) {
  // A looped span of length 0 never uses up any of the render length, so repeating it could go on
  // forever.
  auto seq = Spans({768}, {0}, 0);
  EXPECT_FALSE(Render(*seq, 2000000));
  EXPECT_EQ(host.ended, 1);
  EXPECT_TRUE(track.windows.empty());
}

TEST_F(PlayerRender, PlayingMapStatus) {
  auto loop = Spans({0, 3072}, {3072, 3072}, 1);
  EXPECT_EQ(PlayingMapStatus(*loop, 0, -10, 0, 4, 4), nullptr);  // count-in
  auto st = PlayingMapStatus(*loop, 1, 4000, 3072, 4, 4);
  ASSERT_NE(st, nullptr);
  // The list starts with what is left of the current span, 6144 - 4000 = 2144 ticks, followed by
  // the whole looped span again. LoopIndex points at that whole repeat, not at the cut first
  // entry.
  EXPECT_EQ(st->SegmentStarts, (std::vector<int32_t>{4000, 3072}));
  EXPECT_EQ(st->SegmentLengths, (std::vector<int32_t>{2144, 3072}));
  EXPECT_EQ(st->LoopIndex, 1);
  // 4000 less the 3072 passed as the fourth argument.
  EXPECT_EQ(st->TickInBar, 928);
  st = PlayingMapStatus(*loop, 0, 100, 0, 3, 4);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->SegmentStarts, (std::vector<int32_t>{100, 3072}));
  EXPECT_EQ(st->SegmentLengths, (std::vector<int32_t>{2972, 3072}));
  EXPECT_EQ(st->LoopIndex, 1);
  EXPECT_EQ(st->Numerator, 3);
  auto plain = Spans({0, 6144}, {3072, 768}, -1);
  st = PlayingMapStatus(*plain, 0, 1000, 0, 4, 4);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->LoopIndex, -1);
  // Without a loop the list is the rest of the current span and then the spans after it, with
  // LoopIndex -1.
  EXPECT_EQ(st->SegmentStarts, (std::vector<int32_t>{1000, 6144}));
}

}  // namespace
}  // namespace quor
