// libFuzzer harness for the RIFF reader: walks the input the way the form
// readers do and reads it as a WAV header. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/RiffWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quor::test::WalkRiffImage(std::span<const uint8_t>(data, size));
  return 0;
}
