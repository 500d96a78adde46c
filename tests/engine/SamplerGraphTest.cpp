// Sampler channels, the metronome and auditions in a graph without a device,
// playing the build's General MIDI collection and click files.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../instruments/SamplerInstrumentsFixture.h"
#include "GraphDeviceFixture.h"
#include "GraphFixture.h"
#include "MixerFixture.h"
#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/AudioGraph.h"
#include "engine/InputMapper.h"
#include "engine/MidiDevices.h"
#include "engine/MidiMessage.h"
#include "engine/SamplerNodes.h"
#include "instruments/LoadedCollections.h"
#include "instruments/ParamModifiers.h"
#include "instruments/SampleStreaming.h"
#include "instruments/SamplerAudition.h"
#include "platform/Streams.h"
#include "platform/audio/NullAudio.h"
#include "support/AllocationCounter.h"
#include "support/WaveFiles.h"

namespace quor {
namespace {

// One buffer lasts 64 / 48000 s, about 1.33 ms, and one full cycle of the region's 48-frame sine
// fits in it, so the peak of a single buffer already shows the sine's real height.
constexpr int32_t kFrames = 64;
constexpr int32_t kRate = 48000;
constexpr int32_t kRegionFrames = 48000;

// Tests fill def through SamplerGroup, build the graph from it, queue messages and then render
// with Step. Work that needs notes from the collection calls LoadGm first.
class SamplerGraph : public test::SamplerModuleTest {
 protected:
  void SetUp() override {
    SamplerModuleTest::SetUp();
    graph = std::make_unique<TQuorAudioGraph>(nullptr, test::StereoDevice(kRate, kFrames));
    graph->ShowMessage = [this](const std::string& text) { messages.push_back(text); };
  }
  // The reverse of SetUp: the graph goes while the base fixture's module, the channels and def
  // still exist.
  void TearDown() override {
    graph.reset();
    SamplerModuleTest::TearDown();
  }

  // The build's General MIDI collection, program 0 active.
  static void LoadGm() {
    // A failed ASSERT here returns from LoadGm only; the calling test carries on with its next
    // line.
    TDLSClass* gm = LoadCollection((GetProgramDir() / "gm.dls").string());
    ASSERT_TRUE(gm);
    uint32_t key = 0;
    ASSERT_TRUE(ActivateInstrument(gm, 0, key, true));
  }
  // A group of the built-in port with the channels, its bus on outputs 0-1.
  Tmxgrp& SamplerGroup(std::initializer_list<int32_t> ids) {
    // Each call replaces the channel list, so Channel() finds the ids of the last call only. Call
    // this before BuildFromMixerDef, which reads def.
    channels = test::MakeChannels(ids);
    Tmxgrp* g = test::AddGroup(def, InitDefaultPortRec(), *channels, ids);
    g->SetBufferCount(1);
    g->Buffers.GetItem(0)->DestBus = 0;
    return *g;
  }
  // Needs an earlier SamplerGroup call that included this id; until then channels is null.
  Tpchanctrl& Channel(int32_t id) { return *test::Chan(*channels, id); }

