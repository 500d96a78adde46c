// One phase of the xrun comparison of bench/jack_xrun_run, on the JACK
// server JACK_DEFAULT_SERVER names:
//   alone  a client that only counts xruns (it takes no part in the cycle),
//          so the count is the server's own;
//   bare   a client whose process callback only clears one output port: the
//          cost of being in the cycle at all;
//   idle   the program's player and client connected, nothing playing;
//   play   the player looping a song of 16 sampler channels whose ten-note
//          chords of whole notes, struck again every bar, ask for more voices
//          than the sampler's 128 and so keep them all sounding.
// After the given seconds it prints the xruns the server reported to the
// client ("client xruns N") and a line of cycle timings: how late after the
// cycle's start the callback began (the wake-up), and how long the callback
// took in wall and in CPU time, against the period.
//
//   quor_jack_xrun_player alone|bare|idle|play <seconds>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "engine/AudioKernelInterface.h"
#include "engine/MidiDevices.h"
#include "engine/MixerDefineStructs.h"
#include "engine/PlayerFixture.h"
#include "engine/QuorPlayer.h"
#include "instruments/LoadedCollections.h"
#include "platform/audio/AudioDriverBase.h"
#include "platform/audio/JackClient.h"
#include "song/PartDataUnit.h"
#include "song/SongFixture.h"

namespace quor {
namespace {

constexpr int32_t kBarTicks = 3072;
constexpr int32_t kSongBars = 4;

// Sampler channels 0-15 without the drum channel 9.
std::vector<int32_t> SamplerChannels() {
  std::vector<int32_t> ids;
  for (int32_t id = 0; static_cast<int32_t>(ids.size()) < 16; ++id)
    if (id % 16 != 9) ids.push_back(id);
  return ids;
}

int64_t ThreadCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Timings of every cycle, kept without allocating on the real-time thread.
class TCycleClock {
 public:
  TCycleClock(jack_client_t* client, int seconds) : client_(client) {
    const size_t cycles = static_cast<size_t>(seconds + 5) * jack_get_sample_rate(client) /
                          std::max<jack_nframes_t>(16, jack_get_buffer_size(client));
    samples_.resize(cycles);
  }
  void Begin() {
    wallNs_ = MonotonicNs();
    cpuNs_ = ThreadCpuNs();
  }
  void End() {
    const size_t i = count_.load(std::memory_order_relaxed);
    if (i >= samples_.size()) return;
    samples_[i] = {wallNs_, (MonotonicNs() - wallNs_) / 1000, (ThreadCpuNs() - cpuNs_) / 1000};
    count_.store(i + 1, std::memory_order_release);
  }
  // The cycles counted, the time from one callback's start to the next's
  // (longer than the period where the callback woke late), the callback's
  // wall time and its CPU time.
  void Print(int seconds) const {
    const size_t n = count_.load(std::memory_order_acquire);
    const double periodUs = 1e6 * jack_get_buffer_size(client_) / jack_get_sample_rate(client_);
    std::vector<int64_t> gap, wall, cpu;
    size_t late = 0, overHalf = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) {
        gap.push_back((samples_[i].StartNs - samples_[i - 1].StartNs) / 1000);
        late += gap.back() > periodUs * 1.5;
      }
      wall.push_back(samples_[i].WallUs);
      cpu.push_back(samples_[i].CpuUs);
      overHalf += samples_[i].WallUs > periodUs / 2;
    }
    auto spread = [](std::vector<int64_t>& v) {
      if (v.empty()) return std::string("-");
      std::sort(v.begin(), v.end());
      return std::to_string(v[v.size() / 2]) + "/" + std::to_string(v[v.size() * 99 / 100]) + "/" +
             std::to_string(v.back());
    };
    const double expected = static_cast<double>(seconds) * jack_get_sample_rate(client_) /
                            jack_get_buffer_size(client_);
    std::printf("cycles %zu of %.0f, period %.0f us; p50/p99/max: between starts %s us (%zu over 1.5 periods), "
                "callback %s us (%zu over half a period), its CPU %s us\n",
                n, expected, periodUs, spread(gap).c_str(), late, spread(wall).c_str(), overHalf,
                spread(cpu).c_str());
  }

 private:
  struct TSample {
    int64_t StartNs, WallUs, CpuUs;
  };
  jack_client_t* client_;
  std::vector<TSample> samples_;
  std::atomic<size_t> count_{0};
  int64_t wallNs_ = 0, cpuNs_ = 0;
};

// Brackets the program's cycle: the first user called notes the start, the
// last the end.
class TClockUser : public IJackClientUser {
 public:
  TClockUser(TCycleClock& clock, bool begin) : clock_(clock), begin_(begin) {}
  void JackProcess(jack_nframes_t) override { begin_ ? clock_.Begin() : clock_.End(); }

 private:
  TCycleClock& clock_;
  bool begin_;
};

