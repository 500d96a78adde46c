// What the player's tests on a private JACK server share: the test's own
// clients that record the MIDI and audio our ports give with frame times,
// a channel node that notes which JACK cycle each buffer ran in, and the
// timing checks on what was recorded.
#pragma once
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "../song/RecordingPlayer.h"
#include "../song/SongFixture.h"
#include "PlayerFixture.h"
#include "base/QuorRegistry.h"
#include "engine/AudioKernelInterface.h"
#include "engine/MidiDevices.h"
#include "engine/QuorPlayer.h"
#include "platform/audio/JackClient.h"
#include "support/Eventually.h"
#include "support/JackServer.h"
#include "support/TestEnv.h"

namespace quor::test {

constexpr int32_t kJackRate = 48000;
constexpr int32_t kJackPeriod = 64;
constexpr int32_t kBeatFrames = kJackRate / 2;  // a quarter at 120 BPM
constexpr int64_t kBeatTime = 5000000;          // the same in the graph's time
// How far from a cycle an xrun notice may come and still be that cycle's:
// the notice comes from the server's notification thread, within a period
// or so (under load well under one).
constexpr int32_t kXrunReach = 4 * kJackPeriod;
// Slipped cycles a run may have before it tells nothing.
constexpr int kMostSlipped = 5;

// The frames the server's xrun notices came at, as a client heard them.
class TXrunLog {
 public:
  static constexpr int kRoom = 1024;
  void Listen(jack_client_t* client) {
    client_ = client;
    jack_set_xrun_callback(client, &OnXrun, this);
  }
  std::vector<jack_nframes_t> Xruns() const {
    const int n = count_.load(std::memory_order_acquire);
    return std::vector<jack_nframes_t>(xruns_, xruns_ + n);
  }

 private:
  static int OnXrun(void* arg) {
    auto* self = static_cast<TXrunLog*>(arg);
    const int at = self->count_.load(std::memory_order_relaxed);
    if (at < kRoom) {
      self->xruns_[at] = jack_frame_time(self->client_);
      self->count_.store(at + 1, std::memory_order_release);
    }
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_nframes_t xruns_[kRoom] = {};
  std::atomic<int> count_{0};
};

// The test's client: what reaches its MIDI input "in", with frame times,
// and when the server reported xruns.
class TMidiRecorder {
 public:
  struct TEvent {
    jack_nframes_t Frame;
    uint8_t Bytes[3];
  };
  static constexpr int kRoom = 1024;
  TMidiRecorder() {
    jack_status_t status;
    client_ = jack_client_open(JackClientName("quortest-rec").c_str(), JackNoStartServer, &status);
    if (!client_) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Process, this);
    xruns_.Listen(client_);
    jack_activate(client_);
  }
  ~TMidiRecorder() {
    if (client_) jack_client_close(client_);
  }
  bool Ok() const { return client_ && in_; }
  jack_nframes_t Now() const { return jack_frame_time(client_); }
  std::vector<TEvent> Events() const {
    const int n = count_.load(std::memory_order_acquire);
    return std::vector<TEvent>(events_, events_ + n);
  }
  // The frames the server's xrun notices came at.
  std::vector<jack_nframes_t> Xruns() const { return xruns_.Xruns(); }

