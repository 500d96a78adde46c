// The graph's hand-overs between threads: the flush handshake with a running
// audio thread, and rebuilding while another thread routes messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "engine/AudioGraph.h"

namespace quor {
namespace {

constexpr int32_t kFrames = 64;

class TCountingNode : public TChannelNode {
 public:
  explicit TCountingNode(TQuorAudioGraph& graph) : TChannelNode(graph, 16) {}
  TNodeKind Kind() const override { return TNodeKind::MidiOut; }
  void HandleMidi(const uint8_t (&bytes)[4]) override {
    if ((bytes[0] & 0xF0) == 0x90) ++NoteOns;
    if ((bytes[0] & 0xF0) == 0x80) ++NoteOffs;
  }
  void Render(TAudioTimeInfo&, const TPtrArr&) override { DispatchMessages(); }
  int NoteOns = 0, NoteOffs = 0;
};

TGraphDevice Device() {
  TGraphDevice d;
  d.SampleRate = 48000;
  d.Frames = kFrames;
  d.OutputNames = {"1", "2"};
  return d;
}

TMidiMessageRec* Note(TQuorAudioGraph& g, int pchannel, int64_t time, uint8_t status) {
  TMidiMessageRec* m = g.Reservoir().GetNode();
  m->Kind = kMsgShort;
  m->PChannel = pchannel;
  m->Time = time;
  m->Status = status;
  m->Data1 = 60;
  m->Data2 = 100;
  return m;
}

TEST(AudioGraphThreads, FlushIsDoneByTheRunningAudioThread) {
  TQuorAudioGraph graph(nullptr, Device());
  auto* node = static_cast<TCountingNode*>(graph.AdoptChannelNode(std::make_unique<TCountingNode>(graph), {0}));
  graph.SetProcessing(true);
  graph.RenderRequest = [](int64_t, int64_t) { return true; };
  graph.StartPlayback(nullptr, 1);
  alignas(16) static float out[2][kFrames];
  TPtrArr outs = {out[0], out[1]};
  std::atomic<bool> quit{false};
  std::thread audio([&] {
    int64_t pos = 0;
    while (!quit.load()) {
      std::memset(out, 0, sizeof out);
      TAudioTimeInfo t;
      t.SamplePosition = pos;
      graph.Process(t, {}, outs);
      pos += kFrames;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int round = 0; round < 20; ++round) {
    // Far ahead: still queued when the stop flushes them.
    const int64_t later = graph.GetGraphRefTime() + 5000000;
    graph.RouteChannelMessage(Note(graph, 0, later, 0x90));
    graph.RouteChannelMessage(Note(graph, 0, later + 1, 0x80));
    graph.PromoteRenderedEvents();
    graph.StopPlayback();
    graph.StartPlayback(nullptr, 1);
  }
  graph.StopAndFlush();
  quit = true;
  audio.join();
  EXPECT_EQ(node->NoteOns, 0) << "flushed note-ons never sound";
  EXPECT_FALSE(graph.AudioRunning());
}

TEST(AudioGraphThreads, RebuildingWhileAnotherThreadRoutes) {
  TQuorAudioGraph graph(nullptr, Device());
  std::atomic<bool> quit{false};
  std::thread player([&] {
    while (!quit.load()) {
      for (int p = 0; p < 4; ++p) graph.RouteChannelMessage(Note(graph, p, 0, 0x90));
      graph.PromoteRenderedEvents();
    }
  });
  for (int round = 0; round < 200; ++round) {
    graph.AdoptChannelNode(std::make_unique<TCountingNode>(graph), {0, 1});
    graph.AdoptChannelNode(std::make_unique<TCountingNode>(graph), {2});
    graph.ReleaseNodes();
  }
  quit = true;
  player.join();
  EXPECT_EQ(graph.PChannelCount(), 0);
}

}  // namespace
}  // namespace quor
