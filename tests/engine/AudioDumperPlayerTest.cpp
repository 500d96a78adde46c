// Rendering to a WAV file through the real player and graph: Debian's Kars
// plays a note of a song on a graph without a device, and sampler channels
// play a song imported from a MIDI file with the build's GM collection.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <cmath>
#include <filesystem>
#include <thread>
#include <tuple>

#include "audiofiles/WaveStreams.h"
#include "engine/AudioDumper.h"
#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "engine/AudioGraph.h"
#include "engine/AudioKernelInterface.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorPlayer.h"
#include "../instruments/SamplerInstrumentsFixture.h"
#include "GraphDeviceFixture.h"
#include "PlayerFixture.h"
#include "SamplerMixdown.h"
#include "instruments/PlugNamesAndPaths.h"
#include "instruments/SamplePlayer.h"
#include "platform/Streams.h"
#include "platform/audio/NullAudio.h"
#include "song/SongFixture.h"
#include "support/TestEnv.h"
#include "support/WaveFiles.h"
#include "instruments/SampleStreaming.h"
#include "song/QuorPlayTrack.h"
#include "song/WaveCollection.h"

namespace fs = std::filesystem;

namespace quor {
namespace {

constexpr int32_t kBar = 3072;

// A song with one note: a quarter at the start of bar 0 on pchannel 0.
class TOneNoteTrack : public TQuorPlayTrack {
 public:
  void RenderRange(int32_t, IPlayerServices* player, int64_t start, int64_t end, int64_t offset, int32_t) override {
    if (start <= 0 && 0 < end) player->SendChannelMessage(0, 0, int32_t(offset), 1, 60, 110);
    if (start <= 768 && 768 < end) player->SendChannelMessage(0, 0, int32_t(768 + offset), 0, 60, 0);
  }
  void SendInitialState(IPlayerServices*, int32_t, bool) override {}
  void GetAudioRegionEnumerator(TAudioRegionEnumerator&) override {}
  void SendInitialSysex(IPlayerServices*, int32_t) override {}
};

class RenderThroughThePlayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new fs::path(test::MakeTempDir("dumpplugs"));
    fs::copy_file("/usr/lib/vst/Kars-vst.so", *root / "Kars-vst.so");
    UpdatePluginFolders({root->string()}, *root / "catalogue.xml");
  }
  static void TearDownTestSuite() {
    FreePluginCatalogue();
    delete root;
  }
  void SetUp() override {
    TGuid kars;
    QDomElement folder = PluginCatalogue()->documentElement().firstChildElement();
    for (QDomElement dll = folder.firstChildElement("dll"); !dll.isNull(); dll = dll.nextSiblingElement("dll"))
      if (dll.attribute("name").toStdString() == "Kars-vst") kars = PluginNodeGuid(dll);
    ASSERT_FALSE(kars.IsNull());
    TPlayerSetup setup;
    setup.Device = test::StereoDevice(48000, 256);
    setup.InstallMidiInput = false;
    player = std::make_unique<TQuorPlayer>(setup);
    player->ClearTempoMap();
    player->AddTempo(0, 120.0);
    player->EndTempoMap();
    player->AddTrack(&track);
    def = std::make_unique<test::TGroupsDef>();
    def->AddGroup(kars, {0});
    player->Graph().BuildFromMixerDef(*def, false);
    song = test::MakeSong(4, 4, 4, 120);
    mixdown = MixdownPlayerOf(*player);
    dumper = std::make_unique<TAudioDumper>(*mixdown);
    dumper->InitForAction(song.get());
    dir = test::MakeTempDir("dumpplayer");
  }
  void TearDown() override {
    dumper.reset();
    player.reset();
  }
  std::vector<float> Load(const fs::path& file) {
    int32_t rate = 0, channels = 0;
    int64_t count = 0;
    std::vector<float> s = LoadWaveAsFloat(file, rate, channels, count);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 2);
    return s;
  }
  static float Peak(const std::vector<float>& s, size_t from, size_t to) {
    float p = 0;
    for (size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::fabs(s[i]));
    return p;
  }

  static inline fs::path* root = nullptr;
  TOneNoteTrack track;
  std::unique_ptr<TQuorPlayer> player;
  std::unique_ptr<test::TGroupsDef> def;
  std::unique_ptr<Museq_A> song;
  std::unique_ptr<IMixdownPlayer> mixdown;
  std::unique_ptr<TAudioDumper> dumper;
  fs::path dir;
};

