/*
 * Drives an audio driver that needs no hardware through the driver interface, then checks the list
 * that drivers are chosen from. The buffer tests keep one order: SetMode, Init, Create through the
 * harness with outputs before inputs, Start, then Step. The harness acts as the client and records
 * the position and time of the buffers it gets. In stepped mode Start and Step deliver them, so
 * the counts are exact. The list test steers the process-wide environment instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/audio/AudioDriverList.h"
#include "platform/audio/NullAudio.h"
#include "platform/audio/DriverHarness.h"
#include "support/JackServer.h"
#include "support/TestEnv.h"

using namespace quor;
using namespace quor::test;

namespace {

// The playback devices of the machine's sound cards, as the kernel lists
// them ("00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1").
size_t CardPlaybackDevices() {
  std::ifstream in("/proc/asound/pcm");
  size_t n = 0;
  // A line without a playback field, as for a capture-only device, adds 0. If the file cannot be
  // opened the loop never runs and the count is 0.
  for (std::string line; std::getline(in, line);) n += line.find(": playback ") != std::string::npos;
  return n;
}

std::vector<std::string> Names(const TAsioDriverList& list) {
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.Name);
  return names;
}

}  // namespace

TEST(NullAudio, ReportsItsFixedLayout) {
  TNullAudioDriver d;
  ASSERT_GE(d.Init(nullptr), 0);
  int32_t ins, outs, mn, mx, pref, gran;
  ASSERT_EQ(d.GetChannels(ins, outs), kAudioOK);
  EXPECT_EQ(ins, 32);
  EXPECT_EQ(outs, 32);
  ASSERT_EQ(d.GetBufferSize(mn, mx, pref, gran), kAudioOK);
  EXPECT_EQ(mn, 32);
  EXPECT_EQ(mx, 4096);
  EXPECT_EQ(pref, 256);
  for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) EXPECT_EQ(d.CanSampleRate(rate), kAudioOK) << rate;
  // 44100.5 must fail too, so a rate is not cut to a whole number before it is compared.
  for (double rate : {22050.0, 192000.0, 44100.5}) EXPECT_NE(d.CanSampleRate(rate), kAudioOK) << rate;
  EXPECT_NE(d.SetSampleRate(32000.0), kAudioOK);
  EXPECT_EQ(d.SetSampleRate(96000.0), kAudioOK);
  double rate = 0;
  d.GetSampleRate(rate);
  EXPECT_EQ(rate, 96000.0);
  TAudioChannelInfo info;
  // Channels count from 0 but names from 1: channel 31 is "Null in 32", and 32 is the first index
  // out of range.
  info.Channel = 31;
  info.IsInput = 1;
  ASSERT_EQ(d.GetChannelInfo(info), kAudioOK);
  EXPECT_STREQ(info.Name, "Null in 32");
  EXPECT_EQ(info.Type, kSampleInt32LSB);
  info.Channel = 32;
  EXPECT_NE(d.GetChannelInfo(info), kAudioOK);
  EXPECT_EQ(d.ControlPanel(), kAudioNotAvailable);
  EXPECT_EQ(d.GetDriverVersion(), 1);
}

TEST(NullAudio, CreateBuffersRefusesWhatTheDriverCannotDeliver) {
  // Each row breaks one rule and keeps the others. 258 lies within 32 to 4096 but leaves 2 when
  // divided by 4, while 16 and 8192 are multiples of 4 outside the range.
  struct Case {
    const char* what;
    std::vector<int32_t> outs, ins;
    int32_t frames;
  } cases[] = {
      {"frames not a multiple of 4", {0}, {}, 258},
      {"frames below the range", {0}, {}, 16},
      {"frames above the range", {0}, {}, 8192},
      {"an output the driver lacks", {32}, {}, 256},
      {"a negative input", {0}, {-1}, 256},
      {"a channel twice", {1, 1}, {}, 256},
  };
  for (const Case& c : cases) {
    TNullAudioDriver d;
    d.Init(nullptr);
    TDriverHarness h;
    EXPECT_NE(h.Create(d, c.outs, c.ins, c.frames), kAudioOK) << c.what;
    // After a refused Create there are no buffers to run on, so Start has to fail as well.
    EXPECT_NE(d.Start(), kAudioOK) << c.what;
    TDriverHarness ok;
    EXPECT_EQ(ok.Create(d, {0, 31}, {0}, 32), kAudioOK) << c.what;  // nothing was left behind
  }
}

TEST(NullAudio, SteppedStartDeliversFourBuffersAndEveryStartCountsFromZero) {
  TNullAudioDriver d;
  d.SetMode(TNullAudioMode::Stepped);
  d.Init(nullptr);
  d.SetSampleRate(48000.0);
  TDriverHarness h;
  ASSERT_EQ(h.Create(d, {0, 1}, {2}, 64), kAudioOK);
  EXPECT_NE(h.Info(0).Buffers[0], h.Info(0).Buffers[1]);
  ASSERT_EQ(d.Start(), kAudioOK);
  ASSERT_EQ(h.Buffers(), 4u);
  d.Step(2);
  ASSERT_EQ(h.Buffers(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    // Positions count samples per channel: buffer 3 starts at 3 * 64 = 192, which is 4 ms at
    // 48000. Buffer 1 falls on 1333333.3 ns, hence the half nanosecond of tolerance below.
    EXPECT_EQ(h.Position(i), static_cast<int64_t>(i) * 64);
    // The virtual clock: base + position / rate.
    EXPECT_NEAR(static_cast<double>(h.Time(i) - TNullAudioDriver::kSteppedClockBaseNs), i * 64 * 1e9 / 48000, 0.5);
  }
  EXPECT_EQ(h.Flags(), kTimeSystemTimeValid | kTimeSamplePositionValid);
  EXPECT_EQ(h.Direct(), 1);
  ASSERT_EQ(d.Stop(), kAudioOK);
  d.Step(3);
  EXPECT_EQ(h.Buffers(), 6u) << "a stopped driver delivers nothing";
  // The record starts over so that the indexes below mean the second run. A position carried on
  // from the first would be 6 * 64 = 384, not 0.
  h.ResetCount();
  ASSERT_EQ(d.Start(), kAudioOK);
  EXPECT_EQ(h.Position(0), 0);
  EXPECT_EQ(h.Position(3), 192);
}

TEST(NullAudio, GeneratorFeedsInputsAndCaptureSeesOutputs) {
  TNullAudioDriver d;
  d.SetMode(TNullAudioMode::Stepped);
  d.Init(nullptr);
  d.SetInputGenerator([](int32_t channel, int64_t pos, int32_t* s, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) s[i] = static_cast<int32_t>((pos + i) * 1000 + channel);
  });
  // Room for eight buffers of 32 frames: four from Start and four from Step(4).
  std::vector<int32_t> seen(8 * 32, 0);
  std::vector<int32_t> seenChannels;
  seenChannels.reserve(64);
  d.SetOutputCapture([&](int32_t channel, int64_t pos, const int32_t* s, int32_t frames) {
    seenChannels.push_back(channel);
    if (channel == 5)
      for (int32_t i = 0; i < frames && pos + i < static_cast<int64_t>(seen.size()); ++i) seen[pos + i] = s[i];
  });
  TDriverHarness h;
  ASSERT_EQ(h.Create(d, {5}, {7}, 32), kAudioOK);
  d.Start();
  d.Step(4);
  // The value names its source: sample n of input 7 must come out of output 5 at the same
  // position, with no buffer of delay.
  for (int64_t n = 0; n < 256; ++n) ASSERT_EQ(seen[n], n * 1000 + 7) << n;
  // One capture call per buffer for the single active output; the other 31 outputs are not
  // reported.
  EXPECT_EQ(seenChannels.size(), 8u);
  for (int32_t c : seenChannels) EXPECT_EQ(c, 5);
}

TEST(NullAudio, SteppedBuffersDoNotAllocate) {
  TNullAudioDriver d;
  d.SetMode(TNullAudioMode::Stepped);
  d.Init(nullptr);
  TDriverHarness h;
  ASSERT_EQ(h.Create(d, {0, 1}, {0, 1}, 256), kAudioOK);
  d.Start();
  // Counting begins after Start, so what setting up allocates is left out.
  TAllocationCount count;
  d.Step(100);
  EXPECT_EQ(count.Allocations(), 0u);
}

TEST(AudioDriverList, BuiltInCodeAndFilteredByTheEnvironment) {
  TAsioDriverList list;
  setenv("QUOR_AUDIO_DRIVERS", "", 1);
  LoadAsioDriverList(list);
  EXPECT_TRUE(list.empty());
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  LoadAsioDriverList(list);
  EXPECT_EQ(Names(list), std::vector<std::string>{"Null audio"});
  // ALSA's "default", then each sound card's playback devices (as many as
  // the kernel has) by card and device name; none of the plug-in PCMs of
  // ALSA's configuration ("null", the rate converters, ...).
  setenv("QUOR_AUDIO_DRIVERS", "alsa,null", 1);
  // Loading replaces the old entries. With two card devices the list holds four names, not five
  // with the earlier "Null audio".
  LoadAsioDriverList(list);
  const auto names = Names(list);
  ASSERT_EQ(names.size(), 2 + CardPlaybackDevices()) << ::testing::PrintToString(names);
  EXPECT_EQ(names.front(), "ALSA default");
  EXPECT_EQ(list.front().Device, "default");
  EXPECT_EQ(names.back(), "Null audio");
  // Skips the first and last entries, and runs zero times on a machine without cards. rfind at
  // position 0 tests for a prefix.
  for (size_t i = 1; i + 1 < names.size(); ++i) {
    EXPECT_EQ(names[i].rfind("ALSA ", 0), 0u) << names[i];
    EXPECT_NE(names[i].find(": "), std::string::npos) << names[i];
    EXPECT_EQ(list[i].Device.rfind("hw:CARD=", 0), 0u) << list[i].Device;
  }
  // Without a server JACK is not listed, and the probe starts none. (The
  // probe uses libjack: in a turn of the test servers.)
  setenv("JACK_DEFAULT_SERVER", "quortest-nobody-here", 1);
  unsetenv("QUOR_AUDIO_DRIVERS");
  {
    TJackTurn turn;
    LoadAsioDriverList(list);
  }
  EXPECT_EQ(Names(list).back(), "Null audio");
  for (const auto& e : list) EXPECT_NE(e.Name, "JACK");
  std::unique_ptr<IAudioDriver> driver;
  ASSERT_TRUE(CreateAsioDriver(list.back(), driver));
  std::string name;
  driver->GetDriverName(name);
  EXPECT_EQ(name, "Null audio");
  // Left set, the name would reach later tests in this process.
  unsetenv("JACK_DEFAULT_SERVER");
}
