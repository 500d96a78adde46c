// Writes the data folder's default mixer setups, "audiopath1.aud" and
// "midifile.aud", through the mixer map writer: one group on the built-in
// sampler with channel ids 0-255 and its bus buffer (bus 0 in and out).
// A song drops the ids it lacks when it reads them.
//
//   make_mixer_maps <folder>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "engine/MixerMap.h"
#include "platform/Streams.h"

namespace {

class TDefaultSetup : public quor::TMixerDefBase {
 public:
  void EditorClosed(void*) override {}
  void ForgetPlugIn(void*) override {}
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quor;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_mixer_maps <folder>\n");
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    TAppChanCtrlListPChanAccess channels;
    for (int32_t id = 0; id < 256; ++id) channels.Put(id, std::make_unique<Tpchanctrl>(id));
    TMemoryStream map;
    {
      TDefaultSetup setup;
      auto group = std::make_unique<Tmxgrp>();
      for (Tpchanctrl* c : channels) {
        group->Channels.Add(c);
        c->Group = group.get();
      }
      // No automation part: the stored index of a buffer with one is 0 or more.
      group->Buffers[0]->Index = -1;
      group->Buffers[0]->SourceBus = 0;
      group->Buffers[0]->DestBus = 0;
      setup.Groups.Add(std::move(group));
      std::unique_ptr<TMixerTmpSettings> settings;
      WriteMixerMap(map, setup, settings, nullptr);
    }
    for (const char* name : {"audiopath1.aud", "midifile.aud"}) {
      // Written beside the target and renamed over it.
      const auto target = folder / name;
      const auto temp = folder / (std::string(name) + ".tmp");
      map.SaveToFile(temp);
      std::filesystem::rename(temp, target);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_mixer_maps: %s\n", e.what());
    return 1;
  }
  return 0;
}
