// Reads a memory image as a song file the way opening a song meets it, and
// checks what a valid read built: its pieces must write again into a form
// that frames. Shared by the corpus replay and the fuzz harness. The
// reader's scratch files (mixer map, notes, embedded audio) are gone again
// when this returns.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "files/SaveAndLoad.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "song/PartDataUnit.h"

namespace quor::test {

enum class TSongImageResult { Refused, Read, ReadButWritesBroken };

inline TSongImageResult ReadSongImage(std::span<const uint8_t> bytes) {
  std::unique_ptr<TQuorReader> r;
  try {
    r = std::make_unique<TQuorReader>(bytes);
  } catch (const EQuor&) {
    return TSongImageResult::Refused;  // "postbow patch error A"
  }
  if (!r->Valid) return TSongImageResult::Refused;
  TSongChunkReader& c = *r->Chunks;
  TSongPieces pieces{r->Bars.get(), r->Passages.get(), c.Parts.get(), r->Waves.get(), r->Regions.get(),
                     c.Lines.get(), c.Attributes.get(), c.Fonts.get(), c.DrumInfo.get(), c.Systems.get(),
                     c.PlayArea.get(), c.InitialTempo.get()};
  TMemoryStream out;
  TSaveResult result;
  WriteSong(out, pieces, kPackNone, {}, result);
  return SongImageFrames(out.Bytes()) ? TSongImageResult::Read : TSongImageResult::ReadButWritesBroken;
}

}  // namespace quor::test
