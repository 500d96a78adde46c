// libFuzzer harness for the WAV readers: loads the input as a whole WAV file
// the way imports do (header, PCM unpacking, libsndfile decoding). Built by
// fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "audiofiles/WaveStreams.h"
#include "platform/EQuor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto handle = quor::TMmio::OpenMemory(std::span<const uint8_t>(data, size));
  try {
    int32_t rate, channels;
    int64_t count;
    (void)quor::LoadWaveAsFloat(*handle, rate, channels, count);
  } catch (const quor::EQuor&) {
  }
  return 0;
}
