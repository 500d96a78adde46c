// libFuzzer harness for the remote-control map text (".rmc" files and the
// stored map): loaded, saved and reloaded to the same items, and messages
// looked up without reading past them. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/RemoteMapCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quor::TRemoteItemsList items;
  if (!quor::test::RemoteMapSurvives({reinterpret_cast<const char*>(data), size}, items)) std::abort();
  return 0;
}
