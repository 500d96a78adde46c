// libFuzzer harness for the song file reader over memory: every input is
// refused or read into pieces that write again. The reader's scratch files
// go to a private folder and are removed after each input. Built by
// fuzz/build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "files/SongImage.h"
#include "base/ScratchFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    char tmpl[] = "/tmp/songfile-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    quor::ScratchFileManager().SetFolder(tmpl);
    return true;
  }();
  (void)ready;
  if (quor::test::ReadSongImage(std::span<const uint8_t>(data, size)) ==
      quor::test::TSongImageResult::ReadButWritesBroken)
    std::abort();
  return 0;
}
