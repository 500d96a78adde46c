// Hexadecimal byte patterns for MIDI messages, one character per nibble, the
// high nibble of each byte first. Digits and capital A-F are literal; every
// other character is a wildcard. The one rule for the remote-control map, the
// MIDI thru filter and the MIDI file import.
#pragma once
#include <cstdint>
#include <string_view>

namespace quor {

// The nibble a pattern character stands for, or -1 for a wildcard.
inline int HexPatternNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when the message's first nibbles match the pattern; False when the
// pattern is longer than the message. An empty pattern matches every message.
bool MatchHexPattern(std::string_view pattern, int32_t length, const uint8_t* bytes);

}  // namespace quor
