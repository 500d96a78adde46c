// Turns a MIDI byte stream into packed short messages and SysEx pieces:
// running status, real-time bytes in the middle of other messages, SysEx
// cut into pieces of at most 128 bytes. Timing clock ($F8) and active
// sensing ($FE) are dropped here, for every backend. Bounded: it keeps one
// piece and never allocates.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/midi/MidiPort.h"

namespace quor {

class TMidiByteParser {
 public:
  explicit TMidiByteParser(IMidiInputSink& sink) : sink_(sink) {}
  void Feed(const uint8_t* bytes, size_t count);
  void Feed(uint8_t byte);

 private:
  void EndSysex();

  IMidiInputSink& sink_;
  uint8_t status_ = 0;   // running status, or the pending system common status
  uint8_t need_ = 0;     // data bytes the status takes
  uint8_t have_ = 0;
  uint8_t data_[2] = {};
  bool inSysex_ = false;
  int32_t fill_ = 0;
  uint8_t piece_[kSysexPieceBytes] = {};
};

}  // namespace quor
