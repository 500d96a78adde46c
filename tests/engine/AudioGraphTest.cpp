/*
 * Steps an audio graph buffer by buffer and checks what reaches its nodes, plug-ins and outputs.
 * Messages are routed to a channel's node, promoted, and handled by the next Step whose buffer
 * holds their time. The plug-in tests describe a mixer in a TDef, let the graph build itself from
 * it, and read the outputs or the state the test plug-ins export. A rebuild replaces the live
 * nodes, so pointers to them are fetched again afterwards. The device tests change process-wide
 * audio settings before they create a graph and put them back after it is gone.
 */
#include "engine/AudioGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

#include "../instruments/VstTestSupport.h"
#include "GraphFixture.h"
#include "MixerFixture.h"
#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/CrossOverGate.h"
#include "engine/InputMapper.h"
#include "engine/MidiDevices.h"
#include "engine/MidiMessage.h"
#include "engine/QuorPlayer.h"
#include "engine/SamplerNodes.h"
#include "instruments/LoadedCollections.h"
#include "platform/audio/NullAudio.h"
#include "support/AllocationCounter.h"
#include "support/TestEnv.h"
#include "instruments/PlugInIds.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/PlugShellImpl.h"
#include "instruments/VstPresets.h"
#include "instruments/DLSSummary.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// A buffer of 64 frames at 44100 Hz lasts 1.45 ms, about 14512 in the 100 ns units of message
// times.
constexpr int32_t kFrames = 64;
constexpr int32_t kRate = 44100;

// A node that keeps what its handler hands it.
class TProbeNode : public TChannelNode {
 public:
  // Room is reserved up front because the test that counts allocations has this node record
  // messages while it counts; a growing vector would be charged to the graph.
  explicit TProbeNode(TQuorAudioGraph& graph) : TChannelNode(graph, 16) { Midi.reserve(256); }
  TNodeKind Kind() const override { return TNodeKind::MidiOut; }
  void HandleMidi(const uint8_t (&bytes)[4]) override {
    // MapKey changes the key in place and the handed bytes are const, so it works on a copy. The
    // recorded key is thus the transposed one.
    uint8_t b[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    MapKey(b);
    Midi.push_back({b[0], b[1], b[2], buffer});
  }
  void HandleParam(int32_t index, float value) override { Params.push_back({index, value}); }
  // Dispatching calls HandleMidi and HandleParam from here, so the counter goes up only
  // afterwards: whatever arrives in the first buffer is recorded with Buffer 0.
  void Render(TAudioTimeInfo&, const TPtrArr&) override {
    DispatchMessages();
    ++buffer;
  }
  struct TMidi {
    int Status, Data1, Data2, Buffer;
    bool operator==(const TMidi&) const = default;
  };
  std::vector<TMidi> Midi;
  std::vector<std::pair<int32_t, float>> Params;
  int buffer = 0;
};

// Owns one aligned buffer per channel and keeps the bare pointers beside them in the form Process
// takes. The pointers stay good because the buffers are not reallocated after construction.
struct TBuffers {
  explicit TBuffers(int n) : data(size_t(n)) {
    for (auto& d : data) {
      // aligned_alloc wants a size that is a multiple of the alignment; 64 floats are 256 bytes, a
      // multiple of 16.
      d.reset(static_cast<float*>(std::aligned_alloc(16, kFrames * sizeof(float))));
      std::memset(d.get(), 0, kFrames * sizeof(float));
      ptrs.push_back(d.get());
    }
  }
  void Clear() {
    for (float* p : ptrs) std::memset(p, 0, kFrames * sizeof(float));
  }
  struct TFree {
    // Memory from aligned_alloc goes back through free, not delete, hence the deleter.
    void operator()(float* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<float, TFree>> data;
  TPtrArr ptrs;
};

// The odd third output gives the bus tests a place where a stereo pair has no right half.
TGraphDevice Device(int outputs = 3) {
  TGraphDevice d;
  d.SampleRate = kRate;
  d.Frames = kFrames;
  d.InputNames = {"in 1", "in 2", "in 3"};
  for (int i = 0; i < outputs; ++i) d.OutputNames.push_back("out " + std::to_string(i + 1));
  return d;
}

class GraphTest : public ::testing::Test {
 protected:
  // The channel counts must match Device(): three input names and three outputs.
  GraphTest() : graph(nullptr, Device()), ins(3), outs(3) {}
  // One buffer; the output buffers are cleared first, as the device does.
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      outs.Clear();
      TAudioTimeInfo t;
      // The sample position runs on from call to call, so each buffer starts where the last one
      // ended and TimeOfBuffer(position / kFrames) is the start of the coming one.
      t.SamplePosition = position;
      t.SampleRate = kRate;
      graph.Process(t, ins.ptrs, outs.ptrs);
      position += kFrames;
    }
  }
  // Rounded from the whole product, so errors do not add up: buffer 1 starts at 14512 and buffer 3
  // at 43537, not 43536.
  int64_t TimeOfBuffer(int k) const { return std::llround(double(k) * kFrames * 1e7 / kRate); }
  TMidiMessageRec* Short(int pchannel, int64_t time, uint8_t s, uint8_t d1, uint8_t d2) {
    return test::ShortRec(graph.Reservoir(), pchannel, time, s, d1, d2);
  }
  TMidiMessageRec* Ramp(int pchannel, int64_t start, int64_t end, int32_t from, int32_t to, uint8_t type,
                        uint8_t curve, int16_t number) {
    // A ramp keeps its end, values, type and curve in the record's data buffer, so a record
    // without one will not do. The controller or parameter number travels in the high word, set
    // after Status is cleared.
    TMidiMessageRec* m = graph.Reservoir().GetNodeWithBuffer();
    m->Kind = kMsgRamp;
    m->PChannel = pchannel;
    m->Time = start;
    m->Status = 0;
    m->SetHighWord(number);
    m->Data->Ramp = {end, from, to, 0, type, curve};
    return m;
  }
  TProbeNode* Probe(std::vector<int32_t> pchannels = {0}) {
    // The graph owns the node; the returned pointer is only for looking at it and lasts as long as
    // the graph keeps the node.
    return static_cast<TProbeNode*>(graph.AdoptChannelNode(std::make_unique<TProbeNode>(graph), pchannels));
  }
  // Playing with every render request taken: one buffer, the horizon 200 ms
  // ahead.
  void PlayAhead() {
    graph.Playing = true;
    // Answering true tells the graph that the window it asked for is rendered, which lets the
    // horizon move to 2000000.
    graph.RenderRequest = [](int64_t, int64_t) { return true; };
    Step();
  }
  // Routes and promotes as the player does once it rendered up to the horizon.
  void Send(TMidiMessageRec* m) {
    graph.RouteChannelMessage(m);
    graph.PromoteRenderedEvents();
  }

