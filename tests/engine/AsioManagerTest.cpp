// The device manager over the stepped null driver: selections, the start
// handshake, the process routine, converters, driver notices and what the
// configuration dialog reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "platform/AppMessages.h"
#include "platform/EQuor.h"
#include "platform/audio/NullAudio.h"
#include "support/AllocationCounter.h"
#include "support/FakePrompts.h"
#include "support/TestEnv.h"

using namespace quor;
using namespace quor::test;

namespace {

// A process routine that records its calls and copies input 0 to output 0
// at half level.
struct TRecorder {
  // Must be set before the routine is installed: Process reads the frame count and sample zero
  // through it without a check.
  TAsioManager* Manager = nullptr;
  int Calls = 0;
  std::vector<int64_t> SampleZeroSeen;
  std::vector<int64_t> Positions;
  TAudioTimeInfo Last;
  size_t Inputs = 0, Outputs = 0;

  TRecorder() {
    // Reserved up front so that recording a call does not allocate. The allocation test makes 105
    // calls, well under 4096, and a growing vector would be counted against the process routine.
    SampleZeroSeen.reserve(4096);
    Positions.reserve(4096);
  }
  static void Process(void* object, TAudioTimeInfo& time, const TPtrArr& ins, const TPtrArr& outs) {
    auto* self = static_cast<TRecorder*>(object);
    ++self->Calls;
    self->Last = time;
    self->Inputs = ins.size();
    self->Outputs = outs.size();
    // Read inside the call, so the list shows at which buffer sample zero became known to the
    // routine.
    self->SampleZeroSeen.push_back(self->Manager->SampleZeroTime());
    self->Positions.push_back(time.SamplePosition);
    // With no input selected the outputs are left as they came, so a test with outputs alone still
    // records its calls.
    if (!ins.empty() && !outs.empty())
      for (int32_t i = 0; i < self->Manager->Frames(); ++i) outs[0][i] = ins[0][i] * 0.5f;
  }
};

// Does nothing, but its address differs from TRecorder::Process, which makes the manager see a
// change of routine.
void OtherProcess(void*, TAudioTimeInfo&, const TPtrArr&, const TPtrArr&) {}

// Stands in for the configuration dialog: it returns from ShowModal at once and keeps what it was
// told. The -1 start values mean that the call has not come yet.
class FakeForm : public IAudioConfigForm {
 public:
  void* WindowHandle() override { return this; }
  bool Visible() const override { return visible; }
  int32_t ShowModal() override {
    ++shown;
    return kModalOK;
  }
  void ChooseDriver(int32_t index) override { chosen = index; }
  void Refresh() override { ++refreshed; }
  void ShowLatencies(int32_t in, int32_t out) override { latencies = {in, out}; }
  void EndModal(int32_t result) override { ended = result; }
  bool visible = false;
  int shown = 0, refreshed = 0, chosen = -1, ended = -1;
  std::pair<int32_t, int32_t> latencies{-1, -1};
};

class AsioManagerTest : public ::testing::Test {
 protected:
  // The null driver is the sole one listed, so index 0 means "Null audio" in the tests that keep
  // this list. The stored configuration is emptied, so no test starts from the selection another
  // one saved.
  void SetUp() override {
    setenv("QUOR_AUDIO_DRIVERS", "null", 1);
    TNullAudioDriver::SetDefaultMode(TNullAudioMode::Stepped);
    CreateQuorRegistry();
    QuorRegistry().SaveAsioConfig("", {}, {});
    m.Init();
    rec.Manager = &m;
  }
  // The manager is closed first, while the registry still exists and rec, which it may still call,
  // is alive. The driver's default mode is static and would carry over into later tests, so it is
  // put back to Paced.
  void TearDown() override {
    m.Close();
    FreeQuorRegistry();
    TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
    UseTestBackends();
  }
  // Needs the null driver open: the result of the cast is dereferenced directly, so call it after
  // SelectDriver has succeeded.
  TNullAudioDriver& Null() { return *dynamic_cast<TNullAudioDriver*>(m.Driver()); }

  TAsioManager m;
  TRecorder rec;
};

}  // namespace

