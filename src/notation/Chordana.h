// Chord recognition: naming a set of sounding pitches as a chord symbol
// (root, suffix and an optional slash bass, such as "Cm7/Eb") from two
// tables kept in "Appchord.dat": the application chords, found by the
// interval classes above the lowest note, and the user's learned chords,
// found by the exact distances of the notes from the lowest note.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/MySortedObjectList.h"

namespace quor {

// MIDI pitches 0..127 as 128 bits: pitch p is bit p mod 32 of word p div 32.
struct TChordNoteSet {
  std::array<uint32_t, 4> Words{};
  void Include(int32_t pitch) {
    if (pitch >= 0 && pitch < 128) Words[static_cast<size_t>(pitch >> 5)] |= 1u << (pitch & 31);
  }
  void Exclude(int32_t pitch) {
    if (pitch >= 0 && pitch < 128) Words[static_cast<size_t>(pitch >> 5)] &= ~(1u << (pitch & 31));
  }
  bool Contains(int32_t pitch) const {
    return pitch >= 0 && pitch < 128 && (Words[static_cast<size_t>(pitch >> 5)] >> (pitch & 31) & 1) != 0;
  }
  bool Empty() const { return (Words[0] | Words[1] | Words[2] | Words[3]) == 0; }
  // The members of other taken out.
  void Remove(const TChordNoteSet& other) {
    for (size_t i = 0; i < 4; ++i) Words[i] &= ~other.Words[i];
  }
  bool operator==(const TChordNoteSet&) const = default;
};

// A set of the given pitches.
TChordNoteSet MakeChordNoteSet(std::initializer_list<int32_t> pitches);

// The members in ascending order; their number. The buffer holds every
// pitch a set can have.
using TPitchList = std::array<uint8_t, 128>;
int32_t PitchSetToList(const TChordNoteSet& set, TPitchList& buffer);
// Bit 0 plus bit (p - L) mod 12 for every other member p above the lowest L;
// bassClass = L mod 12. An empty set gives 0 and leaves bassClass alone.
uint16_t PitchSetIntervalMask(const TChordNoteSet& set, int32_t& bassClass);
// pattern = the offsets p - L of all members (the first 0); bassClass =
// L mod 12; answers L div 12. An empty set gives an empty pattern and 0.
int32_t PitchSetRelativeNotes(const TChordNoteSet& set, int32_t& bassClass, std::vector<uint8_t>& pattern);

// No named bass.
constexpr uint8_t kNoChordBass = 255;

struct TAppchord {
  uint16_t Mask = 1;  // bit i: a note i semitones (mod 12) above the lowest
  uint8_t Root = 0;   // relative to the lowest note
  uint8_t Bass = kNoChordBass;
  std::string Name;   // the suffix after the root letter
};

struct TUserChord {
  std::vector<uint8_t> Pattern;  // offsets above the lowest note, ascending, first 0
  uint8_t Root = 0;
  uint8_t Bass = kNoChordBass;
  std::string Name;
};

class TAppchordColl : public TMySortedObjectList<TAppchord, int32_t> {
 public:
  int Compare(const int32_t& a, const int32_t& b) const override { return (a > b) - (a < b); }
  int32_t KeyOf(const TAppchord& c) const override { return c.Mask; }
};

// Ordered by the offsets byte by byte; a pattern that is a prefix of another
// sorts first.
class TUserchordColl : public TMySortedObjectList<TUserChord, std::span<const uint8_t>> {
 public:
  int Compare(const std::span<const uint8_t>& a, const std::span<const uint8_t>& b) const override;
  std::span<const uint8_t> KeyOf(const TUserChord& c) const override { return c.Pattern; }
};

// The file name of the tables in the data folder.
inline constexpr const char* kAppchordFileName = "Appchord.dat";

class TChordCreator {
 public:
  // The tables of DataDir()/"Appchord.dat".
  TChordCreator();
  // The tables of file (tools and tests).
  explicit TChordCreator(std::filesystem::path file);
  // Writes the file back when a chord was learned or deleted.
  ~TChordCreator();
  TChordCreator(const TChordCreator&) = delete;
  TChordCreator& operator=(const TChordCreator&) = delete;

  TUserchordColl UserChords;
  TAppchordColl AppChords;
  bool Modified = false;

  // The chord's name in the key (-6..+6): a user chord first, then an
  // application chord; false with "?" when neither knows it.
  bool ChordName(const TChordNoteSet& set, int32_t key, std::string& text) const;
  // Table index of the chord naming the set, text set; -1, text untouched.
  int32_t UserChordName(const TChordNoteSet& set, int32_t key, std::string& text) const;
  // As UserChordName, also trying the chord with its missing fifth added;
  // -1 with "?" when not found.
  int32_t AppChordName(const TChordNoteSet& set, int32_t key, std::string& text) const;

  // Stores the set under a chord name ("F#m7", "C/E"); false when the name
  // has no root letter, the set is empty or the key is taken.
  bool LearnChord(bool asUser, const TChordNoteSet& set, const std::string& text);
  // rootClass and bassClass as NoteNamePitchClass gives them (may be -1 or
  // 12), bassClass kNoChordBass for none.
  bool AddChordDefinition(bool asUser, const TChordNoteSet& set, int32_t rootClass, const std::string& suffix,
                          int32_t bassClass);
  // Deletes user chord index (when it exists); Modified is set.
  void DeleteUserChord(int32_t index);

  // True when no input or output error occurred. Loading keeps the records
  // read before an error; saving replaces the file only when complete.
  bool LoadFromFile();
  bool SaveToFile() const;
  const std::filesystem::path& FileName() const { return file_; }

 private:
  std::string NameFor(int32_t root, int32_t bass, const std::string& suffix, int32_t bassClass, int32_t key) const;
  std::filesystem::path file_;
};

// Reads the tables from the bytes of an "Appchord.dat" into the two tables
// (added to what they hold); false at the first short or malformed record,
// the records before it kept.
bool ReadAppchordBytes(std::span<const uint8_t> bytes, TUserchordColl& user, TAppchordColl& app);
// The file's bytes for the two tables.
std::vector<uint8_t> WriteAppchordBytes(const TUserchordColl& user, const TAppchordColl& app);

}  // namespace quor
