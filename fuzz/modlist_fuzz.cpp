// libFuzzer harness for ".mod" instrument-name lists. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "instruments/DLSInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quor::test::ReadNameListInput(std::span<const uint8_t>(data, size));
  return 0;
}
