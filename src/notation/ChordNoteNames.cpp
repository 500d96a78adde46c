/*
 * Spells a pitch class as a letter with an accidental. NoteDegreeInKey picks the degree by the
 * scale of the key; NoteNameText then compares the class with that degree's natural to choose the
 * sign, so both must be given the same class.
 */
#include "notation/ChordNoteNames.h"

#include "song/NoteNameStyle.h"
#include "song/NoteNames.h"

namespace quor {

namespace {
constexpr int32_t kNaturalClass[7] = {0, 2, 4, 5, 7, 9, 11};
// The tonic's degree of the keys -6..+6.
constexpr int32_t kTonicDegree[13] = {4, 1, 5, 2, 6, 3, 0, 4, 1, 5, 2, 6, 3};
constexpr char kLetters[] = "CDEFGAB";
}  // namespace

int32_t NoteDegreeInKey(int32_t key, int32_t pitchClass) {
  key = EnharmonicKey(key);
  int32_t scale[7];
  for (int32_t d = 0; d < 7; ++d) scale[d] = kNaturalClass[d] + KeyAlteration(key, d);
  for (int32_t d = 0; d < 7; ++d)
    if (scale[d] == pitchClass) return d;
  for (int32_t d = 0; d < 7; ++d)
    if (kNaturalClass[d] == pitchClass) return d;
  for (int32_t d = 0; d < 7; ++d) {
    if (scale[d] <= pitchClass) continue;
    // The distance from the tonic as a remainder 0..6: 4 is the dominant,
    // whose lower neighbour is raised instead.
    const int32_t fromTonic = ((d - kTonicDegree[key + 6]) % 7 + 7) % 7;
    // C sharp (1) in G: the first higher scale step is D, four steps above the tonic, so C is
    // raised. In C the same class gives D flat.
    return fromTonic == 4 ? d - 1 : d;
  }
  return 0;
}

std::string NoteNameText(int32_t degree, int32_t pitchClass) {
  if (degree < 0 || degree > 6) degree = 0;
  const int32_t natural = kNaturalClass[degree];
  const char* accidental = pitchClass > natural ? "#" : pitchClass < natural ? "b" : "";
  const std::string letter(1, kLetters[degree]);
  if (degree == 6) {
    if (SeventhStepFormat == 1) return *accidental == 'b' ? "B" : "H";
    if (SeventhStepFormat == 2 && *accidental == 0) return "H";
  }
  return letter + accidental;
}

}  // namespace quor
