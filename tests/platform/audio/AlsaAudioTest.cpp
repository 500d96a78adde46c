// The ALSA backend on the "null" PCM (no card, unpaced) and on the "jack"
// PCM of libasound2-plugins over the test's own JACK server.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/audio/AlsaAudio.h"
#include "platform/audio/DriverHarness.h"
#include "support/Eventually.h"
#include "support/JackServer.h"
#include "support/TestEnv.h"

using namespace quor;
using namespace quor::test;

TEST(AlsaAudio, NullDeviceRunsAThousandBuffersInBothFormats) {
  for (bool int32 : {true, false}) {
    TAlsaAudioDriver d("null", int32);
    ASSERT_GE(d.Init(nullptr), 0);
    std::string name;
    d.GetDriverName(name);
    EXPECT_EQ(name, "ALSA null");
    int32_t ins, outs, mn, mx, pref, gran;
    d.GetChannels(ins, outs);
    EXPECT_GE(outs, 2);
    EXPECT_GE(ins, 2);
    ASSERT_EQ(d.GetBufferSize(mn, mx, pref, gran), kAudioOK);
    EXPECT_EQ(pref, 256);
    TAudioChannelInfo info;
    info.Channel = 0;
    d.GetChannelInfo(info);
    EXPECT_EQ(info.Type, int32 ? kSampleInt32LSB : kSampleInt16LSB);
    TDriverHarness h;
    h.SetSampleBytes(int32 ? 4 : 2);
    ASSERT_EQ(h.Create(d, {0, 1}, {0, 1}, 256), kAudioOK);
    h.CountAllocations();
    TSharedAllocationCount allocations;
    ASSERT_EQ(d.Start(), kAudioOK);
    EXPECT_TRUE(h.WaitBuffers(1000));
    ASSERT_EQ(d.Stop(), kAudioOK);
    const size_t n = h.Buffers();
    EXPECT_EQ(allocations.Allocations(), 0u);
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(h.Position(i), static_cast<int64_t>(i) * 256);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(h.Buffers(), n) << "a callback after Stop returned";
    std::printf("ALSA null (%s): %lld xruns\n", int32 ? "S32_LE" : "S16_LE", static_cast<long long>(d.XrunCount()));
    h.ResetCount();
    ASSERT_EQ(d.Start(), kAudioOK);
    EXPECT_TRUE(h.WaitBuffers(2));
    d.Stop();
    EXPECT_EQ(h.Position(0), 0) << "every Start counts from 0";
  }
}

TEST(AlsaAudio, UnknownDeviceFailsInit) {
  TAlsaAudioDriver d("quortest_no_such_pcm");
  EXPECT_LT(d.Init(nullptr), 0);
}

TEST(AlsaAudio, JackPcmKeepsRealTimeAndRecoversFromAStall) {
  // Late cycles wait for the clients: on a busy machine the server would
  // otherwise drop the plug-in's client as too slow, and no buffer came.
  // The stall below is still an xrun: the plug-in's ring runs empty.
  TJackServer server{48000, 64, TJackCycles::WaitForClients};
  ASSERT_TRUE(server.Up()) << server.Log();
  {
    std::ofstream rc(PrivateRoot() / "home" / ".asoundrc");
    rc << "pcm.quorjack {\n  type jack\n"
          "  playback_ports { 0 system:playback_1 1 system:playback_2 }\n"
          "  capture_ports { 0 system:capture_1 1 system:capture_2 }\n}\n";
  }
  snd_config_update_free_global();
  TAlsaAudioDriver d("quorjack");
  ASSERT_GE(d.Init(nullptr), 0);
  double rate = 0;
  d.GetSampleRate(rate);
  EXPECT_EQ(rate, 48000.0);
  TDriverHarness h;
  ASSERT_EQ(h.Create(d, {0, 1}, {0}, 256), kAudioOK);
  ASSERT_EQ(d.Start(), kAudioOK);
  ASSERT_TRUE(h.WaitBuffers(10));
  const auto t0 = std::chrono::steady_clock::now();
  const size_t b0 = h.Buffers();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double buffers = static_cast<double>(h.Buffers() - b0);
  std::printf("ALSA jack: %.1f buffers/s (real time %.1f), %lld xruns\n", buffers / seconds, 48000.0 / 256,
              static_cast<long long>(d.XrunCount()));
  // Paced by the server: neither free-running (many times real time) nor
  // stalled. The margins leave room for a machine busy with other tests.
  EXPECT_GT(buffers / seconds, 0.2 * 48000.0 / 256);
  EXPECT_LT(buffers / seconds, 2.0 * 48000.0 / 256);
  const int64_t before = d.XrunCount();
  h.StallNextBuffer(3 * 256 * 1000 / 48000 + 5);  // three periods
  EXPECT_TRUE(test::Eventually([&] { return d.XrunCount() > before; })) << "the stall is an xrun";
  const size_t b1 = h.Buffers();
  EXPECT_TRUE(h.WaitBuffers(b1 + 20)) << "did not recover";
  d.Stop();
}
