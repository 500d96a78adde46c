// The player's services for sampler channels: programs and sounds, the
// audition of a wave file, the region streams of the song's tracks, the
// input settings and the bus names. A graph without a device, stepped here,
// playing the build's General MIDI collection.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../instruments/SamplerInstrumentsFixture.h"
#include "GraphDeviceFixture.h"
#include "MixerFixture.h"
#include "PlayerFixture.h"
#include "base/Folders.h"
#include "engine/MixerDefineStructs.h"
#include "files/FileServices.h"
#include "engine/QuorPlayer.h"
#include "engine/MidiDevices.h"
#include "engine/SamplerNodes.h"
#include "instruments/PlugInIds.h"
#include "instruments/PlugShellImpl.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SampleStreaming.h"
#include "instruments/SamplerAudition.h"
#include "song/QuorPlayTrack.h"
#include "song/WaveCollection.h"
#include "support/TestEnv.h"
#include "support/WaveFiles.h"

namespace quor {
namespace {

// One buffer is 64 / 48000 s, about 1.3 ms, so a test can step the graph in fine steps. The wave
// files of 24000 frames last half a second.
constexpr int32_t kFrames = 64;
constexpr int32_t kRate = 48000;
constexpr int32_t kWaveFrames = 24000;

// A track that plays nothing and lists the given regions.
class TRegionTrack : public TQuorPlayTrack {
 public:
  // Holds only what differs between regions; the length and the format are the same for all and
  // are filled in by the enumerator.
  struct Region {
    std::string File;
    int64_t Offset;
    int32_t Id;
  };
  void RenderRange(int32_t, IPlayerServices*, int64_t, int64_t, int64_t, int32_t) override {}
  void SendInitialState(IPlayerServices*, int32_t, bool) override {}
  void SendInitialSysex(IPlayerServices*, int32_t) override {}
  void GetAudioRegionEnumerator(TAudioRegionEnumerator& e) override {
    // The function handed out captures the track and reads Regions anew on each call, so a test
    // can change the list between two syncs. The track must outlive it. An index past the end
    // returns false, which ends the list, and leaves the outputs alone.
    e = [this](int32_t i, std::string& file, int64_t& offset, int64_t& frames, TPcmWaveFormat& format,
               int32_t& id) {
      if (i < 0 || i >= int32_t(Regions.size())) return false;
      file = Regions[size_t(i)].File;
      offset = Regions[size_t(i)].Offset;
      frames = kWaveFrames;
      format = MonoFormat();
      id = Regions[size_t(i)].Id;
      return true;
    };
  }
  static TPcmWaveFormat MonoFormat() {
    TPcmWaveFormat f;
    f.wFormatTag = 1;
    f.nChannels = 1;
    f.nSamplesPerSec = kRate;
    f.nAvgBytesPerSec = kRate * 2;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    return f;
  }
  std::vector<Region> Regions;
};

// Runs a player on a graph without a device: the tests call Step to process buffers themselves, so
// nothing depends on real time except the streaming thread, which Step waits for.
class PlayerSampler : public test::SamplerModuleTest {
 protected:
  void SetUp() override {
    SamplerModuleTest::SetUp();
    TPlayerSetup setup;
    setup.Device = test::StereoDevice(kRate, kFrames);
    setup.InstallMidiInput = false;
    player = std::make_unique<TQuorPlayer>(setup);
  }
  void TearDown() override {
    // The player goes first, while the sampler module, def and channels still exist. Left to the
    // destructor it would go last, since members are destroyed in reverse order and player is
    // declared before the others.
    player.reset();
    SamplerModuleTest::TearDown();
  }
  // Sampler channels 0 and 1 in one group whose bus has the send source.
  void BuildSamplers(int32_t sendSource = 0) {
    channels = test::MakeChannels({0, 1});
    // Adds a group to def on each call, so a test that builds a second time has to clear
    // def.Groups first or the old group stays in the definition.
    Tmxgrp* g = test::AddGroup(def, InitDefaultPortRec(), *channels, {0, 1});
    g->SetBufferCount(1);
    g->Buffers.GetItem(0)->DestBus = 0;
    g->Buffers.GetItem(0)->SourceBus = sendSource;
    player->BuildGraph(def, false);
    ASSERT_EQ(player->ChannelNodeKind(0), kNodeSampler);
  }
  // The cast is unchecked: ask only for a pchannel whose node is a sampler, with or without a
  // hosted plug-in.
  TDefSampNode& Sampler(int32_t p) { return *static_cast<TDefSampNode*>(player->Graph().PChannel(p).Node); }
  // After the buffer it waits until the streaming thread has served all requests pushed so far.
  // The next buffer then finds its wave data whatever the speed of the disk, and the peaks can be
  // repeated.
  float Step() {
    const float peak = buffers.Process(player->Graph(), position, kRate);
    StreamingThread().WaitServed(StreamingThread().PushedCount());
    return peak;
  }
  // The parameter hides the member of the same name here; Step still uses the member. The result
  // is the loudest of the given number of buffers, or 0 for none.
  float MaxPeak(int buffers) {
    float peak = 0;
    for (int i = 0; i < buffers; ++i) peak = std::max(peak, Step());
    return peak;
  }
  // A mono 16-bit file of a 1 kHz sine at half scale; its data offset.
  int64_t WriteWave(const std::string& name) {
    const auto file = Dir / name;
    std::vector<int32_t> samples(kWaveFrames);
    // 48 samples make one cycle, which at 48000 a second is 1 kHz, and 0x3FFFFFFF is half of the
    // largest 32-bit sample. The offset is then found by walking the written file, so no test has
    // to assume the size of its header.
    for (int i = 0; i < kWaveFrames; ++i) samples[size_t(i)] = int32_t(std::sin(i * 2 * M_PI / 48) * 0x3FFFFFFF);
    test::WriteSndfileWave(file, SF_FORMAT_PCM_16, 1, kRate, samples);
    return test::WalkWave(test::FileBytes(file)).DataOffset;
  }
  // Gives the keys in the order the streams are kept. The tests compare whole lists, so order and
  // duplicates count as well.
  static std::vector<int32_t> StreamIds() {
    std::vector<int32_t> ids;
    RecRegStreams().ForEach([&](TRecRegEdge& e) { ids.push_back(e.Key); });
    return ids;
  }

