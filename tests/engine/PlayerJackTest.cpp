// A song plays on a private JACK server: its MIDI part goes to a MIDI
// output group whose device is a port of the test's own client, which
// records what arrives with frame times.
#include <gtest/gtest.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "../song/RecordingPlayer.h"
#include "../song/SongFixture.h"
#include "base/QuorRegistry.h"
#include "engine/AudioKernelInterface.h"
#include "engine/MidiDevices.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorPlayer.h"
#include "audiofiles/WaveStreams.h"
#include "base/Folders.h"
#include "instruments/LoadedCollections.h"
#include "platform/audio/JackClient.h"
#include "song/PartDataUnit.h"
#include "support/Eventually.h"
#include "support/JackServer.h"
#include "PlayerFixture.h"

namespace quor {
namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kPeriod = 64;
constexpr int32_t kBeatFrames = kRate / 2;  // a quarter at 120 BPM
// How far from a cycle an xrun notice may come and still be that cycle's:
// the notice comes from the server's notification thread, within a period
// or so (under load well under one).
constexpr int32_t kXrunReach = 4 * kPeriod;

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
    client_ = jack_client_open("quortest-rec", JackNoStartServer, &status);
    if (!client_) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Process, this);
    jack_set_xrun_callback(client_, &OnXrun, this);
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
  std::vector<jack_nframes_t> Xruns() const {
    const int n = xrunCount_.load(std::memory_order_acquire);
    return std::vector<jack_nframes_t>(xruns_, xruns_ + n);
  }

 private:
  static int OnXrun(void* arg) {
    auto* self = static_cast<TMidiRecorder*>(arg);
    const int at = self->xrunCount_.load(std::memory_order_relaxed);
    if (at < kRoom) {
      self->xruns_[at] = jack_frame_time(self->client_);
      self->xrunCount_.store(at + 1, std::memory_order_release);
    }
    return 0;
  }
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
  jack_nframes_t xruns_[kRoom] = {};
  std::atomic<int> xrunCount_{0};
};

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
  static constexpr int kRoom = 10 * kRate;
  TAudioRecorder() : samples_(kRoom, 0.0f) {
    jack_status_t status;
    client_ = jack_client_open("quortest-audio", JackNoStartServer, &status);
    if (!client_) return;
    in_[0] = jack_port_register(client_, "L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in_[1] = jack_port_register(client_, "R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Process, this);
    if (jack_activate(client_) == 0) start_ = jack_frame_time(client_);
  }
  ~TAudioRecorder() {
    if (client_) jack_client_close(client_);
  }
  bool Ok() const { return client_ && in_[0] && in_[1]; }
  // Connects the first two audio outputs of the named client to L and R.
  bool ConnectFrom(const std::string& clientName) {
    const char** ports = jack_get_ports(client_, (clientName + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    bool ok = ports && ports[0] && ports[1];
    for (int i = 0; ok && i < 2; ++i) ok = jack_connect(client_, ports[i], jack_port_name(in_[i])) == 0;
    if (ports) jack_free(ports);
    return ok;
  }
  jack_nframes_t Start() const { return start_; }
  // The peak between two absolute frames (end excluded).
  float Peak(jack_nframes_t from, jack_nframes_t to) const {
    float peak = 0;
    for (jack_nframes_t f = from; f < to; ++f) {
      const int64_t i = int64_t(f - start_);
      if (i >= 0 && i < kRoom) peak = std::max(peak, std::fabs(samples_[size_t(i)]));
    }
    return peak;
  }
  // The first frame at or after from whose level reaches threshold.
  std::optional<jack_nframes_t> FirstAbove(jack_nframes_t from, jack_nframes_t to, float threshold) const {
    for (jack_nframes_t f = from; f < to; ++f) {
      const int64_t i = int64_t(f - start_);
      if (i >= 0 && i < kRoom && std::fabs(samples_[size_t(i)]) >= threshold) return f;
    }
    return std::nullopt;
  }
  const std::vector<float>& Samples() const { return samples_; }

 private:
  static int Process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<TAudioRecorder*>(arg);
    const int64_t at = int64_t(jack_last_frame_time(self->client_) - self->start_);
    auto* l = static_cast<const float*>(jack_port_get_buffer(self->in_[0], n));
    auto* r = static_cast<const float*>(jack_port_get_buffer(self->in_[1], n));
    for (jack_nframes_t i = 0; i < n; ++i)
      if (at + i >= 0 && at + i < kRoom) self->samples_[size_t(at + i)] = l[i] + r[i];
    return 0;
  }
  jack_client_t* client_ = nullptr;
  jack_port_t* in_[2] = {};
  jack_nframes_t start_ = 0;
  std::vector<float> samples_;
};

