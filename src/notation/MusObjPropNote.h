// Positions of the note pages as the user reads and types them.
#pragma once
#include <cstdint>
#include <string>

namespace quor {

class Museq_A;

// Reads "bar:beat:tick"; missing or empty fields read as bar 1, beat 1,
// tick 0. False when a field is not a whole number (or more than three
// fields are given).
bool ParseBarBeatTick(const std::string& text, int32_t& bar, int32_t& beat, int32_t& tick);
// An absolute tick as "bar:beat:tick" (bar and beat counted from 1); past
// the song's end the last bar's meter goes on.
std::string BarBeatTickText(const Museq_A& song, int64_t absTick);

}  // namespace quor