  std::unique_ptr<TQuorPlayer> player;
  std::unique_ptr<TAppChanCtrlListPChanAccess> channels;
  test::TPlainDef def;
  test::TStereoBuffers buffers{kFrames};
  int64_t position = 0;
};

TEST_F(PlayerSampler, ProgramsAndSoundsOfPlainSamplerChannels) {
  TDLSClass* gm = LoadCollection((GetProgramDir() / "gm.dls").string());
  ASSERT_TRUE(gm);
  uint32_t key = 0;
  ASSERT_TRUE(ActivateInstrument(gm, 0, key, true));
  BuildSamplers();
  Step();  // the channels select their instrument

  TGuid guid;
  int32_t program = -1;
  ASSERT_TRUE(player->ResolveProgramSource(0, 0, guid, program));
  EXPECT_EQ(guid, gm->DLID);
  EXPECT_EQ(program, 0);
  EXPECT_FALSE(player->ResolveProgramSource(5, 0, guid, program)) << "no node";

  ASSERT_TRUE(FindActiveInstrumentByKey(0));
  EXPECT_EQ(player->ProgramName(1, -1, 0), FindActiveInstrumentByKey(0)->Name);
  // The program word holds two numbers, one in each of its low bytes: (1 << 8) | 3 is 259 and is
  // shown as 1 and 3. With no active instrument under that word the name says so.
  EXPECT_EQ(player->ProgramName(1, -1, (1 << 8) | 3), "Unloaded (1, 3)");

  const auto list = player->ListSamplerChannelInstruments();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].PChannel, 0);
  EXPECT_EQ(list[1].PChannel, 1);
  EXPECT_EQ(list[0].Collection, gm->DLID);
  EXPECT_EQ(list[0].ProgramWord, 0u);
  EXPECT_EQ(list[0].Instrument, FindActiveInstrumentByKey(0));
  EXPECT_EQ(player->SamplerInstrumentOf(0), &Sampler(0).Instrument);
  EXPECT_EQ(player->SamplerInstrumentOf(5), nullptr);

