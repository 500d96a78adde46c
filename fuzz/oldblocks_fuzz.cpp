// libFuzzer harness: the blocks of older song files (passages, jump list,
// initial values, regions, port configuration, rehearsal marks); the first
// three bytes choose block, version and count. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "song/OldBlocksImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)quor::test::ReadOldBlockImage(bytes);
  return 0;
}