TEST_F(RenderThroughThePlayer, TheSongStartsAfterThePreRollAndEndsAfterTheTail) {
  ASSERT_TRUE(dumper->Dump(dir / "a.wav", 0, 2, -1));
  const std::vector<float> a = Load(dir / "a.wav");
  // 200 ms of pre-roll (9600 frames); the note falls due in the block of
  // 256 frames holding the song's start and sounds from that block on.
  EXPECT_EQ(Peak(a, 0, 2 * 9472), 0.0f) << "silence before the song";
  EXPECT_GT(Peak(a, 2 * 9472, 2 * (9600 + 24000)), 0.01f) << "the note at the song's start";
  // Pre-roll, four bars of 2 s and the tail, to the end of the block in
  // which the tail ends: 10.2 s and less than one block more.
  EXPECT_GE(a.size() / 2, size_t(48000 * 102 / 10));
  EXPECT_LT(a.size() / 2, size_t(48000 * 102 / 10 + 256));
}

TEST_F(RenderThroughThePlayer, ABarRangeLeavesOutTheNotesBeforeIt) {
  ASSERT_TRUE(dumper->Dump(dir / "range.wav", 1, 0, 2));
  const std::vector<float> s = Load(dir / "range.wav");
  EXPECT_GE(s.size() / 2, size_t(48000 * 42 / 10)) << "pre-roll and two bars";
  EXPECT_LT(s.size() / 2, size_t(48000 * 42 / 10 + 256)) << "and no more than the block they end in";
  EXPECT_EQ(Peak(s, 0, s.size()), 0.0f) << "the note in bar 0 stays silent";
}

// Sixteen sampler channels playing gm.dls, drums on channel 10.
class RenderThroughTheSampler : public test::SamplerModuleTest {};

// Float output, where any difference between the two would show.
TEST_F(RenderThroughTheSampler, TheSameSongRenderedTwiceGivesIdenticalFiles) {
  const std::vector<uint8_t> midi = test::DenseMidiFile(2);
  test::TSamplerMixdown m(midi);
  m.Dumper->Format = 2;
  const fs::path a = Dir / "first.wav", b = Dir / "second.wav";
  // Between the two the sampler is silenced, as the next render finds it
  // when the user renders again.
  ASSERT_TRUE(m.Dumper->Dump(a, 0, 1, -1));
  m.Player->Graph().StopAndFlush();
  ASSERT_TRUE(m.Dumper->Dump(b, 0, 1, -1));
  const std::vector<uint8_t> first = test::FileBytes(a), second = test::FileBytes(b);
  EXPECT_GT(first.size(), size_t(48000) * 8 * 3) << "pre-roll, a bar and the tail";
  EXPECT_TRUE(first == second) << "the two renders differ";
  int32_t rate = 0, channels = 0;
  int64_t count = 0;
  const std::vector<float> s = LoadWaveAsFloat(a, rate, channels, count);
  float left = 0, right = 0;
  for (size_t i = 0; i < s.size(); ++i) (i % 2 ? right : left) = std::max(i % 2 ? right : left, std::fabs(s[i]));
  EXPECT_GT(left, 0.05f) << "the song sounds";
  EXPECT_GT(right, 0.05f);
  if (const char* art = std::getenv("QUOR_TEST_ARTIFACTS"))
    fs::copy_file(a, fs::path(art) / "dump-sampler-gm.wav", fs::copy_options::overwrite_existing);
}

// A track that starts one audio region, a mono 16-bit clip, at the song's
// start and lists it among its regions.
class TClipTrack : public TQuorPlayTrack {
 public:
  static constexpr int32_t kId = 41;
  TClipTrack(std::string file, int64_t offset, int32_t frames) : file_(std::move(file)), offset_(offset), frames_(frames) {}
  void RenderRange(int32_t, IPlayerServices* player, int64_t start, int64_t end, int64_t offset, int32_t) override {
    if (start <= 0 && 0 < end) player->SendAudioRegion(0, 0, int32_t(offset), kId, nullptr, 0, 0, nullptr);
  }
  void SendInitialState(IPlayerServices*, int32_t, bool) override {}
  void SendInitialSysex(IPlayerServices*, int32_t) override {}
  void GetAudioRegionEnumerator(TAudioRegionEnumerator& e) override {
    e = [this](int32_t i, std::string& file, int64_t& offset, int64_t& frames, TPcmWaveFormat& format, int32_t& id) {
      if (i != 0) return false;
      file = file_;
      offset = offset_;
      frames = frames_;
      format.wFormatTag = 1;
      format.nChannels = 1;
      format.nSamplesPerSec = 48000;
      format.nAvgBytesPerSec = 96000;
      format.nBlockAlign = 2;
      format.wBitsPerSample = 16;
      id = kId;
      return true;
    };
  }

