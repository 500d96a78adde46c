// The GS/XG NRPN numbers the song's part-parameter and drum-parameter events
// stand for, looked up by NRPN number or read by position.
#pragma once
#include <cstdint>

namespace quor {

// Part parameters (NRPN MSB 1): vibrato rate, depth, delay, filter cutoff,
// resonance, attack, decay, release time.
constexpr uint8_t kNrpnPartParamLsb[8] = {0x08, 0x09, 0x0A, 0x20, 0x21, 0x63, 0x64, 0x66};
// Drum-instrument parameters (the NRPN LSB is the key): pitch coarse, level,
// pan, reverb, chorus, variation send, filter cutoff, resonance, attack,
// decay, pitch fine.
constexpr uint8_t kNrpnDrumParamMsb[11] = {0x18, 0x1A, 0x1C, 0x1D, 0x1E, 0x1F,
                                           0x14, 0x15, 0x16, 0x17, 0x19};

// True when msb is 1 and lsb is a part parameter; index is its position 0-7.
bool NrpnPartParamIndex(int32_t msb, int32_t lsb, int32_t& index);
// True when msb is a drum parameter; index is its position 0-10.
bool NrpnDrumParamIndex(int32_t msb, int32_t& index);

// The flags byte of a clef-change record: bit 8 set means the record gets no
// clef graphic and is freed by the layout.
inline void SetClefRecBit(uint8_t& flags, uint8_t bit, bool on) {
  flags = on ? static_cast<uint8_t>(flags | bit) : static_cast<uint8_t>(flags & ~bit);
}
inline void SetClefRecBit1(uint8_t& flags, bool on) { SetClefRecBit(flags, 1, on); }
inline void SetClefRecBit4(uint8_t& flags, bool on) { SetClefRecBit(flags, 4, on); }
inline void SetClefRecBit8(uint8_t& flags, bool on) { SetClefRecBit(flags, 8, on); }
inline bool ClefRecBit4(uint8_t flags) { return (flags & 4) != 0; }
inline bool ClefRecBit8(uint8_t flags) { return (flags & 8) != 0; }

}  // namespace quor
