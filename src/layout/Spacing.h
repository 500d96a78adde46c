// Horizontal spacing helpers of a system: the rhythmic weight of a half
// beat and the running accidental state of a part through a bar.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// ChordAccidentalCount for every note of a long run of notes at one start
// (a huge chord, or copies piled up by a damaged file), each answered from
// the state of the moment without walking the rest of the run again, with
// the same result and the same effect on the state.
class TRunAccidentals {
 public:
  // Runs shorter than this are left to ChordAccidentalCount.
  static constexpr size_t kLongRun = 32;
  // Takes the run of the notes from first on that start with first; holds
  // it when it is long and every note has a denominator (Size() is 0
  // otherwise). Answers the note after the run. silent: the state's.
  const TNoteRec* Build(const TNoteRec* first, int32_t numerator, bool silent);
  size_t Size() const { return items_.size(); }
  // ChordAccidentalCount for note i of the run.
  int32_t Count(size_t i, bool firstShows, float& unitsPerBeat, TAccidentalState& state) const;

 private:
  struct TItem {
    int16_t Cell = -1;     // octave x 7 + step; -1: takes no part in the state
    int8_t Alter = 0;
    bool Grace = false;
    bool Changes = false;  // differs from the last note before it in its cell
    float Units = 0;
  };
  std::vector<TItem> items_;
  // From note i to the end of the run: graces, graces and other notes that
  // change their cell, the largest units per beat of the others (-1: none).
  std::vector<int32_t> graces_, graceChanges_, plainChanges_;
  std::vector<float> units_;
  std::vector<int16_t> cells_;                  // the cells the run uses
  std::vector<std::vector<uint32_t>> touches_;  // per cell of cells_, the notes in order
};

// The width a digit staff's key and meter marker takes from its bar's
// start: the key text, alteration and letter when the key is shown, then
// 16 and the digits when a meter is shown (the song fonts at scale 1).
int32_t DigitMarkerWidth(bool keyShown, int32_t key, bool minor, bool meterShown, int32_t numerator,
                         int32_t denominator);

}  // namespace quor