 private:
  std::string file_;
  int64_t offset_;
  int32_t frames_;
};

// A song of 62 s (one piano note held throughout) with a 60 s clip streamed
// from disk: the render waits for the disk, so a streaming thread slowed
// far below the render's speed gives the same file, and the clip sounds in
// every part of it.
TEST_F(RenderThroughTheSampler, AStreamedClipRendersTheSameHoweverSlowTheDisk) {
  constexpr int32_t kClipFrames = 60 * 48000;
  const fs::path clipFile = Dir / "clip.wav";
  std::vector<int32_t> samples(kClipFrames);
  // A rising tone, so no block of it looks like another.
  for (int32_t i = 0; i < kClipFrames; ++i)
    samples[size_t(i)] = int32_t(std::sin(2 * M_PI * (200.0 + i / 4800.0) * i / 48000) * 0x3FFFFFFF);
  test::WriteSndfileWave(clipFile, SF_FORMAT_PCM_16, 1, 48000, samples);
  TClipTrack clip(clipFile.string(), test::WalkWave(test::FileBytes(clipFile)).DataOffset, kClipFrames);
  // Format 0, 120 bpm, 480 ticks a quarter: middle C from 0 to 62 s (59,520 ticks).
  const std::vector<uint8_t> midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 21,
                                     0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 60, 64,
                                     0x83, 0xD1, 0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  test::TSamplerMixdown m(midi);
  m.Player->AddTrack(&clip);
  m.Player->SyncAudioRegionStreams();
  m.Dumper->Format = 2;
  const fs::path a = Dir / "steady.wav", b = Dir / "slowed.wav";
  ASSERT_TRUE(m.Dumper->Dump(a, 0, 0, -1));
  EXPECT_EQ(m.Dumper->UnreadBlocks, 0);
  m.Player->Graph().StopAndFlush();
  // 20 ms a block: the thread reads 4096 frames in a fifth of their playing time.
  SetStreamReadDelay(20000);
  const bool slowed = m.Dumper->Dump(b, 0, 0, -1);
  SetStreamReadDelay(0);
  ASSERT_TRUE(slowed);
  EXPECT_EQ(m.Dumper->UnreadBlocks, 0);
  EXPECT_TRUE(test::FileBytes(a) == test::FileBytes(b)) << "the slowed render differs";

  int32_t rate = 0, channels = 0;
  int64_t count = 0;
  const std::vector<float> s = LoadWaveAsFloat(a, rate, channels, count);
  ASSERT_GE(count, int64_t(61) * 48000 * 2);
  // Every 50 ms from the clip's start (after the 200 ms pre-roll) to its end holds it.
  for (int64_t w = 0; w < 1195; ++w) {
    const int64_t from = (9600 + 256 + w * 2400) * 2;
    double sum = 0;
    for (int64_t i = from; i < from + 2400 * 2; i += 2) sum += double(s[size_t(i)]) * s[size_t(i)];
    ASSERT_GT(std::sqrt(sum / 2400), 0.01) << "a gap at " << double(from / 2) / 48000 << " s";
  }
}

