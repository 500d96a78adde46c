// The selected input mapper as the thru handler of the loopback input, on
// a thread that plays the audio thread, while mappers are replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "engine/AudioGraph.h"
#include "engine/AudioKernelInterface.h"
#include "engine/InputMapper.h"
#include "engine/MidiDevices.h"
#include "engine/MidiMessage.h"
#include "support/AllocationCounter.h"
#include "support/TestEnv.h"

using namespace quor;

namespace {

// The counters are atomic because the thru path calls the node on the audio thread while the test
// reads them. Relaxed order is enough, as no other data is published through them.
class TCountingNode : public TChannelNode {
 public:
  TCountingNode(TQuorAudioGraph& graph, uint8_t id) : TChannelNode(graph, 16) { InstanceGuid.Bytes[0] = id; }
  TNodeKind Kind() const override { return TNodeKind::Sampler; }
  void AcceptMidi(const uint8_t* bytes, int32_t) override {
    Last.store(bytes[0] | bytes[1] << 8 | bytes[2] << 16, std::memory_order_relaxed);
    Count.fetch_add(1, std::memory_order_relaxed);
  }
  void HandleParam(int32_t, float) override { Params.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int32_t> Last{0}, Count{0}, Params{0};
};

void IgnoreInput(int32_t, const uint8_t*, int32_t, int64_t) {}

TGraphDevice Device() {
  TGraphDevice d;
  d.SampleRate = 48000;
  d.Frames = 64;
  d.OutputNames = {"out 1", "out 2"};
  return d;
}

class InputMapperThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUOR_MIDI_DEVICES", "loopback", 1);
    OpenMidiDevices();
    graph = std::make_unique<TQuorAudioGraph>(nullptr, Device());
    for (uint8_t p = 0; p < 2; ++p)
      nodes[p] = static_cast<TCountingNode*>(
          graph->AdoptChannelNode(std::make_unique<TCountingNode>(*graph, uint8_t(10 + p)), {p}));
    // Note 60 on channel 0 becomes controller 7, and controller 1 drives parameter 0. Both targets
    // have 11 in byte 0, the GUID of nodes[1].
    TInputMapEntryRec remap{PackInputMapKey(0, 0, 1 * 256 + 60), {}, 0, 7, 3};
    remap.Target.Bytes[0] = 11;
    TInputMapEntryRec automation{PackInputMapKey(0, 0, 3 * 256 + 1), {}, 1, 0, 0};
    automation.Target.Bytes[0] = 11;
    page.Entries = {remap, automation};
  }
  void TearDown() override {
    // The graph goes before the devices close, since its selected mapper is the thru handler of
    // the loopback input. The pointers in nodes are dead after this.
    graph.reset();
    CloseMidiDevices();
    test::UseTestBackends();
  }
  std::unique_ptr<TQuorAudioGraph> graph;
  TCountingNode* nodes[2] = {};
  TInputMapPage page;
};

TEST_F(InputMapperThreads, TheThruHandlerAllocatesNothing) {
  ASSERT_EQ(MidiInDeviceCount(), 1);
  graph->SetInputMapper(0, &page, true);
  graph->SelectInputMapper(0, 0);
  TMidiInDevice& in = *MidiInDeviceOf(0);
  // In order: note 60 at velocity 0x64 (remapped), controller 1 at 127 (automation), then note
  // 0x20 and a program change on channel 3, which match no entry and go to pchannel 0.
  for (int32_t m : {0x640090 | 60 << 8, 0x7F01B0, 0x402090, 0x000050C3}) ASSERT_TRUE(in.PushRaw(m));
  {
    // Counting starts after the pushes, so it covers only the stamping, which runs the thru
    // handler.
    test::TAllocationCount count;
    StampMidiInput(10);
    EXPECT_EQ(count.Allocations(), 0u);
  }
  EXPECT_EQ(nodes[1]->Count.load(), 1);  // the remapped note
  EXPECT_EQ(nodes[1]->Last.load(), 0x6407B1);
  EXPECT_EQ(nodes[1]->Params.load(), 1);
  EXPECT_EQ(nodes[0]->Count.load(), 2);  // routed unchanged to the default
  graph->SelectInputMapper(-1, 0);
  ASSERT_TRUE(in.PushRaw(0x402090));
  StampMidiInput(20);
  EXPECT_EQ(nodes[0]->Count.load(), 2);  // no handler: nothing passed through
}

TEST_F(InputMapperThreads, MappersAreReplacedWhileInputFlows) {
  graph->SetInputMapper(0, &page, true);
  graph->SetInputMapper(1, nullptr, true);
  graph->SelectInputMapper(0, 0);
  SetMidiInputHandler(&IgnoreInput);  // drains the input ring
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    TMidiInDevice& in = *MidiInDeviceOf(0);
    for (int64_t t = 1; !stop.load(); ++t) {
      in.PushRaw(0x640090 | 60 << 8);
      in.PushRaw(0x402090);
      StampMidiInput(t);
    }
  });
  // The sum holds whichever node a message reaches. Waiting for the first one makes sure that the
  // replacing below overlaps with live input.
  auto passed = [&] { return nodes[0]->Count.load() + nodes[1]->Count.load(); };
  while (passed() == 0) std::this_thread::yield();
  for (int i = 0; i < 300; ++i) {
    // The steps repeat every 12: slot 2 is set at step 8 and deleted at step 11, so step 5 selects
    // it while it is not there. Odd steps do the selecting, which makes the default pchannel 1
    // each time.
    switch (i % 4) {
      case 0: graph->SetInputMapper(i % 3, &page, true); break;
      case 1: graph->SelectInputMapper(i % 3, i % 2); break;
      case 2: graph->BindInputMapper(0); break;
      case 3:
        if (graph->InputMapperCount() > 2) graph->DeleteInputMapper(2);
        break;
    }
  }
  graph->InputMappers().SetThruOn(false);
  // Read after SetThruOn has returned: from then on no message may pass, even though the audio
  // thread keeps pushing until stop is set.
  const int32_t before = passed();
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  stop = true;
  audio.join();
  StopMidiInput();
  EXPECT_EQ(passed(), before);  // thru off: nothing more passed through
}

}  // namespace
