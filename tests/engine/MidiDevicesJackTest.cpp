// JACK MIDI on a private server: what the engine sends reaches another
// client's port in the cycle it is drained in, and what that client sends
// is stamped with the time of the audio buffer it arrived in.
#include <gtest/gtest.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/QuorRegistry.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/MidiDevices.h"
#include "platform/audio/JackClient.h"
#include "support/JackServer.h"
#include "support/Eventually.h"
#include "support/TestEnv.h"

using namespace quor;
using namespace quor::test;
using namespace std::chrono_literals;

namespace {

// A client of the test with a MIDI input "in" that records what arrives
// (with the cycle's first frame) and a MIDI output "out" that sends one
// note when asked (recording that cycle's first frame), or a series of
// notes, one a cycle, each at its given frame of the cycle.
class TMidiProbe {
 public:
  struct TEvent {
    jack_nframes_t Cycle;
    size_t Size;
    uint8_t Bytes[512];
  };
  static constexpr int kRoom = 32;

  TMidiProbe() {
    jack_status_t status;
    client_ = jack_client_open(JackClientName("quortest-midi").c_str(), JackNoStartServer, &status);
    if (!client_) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &Process, this);
    jack_activate(client_);
  }
  ~TMidiProbe() {
    if (client_) jack_client_close(client_);
  }
  bool Ok() const { return client_ && in_ && out_; }
  jack_client_t* Handle() const { return client_; }
  int Received() const { return count_.load(); }
  const TEvent& Event(int i) const { return events_[i]; }
  void SendNote() { send_.store(true); }
  bool Sent() const { return !send_.load(); }
  jack_nframes_t SentIn() const { return sentIn_.load(); }
  // Note i (key 40 + i) goes at frames[i] of the i-th cycle from now.
  void SendSeries(const std::vector<jack_nframes_t>& frames) {
    seriesFrames_ = frames;
    seriesCycles_.assign(frames.size(), 0);
    seriesNext_.store(0);
    seriesCount_.store(static_cast<int>(frames.size()));
  }
  int SeriesSent() const { return seriesNext_.load(); }
  jack_nframes_t SeriesCycle(int i) const { return seriesCycles_[static_cast<size_t>(i)]; }

 private:
  static int Process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<TMidiProbe*>(arg);
    const jack_nframes_t cycle = jack_last_frame_time(self->client_);
    void* in = jack_port_get_buffer(self->in_, n);
    for (uint32_t i = 0; i < jack_midi_get_event_count(in); ++i) {
      jack_midi_event_t ev;
      const int at = self->count_.load();
      if (jack_midi_event_get(&ev, in, i) != 0 || at >= kRoom || ev.size > 512) continue;
      self->events_[at].Cycle = cycle;
      self->events_[at].Size = ev.size;
      std::copy(ev.buffer, ev.buffer + ev.size, self->events_[at].Bytes);
      self->count_.store(at + 1);
    }
    void* out = jack_port_get_buffer(self->out_, n);
    jack_midi_clear_buffer(out);
    if (self->send_.load()) {
      const uint8_t note[3] = {0x92, 0x40, 0x7F};
      jack_midi_event_write(out, 0, note, 3);
      self->sentIn_.store(cycle);
      self->send_.store(false);
    }
    const int next = self->seriesNext_.load();
    if (next < self->seriesCount_.load()) {
      const uint8_t note[3] = {0x90, static_cast<uint8_t>(40 + next), 0x64};
      jack_midi_event_write(out, self->seriesFrames_[static_cast<size_t>(next)], note, 3);
      self->seriesCycles_[static_cast<size_t>(next)] = cycle;
      self->seriesNext_.store(next + 1);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
  TEvent events_[kRoom];
  std::atomic<int> count_{0};
  std::atomic<bool> send_{false};
  std::atomic<jack_nframes_t> sentIn_{0};
  std::vector<jack_nframes_t> seriesFrames_, seriesCycles_;
  std::atomic<int> seriesNext_{0};
  std::atomic<int> seriesCount_{0};
};

int32_t LineOf(const TMidiDeviceLines& lines, const std::string& name) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}