// Bad numbers must go before the fallback to output 0 is decided. For {32} and {99} the lists are
// not empty at first, but no number lies in 0..31, so output 0 is opened. In {40, 3, -1, 3, 7} the
// repeated 3 goes as well, and the order of the rest is kept.
TEST_F(AsioManagerTest, SelectionsAreKeptValidAndStored) {
  std::vector<int32_t> forty(40);
  for (int i = 0; i < 40; ++i) forty[i] = i;
  struct Case {
    const char* what;
    TActiveChannelArr ins, outs, wantIns, wantOuts;
  } cases[] = {
      {"both empty: output 0 alone", {}, {}, {}, {0}},
      {"inputs only stay so", {3, 1}, {}, {3, 1}, {}},
      {"a long selection is cut to the driver's count", forty, {0}, std::vector<int32_t>(forty.begin(), forty.begin() + 32), {0}},
      {"numbers saved for another driver are dropped", {}, {40, 3, -1, 3, 7}, {}, {3, 7}},
      {"nothing left: output 0 alone", {32}, {99}, {}, {0}},
  };
  for (const Case& c : cases) {
    m.SetSelectedInputs(c.ins);
    m.SetSelectedOutputs(c.outs);
    // The same manager serves each case, so selecting a driver that is already open must take up
    // the new selection and make its buffers anew.
    ASSERT_TRUE(m.SelectDriver(0)) << c.what;
    EXPECT_EQ(m.SelectedInputs(), c.wantIns) << c.what;
    EXPECT_EQ(m.SelectedOutputs(), c.wantOuts) << c.what;
    // One buffer pointer per selected channel, not per channel of the driver.
    TPtrArr ins, outs;
    m.GetBufferPointers(ins, outs);
    EXPECT_EQ(ins.size(), c.wantIns.size()) << c.what;
    EXPECT_EQ(outs.size(), c.wantOuts.size()) << c.what;
    std::string name;
    TActiveChannelArr storedIns, storedOuts;
    // What is stored is the corrected selection, not the one asked for, so the next opening starts
    // from valid numbers.
    QuorRegistry().LoadAsioConfig(name, storedIns, storedOuts);
    EXPECT_EQ(name, "Null audio");
    EXPECT_EQ(storedIns, c.wantIns) << c.what;
    EXPECT_EQ(storedOuts, c.wantOuts) << c.what;
  }
}

TEST_F(AsioManagerTest, TheFourthBufferAfterStartSetsSampleZeroAndReleasesStart) {
  m.SetSelectedInputs({0});
  m.SetSelectedOutputs({0, 1});
  ASSERT_TRUE(m.SelectDriver(0));
  EXPECT_EQ(m.Frames(), 256);
  // 256 frames of 4 bytes each.
  EXPECT_EQ(m.BufferBytes(), 1024);
  // Installing a routine starts the driver, and the call comes back when the handshake is over.
  // That is why the counts below hold without a single Step.
  m.SetProcessCallback(&TRecorder::Process, &rec);
  // One silent call to prepare, then Start returned after four buffers.
  ASSERT_TRUE(m.Started());
  ASSERT_EQ(rec.Calls, 5);
  EXPECT_EQ(rec.Inputs, 1u);
  EXPECT_EQ(rec.Outputs, 2u);
  // The virtual clock puts sample 0 at 1 s: 10,000,000 units.
  EXPECT_EQ(rec.SampleZeroSeen, (std::vector<int64_t>{0, 0, 0, 0, 10000000}));
  EXPECT_EQ(rec.Positions, (std::vector<int64_t>{0, 0, 256, 512, 768}));
  EXPECT_EQ(m.SampleZeroTime(), 10000000);
  EXPECT_EQ(rec.Last.SampleRate, 44100);
  EXPECT_EQ(rec.Last.SystemTime, 10174150);  // (1 s + 768 / 44,100 s) in 100 ns, rounded
  // Three more buffers after position 768: 768 + 3 * 256 = 1536.
  Null().Step(3);
  EXPECT_EQ(rec.Positions.back(), 1536);
  // Stop and start again: a new handshake, positions from 0.
  m.Stop();
  m.Start();
  EXPECT_EQ(rec.Positions.back(), 768);
  // 5 calls at first, 3 steps and 4 handshake buffers make 12. The silent preparing call belongs
  // to installing the routine and is not repeated by Start.
  EXPECT_EQ(rec.Calls, 12);
}