 private:
  static int Process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<TMidiRecorder*>(arg);
    const jack_nframes_t cycle = jack_last_frame_time(self->client_);
    void* in = jack_port_get_buffer(self->in_, n);
    for (uint32_t i = 0; i < jack_midi_get_event_count(in); ++i) {
      jack_midi_event_t ev;
      const int at = self->count_.load(std::memory_order_relaxed);
      if (jack_midi_event_get(&ev, in, i) != 0 || at >= kRoom || ev.size == 0 || ev.size > 3) continue;
      TEvent& e = self->events_[at];
      e.Frame = cycle + ev.time;
      for (size_t b = 0; b < 3; ++b) e.Bytes[b] = b < ev.size ? ev.buffer[b] : 0;
      self->count_.store(at + 1, std::memory_order_release);
    }
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  TEvent events_[kRoom];
  std::atomic<int> count_{0};
  TXrunLog xruns_;
};

inline bool IsNoteOn(const TMidiRecorder::TEvent& e) { return (e.Bytes[0] & 0xF0) == 0x90 && e.Bytes[2] > 0; }
inline bool IsNoteOff(const TMidiRecorder::TEvent& e) {
  return (e.Bytes[0] & 0xF0) == 0x80 || ((e.Bytes[0] & 0xF0) == 0x90 && e.Bytes[2] == 0);
}
inline bool IsAllNotesOff(const TMidiRecorder::TEvent& e) { return (e.Bytes[0] & 0xF0) == 0xB0 && e.Bytes[1] == 123; }

// The notes, from index from on, still waiting for their note-off, counted
// per channel and pitch: each note-on needs a note-off of its own after it
// (an all notes off does not count; not every device obeys it).
inline std::string UnendedNotes(const std::vector<TMidiRecorder::TEvent>& events, size_t from) {
  int sounding[16][128] = {};
  for (size_t i = from; i < events.size(); ++i) {
    int& n = sounding[events[i].Bytes[0] & 0x0F][events[i].Bytes[1] & 0x7F];
    if (IsNoteOn(events[i])) ++n;
    else if (IsNoteOff(events[i]) && n > 0) --n;
  }
  std::string unended;
  for (int ch = 0; ch < 16; ++ch)
    for (int pitch = 0; pitch < 128; ++pitch)
      if (sounding[ch][pitch] > 0)
        unended += std::to_string(ch) + "/" + std::to_string(pitch) + " x" + std::to_string(sounding[ch][pitch]) + " ";
  return unended;
}

// The events from index from on, one per line: frame after origin, bytes;
// then the xrun notices' frames. For the message of a failed check.
inline std::string DescribeEvents(const std::vector<TMidiRecorder::TEvent>& events, size_t from,
                                  const std::vector<jack_nframes_t>& xruns) {
  const jack_nframes_t origin = from < events.size() ? events[from].Frame : 0;
  std::string text = "\n";
  for (size_t i = from; i < events.size(); ++i)
    text += std::to_string(int32_t(events[i].Frame - origin)) + " " + std::to_string(events[i].Bytes[0]) + " " +
            std::to_string(events[i].Bytes[1]) + " " + std::to_string(events[i].Bytes[2]) + "\n";
  text += "xruns at";
  for (jack_nframes_t x : xruns) text += " " + std::to_string(int32_t(x - origin));
  return text;
}

// Waits until the recorder has an all notes off from index from on: the
// end of a play sends it on every channel, after everything else.
inline bool WaitForAllNotesOff(const TMidiRecorder& midi, size_t from) {
  return Eventually([&] {
    const auto events = midi.Events();
    return std::any_of(events.begin() + std::ptrdiff_t(std::min(from, events.size())), events.end(), IsAllNotesOff);
  });
}

// Keeps, for every buffer the graph plays, its reference time and the JACK
// cycle it ran in: the audio clock as the engine sees it.
class TCycleNode : public TChannelNode {
 public:
  static constexpr int kRoom = 1 << 15;
  TCycleNode(TQuorAudioGraph& graph, jack_client_t* client) : TChannelNode(graph, 16), client_(client) {}
  TNodeKind Kind() const override { return TNodeKind::None; }
  void Render(TAudioTimeInfo&, const TPtrArr&) override {
    DispatchMessages();
    const int at = count_.load(std::memory_order_relaxed);
    if (at >= kRoom) return;
    times_[at] = graph_.BufferTime();
    cycles_[at] = jack_last_frame_time(client_);
    count_.store(at + 1, std::memory_order_release);
  }
  // The cycle of the last buffer holding time (the clock ran from 0 before
  // playback too); false when none did.
  bool CycleOf(int64_t time, int64_t duration, jack_nframes_t& cycle) const {
    const int n = count_.load(std::memory_order_acquire);
    for (int i = n - 1; i >= 0; --i)
      if (time >= times_[i] && time < times_[i] + duration) {
        cycle = cycles_[i];
        return true;
      }
    return false;
  }