  TQuorAudioGraph graph;
  TBuffers ins, outs;
  int64_t position = 0;
};

TEST_F(GraphTest, MessagesAreHandledInTheBufferHoldingTheirTime) {
  TProbeNode* node = Probe();
  PlayAhead();
  struct Case {
    const char* what;
    int64_t time;  // from the end of the coming buffer; at once when below -1e9
    int later;     // buffers after the coming one
  } cases[] = {
      {"at once", -2000000000, 0},
      {"just before the end", -1, 0},
      {"exactly at its end waits a buffer", 0, 1},
      {"inside the next buffer", 10, 1},
  };
  for (const Case& c : cases) {
    node->Midi.clear();
    // The position is the first sample of the coming buffer, so this is that buffer's number: 1
    // after PlayAhead, 4 after the first case has stepped three more.
    const int k = int(position / kFrames);
    // The sentinel becomes time 0, already past, so the message is due at once. Otherwise the
    // offset counts from the coming buffer's end: with k = 4 and -1 the time is 72562 - 1, still
    // inside buffer 4.
    const int64_t t = c.time < -1000000000 ? 0 : TimeOfBuffer(k + 1) + c.time;
    Send(Short(0, t, 0x90, 60, 100));
    const int start = node->buffer;
    // Stepping past the expected buffer also shows that the message is not handled a second time.
    Step(3);
    ASSERT_EQ(node->Midi.size(), 1u) << c.what;
    EXPECT_EQ(node->Midi[0].Buffer - start, c.later) << c.what;
  }
}

TEST_F(GraphTest, RampsEmitFromTheirStartAndRetireAfterTheirEnd) {
  TProbeNode* node = Probe();
  PlayAhead();  // buffer 0
  // Buffer 2 lies halfway between them, where the ramp stands at 63.5 and is rounded to 64.
  const int64_t b1 = TimeOfBuffer(1), b3 = TimeOfBuffer(3);
  // Curve 0, 0 to 127, from the start of buffer 1 to the start of buffer 3.
  Send(Ramp(0, b1, b3, 0, 127, kRampController, kCurveLinear, 7));
  Step(6);
  std::vector<int> values, buffers;
  for (auto& m : node->Midi) {
    EXPECT_EQ(m.Status, 0xB0);
    EXPECT_EQ(m.Data1, 7);
    values.push_back(m.Data2);
    buffers.push_back(m.Buffer);
  }
  // Buffer 1 gives the start value, buffer 3 (the end on its start) 127, then
  // it is gone.
  EXPECT_EQ(values, (std::vector<int>{0, 64, 127}));
  EXPECT_EQ(buffers, (std::vector<int>{1, 2, 3}));

  // Ending inside buffer 2: its end value is never emitted.
  node->Midi.clear();
  // Seven buffers have run by now, so the ramp starts with the coming one and ends 10 microseconds
  // into buffer 8. At the start of buffer 8 it stands at about 126; buffer 9 lies past its end and
  // emits nothing.
  const int64_t s = TimeOfBuffer(7), e = TimeOfBuffer(8) + 100;
  Send(Ramp(0, s, e, 0, 127, kRampController, kCurveLinear, 1));
  Step(6);
  ASSERT_EQ(node->Midi.size(), 2u);
  EXPECT_EQ(node->Midi[0].Data2, 0);
  EXPECT_LT(node->Midi[1].Data2, 127);
}

TEST(RampValue, CurvesAtTheirMidpoints) {
  // The record only points at the data, so each case below can replace data.Ramp and leave the
  // record alone.
  TMidiMessageData data{};
  TMidiMessageRec ramp{};
  ramp.Data = &data;
  ramp.Time = 1000;
  struct Case {
    uint8_t curve;
    int32_t from, to, mid;
  } cases[] = {
      {kCurveLinear, 0, 100, 50},
      {kCurveNone, 10, 100, 10},  // the start value stands
      {kCurveRisingSquare, 0, 100, 25},
      {kCurveFallingSquare, 0, 100, 75},
      {kCurveSine, 0, 100, 50},
      {kCurveSine, 100, 0, 50},
  };
  for (const Case& c : cases) {
    // The ramps run from 1000 to 3000 and are read at 2000, halfway. The rising square gives 0.5 x
    // 0.5 = 0.25 of the way, the falling one 1 - 0.25 = 0.75.
    data.Ramp = {3000, c.from, c.to, 0, kRampController, c.curve};
    EXPECT_EQ(RampValue(ramp, 2000), c.mid) << int(c.curve);
    EXPECT_EQ(RampValue(ramp, 0), c.curve == kCurveNone ? c.from : c.from) << "held at the start";
  }
  // Start and end are both 1000 here. Time 0 lies before the start, yet the result is 9, so this
  // rule goes before the one that holds the start value.
  data.Ramp = {1000, 5, 9, 0, kRampController, kCurveLinear};
  EXPECT_EQ(RampValue(ramp, 0), 9) << "an end not after its start gives the end value";
}

TEST_F(GraphTest, RpnAndNrpnRampsAreFourControllers) {
  TProbeNode* node = Probe();
  // The number packs two 7-bit halves: 2 * 128 + 5 goes out as 2 on controller 101 and 5 on
  // controller 100. Start and end are equal, so the ramp gives its end value once.
  Send(Ramp(0, 0, 0, 0, 300, kRampRpn, kCurveLinear, 2 * 128 + 5));
  Send(Ramp(0, 0, 0, 0, 300, kRampNrpn, kCurveLinear, 1 * 128 + 3));
  Step();
  using M = TProbeNode::TMidi;
  // The parameter number must come before the data it applies to. The value 300 is 2 x 128 + 44,
  // so 44 goes out on controller 38 and then 2 on controller 6.
  EXPECT_EQ(node->Midi, (std::vector<M>{{0xB0, 101, 2, 0}, {0xB0, 100, 5, 0}, {0xB0, 38, 300 & 127, 0}, {0xB0, 6, 2, 0},
                                        {0xB0, 99, 1, 0}, {0xB0, 98, 3, 0}, {0xB0, 38, 300 & 127, 0}, {0xB0, 6, 2, 0}}));
}

TEST_F(GraphTest, ParameterRampsReachTheParameterHandler) {
  TProbeNode* node = Probe();
  // Parameter ramps carry 24-bit values: 16777215, the largest, arrives at the handler as 1.0.
  Send(Ramp(0, 0, 0, 16777215, 16777215, kRampParameter, kCurveNone, 3));
  Step();
  ASSERT_EQ(node->Params.size(), 1u);
  EXPECT_EQ(node->Params[0].first, 3);
  EXPECT_FLOAT_EQ(node->Params[0].second, 1.0f);
}

TEST_F(GraphTest, ARefusedRenderRequestIsAskedAgain) {
  int asked = 0;
  bool accept = false;
  graph.Playing = true;
  // Runs inside Step and checks the horizon as the player would see it at that moment, before its
  // answer is known.
  graph.RenderRequest = [&](int64_t length, int64_t from) {
    EXPECT_EQ(length, 2000000);
    // The horizon already covers the window asked for: the player may
    // render and promote it before the request returns.
    EXPECT_EQ(from + length, graph.Horizon());
    ++asked;
    return accept;
  };
  Step();
  // The refusal took the horizon back, so the next buffer asks for the same window again instead
  // of leaving a gap.
  EXPECT_EQ(graph.Horizon(), 0);
  Step();
  EXPECT_EQ(asked, 2);
  accept = true;
  Step();
  EXPECT_EQ(graph.Horizon(), 2000000);
  Step();  // 200 ms ahead: no need to ask
  EXPECT_EQ(asked, 3);
}

TEST_F(GraphTest, MessagesWithoutANodeGoBackToThePool) {
  Probe({2});
  const size_t records = graph.Reservoir().RecordCount();
  for (int round = 0; round < 3; ++round) {
    std::vector<TMidiMessageRec*> taken;
    // All records of a round are taken before any is routed, so the first round has to grow the
    // pool. If none came back, three rounds would need 3 x records + 30, more than the limit
    // checked below.
    for (size_t i = 0; i < records + 10; ++i) taken.push_back(Short(0, 0, 0x90, 60, 1));
    for (TMidiMessageRec* m : taken) graph.RouteChannelMessage(m);  // pchannel 0 has no node
    Step();
  }
  // Every round reused the given-back records instead of growing the pool.
  EXPECT_LE(graph.Reservoir().RecordCount(), 2 * records + 20);
  EXPECT_EQ(graph.ChannelNodeKind(0), TNodeKind::None);
  EXPECT_EQ(graph.ChannelNodeKind(2), TNodeKind::MidiOut);
  // A number past the end of the table is answered with None, just like a hole in it.
  EXPECT_EQ(graph.ChannelNodeKind(99), TNodeKind::None);
}

TEST_F(GraphTest, TransposeAppliesWhenDueAndNoteOffsFollowTheirNoteOn) {
  TProbeNode* node = Probe({0, 1});
  auto transpose = [&](int pchannel, int offset) {
    TMidiMessageRec* m = graph.Reservoir().GetNode();
    m->Kind = kMsgTranspose;
    m->PChannel = pchannel;
    // Time 0 makes the transpose due in the next buffer, where it is applied in queue order: it
    // affects the note-ons sent after it.
    m->Time = 0;
    m->SetHighWord(int16_t(offset));
    Send(m);
  };
  transpose(1, 5);
  Send(Short(1, 0, 0x90, 126, 90));
  Step();
  ASSERT_EQ(node->Midi.size(), 1u);
  // The message was sent with status 0x90; the channel in its low half comes from the pchannel,
  // here 1.
  EXPECT_EQ(node->Midi[0].Status, 0x91);
  EXPECT_EQ(node->Midi[0].Data1, 3) << "126 + 5 masked to 7 bits";

  // A transpose between the note-on and its note-off.
  node->Midi.clear();
  Send(Short(0, 0, 0x90, 60, 90));
  Step();
  transpose(0, 12);
  // Key 60 is still sounding untransposed, so its aftertouch and note-off must keep going to 60 or
  // the note would hang. Only the note-on after them takes the new offset: 60 + 12 = 72.
  Send(Short(0, 0, 0xA0, 60, 10));
  Send(Short(0, 0, 0x80, 60, 0));
  Send(Short(0, 0, 0x90, 60, 90));
  Step();
  using M = TProbeNode::TMidi;
  EXPECT_EQ(node->Midi, (std::vector<M>{{0x90, 60, 90, 1}, {0xA0, 60, 10, 2}, {0x80, 60, 0, 2}, {0x90, 72, 90, 2}}));
}

TEST_F(GraphTest, FlushingKeepsOnlyNoteOffsDueAtOnce) {
  TProbeNode* node = Probe();
  PlayAhead();
  // Far beyond the buffers stepped here but within the 200 ms horizon, so the messages are still
  // waiting when playback stops.
  const int64_t later = TimeOfBuffer(20);
  Send(Short(0, later, 0x90, 60, 100));
  Send(Short(0, later + 5000, 0x80, 60, 0));
  Send(Ramp(0, later, later + 1, 0, 5, kRampController, kCurveLinear, 1));
  graph.StopPlayback();  // no device: flushed here
  Step();
  using M = TProbeNode::TMidi;
  ASSERT_GE(node->Midi.size(), 1u);
  // The note-off was due after buffer 20 but arrives in buffer 1: flushing pulls it forward so
  // that a note already sounding is released. The note-on and the ramp are gone.
  EXPECT_EQ(node->Midi[0], (M{0x80, 60, 0, 1}));
  // Then the all-notes-off of the stop.
  ASSERT_EQ(node->Midi.size(), 2u);
  EXPECT_EQ(node->Midi[1], (M{0xB0, 123, 0, 1}));
}

TEST(SendLevel, SliderMappings) {
  EXPECT_EQ(SendLevelToPosition(1.0f), 127);
  // The position follows the square root of the level, which is why a quarter of full level sits
  // at mid slider. The way back squares: 64 / 127 squared is 0.254.
  EXPECT_EQ(SendLevelToPosition(0.25f), 64);  // round(0.5 x 127)
  EXPECT_EQ(SendLevelToPosition(0.0f), 0);
  EXPECT_FLOAT_EQ(SendPositionToLevel(127), 1.0f);
  EXPECT_NEAR(SendPositionToLevel(64), 0.254, 1e-3);
  // Each position must survive the round trip, or a slider would creep when its level is read
  // back.
  for (int p = 0; p <= 127; ++p) EXPECT_EQ(SendLevelToPosition(SendPositionToLevel(p)), p);
}

// ---- plug-in graphs ----

TGuid GuidOf(const std::string& name, int32_t id) {
  TGuid g = MakePlugInPortGuid(name);
  const uint32_t u = uint32_t(id);
  // The plug-in's id takes the first four bytes in the machine's byte order; the rest stays as
  // derived from the name. The GUID thus carries both, and a missing plug-in can still be named.
  std::memcpy(g.Bytes.data(), &u, 4);
  return g;
}
// Four characters packed with the first in the top byte: '2' gives 0x51745032. The test plug-ins
// differ only in the last one, where ':' and ';' are simply the characters after '9'.
int32_t TestId(char kind) { return 'Q' << 24 | 't' << 16 | 'P' << 8 | kind; }

// A mixer definition built by hand, with empty callbacks for closed editors and forgotten
// plug-ins. It owns the channels, which the groups know only by pointer.
class TDef : public TMixerDefBase {
 public:
  // Groups belongs to the base and would outlive Channels, a member of this class. Clearing it
  // here takes the groups down while the channels they point to still exist.
  ~TDef() override { Groups.Clear(); }
  void EditorClosed(void*) override {}
  void ForgetPlugIn(void*) override {}
  // A group on a plug-in port with channels ids and buffers buffers.
  Tmxgrp& AddGroup(const TGuid& port, std::vector<int32_t> ids, int buffers) {
    TPortRec rec = MakePortRec(port);
    auto g = std::make_unique<Tmxgrp>(&rec);
    g->SetBufferCount(buffers);
    for (int32_t id : ids) {
      auto c = std::make_unique<Tpchanctrl>(id);
      // The link is needed in both directions: the group lists the channel and the channel knows
      // its group. Ownership goes to Channels below.
      g->Channels.Add(c.get());
      c->Group = g.get();
      Channels.push_back(std::move(c));
    }
    Groups.Add(std::move(g));
    return *Groups.GetItem(Groups.Count() - 1);
  }
  TMixBuf& AddMixBuffer(int32_t dest) {
    auto b = std::make_unique<TMixBuf>();
    b->DestBus = dest;
    MixBuffers.Add(std::move(b));
    return *MixBuffers.GetItem(MixBuffers.Count() - 1);
  }
  // The class GUID says which plug-in the effect is, or that it is a send. For a send the
  // parameter GUID names the mix buffer it feeds; plug-ins leave it null.
  static TEffect& AddEffect(TEffectList& list, const TGuid& cls, const TGuid& param = {}) {
    auto e = std::make_unique<TEffect>();
    e->Header.ClassGuid = cls;
    e->Header.ParamGuid = param;
    list.Add(std::move(e));
    return *list.GetItem(list.Count() - 1);
  }
  std::vector<std::unique_ptr<Tpchanctrl>> Channels;
};

class PlugGraphTest : public GraphTest {
 protected:
  // The plug-ins are copied into a folder of their own so that the catalogue holds just these.
  // This runs once for each suite, so the suite derived from this one gets a new folder and
  // catalogue.
  static void SetUpTestSuite() {
    root = new fs::path(test::MakeTempDir("graphplugs"));
    for (const char* p : {"effect", "synth", "synth4paired", "synth3", "monostereo"})
      fs::copy_file(std::string(QUOR_TEST_PLUGINS) + "/" + p + ".so", *root / (std::string(p) + ".so"));
    for (const char* p : {"Kars-vst", "MaFreeverb-vst", "3BandEQ-vst"})
      fs::copy_file(std::string("/usr/lib/vst/") + p + ".so", *root / (std::string(p) + ".so"));
    UpdatePluginFolders({root->string()}, *root / "catalogue.xml");
  }
  static void TearDownTestSuite() {
    FreePluginCatalogue();
    delete root;
  }
  PlugGraphTest() {
    graph.ShowMessage = [this](const std::string& text) { messages.push_back(text); };
  }
  // Looks through the catalogue's first folder, the only one registered, and returns a null GUID
  // when no entry has the name. Callers can check for that before they build.
  static TGuid Debian(const std::string& name) {
    TGuid found;
    QDomElement folder = PluginCatalogue()->documentElement().firstChildElement();
    for (QDomElement dll = folder.firstChildElement("dll"); !dll.isNull(); dll = dll.nextSiblingElement("dll"))
      if (dll.attribute("name").toStdString() == name) found = PluginNodeGuid(dll);
    return found;
  }
  // The test plug-in's own state, through the loaded library.
  static test::TTestPluginState& State(const std::string& name) {
    // RTLD_NOLOAD yields a handle only if the graph has already loaded this very file, so State is
    // called after a build. The dlclose gives back just this extra reference; the state stays
    // valid while the plug-in remains loaded.
    void* lib = dlopen((*root / (name + ".so")).c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(lib, nullptr);
    auto fn = reinterpret_cast<test::TTestPluginState* (*)()>(dlsym(lib, "TestPluginState"));
    dlclose(lib);
    return *fn();
  }
  static inline fs::path* root = nullptr;
  std::vector<std::string> messages;
};

TEST_F(PlugGraphTest, InstrumentOutputsBecomeBusesByTheirPairing) {
  TDef def;
  // Both groups ask for one buffer, and the build changes that to what the plug-ins offer: four
  // outputs in two pairs and three single ones, five buses together.
  def.AddGroup(GuidOf("synth4paired", TestId('9')), {0, 1}, 1);
  def.AddGroup(GuidOf("synth3", TestId(':')), {16}, 1);
  graph.BuildFromMixerDef(def, false);
  ASSERT_TRUE(messages.empty()) << messages[0];
  ASSERT_EQ(graph.GroupBuses().size(), 5u);
  EXPECT_EQ(def.Groups.GetItem(0)->Buffers.Count(), 2) << "the definition follows the plug-in";
  EXPECT_EQ(def.Groups.GetItem(1)->Buffers.Count(), 3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(graph.GroupBuses()[size_t(i)]->Stereo, i < 2) << i;
  // The table reaches up to the highest channel id, 16, and leaves the ids in between without a
  // node. MIDI has 16 channels, so id 16 starts again at channel word 0.
  EXPECT_EQ(graph.PChannelCount(), 17);
  EXPECT_EQ(graph.ChannelNodeKind(1), TNodeKind::Vst);
  EXPECT_EQ(graph.ChannelNodeKind(16), TNodeKind::Vst);
  EXPECT_EQ(graph.ChannelNodeKind(5), TNodeKind::None);
  EXPECT_EQ(graph.PChannel(16).ChannelWord, 0);
  EXPECT_EQ(graph.PChannel(1).ChannelWord, 1);
}

TEST_F(PlugGraphTest, BusesMixIntoTheOutputs) {
  TDef def;
  Tmxgrp& g = def.AddGroup(GuidOf("synth3", TestId(':')), {0}, 3);
  // Output c of the plug-in plays the constant c + 1.
  g.Buffers.GetItem(0)->DestBus = 0;  // mono: into outputs 0 and 1
  // A destination names the left output; the right one would be output 3, which this device does
  // not have.
  g.Buffers.GetItem(1)->DestBus = 2;  // the last output: its right half is lost
  g.Buffers.GetItem(2)->DestBus = 3;  // past the outputs: nothing
  graph.BuildFromMixerDef(def, false);
  Step();
  EXPECT_FLOAT_EQ(outs.ptrs[0][5], 1.0f);
  EXPECT_FLOAT_EQ(outs.ptrs[1][5], 1.0f);
  EXPECT_FLOAT_EQ(outs.ptrs[2][5], 2.0f);
  // Meters hold the peaks until read.
  EXPECT_FLOAT_EQ(graph.GroupBuses()[2]->TakePeakLeft(), 3.0f);
  EXPECT_FLOAT_EQ(graph.GroupBuses()[2]->TakePeakLeft(), 0.0f);

  // Gain, input gain, mute and solo through parameter messages.
  TBusNode* b0 = graph.GroupBuses()[0].get();
  TBusNode* b1 = graph.GroupBuses()[1].get();
  // Bus parameters are 1 for gain, 2 for mute and 3 for solo. Posted changes are taken up by the
  // next buffer and already hold for its first sample.
  graph.PostParamChange(b0, 1, 0.5);
  graph.PostParamChange(b1, 2, 1);  // mute
  Step();
  EXPECT_FLOAT_EQ(outs.ptrs[0][0], 0.5f);
  EXPECT_FLOAT_EQ(outs.ptrs[2][0], 0.0f);
  graph.PostParamChange(b0, 3, 1);  // solo the first
  Step();
  EXPECT_FLOAT_EQ(outs.ptrs[0][0], 0.5f);
  // Soloing silences the others whether they were muted or not; the mute set above has to be
  // remembered apart from it for the un-solo below.
  EXPECT_TRUE(b1->Silenced);
  EXPECT_TRUE(graph.GroupBuses()[2]->Silenced);
  graph.PostParamChange(b0, 3, 0);
  Step();
  EXPECT_TRUE(b1->Silenced) << "un-soloing restores exactly the muted ones";
  EXPECT_FALSE(graph.GroupBuses()[2]->Silenced);
  double v = 0;
  EXPECT_TRUE(graph.GetNodeParam(b1, 2, v));
  EXPECT_EQ(v, 1.0);
  EXPECT_TRUE(graph.GetNodeParam(b0, 1, v));
  EXPECT_EQ(v, 0.5);
  // The address of a local variable stands for a pointer the graph does not know; it is refused
  // without being treated as a node.
  EXPECT_FALSE(graph.GetNodeParam(&v, 1, v));
}

TEST(BusFade, LastsEighteenMilliseconds) {
  TQuorAudioGraph graph(nullptr, Device(2));
  TBusNode bus(graph, 0, false);
  bus.Reset();
  // Gain 1 steps down to 0 over round(44100 x 0.018) frames.
  EXPECT_NEAR(bus.FadeStep * 794, 1.0f, 1e-6);
}

TEST_F(PlugGraphTest, AMissingPlugInIsNamedAndTheSamplerPlaysInstead) {
  TDef def;
  Tmxgrp& g = def.AddGroup(GuidOf("Gone Synth", 1234), {0}, 1);
  // This state belongs to the missing plug-in and means nothing to the sampler that takes its
  // place, so the build must throw it away.
  g.PlugInState = {1, 2, 3};
  graph.BuildFromMixerDef(def, false);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "VST missing Gone Synth");
  EXPECT_TRUE(g.PlugInState.empty());
  EXPECT_EQ(graph.ChannelNodeKind(0), TNodeKind::Sampler) << "it plays through the sampler";
}

TEST_F(PlugGraphTest, EffectChainsAndSends) {
  TDef def;
  TMixBuf& reverb = def.AddMixBuffer(0);
  reverb.Guid = MakePlugInPortGuid("reverbbus");
  Tmxgrp& g = def.AddGroup(GuidOf("synth3", TestId(':')), {0}, 3);
  g.Buffers.GetItem(1)->DestBus = 4;  // nowhere: only what the send carries is heard
  g.Buffers.GetItem(2)->DestBus = 4;
  g.Buffers.GetItem(0)->DestBus = 4;
  TEffectList& fx = g.Buffers.GetItem(2)->Effects;
  TDef::AddEffect(fx, GuidOf("monostereo", TestId(';')));
  TEffect& send = TDef::AddEffect(fx, SendEffectGuid(), reverb.Guid);
  // Send levels are stored in ten-thousandths, so 5000 stands for 0.5.
  const int32_t level = 5000;  // 0.5, as the map stores it
  send.State.resize(4);
  std::memcpy(send.State.data(), &level, 4);
  // No mix buffer carries this GUID, so the build finds no target for the send and takes it out of
  // the list.
  TDef::AddEffect(fx, SendEffectGuid(), MakePlugInPortGuid("gonebus"));
  graph.BuildFromMixerDef(def, false);
  EXPECT_EQ(fx.Count(), 2) << "the send whose buffer is gone left the definition";
  ASSERT_EQ(graph.EffectElements().size(), 2u);
  Step();
  // Bus 2 plays 3 (mono); the effect makes it stereo at gain 1; the send
  // carries both sides at 0.5 into the global bus on outputs 0 and 1.
  EXPECT_FLOAT_EQ(outs.ptrs[0][3], 1.5f);
  EXPECT_FLOAT_EQ(outs.ptrs[1][3], 1.5f);
  auto* element = static_cast<TPlugElem*>(send.LiveNode);
  ASSERT_NE(element, nullptr);
  // The send was built after the effect that widened the mono bus, so it carries two channels. A
  // send that stayed mono would leave the right side to chance.
  EXPECT_EQ(element->SendItem->Channels, 2);
  // Parameter 7 of a send element is its level. At 1.0 the bus value 3 arrives in full, where 0.5
  // gave 1.5.
  graph.PostParamChange(element, 7, 1.0);
  Step();
  EXPECT_FLOAT_EQ(outs.ptrs[0][3], 3.0f);
  double v = 0;
  EXPECT_TRUE(graph.GetNodeParam(element, 7, v));
  EXPECT_EQ(v, 1.0);
}

TEST_F(PlugGraphTest, KeepingPlugInsReusesTheInstances) {
  TDef def;
  Tmxgrp& g = def.AddGroup(GuidOf("synth", TestId('2')), {0}, 2);
  // Instances are matched across a rebuild by these GUIDs. The one on the group's channel stands
  // for the instrument, the one on the effect for the effect.
  g.Channels.GetItem(0)->Guid = MakePlugInPortGuid("chan0");
  TEffect& e = TDef::AddEffect(g.Buffers.GetItem(0)->Effects, GuidOf("effect", TestId('1')));
  e.Guid = MakePlugInPortGuid("fx0");
  graph.BuildFromMixerDef(def, false);
  void* synth = g.PlugIn;
  void* effect = static_cast<TPlugElem*>(e.LiveNode)->PlugIn;
  ASSERT_NE(synth, nullptr);
  EXPECT_EQ(graph.FindPlugInByGuid(e.Guid), effect);
  graph.BuildFromMixerDef(def, true);
  EXPECT_EQ(g.PlugIn, synth);
  EXPECT_EQ(static_cast<TPlugElem*>(e.LiveNode)->PlugIn, effect);
  // Still one synth and one effect: reusing them must not leave a second pair behind in the host.
  EXPECT_EQ(graph.Host().PlugIns().Count(), 2);
  graph.BuildFromMixerDef(def, false);
  EXPECT_EQ(graph.Host().PlugIns().Count(), 2) << "the old instances were released";
}

TEST_F(PlugGraphTest, AVstInstrumentTakesAtMost32EventsPerBuffer) {
  TDef def;
  def.AddGroup(GuidOf("synth", TestId('2')), {0, 3}, 1);
  graph.BuildFromMixerDef(def, false);
  test::TTestPluginState& s = State("synth");
  s.EventCount = 0;
  // The first 32 events are kept in order and the other eight do not reach this buffer, so event
  // 31 still holds key 31.
  for (int i = 0; i < 40; ++i) Send(Short(3, 0, 0x90, uint8_t(i), 100));
  Step();
  ASSERT_EQ(s.EventCount, 32);
  EXPECT_EQ(s.Events[31].midiData[1], 31);
  EXPECT_EQ(uint8_t(s.Events[0].midiData[0]), 0x93) << "the channel is the pchannel's";
  EXPECT_EQ(s.Events[0].deltaFrames, 0);
}

// A sampler channel hosting a VST instrument: the plug-in plays the
// channel's messages but for volume and the two sends, which stay with the
// sampler and set the channel's level.
TEST_F(PlugGraphTest, ASamplerChannelHostsAnInstrument) {
  TDef def;
  Tmxgrp& g = def.AddGroup(DefaultPortGuid(), {0, 1}, 1);
  // The group sits on the default port and so belongs to the sampler; the hosted plug-in is named
  // by the channel's own InstrumentGuid.
  g.Buffers.GetItem(0)->DestBus = 0;
  Tpchanctrl& c = *g.Channels.GetItem(0);
  c.Guid = MakePlugInPortGuid("chan0");
  c.InstrumentGuid = GuidOf("synth4paired", TestId('9'));
  TEffect& fx = TDef::AddEffect(c.Effects, GuidOf("effect", TestId('1')));
  fx.Guid = MakePlugInPortGuid("fx0");
  Tpchanctrl& gone = *g.Channels.GetItem(1);
  // This second channel checks the fallback: an instrument that cannot be found is cleared from
  // the definition together with its state, and the channel stays a plain sampler one.
  gone.InstrumentGuid = GuidOf("Gone Synth", 1234);
  gone.InstrumentState = {1, 2, 3};
  graph.BuildFromMixerDef(def, false);
  ASSERT_EQ(messages, std::vector<std::string>{"VST missing Gone Synth"});
  EXPECT_TRUE(gone.InstrumentGuid.IsNull()) << "the sampler's own instrument instead";
  EXPECT_TRUE(gone.InstrumentState.empty());
  EXPECT_EQ(graph.ChannelNodeKind(1), TNodeKind::Sampler);
  ASSERT_EQ(graph.ChannelNodeKind(0), TNodeKind::SamplerHostingVst);
  auto* node = static_cast<TDefSampNode*>(graph.PChannel(0).Node);
  void* plugIn = node->Hosted->PlugIn;
  EXPECT_EQ(graph.FindPlugInByGuid(c.Guid), plugIn);
  EXPECT_EQ(c.PlugIn, plugIn);
  EXPECT_EQ(node->GetName(), "synth4paired");
  EXPECT_EQ(node->Chain.size(), 1u) << "the channel's insert chain";
  TParamModifiers m;
  // A channel that hosts a plug-in has no sampler modifiers to report, while its plug-in does give
  // a preset.
  EXPECT_FALSE(graph.SamplerModifiers(c, m));
  EXPECT_FALSE(graph.HostedPreset(c).empty());

  test::TTestPluginState& s = State("synth4paired");
  s.EventCount = 0;
  auto* effect = static_cast<TPlugElem*>(fx.LiveNode)->PlugIn;
  // Parameter 0 at 0 makes the insert silent, so the output proves the channel runs through the
  // effect. At 0.5 below, the gain is 2 x 0.5 = 1 and the plug-in's own values come through.
  effect->SetParameter(0, 0.0f);  // the effect's gain: 2 x parameter 0
  // Five messages go in: a note, volume, controller 91, controller 10 and a thru note. The plug-in
  // gets the two notes and controller 10; the other two are kept back by the sampler.
  Send(Short(0, 0, 0x90, 60, 100));
  Send(Short(0, 0, 0xB0, 7, 127));
  Send(Short(0, 0, 0xB0, 91, 64));
  Send(Short(0, 0, 0xB0, 10, 0));
  // The status is in the low byte, then the two data bytes: 0x90, 0x5B = 91, 0x7F = 127.
  graph.SendToChannelNode(0, 0x7F5B90);  // thru: note-on 91
  Step();
  ASSERT_EQ(s.EventCount, 3) << "volume and the reverb send stay with the sampler";
  EXPECT_EQ(s.Events[0].midiData[1], 91) << "thru first";
  EXPECT_EQ(s.Events[1].midiData[1], 60);
  EXPECT_EQ(s.Events[2].midiData[1], 10);
  EXPECT_EQ(node->Instrument.Volume, 127);
  EXPECT_FLOAT_EQ(node->Level, 1.0f);
  // Outputs 0 and 1 of the plug-in play 1 and 2, through the insert effect.
  EXPECT_EQ(outs.ptrs[0][3], 0.0f);
  effect->SetParameter(0, 0.5f);
  // Volume acts on the level behind the plug-in: 0 closes the channel although the plug-in keeps
  // playing, and 127 opens it again.
  Send(Short(0, 0, 0xB0, 7, 0));
  Step();
  EXPECT_EQ(node->Level, 0.0f);
  Send(Short(0, 0, 0xB0, 7, 127));
  Step();
  EXPECT_FLOAT_EQ(outs.ptrs[0][3], 1.0f);
  EXPECT_FLOAT_EQ(outs.ptrs[1][3], 2.0f);

  graph.BuildFromMixerDef(def, true);
  // The rebuild made a new node around the old plug-in, so the earlier node pointer must not be
  // used any more.
  node = static_cast<TDefSampNode*>(graph.PChannel(0).Node);
  EXPECT_EQ(node->Hosted->PlugIn, plugIn) << "kept across the rebuild";
  EXPECT_EQ(static_cast<TPlugElem*>(fx.LiveNode)->PlugIn, effect);
}

TEST_F(PlugGraphTest, DebianPlugInsPlayAndKeepTheirState) {
  TDef def;
  const TGuid kars = Debian("Kars-vst"), verb = Debian("MaFreeverb-vst"), eq = Debian("3BandEQ-vst");
  ASSERT_FALSE(kars.IsNull());
  ASSERT_FALSE(verb.IsNull());
  Tmxgrp& g = def.AddGroup(kars, {0}, 1);
  TEffect& e1 = TDef::AddEffect(g.Buffers.GetItem(0)->Effects, eq);
  TDef::AddEffect(g.Buffers.GetItem(0)->Effects, verb);
  graph.BuildFromMixerDef(def, false);
  ASSERT_TRUE(messages.empty()) << messages[0];
  auto* el = static_cast<TPlugElem*>(e1.LiveNode);
  ASSERT_NE(el, nullptr);
  // Set on the live plug-in and not in the definition, so the value can reach the map only if the
  // writer asks the plug-in for its state.
  el->PlugIn->SetParameter(0, 0.25f);
  Send(Short(0, 0, 0x90, 60, 120));
  float peak = 0;
  // One buffer could still be silent while the note builds up; 40 of them are 2560 frames, about
  // 58 ms.
  for (int i = 0; i < 40; ++i) {
    Step();
    for (int f = 0; f < kFrames; ++f) peak = std::max(peak, std::fabs(outs.ptrs[0][f]));
  }
  EXPECT_GT(peak, 0.001f) << "Kars through the EQ and the reverb is heard";

  el->PlugIn->SetParameter(1, 0.75f);
  // Through the mixer map the states come back into new instances.
  std::unique_ptr<TMixerTmpSettings> settings;
  TMemoryStream map;
  // The writer takes the graph as well as the definition because the current states are held by
  // the running plug-ins.
  TGraphMixerMapWriter(graph, def, settings).WriteMixerMap(map);
  auto channels = test::MakeChannels({0});
  test::TPlainDef loaded;
  ASSERT_TRUE(LoadMixerMap({}, map.Memory(), size_t(map.Size()), {}, *channels, loaded));
  ASSERT_EQ(loaded.Groups.Count(), 1);
  EXPECT_FALSE(loaded.Groups.GetItem(0)->PlugInState.empty()) << "Kars' bank";
  TEffectList& fx = loaded.Groups.GetItem(0)->Buffers.GetItem(0)->Effects;
  ASSERT_EQ(fx.Count(), 2);
  // Without keeping plug-ins the build makes new instances, so the two values checked below can
  // only have come from the loaded state.
  graph.BuildFromMixerDef(loaded, false);
  ASSERT_TRUE(messages.empty()) << messages[0];
  el = static_cast<TPlugElem*>(fx.GetItem(0)->LiveNode);
  ASSERT_NE(el, nullptr);
  EXPECT_FLOAT_EQ(el->PlugIn->GetParameter(0), 0.25f);
  EXPECT_FLOAT_EQ(el->PlugIn->GetParameter(1), 0.75f);
  EXPECT_TRUE(fx.GetItem(0)->State.empty()) << "the state lives in the plug-in now";
}

// Automated effects, then automated bus buffers, get pchannels after the
// channels'; the song's parameter ramps on them move the plug-in's
// parameters, a send's level and the buses' gains, across a rebuild and
// through the mixer map.
TEST_F(PlugGraphTest, AutomationPlaysOnPChannelsOfItsOwn) {
  TDef def;
  const TGuid eq = Debian("3BandEQ-vst");
  ASSERT_FALSE(eq.IsNull());
  TMixBuf& aux = def.AddMixBuffer(4);
  aux.Guid = MakePlugInPortGuid("auxbus");
  // Any index from 0 up marks an element as automated; the build replaces it with the pchannel it
  // hands out. An index of -1 means not automated.
  aux.Index = 0;
  // Three mono outputs, three buses, each marked as fed in every buffer.
  Tmxgrp& g = def.AddGroup(GuidOf("synth3", TestId(':')), {0, 1}, 3);
  TMixBuf& bus = *g.Buffers.GetItem(0);
  bus.Index = 0;
  TEffect& plain = TDef::AddEffect(bus.Effects, eq);  // not automated
  TEffect& automated = TDef::AddEffect(bus.Effects, eq);
  automated.Index = 0;
  TEffect& send = TDef::AddEffect(bus.Effects, SendEffectGuid(), aux.Guid);
  send.Index = 0;
  graph.BuildFromMixerDef(def, false);
  ASSERT_TRUE(messages.empty()) << messages[0];

  // Run after the first build and again after the rebuild: numbering, node kinds and the way from
  // a ramp to its target must come out the same both times.
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    // Two channels and four automated elements. The effect gets 2, the send 3, the group's bus 4
    // and the aux bus 5.
    ASSERT_EQ(graph.PChannelCount(), 2 + 4);
    EXPECT_EQ(automated.Index, 2);
    EXPECT_EQ(send.Index, 3);
    EXPECT_EQ(bus.Index, 4) << "buses after the effects, groups before the aux buffers";
    EXPECT_EQ(aux.Index, 5);
    EXPECT_EQ(plain.Index, -1);
    EXPECT_EQ(graph.ChannelNodeKind(2), TNodeKind::AutoEffect);
    EXPECT_EQ(graph.ChannelNodeKind(3), TNodeKind::AutoEffect);
    auto* el = static_cast<TPlugElem*>(automated.LiveNode);
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(el->PlugIn->Id, 2) << "the plug-in knows its pchannel";
    EXPECT_EQ(static_cast<TPlugElem*>(plain.LiveNode)->Messager, nullptr);
    EXPECT_EQ(graph.PChannel(2).Node->GetParamName(0), el->PlugIn->GetParamName(0));

    // The largest ramp value. Each target gets a different fraction of it, a quarter, a half, an
    // eighth and a sixteenth, so a value that went to the wrong element would be noticed.
    const int32_t full = 16777215;
    Send(Ramp(2, 0, 0, full / 4, full / 4, kRampParameter, kCurveNone, 1));
    Send(Ramp(2, 0, 0, full, full, kRampParameter, kCurveNone, 30000));  // no such parameter
    // On an automation channel a send's level and a bus's gain are both parameter 0, unlike the
    // numbers 7 and 1 that PostParamChange uses for them.
    Send(Ramp(3, 0, 0, full / 2, full / 2, kRampParameter, kCurveNone, 0));
    Send(Ramp(4, 0, 0, full / 8, full / 8, kRampParameter, kCurveNone, 0));
    Send(Ramp(5, 0, 0, full / 16, full / 16, kRampParameter, kCurveNone, 0));
    Step();
    EXPECT_NEAR(el->PlugIn->GetParameter(1), 0.25f, 1e-4);
    EXPECT_NEAR(static_cast<TPlugElem*>(send.LiveNode)->SendItem->Level, 0.5f, 1e-4);
    EXPECT_NEAR(static_cast<TBusNode*>(bus.LiveNode)->Gain, 0.125f, 1e-4);
    EXPECT_NEAR(static_cast<TBusNode*>(aux.LiveNode)->Gain, 0.0625f, 1e-4);
  };
  check("built");
  // Still queued when the nodes go: handed back, nothing dangles.
  Send(Ramp(2, TimeOfBuffer(400), TimeOfBuffer(400), 0, 0, kRampParameter, kCurveNone, 1));
  graph.BuildFromMixerDef(def, true);
  check("rebuilt with its plug-ins");

