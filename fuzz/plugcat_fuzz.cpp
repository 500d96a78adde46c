// libFuzzer harness for the plug-in catalogue file ("QuorPluginFolders.xml"):
// read at start, kept for the listed folders, saved again and asked for the
// libraries it names. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "instruments/PluginCatalogueInput.h"

// A catalogue the harness saves needs no flush to the disk.
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)quor::test::ReadPluginCatalogueInput(std::span<const uint8_t>(data, size));
  return 0;
}
