/*
 * Sends pooled messages through a message router and checks what arrives at the graph. A message
 * starts with a time in play-line ticks, passes the tools in the order they were added, has its
 * time converted through the segments and the tempo map, and enters the graph by one of three
 * routes chosen by its kind. A tool that returns false ends that path, and the record goes back to
 * the pool. Messages that arrive stay with the recording graph, which returns them when it is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/MidiQueue.h"
#include "engine/MusicTools.h"
#include "engine/TempoMap.h"

namespace quor {
namespace {

// Records what reached the graph and hands it back to the pool.
class TRecordingGraph : public IGraphRouting {
 public:
  struct Seen {
    std::string route;
    TMidiMessageRec* message;
    int32_t kind;
    int64_t time;
  };
  explicit TRecordingGraph(TMidiMessageReservoir& pool) : pool_(pool) {}
  ~TRecordingGraph() override {
    for (Seen& s : seen) {
      // Each record goes back as a chain of one, first and last being the same, so a leftover Next
      // must be cleared.
      TMidiMessageRec *f = s.message, *l = s.message;
      f->Next = nullptr;
      pool_.GiveBack(f, l);
    }
  }
  void RouteAudition(TMidiMessageRec* m) override { Add("audition", m); }
  void PostGraphMessage(TMidiMessageRec* m) override { Add("graph", m); }
  void RouteChannelMessage(TMidiMessageRec* m) override { Add("channel", m); }

  std::vector<Seen> seen;

 private:
  void Add(const char* route, TMidiMessageRec* m) { seen.push_back({route, m, m->Kind, m->Time}); }
  TMidiMessageReservoir& pool_;
};

class TLambdaTool : public TMusicTool {
 public:
  explicit TLambdaTool(std::function<bool(TMidiMessageRec*)> fn) : fn_(std::move(fn)) {}
  void Init() override {}
  int32_t GetFlags() override { return 0; }
  int32_t GetMediaTypeCount() override { return 0; }
  int32_t GetMediaTypes(int32_t*, int32_t) override { return 0; }
  bool ProcessEvent(TQuorPlayer*, TMidiMessageRec* m) override { return fn_(m); }
  int32_t Flush() override { return 0; }

 private:
  std::function<bool(TMidiMessageRec*)> fn_;
};

struct Fixture {
  // The pool has to be declared before the graph: members are destroyed in reverse order, and the
  // graph's destructor still gives records back to the pool.
  TMidiMessageReservoir pool{0, 4};
  TRecordingGraph graph{pool};
  TMessageRouter router{pool, graph};
  TSegmentSequence segments{true};
  TTempoMap tempo;  // 100 BPM

  TMidiMessageRec* Message(int32_t kind, int64_t time) {
    TMidiMessageRec* m = pool.GetNode();
    m->Kind = kind;
    m->Time = time;
    // A reused record keeps its old field values, so the tool position must be reset or the
    // message could skip tools.
    m->NextTool = 0;
    return m;
  }
  void Send(TMidiMessageRec* m) { router.SendMessage(m, segments, tempo); }
};

// A quarter is 768 ticks and lasts 0.6 s at 100 BPM, which is 6000000 units of 100 ns, or 7812.5 a
// tick.
TEST(SendMessage, WithoutToolsConvertsThePlayLineTick) {
  struct Case {
    int64_t time, expected;
  };
  const Case cases[] = {
      {0, 0},              // tick 0 of the first span: at once
      {1, 7812},           // one tick later is converted (7812.5 rounds to even)
      {768, 6000000},
      {-999999, -999999},  // a count-in reference time stays as it is
  };
  Fixture fx;
  for (const Case& c : cases) fx.Send(fx.Message(kMsgShort, c.time));
  ASSERT_EQ(fx.graph.seen.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(fx.graph.seen[i].time, cases[i].expected);
}

TEST(SendMessage, RoutesByKind) {
  const std::pair<int32_t, const char*> cases[] = {
      {kMsgShort, "channel"},      {kMsgRamp, "channel"},      {kMsgSysex, "channel"},
      {kMsgAudioRegion, "audition"}, {kMsgInstrumentKey, "channel"}, {kMsgBarPosition, "graph"},
      {kMsgMixerParam, "channel"}, {kMsgCallback, "graph"},    {kMsgMetronome, "graph"},
      {kMsgTranspose, "channel"},  {kMsgMixerVolume, "channel"},
  };
  Fixture fx;
  for (auto [kind, route] : cases) fx.Send(fx.Message(kind, 0));
  ASSERT_EQ(fx.graph.seen.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(fx.graph.seen[i].route, cases[i].second) << "kind " << cases[i].first;
}

// The play line joins song ticks 0 to 767 and 7680 to 8447. The ramp starts in the first span, so
// its end is 1152 * 7812.5 = 9000000; the second span would make it song tick 8064 and 63000000.
TEST(SendMessage, RampEndIsConvertedThroughTheSpanOfItsStart) {
  Fixture fx;
  const int32_t starts[] = {0, 7680};
  const int32_t lengths[] = {768, 768};
  fx.segments = std::move(*TSegmentSequence::FromSpans(fx.tempo, starts, lengths, -1));
  TMidiMessageRec* ramp = fx.pool.GetNodeWithBuffer();
  ramp->Kind = kMsgRamp;
  ramp->Time = 384;
  ramp->NextTool = 0;
  ramp->Data->Ramp.EndTime = 1152;  // on the play line, in the second span
  fx.Send(ramp);
  ASSERT_EQ(fx.graph.seen.size(), 1u);
  EXPECT_EQ(ramp->Time, 3000000);
  EXPECT_EQ(ramp->Data->Ramp.EndTime, 9000000);  // song tick 1152, not 7680 + 384
}

TEST(SendMessage, ToolsSeeEveryMessageInOrderAndMayChangeOrDropIt) {
  Fixture fx;
  std::vector<std::string> calls;
  fx.router.AddTool(std::make_unique<TLambdaTool>([&](TMidiMessageRec* m) {
    // NextTool has already moved past the running tool, so the first tool sees 1 and the second
    // sees 2.
    calls.push_back("a" + std::to_string(m->NextTool));
    if (m->Kind == kMsgMixerVolume) m->Kind = kMsgShort;  // as the mixer's tool does
    return true;
  }));
  fx.router.AddTool(std::make_unique<TLambdaTool>([&](TMidiMessageRec* m) {
    calls.push_back("b" + std::to_string(m->NextTool));
    return m->PChannel != 13;  // drops pchannel 13
  }));

  TMidiMessageRec* kept = fx.Message(kMsgMixerVolume, 768);
  fx.Send(kept);
  TMidiMessageRec* dropped = fx.Message(kMsgShort, 768);
  dropped->PChannel = 13;
  dropped->Data2 = 99;
  fx.Send(dropped);

  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b2", "a1", "b2"}));
  ASSERT_EQ(fx.graph.seen.size(), 1u);
  EXPECT_EQ(fx.graph.seen[0].message, kept);
  EXPECT_EQ(fx.graph.seen[0].kind, kMsgShort);
  EXPECT_EQ(fx.graph.seen[0].time, 6000000);
  // The dropped record is back in the pool, unconverted.
  size_t before = fx.pool.RecordCount();
  // The pool hands out the record returned last, so this is the dropped one. Its time is still
  // 768, where conversion would have left 6000000, which shows that tools run before the
  // conversion.
  TMidiMessageRec* reused = fx.pool.GetNode();
  EXPECT_EQ(reused, dropped);
  EXPECT_EQ(reused->Time, 768);
  EXPECT_EQ(fx.pool.RecordCount(), before);
  // This record did not reach the graph, whose destructor returns just what it saw, so the test
  // gives it back itself.
  TMidiMessageRec *f = reused, *l = reused;
  fx.pool.GiveBack(f, l);
}

}  // namespace
}  // namespace quor