  // Program 1 is active but no channel plays it: released; program 0 stays.
  uint32_t key1 = 1;
  ASSERT_TRUE(ActivateInstrument(gm, 1, key1, true));
  TMDLSInstrument* unused = FindActiveInstrumentByKey(key1);
  ASSERT_TRUE(unused);
  // Both channels selected program 0 in the step above, so its instrument is in use and the one
  // under key 1 is not.
  player->ReleaseUnusedSounds(nullptr);
  EXPECT_FALSE(IsActiveInstrument(unused));
  EXPECT_TRUE(IsActiveInstrument(list[0].Instrument));

  UnloadAllCollections();
  // Set to -1 because the earlier call left 0 here, which could not be told from a fresh answer of
  // program 0.
  program = -1;
  EXPECT_FALSE(player->ResolveProgramSource(0, 0, guid, program)) << "no collection loaded";
  EXPECT_EQ(program, -1) << "outputs untouched";
}

TEST_F(PlayerSampler, AWaveFileIsAuditionedAndStopped) {
  BuildSamplers();
  const int64_t offset = WriteWave("pool.wav");
  const int32_t handle =
      player->AuditionWaveFile((Dir / "pool.wav").string(), offset, kWaveFrames, TRegionTrack::MonoFormat());
  EXPECT_GE(handle, kFirstAuditionId);
  // Twenty buffers are 1280 frames, over 26 cycles of the sine, so its peak of about 0.5 is
  // reached many times. The limit of 0.1 leaves room for gain on the way and still rules out
  // silence.
  EXPECT_GT(MaxPeak(20), 0.1f) << "through the graph's auditioner at once";
  ASSERT_EQ(player->Graph().Auditioner()->Notes().size(), 1u);
  player->StopAudition(handle);
  Step();
  const auto& notes = player->Graph().Auditioner()->Notes();
  // After one buffer the note may be gone already or still fading out; either one shows that the
  // stop arrived.
  EXPECT_TRUE(notes.empty() || notes[0]->Released);

  // Taken just before the failing call, so that a stream buffer claimed and not given back would
  // show as a lower count.
  const int32_t free = FreeStreamBufferCount();
  EXPECT_ANY_THROW(player->AuditionWaveFile((Dir / "missing.wav").string(), 44, 100, TRegionTrack::MonoFormat()));
  EXPECT_EQ(FreeStreamBufferCount(), free) << "a file that cannot be opened starts nothing";
}

TEST_F(PlayerSampler, RegionStreamsFollowTheTracks) {
  const int64_t a = WriteWave("a.wav");
  const int64_t b = WriteWave("b.wav");
  TRegionTrack first, empty, last;
  // The file b.wav is used by regions 5 and 9, in different tracks. Streams go by region id and
  // not by file, so each region gets one of its own. The empty track between the two checks that a
  // track without regions does not end the walk.
  first.Regions = {{(Dir / "a.wav").string(), a, 3}, {(Dir / "b.wav").string(), b, 5}};
  last.Regions = {{(Dir / "b.wav").string(), b, 9}};
  player->AddTrack(&first);
  player->AddTrack(&empty);
  player->AddTrack(&last);

  player->SyncAudioRegionStreams();
  EXPECT_EQ(StreamIds(), (std::vector<int32_t>{3, 5, 9})) << "every track's regions";

  // Removes region 5. Stream 9 has to stay although it reads the same file.
  first.Regions.pop_back();
  player->SyncAudioRegionStreams();
  EXPECT_EQ(StreamIds(), (std::vector<int32_t>{3, 9})) << "a region that left the song";

  // An auditioned wave keeps its stream while the song has none.
  const int32_t handle =
      player->AuditionWaveFile((Dir / "a.wav").string(), a, kWaveFrames, TRegionTrack::MonoFormat());
  first.Regions.clear();
  last.Regions.clear();
  player->SyncAudioRegionStreams();
  // The sync drops the streams of regions the song no longer has, but must leave an audition
  // alone, as no track lists it.
  EXPECT_EQ(StreamIds(), (std::vector<int32_t>{handle}));
}

