// libFuzzer harness for LoadWaveSample: the input as a WAV file loaded whole
// into a sample, as clicks and auditions load one. Built by fuzz/build.
#include <cstddef>
#include <cstdint>

#include "instruments/SamplerInput.h"
#include "support/ScratchFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quor::test::ClearScratchFolder();
  const auto file = quor::test::ScratchFolder() / "input.wav";
  quor::test::WriteScratchFile(file, data, size);
  (void)quor::test::LoadWaveSampleInput(file);
  return 0;
}
