// libFuzzer harness for the conversion step of the WAV import: the input as
// a WAV file converted a piece at a time into a float copy (or, when its last
// byte is odd, the 16-bit copy a compressed save packs), which must read
// back. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "audiofiles/WaveFileImage.h"

// The copies the harness writes need no flush to the disk.
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int bits = size > 0 && (data[size - 1] & 1) ? 16 : 32;
  (void)quor::test::ConvertWaveImage(std::span<const uint8_t>(data, size), bits);
  return 0;
}
