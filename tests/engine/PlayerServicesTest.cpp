// The player's services over a graph without an audio device, with the
// loopback MIDI pair as the program's MIDI devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "base/AudioFileNameManager.h"
#include "base/QuorRegistry.h"
#include "engine/AudioKernelInterface.h"
#include "engine/InputMapper.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorPlayer.h"
#include "files/EngineChunks.h"
#include "instruments/DLSSummary.h"
#include "instruments/PlugInIds.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "song/QuorPlayTrack.h"
#include "support/TestEnv.h"
#include "PlayerFixture.h"

namespace quor {
namespace {

// A remote with one known control, whose Enabled flag a test can switch while the player is using
// it.
class TRemote : public IRemoteItems {
 public:
  bool RemoteEnabled() const override { return Enabled; }
  std::vector<std::string> ThruPatterns() const override { return {"B015VV", "F07F"}; }
  // Controller 21 on any channel is the remote's "play" (code 1).
  bool Match(const uint8_t* bytes, int32_t length, TRemoteMessage& message) const override {
    // The length is tested first, so a short or empty message is never read past its end. Masking
    // the status with 0xF0 ignores the channel: B3 21 100 gives code 1 with value 100.
    if (length >= 3 && (bytes[0] & 0xF0) == 0xB0 && bytes[1] == 21) {
      message = {1, bytes[2]};
      return true;
    }
    return false;
  }
  bool Enabled = true;
};

// Empties the capture and the remote queue, which are reached without a player and so can carry
// entries from one test into the next. Captured entries may own data that has to be freed; remote
// messages need only be popped.
void DrainInput() {
  TCaptureEntryRec e;
  while (PopCapturedInput(e)) FreeCaptureEntryData(e);
  TRemoteMessage m;
  while (PopRemoteMessage(m)) {
  }
}

// Gives each test a player on a 48 kHz graph with 64-frame buffers. The remote is declared before
// the player because the setup holds a bare pointer to it: members are destroyed in reverse order,
// so the player goes first.
class PlayerEngineServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before the devices are opened, so that the loopback pair is what gets opened.
    setenv("QUOR_MIDI_DEVICES", "loopback", 1);
    OpenMidiDevices();
    TPlayerSetup setup;
    TGraphDevice d;
    d.SampleRate = 48000;
    d.Frames = 64;
    d.OutputNames = {"out 1", "out 2"};
    setup.Device = d;
    setup.Remote = &remote;
    player = std::make_unique<TQuorPlayer>(setup);
    DrainInput();
  }
  void TearDown() override {
    // The player goes before the MIDI devices close, and the queues are drained once it can add
    // nothing more.
    player.reset();
    DrainInput();
    CloseMidiDevices();
    test::UseTestBackends();
  }
  // The MIDI output device's group on pchannels 0-15.
  void BuildMidiGroup() {
    // Ports 0 and 1 are the built-in ones, so index 2 is the first MIDI device. A failed ASSERT
    // leaves only this helper; the calling test carries on.
    ASSERT_GE(player->OutputPorts().size(), 3u);
    def.AddGroup(player->OutputPorts()[2].Guid, {0, 1});
    player->BuildGraph(def, false);
    ASSERT_EQ(player->ChannelNodeKind(0), kNodeMidiOut);
  }
  TRemote remote;
  test::TGroupsDef def;
  std::unique_ptr<TQuorPlayer> player;
};

TEST_F(PlayerEngineServices, OutputPortsAndTheirNames) {
  const auto& ports = player->OutputPorts();
  ASSERT_GE(ports.size(), 3u);
  EXPECT_EQ(ports[0].Name, "Quorvelle MIDI/Audio");
  EXPECT_EQ(ports[0].Guid, DefaultPortGuid());
  EXPECT_EQ(ports[1].Name, "Vst instrument");
  EXPECT_EQ(GuidToString(ports[1].Guid), "{30FFD873-EE1D-4A04-A314-73F0A94B00A5}");
  // The two built-in ports are not MIDI devices and are left out of this list.
  EXPECT_EQ(player->ListMidiOutPorts().size(), ports.size() - 2);
  struct Case {
    TGuid guid;
    std::string name;
  };
  // Both built-in ports share one short name, a MIDI port uses its own, and a plug-in port's name
  // is read back from its GUID, cut to what fits there. A GUID that is none of these gives "XXXX".
  const Case cases[] = {
      {ports[0].Guid, "Quor m/a"},
      {ports[1].Guid, "Quor m/a"},
      {ports[2].Guid, ports[2].Name},
      {MakePlugInPortGuid("Synth One"), "Synth One"},
      {MakePlugInPortGuid("A much longer name"), "A much long"},  // the 11 characters it holds
      {*StringToGuid("{00000001-0002-0003-0405-060708090A0B}"), "XXXX"},
  };
  for (const Case& c : cases) EXPECT_EQ(player->PortName(c.guid), c.name) << GuidToString(c.guid);
}

