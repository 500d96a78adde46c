/*
 * Turns a pitch and staff step into text, and typed text back into a pitch, both following
 * SeventhStepFormat, which is read afresh at each conversion. Typed text has to pass through
 * ParsePitchName first, because PitchFromName looks only at fixed places: letter, then sign or
 * digit, then digit. PitchFromName also reads and updates the remembered last name, so the order
 * of conversions affects names typed without an octave. A key table, built on first use, supplies
 * the alterations for unsigned names.
 */
#include "song/NoteNames.h"

#include <algorithm>
#include <cstdlib>

namespace quor {

namespace {

constexpr char kSigns[] = {'*', 'b', 0, '#', 'x'};  // alterations -2..+2

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Row 6 + k gets the first k sharps and row 6 - k the first k flats, so the order of both lists
// matters: key 2 is row 8 and raises F and C. Row 6 stays all zero.
TKeyScaleTable MakeKeyScaleTable() {
  TKeyScaleTable t{};
  constexpr int32_t sharps[6] = {3, 0, 4, 1, 5, 2};  // F C G D A E
  constexpr int32_t flats[6] = {6, 2, 5, 1, 4, 0};   // B E A D G C
  for (int32_t k = 1; k <= 6; ++k)
    for (int32_t i = 0; i < k; ++i) {
      t[static_cast<size_t>(6 + k)][static_cast<size_t>(sharps[i])] = 1;
      t[static_cast<size_t>(6 - k)][static_cast<size_t>(flats[i])] = -1;
    }
  return t;
}

TKeyScaleTable& KeyTableStorage() {
  // Built at the first call, so no caller has to run BuildKeyScaleTable beforehand.
  static TKeyScaleTable t = MakeKeyScaleTable();
  return t;
}

// Letter index 0..6 of a (possibly H) letter for the octave guess.
int32_t LetterIndex(char letter) {
  letter = Upper(letter);
  if (letter == 'H') return 6;
  for (int32_t i = 0; i < 7; ++i)
    if (kStepLetters[i] == letter) return i;
  return 0;
}

bool IsSign(char c) { return c == '#' || c == 'x' || c == 'b' || c == '*' || c == '='; }

}  // namespace

int32_t PitchStep(int32_t pitch) {
  const int32_t c = ((pitch % 12) + 12) % 12;
  for (int32_t i = 0; i < 7; ++i)
    if (kStepNaturalClass[static_cast<size_t>(i)] >= c) return i;
  return 6;
}

std::string PitchName(int32_t pitch, int32_t step) {
  if (step < 0 || step > 6 || pitch < 0 || pitch > 127) return {};
  // Measures the distance to the natural step around the octave: pitch 60 on B gives 0 - 11 = -11,
  // then +1, a B sharp.
  auto alterationOn = [&](int32_t s) {
    int32_t a = pitch % 12 - kStepNaturalClass[static_cast<size_t>(s)];
    if (a > 2) a -= 12;
    if (a < -2) a += 12;
    return a;
  };
  int32_t alt = alterationOn(step);
  // Pitch 61 on G comes out as 6, which no sign can write, so it moves to its own step D with -1
  // and becomes "Db5".
  if (alt < -2 || alt > 2) {
    step = PitchStep(pitch);
    alt = alterationOn(step);
  }
  std::string text(1, kStepLetters[step]);
  char sign = kSigns[alt + 2];
  const int32_t format = SeventhStepFormat;
  if (step == 6 && (format == kSeventhGermanic || format == kSeventhMixed)) {
    if (alt >= 0) text[0] = 'H';
    // The Germanic B already holds one flat, so one flat fewer is written: -1 gives a bare "B", -2
    // gives "Bb".
    if (format == kSeventhGermanic && alt < 0) sign = alt == -1 ? 0 : 'b';
  }
  if (sign) text += sign;
  text += std::to_string(WrittenOctave(step, pitch));
  return text;
}

bool ParsePitchName(std::string& text, bool& natural) {
  const int32_t format = SeventhStepFormat;
  char L = 0, S = 0, O = 0;
  natural = false;
  // One more flat or sharp sign: none becomes single, single becomes
  // double; false after a natural sign or a sign of the other kind.
  auto raise = [&](char single, char twice) {
    if (natural || (S != 0 && S != single)) return false;
    S = S == 0 ? single : twice;
    return true;
  };
  auto flat = [&] { return raise('b', '*'); };
  // Characters that match no branch, such as spaces, are skipped. text is assigned only after the
  // loop, so a rejected name stays as typed, though natural may already be set.
  for (char ch : text) {
    const char u = Upper(ch);
    if (u == 'H' && format != kSeventhGermanic && format != kSeventhMixed) return false;
    if (ch == '#' || ch == '+') {
      if (!raise('#', 'x')) return false;
    } else if (ch == '*') {
      if (S || natural) return false;
      S = '*';
    } else if (ch == '-') {
      if (!flat()) return false;
    } else if (ch == 'x') {
      if (S || natural) return false;
      S = 'x';
    } else if (ch >= '0' && ch <= '9') {
      if (O) return false;
      O = ch;
    } else if (ch == '=' || ch == 'N' || ch == 'n') {
      if (S) return false;
      natural = true;
    } else if (u == 'B') {
      if (!L)
        L = 'B';
      else if (!flat())
        return false;
    } else if (u >= 'A' && u <= 'H') {
      if (!L) {
        L = u;
      } else if (L == 'B' && !natural && S != '#' && S != 'x') {
        // The B read as the letter was really a flat typed in front: "bE" becomes "Eb" and "bbE"
        // becomes "E*".
        if (!flat()) return false;
        L = u;
      } else {
        return false;
      }
    }
  }
  if (!L) return false;
  // In the Mixed format a bare B means B flat; a typed natural sign prevents this.
  if (format == kSeventhMixed && L == 'B' && !S && !natural) S = 'b';
  std::string result(1, L);
  if (format == kSeventhGermanic && L == 'B' && S == 'b') S = 0;
  if (S) result += S;
  if (O) result += O;
  text = result;
  return true;
}

int32_t NoteLetterPitchClass(char letter, int32_t& step) {
  const int32_t format = SeventhStepFormat;
  const char u = Upper(letter);
  step = 0;
  if (u == 'H' && (format == kSeventhGermanic || format == kSeventhMixed)) {
    step = 6;
  } else {
    for (int32_t i = 0; i < 7; ++i)
      if (kStepLetters[i] == u) step = i;
  }
  int32_t c = kStepNaturalClass[static_cast<size_t>(step)];
  if (u == 'B' && format == kSeventhGermanic) --c;
  return c;
}

int32_t PitchFromName(int32_t keyRow, bool natural, int32_t& step, const std::string& name) {
  // An empty name gives the C of the remembered octave and leaves step and the memory untouched.
  if (name.empty()) return std::clamp(12 * PreviousPitchName().Octave, 0, 119);
  const char letter = name[0];
  const int32_t c = NoteLetterPitchClass(letter, step);
  char sign = 0;
  int32_t octave = -1;
  if (name.size() > 1) {
    if (name[1] >= '0' && name[1] <= '9')
      octave = name[1] - '0';
    else if (IsSign(name[1]))
      sign = name[1];
  }
  if (octave < 0 && name.size() > 2 && name[2] >= '0' && name[2] <= '9') octave = name[2] - '0';
  TPreviousPitchName& prev = PreviousPitchName();
  if (octave < 0) {
    const int32_t from = LetterIndex(prev.Letter), to = LetterIndex(letter);
    octave = prev.Octave;
    // The octave changes where the letters wrap round within a fourth: after G5 a C means C6, and
    // after C5 a G means G4.
    const bool up = (from == 5 && to <= 1) || (from == 6 && to <= 2) || (from == 4 && to == 0);
    const bool down = (from == 0 && to >= 4) || (from == 1 && to >= 5) || (from == 2 && to == 6);
    if (up) ++octave;
    if (down) --octave;
  }
  octave = std::clamp(octave, 0, 9);
  int32_t p = c + 12 * octave;
  // In the Germanic convention a B alone is already B flat: the key adds nothing to it.
  const bool flatByName = SeventhStepFormat == kSeventhGermanic && Upper(letter) == 'B';
  // A natural overrides both sign and key, and a typed sign replaces the key's alteration instead
  // of adding to it. In row 7 (one sharp) a plain F of octave 5 is 65 + 1 = 66, while '=' leaves
  // it at 65.
  if (!natural) {
    switch (sign) {
      case '#': p = std::min(p + 1, 119); break;
      case 'x': p = std::min(p + 2, 119); break;
      case 'b': p = std::max(p - 1, 0); break;
      case '*': p = std::max(p - 2, 0); break;
      case '=': break;
      default:
        if (!flatByName) p = std::clamp(p + KeyAlteration(keyRow - 6, step), 0, 119);
    }
  }
  p = std::clamp(p, 0, 119);
  prev.Letter = letter;
  prev.Sign = natural ? '=' : sign;
  // This is the written octave, not the pitch's: C flat in octave 6 is pitch 71 and is remembered
  // as 6.
  prev.Octave = octave;
  return p;
}

TPreviousPitchName& PreviousPitchName() {
  static TPreviousPitchName memory;
  return memory;
}

// Assigns in place, so references handed out by KeyScaleTable stay valid.
void BuildKeyScaleTable() { KeyTableStorage() = MakeKeyScaleTable(); }

const TKeyScaleTable& KeyScaleTable() { return KeyTableStorage(); }

int32_t EnharmonicKey(int32_t key) {
  // Twelve keys up or down give the same sounds; steps of twelve in one go,
  // so that any stored value comes out at once.
  const int64_t k = key;
  // Rounds the excess over 6 up to whole twelves: 18 gives 18 - 12 = 6, and 19 gives 19 - 24 = -5.
  // The 64-bit k keeps the sums from overflowing at extreme keys.
  if (k > 6) return static_cast<int32_t>(k - 12 * ((k - 6 + 11) / 12));
  if (k < -6) return static_cast<int32_t>(k + 12 * ((-6 - k + 11) / 12));
  return key;
}

int32_t KeyAlteration(int32_t key, int32_t step) {
  if (step < 0 || step > 6) return 0;
  return KeyTableStorage()[static_cast<size_t>(EnharmonicKey(key) + 6)][static_cast<size_t>(step)];
}

int32_t WrittenOctave(int32_t step, int32_t pitch) {
  int32_t octave = pitch / 12;
  const int32_t c = pitch % 12;
  // Pitch 71 written as C flat counts in octave 6 although 71 / 12 is 5.
  if (step == 0 && (c == 10 || c == 11)) ++octave;
  if (step == 6 && c < 9) --octave;
  return octave;
}

bool SpellingConflict(int32_t pitchA, int32_t stepA, int32_t pitchB, int32_t stepB) {
  if (stepA < 0 || stepA > 6 || stepB < 0 || stepB > 6) return false;
  // C5 with D#5 is one step but three semitones apart, a conflict; C5 with Eb5 is two steps and
  // three semitones, a plain third.
  return WrittenIntervalConflict(WrittenPosition(stepA, pitchA), pitchA, WrittenPosition(stepB, pitchB), pitchB);
}

}  // namespace quor
