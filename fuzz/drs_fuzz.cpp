// libFuzzer harness for the drum display's ".drs" templates: read into a
// block, then written and read back to the same block. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "notation/DrumTemplates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quor::TDrumBlock block{};
  if (!quor::ReadDrumTemplate(std::string_view(reinterpret_cast<const char*>(data), size), block)) return 0;
  quor::TDrumBlock again{};
  if (!quor::ReadDrumTemplate(quor::WriteDrumTemplate(block, "x"), again) || again != block) __builtin_trap();
  return 0;
}
