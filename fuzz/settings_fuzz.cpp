// libFuzzer harness: the input as mru.txt and as the settings file, with
// every value the program reads back from it. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/ForeignTextImages.h"

// The settings files the harness writes need no flush to the disk (the
// store's check of a file writes a copy of it and syncs twice, which at one
// input each is most of the harness's time).
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  (void)quor::test::ReadSettingsImage(bytes);
  return 0;
}