// The audio buffers: each one's time is its sample position + 1 (in song
// time, 100 ns units, when gSongTime is set), kept with the JACK cycle it
// ran in.
constexpr int kBuffers = 1 << 14;
jack_client_t* gOurClient = nullptr;
std::atomic<int> gBufferCount{0};
std::atomic<bool> gSongTime{false};
int64_t gBufferTime[kBuffers];
jack_nframes_t gBufferCycle[kBuffers];
void Process(void*, TAudioTimeInfo& time, const TPtrArr&, const TPtrArr&) {
  time.BufferTime = gSongTime.load() ? std::llround(time.SamplePosition * 1e7 / 48000.0) + 1 : time.SamplePosition + 1;
  const int i = gBufferCount.load();
  if (i >= kBuffers) return;
  gBufferTime[i] = time.BufferTime;
  gBufferCycle[i] = jack_last_frame_time(gOurClient);
  gBufferCount.store(i + 1);
}

std::mutex gLock;
std::condition_variable gArrived;
std::vector<std::pair<std::vector<uint8_t>, int64_t>> gInput;
void RecordInput(int32_t, const uint8_t* data, int32_t length, int64_t time) {
  std::lock_guard<std::mutex> g(gLock);
  gInput.emplace_back(std::vector<uint8_t>(data, data + length), time);
  gArrived.notify_all();
}

class MidiJack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Up()) << server_.Log();
    setenv("QUOR_MIDI_DEVICES", "jack", 1);
    probe_ = std::make_unique<TMidiProbe>();
    ASSERT_TRUE(probe_->Ok());
    OpenMidiDevices();
  }
  void TearDown() override {
    StopMidiInput();
    CloseMidiDevices();
    probe_.reset();
    UseTestBackends();
  }
  // Late cycles wait for the clients, so no event is lost or repeated on a
  // busy machine (what these tests check is the order and the frames).
  TJackServer server_{48000, 64, TJackCycles::WaitForClients};
  std::unique_ptr<TMidiProbe> probe_;
};

}  // namespace

TEST_F(MidiJack, SentEventsLeaveWithinACycleInOrderWithSysexWhole) {
  TMidiDeviceLines outs;
  GetMidiOutDeviceNames(outs);
  const int32_t id = LineOf(outs, JackClientName("quortest-midi") + ":in");
  ASSERT_GE(id, 0) << "the other client's input is an output device";
  auto out = OpenMidiOut(id);
  ASSERT_TRUE(out->IsOpen());

  std::vector<uint8_t> sysex(300, 0x33);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  TSysexBlock* block = TSysexBlock::Create(sysex.data(), 300);
  const int32_t handle = MidiOutPrepareLong(*out, block, 300);
  ASSERT_NE(handle, -1);
  const int32_t buffer[5] = {0, 12, 0x7F3C90, handle, 0x003C80};
  const jack_nframes_t before = jack_last_frame_time(probe_->Handle());
  ASSERT_TRUE(MidiOutSendEvents(*out, buffer, sizeof buffer));
  // The cycle running once the send has returned (exact, unlike the
  // wall-clock estimate of jack_frame_time on a late server).
  const jack_nframes_t sentIn = jack_last_frame_time(probe_->Handle());
  ASSERT_TRUE(Eventually([&] { return probe_->Received() >= 3; }));

  EXPECT_EQ(probe_->Received(), 3);
  const auto& a = probe_->Event(0);
  const auto& b = probe_->Event(1);
  const auto& c = probe_->Event(2);
  EXPECT_EQ(std::vector<uint8_t>(a.Bytes, a.Bytes + a.Size), (std::vector<uint8_t>{0x90, 0x3C, 0x7F}));
  EXPECT_EQ(std::vector<uint8_t>(b.Bytes, b.Bytes + b.Size), sysex) << "one event, whole";
  EXPECT_EQ(std::vector<uint8_t>(c.Bytes, c.Bytes + c.Size), (std::vector<uint8_t>{0x80, 0x3C, 0x00}));
  EXPECT_EQ(a.Cycle, c.Cycle) << "one cycle";
  // The cycle running when it was sent drains it, or the one after; the
  // probe hears it in that cycle or, when the server runs the probe first,
  // in the next.
  EXPECT_GE(static_cast<int32_t>(a.Cycle - before), 0) << "not before it was sent";
  EXPECT_LE(static_cast<int32_t>(a.Cycle - sentIn), 64 + 64) << "a cycle late at most";

  // The done notice reaches the device's thread, which hands the header back.
  ASSERT_TRUE(Eventually([&] { return block->RefCount() == 1; }));
  out.reset();
  block->Release();
}

