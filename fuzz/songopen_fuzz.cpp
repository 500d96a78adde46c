// libFuzzer harness for the whole open step: the song file reader over
// memory, the move into a new song with its embedded audio and notes, then
// a save of the opened song back to memory, which must frame. Everything it
// writes stays in a private scratch folder removed at exit. Built by
// fuzz/build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "files/SongOpenImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (quor::test::OpenSongImage(std::span<const uint8_t>(data, size)) ==
      quor::test::TSongImageResult::ReadButWritesBroken)
    std::abort();
  return 0;
}
