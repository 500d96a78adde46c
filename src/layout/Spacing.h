// Horizontal spacing helpers of a system: the rhythmic weight of a half
// beat and the running accidental state of a part through a bar.
#pragma once
#include <array>
#include <cstdint>

#include "layout/NoAccidental.h"

namespace quor {

struct TNoteRec;

// The weight a half beat gets for a note at rhythmic level c (the reduced
// denominator of its position in the beat) in a bar of denominator d, in a
// system whose finest denominator is m. Defined for every d and m >= 1.
float SpacingWeight(int32_t c, int32_t d, int32_t m);


// Per octave (0..10) and diatonic step (C..B) the alteration in force.
struct TAccidentalState {
  std::array<std::array<int8_t, 7>, 11> Alter{};
  bool Silent = false;  // drum and tablature staves show no accidentals
  // Every octave row takes the key's alterations.
  void Reset(int32_t key, bool silent);
};

// The alteration (-2..2) a note spelled on step with pitch shows against
// the state, which then holds it; kNoAccidental when the state already
// has it, on silent staves, or for an unspelled note (step 255).
int32_t AccidentalFor(int32_t step, int32_t pitch, TAccidentalState& state);

// The accidental count of the chord starting with note (the notes after it
// in its list with the same start); firstShows: whether note itself shows
// an accidental. unitsPerBeat receives the largest note units per beat of
// the chord. The state takes the accidentals of the following notes.
int32_t ChordAccidentalCount(const TNoteRec* note, bool firstShows, int32_t numerator,
                             float& unitsPerBeat, TAccidentalState& state);

// The width a digit staff's key and meter marker takes from its bar's
// start: the key text, alteration and letter when the key is shown, then
// 16 and the digits when a meter is shown (the song fonts at scale 1).
int32_t DigitMarkerWidth(bool keyShown, int32_t key, bool minor, bool meterShown, int32_t numerator,
                         int32_t denominator);

}  // namespace quor
