// Note names in the three seventh-step conventions: writing, typing and
// reading them back as pitches (octave guesses, key signatures), and the
// key alteration table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "song/NoteNames.h"
#include "song/SongModel.h"

namespace quor {
namespace {

class NoteNames : public ::testing::Test {
 protected:
  NoteNames() { StartSongModel(); }
  ~NoteNames() override { StartSongModel(); }
  // The pitch of a typed name, or -1 when it does not parse.
  static int32_t Typed(std::string text, int32_t keyRow = 6) {
    bool natural = false;
    if (!ParsePitchName(text, natural)) return -1;
    int32_t step = 0;
    return PitchFromName(keyRow, natural, step, text);
  }
  static std::string Normalised(std::string text) {
    bool natural = false;
    return ParsePitchName(text, natural) ? text : "(error)";
  }
};

TEST_F(NoteNames, NamesInTheThreeFormats) {
  struct Row {
    int32_t Pitch, Step;
    const char* Names[3];
  } rows[] = {
      {61, 1, {"Db5", "Db5", "Db5"}},
      {61, 0, {"C#5", "C#5", "C#5"}},
      {70, 6, {"Bb5", "B5", "Bb5"}},
      {69, 6, {"B*5", "Bb5", "B*5"}},
      {71, 6, {"B5", "H5", "H5"}},
      {60, 6, {"B#4", "H#4", "H#4"}},    // the written octave, so that it reads back as 60
      {71, 0, {"Cb6", "Cb6", "Cb6"}},
      {120, 0, {"C10", "C10", "C10"}},
      {0, 6, {"B#-1", "H#-1", "H#-1"}},
      {66, 0, {"Gb5", "Gb5", "Gb5"}},    // not writable on C: named on its own step
      {64, 7, {"", "", ""}},
  };
  for (int format = 0; format < 3; ++format) {
    SeventhStepFormat = format;
    for (const Row& r : rows) EXPECT_EQ(PitchName(r.Pitch, r.Step), r.Names[format]) << r.Pitch << " " << format;
  }
}

TEST_F(NoteNames, TypedNames) {
  struct Row {
    int Format;
    const char* Typed;
    const char* Normalised;
    int32_t Pitch;
  } rows[] = {
      {0, "h4", "(error)", -1},  {0, "bE5", "Eb5", 63},   {0, "c##5", "Cx5", 62}, {0, "c#-5", "(error)", -1},
      {0, "C--5", "C*5", 58},    {0, "d+3", "D#3", 39},   {0, "e55", "(error)", -1}, {0, "#", "(error)", -1},
      {1, "Bb5", "B5", 70},      {1, "B5", "B5", 70},     {1, "H5", "H5", 71},
      {2, "B5", "Bb5", 70},      {2, "H5", "H5", 71},     {2, "b*5", "B*5", 69},
  };
  for (const Row& r : rows) {
    SeventhStepFormat = r.Format;
    EXPECT_EQ(Normalised(r.Typed), r.Normalised) << r.Typed << " " << r.Format;
    EXPECT_EQ(Typed(r.Typed), r.Pitch) << r.Typed << " " << r.Format;
  }
}

TEST_F(NoteNames, OctavesAreGuessedFromThePreviousName) {
  SeventhStepFormat = 0;
  struct Row {
    const char* Previous;
    const char* Typed;
    int32_t Pitch;
  } rows[] = {{"C5", "A", 57}, {"B4", "D", 62}, {"F5", "C", 60}, {"G9", "C", 108}, {"C0", "B", 11}};
  for (const Row& r : rows) {
    Typed(r.Previous);
    EXPECT_EQ(Typed(r.Typed), r.Pitch) << r.Previous << " " << r.Typed;
  }
  // The start of the song model forgets the previous name: B5.
  Typed("C2");
  StartSongModel();
  EXPECT_EQ(Typed("D"), 74);
}

TEST_F(NoteNames, KeySignaturesAlterUnsignedNames) {
  SeventhStepFormat = 0;
  const int32_t threeFlats = 6 - 3;
  EXPECT_EQ(Typed("E5", threeFlats), 63);
  EXPECT_EQ(Typed("E=5", threeFlats), 64);
  int32_t step = 0;
  EXPECT_EQ(PitchFromName(threeFlats, true, step, "E5"), 64);
  EXPECT_EQ(step, 2);
  EXPECT_EQ(Typed("F#5", 6 + 2), 66);
  // A row past the table is read as its enharmonic key (-7 as +5).
  EXPECT_EQ(Typed("A5", 6 - 7), 70);
  // In the Germanic convention a B alone is B flat already, in F major too.
  SeventhStepFormat = 1;
  EXPECT_EQ(Typed("B5", 6 - 1), 70);
}

TEST_F(NoteNames, KeyTableAndEnharmonicKeys) {
  const TKeyScaleTable& t = KeyScaleTable();
  EXPECT_EQ(t[6], (std::array<int32_t, 7>{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t[6 + 3], (std::array<int32_t, 7>{1, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(t[6 - 3], (std::array<int32_t, 7>{0, 0, -1, 0, 0, -1, -1}));
  EXPECT_EQ(t[12], (std::array<int32_t, 7>{1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(t[0], (std::array<int32_t, 7>{-1, -1, -1, 0, -1, -1, -1}));
  const int32_t keys[][2] = {{7, -5}, {-7, 5}, {6, 6}, {-6, -6}, {13, 1}, {INT32_MAX, -5}, {INT32_MIN, 4}};
  for (auto [key, enharmonic] : keys) EXPECT_EQ(EnharmonicKey(key), enharmonic) << key;
}

// Every pitch written on every step within two accidentals reads back as
// itself (names of written octave 10 or -1 cannot be typed). In the
// Germanic convention a typed "Bb" is B flat, so B double flat is not
// read back.
TEST_F(NoteNames, EveryNameReadsBackAsItsPitch) {
  std::ostringstream table;
  table << "pitch\tstep\tformat\tname\n";
  for (int format = 0; format < 3; ++format) {
    SeventhStepFormat = format;
    for (int32_t pitch = 0; pitch <= 119; ++pitch)
      for (int32_t step = 0; step < 7; ++step) {
        int32_t alt = pitch % 12 - kStepNaturalClass[static_cast<size_t>(step)];
        if (alt > 6) alt -= 12;
        if (alt < -6) alt += 12;
        if (alt < -2 || alt > 2) continue;
        const std::string name = PitchName(pitch, step);
        table << pitch << '\t' << step << '\t' << format << '\t' << name << '\n';
        const int32_t octave = WrittenOctave(step, pitch);
        if (octave < 0 || octave > 9) continue;
        if (format == 1 && step == 6 && alt == -2) continue;
        EXPECT_EQ(Typed(name), pitch) << name << " format " << format;
      }
  }
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS"); dir && *dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(std::filesystem::path(dir) / "note-names.tsv") << table.str();
  }
}

}  // namespace
}  // namespace quor
