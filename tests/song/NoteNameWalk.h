// Reads bytes as a typed note name in each seventh-step convention, the way
// the note entry does: parse, then the pitch in a key. Shared by the fuzz
// harness and the corpus test.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "song/NoteNames.h"

namespace quor::test {

// How many of the three conventions read the name; false when a read
// name breaks a rule (a normalised text over three characters, a pitch
// outside 0..119 or a step outside 0..6).
inline bool ReadTypedNoteName(std::string_view bytes, int& parsed) {
  parsed = 0;
  const int32_t format = SeventhStepFormat;
  bool sound = true;
  for (int32_t f = 0; f < 3; ++f) {
    SeventhStepFormat = f;
    std::string text(bytes);
    bool natural = false;
    if (!ParsePitchName(text, natural)) continue;
    ++parsed;
    int32_t step = -1;
    const int32_t keyRow = static_cast<int32_t>(bytes.size() % 15) - 1;  // rows past the table too
    const int32_t pitch = PitchFromName(keyRow, natural, step, text);
    sound &= text.size() <= 3 && pitch >= 0 && pitch <= 119 && step >= 0 && step <= 6;
    sound &= PitchName(pitch, step).size() <= 5;
  }
  SeventhStepFormat = format;
  return sound;
}

}  // namespace quor::test