  // One buffer; answers the peak of both outputs.
  float Step() {
    const float peak = buffers.Process(*graph, position, kRate);
    // The pushed count is read after Process, so the wait covers whatever that buffer asked of the
    // streaming thread. Without it the next buffer's sound would depend on thread timing.
    StreamingThread().WaitServed(StreamingThread().PushedCount());
    return peak;
  }
  // The parameter hides the member of the same name; Step still renders through the member. Index
  // 0 is the first buffer rendered by this call, so after PlayAhead index i holds buffer i + 1.
  std::vector<float> Peaks(int buffers) {
    std::vector<float> p;
    for (int i = 0; i < buffers; ++i) p.push_back(Step());
    return p;
  }
  // Times count 100 ns units, 13333.33 to a buffer: buffer 3 starts at 40000 and buffer 5 at
  // 66667. Rounding can land just before the true start, as 13333 does for buffer 1, so tests that
  // check the exact buffer add a few units.
  int64_t TimeOfBuffer(int k) const { return std::llround(double(k) * kFrames * 1e7 / kRate); }
  // Sets up playback with a render request that is always granted, then renders buffer 0. The next
  // Step is therefore buffer 1.
  void PlayAhead() {
    graph->Playing = true;
    graph->RenderRequest = [](int64_t, int64_t) { return true; };
    Step();
  }
  TMidiMessageRec* Short(int pchannel, int64_t time, uint8_t s, uint8_t d1, uint8_t d2) {
    return test::ShortRec(graph->Reservoir(), pchannel, time, s, d1, d2);
  }
  // The promotion follows the routing so that it covers this message too.
  void Send(TMidiMessageRec* m) {
    graph->RouteChannelMessage(m);
    graph->PromoteRenderedEvents();
  }
  // A region of a mono 16-bit file of a 1 kHz sine at half scale.
  void AddRegion(int32_t id) {
    const auto file = Dir / ("region" + std::to_string(id) + ".wav");
    std::vector<int32_t> samples(kRegionFrames);
    // The sine repeats every 48 frames, which is 1000 Hz at 48000. At i = 12 it reaches
    // 0x3FFFFFFF, half of the int32 full scale.
    for (int i = 0; i < kRegionFrames; ++i) samples[size_t(i)] = int32_t(std::sin(i * 2 * M_PI / 48) * 0x3FFFFFFF);
    test::WriteSndfileWave(file, SF_FORMAT_PCM_16, 1, kRate, samples);
    // The offset of the samples is read from the written file instead of assuming a fixed header
    // size. The format passed on must match that file: PCM, one channel, 2 bytes a frame and so
    // 96000 bytes a second.
    const test::TWaveLayout w = test::WalkWave(test::FileBytes(file));
    ASSERT_GE(AddRecRegStream(id, file.string(), {1, 1, kRate, kRate * 2, 2, 16}, w.DataOffset, kRegionFrames), 0);
  }
  // Status 0 starts the region and 1 stops it. The node has to come with a buffer because Data is
  // written here. The new TAuditionRecord travels with the message; the tests don't delete it.
  TMidiMessageRec* Audition(int pchannel, int64_t time, int32_t region, bool start = true) {
    TMidiMessageRec* m = graph->Reservoir().GetNodeWithBuffer();
    m->Kind = kMsgAudioRegion;
    m->PChannel = pchannel;
    m->Time = time;
    m->Status = start ? 0 : 1;
    m->Data->Region.Audition = new TAuditionRecord{region, 0, 0};
    return m;
  }