bool IsNoteOn(const TMidiRecorder::TEvent& e) { return (e.Bytes[0] & 0xF0) == 0x90 && e.Bytes[2] > 0; }
bool IsNoteOff(const TMidiRecorder::TEvent& e) {
  return (e.Bytes[0] & 0xF0) == 0x80 || ((e.Bytes[0] & 0xF0) == 0x90 && e.Bytes[2] == 0);
}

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
    unsetenv("QUOR_AUDIO_DRIVERS");
    unsetenv("QUOR_MIDI_DEVICES");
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

  // Times the song with its part's notes, hands it to the player and plays
  // the spans.
  static bool PlaySong(TQuorPlayer& player, Museq_A& song, int32_t part, std::span<const int32_t> starts,
                       std::span<const int32_t> lengths) {
    song.BarsChanged.Mark();
    song.ComputeTiming(&player);
    song.RebuildControlInstances(part);
    player.AddTrack(&song);
    return player.Play(nullptr, starts, lengths, -1, 0, 4, 4);
  }

  test::TJackServer server{kRate, kPeriod};
  test::TFakeShell shell;
  test::TFakeMixer mixer;
  test::TTestDispatcher dispatcher;

 private:
  bool opened_ = false;
};

TEST_F(PlayerJack, ASongPlaysThroughAMidiOutputOnTime) {
  TMidiRecorder recorder;
  ASSERT_TRUE(recorder.Ok());
  {
    std::unique_ptr<TQuorPlayer> owned = OpenPlayer();
    TQuorPlayer& player = *owned;
    ASSERT_TRUE(player.Graph().Opened());
    TGuid port;
    for (const auto& p : player.OutputPorts())
      if (p.Name == "quortest-rec:in") port = p.Guid;
    ASSERT_FALSE(port.IsNull()) << "the test client's input is an output port";
    test::TGroupsDef def;
    def.AddGroup(port, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    player.BuildGraph(def, false);
    ASSERT_EQ(player.ChannelNodeKind(0), kNodeMidiOut);
    auto* clock = static_cast<TCycleNode*>(player.Graph().AdoptChannelNode(
        std::make_unique<TCycleNode>(player.Graph(), TJackClient::Acquire()->Handle()), {100}));

    // Four bars at 120 BPM, a quarter note on every beat.
    auto song = test::MakeSong<Museq_A>(4, 4, 4, 120);
    const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 0, "Beat")->Key;
    int32_t bar = 0;
    for (barheadtyp* b = song->Head; b; b = b->Next, ++bar)
      for (uint8_t beat = 0; beat < 4; ++beat) test::AddNote(b, part, beat, 1, 4, uint8_t(60 + bar * 4 + beat))->Velocity = 100;
    const int32_t starts[] = {0}, lengths[] = {4 * 3072};
    ASSERT_TRUE(PlaySong(player, *song, part, starts, lengths));
    struct TSample {
      jack_nframes_t Before, After;
      int32_t Tick;
    };
    std::vector<TSample> ticks;
    ASSERT_TRUE(test::Eventually(
        [&] {
          dispatcher.Pump();
          int32_t tick = 0;
          const jack_nframes_t before = recorder.Now();
          if (player.CurrentTick(tick) && tick > 0) ticks.push_back({before, recorder.Now(), tick});
          return !player.IsPlaying();
        },
        std::chrono::milliseconds(20000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto events = recorder.Events();
    std::vector<TMidiRecorder::TEvent> on, off;
    for (const auto& e : events) {
      if (IsNoteOn(e)) on.push_back(e);
      if (IsNoteOff(e)) off.push_back(e);
    }
    std::string pitches;
    for (const auto& e : on) pitches += std::to_string(e.Bytes[1]) + " ";
    // A cycle the server lets slip (an xrun: on a loaded machine the dummy
    // driver's timer misses now and then, or a client overruns) loses or
    // delays what the clients wrote in it; its note is excused. Every other
    // note-on leaves in the cycle of the buffer that holds its time (the
    // test's client may run after ours in that cycle or in the next).
    const std::vector<jack_nframes_t> xruns = recorder.Xruns();
    auto slipped = [&xruns](jack_nframes_t cycle, int32_t& nearest) {
      nearest = INT32_MAX;
      for (jack_nframes_t x : xruns) nearest = std::min(nearest, std::abs(int32_t(x - cycle)));
      return nearest <= kXrunReach;
    };
    const int64_t duration = player.Graph().BufferDuration();
    int excused = 0;
    // The event of the pitch in list, sent at time: on time, or excused.
    auto arrivesOnTime = [&](const std::vector<TMidiRecorder::TEvent>& list, int pitch, int64_t time) {
      jack_nframes_t cycle = 0;
      ASSERT_TRUE(clock->CycleOf(time, duration, cycle));
      auto it = std::find_if(list.begin(), list.end(), [pitch](const auto& e) { return e.Bytes[1] == pitch; });
      const int32_t late = it == list.end() ? INT32_MAX : int32_t(it->Frame - cycle);
      int32_t nearest = 0;
      if ((late < 0 || late >= 2 * kPeriod) && slipped(cycle, nearest)) {
        ++excused;
        return;
      }
      ASSERT_NE(it, list.end()) << "missing; note-ons " << pitches << "; nearest xrun " << nearest << " frames away";
      EXPECT_EQ(it->Bytes[0] & 0x0F, 0) << "pchannel 0's channel";
      EXPECT_GE(late, 0);
      EXPECT_LT(late, 2 * kPeriod) << "nearest xrun " << nearest << " frames away";
    };
    for (int k = 0; k < 16; ++k) {
      SCOPED_TRACE(k);
      arrivesOnTime(on, 60 + k, int64_t(k) * 5000000);
      arrivesOnTime(off, 60 + k, int64_t(k + 1) * 5000000);
    }
    EXPECT_LT(excused, 6) << "the server let too many cycles slip to tell";
    ASSERT_FALSE(on.empty());
    for (size_t k = 1; k < on.size(); ++k) EXPECT_GT(on[k].Bytes[1], on[k - 1].Bytes[1]) << "in the song's order";
    // The position follows the clock: it never goes back and moves at the
    // song's pace (a loaded server's cycles may come late, hence the 5 %).
    ASSERT_GT(ticks.size(), 10u);
    for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i].Tick, ticks[i - 1].Tick) << i;
    const double rate = double(ticks.back().Tick - ticks.front().Tick) /
                        double(int32_t(ticks.back().Before - ticks.front().Before));
    EXPECT_NEAR(rate, 768.0 / kBeatFrames, 0.05 * 768.0 / kBeatFrames);
    EXPECT_GT(ticks.back().Tick, 4 * 3072 - 768);
    // The end of the song ends every note: all notes off on every channel.
    int allOff = 0;
    for (const auto& e : events) allOff += (e.Bytes[0] & 0xF0) == 0xB0 && e.Bytes[1] == 123;
    EXPECT_GE(allOff, 1);

    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
      std::ofstream list(std::string(dir) + "/player-jack-midi.txt");
      for (const auto& e : events)
        list << (e.Frame - on[0].Frame) << ' ' << int(e.Bytes[0]) << ' ' << int(e.Bytes[1]) << ' ' << int(e.Bytes[2])
             << '\n';
    }

    // A stop in the middle ends the sounding note.
    const size_t before = recorder.Events().size();
    ASSERT_TRUE(player.Play(nullptr, starts, lengths, -1, 0, 4, 4));
    ASSERT_TRUE(test::Eventually([&] {
      auto now = recorder.Events();
      return now.size() > before && IsNoteOn(now.back());
    }));
    player.Stop();
    ASSERT_TRUE(test::Eventually([&] {
      dispatcher.Pump();
      return !player.IsPlaying();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto after = recorder.Events();
    bool ended = false;
    for (size_t i = before; i < after.size(); ++i) {
      if (IsNoteOn(after[i])) ended = false;
      if ((after[i].Bytes[0] & 0xF0) == 0xB0 && after[i].Bytes[1] == 123) ended = true;
      if (IsNoteOff(after[i])) ended = true;
    }
    EXPECT_TRUE(ended);
  }
}

// A sampler channel plays the General MIDI piano: every note's onset in
// the audio our outputs give lies within one period plus 5 ms of the start
// of the buffer that holds its time.
TEST_F(PlayerJack, ASamplerChannelPlaysThePianoOnTime) {
  TAudioRecorder recorder;
  ASSERT_TRUE(recorder.Ok());
  struct TSamplerModule {
    TSamplerModule() { StartSamplerModule(); }
    ~TSamplerModule() { EndSamplerModule(); }
  } module;
  TDLSClass* gm = LoadCollection((GetProgramDir() / "gm.dls").string());
  ASSERT_TRUE(gm);
  uint32_t key = 0;
  ASSERT_TRUE(ActivateInstrument(gm, 0, key, true));  // the piano under word 0
  {
    std::unique_ptr<TQuorPlayer> owned = OpenPlayer();
    TQuorPlayer& player = *owned;
    ASSERT_TRUE(player.Graph().Opened());
    jack_client_t* ours = TJackClient::Acquire()->Handle();
    ASSERT_TRUE(recorder.ConnectFrom(jack_get_client_name(ours)));
    test::TGroupsDef def;
    def.AddGroup(DefaultPortGuid(), {16});
    player.BuildGraph(def, false);
    ASSERT_EQ(player.ChannelNodeKind(16), kNodeSampler);
    auto* clock = static_cast<TCycleNode*>(
        player.Graph().AdoptChannelNode(std::make_unique<TCycleNode>(player.Graph(), ours), {100}));

    // Four bars at 120 BPM, a sixteenth on every beat, so each note has
    // faded well before the next one starts.
    auto song = test::MakeSong<Museq_A>(4, 4, 4, 120);
    const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 16, "Piano")->Key;
    for (barheadtyp* b = song->Head; b; b = b->Next)
      for (uint8_t beat = 0; beat < 4; ++beat) test::AddNote(b, part, uint8_t(beat * 4), 1, 16, 60)->Velocity = 110;
    const int32_t starts[] = {0}, lengths[] = {4 * 3072};
    ASSERT_TRUE(PlaySong(player, *song, part, starts, lengths));
    ASSERT_TRUE(test::Eventually(
        [&] {
          dispatcher.Pump();
          return !player.IsPlaying();
        },
        std::chrono::milliseconds(20000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // The test's client runs after ours in the cycle (it reads our outputs),
    // so a buffer's audio has the frames of its own cycle.
    const int64_t duration = player.Graph().BufferDuration();
    const jack_nframes_t slack = kPeriod + kRate * 5 / 1000;
    for (int k = 0; k < 16; ++k) {
      jack_nframes_t cycle = 0;
      ASSERT_TRUE(clock->CycleOf(int64_t(k) * 5000000, duration, cycle)) << k;
      const float before = recorder.Peak(cycle - kRate / 20, cycle);
      const float peak = recorder.Peak(cycle, cycle + kRate / 10);
      ASSERT_GT(peak, 0.02f) << "note " << k << " sounds";
      EXPECT_LT(before, peak / 8) << "note " << k << " starts no earlier than its buffer";
      const auto onset = recorder.FirstAbove(cycle, cycle + kRate / 10, peak / 4);
      ASSERT_TRUE(onset) << k;
      EXPECT_LE(*onset - cycle, slack) << "note " << k;
    }

    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
      const auto& s = recorder.Samples();
      SaveFloatAsWave(std::string(dir) + "/player-jack-piano.wav", s.data(), kRate, 1, 32, int64_t(s.size()));
    }
  }
}

}  // namespace
}  // namespace quor
