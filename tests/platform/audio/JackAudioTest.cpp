// The JACK backend against a real private server (jackd's dummy backend).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/audio/AudioDriverList.h"
#include "platform/audio/DriverHarness.h"
#include "platform/audio/JackAudio.h"
#include "support/JackServer.h"

using namespace quor;
using namespace quor::test;

namespace {

// Googletest builds a new fixture for each test, so a period change or a killed server in one test
// does not reach the next. The server member also outlives the drivers and probes, which are
// locals of the test body.
class JackAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Up()) << server.Log();
    jack_set_error_function([](const char* text) { std::fprintf(stderr, "libjack: %s\n", text); });
  }
  TJackServer server;
};

}  // namespace

TEST_F(JackAudio, ListedFirstWithTheServersLayout) {
  TAsioDriverList list;
  LoadAsioDriverList(list);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().Name, "JACK");
  // Guards the list[1] access below and leaves room for the three entries checked.
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[1].Name, "ALSA default");
  EXPECT_EQ(list.back().Name, "Null audio");

  TJackAudioDriver d;
  ASSERT_GE(d.Init(nullptr), 0);
  int32_t ins, outs, mn, mx, pref, gran;
  d.GetChannels(ins, outs);
  EXPECT_EQ(ins, 2);
  EXPECT_EQ(outs, 2);
  ASSERT_EQ(d.GetBufferSize(mn, mx, pref, gran), kAudioOK);
  EXPECT_EQ(mn, 64);
  EXPECT_EQ(mx, 64);
  EXPECT_EQ(pref, 64);
  double rate = 0;
  d.GetSampleRate(rate);
  EXPECT_EQ(rate, 48000.0);
  EXPECT_EQ(d.CanSampleRate(48000.0), kAudioOK);
  EXPECT_NE(d.CanSampleRate(44100.0), kAudioOK);
  EXPECT_EQ(d.PortName(true, 0), "Quorvelle:in_1");
  EXPECT_NE(d.GetDriverVersion(), 0);
  TAudioChannelInfo info;
  info.Channel = 1;
  d.GetChannelInfo(info);
  EXPECT_STREQ(info.Name, "out_2");
  EXPECT_EQ(info.Type, kSampleFloat32LSB);
  TDriverHarness h;
  // The refused call leaves the harness reusable, since Create clears its channel list before
  // filling it again.
  EXPECT_NE(h.Create(d, {0}, {}, 128), kAudioOK) << "only the server's period";
  ASSERT_EQ(h.Create(d, {0, 1}, {0, 1}, 64), kAudioOK);
  int32_t inLat = -1, outLat = -1;
  ASSERT_EQ(d.GetLatencies(inLat, outLat), kAudioOK);
  std::printf("JACK latencies: input %d, output %d frames\n", inLat, outLat);
  // Our ports are connected to the physical ones in order. The server
  // shows a new connection from its next cycle on: looked for until then.
  jack_client_t* jc = TJackClient::Acquire()->Handle();
  const char** conn = nullptr;
  // The lookup gives null while the port has no connection, so the loop retries every 2 ms. On
  // time-out conn is still null and the assertion below ends the test before conn[0] is read.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !(conn = jack_port_get_all_connections(jc, jack_port_by_name(jc, "Quorvelle:out_2"))) &&
       std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_NE(conn, nullptr);
  EXPECT_STREQ(conn[0], "system:playback_2");
  // The array of names belongs to the caller and must be released with jack_free.
  jack_free(conn);
}