 private:
  jack_client_t* client_;
  int64_t times_[kRoom] = {};
  jack_nframes_t cycles_[kRoom] = {};
  std::atomic<int> count_{0};
};

// The test's client's audio inputs "L" and "R": their sum from the frame
// the recorder was made on.
class TAudioRecorder {
 public:
  explicit TAudioRecorder(int32_t seconds = 10) : room_(int64_t(seconds) * kJackRate), samples_(size_t(room_), 0.0f) {
    jack_status_t status;
    client_ = jack_client_open(JackClientName("quortest-audio").c_str(), JackNoStartServer, &status);
    if (!client_) return;
    in_[0] = jack_port_register(client_, "L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in_[1] = jack_port_register(client_, "R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Process, this);
    xruns_.Listen(client_);
    if (jack_activate(client_) == 0) start_ = jack_frame_time(client_);
  }
  ~TAudioRecorder() {
    if (client_) jack_client_close(client_);
  }
  bool Ok() const { return client_ && in_[0] && in_[1]; }
  jack_nframes_t Now() const { return jack_frame_time(client_); }
  // Connects the first two audio outputs of the named client to L and R.
  bool ConnectFrom(const std::string& clientName) {
    const char** ports = jack_get_ports(client_, (clientName + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    bool ok = ports && ports[0] && ports[1];
    for (int i = 0; ok && i < 2; ++i) ok = jack_connect(client_, ports[i], jack_port_name(in_[i])) == 0;
    if (ports) jack_free(ports);
    return ok;
  }
  jack_nframes_t Start() const { return start_; }
  // The frames the server's xrun notices came at.
  std::vector<jack_nframes_t> Xruns() const { return xruns_.Xruns(); }
  // The peak between two absolute frames (end excluded).
  float Peak(jack_nframes_t from, jack_nframes_t to) const {
    float peak = 0;
    for (jack_nframes_t f = from; f < to; ++f) {
      const int64_t i = int64_t(f - start_);
      if (i >= 0 && i < room_) peak = std::max(peak, std::fabs(samples_[size_t(i)]));
    }
    return peak;
  }
  // The first frame at or after from whose level reaches threshold.
  std::optional<jack_nframes_t> FirstAbove(jack_nframes_t from, jack_nframes_t to, float threshold) const {
    for (jack_nframes_t f = from; f < to; ++f) {
      const int64_t i = int64_t(f - start_);
      if (i >= 0 && i < room_ && std::fabs(samples_[size_t(i)]) >= threshold) return f;
    }
    return std::nullopt;
  }
  // Waits until the recorder has recorded up to the frame.
  bool WaitRecorded(jack_nframes_t frame) const {
    if (int64_t(int32_t(frame - start_)) > room_) return false;  // beyond what it can hold
    return Eventually([&] { return int64_t(int32_t(frame - start_)) <= end_.load(std::memory_order_acquire); });
  }
  // The samples from the start up to the last cycle recorded.
  std::span<const float> Samples() const {
    return std::span<const float>(samples_).first(size_t(end_.load(std::memory_order_acquire)));
  }

 private:
  static int Process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<TAudioRecorder*>(arg);
    const int64_t at = int64_t(jack_last_frame_time(self->client_) - self->start_);
    auto* l = static_cast<const float*>(jack_port_get_buffer(self->in_[0], n));
    auto* r = static_cast<const float*>(jack_port_get_buffer(self->in_[1], n));
    for (jack_nframes_t i = 0; i < n; ++i)
      if (at + i >= 0 && at + i < self->room_) self->samples_[size_t(at + i)] = l[i] + r[i];
    const int64_t end = std::clamp<int64_t>(at + n, 0, self->room_);
    if (end > self->end_.load(std::memory_order_relaxed)) self->end_.store(end, std::memory_order_release);
    return 0;
  }
  int64_t room_;
  jack_client_t* client_ = nullptr;
  jack_port_t* in_[2] = {};
  jack_nframes_t start_ = 0;
  std::vector<float> samples_;
  std::atomic<int64_t> end_{0};
  TXrunLog xruns_;
};

// The position as the player reported it while playing, with the first
// frame of the server's cycle it was asked in. (Not jack_frame_time: that
// reckons from the wall clock, which runs ahead of a starved server.)
struct TTickSample {
  jack_nframes_t Cycle;
  int32_t Tick;
};

// Waits until done holds, counting the server's frames (the cycles it ran,
// which on a busy machine come later than the wall clock says): false when
// the server ran frames more without it, or ran no cycle for a minute.
template <class F>
bool WithinServerFrames(jack_client_t* client, jack_nframes_t frames, F done) {
  const jack_nframes_t start = jack_last_frame_time(client);
  jack_nframes_t seen = start;
  auto moved = std::chrono::steady_clock::now();
  while (!done()) {
    const jack_nframes_t now = jack_last_frame_time(client);
    if (now - start >= frames) return done();
    if (now != seen) seen = now, moved = std::chrono::steady_clock::now();
    else if (std::chrono::steady_clock::now() - moved > std::chrono::minutes(1)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Pumps the main thread's work until the player has played to its end,
// asking for the position on every pass; ended is false when the server
// ran two seconds past the song's frames and the player still plays.
inline std::vector<TTickSample> PlayToEnd(TQuorPlayer& player, TTestDispatcher& dispatcher, jack_client_t* client,
                                          jack_nframes_t songFrames, bool& ended) {
  std::vector<TTickSample> ticks;
  ended = WithinServerFrames(client, songFrames + 2 * kJackRate, [&] {
    dispatcher.Pump();
    int32_t tick = 0;
    const jack_nframes_t cycle = jack_last_frame_time(client);
    if (player.CurrentTick(tick) && tick > 0) ticks.push_back({cycle, tick});
    return !player.IsPlaying();
  });
  return ticks;
}

// The position follows the clock: it never goes back, moves at the song's
// pace in the server's frames (within 5 %: a position is asked for between
// cycles) and reaches the song's last beat.
inline void ExpectTicksFollowTheClock(const std::vector<TTickSample>& ticks, int32_t songTicks) {
  ASSERT_GT(ticks.size(), 10u);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i].Tick, ticks[i - 1].Tick) << i;
  const double rate =
      double(ticks.back().Tick - ticks.front().Tick) / double(int32_t(ticks.back().Cycle - ticks.front().Cycle));
  EXPECT_NEAR(rate, 768.0 / kBeatFrames, 0.05 * 768.0 / kBeatFrames);
  EXPECT_GT(ticks.back().Tick, songTicks - 768);
}

// Checks what the recorders got against the cycles the graph played its
// buffers in. A cycle the server lets slip (an xrun: on a loaded machine the
// dummy driver's timer misses now and then, or a client overruns) loses or
// delays what the clients wrote in it; what a slipped cycle held is
// excused, as long as few cycles slipped.
class TTimingCheck {
 public:
  TTimingCheck(const TCycleNode& clock, int64_t bufferDuration, std::vector<jack_nframes_t> xruns)
      : clock_(clock), duration_(bufferDuration), xruns_(std::move(xruns)) {}

  // The event of the pitch in list, sent at time: it leaves in the cycle of
  // the buffer that holds its time (the test's client may run after ours in
  // that cycle or in the next), on the channel.
  void ExpectArrival(const std::vector<TMidiRecorder::TEvent>& list, int pitch, int64_t time, int channel) {
    jack_nframes_t cycle = 0;
    ASSERT_TRUE(clock_.CycleOf(time, duration_, cycle));
    auto it = std::find_if(list.begin(), list.end(), [pitch](const auto& e) { return e.Bytes[1] == pitch; });
    const int32_t late = it == list.end() ? INT32_MAX : int32_t(it->Frame - cycle);
    int32_t nearest = 0;
    if ((late < 0 || late >= 2 * kJackPeriod) && Slipped(cycle, nearest)) return;
    std::string pitches;
    for (const auto& e : list) pitches += std::to_string(e.Bytes[1]) + " ";
    ASSERT_NE(it, list.end()) << "missing; got " << pitches << "; nearest xrun " << nearest << " frames away";
    EXPECT_EQ(it->Bytes[0] & 0x0F, channel);
    EXPECT_GE(late, 0);
    EXPECT_LT(late, 2 * kJackPeriod) << "nearest xrun " << nearest << " frames away";
  }

  // The note sent at time sounds in the audio: nothing before its buffer's
  // cycle, and its onset within one period plus 5 ms of it (the test's
  // client reads our outputs, so it runs after ours in the cycle and a
  // buffer's audio has the frames of its own cycle).
  void ExpectOnset(const TAudioRecorder& audio, int64_t time) {
    jack_nframes_t cycle = 0;
    ASSERT_TRUE(clock_.CycleOf(time, duration_, cycle));
    const jack_nframes_t slack = kJackPeriod + kJackRate * 5 / 1000;
    const float before = audio.Peak(cycle - kJackRate / 20, cycle);
    const float peak = audio.Peak(cycle, cycle + kJackRate / 10);
    const auto onset = audio.FirstAbove(cycle, cycle + kJackRate / 10, peak / 4);
    const bool onTime = peak > 0.02f && before < peak / 8 && onset && *onset - cycle <= slack;
    int32_t nearest = 0;
    if (!onTime && Slipped(cycle, nearest)) return;
    ASSERT_GT(peak, 0.02f) << "the note sounds";
    EXPECT_LT(before, peak / 8) << "the note starts no earlier than its buffer";
    ASSERT_TRUE(onset);
    EXPECT_LE(*onset - cycle, slack) << "nearest xrun " << nearest << " frames away";
  }

  // After a stop every note that sounded from index first on has had its
  // note-off. Nothing is excused: a cycle the server lets slip delays what
  // our client wrote in it, it loses nothing, so this waits for the stop's
  // messages to come.
  static void ExpectStopEndedEveryNote(const TMidiRecorder& midi, size_t first) {
    ASSERT_TRUE(WaitForAllNotesOff(midi, first)) << "the stop sent no all notes off";
    const auto events = midi.Events();
    EXPECT_EQ(UnendedNotes(events, first), "") << "from the play on came" << DescribeEvents(events, first, midi.Xruns());
  }

  // Fails when the server let too many cycles slip to tell.
  void ExpectFewSlipped() const {
    EXPECT_LE(int(slipped_.size()), kMostSlipped) << "the server let too many cycles slip to tell";
  }

 private:
  bool Slipped(jack_nframes_t cycle, int32_t& nearest) {
    nearest = INT32_MAX;
    for (jack_nframes_t x : xruns_) nearest = std::min(nearest, std::abs(int32_t(x - cycle)));
    if (nearest > kXrunReach) return false;
    slipped_.insert(cycle);
    return true;
  }
  const TCycleNode& clock_;
  int64_t duration_;
  std::vector<jack_nframes_t> xruns_;
  std::set<jack_nframes_t> slipped_;
};

// A private JACK server that is the program's audio and MIDI driver; the
// test opens the engine's devices once its own client's ports exist.
class PlayerJack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Up()) << server.Log();
    setenv("QUOR_MIDI_DEVICES", "jack", 1);
    setenv("QUOR_AUDIO_DRIVERS", "jack", 1);
  }
  void TearDown() override {
    if (opened_) {
      FreeQuorRegistry();
      CloseMidiDevices();
    }
    UseTestBackends();
  }
  std::unique_ptr<TQuorPlayer> OpenPlayer() {
    OpenMidiDevices();
    CreateQuorRegistry();
    opened_ = true;
    const int32_t outs[] = {0, 1};
    QuorRegistry().SaveAsioConfig("JACK", {}, outs);
    TPlayerSetup setup;
    setup.Dispatcher = &dispatcher;
    setup.InstallMidiInput = false;
    return std::make_unique<TQuorPlayer>(setup);
  }
  // The output port of the test's own MIDI client; null when not listed.
  static TGuid RecorderPort(TQuorPlayer& player) {
    for (const auto& p : player.OutputPorts())
      if (p.Name == JackClientName("quortest-rec") + ":in") return p.Guid;
    return TGuid();
  }
  // Adopts a cycle node on the graph, on the given client's clock.
  static TCycleNode* AddCycleNode(TQuorPlayer& player, jack_client_t* client) {
    return static_cast<TCycleNode*>(
        player.Graph().AdoptChannelNode(std::make_unique<TCycleNode>(player.Graph(), client), {100}));
  }

