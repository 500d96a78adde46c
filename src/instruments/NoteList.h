// Timed channel messages for offline rendering: read from a note list (one
// message a line: "<ms> <status hex> <data1> <data2>") or taken from a
// Standard MIDI File's channel events through its tempo map.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

class TMidiFileContainer;

struct TTimedMessage {
  double Ms = 0;
  uint32_t Message = 0;  // status in bits 0-7, data 1 in 8-15, data 2 in 16-23
};

// Times above an hour are refused, so a list cannot ask for an endless render.
inline constexpr double kMaxNoteListMs = 3600.0 * 1000.0;

// Blank lines and lines starting with '#' are skipped. False with a
// one-line error naming the line for anything else that is not a message:
// a time outside 0..one hour, a status outside 0x80..0xEF, data above 127.
bool ParseNoteList(std::string_view text, std::vector<TTimedMessage>& messages, std::string& error);
// Every channel event of the file, timed through its tempo items; sorted by
// time (stable). False when an event lies past one hour.
bool MidiFileMessages(const TMidiFileContainer& file, std::vector<TTimedMessage>& messages, std::string& error);

}  // namespace quor
