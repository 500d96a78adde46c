// Reads one outside input the ways the program does: as a DLS collection, as
// its program summary, and, when it reads, written back and read again; or
// as a ".mod" instrument-name list. Shared by the corpus tests and the fuzz
// harnesses.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "instruments/DLSFiles.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "platform/Streams.h"

namespace quor::test {

struct TDLSInputResult {
  bool Loaded = false;
  bool Summarized = false;
  bool Rewritten = false;  // written back and read again with as many instruments and waves
  size_t Skipped = 0;      // the damaged parts the load passed over
  std::string Why;         // why the load refused the file
};

// Written to memory, the collection reads back with as many instruments and
// waves.
inline bool RewritesAlike(TDLSClass& c) {
  TMemoryStream out;
  SaveDLS(c, out);
  auto back = LoadDLS(std::span<const uint8_t>(out.Bytes()), false);
  return back && back->Instruments.Count() == c.Instruments.Count() && back->Waves.Count() == c.Waves.Count();
}

inline TDLSInputResult ReadDLSInput(std::span<const uint8_t> bytes) {
  TDLSInputResult result;
  auto summary = LoadDLSSummary(bytes);
  result.Summarized = summary != nullptr;
  auto c = LoadDLS(bytes, false, &result.Why);
  result.Loaded = c != nullptr;
  if (!c) return result;
  result.Skipped = c->Skipped.size();
  // Read from memory the waves name no file to copy from.
  for (TMDLSWave* w : c->Waves) w->DataSize = 0;
  result.Rewritten = RewritesAlike(*c);
  return result;
}

inline size_t ReadNameListInput(std::span<const uint8_t> bytes) {
  auto s = InstrumentNameListFromBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                       "input.mod");
  return static_cast<size_t>(s->Count()) + s->Headings.size();
}

}  // namespace quor::test
