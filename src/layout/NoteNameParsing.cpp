/*
 * Takes a root name off the front of chord text and turns such a name into a scale degree, an
 * accidental and a pitch class. Both parsers read SeventhStepFormat, so H and B keep one meaning
 * between them; only ParseChordRoot folds case, so its result suits ParseNoteName where raw
 * lower-case text does not.
 */
#include "layout/NoteNameParsing.h"

#include "song/NoteNameStyle.h"

namespace quor {

namespace {
constexpr int32_t kNaturalClass[7] = {0, 2, 4, 5, 7, 9, 11};
int32_t DegreeOfLetter(char c) {
  switch (c) {
    case 'C': return 0;
    case 'D': return 1;
    case 'E': return 2;
    case 'F': return 3;
    case 'G': return 4;
    case 'A': return 5;
    case 'B': return 6;
    default: return 0;
  }
}
}  // namespace

std::string ParseChordRoot(std::string_view text, int32_t& position, int32_t& count) {
  if (position < 1 || static_cast<size_t>(position) > text.size()) return {};
  char c = text[static_cast<size_t>(position) - 1];
  char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  bool letter = (up >= 'A' && up <= 'G') || (up == 'H' && SeventhStepFormat != 0);
  if (!letter) return {};
  std::string root(1, up);
  // The 1-based position, used as a 0-based index, already points one past the letter; this test
  // stops a root that ends the text from reading beyond it.
  if (static_cast<size_t>(position) < text.size()) {
    char n = text[static_cast<size_t>(position)];
    if (n == '#' || n == 'b') root += n;
  }
  position += static_cast<int32_t>(root.size());
  count += static_cast<int32_t>(root.size());
  return root;
}

void ParseNoteName(std::string_view text, int32_t& degree, int32_t& accidental, int32_t& pitchClass) {
  char first = text.empty() ? 'C' : text[0];
  bool german = SeventhStepFormat != 0;
  if (german && first == 'H') {
    degree = 6;
    accidental = 0;
  } else if (german && first == 'B') {
    degree = 6;
    accidental = -1;  // German B is B flat
  } else {
    degree = DegreeOfLetter(first);
    accidental = 0;
  }
  if (text.size() > 1) {
    if (text[1] == '#') {
      // In the German style the sharp cancels the flat B already carries: "B#" gives 11 + 0 = 11,
      // while "H#" gives 12.
      accidental = (german && first == 'B') ? 0 : 1;
    } else if (text[1] == 'b') {
      accidental = -1;
    }
  }
  pitchClass = kNaturalClass[degree] + accidental;
}

int32_t NoteNamePitchClass(std::string_view text) {
  int32_t degree = 0, accidental = 0, pitchClass = 0;
  ParseNoteName(text, degree, accidental, pitchClass);
  return pitchClass;
}

}  // namespace quor
