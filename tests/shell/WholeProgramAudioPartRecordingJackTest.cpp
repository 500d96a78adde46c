// A new audio part recorded as the musician records it, in the whole
// program on a private JACK server: the part's channel listens to the first
// two inputs, so an armed new part records what comes in there into a take
// of the song; without any input the recording says that nothing came in,
// and no empty take is left in the recordings folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "WholeProgram.h"
#include "audiofiles/WaveStreams.h"
#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "engine/AudioGraph.h"
#include "engine/AudioKernelInterface.h"
#include "engine/AudioRecording.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/MixerView.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"
#include "support/JackServer.h"
#include "support/PumpUntil.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"
#include "windows/Arrange.h"
#include "windows/MixerControls.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// The WAV files of the folder and their sizes.
std::vector<std::pair<fs::path, uintmax_t>> WaveFiles(const fs::path& folder) {
  std::vector<std::pair<fs::path, uintmax_t>> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".wav") files.emplace_back(e.path(), fs::file_size(e.path(), ec));
  return files;
}

class WholeProgramAudioPartRecordingJack : public ::testing::Test {
 protected:
  void TearDown() override {
    if (controller) controller->Stop();
    controller.reset();
    UseTestBackends();
    AsioManager().Init();
  }

  // The program on the JACK server with the inputs selected, the piano
  // song open and a new audio part added by the Edit menu's command.
  void Start(const std::vector<int32_t>& inputs) {
    ASSERT_TRUE(server.Up()) << server.Log();
    setenv("QUOR_AUDIO_DRIVERS", "jack", 1);
    const std::vector<int32_t> outputs{0, 1};
    QuorRegistry().SaveAsioConfig("JACK", inputs, outputs);
    takes = MakeTempDir("newparttakes");
    QuorRegistry().SetWavDir(takes.string());
    AsioManager().Init();
    controller = std::make_unique<TQuorMan>(factory);
    ASSERT_TRUE(controller->OpenSong(DataDir() / "default.qvr"));
    ASSERT_TRUE(controller->Player()->Graph().Opened());
    mixer = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
    page = &dynamic_cast<TArrangePageAdapter*>(controller->ArrangePage())->Window();
    ASSERT_NE(mixer, nullptr);
    TSinglePartData* p = controller->AddPart(kPartAudio, {}, {});
    ASSERT_NE(p, nullptr);
    part = p->Key;
    line = p->Line;
    QCoreApplication::processEvents();
  }
  windows::TChanControl* Strip() const {
    Tpchanctrl* c = nullptr;
    return mixer->Window().Channels().TryGet(line, c) ? dynamic_cast<windows::TChanControl*>(c->Strip.get())
                                                       : nullptr;
  }
  // The record button of the part's track, as the musician clicks it.
  void ToggleArm() {
    windows::TChandisplay* track = page->FindTrackDisplay(part);
    ASSERT_NE(track, nullptr);
    page->ToggleRecordEnable(track);
  }
  // Records from bar 2 on until the engine's clock passed a second.
  void RecordASecond() {
    Museq_D& song = *controller->Song;
    controller->SetSongPosition(song.AbsoluteTick({1, 0, song.BarByIndex(1)}));
    controller->StartRecording();
    ASSERT_TRUE(controller->IsRecording());
    TQuorAudioGraph& graph = controller->Player()->Graph();
    const int64_t from = graph.GetGraphRefTime();
    ASSERT_TRUE(PumpUntil([&] { return graph.GetGraphRefTime() >= from + 10'000'000; }, std::chrono::seconds(20)));
    controller->Stop();
    ASSERT_FALSE(controller->IsRecording());
    QCoreApplication::processEvents();
  }
  std::vector<const TNoteRec*> Clips() const {
    std::vector<const TNoteRec*> clips;
    for (barheadtyp* b = controller->Song->Head; b; b = b->Next)
      for (TNoteRec* n = PartFirstNote(b, part); n; n = n->Next)
        if (n->RegionId && !n->TiePrev) clips.push_back(n);
    return clips;
  }

  // Each cycle waits for every client: on a busy machine a late cycle of
  // ours would otherwise read the inputs while the probe writes its next.
  TJackServer server{48000, 256, TJackCycles::WaitForClients};
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  TJackProbeClient probe{16};
  std::unique_ptr<TQuorMan> controller;
  TMixerWindowView* mixer = nullptr;
  windows::TArrPage* page = nullptr;
  fs::path takes;
  int32_t part = 0, line = 0;
};

// The new part's strip shows inputs "0" and "1"; armed and recorded, its
// take holds what was fed into the program's first two inputs.
TEST_F(WholeProgramAudioPartRecordingJack, ANewAudioPartRecordsTheFirstInputPairIntoATake) {
  Start({0, 1});
  ASSERT_NE(Strip(), nullptr);
  EXPECT_EQ(Strip()->AudioInput1(), 0);
  EXPECT_EQ(Strip()->AudioInput2(), 1);
  ASSERT_TRUE(probe.Ok());
  ASSERT_TRUE(probe.FeedInto({"Quorvelle:in_1", "Quorvelle:in_2"}));
  ToggleArm();
  ASSERT_EQ(controller->Song->Parts->FindPart(part)->RecordState, 2);
  RecordASecond();
  ASSERT_TRUE(PumpUntil([&] { return !Clips().empty(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(prompts.Messages.empty()) << prompts.Messages.front().Text;

  const TAudioRegion* region = controller->Song->Regions->RegionById(Clips()[0]->RegionId);
  ASSERT_NE(region, nullptr);
  const TAudioWave* wave = controller->Song->Waves->WaveByKey(region->WaveKey);
  ASSERT_NE(wave, nullptr);
  int32_t rate = 0, channels = 0;
  int64_t count = 0;
  const std::vector<float> s = LoadWaveAsFloat(wave->FileName, rate, channels, count);
  ASSERT_EQ(channels, 2);
  ASSERT_GT(count, rate / 2);
  // The fed ramp from the first frame on, in both channels.
  ASSERT_NE(s[0], 0.0f) << "the take begins with silence";
  EXPECT_EQ(TJackProbeClient::SampleOf(s[2]), TJackProbeClient::SampleOf(s[0]) + 1);
  EXPECT_EQ(s[1], s[0]);

  // Disarmed, the folder holds the take and nothing empty.
  ToggleArm();
  for (const auto& [file, size] : WaveFiles(takes)) EXPECT_GT(size, 46u) << file;
}

// Without any input selected the part's channel hears nothing: the
// recording says so, adds nothing to the song and leaves no empty take.
TEST_F(WholeProgramAudioPartRecordingJack, WithoutAnInputTheRecordingSaysNothingCameInAndLeavesNoTake) {
  Start({});
  ASSERT_NE(Strip(), nullptr);
  EXPECT_EQ(Strip()->AudioInput1(), -1);
  ToggleArm();
  const int32_t waves = controller->Song->Waves->Count();
  RecordASecond();
  ASSERT_EQ(prompts.Messages.size(), 1u);
  const std::string name = controller->Song->Parts->FindPart(part)->Name;
  EXPECT_EQ(prompts.Messages[0].Text, "Nothing was recorded for the part \"" + name +
                                     "\": its mixer channel has no audio input.");
  EXPECT_TRUE(Clips().empty());
  EXPECT_EQ(controller->Song->Waves->Count(), waves);
  ToggleArm();
  EXPECT_TRUE(WaveFiles(takes).empty());
}

}  // namespace
}  // namespace quor::test
