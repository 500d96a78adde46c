// libFuzzer harness for the offline renderer's note lists. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "instruments/NoteList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<quor::TTimedMessage> messages;
  std::string error;
  (void)quor::ParseNoteList(std::string_view(reinterpret_cast<const char*>(data), size), messages, error);
  return 0;
}
