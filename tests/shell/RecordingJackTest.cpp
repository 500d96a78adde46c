// Recording audio through the controller on a private JACK server: the
// test's own client feeds a numbered ramp into the program's inputs, an
// armed audio part records it; its takes are cut to the punch range, a take
// wholly outside is deleted, one that cannot be read stays and is named,
// and undo of "Record" takes the recorded region out again.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "FakeViews.h"
#include "WholeProgram.h"
#include "audiofiles/WaveStreams.h"
#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/AudioGraph.h"
#include "engine/AudioRecording.h"
#include "engine/QuorPlayer.h"
#include "engine/SamplerNodes.h"
#include "files/Sequence_D.h"
#include "shell/QuorCEO.h"
#include "shell/ShellServices.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/PlayerServices.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "support/JackServer.h"
#include "support/PumpUntil.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kSecond = 10'000'000;
constexpr int32_t kLine = 40;

class RecordingJack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Up()) << server.Log();
    setenv("QUOR_AUDIO_DRIVERS", "jack", 1);
    const std::vector<int32_t> chans{0, 1};
    QuorRegistry().SaveAsioConfig("JACK", chans, chans);
    QuorRegistry().SetWavDir(MakeTempDir("jacktakes").string());
    AsioManager().Init();
    controller = std::make_unique<TQuorMan>(factory);
    ASSERT_TRUE(controller->OpenSong(fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid"));
    song = controller->Song.get();
    TQuorAudioGraph& graph = controller->Player()->Graph();
    ASSERT_TRUE(graph.Opened());
    ASSERT_NE(graph.AdoptChannelNode(std::make_unique<TDefSampNode>(graph), {kLine}), nullptr);
    graph.SetChannelInputRouting(0, 1, kLine);
    ASSERT_TRUE(probe.Ok());
    ASSERT_TRUE(probe.FeedInto({"Quorvelle:in_1", "Quorvelle:in_2"}));
    TSinglePartData* p = song->Parts->AddNewPart(kPartAudio, kLine, "Voice");
    part = p->Key;
    // Only the audio part records.
    int32_t i = -1;
    TSinglePartData* other = nullptr;
    while (song->Parts->NextPart(i, other)) other->RecordState = 0;
    p->RecordState = 2;
    controller->CreateRecordingObjects();
    ASSERT_NE(Recorder(), nullptr);
    controller->Services().SetModeFlag(kModePunchIn, true);
  }
  void TearDown() override {
    if (controller) controller->Stop();
    controller.reset();
    UseTestBackends();
    AsioManager().Init();
  }

  TAudioRecordingObject* Recorder() {
    return TQuorMan::RecordingObjectOf(*song->Parts->FindPart(part));
  }
  // Records from the song time on until the engine's clock passes ms.
  void RecordFrom(int64_t time, int ms) {
    TBarPos pos;
    ASSERT_TRUE(song->TimeToPosition(pos, true, time));
    controller->SetSongPosition(song->AbsoluteTick(pos));
    controller->StartRecording();
    ASSERT_TRUE(controller->IsRecording());
    TQuorAudioGraph& graph = controller->Player()->Graph();
    ASSERT_TRUE(PumpUntil([&] { return graph.GetGraphRefTime() >= int64_t(ms) * 10000; }));
  }
  std::vector<std::pair<TNoteRec*, barheadtyp*>> Clips() {
    std::vector<std::pair<TNoteRec*, barheadtyp*>> clips;
    for (barheadtyp* b = song->Head; b; b = b->Next)
      for (TNoteRec* n = PartFirstNote(b, part); n; n = n->Next)
        if (n->RegionId && !n->TiePrev) clips.emplace_back(n, b);
    return clips;
  }

  // Each cycle waits for every client: on a busy machine a late probe
  // would otherwise be read while it writes, and the fed ramp would tear.
  TJackServer server{48000, 256, TJackCycles::WaitForClients};
  TProgramCore core;
  TFakePrompts prompts;
  TFakeFactory factory;
  TJackProbeClient probe{16};
  std::unique_ptr<TQuorMan> controller;
  Museq_D* song = nullptr;
  int32_t part = 0;
};