TEST_F(AsioManagerTest, InstallingTheSameRoutineDoesNotRestart) {
  ASSERT_TRUE(m.SelectDriver(0));
  m.SetProcessCallback(&TRecorder::Process, &rec);
  Null().Step(2);
  // 5 calls from the start and 2 steps.
  ASSERT_EQ(rec.Calls, 7);
  m.SetProcessCallback(&TRecorder::Process, &rec);
  Null().Step(1);
  EXPECT_EQ(rec.Calls, 8);
  // Four start buffers and three steps end at 768 + 3 * 256 = 1536. After a restart the last
  // position would be 1024 instead.
  EXPECT_EQ(rec.Positions.back(), 6 * 256) << "restarted";
  // Another routine restarts; none leaves the driver stopped.
  m.SetProcessCallback(&OtherProcess, nullptr);
  EXPECT_TRUE(m.Started());
  m.SetProcessCallback(nullptr, nullptr);
  EXPECT_FALSE(m.Started());
  // OtherProcess leaves rec alone, so an unchanged count shows that the replaced routine was not
  // called again.
  EXPECT_EQ(rec.Calls, 8);
}

TEST_F(AsioManagerTest, ProcessBuffersConvertsBothWaysWithoutAllocating) {
  m.SetSelectedInputs({0});
  m.SetSelectedOutputs({0});
  ASSERT_TRUE(m.SelectDriver(0));
  // Full-scale halves with alternating sign, negative at even positions, so a shift by one sample
  // would show.
  Null().SetInputGenerator([](int32_t, int64_t pos, int32_t* s, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) s[i] = ((pos + i) % 2) ? 1 << 30 : -(1 << 30);
  });
  std::vector<int32_t> out;
  // Room for 65,536 samples. The 100 steps bring 25,600, so the capture itself does not allocate
  // while the count runs.
  out.reserve(1 << 16);
  Null().SetOutputCapture([&](int32_t, int64_t, const int32_t* s, int32_t frames) {
    out.insert(out.end(), s, s + frames);
  });
  m.SetProcessCallback(&TRecorder::Process, &rec);
  // Drops what the start wrote but keeps the capacity. The next buffer begins at position 1024,
  // which is even, so out[0] is a negative sample and the parity check below holds.
  out.clear();
  TAllocationCount count;
  Null().Step(100);
  // Read right after the steps, before the checks that follow can allocate anything of their own.
  EXPECT_EQ(count.Allocations(), 0u);
  ASSERT_EQ(out.size(), 100u * 256);
  // Half of 2^30 / (2^31 - 1), back to Int32: 2^29 rounded.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], (i % 2) ? 536870912 : -536870912) << i;
}

