#include "platform/midi/MidiParser.h"

namespace quor {

int32_t MidiShortLength(uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;  // $Cx and $Dx take one data byte
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 2;
    case 0xF2:
      return 3;
    default:
      return 1;
  }
}

void TMidiByteParser::Feed(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) Feed(bytes[i]);
}

void TMidiByteParser::EndSysex() {
  if (fill_ > 0) sink_.MidiSysexPiece(piece_, fill_);
  fill_ = 0;
  inSysex_ = false;
}

void TMidiByteParser::Feed(uint8_t b) {
  if (b >= 0xF8) {  // real time: may come anywhere and changes nothing else
    if (b != 0xF8 && b != 0xFE) sink_.MidiShort(b);
    return;
  }
  if (b == 0xF0) {
    EndSysex();  // an unterminated one ends here
    status_ = 0;
    inSysex_ = true;
    piece_[fill_++] = b;
    return;
  }
  if (b == 0xF7) {
    if (!inSysex_) return;
    piece_[fill_++] = b;
    EndSysex();
    return;
  }
  if (b & 0x80) {
    EndSysex();
    have_ = 0;
    const int32_t len = MidiShortLength(b);
    if (len == 1) {  // tune request, undefined $F4/$F5
      status_ = 0;
      sink_.MidiShort(b);
      return;
    }
    status_ = b;
    need_ = static_cast<uint8_t>(len - 1);
    return;
  }
  if (inSysex_) {
    piece_[fill_++] = b;
    if (fill_ == kSysexPieceBytes) {
      sink_.MidiSysexPiece(piece_, fill_);
      fill_ = 0;
    }
    return;
  }
  if (status_ == 0) return;  // data without a status
  data_[have_++] = b;
  if (have_ < need_) return;
  sink_.MidiShort(uint32_t(status_) | uint32_t(data_[0]) << 8 | (need_ > 1 ? uint32_t(data_[1]) << 16 : 0));
  have_ = 0;
  if (status_ >= 0xF0) status_ = 0;  // system common messages set no running status
}

}  // namespace quor
