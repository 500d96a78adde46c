// libFuzzer harness for the music symbol table reader ("mustoson.dta").
// Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "layout/FontRefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem;
  auto list = quor::ParseFontRefList(std::string_view(reinterpret_cast<const char*>(data), size), &problem);
  if (list->Count() < 1 || list->Count() > quor::TFontRefList::kMaxSymbols + 1) __builtin_trap();
  return 0;
}
