// The player on the JACK server JACK_DEFAULT_SERVER names, for the xrun
// comparison of bench/jack_xrun_run: "idle" keeps the program's client
// connected without playing; "play" loops a song of 16 sampler channels
// whose ten-note chords of whole notes, struck again every bar, ask for more
// voices than the sampler's 128 and so keep them all sounding. After the given seconds it prints the
// xruns the server reported to our client.
//
//   quor_jack_xrun_player idle|play <seconds>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "engine/AudioKernelInterface.h"
#include "engine/MidiDevices.h"
#include "engine/MixerDefineStructs.h"
#include "engine/PlayerFixture.h"
#include "engine/QuorPlayer.h"
#include "instruments/LoadedCollections.h"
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
      if (play) {
        player.Stop();
        for (int i = 0; i < 40 && player.IsPlaying(); ++i) {
          dispatcher.Pump();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      player.ResetSong();
      std::printf("client xruns %u\n", xruns);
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
  if (argc != 3 || (std::strcmp(argv[1], "idle") != 0 && std::strcmp(argv[1], "play") != 0)) {
    std::fprintf(stderr, "usage: %s idle|play <seconds>\n", argv[0]);
    return 2;
  }
  return quor::Run(std::strcmp(argv[1], "play") == 0, std::atoi(argv[2]));
}
