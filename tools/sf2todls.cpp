// sf2todls in.sf2 out.dls: converts a SoundFont 2 bank into a DLS collection
// whose waves carry the bank's samples. The build makes the default General
// MIDI collection with it. Exit status 0, or 1 with a one-line error.
#include <cstdio>
#include <exception>

#include "instruments/DLSFiles.h"
#include "instruments/SF2FontReader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sf2todls in.sf2 out.dls\n");
    return 2;
  }
  try {
    auto bank = quor::ReadSF2File(argv[1]);
    if (!bank) {
      std::fprintf(stderr, "sf2todls: %s is not a readable SoundFont 2 bank\n", argv[1]);
      return 1;
    }
    auto collection = quor::ConvertSF2ToDLS(*bank);
    quor::SaveDLSFile(*collection, argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sf2todls: %s\n", e.what());
    return 1;
  }
  return 0;
}
