// libFuzzer harness: the language file's text, loaded and every text asked
// for. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/ForeignTextImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)quor::test::ReadLangImage(bytes);
  return 0;
}
