// The whole open step on a memory image: the reader, then the move into a
// new song (embedded audio placed beside the song in a private scratch
// folder, the notes archive and its payload loaded, the mixer map handed
// on), then the opened song written back to memory. Shared by the corpus
// replay and songopen_fuzz; nothing written outlives one input.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "files/SaveAndLoad.h"
#include "files/SongImage.h"
#include "files/SongOpen.h"
#include "files/WordPadUnit.h"
#include "base/ScratchFiles.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "song/Museq.h"
#include "support/GuiApplication.h"
#include "support/ScratchFolder.h"

namespace quor::test {

// Takes what the open step hands on and throws the mixer map file away.
class TDiscardingMixerLoader : public TSongMixerLoader {
 public:
  void InstallInputMaps(TInputMapPages) override {}
  void LoadMixer(const std::filesystem::path& mapFile, std::unique_ptr<TMixGrpTrackPositions>,
                 std::unique_ptr<TMixerTmpSettings>) override {
    std::error_code ec;
    if (!mapFile.empty()) std::filesystem::remove(mapFile, ec);
  }
};

// Refused, Read, or ReadButWritesBroken when the opened song does not write
// back into a form that frames.
inline TSongImageResult OpenSongImage(std::span<const uint8_t> bytes) {
  EnsureGuiApplication();
  ClearScratchFolder();
  const std::filesystem::path songs = ScratchFolder() / "songs", scratch = ScratchFolder() / "tmp";
  std::filesystem::create_directories(songs);
  std::filesystem::create_directories(scratch);
  ScratchFileManager().SetFolder(scratch);
  std::unique_ptr<TQuorReader> reader;
  try {
    reader = std::make_unique<TQuorReader>(bytes);
  } catch (const EQuor&) {
    return TSongImageResult::Refused;
  }
  if (!reader->Valid) return TSongImageResult::Refused;
  Museq_A song;
  TWordPadForm notes;
  TDiscardingMixerLoader mixer;
  TSongOpenServices services{nullptr, &notes, &mixer, nullptr};
  try {
    (void)MoveReaderIntoSong(*reader, song, songs / "opened.qvr", services);
  } catch (const EQuor&) {
    return TSongImageResult::Refused;
  }
  reader.reset();
  TMemoryStream out;
  TSaveResult result;
  TSongFileServices save{nullptr, nullptr, &notes, nullptr, {}};
  WriteSong(out, SongPieces(song), kPackNone, save, result);
  return SongImageFrames(out.Bytes()) ? TSongImageResult::Read : TSongImageResult::ReadButWritesBroken;
}

}  // namespace quor::test