TEST_F(JackAudio, CopiesASignalThroughUnchangedWholePeriodsLater) {
  TJackAudioDriver d;
  ASSERT_GE(d.Init(nullptr), 0);
  TDriverHarness h;
  // With one output and one input the harness copies input 0 to output 0, which closes the loop
  // from the probe through the driver and back to the probe.
  ASSERT_EQ(h.Create(d, {0}, {0}, 64), kAudioOK);
  TJackProbeClient probe(48000);
  ASSERT_TRUE(probe.Ok());
  jack_client_t* pc = probe.Handle();
  // The physical capture port feeds silence beside the probe's signal.
  ASSERT_EQ(jack_connect(pc, probe.FeedName().c_str(), d.PortName(true, 0).c_str()), 0);
  ASSERT_EQ(jack_connect(pc, d.PortName(false, 0).c_str(), probe.RecName().c_str()), 0);
  // Set before Start, because the callback reads this flag on the driver's thread and should count
  // from its first buffer.
  h.CountAllocations();
  TSharedAllocationCount allocations;
  ASSERT_EQ(d.Start(), kAudioOK);
  ASSERT_TRUE(h.WaitBuffers(8));
  probe.Record();
  // The loop ends at a full recording or after 20 seconds; the exact count asserted after Stop
  // tells the two apart.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (probe.RecordedFrames() < 48000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(d.Stop(), kAudioOK);
  ASSERT_EQ(probe.RecordedFrames(), 48000u);
  EXPECT_EQ(allocations.Allocations(), 0u) << "the process callback allocated";
  // Every recorded sample is one the probe fed, unchanged, whole periods
  // later (both sides count from period boundaries). A jump in the delay is
  // an xrun of the server: printed, not asserted.
  const auto& rec = probe.Recorded();
  // Skips the silence recorded before the signal came round. Finding the start in the first half
  // leaves at least half the recording to compare.
  size_t first = 0;
  while (first < rec.size() && rec[first] == 0.0f) ++first;
  ASSERT_LT(first, rec.size() / 2);
  int64_t delay = -1, jumps = 0;
  for (size_t i = first; i < rec.size(); ++i) {
    const int64_t n = TJackProbeClient::SampleOf(rec[i]);
    // SampleOf turns a value into its place in the signal and Signal turns it back, so an altered
    // sample fails the exact comparison.
    ASSERT_EQ(TJackProbeClient::Signal(n), rec[i]) << "not a sample the probe fed, at " << i;
    // The mask takes the difference modulo the signal's length, so it stays non-negative when n
    // has wrapped past i. For example, i = 200 and n = 72 give 128, two periods of 64.
    const int64_t d = (static_cast<int64_t>(i) - n) & (TJackProbeClient::kSignalPeriod - 1);
    ASSERT_EQ(d % 64, 0) << "delay of part of a period at " << i;
    // The starting -1 means no delay is known yet, so the first sample does not count as a jump.
    if (delay >= 0 && d != delay) ++jumps;
    delay = d;
  }
  std::printf("JACK loop: %lld delay jumps (server xruns) in %zu frames\n", static_cast<long long>(jumps),
              rec.size() - first);
}

TEST_F(JackAudio, EveryStartCountsFromZeroAndStopEndsTheCallbacks) {
  TJackAudioDriver d;
  ASSERT_GE(d.Init(nullptr), 0);
  TDriverHarness h;
  ASSERT_EQ(h.Create(d, {0, 1}, {}, 64), kAudioOK);
  for (int run = 0; run < 3; ++run) {
    // The harness stores positions by buffer count, so without this reset a second run would be
    // stored after the first and Position(0) would show old data. It happens while the driver is
    // stopped, when no callback is counting.
    h.ResetCount();
    ASSERT_EQ(d.Start(), kAudioOK);
    ASSERT_TRUE(h.WaitBuffers(5)) << run;
    ASSERT_EQ(d.Stop(), kAudioOK);
    const size_t after = h.Buffers();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // about 20 periods
    EXPECT_EQ(h.Buffers(), after) << "a callback after Stop returned";
    // Expects 0, 64, 128, 192 and 256; WaitBuffers(5) made sure these entries were written in this
    // run.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(h.Position(i), static_cast<int64_t>(i) * 64) << run;
    EXPECT_GT(h.Time(1), h.Time(0));
  }
}

TEST_F(JackAudio, APeriodChangeAndAServerShutdownReachTheCallbacks) {
  TJackAudioDriver d;
  ASSERT_GE(d.Init(nullptr), 0);
  TDriverHarness h;
  ASSERT_EQ(h.Create(d, {0}, {}, 64), kAudioOK);
  ASSERT_EQ(d.Start(), kAudioOK);
  ASSERT_TRUE(h.WaitBuffers(4));
  ASSERT_EQ(jack_set_buffer_size(TJackClient::Acquire()->Handle(), 128), 0);
  // WaitMessage compares with the latest message alone, so this wait comes before the server is
  // killed and a reset request replaces it.
  EXPECT_TRUE(h.WaitMessage(kAudioBufferSizeChange));
  // At the new period the old buffers are not used: no more callbacks.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The count is taken after a first pause, so buffers still under way during the change are not
  // mistaken for later callbacks.
  const size_t n = h.Buffers();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(h.Buffers(), n);
  server.Kill();
  EXPECT_TRUE(h.WaitMessage(kAudioResetRequest));
  // With the server gone a new Start must report failure.
  EXPECT_NE(d.Start(), kAudioOK);
  d.Stop();
}
