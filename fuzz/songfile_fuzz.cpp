// libFuzzer harness for the song file reader over memory: every input is
// refused or read into pieces that write again. The reader's scratch files
// go to a private folder removed at exit. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "files/SongImage.h"
#include "base/ScratchFiles.h"
#include "support/ScratchFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    quor::ScratchFileManager().SetFolder(quor::test::ScratchFolder());
    return true;
  }();
  (void)ready;
  if (quor::test::ReadSongImage(std::span<const uint8_t>(data, size)) ==
      quor::test::TSongImageResult::ReadButWritesBroken)
    std::abort();
  return 0;
}
