// libFuzzer harness for typed note names: parsed and turned into pitches in
// every seventh-step convention. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "song/NoteNameWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int parsed = 0;
  if (!quor::test::ReadTypedNoteName(std::string_view(reinterpret_cast<const char*>(data), size), parsed))
    __builtin_trap();
  return 0;
}