TEST_F(MidiJack, InputIsStampedWithTheBufferItArrivedIn) {
  TMidiDeviceLines ins;
  GetMidiInDeviceNames(ins);
  const int32_t id = LineOf(ins, JackClientName("quortest-midi") + ":out");
  ASSERT_GE(id, 0) << "the other client's output is an input device";
  EXPECT_EQ(ins[static_cast<size_t>(id)].Name, JackClientName("quortest-midi") + ":out") << "opened without error";

  setenv("QUOR_AUDIO_DRIVERS", "jack", 1);
  CreateQuorRegistry();
  {
    TAsioManager m;
    m.Init();
    m.SetSelectedOutputs({0, 1});
    ASSERT_TRUE(m.SelectDriver(0));
    gOurClient = TJackClient::Acquire()->Handle();
    gBufferCount = 0;
    m.SetProcessCallback(&Process, nullptr);
    ASSERT_TRUE(m.Started());
    SetMidiInputHandler(&RecordInput);

    probe_->SendNote();
    std::unique_lock<std::mutex> g(gLock);
    gArrived.wait_for(g, 10s, [] { return !gInput.empty(); });
    ASSERT_EQ(gInput.size(), 1u);
    EXPECT_EQ(gInput[0].first, (std::vector<uint8_t>{0x92, 0x40, 0x7F, 0}));
    const int64_t time = gInput[0].second;
    g.unlock();
    m.Close();

    const int n = gBufferCount.load();
    int found = -1;
    for (int i = 0; i < n; ++i)
      if (gBufferTime[i] == time) found = i;
    ASSERT_GE(found, 0) << "the time of an audio buffer";
    // Read at the start of the cycle after the one it was sent in (the
    // probe runs after us in a cycle), and stamped at the end of that
    // cycle's buffer.
    const auto late = static_cast<int32_t>(gBufferCycle[found] - probe_->SentIn());
    EXPECT_GE(late, 0);
    EXPECT_LE(late, 64);
  }
  FreeQuorRegistry();
  UseTestBackends();
}

// Notes sent at known frames within their cycles are stamped with their
// buffer's time plus their frame's: within 0.1 ms of it, so a recording
// keeps the timing played instead of landing on buffer starts.
TEST_F(MidiJack, InputIsStampedWithItsFrameWithinTheBuffer) {
  TMidiDeviceLines ins;
  GetMidiInDeviceNames(ins);
  ASSERT_GE(LineOf(ins, JackClientName("quortest-midi") + ":out"), 0);
  setenv("QUOR_AUDIO_DRIVERS", "jack", 1);
  CreateQuorRegistry();
  {
    TAsioManager m;
    m.Init();
    m.SetSelectedOutputs({0, 1});
    ASSERT_TRUE(m.SelectDriver(0));
    gOurClient = TJackClient::Acquire()->Handle();
    gBufferCount = 0;
    gSongTime = true;
    {
      std::lock_guard<std::mutex> g(gLock);
      gInput.clear();
    }
    m.SetProcessCallback(&Process, nullptr);
    ASSERT_TRUE(m.Started());
    SetMidiInputHandler(&RecordInput);

    const std::vector<jack_nframes_t> frames{0, 63, 1, 32, 17, 48, 5, 60, 9, 40, 25, 55, 12, 36, 3, 50};
    probe_->SendSeries(frames);
    std::unique_lock<std::mutex> g(gLock);
    gArrived.wait_for(g, 20s, [&] { return gInput.size() >= frames.size(); });
    ASSERT_EQ(gInput.size(), frames.size());
    const auto input = gInput;
    g.unlock();
    m.Close();
    gSongTime = false;

    ASSERT_EQ(probe_->SeriesSent(), static_cast<int>(frames.size()));
    constexpr double kFrame = 1e7 / 48000.0;  // song time units
    const int n = gBufferCount.load();
    ASSERT_LT(n, kBuffers);
    int32_t lateness = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(input[i].first[1], 40 + i) << "in the order sent";
      const int64_t stamp = input[i].second;
      // The buffer it was stamped in: the last one starting at or before it.
      int found = -1;
      for (int b = 0; b < n; ++b)
        if (gBufferTime[b] <= stamp) found = b;
      ASSERT_GE(found, 0);
      EXPECT_NEAR(static_cast<double>(stamp - gBufferTime[found]), frames[i] * kFrame, 1000.0)
          << "the frame's time, within 0.1 ms";
      // Read in the cycle it was sent in or the next, the same for all.
      const auto late = static_cast<int32_t>(gBufferCycle[found] - probe_->SeriesCycle(static_cast<int>(i)));
      if (lateness < 0) lateness = late;
      EXPECT_EQ(late, lateness);
      EXPECT_LE(late, 64);
    }
  }
  FreeQuorRegistry();
  UseTestBackends();
}
