// The graph's hand-overs between threads: the flush handshake with a running
// audio thread, and rebuilding while another thread routes messages.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cmath>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>

#include "engine/AudioGraph.h"
#include "engine/InputMapper.h"
#include "engine/MidiDevices.h"
#include "platform/midi/MidiPort.h"
#include "support/Eventually.h"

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
  // The device stops before the final flush (this graph owns no device, so
  // the test's audio thread is its device): no callback runs during it.
  quit = true;
  audio.join();
  graph.StopAndFlush();
  EXPECT_EQ(node->NoteOns, 0) << "flushed note-ons never sound";
  EXPECT_FALSE(graph.AudioRunning());
}

// A bus's gain and a send's level set on another thread (as an input map
// sets them from the MIDI input's thread, and the mixer's messages from the
// audio thread) while the main thread shows them.
TEST(AudioGraphThreads, BusGainAndSendLevelSetElsewhereAreShownOnTheMainThread) {
  TQuorAudioGraph graph(nullptr, Device());
  TBusNode bus(graph, 0, true);
  TAutoBusNode automation(graph, &bus);
  TPlugElem send(graph, 2, TGuid{}, &bus);
  std::atomic<bool> done{false};
  std::thread input([&] {
    const TParamSetter gain{&automation, nullptr}, level{nullptr, &send};
    for (int i = 1; i <= 2000; ++i) {
      gain.Set(0, 0.5f);
      level.Set(0, 0.25f);
    }
    done = true;
  });
  std::string gainShown, levelShown;
  do {
    gainShown = automation.GetParamDisplay(0);
    levelShown = send.SendItem->GetParamDisplay(0);
  } while (!done.load());
  input.join();
  EXPECT_EQ(automation.GetParamDisplay(0), "-6.02");
  EXPECT_EQ(send.SendItem->GetParamDisplay(0), "0.25");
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

// Records what the output's thread sends.
class TRecordingPort : public TMidiOutPort {
 public:
  void SendShort(uint32_t m) override {
    std::lock_guard<std::mutex> g(lock);
    sent.push_back(m);
  }
  void SendLong(const uint8_t*, int32_t) override { ++longs; }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return sent.size();
  }
  std::mutex lock;
  std::vector<uint32_t> sent;
  std::atomic<int> longs{0};
};

TEST(AudioGraphThreads, AMidiOutputSendsEachEventInTheBufferItFallsDueIn) {
  TQuorAudioGraph graph(nullptr, Device());
  auto port = std::make_unique<TRecordingPort>();
  TRecordingPort& rec = *port;
  auto device = std::make_unique<TMidiOutDevice>(0, std::move(port));
  graph.AdoptChannelNode(std::make_unique<THardOutNode>(graph, std::move(device)), {0, 1});
  graph.Playing = true;
  graph.RenderRequest = [](int64_t, int64_t) { return true; };
  alignas(16) static float out[2][kFrames];
  TPtrArr outs = {out[0], out[1]};
  int64_t pos = 0;
  auto step = [&] {
    TAudioTimeInfo t;
    t.SamplePosition = pos;
    graph.Process(t, {}, outs);
    pos += kFrames;
  };
  step();
  auto at = [](int k) { return std::llround(k * kFrames * 1e7 / 48000); };  // buffer k's start
  // A note in buffer 3, its note-off in buffer 5, and 30 SysEx blocks at
  // buffer 4: more than the output has headers, all routed ahead.
  graph.RouteChannelMessage(Note(graph, 1, at(3) + 5, 0x90));
  graph.RouteChannelMessage(Note(graph, 1, at(5), 0x80));
  const uint8_t bytes[4] = {0xF0, 1, 2, 0xF7};
  for (int i = 0; i < 30; ++i) {
    TMidiMessageRec* m = graph.Reservoir().GetNodeWithBuffer();
    m->Kind = kMsgSysex;
    m->PChannel = 0;
    m->Time = at(4) + 1;
    m->Data->Sysex = {TSysexBlock::Create(bytes, 4), 4, 0};
    graph.RouteChannelMessage(m);
  }
  graph.PromoteRenderedEvents();
  // After each buffer, what it handed the output has been sent once the
  // output's thread came round; nothing may have left before its buffer.
  const std::vector<size_t> expected = {0, 0, 1, 1, 2, 2};
  std::vector<size_t> counts;
  for (size_t b = 0; b < expected.size(); ++b) {
    step();
    EXPECT_TRUE(test::Eventually([&] { return rec.Count() >= expected[b]; })) << b;
    counts.push_back(rec.Count());
  }
  EXPECT_EQ(counts, expected);
  ASSERT_TRUE(test::Eventually([&] { return rec.longs.load() == 24; })) << rec.longs.load();
  {
    std::lock_guard<std::mutex> g(rec.lock);
    EXPECT_EQ(rec.sent[0], 0x643C91u) << "on the pchannel's MIDI channel";
  }
  // The six that found no header wait for no one: they were dropped when
  // due, as a full output drops what does not fit; later SysEx gets headers.
  for (int i = 0; i < 3; ++i) {
    TMidiMessageRec* m = graph.Reservoir().GetNodeWithBuffer();
    m->Kind = kMsgSysex;
    m->PChannel = 0;
    m->Time = 0;
    m->Data->Sysex = {TSysexBlock::Create(bytes, 4), 4, 0};
    graph.RouteChannelMessage(m);
  }
  step();
  EXPECT_TRUE(test::Eventually([&] { return rec.longs.load() == 27; })) << rec.longs.load();
}


