// libFuzzer harness for the Standard MIDI File reader: every input must be
// read whole, read up to a cut, or refused. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "files/MidiFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto c = quor::ReadMidiImage(std::span<const uint8_t>(data, size));
  if (!c) return 0;
  if (c->Count() < 1 || c->Warnings.CutOffset > static_cast<int64_t>(size)) std::abort();
  int32_t high, low;
  for (int i = 0; i < c->Count(); ++i) {
    const quor::TMidiChanContainer& ch = *c->Channel(i);
    ch.NoteRange(high, low);
    bool registered;
    int32_t a, b;
    if (ch.Events.Count() > 0) ch.FindParameterNumber(registered, a, b, ch.Events.Count() - 1);
  }
  (void)c->FirstEventTick();
  (void)c->Warnings.Lines();
  return 0;
}