// Runs in two halves: first the answers while the node has no instrument list, then the same
// questions after PrepareProgram has given it one. Channel 40 lies outside the group and shows
// what each query returns for a channel without a node.
TEST_F(PlayerEngineServices, ProgramNamesAndSourcesByNode) {
  BuildMidiGroup();
  const int32_t word = (1 << 16) | (2 << 8) | 5;
  // Without a list the name is "Ext" plus the bank suffix: 1 * 128 + 2 = 130, program 5.
  EXPECT_EQ(player->ProgramName(0, -1, word), "Ext (130, 5)");
  EXPECT_EQ(player->ProgramName(1, -1, kProgramWordNoLsb | kProgramWordNoProgram), "Ext (-, -)");
  EXPECT_EQ(player->ProgramName(40, -1, word), "Not found");
  EXPECT_EQ(player->ChannelNodeName(0), "Midi Ext");
  EXPECT_EQ(player->ChannelNodeName(40), "");
  TPortRec portRec;
  ASSERT_TRUE(player->ChannelPortRec(1, portRec));
  EXPECT_EQ(portRec.PortGuid, player->OutputPorts()[2].Guid);
  EXPECT_FALSE(player->ChannelPortRec(40, portRec));
  // The two fallbacks differ: a missing parameter's name is empty, its display text is "xxx".
  EXPECT_EQ(player->ChannelParamName(40, 0), "");
  EXPECT_EQ(player->ChannelParamDisplay(40, 0), "xxx");
  int32_t current = -1;
  // An unknown plug-in still offers one program, "Default", and current moves from -1 to 0 to
  // select it.
  EXPECT_EQ(player->ListPlugInPrograms(TGuid{}, current), std::vector<std::string>{"Default"});
  EXPECT_EQ(current, 0);
  EXPECT_TRUE(player->ListPlugInParams(TGuid{}).empty());
  TGuid source;
  int32_t program = -1;
  EXPECT_FALSE(player->ResolveProgramSource(0, word, source, program)) << "no instrument list yet";
  EXPECT_FALSE(player->ResolveProgramSource(40, word, source, program));
  // A failed lookup leaves the output as it was.
  EXPECT_EQ(program, -1);

  // Preparing a program gives the node the collection as its instrument list.
  TDLSSummaryClass list;
  list.DLID = *StringToGuid("{11111111-2222-3333-4444-555555555555}");
  auto rec = std::make_unique<MidiProgSummaryRec>();
  rec->Name = "Strings";
  // The record carries the same word that is asked for below; that is how its name is found.
  rec->ProgramWord = uint32_t(word);
  list.Add(std::move(rec));
  int32_t key = -1;
  player->PrepareProgram(0, word, &list, key);
  // For this node the key that comes back is the program word itself.
  EXPECT_EQ(key, word);
  // The name from the list replaces the whole "Ext (130, 5)" text, suffix included.
  EXPECT_EQ(player->ProgramName(0, -1, word), "Strings");
  ASSERT_TRUE(player->ResolveProgramSource(0, word, source, program));
  // The source is the identity of the list, so a caller can tell which collection the program came
  // from.
  EXPECT_EQ(source, list.DLID);
  EXPECT_EQ(program, word);
}