TEST_F(PlayerSampler, InputSettingsAndBusNames) {
  BuildSamplers(64);
  // The arguments are left input, right input, then the pchannel; -1 is also what an untouched
  // channel reads.
  player->SetChannelInputRouting(1, -1, 0);
  player->SetChannelMonitor(true, 0);
  EXPECT_EQ(Sampler(0).InputLeft.load(), 1);
  EXPECT_EQ(Sampler(0).InputRight.load(), -1);
  EXPECT_TRUE(Sampler(0).Monitor.load());
  EXPECT_EQ(Sampler(1).InputLeft.load(), -1) << "only the channel named";
  player->SetChannelMonitor(true, 40);  // no node: nothing happens

  const TBusNode* bus = player->Graph().GroupBuses()[0].get();
  EXPECT_EQ(player->SendSourceName(bus), "cc91 Rev");
  EXPECT_EQ(player->SendSourceName(nullptr), "Unknown");
  // A bus made here and fed by nothing gets the same name as a null pointer.
  TBusNode unfed(player->Graph(), 0, true);
  EXPECT_EQ(player->SendSourceName(&unfed), "Unknown");

  struct Case {
    int32_t source;
    const char* name;
  };
  // Source 0 is the plain stereo output, 64 (built above) and 65 are the two named sends, and a
  // number without a name of its own, such as 3, is shown as it is.
  for (const Case& c : {Case{0, "L+R"}, Case{65, "cc93 Chor"}, Case{3, "Source 3"}}) {
    // Without the clearing, GroupBuses()[0] could still belong to the first group built. The bus
    // is fetched again after each build because the graph is made anew.
    def.Groups.Clear();
    BuildSamplers(c.source);
    EXPECT_EQ(player->SendSourceName(player->Graph().GroupBuses()[0].get()), c.name);
  }
}


// What the mixer shows of a pchannel (its node's name, parameter names and
// values) is what the node answers, for every kind of node: a plain sampler
// channel, one hosting Debian's Kars, a MIDI output, and a bus's automation.
class PlayerNodeTexts : public PlayerSampler {
 protected:
  // Runs once for the suite, so the plug-in folder is scanned a single time. The folder holds a
  // copy of just this plug-in, which keeps the catalogue independent of what else is installed.
  static void SetUpTestSuite() {
    root = new std::filesystem::path(test::MakeTempDir("nodetexts"));
    std::filesystem::copy_file("/usr/lib/vst/Kars-vst.so", *root / "Kars-vst.so");
    UpdatePluginFolders({root->string()}, *root / "catalogue.xml");
  }
  static void TearDownTestSuite() {
    FreePluginCatalogue();
    delete root;
  }
  void SetUp() override {
    // The order matters: the variable has to be set before the devices are opened, and the devices
    // have to be open before the base class makes the player that lists their ports. TearDown goes
    // the other way round.
    setenv("QUOR_MIDI_DEVICES", "loopback", 1);
    OpenMidiDevices();
    PlayerSampler::SetUp();
  }
  void TearDown() override {
    PlayerSampler::TearDown();
    CloseMidiDevices();
    test::UseTestBackends();
  }
  // Looks the plug-in up by name among the dll elements of the catalogue's first folder. It gives
  // a null id when there is none, which the test checks before using it.
  static TGuid Kars() {
    QDomElement folder = PluginCatalogue()->documentElement().firstChildElement();
    for (QDomElement dll = folder.firstChildElement("dll"); !dll.isNull(); dll = dll.nextSiblingElement("dll"))
      if (dll.attribute("name") == "Kars-vst") return PluginNodeGuid(dll);
    return {};
  }
  // Static because the suite's set-up runs without a fixture object; made there and deleted in the
  // suite's tear-down.
  static inline std::filesystem::path* root = nullptr;
};