// A format-0 MIDI file at 120 bpm (480 ticks a quarter) of 3 s: every
// channel busy with short notes, programs of their own, drums on channel 10,
// and from 1 s to 1.75 s a cluster of nine held keys on every channel, more
// notes than the sampler's pool holds, so that for a stretch notes are missed.
std::vector<uint8_t> ClusterMidiFile() {
  using TEv = test::TTrackEvent;
  std::vector<TEv> events;
  uint32_t state = 7;
  auto next = [&state](uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  for (uint8_t c = 0; c < 16; ++c) {
    if (c != 9) events.push_back({0, uint8_t(0xC0 | c), uint8_t((c * 8 + 1) % 128), 0});
    for (int64_t now = 0; now < 2880; now += 120) {
      const uint8_t key = c == 9 ? uint8_t(35 + next(16)) : uint8_t(40 + next(40));
      events.push_back({now, uint8_t(0x90 | c), key, uint8_t(60 + next(60))});
      events.push_back({now + 120, uint8_t(0x80 | c), key, 0});
    }
    for (uint8_t k = 0; k < 9; ++k) {
      events.push_back({960, uint8_t(0x90 | c), uint8_t(48 + 3 * k), 100});
      events.push_back({1680, uint8_t(0x80 | c), uint8_t(48 + 3 * k), 0});
    }
  }
  // Note-offs before note-ons at one tick.
  std::stable_sort(events.begin(), events.end(), [](const TEv& a, const TEv& b) {
    return std::make_tuple(a.Tick, (a.Status & 0xF0) == 0x90) < std::make_tuple(b.Tick, (b.Status & 0xF0) == 0x90);
  });
  return test::FormatZeroMidiFile(events);
}

// The offline render may render its sampler channels on several threads:
// it gives the bytes the render on one thread gives, through a stretch where
// the voice pool runs out (those blocks render in turn) and with a streamed
// clip on the first channel (that channel renders in its turn).
class OfflineRenderThreads : public test::SamplerModuleTest {
 protected:
  void TearDown() override {
    TQuorAudioGraph::SetOfflineThreads(0);
    test::SamplerModuleTest::TearDown();
  }
};

TEST_F(OfflineRenderThreads, GiveTheBytesOneThreadGives) {
  const fs::path clipFile = Dir / "clip.wav";
  std::vector<int32_t> samples(48000);
  for (int32_t i = 0; i < 48000; ++i) samples[size_t(i)] = int32_t(std::sin(2 * M_PI * 330.0 * i / 48000) * 0x1FFFFFFF);
  test::WriteSndfileWave(clipFile, SF_FORMAT_PCM_16, 1, 48000, samples);
  TClipTrack clip(clipFile.string(), test::WalkWave(test::FileBytes(clipFile)).DataOffset, 48000);
  const std::vector<uint8_t> midi = ClusterMidiFile();
  test::TSamplerMixdown m(midi);
  m.Player->AddTrack(&clip);
  m.Player->SyncAudioRegionStreams();
  m.Dumper->Format = 2;
  const fs::path one = Dir / "one.wav", several = Dir / "several.wav";
  TQuorAudioGraph::SetOfflineThreads(1);
  const int64_t before = MissedNoteCount();
  ASSERT_TRUE(m.Dumper->Dump(one, 0, 0, -1));
  EXPECT_EQ(TQuorAudioGraph::LastOfflineRender().BlocksAside, 0);
  const int64_t missed = MissedNoteCount() - before;
  EXPECT_GT(missed, 0) << "the pool ran out";
  m.Player->Graph().StopAndFlush();
  TQuorAudioGraph::SetOfflineThreads(4);
  ASSERT_TRUE(m.Dumper->Dump(several, 0, 0, -1));
  EXPECT_EQ(MissedNoteCount() - before - missed, missed) << "as many notes missed";
  const TQuorAudioGraph::TOfflineStats stats = TQuorAudioGraph::LastOfflineRender();
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(stats.Threads, 1);
    EXPECT_GT(stats.BlocksAside, stats.Blocks / 4) << "most blocks on several threads";
    EXPECT_LT(stats.BlocksAside, stats.Blocks) << "and some in turn";
  }
  EXPECT_TRUE(test::FileBytes(one) == test::FileBytes(several)) << "the renders differ";
}

// On the program's device (the paced null driver): the device is stopped
// while the render runs on this thread and runs again afterwards.
TEST(RenderOnTheDevice, StopsTheDeviceWhileRenderingAndStartsItAgain) {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  CreateQuorRegistry();
  const int32_t outs[] = {0, 1};
  QuorRegistry().SaveAsioConfig("Null audio", {}, outs);
  AsioManager().Init();
  {
    TPlayerSetup setup;
    setup.InstallMidiInput = false;
    TQuorPlayer player(setup);
    ASSERT_TRUE(player.Graph().Opened());
    // The device runs once the graph processes, as the mixer makes it.
    player.Graph().SetProcessing(true);
    ASSERT_TRUE(AsioManager().Started());
    auto song = test::MakeSong(2, 4, 4, 120);
    auto mixdown = MixdownPlayerOf(player);
    TAudioDumper dumper(*mixdown);
    dumper.InitForAction(song.get());
    int progress = 0;
    bool ranStopped = true;
    dumper.Progress = [&](int32_t) {
      ++progress;
      ranStopped = ranStopped && !AsioManager().Started();
    };
    const fs::path file = test::MakeTempDir("dumpdevice") / "device.wav";
    ASSERT_TRUE(dumper.Dump(file, 0, 0, -1));
    EXPECT_GT(progress, 0);
    EXPECT_TRUE(ranStopped) << "the device is stopped while rendering";
    EXPECT_TRUE(AsioManager().Started()) << "and runs again afterwards";
    int32_t rate = 0, channels = 0;
    int64_t count = 0;
    LoadWaveAsFloat(file, rate, channels, count);
    EXPECT_EQ(rate, player.Graph().SampleRate());
  }
  FreeQuorRegistry();
  test::UseTestBackends();
  AsioManager().Init();
}

}  // namespace
}  // namespace quor