// The phases without the program: a plain client of libjack's own.
int RunWithoutProgram(bool inCycle, int seconds) {
  jack_status_t status;
  jack_client_t* c = jack_client_open("xrun counter", JackNoStartServer, &status);
  if (!c) {
    std::fprintf(stderr, "no JACK server answers\n");
    return 2;
  }
  struct TBare {
    std::atomic<uint32_t> xruns{0};
    jack_port_t* port = nullptr;
    std::unique_ptr<TCycleClock> clock;
  } bare;
  jack_set_xrun_callback(
      c, [](void* arg) { static_cast<TBare*>(arg)->xruns.fetch_add(1); return 0; }, &bare);
  if (inCycle) {
    bare.clock = std::make_unique<TCycleClock>(c, seconds);
    bare.port = jack_port_register(c, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(
        c,
        [](jack_nframes_t frames, void* arg) {
          auto* b = static_cast<TBare*>(arg);
          b->clock->Begin();
          std::memset(jack_port_get_buffer(b->port, frames), 0, frames * sizeof(float));
          b->clock->End();
          return 0;
        },
        &bare);
  }
  if (jack_activate(c) != 0) {
    std::fprintf(stderr, "the client did not activate\n");
    jack_client_close(c);
    return 2;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const uint32_t xruns = bare.xruns.load();
  jack_deactivate(c);
  std::printf("client xruns %u\n", xruns);
  if (bare.clock) bare.clock->Print(seconds);
  jack_client_close(c);
  return 0;
}

int Run(bool play, int seconds) {
  setenv("QUOR_AUDIO_DRIVERS", "jack", 1);
  setenv("QUOR_MIDI_DEVICES", "jack", 1);
  if (!TJackClient::ServerAnswers()) {
    std::fprintf(stderr, "no JACK server answers\n");
    return 2;
  }
  StartSamplerModule();
  TDLSClass* gm = LoadCollection((GetProgramDir() / "gm.dls").string());
  uint32_t key = 0;
  if (!gm || !ActivateInstrument(gm, 0, key, true)) {
    std::fprintf(stderr, "the General MIDI collection of the build is missing\n");
    return 2;
  }
  OpenMidiDevices();
  CreateQuorRegistry();
  const int32_t outs[] = {0, 1};
  QuorRegistry().SaveAsioConfig("JACK", {}, outs);
  int result = 0;
  {
    test::TTestDispatcher dispatcher;
    TPlayerSetup setup;
    setup.Dispatcher = &dispatcher;
    setup.InstallMidiInput = false;
    TQuorPlayer player(setup);
    std::shared_ptr<TJackClient> client = TJackClient::Acquire();
    if (!player.Graph().Opened() || !client) {
      std::fprintf(stderr, "the audio device did not open\n");
      result = 2;
    } else {
      const std::vector<int32_t> channels = SamplerChannels();
      test::TGroupsDef def;
      def.AddGroup(DefaultPortGuid(), channels);
      player.BuildGraph(def, false);
      auto song = test::MakeSong<Museq_A>(kSongBars, 4, 4, 120);
      std::vector<int32_t> parts;
      for (size_t c = 0; c < channels.size(); ++c) {
        const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, channels[c], "Voices")->Key;
        parts.push_back(part);
        for (barheadtyp* b = song->Head; b; b = b->Next)
          for (uint8_t n = 0; n < 10; ++n)
            test::AddNote(b, part, 0, 1, 1, uint8_t(36 + c * 3 + n * 5))->Velocity = 80;
      }
      song->BarsChanged.Mark();
      song->ComputeTiming(&player);
      for (int32_t part : parts) song->RebuildControlInstances(part);
      player.AddTrack(song.get());
      TCycleClock clock(client->Handle(), seconds);
      TClockUser opener(clock, true), closer(clock, false);
      client->AddUser(&opener, TJackUserOrder::First);
      client->AddUser(&closer, TJackUserOrder::Last);
      const uint32_t before = client->XrunCount();
      const int32_t starts[] = {0}, lengths[] = {kSongBars * kBarTicks};
      if (play && !player.Play(nullptr, starts, lengths, 0, 0, 4, 4)) {
        std::fprintf(stderr, "the player did not take the play command\n");
        result = 2;
      }
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      while (result == 0 && std::chrono::steady_clock::now() < end) {
        dispatcher.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      const uint32_t xruns = client->XrunCount() - before;
      client->RemoveUser(&opener);
      client->RemoveUser(&closer);
      if (play) {
        player.Stop();
        for (int i = 0; i < 40 && player.IsPlaying(); ++i) {
          dispatcher.Pump();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      player.ResetSong();
      std::printf("client xruns %u\n", xruns);
      clock.Print(seconds);
    }
  }
  FreeQuorRegistry();
  CloseMidiDevices();
  EndSamplerModule();
  return result;
}

}  // namespace
}  // namespace quor

int main(int argc, char** argv) {
  const std::string phase = argc == 3 ? argv[1] : "";
  const int seconds = argc == 3 ? std::atoi(argv[2]) : 0;
  if (seconds <= 0 || (phase != "alone" && phase != "bare" && phase != "idle" && phase != "play")) {
    std::fprintf(stderr, "usage: %s alone|bare|idle|play <seconds>\n", argv[0]);
    return 2;
  }
  if (phase == "alone" || phase == "bare") return quor::RunWithoutProgram(phase == "bare", seconds);
  return quor::Run(phase == "play", seconds);
}