TEST_F(PlayerNodeTexts, ChannelTextsComeFromTheNode) {
  ASSERT_FALSE(Kars().IsNull());
  // Port 2 is used below, so at least three are needed.
  ASSERT_GE(player->OutputPorts().size(), 3u);
  // Sampler channels 0 (hosting Kars) and 1, the MIDI output on 16.
  channels = test::MakeChannels({0, 1, 16});
  Tpchanctrl* hosting = test::Chan(*channels, 0);
  // The plug-in port's id together with the instrument's id makes channel 0 a sampler with a
  // hosted plug-in. Channel 1 keeps its defaults and becomes a plain one, though both are in the
  // same group.
  hosting->Guid = MakePlugInPortGuid("chan0");
  hosting->InstrumentGuid = Kars();
  Tmxgrp* g = test::AddGroup(def, InitDefaultPortRec(), *channels, {0, 1});
  g->SetBufferCount(1);
  g->Buffers.GetItem(0)->DestBus = 0;
  const TPortRec midiPort = MakePortRec(player->OutputPorts()[2].Guid);
  test::AddGroup(def, midiPort, *channels, {16});
  player->BuildGraph(def, false);
  ASSERT_EQ(player->ChannelNodeKind(0), kNodeSamplerWithVst);
  ASSERT_EQ(player->ChannelNodeKind(1), kNodeSampler);
  ASSERT_EQ(player->ChannelNodeKind(16), kNodeMidiOut);
  TVstPlugIn* kars = Sampler(0).Hosted->PlugIn;
  // With no parameters the lists below would be all blank, and the comparison would prove nothing.
  ASSERT_GT(kars->ParameterCount, 0);

  struct Case {
    int32_t pchannel;
    const char* node;
    std::vector<std::string> names, displays;  // indexes 0-7
  };
  // A plain sampler answers "N/A" for parameters 0 to 5 and nothing for 6 and 7, the same for
  // names as for values.
  const std::vector<std::string> sampler = {"N/A", "N/A", "N/A", "N/A", "N/A", "N/A", "", ""};
  std::vector<std::string> karsNames, karsDisplays;
  for (int32_t i = 0; i < 8; ++i) {
    // The expected texts are asked of the plug-in itself, so the test does not depend on its
    // parameter list. Indexes past its last parameter are expected to be blank.
    karsNames.push_back(i < kars->ParameterCount ? kars->GetParamName(i) : "");
    karsDisplays.push_back(i < kars->ParameterCount ? kars->GetParamDisplay(i) : "");
  }
  EXPECT_NE(karsNames[0], "");
  EXPECT_NE(karsDisplays[0], "");
  const std::vector<std::string> empty(8, "");
  const Case cases[] = {
      {0, "Kars-vst", karsNames, karsDisplays},
      {1, "Quor a/m", sampler, sampler},
      {16, "Midi Ext", empty, empty},
      {40, "", empty, std::vector<std::string>(8, "xxx")},  // no node
  };
  for (const Case& c : cases) {
    EXPECT_EQ(player->ChannelNodeName(c.pchannel), c.node) << c.pchannel;
    for (int32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(player->ChannelParamName(c.pchannel, i), c.names[size_t(i)]) << c.pchannel << " " << i;
      EXPECT_EQ(player->ChannelParamDisplay(c.pchannel, i), c.displays[size_t(i)]) << c.pchannel << " " << i;
    }
  }

  // A bus's automation is named after what feeds the bus; its one parameter
  // is the gain in dB.
  TBusNode* bus = player->Graph().GroupBuses()[0].get();
  // Built once, before the cases: it reads the source and the gain from the bus on each call, so
  // changing the bus is enough.
  TAutoBusNode automation(player->Graph(), bus);
  struct BusCase {
    int32_t source;
    float gain;
    const char* name;
    const char* display;
  };
  // The display is 20 log10 of the gain: 0.5 gives -6.02 and 2.0 gives 6.02. A gain of 0 has no
  // logarithm and shows as -96.00.
  for (const BusCase& b : {BusCase{0, 1.0f, "L+R", "0.00"}, BusCase{64, 0.5f, "cc91 Rev", "-6.02"},
                           BusCase{65, 0.0f, "cc93 Chor", "-96.00"}, BusCase{3, 2.0f, "Source 3", "6.02"}}) {
    bus->SendSource = b.source;
    bus->Gain = b.gain;
    EXPECT_EQ(automation.GetName(), b.name);
    EXPECT_EQ(automation.GetParamName(0), "Buffer Volume");
    EXPECT_EQ(automation.GetParamDisplay(0), b.display) << b.gain;
    for (int32_t i = 1; i < 8; ++i) {
      EXPECT_EQ(automation.GetParamName(i), "") << i;
      EXPECT_EQ(automation.GetParamDisplay(i), "") << i;
    }
  }
  TBusNode unfed(player->Graph(), 0, true);
  EXPECT_EQ(TAutoBusNode(player->Graph(), &unfed).GetName(), "Unknown");
}

}  // namespace
}  // namespace quor
