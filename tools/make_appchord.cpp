// Writes the program folder's "Appchord.dat" from the readable chord table
// tools/appchords.txt (see its head for the columns), through the chord
// tables' own writer: make_appchord <table> <output file>.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "notation/Chordana.h"

namespace {

// Turns rows of a text table into chords identified by a 12-bit mask of their notes, and writes
// them as one binary file. All rows are parsed first, then every listed chord is added, and only
// then the inversions, so an inversion cannot take a mask that a listed chord needs. A clash
// between listed chords ends the run, and the output file is not opened until all of them are in.
struct TRow {
  std::string Suffix;
  int Root = 0;
  int Bass = quor::kNoChordBass;
  bool Inversions = false;
  std::vector<int> Intervals;
  int Line = 0;
};

// Bit n stands for a note n semitones above lowest, octaves folded together. The added 12 keeps
// negative remainders in range: 0 4 7 over 4 gives 8, 0 and 3, mask 0x109.
uint16_t MaskAbove(const std::vector<int>& intervals, int lowest) {
  uint16_t mask = 0;
  for (int i : intervals) mask = static_cast<uint16_t>(mask | 1 << (((i - lowest) % 12 + 12) % 12));
  return mask;
}

bool AddChord(quor::TAppchordColl& table, uint16_t mask, int root, int bass, const std::string& suffix) {
  auto chord = std::make_unique<quor::TAppchord>();
  chord->Mask = mask;
  chord->Root = static_cast<uint8_t>(root);
  chord->Bass = static_cast<uint8_t>(bass);
  chord->Name = suffix;
  return table.Add(chord);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_appchord <table> <output file>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "make_appchord: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<TRow> rows;
  std::string line;
  // Skipped lines are counted too, so messages give the line's place in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    TRow row;
    std::string bass, inversions;
    row.Line = number;
    if (!(fields >> row.Suffix >> row.Root >> bass >> inversions)) {
      std::fprintf(stderr, "make_appchord: line %d: suffix, root, bass, inversions and intervals expected\n", number);
      return 1;
    }
    // Extraction by >> cannot yield an empty field, so a dot stands for no suffix.
    if (row.Suffix == ".") row.Suffix.clear();
    if (bass != "-") row.Bass = std::stoi(bass);
    row.Inversions = inversions == "yes";
    for (int i; fields >> i;) row.Intervals.push_back(i);
    if (row.Intervals.empty() || row.Intervals[0] != 0 || row.Root < 0 || row.Root > 11) {
      std::fprintf(stderr, "make_appchord: line %d: intervals must start at 0, root 0..11\n", number);
      return 1;
    }
    rows.push_back(row);
  }

  quor::TUserchordColl users;
  quor::TAppchordColl apps;
  for (const TRow& row : rows) {
    if (!AddChord(apps, MaskAbove(row.Intervals, 0), row.Root, row.Bass, row.Suffix)) {
      std::fprintf(stderr, "make_appchord: line %d: the chord's intervals are taken by an earlier line\n", row.Line);
      return 1;
    }
  }
  // An inversion: the same notes over another of them, named by the root
  // above that bass note with the bass as its slash bass.
  for (const TRow& row : rows) {
    if (!row.Inversions) continue;
    for (size_t k = 1; k < row.Intervals.size(); ++k) {
      // For root 0 and intervals 0 4 7, k = 1 gives lowest 4 and root 8 above the bass. A refused
      // add is ignored, as with 0 3 6 9, whose inversions all repeat the first mask.
      const int lowest = row.Intervals[k] % 12;
      AddChord(apps, MaskAbove(row.Intervals, lowest), (row.Root - lowest + 12) % 12, 0, row.Suffix);
    }
  }
  const std::vector<uint8_t> bytes = quor::WriteAppchordBytes(users, apps);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also catches a late write error.
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_appchord: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