// The peaks are set by hand once and never cleared here. That the next reads fall by 0.03 each
// shows that ReadMeter uses up the peak it reads; otherwise left would stay at 0.5.
TEST_F(PlayerEngineServices, MetersFallAfterSilence) {
  ASSERT_FALSE(player->Graph().MainOutputs().empty());
  TMainIONode* out = player->Graph().MainOutputs()[0].get();
  out->PeakLeft = 0.5f;
  out->PeakRight = 0.25f;
  float left = -1, right = -1;
  player->ReadMeter(out, left, right);
  EXPECT_FLOAT_EQ(left, 0.5f);
  // A mono output reports 0 on the right, whatever its PeakRight holds.
  EXPECT_FLOAT_EQ(right, out->Stereo ? 0.25f : 0.0f);
  for (float expected : {0.47f, 0.44f, 0.41f}) {
    player->ReadMeter(out, left, right);
    EXPECT_NEAR(left, expected, 1e-6f);
  }
  // The address of something that is no meter source: both levels are overwritten with 0 instead
  // of keeping the last reading.
  int other = 0;
  player->ReadMeter(&other, left, right);
  EXPECT_EQ(left, 0.0f);
  EXPECT_EQ(right, 0.0f);
}

// Each message takes one of three ways. A remote match goes to the remote queue alone, other input
// is captured in order of arrival, and the clock byte and the empty message are dropped. A
// three-byte message becomes a short entry; the SysEx and the single start byte become chunks.
TEST_F(PlayerEngineServices, MidiInputGoesToTheRemoteOrIsCaptured) {
  const uint8_t remoteCc[] = {0xB3, 21, 100};
  const uint8_t note[] = {0x90, 60, 100};
  const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  const uint8_t clock[] = {0xF8};
  const uint8_t start[] = {0xFA};
  TQuorPlayer::MidiInputHandler(0, remoteCc, 3, 10);
  TQuorPlayer::MidiInputHandler(1, note, 3, 20);
  TQuorPlayer::MidiInputHandler(0, sysex, 6, 30);
  TQuorPlayer::MidiInputHandler(0, clock, 1, 40);  // not kept
  TQuorPlayer::MidiInputHandler(0, start, 1, 50);
  TQuorPlayer::MidiInputHandler(0, nullptr, 0, 60);
  TRemoteMessage m;
  ASSERT_TRUE(PopRemoteMessage(m));
  EXPECT_EQ(m.Code, 1);
  EXPECT_EQ(m.Value, 100);
  EXPECT_FALSE(PopRemoteMessage(m));
  TCaptureEntryRec e;
  // The first captured entry is the note from device 1, so the remote's controller did not reach
  // the capture as well.
  ASSERT_TRUE(PopCapturedInput(e));
  EXPECT_EQ(e.Kind, kCaptureShort);
  EXPECT_EQ(e.Device, 1);
  EXPECT_EQ(e.Time, 20);
  EXPECT_EQ(e.Bytes[1], 60);
  ASSERT_TRUE(PopCapturedInput(e));
  EXPECT_EQ(e.Kind, kCaptureChunk);
  ASSERT_TRUE(e.Chunk);
  EXPECT_EQ(e.Chunk->Size(), 6u);
  FreeCaptureEntryData(e);
  ASSERT_TRUE(PopCapturedInput(e));
  EXPECT_EQ(e.Kind, kCaptureChunk);
  EXPECT_EQ(e.Time, 50);
  // The same entry is filled again by the next pop, so its chunk is freed first.
  FreeCaptureEntryData(e);
  EXPECT_FALSE(PopCapturedInput(e));

  // With remote control off the same controller is captured.
  remote.Enabled = false;
  // The flag was changed after the player was made, so it is read as input arrives and not kept
  // from the setup.
  TQuorPlayer::MidiInputHandler(0, remoteCc, 3, 70);
  EXPECT_FALSE(PopRemoteMessage(m));
  ASSERT_TRUE(PopCapturedInput(e));
  EXPECT_EQ(e.Bytes[1], 21);
}

