// Note names: the text form of a pitch spelled on a staff step, in the
// three conventions for the seventh step (B or H), typed names parsed and
// turned into pitches, the key signatures' alterations, the octave a
// written note belongs to and the interval test of the spelling.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "song/NoteNameStyle.h"

namespace quor {

// Pitch classes of the natural steps C D E F G A B.
inline constexpr std::array<int32_t, 7> kStepNaturalClass = {0, 2, 4, 5, 7, 9, 11};
inline constexpr char kStepLetters[] = "CDEFGAB";

// The values of the seventh-step convention (SeventhStepFormat).
enum : int32_t { kSeventhAnglo = 0, kSeventhGermanic = 1, kSeventhMixed = 2 };

// The first step whose natural pitch class is not below the pitch's (a
// black key gets the step above).
int32_t PitchStep(int32_t pitch);
// The name of a pitch written on a step: letter, sign ("*" "b" "#" "x", none
// for a natural) and written octave, such as "C5", "F#3", "Bb2", "B#4". Empty
// for a step above 6. A step the pitch cannot be written on within two
// accidentals names the pitch on its own step (PitchStep).
std::string PitchName(int32_t pitch, int32_t step);
// Checks a typed name and normalises it to letter, sign (left out for
// none) and octave digit (left out when none was typed); natural is set by a
// typed natural sign. False for a name that cannot be read.
bool ParsePitchName(std::string& text, bool& natural);
// The natural pitch class of a letter (H is B in formats 1 and 2; in format
// 1 a B alone is B flat). Any other character is C.
int32_t NoteLetterPitchClass(char letter, int32_t& step);
// The pitch (0..119) of a normalised name in the key of row keyRow (key + 6):
// an untyped octave is guessed from the previous name, an unsigned step
// takes the key's alteration unless natural is set. Remembers the name.
int32_t PitchFromName(int32_t keyRow, bool natural, int32_t& step, const std::string& name);

// The last converted name: letter, sign (0 none, '=' natural) and octave.
struct TPreviousPitchName {
  char Letter = 'B';
  char Sign = 0;
  int32_t Octave = 5;
};
TPreviousPitchName& PreviousPitchName();

// The alterations (-1, 0, +1) of the steps C..B in each key of -6..+6
// flats/sharps (row = key + 6).
using TKeyScaleTable = std::array<std::array<int32_t, 7>, 13>;
void BuildKeyScaleTable();
const TKeyScaleTable& KeyScaleTable();
// A key outside -6..+6 as its enharmonic key within it (+7 is -5, -7 is +5).
int32_t EnharmonicKey(int32_t key);
// The alteration of a step in a key (any key; see EnharmonicKey).
int32_t KeyAlteration(int32_t key, int32_t step);

// The octave a note written on a step belongs to: a C flat belongs to the
// octave above its pitch's, a B sharp to the one below.
int32_t WrittenOctave(int32_t step, int32_t pitch);
// Whether two spelled pitches form an interval other than the ones their
// steps stand for (a unison of two pitches, a second of 0 or more than 2
// semitones, ...). False when either step is unspelled (255).
bool SpellingConflict(int32_t pitchA, int32_t stepA, int32_t pitchB, int32_t stepB);
// The same for two written positions (step + 7 x written octave) and their
// pitches, for loops that compare one note with many.
inline bool WrittenIntervalConflict(int32_t positionA, int32_t pitchA, int32_t positionB, int32_t pitchB) {
  const int32_t d = (positionA > positionB ? positionA - positionB : positionB - positionA) % 7;
  const int32_t s = (pitchA > pitchB ? pitchA - pitchB : pitchB - pitchA) % 12;
  switch (d) {
    case 0: return s != 0;
    case 1: return s == 0 || s > 2;
    case 2: return s < 3 || s > 4;
    case 3: return s != 5;
    case 4: return s != 7;
    case 5: return s < 8 || s > 9;
    default: return s < 10;
  }
}
inline int32_t WrittenPosition(int32_t step, int32_t pitch) { return step + 7 * WrittenOctave(step, pitch); }

}  // namespace quor
