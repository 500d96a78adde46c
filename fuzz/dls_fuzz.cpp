// libFuzzer harness for the DLS reader and the program-summary reader: reads
// the input as a collection and as a summary, and writes a collection that
// reads back out again. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "instruments/DLSInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quor::test::ReadDLSInput(std::span<const uint8_t>(data, size));
  return 0;
}
