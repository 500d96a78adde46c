// Reads one outside input the way the import does: as a SoundFont 2 bank,
// converted to a collection and written as a DLS file to memory, which must
// read back. Shared by the corpus test and the fuzz harness.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "DLSInput.h"
#include "instruments/SF2FontReader.h"
#include "platform/EQuor.h"

namespace quor::test {

struct TSF2InputResult {
  bool Read = false;
  bool Converted = false;  // no EQuor from the conversion
  bool Rewritten = false;  // the DLS image reads back with as many instruments and waves
  std::vector<std::string> Skipped;  // what the reader and the conversion passed over
  std::string Why;                   // why the reader refused the bank
};

// The bytes must be the content of file, whose waves the writer copies.
inline TSF2InputResult ReadSF2Input(std::span<const uint8_t> bytes, const std::filesystem::path& file) {
  TSF2InputResult result;
  auto fromMemory = ReadSF2Image(bytes);
  auto s = ReadSF2File(file, &result.Why);
  result.Read = s != nullptr;
  if (!s || !fromMemory) return result;
  std::unique_ptr<TDLSClass> c;
  try {
    c = ConvertSF2ToDLS(*s);
  } catch (const EQuor&) {
    return result;
  }
  result.Converted = true;
  result.Skipped = c->Skipped;
  result.Rewritten = RewritesAlike(*c);
  return result;
}

}  // namespace quor::test
