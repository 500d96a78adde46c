// libFuzzer harness: the input as a ".wim" overview file; the first two bytes
// give the points the wave's length allows. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "song/OldBlocksImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)quor::test::ReadOverviewImage(bytes);
  return 0;
}
