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

// Waits until done holds, counting the server's frames: false when the
// server ran frames more without it. A server that runs no cycle at all
// for a minute fails the wait too.
template <class F>
bool WithinServerFrames(const TJackProbeClient& clock, int64_t frames, F done) {
  const int64_t end = clock.Frames() + frames;
  int64_t seen = clock.Frames();
  auto moved = std::chrono::steady_clock::now();
  while (!done()) {
    const int64_t now = clock.Frames();
    if (now >= end) return done();
    if (now != seen) seen = now, moved = std::chrono::steady_clock::now();
    else if (std::chrono::steady_clock::now() - moved > std::chrono::minutes(1)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(AlsaAudio, JackPcmKeepsRealTimeAndRecoversFromAStall) {
  // Late cycles wait for the clients: on a busy machine the server would
  // otherwise drop the plug-in's client as too slow, and no buffer came.
  // The stall below is still an xrun: the plug-in's ring runs empty.
  TJackServer server{48000, 64, TJackCycles::WaitForClients};
  ASSERT_TRUE(server.Up()) << server.Log();
  // The server's clock: on a busy machine its cycles come late, so every
  // span below is counted in its frames, not in wall-clock time.
  TJackProbeClient clock(0);
  ASSERT_TRUE(clock.Ok());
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
  constexpr int64_t kPeriod = 256;
  TDriverHarness h;
  ASSERT_EQ(h.Create(d, {0, 1}, {0}, kPeriod), kAudioOK);
  ASSERT_EQ(d.Start(), kAudioOK);
  ASSERT_TRUE(WithinServerFrames(clock, 48000, [&] { return h.Buffers() >= 10; }));
  // A second of the server's: one buffer a period, neither free-running
  // (many times that) nor stalled.
  auto keepsPace = [&](const char* when) {
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t f0 = clock.Frames();
    const size_t b0 = h.Buffers();
    WithinServerFrames(clock, 48000, [] { return false; });
    ASSERT_GE(clock.Frames() - f0, 48000) << "the server stopped";
    const double served = static_cast<double>(clock.Frames() - f0) / kPeriod;
    const double buffers = static_cast<double>(h.Buffers() - b0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("ALSA jack %s: %.1f buffers/s (real time %.1f), %.2f buffers a server period, %lld xruns\n", when,
                buffers / seconds, 48000.0 / kPeriod, buffers / served, static_cast<long long>(d.XrunCount()));
    EXPECT_GT(buffers, 0.5 * served) << when;
    EXPECT_LT(buffers, 1.5 * served) << when;
  };
  keepsPace("before the stall");
  // A callback that keeps its buffer while the server runs four periods on
  // leaves the two-period rings empty (playback) and full (capture): an
  // xrun, counted before the next buffer is asked for. How soon the
  // driver's thread gets there depends on the machine's load, not on the
  // server's clock: the wait is for that next buffer, and the server's
  // frames only bound a driver that hangs.
  const int64_t before = d.XrunCount();
  h.StallNextBuffer([&, at = int64_t(-1)]() mutable {
    if (at < 0) at = clock.Frames();
    return clock.Frames() >= at + 4 * kPeriod;
  });
  ASSERT_TRUE(WithinServerFrames(clock, 10 * 48000, [&] {
    return h.StalledBuffer() > 0 && h.Buffers() > h.StalledBuffer();
  })) << "no buffer came after the stall: " << h.Buffers() << " buffers, the stalled one was "
         << h.StalledBuffer() << ", " << d.XrunCount() - before << " xruns since";
  EXPECT_GT(d.XrunCount(), before) << "the stall is an xrun";
  // And the stream goes on at the server's pace.
  keepsPace("after the stall");
  d.Stop();
}