// Mixer moves and plug-ins' parameter reports go to the capture with the
// graph's time (a report keeps the time it was made at).
TEST_F(PlayerEngineServices, MixerMovesAndParameterReportsAreCaptured) {
  const uint8_t pan[] = {176, 10, 64};
  player->CaptureSysexPiece(17, 3, pan);
  player->CaptureSysexPiece(17, 3, nullptr);  // nothing to capture
  // Only its address matters: it identifies the object that reports the moves, and its value is
  // never used.
  int target = 0;
  ASSERT_TRUE(player->Graph().ParamMoves().Push({&target, 4, 0.5f, 1234}));
  ASSERT_TRUE(player->Graph().ParamMoves().Push({&target, 5, 0.75f, 1300}));
  // The reports wait in the graph's ring until this call moves them to the capture, behind the pan
  // move that was captured directly.
  player->CaptureParamMoves();
  TCaptureEntryRec e;
  ASSERT_TRUE(PopCapturedInput(e));
  EXPECT_EQ(e.Kind, kCaptureSysexPiece);
  EXPECT_EQ(e.Device, 17);
  EXPECT_EQ(e.Time, player->Graph().GetGraphRefTime());
  // The fourth byte is compared too: past the three given bytes the entry holds 0.
  EXPECT_EQ(std::vector<uint8_t>(e.Bytes, e.Bytes + 4), (std::vector<uint8_t>{176, 10, 64, 0}));
  for (auto [index, value, time] : {std::tuple{4, 0.5f, 1234}, std::tuple{5, 0.75f, 1300}}) {
    ASSERT_TRUE(PopCapturedInput(e));
    EXPECT_EQ(e.Kind, kCaptureValue);
    EXPECT_EQ(e.Time, time);
    ASSERT_TRUE(e.Chunk);
    ASSERT_EQ(e.Chunk->Size(), kValueEventBytes);
    void* object = nullptr;
    int32_t i = 0;
    float v = 0;
    // The chunk packs the object pointer, a 32-bit index and a float with no gaps, so with 8-byte
    // pointers the index is at offset 8 and the value at 12. Copying with memcpy avoids any demand
    // on the buffer's alignment.
    std::memcpy(&object, e.Chunk->Data(), sizeof object);
    std::memcpy(&i, e.Chunk->Data() + sizeof object, 4);
    std::memcpy(&v, e.Chunk->Data() + sizeof object + 4, 4);
    EXPECT_EQ(object, &target);
    EXPECT_EQ(i, index);
    EXPECT_EQ(v, value);
    FreeCaptureEntryData(e);
  }
  EXPECT_FALSE(PopCapturedInput(e));
}

// Every track sends the mixer's initial SysEx with its 1-based number.
TEST_F(PlayerEngineServices, MixerChannelsAreSentByEveryTrack) {
  // Notes who calls SendInitialSysex and with which number; the other overrides are there only
  // because the base requires them.
  class TSysexTrack : public TQuorPlayTrack {
   public:
    void RenderRange(int32_t, IPlayerServices*, int64_t, int64_t, int64_t, int32_t) override {}
    void SendInitialState(IPlayerServices*, int32_t, bool) override {}
    void GetAudioRegionEnumerator(TAudioRegionEnumerator&) override {}
    void SendInitialSysex(IPlayerServices* player, int32_t origin) override { Calls.push_back({player, origin}); }
    std::vector<std::pair<IPlayerServices*, int32_t>> Calls;
  };
  TSysexTrack first, second;
  player->AddTrack(&first);
  player->AddTrack(&second);
  player->SendMixerChannels();
  // The tracks were handed an IPlayerServices pointer, so the expected value is converted to that
  // same base before comparing.
  IPlayerServices* services = player.get();
  EXPECT_EQ(first.Calls, (std::vector<std::pair<IPlayerServices*, int32_t>>{{services, 1}}));
  EXPECT_EQ(second.Calls, (std::vector<std::pair<IPlayerServices*, int32_t>>{{services, 2}}));
  // The tracks are locals and the player lives until TearDown, so it has to let go of them before
  // they are destroyed.
  player->ResetSong();
}