  std::unique_ptr<TQuorAudioGraph> graph;
  std::unique_ptr<TAppChanCtrlListPChanAccess> channels;
  // Kept outside the graph, so a test can release the nodes and build again from the same
  // definition.
  test::TPlainDef def;
  std::vector<std::string> messages;
  test::TStereoBuffers buffers{kFrames};
  // Sample position of the next buffer, in frames. Code that calls graph->Process directly has to
  // advance it by kFrames itself.
  int64_t position = 0;
};

TEST_F(SamplerGraph, ANoteSoundsInTheBufferHoldingItsTime) {
  LoadGm();
  SamplerGroup({0, 9});
  graph->BuildFromMixerDef(def, false);
  ASSERT_EQ(graph->ChannelNodeKind(0), TNodeKind::Sampler);
  // The cast is unchecked and relies on the node kind asserted just above.
  auto* node = static_cast<TDefSampNode*>(graph->PChannel(0).Node);
  EXPECT_EQ(node->GetName(), "Quor a/m");
  EXPECT_FALSE(node->Instrument.Drum());
  EXPECT_TRUE(static_cast<TDefSampNode*>(graph->PChannel(9).Node)->Instrument.Drum()) << "pchannel mod 16 = 9";
  ASSERT_EQ(graph->GroupBuses().size(), 1u);
  EXPECT_TRUE(graph->GroupBuses()[0]->Stereo);
  EXPECT_EQ(node->Outputs, std::vector<TBusNode*>{graph->GroupBuses()[0].get()});

  PlayAhead();
  Send(Short(0, 1, 0xC0, 0, 0));
  // The time is 66677, about 0.05 frames into buffer 5. Buffer 0 went by in PlayAhead, so peaks[0]
  // to peaks[3] must be exactly silent and peaks[4] is the first with sound. Its limit is low
  // because the note has only just begun there.
  Send(Short(0, TimeOfBuffer(5) + 10, 0x90, 60, 110));
  const std::vector<float> peaks = Peaks(8);  // buffers 1 to 8
  for (int k = 0; k < 4; ++k) EXPECT_EQ(peaks[size_t(k)], 0.0f) << "buffer " << k + 1;
  EXPECT_GT(peaks[4], 0.0003f) << "the note's buffer";
  EXPECT_GT(peaks[7], 0.01f);
  EXPECT_EQ(node->Instrument.Notes().size(), 1u);

  TBusNode* bus = graph->GroupBuses()[0].get();
  // Closing the gain and opening it again shows that the bus is muted while the note keeps
  // running; a note that had ended would stay silent after the second change.
  graph->PostParamChange(bus, 4, 0.0);  // input gain 0
  EXPECT_EQ(Step(), 0.0f) << "an input gain of 0 feeds nothing";
  graph->PostParamChange(bus, 4, 1.0);
  EXPECT_GT(Step(), 0.01f) << "the note still sounds";
}

// Monitoring: the input times the channel's volume into its buses, a mono
// input on both sides; without an input only the voices.
TEST_F(SamplerGraph, MonitoringFeedsTheInputIntoTheChannel) {
  SamplerGroup({0});
  graph->BuildFromMixerDef(def, false);
  // Controller 7 is the channel volume. At 127 the input passes unchanged, which is why 0.5 is
  // expected at the output. No collection is loaded and no note sent, so the output can come only
  // from the input.
  Send(Short(0, 0, 0xB0, 7, 127));
  std::fill(buffers.ins[0].begin(), buffers.ins[0].end(), 0.5f);
  // Input 0 on the first side and -1, no input, on the second make this a mono input.
  graph->SetChannelInputRouting(0, -1, 0);
  EXPECT_EQ(Step(), 0.0f) << "not monitored";
  graph->SetChannelMonitor(true, 0);
  EXPECT_FLOAT_EQ(Step(), 0.5f);
  EXPECT_EQ(buffers.outs[0], buffers.outs[1]) << "a mono input feeds both sides";
  graph->SetChannelInputRouting(-1, -1, 0);
  EXPECT_EQ(Step(), 0.0f) << "no input: only the voices, and none sound";
}

TEST_F(SamplerGraph, TheRenderEpochMovesOnWithEveryBuffer) {
  // The epoch is read through a free function, not from this graph, so the test compares it with a
  // starting value instead of expecting a fixed number.
  const uint64_t before = RenderEpoch();
  Peaks(3);  // no sampler channel at all
  EXPECT_EQ(RenderEpoch(), before + 3);
}

TEST_F(SamplerGraph, ClicksPlayInTheirBuffer) {
  ASSERT_NE(graph->Metronome(), nullptr) << "the build's click files";
  PlayAhead();
  TMidiMessageRec* m = graph->Reservoir().GetNode();
  m->Kind = kMsgMetronome;
  m->PChannel = 0;
  // 40005, just inside buffer 3. With buffer 0 already rendered, that is peaks[2].
  m->Time = TimeOfBuffer(3) + 5;
  m->Status = 1;
  m->Data1 = 127;
  graph->PostGraphMessage(m);
  graph->PromoteRenderedEvents();
  const std::vector<float> peaks = Peaks(4);
  EXPECT_EQ(peaks[0], 0.0f);
  EXPECT_EQ(peaks[1], 0.0f);
  EXPECT_GT(peaks[2], 0.05f);
  EXPECT_EQ(buffers.outs[0], buffers.outs[1]) << "the click is centred";
}

// Every start the engine drops gives its stream buffers back; one the
// sampler takes sounds, on a sampler channel or through the auditioner.
TEST_F(SamplerGraph, AuditionStartsAreHeardOrGiveTheirBuffersBack) {
  SamplerGroup({0});
  graph->BuildFromMixerDef(def, false);
  AddRegion(7);
  // The baseline for every count below. Each step has to return to it before the next one starts,
  // so buffers kept by one step would also show in the later checks.
  const int32_t free = FreeStreamBufferCount();
  ASSERT_GE(free, 24) << "12 per audition channel";

  // The group holds channel 0 only, so pchannel 5 has no node to take the start.
  graph->RouteAudition(Audition(5, 0, 7));
  EXPECT_EQ(FreeStreamBufferCount(), free) << "no node";
  graph->RouteAudition(Audition(0, 0, 99));
  EXPECT_EQ(FreeStreamBufferCount(), free) << "refused: no stream for the region";
  graph->PostAudition(Audition(0, 0, 99));
  EXPECT_EQ(FreeStreamBufferCount(), free) << "refused by the auditioner";

  // Buffer 1000 lies about 1.3 s ahead and nothing is rendered here, so the start stays queued and
  // holds its two stream buffers until the flush.
  graph->RouteAudition(Audition(0, TimeOfBuffer(1000), 7));
  EXPECT_EQ(FreeStreamBufferCount(), free - 2) << "prepared";
  graph->FlushAllQueues();
  EXPECT_EQ(FreeStreamBufferCount(), free) << "flushed";
  graph->RouteAudition(Audition(0, 0, 7));
  graph->ReleaseNodes();
  EXPECT_EQ(FreeStreamBufferCount(), free) << "left at ReleaseNodes";

  // ReleaseNodes took the channel nodes away, so they must be built again before a region can
  // sound.
  graph->BuildFromMixerDef(def, false);
  graph->RouteAudition(Audition(0, 0, 7));
  std::vector<float> peaks = Peaks(20);
  EXPECT_GT(*std::max_element(peaks.begin(), peaks.end()), 0.1f) << "on the sampler channel";
  auto* node = static_cast<TDefSampNode*>(graph->PChannel(0).Node);
  EXPECT_EQ(node->Regions.Notes().size(), 1u);
  graph->RouteAudition(Audition(0, 0, 7, false));
  Peaks(2);
  // Two buffers are under 3 ms, so the region may be gone or still fading out; both are accepted.
  // The empty() test comes first so that Notes()[0] is read only when there is a note.
  EXPECT_TRUE(node->Regions.Notes().empty() || node->Regions.Notes()[0]->Released);

  // The message still names pchannel 0, but PostAudition hands it to the auditioner instead of the
  // channel's node. The note count below ties the sound to the auditioner.
  graph->PostAudition(Audition(0, 0, 7));
  peaks = Peaks(20);
  EXPECT_GT(*std::max_element(peaks.begin(), peaks.end()), 0.1f) << "through the auditioner";
  EXPECT_EQ(graph->Auditioner()->Notes().size(), 1u);
}

TEST_F(SamplerGraph, ProcessAllocatesNothing) {
  LoadGm();
  SamplerGroup({0, 1, 9});
  graph->BuildFromMixerDef(def, false);
  AddRegion(7);
  PlayAhead();
  for (int p : {0, 1, 9}) Send(Short(p, 1, 0xC0, 0, 0));
  for (int i = 0; i < 12; ++i) {
    // i / 3 spreads the notes over buffers 1 to 4, three to a buffer, and i % 2 alternates between
    // channels 0 and 1. Channel 1 gets the six odd keys from 49 to 59, enough for the check for at
    // least 4 notes at the end.
    Send(Short(i % 2, TimeOfBuffer(1 + i / 3), 0x90, uint8_t(48 + i), 100));
    Send(Short(9, TimeOfBuffer(1 + i / 3), 0x90, uint8_t(36 + i), 100));
  }
  Send(Short(0, TimeOfBuffer(5), 0x80, 48, 0));
  TMidiMessageRec* click = graph->Reservoir().GetNode();
  click->Kind = kMsgMetronome;
  click->Time = TimeOfBuffer(2);
  click->Status = 2;
  click->Data1 = 100;
  graph->PostGraphMessage(click);
  graph->RouteAudition(Audition(1, TimeOfBuffer(3), 7));
  graph->PostAudition(Audition(0, 0, 7));
  graph->PromoteRenderedEvents();
  // Counting starts once all messages are queued. The loop calls Process directly because Step
  // also waits for the streaming thread. Its eight buffers, 1 to 8, cover every queued event, the
  // last being the note-off in buffer 5.
  test::TAllocationCount count;
  for (int i = 0; i < 8; ++i) {
    TAudioTimeInfo t;
    t.SamplePosition = position;
    graph->Process(t, buffers.inPtrs, buffers.outPtrs);
    position += kFrames;
  }
  EXPECT_EQ(count.Allocations(), 0u);
  EXPECT_GE(static_cast<TDefSampNode*>(graph->PChannel(1).Node)->Instrument.Notes().size(), 4u);
  EXPECT_EQ(graph->Auditioner()->Notes().size(), 1u);
}

// The stored "Quor" block reaches the channel whole pairs with indexes 0-5
// only, and the live modifiers are what the mixer map writes.
TEST_F(SamplerGraph, StoredModifiersReachTheChannelAndComeBack) {
  SamplerGroup({0, 1});
  // Builds the stored form: the four letters, then 8 bytes a pair, a 32-bit index followed by a
  // 32-bit float. cut drops that many bytes from the end.
  auto block = [](std::vector<std::pair<int32_t, float>> pairs, size_t cut = 0) {
    TMemoryStream s;
    s.WriteBuffer("Quor", 4);
    for (auto [i, v] : pairs) {
      s.WriteBuffer(&i, 4);
      s.WriteBuffer(&v, 4);
    }
    std::vector<uint8_t> b = s.TakeBytes();
    b.resize(b.size() - cut);
    return b;
  };
  // Five pairs make 44 bytes and the cut leaves 41, so the pair for index 2 keeps only 5 of its 8
  // bytes. Indexes -1 and 6 are out of range, which leaves 1 and 5.
  Channel(0).InstrumentState = block({{1, 0.25f}, {-1, 0.5f}, {6, 0.5f}, {5, -0.5f}, {2, 0.75f}}, 3);
  Channel(1).InstrumentState = {'Q', 'u', 'o', 'r'};
  graph->BuildFromMixerDef(def, false);
  TParamModifiers m{};
  ASSERT_TRUE(graph->SamplerModifiers(Channel(0), m));
  EXPECT_EQ(m, (TParamModifiers{0, 0.25, 0, 0, 0, -0.5})) << "the cut-short last pair is not read";
  ASSERT_TRUE(graph->SamplerModifiers(Channel(1), m));
  EXPECT_EQ(m, TParamModifiers{});

  std::unique_ptr<TMixerTmpSettings> settings;
  TMemoryStream map;
  TGraphMixerMapWriter(*graph, def, settings).WriteMixerMap(map);
  const test::TRiffNode root = test::ParseRiff(map.Bytes());
  std::vector<std::vector<uint8_t>> stored;
  // A std::function, because the lambda has to call itself to go down through the nested chunks.
  std::function<void(const test::TRiffNode&)> walk = [&](const test::TRiffNode& n) {
    if (n.Id == "pmdf") stored.push_back(n.Data);
    for (const auto& c : n.Children) walk(c);
  };
  walk(root);
  ASSERT_EQ(stored.size(), 1u) << "nothing for the channel without modifiers";
  // Compared byte for byte: pairs in rising index order, without the zero modifiers and without
  // those refused on reading.
  EXPECT_EQ(stored[0], block({{1, 0.25f}, {5, -0.5f}}));
}


// Input maps on sampler channels: an automation entry sets the channel's
// parameter (a modifier of its instrument).
TEST_F(SamplerGraph, AnAutomationEntrySetsAChannelsParameter) {
  LoadGm();
  SamplerGroup({0, 1});
  // The Guid is set before the build, and the map entry below names its target channel by it.
  Channel(1).Guid = test::TestGuid(40);
  graph->BuildFromMixerDef(def, false);
  // The program change needs a rendered buffer to take effect; the modifier is checked on the
  // instrument it selects.
  Send(Short(1, 0, 0xC0, 0, 0));
  Step();
  auto* node = static_cast<TDefSampNode*>(graph->PChannel(1).Node);
  ASSERT_NE(node->Instrument.CurrentInstrument(), nullptr);
  TInputMapEntryRec e{PackInputMapKey(0, 0, 3 * 256 + 1), Channel(1).Guid, 1, 0, 0};
  e.SetParamIndex(4);  // the cutoff modifier
  TInputMapPage page;
  page.Entries = {e};
  graph->SetInputMapper(0, &page, true);
  // The message is packed with the status in the low byte: B0, then controller 01, then value 60
  // hex, which is 96. The parameter becomes 96 / 127, about 0.756.
  graph->InputMappers().Mapper(0)->Thru(0, 0x6001B0);  // controller 1, 96
  EXPECT_NEAR(node->Instrument.ParamModifierValue(4), 96.0 / 127.0, 1e-6);
  EXPECT_EQ(static_cast<TDefSampNode*>(graph->PChannel(0).Node)->Instrument.Modifiers(), TParamModifiers{});
}

// Thru on the program's audio device: a note arriving at the loopback input
// sounds on the selected mapper's sampler channel in the next buffer; one
// the thru filter matches does not.
TEST_F(SamplerGraph, ThruSoundsOnTheCurrentSamplerChannel) {
  // The collection is loaded outside the graph, so it stays available when the fixture's graph
  // gives way to one on the program's device. null_device is declared outside the inner block so
  // that it outlives that graph.
  LoadGm();
  graph.reset();
  test::TSteppedNullDevice null_device;
  {
    TQuorAudioGraph device(nullptr);
    ASSERT_TRUE(device.Opened());
    auto* null = dynamic_cast<TNullAudioDriver*>(AsioManager().Driver());
    ASSERT_NE(null, nullptr);
    int32_t peak = 0;
    null->SetOutputCapture([&](int32_t, int64_t, const int32_t* samples, int32_t frames) {
      // Brings 32-bit samples to 16-bit steps. Dividing before abs keeps the lowest int32 value
      // from overflowing, and anything smaller than one step counts as 0.
      for (int32_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(samples[i] / 65536));
    });
    SamplerGroup({0, 1});
    device.BuildFromMixerDef(def, false);
    device.SelectInputMapper(0, 1);
    device.ThruFilter.SetThruFilter("", "9048VV");  // a remote control's note
    TMidiInDevice& in = *MidiInDeviceOf(0);
    in.PushRaw(0x00C0);    // program 0
    null->Step(2);
    // Low byte first this is 90 48 7F, which the filter text 9048VV matches.
    in.PushRaw(0x7F4890);  // the remote control's note-on 72
    // Four buffers are more than the two an unfiltered note needs below, so silence here means the
    // note was held back and not merely late.
    null->Step(4);
    EXPECT_EQ(peak, 0) << "a message the thru filter matches goes nowhere";
    in.PushRaw(0x643C90);  // note-on 60
    null->Step(1);         // stamped after this buffer
    EXPECT_EQ(peak, 0);
    null->Step(1);
    EXPECT_GT(peak, 100) << "sounds with the next buffer";
    auto* node = static_cast<TDefSampNode*>(device.PChannel(1).Node);
    ASSERT_EQ(node->Instrument.Notes().size(), 1u) << "on pchannel 1, the mapper's default";
    EXPECT_TRUE(static_cast<TDefSampNode*>(device.PChannel(0).Node)->Instrument.Notes().empty());
    device.StopAndFlush();
  }
}

}  // namespace
}  // namespace quor
