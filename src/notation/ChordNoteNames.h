// Spelling a pitch class in a key and writing its name in the program's
// naming style of the seventh step: the note names of chord symbols and of
// the chord tools.
#pragma once
#include <cstdint>
#include <string>

namespace quor {

// The degree 0-6 (C..B) a pitch class 0-11 is written on in a key of -6..+6
// (flats negative): the key's own scale step first, then a natural step, then
// the step above lowered (Db, Eb, Ab, Bb in C) or, below the key's dominant,
// the step below raised (F# in C).
int32_t NoteDegreeInKey(int32_t key, int32_t pitchClass);

// The name of a pitch class written on a degree, in the style of
// SeventhStepFormat: "C#", "Eb"; "B"/"Bb" (Anglo), "H"/"B" (Germanic),
// "H"/"Bb" (Mixed).
std::string NoteNameText(int32_t degree, int32_t pitchClass);

}  // namespace quor