// A stop's all-notes-off first ends, with its own note-off, each note the
// output still sounds on that channel (as sent, after transposition).
TEST(AudioGraphThreads, AStopEndsEverySoundingNoteOfAMidiOutput) {
  TQuorAudioGraph graph(nullptr, Device());
  auto port = std::make_unique<TRecordingPort>();
  TRecordingPort& rec = *port;
  graph.AdoptChannelNode(std::make_unique<THardOutNode>(graph, std::make_unique<TMidiOutDevice>(0, std::move(port))),
                         {0, 1});
  graph.Playing = true;
  graph.RenderRequest = [](int64_t, int64_t) { return true; };
  alignas(16) static float out[2][kFrames];
  TPtrArr outs = {out[0], out[1]};
  int64_t pos = 0;
  auto step = [&] {
    TAudioTimeInfo t;
    t.SamplePosition = pos;
    graph.Process(t, {}, outs);
    pos += kFrames;
  };
  auto note = [&](int pchannel, uint8_t status, uint8_t key) {
    TMidiMessageRec* m = Note(graph, pchannel, 0, status);
    m->Data1 = key;
    graph.RouteChannelMessage(m);
  };
  step();
  note(1, 0x91, 60);
  note(1, 0x91, 64);
  note(1, 0x81, 64);  // ended before the stop
  note(0, 0x90, 50);
  graph.PromoteRenderedEvents();
  step();
  ASSERT_TRUE(test::Eventually([&] { return rec.Count() == 4; })) << rec.Count();
  graph.StopPlayback();  // not playing: flushed here, then all notes off
  step();
  ASSERT_TRUE(test::Eventually([&] { return rec.Count() == 8; })) << rec.Count();
  std::lock_guard<std::mutex> g(rec.lock);
  const std::vector<uint32_t> stop(rec.sent.begin() + 4, rec.sent.end());
  for (const auto& [off, controller] : {std::pair{0x3280u, 0x7BB0u}, std::pair{0x3C81u, 0x7BB1u}}) {
    const auto at = std::find(stop.begin(), stop.end(), off);
    ASSERT_NE(at, stop.end()) << std::hex << off;
    EXPECT_NE(std::find(at, stop.end(), controller), stop.end()) << "the note-off comes first";
  }
}

}  // namespace
}  // namespace quor
