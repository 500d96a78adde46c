// libFuzzer harness for making a DLS collection playable: the input is
// loaded as a collection file, every instrument activated (samples read into
// memory or prepared for streaming) and a block of each stream read. Built
// by fuzz/build.
#include <cstddef>
#include <cstdint>

#include "instruments/SamplerInput.h"
#include "support/ScratchFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quor::test::ClearScratchFolder();
  const auto file = quor::test::ScratchFolder() / "input.dls";
  quor::test::WriteScratchFile(file, data, size);
  quor::ScratchFileManager().SetFolder(quor::test::ScratchFolder() / "tmp");
  (void)quor::test::ActivateDLSInput(file);
  return 0;
}
