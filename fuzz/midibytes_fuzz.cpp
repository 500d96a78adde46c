// libFuzzer harness for the MIDI input byte parser every backend feeds:
// whatever arrives, messages stay whole and SysEx pieces within 128 bytes.
// Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/midi/MidiParser.h"

namespace {

struct TCheckingSink : quor::IMidiInputSink {
  void MidiShort(uint32_t m) override {
    if ((m & 0x80) == 0 || (m >> 24) != 0 || (m & 0xFF) == 0xF8 || (m & 0xFF) == 0xFE) std::abort();
  }
  void MidiSysexPiece(const uint8_t*, int32_t count) override {
    if (count <= 0 || count > quor::kSysexPieceBytes) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCheckingSink sink;
  quor::TMidiByteParser parser(sink);
  // The first byte splits the input into two feeds, as events split a stream.
  const size_t cut = size ? data[0] % (size + 1) : 0;
  parser.Feed(data, cut);
  parser.Feed(data + cut, size - cut);
  return 0;
}
