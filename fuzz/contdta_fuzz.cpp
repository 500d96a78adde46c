// libFuzzer harness: the input as the lines of "cont.dta", as text and as a
// file. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "song/OldBlocksImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)quor::test::ReadControlTypesImage(bytes);
  return 0;
}