  // Times the song with its parts' notes, hands it to the player and plays
  // the spans.
  static bool PlaySong(TQuorPlayer& player, Museq_A& song, std::initializer_list<int32_t> parts,
                       std::span<const int32_t> starts, std::span<const int32_t> lengths) {
    song.BarsChanged.Mark();
    song.ComputeTiming(&player);
    for (int32_t part : parts) song.RebuildControlInstances(part);
    player.AddTrack(&song);
    return player.Play(nullptr, starts, lengths, -1, 0, 4, 4);
  }

  // Plays the spans again and stops hold after a new note-on reached the
  // test's client; true when the player took the command and stopped, with
  // the frames the stop was asked for and done at. From is how many events
  // the recorder had before.
  bool PlayAndStopAfterANoteOn(TQuorPlayer& player, const TMidiRecorder& recorder, size_t from,
                               std::span<const int32_t> starts, std::span<const int32_t> lengths,
                               jack_nframes_t& stopAsked, jack_nframes_t& stopDone,
                               std::chrono::milliseconds hold = std::chrono::milliseconds(0)) {
    if (!player.Play(nullptr, starts, lengths, -1, 0, 4, 4)) return false;
    if (!Eventually([&] {
          auto now = recorder.Events();
          return now.size() > from && IsNoteOn(now.back());
        }))
      return false;
    std::this_thread::sleep_for(hold);
    stopAsked = recorder.Now();
    player.Stop();
    const bool stopped = Eventually([&] {
      dispatcher.Pump();
      return !player.IsPlaying();
    });
    stopDone = recorder.Now();
    return stopped;
  }

  // The play tests check what reaches other clients, note by note: a late
  // cycle must delay it, not lose it.
  TJackServer server{kJackRate, kJackPeriod, TJackCycles::WaitForClients};
  TFakeShell shell;
  TFakeMixer mixer;
  TTestDispatcher dispatcher;

 private:
  bool opened_ = false;
};

}  // namespace quor::test