// The recording folder is read again when the user chose another.
TEST(PlayerRecordingNames, ReloadFollowsTheChosenFolder) {
  // The registry has to exist before the player reads the folder from it, and the inner block ends
  // the player before the registry is freed.
  CreateQuorRegistry();
  const std::filesystem::path folder = test::MakeTempDir("takes");
  // A folder below the new one that is never created, so the names start out invalid.
  QuorRegistry().SetWavDir((folder / "missing").string());
  {
    TPlayerSetup setup;
    setup.Device = TGraphDevice{};
    setup.Device->OutputNames = {"out 1", "out 2"};
    setup.InstallMidiInput = false;
    TQuorPlayer player(setup);
    ASSERT_NE(player.AudioFileNames(), nullptr);
    EXPECT_FALSE(player.AudioFileNames()->FolderValid);
    try {
      player.ReloadRecordingNames();
      // Reached only if the reload did not throw; without it a silent success would pass.
      ADD_FAILURE() << "a folder that does not exist";
    } catch (const EQuor& e) {
      EXPECT_STREQ(e.what(), "Set valid wave recording directory");
    }
    QuorRegistry().SetWavDir(folder.string());
    // The same player reads the registry again here, so a new folder needs no new player.
    player.ReloadRecordingNames();
    EXPECT_TRUE(player.AudioFileNames()->FolderValid);
    ASSERT_EQ(player.AudioFileNames()->Pool.size(), 2u);
    EXPECT_EQ(player.AudioFileNames()->Pool[0].Name.parent_path(), folder);
  }
  FreeQuorRegistry();
}

TEST_F(PlayerEngineServices, RemotePatternsNeverPlayThrough) {
  // The player applied the remote items' patterns when it was made.
  const uint8_t remoteCc[] = {0xB0, 0x15, 0x40};
  const uint8_t other[] = {0xB0, 0x16, 0x40};
  EXPECT_TRUE(player->Graph().ThruFilter.IsFilteredByThru(remoteCc, 3));
  EXPECT_FALSE(player->Graph().ThruFilter.IsFilteredByThru(other, 3));
  // The first pattern is taken out of the filter and the second put in: B0 15 plays through again
  // and B0 16 no longer does.
  player->SetThruFilter("B015VV", "B016VV");
  EXPECT_FALSE(player->Graph().ThruFilter.IsFilteredByThru(remoteCc, 3));
  EXPECT_TRUE(player->Graph().ThruFilter.IsFilteredByThru(other, 3));
}

// The callback comes only for a real change that turns thru on. Setting it on again or turning it
// off leaves the count alone, so off and on makes one call.
TEST_F(PlayerEngineServices, TheThruSwitch) {
  int calls = 0;
  player->OnThruChanged = [&](TQuorPlayer&, bool on) {
    EXPECT_TRUE(on);
    ++calls;
  };
  BuildMidiGroup();
  EXPECT_TRUE(player->MidiThru());
  player->SetMidiThru(true);  // no change
  EXPECT_EQ(calls, 0);
  player->SetMidiThru(false);
  EXPECT_FALSE(player->MidiThru());
  player->SelectInputMapper(0, 1);  // only while thru is on: ignored
  TMappedEvent out{};
  player->SetMidiThru(true);
  EXPECT_EQ(calls, 1);
  player->SelectInputMapper(0, 1);
  // One mapper, not two: the selection made while thru was off left nothing behind.
  EXPECT_EQ(player->InputMapperCount(), 1);
  // The message is packed with the status in the low byte: 0x90, then 0x3C = 60, then 0x40 = 64.
  // The mapper selected above sends it to pchannel 1, and out started zeroed, so the 1 cannot be
  // left over.
  player->MapInputEvent(0, 0x403C90, out);
  EXPECT_EQ(out.PChannel, 1);
}

TEST_F(PlayerEngineServices, TheSongsInputMapsAreWrittenThroughTheGraph) {
  BuildMidiGroup();
  TInputMapPage page;
  TInputMapEntryRec remap{PackInputMapKey(0, 0, 1 * 256 + 60), {}, 0, 62, 1};
  page.Entries = {remap};
  player->SetInputMapper(0, &page, true);
  TMemoryStream viaPlayer, viaGraph;
  static_cast<TInputMapWriter&>(*player).WriteInputMaps(viaPlayer);
  player->Graph().WriteInputMaps(viaGraph);
  const std::vector<uint8_t> bytes = viaPlayer.TakeBytes();
  // Two empty streams would also compare equal, so the content is checked first.
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(bytes, viaGraph.TakeBytes());
  // Reads the page back from the player, to show that the entry itself was kept and not just that
  // both writers agree.
  auto back = player->GetInputMapPage(0);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Entries.size(), 1u);
  EXPECT_EQ(back->Entries[0].Key, remap.Key);
}

}  // namespace
}  // namespace quor