// The scale is symmetric: -1.0 becomes -32767, not -32768, and anything beyond full scale,
// infinity included, stops at the same limits.
TEST(AsioConverters, ScaleRoundHalvesToEvenClampAndSilenceNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    int16_t want16;
    int32_t want32;
  } cases[] = {
      {1.0f, 32767, 2147483647},
      {-1.0f, -32767, -2147483647},
      {0.0f, 0, 0},
      {0.5f, 16384, 1073741824},  // 16383.5 -> 16384; 1073741823.5 -> 1073741824
      {-0.5f, -16384, -1073741824},
      {1.5f, 32767, 2147483647},
      {-1.5f, -32767, -2147483647},
      {nan, 0, 0},
      {std::numeric_limits<float>::infinity(), 32767, 2147483647},
  };
  for (const Case& c : cases) {
    // Eight values: the vector body and the scalar tail both see each case.
    std::vector<float> f(7, c.in);
    std::vector<int16_t> s16(7);
    std::vector<int32_t> s32(7);
    FloatToAsioInt16(f.data(), s16.data(), 7);
    FloatToAsioInt32(f.data(), s32.data(), 7);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(s16[i], c.want16) << c.in << " at " << i;
      EXPECT_EQ(s32[i], c.want32) << c.in << " at " << i;
    }
  }
  const int16_t i16[] = {32767, -32767, 16384, 0, -32768};
  const int32_t i32[] = {2147483647, -2147483647, 0, 1 << 30, INT32_MIN};
  float f16[5], f32[5];
  AsioInt16ToFloat(i16, f16, 5);
  AsioInt32ToFloat(i32, f32, 5);
  EXPECT_EQ(f16[0], 1.0f);
  EXPECT_EQ(f16[1], -1.0f);
  EXPECT_EQ(f16[2], static_cast<float>(16384 / 32767.0));
  // The way in does not clamp: the lowest integer comes out slightly below -1, at about -1.00003.
  EXPECT_EQ(f16[4], static_cast<float>(-32768 / 32767.0));
  EXPECT_EQ(f32[0], 1.0f);
  EXPECT_EQ(f32[1], -1.0f);
  EXPECT_EQ(f32[3], static_cast<float>((1 << 30) / 2147483647.0));
  // Float devices take peaks beyond full scale as they are; NaN is silenced.
  const float loud[] = {1.5f, -2.0f, nan, 0.25f, nan};
  float copy[5];
  FloatToAsioFloat32(loud, copy, 5);
  EXPECT_EQ(copy[0], 1.5f);
  EXPECT_EQ(copy[1], -2.0f);
  EXPECT_EQ(copy[2], 0.0f);
  EXPECT_EQ(copy[4], 0.0f);
  // The first argument picks the direction: true gives the converter from device samples to float,
  // false the one from float to the device.
  EXPECT_EQ(GetAsioConverter(true, kSampleFloat32LSB), &AsioFloat32ToFloat);
  for (int32_t type : {17, 0, 20}) {
    try {
      // An unsupported format throws here, so a caller does not receive a null converter.
      // Returning normally is the failure.
      GetAsioConverter(false, type);
      ADD_FAILURE() << type;
    } catch (const EQuor& e) {
      EXPECT_STREQ(e.what(), "missing asio format");
    }
  }
  // The first word is the high one, and the low word counts as unsigned: 1 * 2^32 + 4294967295 =
  // 8589934591. Sign extension of the low word would give 4294967295.
  EXPECT_EQ(AsioSamplesToInt64({1, 0xFFFFFFFFu}), 0x1FFFFFFFFLL);
}

TEST_F(AsioManagerTest, MessageTableAndNoticesForTheMainThread) {
  struct Row {
    int32_t selector, value, answer;
  } rows[] = {
      {1, 2, 1}, {1, 3, 1}, {1, 4, 0}, {1, 5, 1}, {1, 6, 1}, {1, 7, 1}, {1, 8, 1}, {1, 9, 0}, {1, 1, 0},
      {2, 0, 2}, {5, 0, 0}, {7, 0, 1}, {8, 0, 0}, {99, 0, 0},
  };
  // Asked before a driver is selected: the answers do not need an open device. An unknown selector
  // such as 99 gets 0.
  for (const Row& r : rows) EXPECT_EQ(m.Message(r.selector, r.value), r.answer) << r.selector << "/" << r.value;
  EXPECT_FALSE(m.Wakeup().IsSet()) << "queries notify nobody";

  ASSERT_TRUE(m.SelectDriver(0));
  FakeForm form;
  m.SetConfigForm(&form);
  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  TFakePrompts prompts;
  // From a driver's thread: nothing is posted or shown there.
  std::thread driver([&] {
    EXPECT_EQ(m.Message(kAudioResetRequest, 0), 1);
    EXPECT_EQ(m.Message(kAudioBufferSizeChange, 512), 1);
    EXPECT_EQ(m.Message(kAudioLatenciesChanged, 0), 1);
    m.SampleRateDidChange(48000.0);
  });
  // Joined before the checks, so the notices have all been left when the empty lists are read.
  driver.join();
  EXPECT_TRUE(main.Messages().empty());
  EXPECT_TRUE(prompts.Messages.empty());
  ASSERT_TRUE(m.Wakeup().Wait(1000));
  // The waiting notices are carried out here, on the calling thread, and the wakeup is cleared.
  m.HandleNotices();
  EXPECT_FALSE(m.Wakeup().IsSet());
  // Three messages and a rate change lead to a single restart request. Its last field is 1, while
  // the one posted after the dialog closes carries 0.
  EXPECT_EQ(main.Take(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgAudioRestart, 0, 1}}));
  EXPECT_EQ(form.ended, kModalAbort);
  // The latencies are those of the open driver, not the 512 that came with the buffer size notice.
  EXPECT_EQ(form.latencies, std::make_pair(256, 256));
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, "The sample rate has been changed to 48000");
  // A notice given on the main thread also waits for HandleNotices. A whole rate is printed
  // without decimals, a fraction is kept.
  m.SampleRateDidChange(44100.5);
  m.HandleNotices();
  EXPECT_EQ(prompts.Messages.back().Text, "The sample rate has been changed to 44100.5");
  // The form is a local and the manager outlives it, so it is taken back before it goes out of
  // scope.
  m.SetConfigForm(nullptr);
}

