// libFuzzer harness: the input as mru.txt and as the settings file, with
// every value the program reads back from it. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/ForeignTextImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)quor::test::ReadSettingsImage(bytes);
  return 0;
}
