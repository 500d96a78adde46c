// Bytes read as a song's mixer chunks and given to a mixer window as a song
// open would: a RIFF "MMAP" map, a "tmpm" settings record set and the
// "mxit" records of a LIST "MXLI", found where they lie among other chunks
// (a whole song file is an input too). The map goes through the window's
// reader, the positions reorder its groups, the window realizes it, applies
// the settings and lays the strips out both ways. Shared by the fuzz harness
// and the corpus test.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "files/EngineChunks.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "windows/SoundMix.h"

namespace quor::test {

struct TMixerChunks {
  std::span<const uint8_t> Map, Settings;
  std::vector<std::span<const uint8_t>> Positions;
};

inline void FindMixerChunks(std::span<const uint8_t> data, TMixerChunks& found, int depth = 0) {
  if (depth > 8) return;
  size_t off = 0;
  while (off + 8 <= data.size()) {
    const char* id = reinterpret_cast<const char*>(data.data() + off);
    uint32_t size = 0;
    std::memcpy(&size, data.data() + off + 4, 4);
    if (size > data.size() - off - 8) break;
    const auto body = data.subspan(off + 8, size);
    const bool list = std::memcmp(id, "RIFF", 4) == 0 || std::memcmp(id, "LIST", 4) == 0;
    if (list && size >= 4) {
      if (std::memcmp(body.data(), "MMAP", 4) == 0) {
        if (found.Map.empty()) found.Map = data.subspan(off, 8 + size);
      } else if (std::memcmp(body.data(), "MXLI", 4) == 0) {
        TMixerChunks inner;
        FindMixerChunks(body.subspan(4), inner, depth + 1);
        found.Positions.insert(found.Positions.end(), inner.Positions.begin(), inner.Positions.end());
      } else {
        FindMixerChunks(body.subspan(4), found, depth + 1);
      }
    } else if (std::memcmp(id, "tmpm", 4) == 0) {
      if (found.Settings.empty()) found.Settings = body;
    } else if (std::memcmp(id, "mxit", 4) == 0) {
      found.Positions.push_back(body);
    }
    off += 8 + size + (size & 1);
  }
}

// Realizes what the bytes hold in the mixer (whose channels are cleared
// first and after); the map is written to mapFile to be read.
inline void FeedMixerChunks(windows::TSoundMixer& mixer, std::span<const uint8_t> data,
                            const std::filesystem::path& mapFile) {
  TMixerChunks chunks;
  FindMixerChunks(data, chunks);
  mixer.FreeMixerDef(false);
  mixer.ClearChannels();
  for (int32_t id = 0; id < 64; ++id) mixer.AddChannelStrip(id, id, "Part " + std::to_string(id));
  std::unique_ptr<TMixerTmpSettings> settings = chunks.Settings.empty() ? nullptr : TMixerTmpSettings::Read(chunks.Settings);
  // The ids the settings name come from the file too.
  if (settings)
    for (size_t i = 0; i < settings->Channels.size() && i < 256; ++i)
      mixer.AddChannelStrip(1000 + static_cast<int32_t>(i), settings->Channels[i].Words[0], "Stored");
  std::filesystem::path name;
  if (!chunks.Map.empty()) {
    {
      TFileStream file(mapFile, TFileMode::fmCreate);
      file.WriteBytes(chunks.Map);
    }
    name = mapFile;
  }
  try {
    auto def = mixer.NewMixerDef(name);
    TMixGrpTrackPositions positions;
    for (const auto& p : chunks.Positions) positions.Add(p);
    if (!positions.Items.empty()) def->ReorderGroups(positions);
    mixer.RealizeMixer(std::move(def), true, nullptr, false, false);
    mixer.ApplySettings(settings ? *settings : TMixerTmpSettings{});
    mixer.SetAlignedToTracks(true);
    mixer.SetAlignedToTracks(false);
    mixer.Relayout();
  } catch (const EQuor&) {
    // A map the reader refuses: the window keeps no definition of it.
  }
  mixer.FreeMixerDef(false);
  mixer.ClearChannels();
}

}  // namespace quor::test
