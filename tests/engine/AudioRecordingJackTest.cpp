// Recording from a real private JACK server: the test's own client feeds a
// ramp into the program's two inputs, a sampler channel records them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/AudioFileNameManager.h"
#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "engine/AudioGraph.h"
#include "engine/SamplerNodes.h"
#include "engine/AudioKernelInterface.h"
#include "engine/AudioRecording.h"
#include "support/Eventually.h"
#include "support/JackServer.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace quor {
namespace {

using test::TJackProbeClient;

// Records for about ms milliseconds of graph time; answers the graph's
// reference time just before recording started.
int64_t RecordFor(TQuorAudioGraph& graph, TAudioRecordingObject& rec, int ms) {
  const int64_t before = graph.GetGraphRefTime();
  rec.StartRecording();
  const int64_t until = before + int64_t(ms) * 10000;
  EXPECT_TRUE(test::Eventually([&] { return graph.GetGraphRefTime() >= until; }));
  rec.StopRecording();
  return before;
}

TEST(AudioRecordingJack, TakesHoldTheFedSamplesFromTheirStartTime) {
  // Each cycle waits for both clients: a cycle the loaded server ran
  // without one of them between the takes would move the probe's count
  // against our sample position where no take shows it.
  test::TJackServer server(48000, 256, test::TJackCycles::WaitForClients);
  ASSERT_TRUE(server.Up()) << server.Log();
  setenv("QUOR_AUDIO_DRIVERS", "jack", 1);
  CreateQuorRegistry();
  const fs::path wavDir = test::MakeTempDir("jackrec");
  QuorRegistry().SetWavDir(wavDir.string());
  const int32_t chans[] = {0, 1};
  QuorRegistry().SaveAsioConfig("JACK", chans, chans);
  // The program's device manager lists the drivers anew: this server may
  // have started after an earlier test made the list.
  AsioManager().Init();
  {
    TAudioFileNameManager names(QuorRegistry());
    TQuorAudioGraph graph(nullptr);
    ASSERT_TRUE(graph.Opened());
    auto* node = static_cast<TDefSampNode*>(graph.AdoptChannelNode(std::make_unique<TDefSampNode>(graph), {0}));
    graph.SetChannelInputRouting(0, 1, 0);
    ASSERT_NE(node, nullptr);
    TJackProbeClient probe(16);
    ASSERT_TRUE(probe.Ok());
    ASSERT_TRUE(probe.FeedInto({"Quorvelle:in_1", "Quorvelle:in_2"}));
    graph.SetProcessing(true);
    graph.StartPlayback(nullptr, 1);

    const int64_t latency = AudioInputLatency() + AudioOutputLatency();
    const double samplesPer100ns = graph.SampleRate() / 1e7;
    TAudioRecordingObject rec(graph, names, 0);
    // A long take over several halves, then one shorter than a half.
    const int64_t before1 = RecordFor(graph, rec, 700);
    const int64_t before2 = RecordFor(graph, rec, 100);
    const std::vector<TRecItem> takes = rec.Takes();
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_EQ(rec.LostBuffers(), 0);

    // The probe's sample number of each take's first frame, less that
    // frame's own sample position, is one constant: both takes start at the
    // first block after StartRecording and carry that block's time.
    int64_t offsets[2] = {}, glitches = 0;
    const int64_t befores[2] = {before1, before2};
    for (size_t t = 0; t < 2; ++t) {
      const TRecItem& take = takes[t];
      const int64_t blockTime = take.StartTime + latency;
      EXPECT_GE(blockTime, befores[t]) << "a block after StartRecording";
      EXPECT_LE(blockTime, befores[t] + 3 * graph.BufferDuration()) << "the first block after it";
      int32_t rate = 0, channels = 0;
      int64_t count = 0;
      const std::vector<float> s = LoadWaveAsFloat(take.FileName, rate, channels, count);
      EXPECT_EQ(rate, graph.SampleRate());
      EXPECT_EQ(channels, 2);
      ASSERT_EQ(int64_t(s.size()), take.Size / 4);
      ASSERT_GT(s.size(), 2u * graph.Frames());
      const int64_t first = TJackProbeClient::SampleOf(s[0]);
      // Within each block the frames follow the feed one by one. A cycle the
      // loaded server skipped for our client shows as a jump between blocks.
      const size_t frames = size_t(graph.Frames());
      int64_t expect = first, skipped = 0;
      for (size_t f = 0; f < s.size() / 2; ++f) {
        const int64_t got = TJackProbeClient::SampleOf(s[2 * f]);
        if (f % frames == 0 && got != expect) {
          // A block again (the probe was skipped) or blocks missing (we were).
          ASSERT_EQ((got - expect) % int64_t(frames), 0) << "take " << t << " frame " << f;
          ++skipped;
          expect = got;
        }
        ASSERT_EQ(got, expect) << "take " << t << " frame " << f;
        ASSERT_EQ(s[2 * f + 1], s[2 * f]) << "take " << t << " frame " << f;
        ++expect;
      }
      if (skipped) std::printf("take %zu: %lld server cycles skipped\n", t, (long long)skipped);
      glitches += skipped;
      offsets[t] = first - std::llround(double(blockTime - 1) * samplesPer100ns);
    }
    EXPECT_GT(takes[0].Size, int64_t(graph.SampleRate()) * 8 / 2) << "longer than two halves";
    EXPECT_LT(takes[1].Size, int64_t(graph.SampleRate()) * 8 / 4) << "shorter than one half";
    // A skipped cycle moves the probe's count against our sample position.
    if (glitches == 0) EXPECT_EQ(offsets[0], offsets[1]);
    test::KeepArtifact(takes[0].FileName, "recording-jack-take.wav");
    graph.StopAndFlush();
  }
  FreeQuorRegistry();
  test::UseTestBackends();
  AsioManager().Init();  // the full list again for the tests after this one
}

}  // namespace
}  // namespace quor
