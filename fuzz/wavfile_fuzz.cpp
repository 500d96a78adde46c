// libFuzzer harness: the input as a WAV file on disk: the header check and
// repair, then the streaming reader, every frame. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "audiofiles/WaveFileImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)quor::test::ReadWaveFileImage(bytes);
  return 0;
}