TEST_F(AsioManagerTest, OpeningFromTheSettingsWithAndWithoutTheDialog) {
  // Nothing stored, no dialog: nothing opens.
  EXPECT_FALSE(m.OpenFromSettings());
  QuorRegistry().SaveAsioConfig("Null audio", std::vector<int32_t>{2}, std::vector<int32_t>{4, 5});
  ASSERT_TRUE(m.OpenFromSettings());
  EXPECT_EQ(m.SelectedInputs(), TActiveChannelArr{2});
  EXPECT_EQ(m.SelectedOutputs(), (TActiveChannelArr{4, 5}));
  m.Close();
  // A name that is not in the driver list. With no dialog to ask, the opening simply fails.
  QuorRegistry().SaveAsioConfig("ALSA gone", std::vector<int32_t>{}, std::vector<int32_t>{0});
  EXPECT_FALSE(m.OpenFromSettings());

  FakeForm form;
  m.SetConfigForm(&form);
  // The dialog is shown, but the fake one picks no driver, so the opening still fails.
  EXPECT_FALSE(m.OpenFromSettings());
  EXPECT_EQ(form.shown, 1) << "a missing driver shows the dialog";
  QuorRegistry().SaveAsioConfig("Null audio", std::vector<int32_t>{}, std::vector<int32_t>{0});
  m.OpenFromSettings();
  // The stored driver was found and the form was told its index in the list.
  EXPECT_EQ(form.chosen, 0);
  // Closing the dialog restarts the engine; a visible one is refreshed.
  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  EXPECT_EQ(m.ShowConfigDialog(), kModalOK);
  // Take also empties the list, so the check after the second call sees new messages alone.
  EXPECT_EQ(main.Take(), (std::vector<TAppMessage>{{TAppTarget::MainWindow, kMsgAudioRestart, 0, 0}}));
  form.visible = true;
  EXPECT_EQ(m.ShowConfigDialog(), 0);
  EXPECT_EQ(form.refreshed, 1);
  EXPECT_TRUE(main.Take().empty());
  m.SetConfigForm(nullptr);
}

TEST_F(AsioManagerTest, WhatTheConfigurationDialogReadsAndChanges) {
  setenv("QUOR_AUDIO_DRIVERS", "alsa null", 1);
  // Init again, so that the list is built from the changed variable.
  m.Init();
  ASSERT_GE(m.DriverList().size(), 2u);
  EXPECT_EQ(m.DriverList().back().Name, "Null audio");
  // The null driver comes last. How many entries stand before it depends on the machine, so its
  // index is computed.
  const int32_t null = static_cast<int32_t>(m.DriverList().size()) - 1;
  m.SetSelectedOutputs({0, 1});
  ASSERT_TRUE(m.SelectDriver(null));
  EXPECT_EQ(m.DriverIndex(), null);
  EXPECT_EQ(m.DriverName(), "Null audio");
  EXPECT_EQ(m.DriverVersion(), 1);
  EXPECT_EQ(m.DriverInputCount(), 32);
  EXPECT_EQ(m.DriverOutputCount(), 32);
  ASSERT_EQ(m.OutputChannelInfos().size(), 32u);
  // Names count from 1, indices from 0.
  EXPECT_STREQ(m.OutputChannelInfos()[1].Name, "Null out 2");
  EXPECT_EQ(m.OutputChannelInfos()[1].IsActive, 1);
  EXPECT_EQ(m.OutputChannelInfos()[2].IsActive, 0);
  int32_t mn, mx, pref, gran;
  ASSERT_EQ(m.BufferSizes(mn, mx, pref, gran), kAudioOK);
  EXPECT_EQ(std::vector<int32_t>({mn, mx, pref}), std::vector<int32_t>({32, 4096, 256}));
  EXPECT_EQ(m.SampleRate(), 44100.0);
  for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) EXPECT_TRUE(m.CanSampleRate(rate)) << rate;
  EXPECT_FALSE(m.SetSampleRate(32000.0));
  EXPECT_TRUE(m.SetSampleRate(96000.0));
  EXPECT_EQ(m.SampleRate(), 96000.0);
  // In frames, one buffer long. The kernel interface tested below gives latencies in 100 ns units
  // instead.
  EXPECT_EQ(m.InputLatency(), 256);
  EXPECT_EQ(m.OutputLatency(), 256);
  // The dialog's channel lists: dispose, change the selection, create again.
  m.DisposeBuffers();
  EXPECT_FALSE(m.BuffersCreated());
  m.SetSelectedInputs({});
  m.SetSelectedOutputs({});
  // Creating buffers corrects the selection just as selecting a driver does, so an emptied list
  // ends as output 0.
  m.CreateBuffers();
  EXPECT_TRUE(m.BuffersCreated());
  EXPECT_EQ(m.SelectedOutputs(), TActiveChannelArr{0}) << "unchecking everything opens output 0 alone";
}