TEST_F(RecordingJack, ATakeAcrossThePunchInIsCutThereAndHoldsTheFedFrames) {
  const int64_t in = PunchInTime();
  RecordFrom(in - kSecond, 2000);
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "Record");
  controller->Stop();
  ASSERT_TRUE(PumpUntil([&] { return !Clips().empty(); }));
  EXPECT_EQ(Recorder()->Takes().size(), 0u);

  const auto clips = Clips();
  ASSERT_EQ(clips.size(), 1u);
  const auto [note, bar] = clips[0];
  EXPECT_NEAR(double(song->BarTickToTime(song->BarIndex(bar), NoteSoundStartTicks(bar, *note))), double(in), 8000.0);
  const TAudioRegion* region = song->Regions->RegionById(note->RegionId);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->Name, "Voice 1");
  // About a second before the punch-in was left out, about a second kept.
  EXPECT_GT(region->Inner, kSecond / 2);
  EXPECT_LT(region->Inner, 3 * kSecond / 2);
  EXPECT_GT(region->Length, kSecond / 2);
  EXPECT_LT(region->Length, 3 * kSecond / 2);

  // The wave holds the fed ramp, both channels alike, frame after frame
  // within each block of the server.
  const TAudioWave* wave = song->Waves->WaveByKey(region->WaveKey);
  ASSERT_NE(wave, nullptr);
  int32_t rate = 0, channels = 0;
  int64_t count = 0;
  const std::vector<float> s = LoadWaveAsFloat(wave->FileName, rate, channels, count);
  ASSERT_EQ(rate, 48000);
  ASSERT_EQ(channels, 2);
  ASSERT_GT(s.size(), 2u * 48000);
  const int64_t frames = controller->Player()->Graph().Frames();
  // Both inputs had the feed before the recording began: the take holds it
  // from its first frame on.
  ASSERT_NE(s[0], 0.0f);
  int64_t expect = TJackProbeClient::SampleOf(s[0]);
  int64_t skipped = 0;
  for (size_t f = 0; f < s.size() / 2; ++f) {
    const int64_t got = TJackProbeClient::SampleOf(s[2 * f]);
    if (f % size_t(frames) == 0 && got != expect) {
      // A buffer the recorder had no room for (its writer was late): the
      // take goes on after a gap of whole buffers, each one counted.
      ASSERT_GT(got, expect) << "frame " << f;
      ASSERT_EQ((got - expect) % frames, 0) << "frame " << f;
      skipped += (got - expect) / frames;
      expect = got;
    }
    ASSERT_EQ(got, expect) << "frame " << f;
    ASSERT_EQ(s[2 * f + 1], s[2 * f]) << "frame " << f;
    ++expect;
  }
  EXPECT_LE(skipped, Recorder()->LostBuffers());
  KeepArtifact(wave->FileName, "shell/recording-jack-punch-take.wav");

  const int32_t waves = song->Waves->Count();
  controller->UndoLast();
  song = controller->Song.get();
  EXPECT_TRUE(Clips().empty());
  EXPECT_EQ(song->Waves->Count(), waves - 1);
}

TEST_F(RecordingJack, ATakeOutsideThePunchRangeIsDeletedOneThatCannotBeReadIsKeptAndNamed) {
  RecordFrom(song->BarTickToTime(2, 0), 500);
  const fs::path outside = Recorder()->Take().FileName;
  controller->Stop();
  ASSERT_TRUE(PumpUntil([&] { return !fs::exists(outside); }));
  EXPECT_TRUE(Clips().empty());

  // The recording stops while the song plays on: its take waits for the
  // end of play, and is damaged meanwhile.
  RecordFrom(PunchInTime() - kSecond / 2, 1000);
  controller->ToggleRecord();
  ASSERT_FALSE(controller->IsRecording());
  ASSERT_EQ(Recorder()->Takes().size(), 1u);
  const fs::path damaged = Recorder()->Takes()[0].FileName;
  fs::resize_file(damaged, 20);
  const int32_t waves = song->Waves->Count();
  controller->Stop();
  ASSERT_TRUE(PumpUntil([&] { return !prompts.Messages.empty(); }));
  EXPECT_NE(prompts.Messages.back().Text.find(damaged.string()), std::string::npos) << prompts.Messages.back().Text;
  EXPECT_TRUE(fs::exists(damaged));
  EXPECT_EQ(song->Waves->Count(), waves);
  EXPECT_TRUE(Clips().empty());
}

}  // namespace
}  // namespace quor::test