  std::unique_ptr<TMixerTmpSettings> settings;
  TMemoryStream map;
  TGraphMixerMapWriter(graph, def, settings).WriteMixerMap(map);
  auto channels2 = test::MakeChannels({0, 1});
  test::TPlainDef loaded;
  ASSERT_TRUE(LoadMixerMap({}, map.Memory(), size_t(map.Size()), {}, *channels2, loaded));
  TMixBuf& loadedBus = *loaded.Groups.GetItem(0)->Buffers.GetItem(0);
  ASSERT_EQ(loadedBus.Effects.Count(), 3);
  EXPECT_EQ(loadedBus.Effects.GetItem(0)->Index, -1);
  // Only the mark matters here, since the numbers are given anew by the next build: the plain
  // effect must come back as -1, the automated one as 0 or more.
  EXPECT_GE(loadedBus.Effects.GetItem(1)->Index, 0);
  graph.BuildFromMixerDef(loaded, false);
  EXPECT_EQ(graph.PChannelCount(), 6) << "read back, the same elements are automated";
  EXPECT_EQ(graph.ChannelNodeKind(2), TNodeKind::AutoEffect);
  EXPECT_EQ(loadedBus.Index, 4);

  // Without automation the table ends with the channels.
  automated.Index = send.Index = bus.Index = aux.Index = -1;
  graph.BuildFromMixerDef(def, true);
  EXPECT_EQ(graph.PChannelCount(), 2);
  EXPECT_EQ(static_cast<TPlugElem*>(automated.LiveNode)->Messager, nullptr);
}

TEST_F(PlugGraphTest, ProcessAllocatesNothing) {
  TDef def;
  TMixBuf& reverb = def.AddMixBuffer(0);
  reverb.Guid = MakePlugInPortGuid("reverbbus");
  Tmxgrp& g = def.AddGroup(GuidOf("synth4paired", TestId('9')), {0, 1}, 2);
  TDef::AddEffect(g.Buffers.GetItem(0)->Effects, GuidOf("effect", TestId('1')));
  TDef::AddEffect(g.Buffers.GetItem(0)->Effects, SendEffectGuid(), reverb.Guid);
  graph.BuildFromMixerDef(def, false);
  Probe({5});
  graph.Playing = true;
  graph.RenderRequest = [](int64_t, int64_t) { return true; };
  // One buffer runs before the counting so that work done just once, on the first buffer, is not
  // counted.
  Step();
  // Four pairs of messages for each of the buffers 1 to 5, spread so that the queues of the
  // instrument and of the probe stay in use while counting.
  for (int i = 0; i < 20; ++i) {
    Send(Short(0, TimeOfBuffer(1 + i / 4), 0x90, uint8_t(40 + i), 100));
    Send(Short(5, TimeOfBuffer(1 + i / 4), 0x80, uint8_t(40 + i), 0));
  }
  Send(Ramp(1, 0, TimeOfBuffer(6), 0, 127, kRampPitchBend, kCurveSine, 0));
  Send(Ramp(5, 0, TimeOfBuffer(6), 0, 127, kRampController, kCurveLinear, 7));
  graph.PostParamChange(graph.GroupBuses()[0].get(), 1, 0.7);
  // Started only after the queueing, as filling the queues may allocate. The eight buffers cover
  // both ramps, which end at buffer 6, and the gain change.
  test::TAllocationCount count;
  Step(8);
  EXPECT_EQ(count.Allocations(), 0u);
}

// Plug-ins report parameter changes from inside their processing; the graph
// keeps each with its buffer's time and allocates nothing for it.
TEST_F(PlugGraphTest, ParameterReportsWhileProcessingAreKeptWithoutAllocating) {
  TDef def;
  Tmxgrp& g = def.AddGroup(GuidOf("synth4paired", TestId('9')), {0}, 1);
  TEffect& fx = TDef::AddEffect(g.Buffers.GetItem(0)->Effects, GuidOf("effect", TestId('1')));
  graph.BuildFromMixerDef(def, false);
  auto* effect = static_cast<TPlugElem*>(fx.LiveNode)->PlugIn;
  test::TTestPluginState& s = State("effect");
  // The steering lives in the plug-in library's shared state. A destructor resets it even when an
  // ASSERT leaves the test early, so later tests do not get unwanted reports.
  struct TStopReports {
    test::TTestPluginState& State;
    ~TStopReports() { State.Steering.AutomateInProcess = 0.0f; }
  } stop{s};
  Step();
  TParamMove move;
  // Empties the ring of moves left by the build and the first buffer, so that the count below
  // starts from nothing.
  while (graph.ParamMoves().Pop(move)) {
  }
  s.Steering.AutomateInProcess = 0.25f;
  {
    // The scope ends the count before the vector below starts to allocate.
    test::TAllocationCount count;
    Step(4);
    EXPECT_EQ(count.Allocations(), 0u);
  }
  std::vector<int64_t> times;
  while (graph.ParamMoves().Pop(move)) {
    EXPECT_EQ(move.Target, effect);
    EXPECT_EQ(move.Index, 1);
    EXPECT_FLOAT_EQ(move.Value, 0.25f);
    times.push_back(move.Time);
  }
  // Four buffers give four reports, one from each: none merged, none lost.
  ASSERT_EQ(times.size(), 4u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << "each with its buffer's time";
}

// ---- the player's plug-in services, over the same catalogue ----

class PlayerPlugInServices : public PlugGraphTest {
 protected:
  PlayerPlugInServices() {
    TPlayerSetup setup;
    setup.Device = Device();
    // No MIDI input is installed: these tests call the player's services directly.
    setup.InstallMidiInput = false;
    setup.Gate = &gate;
    player = std::make_unique<TQuorPlayer>(setup);
  }
  // Declared before the player, which was given its address, so that it is destroyed after the
  // player.
  TCrossOverGate gate;
  std::unique_ptr<TQuorPlayer> player;
};

TEST_F(PlayerPlugInServices, MidiProgramSummariesAndBankAndPresetFiles) {
  TDef def;
  Tmxgrp& g = def.AddGroup(GuidOf("synth", TestId('2')), {0}, 1);
  const TGuid synth = MakePlugInPortGuid("synth0");
  g.Channels.GetItem(0)->Guid = synth;
  TEffect& fx = TDef::AddEffect(g.Buffers.GetItem(0)->Effects, GuidOf("effect", TestId('1')));
  fx.Guid = MakePlugInPortGuid("fx0");
  player->BuildGraph(def, false);

  // The synth names three programs in two categories; the headings are
  // the categories, each at its first program.
  std::unique_ptr<TMidiProgSummaryClass> summary = player->PlugInProgramSummary(synth);
  ASSERT_NE(summary, nullptr);
  struct Entry {
    std::string Name;
    uint32_t Word;
  };
  // The low byte holds the program number: Soft Piano is program 0 with a 1 in the next byte, and
  // Strings is program 48 with flags saying that it has no bank bytes.
  const Entry expected[] = {{"Piano", 0},
                            {"Soft Piano", 1 << 8},
                            {"Strings", 48 | kProgramWordNoLsb | kProgramWordNoMsb}};
  ASSERT_EQ(summary->Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(summary->Items(i)->Name, expected[i].Name) << i;
    EXPECT_EQ(summary->Items(i)->ProgramWord, expected[i].Word) << i;
  }
  ASSERT_EQ(summary->Headings.size(), 2u);
  EXPECT_EQ(summary->Headings[0].Text, "Keys");
  // A heading's index is the entry it stands before: Keys covers entries 0 and 1, Ensemble starts
  // at entry 2.
  EXPECT_EQ(summary->Headings[0].Index, 0);
  EXPECT_EQ(summary->Headings[1].Text, "Ensemble");
  EXPECT_EQ(summary->Headings[1].Index, 2);
  EXPECT_EQ(player->PlugInProgramSummary(fx.Guid), nullptr) << "an effect that names nothing";
  EXPECT_EQ(player->PlugInProgramSummary(MakePlugInPortGuid("nobody")), nullptr);

  // A preset saved, the parameter moved, the preset loaded again.
  const fs::path preset = *root / "effect.fxp";
  TVstPlugIn* effect = static_cast<TPlugElem*>(fx.LiveNode)->PlugIn;
  effect->SetParameter(0, 0.75f);
  // The first flag chooses between bank and preset, the second between loading and saving: false,
  // false saves a preset, false, true loads one, and true, false saves a bank.
  ASSERT_TRUE(player->PlugInBankOrPreset(fx.Guid, false, false, preset.string()));
  effect->SetParameter(0, 0.25f);
  ASSERT_TRUE(player->PlugInBankOrPreset(fx.Guid, false, true, preset.string()));
  EXPECT_FLOAT_EQ(effect->GetParameter(0), 0.75f);
  const fs::path bank = *root / "effect.fxb";
  ASSERT_TRUE(player->PlugInBankOrPreset(fx.Guid, true, false, bank.string()));
  EXPECT_TRUE(fs::exists(bank));
  // An unknown plug-in is answered with false, while a missing file below throws; a caller has to
  // handle both.
  EXPECT_FALSE(player->PlugInBankOrPreset(MakePlugInPortGuid("nobody"), false, true, preset.string()));
  try {
    player->PlugInBankOrPreset(fx.Guid, false, true, (*root / "missing.fxp").string());
    ADD_FAILURE() << "a missing preset loads nothing";
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(), kPresetMissing);
  }
  EXPECT_FLOAT_EQ(effect->GetParameter(0), 0.75f);
}

// Keeps the caption it is given and ignores the rest, so a test can see which name arrived.
class TTestLabel : public TMixerLabel {
 public:
  void Hide() override {}
  void SetPanel(TMixerPanel*) override {}
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetVisible(bool) override {}
  std::string Caption;
};

TEST_F(PlayerPlugInServices, PortIndexesCountElementsOfTheirKindAndNamesReachTheLabel) {
  TDef def;
  TMixBuf& reverb = def.AddMixBuffer(0);
  reverb.Guid = MakePlugInPortGuid("reverbbus");
  Tmxgrp& g = def.AddGroup(GuidOf("synth3", TestId(':')), {0}, 2);
  TEffectList& first = g.Buffers.GetItem(0)->Effects;
  TEffectList& second = g.Buffers.GetItem(1)->Effects;
  TEffect& sendA = TDef::AddEffect(first, SendEffectGuid(), reverb.Guid);
  TEffect& fx = TDef::AddEffect(second, GuidOf("effect", TestId('1')));
  TEffect& sendB = TDef::AddEffect(second, SendEffectGuid(), reverb.Guid);
  sendB.Guid = MakePlugInPortGuid("sendB");
  player->BuildGraph(def, false);
  struct Case {
    void* Element;
    int32_t Index;
  };
  int notAnElement = 0;
  // Plug-ins and sends are counted apart: the effect comes after the first send but is number 0 of
  // its kind, and the second send is number 1. Foreign and null pointers give -1.
  const Case cases[] = {{sendA.LiveNode, 0}, {fx.LiveNode, 0}, {sendB.LiveNode, 1}, {&notAnElement, -1}, {nullptr, -1}};
  for (const Case& c : cases) EXPECT_EQ(player->PlugInPortIndex(c.Element), c.Index);

  // Must be in place before FindOrAdd, which creates the item's label; the cast to TTestLabel
  // below relies on it.
  gate.AutomationItems.LabelFactory = [](const std::string&) { return std::make_unique<TTestLabel>(); };
  // The item is tied to the send by GUID, and that is how renaming the element finds the label to
  // change.
  TAutoMxItemRep* item = gate.AutomationItems.FindOrAdd("old", sendB.Guid, 0, 0);
  player->SetPlugInPortName(sendB.LiveNode, "SndA 1, 2");
  auto* element = static_cast<TPlugElem*>(sendB.LiveNode);
  EXPECT_EQ(element->PortName, "SndA 1, 2");
  EXPECT_EQ(element->SendItem->GetName(), "SndA 1, 2");
  EXPECT_EQ(static_cast<TTestLabel*>(item->Label.get())->Caption, "SndA 1, 2");
  player->SetPlugInPortName(&notAnElement, "nothing");  // not an element: nothing happens
}

TEST(ParamMoveRing, KeepsOrderAndDropsWhatDoesNotFit) {
  TParamMoveRing ring;
  for (uint32_t i = 0; i < TParamMoveRing::kSize; ++i) ASSERT_TRUE(ring.Push({nullptr, int32_t(i), 0.0f, 0}));
  // A full ring refuses the new move and counts it, and leaves those already in it alone.
  EXPECT_FALSE(ring.Push({nullptr, -1, 0.0f, 0}));
  EXPECT_EQ(ring.Dropped(), 1u);
  TParamMove move;
  for (uint32_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(ring.Pop(move));
    EXPECT_EQ(move.Index, int32_t(i));
  }
  // Room again, at the end of the line.
  EXPECT_TRUE(ring.Push({nullptr, 5000, 0.0f, 0}));
  int32_t last = -1, count = 0;
  while (ring.Pop(move)) {
    last = move.Index;
    ++count;
  }
  // Ten were taken and one added, so kSize - 9 remain, the added one last even where it reuses a
  // freed place.
  EXPECT_EQ(count, int32_t(TParamMoveRing::kSize) - 10 + 1);
  EXPECT_EQ(last, 5000);
  EXPECT_FALSE(ring.Pop(move));
}

// The editor of a plug-in owner: a hosted instrument, an effect element, a
// send's level window or a plug-in of the host; anything else opens nothing.
TEST_F(PlugGraphTest, EditorsOpenForEveryKindOfOwnerAndCloseByTheirWindow) {
  test::TFakeHostUi ui;
  // Send windows are the windows layer's: stand-ins numbered 1, 2, ...
  intptr_t sendWindowsMade = 0;
  // The factory is process-wide and its closure refers to a local counter, so it has to be taken
  // out again before the test returns.
  SetSendLevelWindowFactory([&](TSendItem&) { return reinterpret_cast<void*>(++sendWindowsMade); });
  TDef def;
  TMixBuf& reverb = def.AddMixBuffer(0);
  reverb.Guid = MakePlugInPortGuid("reverbbus");
  Tmxgrp& g = def.AddGroup(DefaultPortGuid(), {0}, 1);
  Tpchanctrl& c = *g.Channels.GetItem(0);
  c.Guid = MakePlugInPortGuid("chan0");
  c.InstrumentGuid = GuidOf("synth4paired", TestId('9'));
  TEffect& fx = TDef::AddEffect(g.Buffers.GetItem(0)->Effects, GuidOf("effect", TestId('1')));
  TEffect& send = TDef::AddEffect(g.Buffers.GetItem(0)->Effects, SendEffectGuid(), reverb.Guid);
  graph.BuildFromMixerDef(def, false);
  ASSERT_EQ(graph.ChannelNodeKind(0), TNodeKind::SamplerHostingVst);
  auto* node = static_cast<TDefSampNode*>(graph.PChannel(0).Node);
  auto* element = static_cast<TPlugElem*>(fx.LiveNode);
  auto* sendElement = static_cast<TPlugElem*>(send.LiveNode);
  std::vector<void*> closed;
  auto onClosed = [&closed](void* editor) { closed.push_back(editor); };

  // Owners come in as untyped pointers: a channel node here, then an element, a plug-in and a
  // send. The graph has to tell them apart by looking them up.
  void* hosted = graph.OpenPlugInEditor(node, onClosed, def);
  ASSERT_NE(hosted, nullptr);
  EXPECT_EQ(hosted, node->Hosted->PlugIn->EditorForm.get());
  void* effectForm = graph.OpenPlugInEditor(element, onClosed, def);
  ASSERT_NE(effectForm, nullptr);
  EXPECT_EQ(effectForm, element->PlugIn->EditorForm.get());
  // Asked through the plug-in instead of its element, the same editor must come back and no second
  // one be made.
  EXPECT_EQ(graph.OpenPlugInEditor(element->PlugIn, onClosed, def), effectForm) << "open: the same window";
  void* sendForm = graph.OpenPlugInEditor(sendElement, onClosed, def);
  EXPECT_EQ(sendForm, reinterpret_cast<void*>(intptr_t(1)));
  EXPECT_EQ(sendElement->SendItem->Form, sendForm);
  int notAnOwner = 0;
  EXPECT_EQ(graph.OpenPlugInEditor(&notAnOwner, onClosed, def), nullptr);
  EXPECT_EQ(graph.OpenPlugInEditor(nullptr, onClosed, def), nullptr);
  Probe({7});
  EXPECT_EQ(graph.OpenPlugInEditor(graph.PChannel(7).Node, onClosed, def), nullptr) << "a node without a plug-in";

  // The window is the only key given. The graph finds its owner, clears the owner's form and hands
  // the window to the callback.
  graph.ClosePlugInEditor(effectForm);
  EXPECT_EQ(closed, std::vector<void*>{effectForm});
  EXPECT_EQ(element->PlugIn->EditorForm, nullptr);
  EXPECT_NE(node->Hosted->PlugIn->EditorForm, nullptr) << "other windows stay open";
  graph.ClosePlugInEditor(sendForm);
  graph.ClosePlugInEditor(hosted);
  EXPECT_EQ(closed, (std::vector<void*>{effectForm, sendForm, hosted}));
  EXPECT_EQ(sendElement->SendItem->Form, nullptr);
  SetSendLevelWindowFactory(nullptr);
}

// A rebuild frees the old definition before the graph is built from the
// new one: editors still open on plug-ins and sends that the new one drops
// (an effect removed from the mixer) close telling the new definition.
TEST_F(PlugGraphTest, EditorsOfPlugInsARebuildDropsTellTheNewDefinitionWhenTheyClose) {
  test::TFakeHostUi ui;
  SetSendLevelWindowFactory([](TSendItem&) { return reinterpret_cast<void*>(intptr_t(1)); });
  // Notes each editor it is told about, so the test can see which definition was told.
  struct TTellingDef : TDef {
    void EditorClosed(void* editor) override { Closed.push_back(editor); }
    std::vector<void*> Closed;
  };
  // Both ways are run because a build that keeps plug-ins may let go of the dropped ones at a
  // different point.
  for (const bool keepPlugIns : {true, false}) {
    SCOPED_TRACE(keepPlugIns ? "plug-ins kept" : "plug-ins not kept");
    auto old = std::make_unique<TTellingDef>();
    TMixBuf& reverb = old->AddMixBuffer(0);
    reverb.Guid = MakePlugInPortGuid("reverbbus");
    Tmxgrp& g = old->AddGroup(GuidOf("synth3", TestId(':')), {0}, 1);
    TEffect& fx = TDef::AddEffect(g.Buffers.GetItem(0)->Effects, GuidOf("effect", TestId('1')));
    TEffect& send = TDef::AddEffect(g.Buffers.GetItem(0)->Effects, SendEffectGuid(), reverb.Guid);
    graph.BuildFromMixerDef(*old, false);
    ASSERT_EQ(graph.ChannelNodeKind(0), TNodeKind::Vst);
    std::vector<void*> opened;
    // One owner of each kind: an effect element, a send element and the group's instrument itself.
    for (void* owner : {static_cast<void*>(fx.LiveNode), static_cast<void*>(send.LiveNode), g.PlugIn})
      opened.push_back(graph.OpenPlugInEditor(owner, nullptr, *old));
    ASSERT_EQ(std::count(opened.begin(), opened.end(), nullptr), 0);
    // From here on the graph must not touch the old definition, though three editors opened with
    // it are still showing.
    old.reset();
    TTellingDef next;
    // The new definition is empty, so nothing is carried over even when plug-ins are to be kept,
    // and all three editors must close.
    graph.BuildFromMixerDef(next, keepPlugIns);
    // The order of closing is left open. Sorting still catches an editor reported twice or not at
    // all.
    std::sort(opened.begin(), opened.end());
    std::sort(next.Closed.begin(), next.Closed.end());
    EXPECT_EQ(next.Closed, opened);
  }
  SetSendLevelWindowFactory(nullptr);
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// Through the program's audio device: the stepped null driver.
TEST(AudioGraphDevice, PlaysThroughTheDeviceAndStopsIt) {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  // In stepped mode buffers run only when the test asks for them, so the calls can be counted.
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Stepped);
  CreateQuorRegistry();
  const int32_t outs[] = {0, 1};
  // The graph opens the configured driver as it is constructed, so the configuration must be saved
  // first.
  QuorRegistry().SaveAsioConfig("Null audio", {}, outs);
  {
    int calls = 0;
    TQuorAudioGraph graph([&](TPlugTimeInfo&) { ++calls; });
    ASSERT_TRUE(graph.Opened());
    // The two configured outputs are paired into one stereo main output, which the build then adds
    // to the empty definition.
    EXPECT_EQ(graph.MainOutputs().size(), 1u);
    EXPECT_TRUE(graph.MainOutputs()[0]->Stereo);
    auto* null = dynamic_cast<TNullAudioDriver*>(AsioManager().Driver());
    ASSERT_NE(null, nullptr);
    TDef def;
    graph.BuildFromMixerDef(def, false);
    ASSERT_EQ(def.MainOutputs.Count(), 1);
    // Buffers may already have run before this point, so only the difference is checked.
    const int before = calls;
    EXPECT_TRUE(SamplerAudioRunning()) << "set before the device starts";
    graph.StartPlayback(nullptr, 1);
    EXPECT_TRUE(graph.AudioRunning());
    null->Step(4);
    EXPECT_GE(calls - before, 4);
    graph.StopAndFlush();
    EXPECT_FALSE(graph.AudioRunning()) << "clear once the device stopped";
    EXPECT_FALSE(SamplerAudioRunning());
    // Steps after the stop must not reach the graph any more.
    const int stopped = calls;
    null->Step(2);
    EXPECT_EQ(calls, stopped);
  }
  // The graph's scope has closed by now; the registry is freed only after its last user is gone,
  // then the defaults for the other tests come back.
  FreeQuorRegistry();
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
  test::UseTestBackends();
}

// A first start whose driver dialog was cancelled: a play runs no audio
// thread, so closing the song must not wait for a block.
TEST(AudioGraphDevice, APlayWithoutADeviceLeavesTheSamplerFreeToUnload) {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  CreateQuorRegistry();
  QuorRegistry().SaveAsioConfig("", {}, {});
  {
    TQuorAudioGraph graph([](TPlugTimeInfo&) {});
    // Everything below depends on no driver being open.
    ASSERT_FALSE(graph.Opened());
    graph.StartPlayback(nullptr, 1);
    // Else the sampler's frees would wait for a block that never comes.
    EXPECT_FALSE(SamplerAudioRunning());
    graph.StopAndFlush();
  }
  FreeQuorRegistry();
  test::UseTestBackends();
}

// Input maps bound to the built graph reach its channels, effects and sends,
// and follow a rebuild.
TEST_F(PlugGraphTest, InputMapsBindToTheGraphAndFollowARebuild) {
  TDef def;
  TMixBuf& reverb = def.AddMixBuffer(0);
  reverb.Guid = MakePlugInPortGuid("reverbbus");
  Tmxgrp& g = def.AddGroup(GuidOf("synth", TestId('2')), {0, 3}, 1);
  g.Channels.GetItem(0)->Guid = MakePlugInPortGuid("chan0");
  TEffectList& fx = g.Buffers.GetItem(0)->Effects;
  TEffect& eq = TDef::AddEffect(fx, Debian("3BandEQ-vst"));
  eq.Guid = MakePlugInPortGuid("eq");
  TEffect& send = TDef::AddEffect(fx, SendEffectGuid(), reverb.Guid);
  send.Guid = MakePlugInPortGuid("send");
  graph.BuildFromMixerDef(def, false);
  ASSERT_TRUE(messages.empty()) << messages[0];

  auto entry = [](int32_t controller, const TGuid& target, uint8_t action, uint16_t number) {
    // An entry ties a controller to a target GUID. Action 1 moves the target's parameter with that
    // number; action 0 sends that controller on the target's channel instead.
    TInputMapEntryRec e{PackInputMapKey(0, 0, 3 * 256 + controller), target, action, uint8_t(number), 3};
    // The initializer cuts the number to 8 bits, so a parameter index is set again in full.
    if (action == 1) e.SetParamIndex(number);
    return e;
  };
  TInputMapPage page;
  page.Entries = {entry(1, eq.Guid, 1, 0), entry(2, send.Guid, 1, 0), entry(3, g.Channels.GetItem(0)->Guid, 1, 1),
                  entry(4, g.Channels.GetItem(0)->Guid, 0, 74)};
  graph.SetInputMapper(0, &page, true);
  TInputMapper& m = *graph.InputMappers().Mapper(0);
  auto* send1 = static_cast<TPlugElem*>(send.LiveNode);
  // Parameter targets move inside the call, without a buffer in between. The low byte is the
  // status, then controller and value: 0x40 is 64, which becomes 64 / 127.
  m.Thru(0, 0x4001B0);  // controller 1, 64
  m.Thru(0, 0x7F02B0);  // controller 2, 127
  m.Thru(0, 0x0003B0);  // controller 3, 0
  EXPECT_FLOAT_EQ(static_cast<TPlugElem*>(eq.LiveNode)->PlugIn->GetParameter(0), 64.0f / 127.0f);
  EXPECT_FLOAT_EQ(send1->SendItem->Level, 1.0f);
  test::TTestPluginState& s = State("synth");
  // The value sent was 0, which could also be the parameter's old value; the highest index set
  // proves that the change arrived.
  EXPECT_EQ(s.HighestParamSet, 1);
  EXPECT_EQ(s.Params[1], 0.0f);
  s.EventCount = 0;
  // Value 0x64 is 100. Unlike a parameter, this goes out as a channel message, so it needs the
  // Step below to be delivered.
  m.Thru(0, 0x6404B0);  // controller 4 becomes controller 74 on the channel carrying the GUID
  Step();
  ASSERT_EQ(s.EventCount, 1);
  EXPECT_EQ(uint8_t(s.Events[0].midiData[0]), 0xB0);
  EXPECT_EQ(s.Events[0].midiData[1], 74);
  EXPECT_EQ(s.Events[0].midiData[2], 100);

  // A rebuild without the old plug-ins re-binds the mapper to the new ones.
  graph.BuildFromMixerDef(def, false);
  // The old element went with the rebuild, so the live node is read again. The mapper itself is
  // the same one and was bound to the new nodes through their GUIDs.
  auto* eq2 = static_cast<TPlugElem*>(eq.LiveNode);
  m.Thru(0, 0x7F01B0);
  EXPECT_FLOAT_EQ(eq2->PlugIn->GetParameter(0), 1.0f);
  m.Thru(0, 0x0002B0);
  EXPECT_FLOAT_EQ(static_cast<TPlugElem*>(send.LiveNode)->SendItem->Level, 0.0f);
}

// Thru on the program's audio device: a note arriving at the loopback input
// sounds on the selected mapper's default channel with the next buffer; a
// remote-control pattern keeps its message from sounding.
TEST_F(PlugGraphTest, ThruPlaysLoopbackInputOnTheDefaultChannel) {
  test::TSteppedNullDevice null_device;
  {
    // A second graph on the stepped device, apart from the fixture's. The inner scope destroys it
    // while the null device is still there.
    TQuorAudioGraph device(nullptr);
    ASSERT_TRUE(device.Opened());
    auto* null = dynamic_cast<TNullAudioDriver*>(AsioManager().Driver());
    ASSERT_NE(null, nullptr);
    TDef def;
    def.AddGroup(GuidOf("synth", TestId('2')), {0, 1}, 1);
    device.BuildFromMixerDef(def, false);
    EXPECT_EQ(device.InputMapperCount(), 1) << "the build made one empty mapper";
    // Selects mapper 0 with pchannel 1 as its default channel, so the incoming note leaves with
    // status 0x91 although it arrived as 0x90.
    device.SelectInputMapper(0, 1);
    device.ThruFilter.SetThruFilter("", "B015VV");
    test::TTestPluginState& s = State("synth");
    null->Step(1);
    s.EventCount = 0;
    TMidiInDevice& in = *MidiInDeviceOf(0);
    // Bytes from the low end: 0x90, key 0x3C = 60, velocity 0x64 = 100.
    in.PushRaw(0x643C90);  // note-on 60
    in.PushRaw(0x7F15B0);  // the remote control's
    null->Step(1);         // stamped after this buffer
    EXPECT_EQ(s.EventCount, 0);
    // The second buffer covers the time the note was stamped with. One event and not two shows
    // that the controller message was held back.
    null->Step(1);
    ASSERT_EQ(s.EventCount, 1);
    EXPECT_EQ(uint8_t(s.Events[0].midiData[0]), 0x91) << "pchannel 1's channel";
    EXPECT_EQ(s.Events[0].midiData[1], 60);
    device.StopAndFlush();
  }
}

// On the program's device: opening it does not start it; installing the
// process callback starts it once (a start waits for four buffers), and the
// sampler waits for blocks only from then on.
TEST(GraphOnItsDevice, StartsOnceWhenTheProcessCallbackIsInstalled) {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Stepped);
  CreateQuorRegistry();
  const int32_t outs[] = {0, 1};
  QuorRegistry().SaveAsioConfig("Null audio", {}, outs);
  AsioManager().Init();
  {
    TQuorAudioGraph graph(nullptr);
    ASSERT_TRUE(graph.Opened());
    EXPECT_FALSE(AsioManager().Started());
    EXPECT_FALSE(SamplerAudioRunning());
    auto* driver = dynamic_cast<TNullAudioDriver*>(AsioManager().Driver());
    ASSERT_NE(driver, nullptr);
    int buffers = 0;
    // The capture is called for each output channel; counting channel 0 alone gives one per
    // buffer.
    driver->SetOutputCapture([&](int32_t channel, int64_t, const int32_t*, int32_t) { buffers += channel == 0; });
    // The capture is installed before this call, or the buffers run during the start would be
    // missed.
    graph.SetProcessing(true);
    EXPECT_TRUE(AsioManager().Started());
    EXPECT_TRUE(SamplerAudioRunning());
    // A second start would have made it eight.
    EXPECT_EQ(buffers, 4) << "one start handshake";
    graph.Shutdown();
    EXPECT_FALSE(AsioManager().Started());
    EXPECT_FALSE(SamplerAudioRunning());
  }
  FreeQuorRegistry();
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
  test::UseTestBackends();
  // Set up again after the test backends are back, so that later tests do not find the manager
  // with this test's driver.
  AsioManager().Init();
}

}  // namespace
}  // namespace quor