// Works on the process-wide manager without the fixture, so the set-up and the clean-up are done
// by hand here.
TEST(AudioKernelInterface, ForwardsToTheOneManager) {
  setenv("QUOR_AUDIO_DRIVERS", "null", 1);
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Stepped);
  CreateQuorRegistry();
  QuorRegistry().SaveAsioConfig("Null audio", std::vector<int32_t>{6, 7}, std::vector<int32_t>{0, 1});
  AsioManager().Init();
  ASSERT_TRUE(OpenAudioDevice());
  // Counts the selected channels, not the 32 the driver has.
  EXPECT_EQ(AudioInputCount(), 2);
  EXPECT_EQ(AudioOutputCount(), 2);
  EXPECT_EQ(AudioSampleRate(), 44100);
  EXPECT_EQ(AudioBufferFrames(), 256);
  EXPECT_EQ(AudioBufferBytes(), 1024);
  // 256 / 44,100 s is 58,049.9 units of 100 ns, rounded to 58,050.
  EXPECT_EQ(AudioInputLatency(), 58050);  // 256 frames at 44,100 Hz
  EXPECT_EQ(AudioOutputLatency(), 58050);
  EXPECT_EQ(AudioFramesToTime(441, 44100.0), 100000);
  std::string name;
  // The index goes into the selection, not the driver's channels: with {6, 7} selected, index 1 is
  // channel 7, named "Null in 8". Index 2 is past the end and yields a text instead of an error.
  AudioInputChannelName(1, name);
  EXPECT_EQ(name, "Null in 8");
  AudioInputChannelName(2, name);
  EXPECT_EQ(name, "out of range");
  AudioOutputChannelName(-1, name);
  EXPECT_EQ(name, "out of range");
  AudioOutputChannelName(0, name);
  EXPECT_EQ(name, "Null out 1");
  TRecorder rec;
  rec.Manager = &AsioManager();
  SetAudioProcessCallback(&TRecorder::Process, &rec);
  EXPECT_EQ(rec.Calls, 5);
  EXPECT_EQ(AudioSampleZeroTime(), 10000000);
  TPtrArr ins, outs;
  GetAudioBufferPointers(ins, outs);
  EXPECT_EQ(ins.size(), 2u);
  StopAudio();
  StartAudio();
  // Stop and start add the 4 handshake buffers to the 5 calls, again without a preparing call.
  EXPECT_EQ(rec.Calls, 9);
  EXPECT_EQ(RecordThreadPriority(), TThreadPriority::Higher);
  // No form is set, so there is nothing to show.
  EXPECT_EQ(ShowAudioConfig(), kModalNone);
  // Closed while rec is still alive, since the manager outlives this test, and before the registry
  // is freed.
  CloseAudioDevice();
  EXPECT_EQ(AudioInputCount(), 2) << "the selection outlives the device";
  FreeQuorRegistry();
  TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
  UseTestBackends();
}
