// Imports a memory image as an older song file the way opening a song meets
// it: written to a private file, imported into a new song, and every file
// the import made (notes, unpacked audio, scratch files) removed again.
// Shared by the corpus replay and the fuzz harness. Questions are answered
// No by the caller's prompts.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>

#include "files/OldSongFormat.h"
#include "platform/EQuor.h"
#include "song/Museq.h"
#include "song/SysexList.h"

namespace quor::test {

enum class TOldSongImageResult { Refused, Imported, Raised };

// folder holds nothing but what this call writes; it is emptied again.
inline TOldSongImageResult ImportOldSongImage(std::span<const uint8_t> bytes, const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "image.sng";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  TOldSongImageResult result;
  {
    Museq_A song;
    song.InitContainers();
    std::unique_ptr<TSyxList> sysex;
    int32_t version = 0;
    std::filesystem::path notes;
    try {
      result = ImportOldSongFile(song, file, sysex, version, notes) ? TOldSongImageResult::Imported
                                                                    : TOldSongImageResult::Refused;
    } catch (const EQuor&) {
      result = TOldSongImageResult::Raised;
    }
    if (!notes.empty()) std::filesystem::remove(notes);
  }
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(e.path(), ec);
  return result;
}

}  // namespace quor::test
