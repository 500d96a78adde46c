// libFuzzer harness for the bars-form reader and the song chunk handlers:
// reads the input as a RIFF "BARS" form and walks it through the chunk
// handlers at two song versions. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "files/FilesWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)quor::test::ReadBarsImage(bytes);
  (void)quor::test::ReadChunksImage(bytes, 2);
  (void)quor::test::ReadChunksImage(bytes, 4);
  return 0;
}
