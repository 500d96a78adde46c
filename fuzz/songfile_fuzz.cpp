// libFuzzer harness for the song file reader over memory: every input is
// refused or read into pieces that write again, and the same way whether
// its bars are read by the walk alone or on threads (here every form of two
// bars or more, two bars to a range). The reader's scratch files go to a
// private folder removed at exit. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "files/BarsForm.h"
#include "files/SongImage.h"
#include "base/ScratchFiles.h"
#include "support/ScratchFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    quor::ScratchFileManager().SetFolder(quor::test::ScratchFolder());
    return true;
  }();
  (void)ready;
  const std::span<const uint8_t> bytes(data, size);
  quor::TThreadedBarsReading& threads = quor::ThreadedBarsReading();
  const quor::TThreadedBarsReading saved = threads;
  threads.Workers = 0;
  const quor::test::TSongImageResult walk = quor::test::ReadSongImage(bytes);
  threads = {0, 2, 2};
  const quor::test::TSongImageResult threaded = quor::test::ReadSongImage(bytes);
  threads = saved;
  if (walk == quor::test::TSongImageResult::ReadButWritesBroken || threaded != walk) std::abort();
  return 0;
}
