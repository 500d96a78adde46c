// libFuzzer harness for the SoundFont 2 reader and converter: reads the input
// as a bank from memory and from a file, converts it and writes the
// collection to memory (its waves copy their data from that file). Built by
// fuzz/build.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "instruments/SF2Input.h"

namespace {

const std::filesystem::path& ScratchFile() {
  static const std::filesystem::path p =
      std::filesystem::path(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") /
      ("sf2_fuzz." + std::to_string(::getpid()) + ".sf2");
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream f(ScratchFile(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)quor::test::ReadSF2Input(std::span<const uint8_t>(data, size), ScratchFile());
  return 0;
}
