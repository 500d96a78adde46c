// Chord-symbol roots and their pitch classes in the three naming styles.
#include <gtest/gtest.h>

#include "layout/NoteNameParsing.h"
#include "song/NoteNameStyle.h"

namespace quor {
namespace {

// Holds SeventhStepFormat at one value for a scope. The old value is read into saved before the
// constructor body overwrites the global, and the destructor writes it back, so one row's style
// does not reach the next.
struct TStyle {
  explicit TStyle(int32_t s) : saved(SeventhStepFormat) { SeventhStepFormat = s; }
  ~TStyle() { SeventhStepFormat = saved; }
  int32_t saved;
};

// Positions count from 1: position 3 of "C/G" reads the G, while 2 in "C" and 0 in "C#" lie
// outside the text and give an empty root with nothing consumed.
TEST(NoteNameParsing, ChordRoots) {
  struct {
    int32_t style;
    const char* text;
    int32_t position;
    const char* root;
    int32_t advance;
  } rows[] = {
      {1, "f#m7", 1, "F#", 2},   {0, "f#m7", 1, "F#", 2}, {1, "Xmaj7", 1, "", 0}, {1, "Hm", 1, "H", 1},
      {0, "Hm", 1, "", 0},       {1, "B7", 1, "B", 1},    {1, "hbm", 1, "HB", 0}, {0, "Ebm", 1, "Eb", 2},
      {0, "EBm", 1, "E", 1},     {0, "C/G", 3, "G", 1},   {0, "C", 2, "", 0},     {0, "C#", 0, "", 0},
  };
  for (const auto& r : rows) {
    TStyle style(r.style);
    // The count starts at 10 rather than 0 to show that the parser adds to it: "f#m7" leaves pos
    // at 3 and count at 12.
    int32_t pos = r.position, count = 10;
    std::string root = ParseChordRoot(r.text, pos, count);
    std::string want = r.root;
    if (want == "HB") want = "Hb";  // "b" after the letter is a flat sign
    EXPECT_EQ(root, want) << r.text << " style " << r.style;
    EXPECT_EQ(pos, r.position + static_cast<int32_t>(want.size())) << r.text;
    EXPECT_EQ(count, 10 + static_cast<int32_t>(want.size())) << r.text;
  }
}

// The pitch class is the natural step plus the accidental, without wrapping into 0 to 11: in style
// 0, Cb is 0 - 1 = -1 and B# is 11 + 1 = 12. In styles 1 and 2 a plain B already carries the flat,
// so B# in style 1 comes back to 11.
TEST(NoteNameParsing, PitchClassesAreNotReduced) {
  struct {
    int32_t style;
    const char* name;
    int32_t degree, accidental, pitchClass;
  } rows[] = {
      {0, "C", 0, 0, 0},   {0, "Cb", 0, -1, -1}, {0, "B#", 6, 1, 12}, {0, "B", 6, 0, 11}, {0, "Bb", 6, -1, 10},
      {1, "H", 6, 0, 11},  {1, "B", 6, -1, 10},  {1, "B#", 6, 0, 11}, {1, "Hb", 6, -1, 10}, {2, "B", 6, -1, 10},
      {2, "Bb", 6, -1, 10}, {1, "F#", 3, 1, 6},  {1, "Ab", 5, -1, 8},
  };
  for (const auto& r : rows) {
    TStyle style(r.style);
    // No row expects -9, so an output the parser leaves unwritten fails the comparison.
    int32_t d = -9, a = -9, pc = -9;
    ParseNoteName(r.name, d, a, pc);
    EXPECT_EQ(d, r.degree) << r.name << " style " << r.style;
    EXPECT_EQ(a, r.accidental) << r.name << " style " << r.style;
    EXPECT_EQ(pc, r.pitchClass) << r.name << " style " << r.style;
    // This call gets no style argument but must give the same answer, so it has to run while the
    // row's TStyle is still alive.
    EXPECT_EQ(NoteNamePitchClass(r.name), r.pitchClass);
  }
}

}  // namespace
}  // namespace quor
