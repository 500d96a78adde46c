// The score's shape beside its music: score definitions (which parts appear
// as staves, in which order, joined how, hidden over which bars), the
// per-system staff selection built from a definition, the bars at which
// systems begin, and the song-wide titles, page formats and notation
// settings with their stored records.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/MySortedObjectList.h"

namespace quor {

class TByteReader;
class TByteWriter;

// ---- 6-byte reals: the older 48-bit floating format --------------------------

using TReal48 = std::array<uint8_t, 6>;

// Byte 0 the exponent biased by 129 (0 means zero), bytes 1-5 the 39-bit
// fraction (lowest bits first), bit 7 of byte 5 the sign.
double Real48ToDouble(const TReal48& R);
// Rounded to nearest (ties to even) on the 39 fraction bits. Values too
// small for the format give zero, too large (or infinite) the largest
// value of that sign; NaN gives zero.
TReal48 DoubleToReal48(double V);

// ---- Score definitions --------------------------------------------------------

// Staff connection states (TScoreStaffEntry::Connections).
enum : uint8_t { kConnNone = 0, kConnGroupEnd = 1, kConnGroupStart = 2, kConnInsideGroup = 3, kConnSingle = 4 };
// Indexes of Connections.
enum : int32_t { kConnBrace = 0, kConnBracket = 1, kConnBarLine = 2, kConnectionCount = 5 };

struct TScoreStaffEntry {
  int32_t Part = 0;
  std::array<uint8_t, kConnectionCount> Connections{};
  // Bar ranges over which the staff is hidden; none until the first range.
  std::unique_ptr<TRangeList> Suppressed;
};

// One score definition: its staves from top to bottom.
struct TScoreSystem {
  std::vector<TScoreStaffEntry> Entries;
};

// Out-of-range definition and entry indexes are answered as documented at
// each operation; none raises.
class TSystemsManager {
 public:
  TSystemsManager() = default;
  ~TSystemsManager() { Clear(); }
  TSystemsManager(const TSystemsManager&) = delete;
  TSystemsManager& operator=(const TSystemsManager&) = delete;

  void Clear() { Definitions.clear(); }
  int32_t DefinitionCount() const { return static_cast<int32_t>(Definitions.size()); }
  // Entries of definition min(Def, last); 0 when there is none.
  int32_t PartCount(int32_t Def) const;
  // Part key, or -1 when out of range.
  int32_t PartAt(int32_t Def, int32_t Entry) const;
  // Entry index of the part, or -1 (also for a Def out of range).
  int32_t IndexOfPart(int32_t Def, int32_t Part) const;
  // Part key of entry 0 of the current definition; -1 when there is no
  // current definition or it has no entries.
  int32_t FirstPartOfCurrent() const;
  // Entry := Entry + 1; true with Part when that entry exists. Start at -1.
  bool NextPart(int32_t Def, int32_t& Entry, int32_t& Part) const;

  // State N of the entry, 0 when out of range.
  uint8_t GetConnection(int32_t Def, int32_t Entry, int32_t N) const;
  bool SetConnection(int32_t Def, int32_t Entry, int32_t N, uint8_t State);
  // The entry's five states for direct editing; nullptr when out of range.
  uint8_t* ConnectionsAddress(int32_t Def, int32_t Entry);
  // The states with which a part is drawn alone in part view.
  void GetPartConnections(int32_t Part, std::array<uint8_t, kConnectionCount>& States) const;

  // Inserts, moves or (Position < 0) removes the part's entry. Def equal to
  // the definition count appends a new definition; a larger (or negative)
  // Def answers false and changes nothing.
  bool PlacePart(int32_t Def, int32_t Part, int32_t Position);
  bool RemovePart(int32_t Def, int32_t Part) { return PlacePart(Def, Part, -1); }
  // Takes entry From out and reinserts it at To (clamped to the last index).
  void MoveEntry(int32_t Def, int32_t From, int32_t To);
  // Removes Def when more than one definition exists; Current is lowered
  // to the last index when it lies beyond it.
  bool DeleteDefinition(int32_t Def);
  // Brings Current into 0..last (0 when there is no definition); the song
  // reader calls it once the definitions are read.
  void ClampCurrent();

  // False when out of range, when a range with this first bar is already
  // listed, or for a range that is not 0 <= FirstBar <= LastBar.
  bool AddSuppressedRange(int32_t Def, int32_t Entry, int32_t FirstBar, int32_t LastBar);
  void ClearSuppressedRanges(int32_t Def, int32_t Entry);
  // "1-4,10-10": 1-based bars, ascending by first bar; empty when none.
  std::string SuppressedRangesText(int32_t Def, int32_t Entry) const;

  int32_t Current = 0;
  std::vector<TScoreSystem> Definitions;

 private:
  const TScoreStaffEntry* EntryAt(int32_t Def, int32_t Entry) const;
  TScoreStaffEntry* EntryAt(int32_t Def, int32_t Entry) {
    return const_cast<TScoreStaffEntry*>(static_cast<const TSystemsManager*>(this)->EntryAt(Def, Entry));
  }
};

// The staves of one system: in score mode the entries of a definition that
// are not hidden over the system's bars, in part mode one entry of its own.
// The items belong to the manager (or to the map's OwnEntry); the map is
// built for a layout pass and must not outlive a change of the definition.
class TScoreStaffSysMap {
 public:
  TScoreStaffSysMap(bool PartMode, const TSystemsManager& Manager, int32_t Index, int32_t FirstBar,
                    int32_t LastBar);
  TScoreStaffSysMap(const TScoreStaffSysMap&) = delete;
  TScoreStaffSysMap& operator=(const TScoreStaffSysMap&) = delete;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const TScoreStaffEntry* Items(int32_t I) const { return items_[static_cast<size_t>(I)]; }

  // Part key of item I, -1 out of range.
  int32_t PartAt(int32_t I) const;
  int32_t IndexOfPart(int32_t Part) const;
  bool NextPart(int32_t& I, int32_t& Part) const;
  // State N of item min(I, Count - 1); 0 for an empty map.
  uint8_t Connection(int32_t I, int32_t N) const;
  // The shown staff nearest in the definition to Part (the earlier on a
  // tie): Part and its map index I. Throws EQuor in part mode.
  void NearestStaff(int32_t& Part, int32_t& I) const;

  bool PartMode;
  int32_t Index;
  TScoreStaffEntry OwnEntry;
  const TSystemsManager& Manager;

 private:
  std::vector<const TScoreStaffEntry*> items_;
};

// ---- Staff breaks -------------------------------------------------------------

// The first bar of each system, strictly ascending within 0..kMaxBreakBar,
// at least two of them; the last interval repeats without end after the
// last break.
class TBarNumStaffbreaks {
 public:
  TBarNumStaffbreaks() : TBarNumStaffbreaks({0, 3}) {}
  // A list that breaks the rules above is repaired as on loading.
  TBarNumStaffbreaks(std::initializer_list<int32_t> Values);

  const std::vector<int32_t>& Breaks() const { return breaks_; }
  int32_t Count() const { return static_cast<int32_t>(breaks_.size()); }

  // Whether a list keeps the rules above.
  static bool IsValidList(std::span<const int32_t> Values);
  // Takes a list from an edit; refuses (false, nothing changes) one that
  // breaks the rules.
  bool SetBreaks(std::span<const int32_t> Values);
  // Takes a stored list: keeps its longest prefix that keeps the rules, or
  // [0, 3] when that is shorter than two breaks. False (and traced) when
  // the list had to be repaired.
  bool LoadBreaks(std::span<const int32_t> Values);
  // The stored form: the breaks as 32-bit little-endian values. A trailing
  // partial value is ignored.
  bool LoadStored(std::span<const uint8_t> Bytes);
  std::vector<uint8_t> StoredBytes() const;

  // The system holding Bar.
  int32_t SystemIndexOf(int32_t Bar) const;
  // The length of the system holding Bar (the last interval for the last).
  int32_t BarsInSystem(int32_t Bar) const;

  // The edits below refuse (false, nothing changes) a Length below 1 and
  // bars outside 0..kMaxBreakBar.
  bool ExtendTo(int32_t Bar, int32_t Length);
  bool SetSystemLength(int32_t Bar, int32_t Length);
  bool SetLengthFromHere(int32_t Bar, int32_t Length);
  bool SetLengthForRange(int32_t FromBar, int32_t ToBar, int32_t Length);

  static constexpr int32_t kMaxBreakBar = 1 << 20;

 private:
  bool EditAllowed(int32_t Bar, int32_t Length) const;
  void Extend(int32_t Bar, int32_t Length);
  int32_t LastInterval() const { return breaks_[breaks_.size() - 1] - breaks_[breaks_.size() - 2]; }

  std::vector<int32_t> breaks_;
};

// ---- Song attributes ----------------------------------------------------------

// Page settings of one view; lengths in inches. Stored byte for byte as the
// 163-byte packed record (ReadPageFormat / WritePageFormat).
struct TPageFormatRec {
  double RightEdge = 0;         //   0 right edge of the systems
  double PartNameX = 0;         //   8 part names on the first system
  double ShortNameX = 0;        //  16 short part names on the other systems
  double FirstIndent = 0;       //  24 left edge of the song's first system
  double LeftEdge = 0;          //  32 left edge of every other system
  double Scale = 0;             //  40 layout scale (print size)
  double TitleY = 0;            //  48
  double SubTitleY = 0;         //  56
  float Text2Right = 0;         //  64 composer
  float Text2Y = 0;             //  68
  float Text3Right = 0;         //  72 arranger
  float Text3Y = 0;             //  76
  double FirstTop = 0;          //  80 top of the first system, first page
  double FirstDistance = 0;     //  88 distance between systems, first page
  float Text4X = 0;             //  96 rights line, first page
  float Text4Y = 0;             // 100
  float PartNameFirstX = 0;     // 104 part name, first page
  float PartNameFirstY = 0;     // 108
  uint8_t PartNameCentred = 0;  // 112 1: centred on the part's staves
  double HeaderY = 0;           // 113 header, other pages
  double OtherTop = 0;          // 121 top of the first system, other pages
  double OtherDistance = 0;     // 129 distance between systems, other pages
  float PageNumRight = 0;       // 137 page number
  float PageNumY = 0;           // 141
  float Text4OtherX = 0;        // 145 rights line, other pages
  float Text4OtherY = 0;        // 149
  float PartNameOtherX = 0;     // 153 part name, other pages
  float PartNameOtherY = 0;     // 157
  int16_t Reserved161 = 0;      // 161 only stored and loaded
};

constexpr size_t kPageFormatRecSize = 163;
constexpr size_t kAttributesRecSize = 363;

// False (Rec untouched) when the reader has fewer than 163 bytes left.
bool ReadPageFormat(TByteReader& R, TPageFormatRec& Rec);
void WritePageFormat(TByteWriter& W, const TPageFormatRec& Rec);

class TSongAttributes {
 public:
  TSongAttributes() = default;
  TSongAttributes(const TSongAttributes&) = delete;
  TSongAttributes& operator=(const TSongAttributes&) = delete;

  std::string SongName, MainTitle, SubTitle, RefTitle, Composer, Arranger, RightsLine;
  TBarNumStaffbreaks StaffBreaks;  // of score view
  TPageFormatRec ScorePageFormat;
  TPageFormatRec PartPageFormat;
  int16_t LyricDistToStaff = 0;
  int16_t LyricLineDist = 0;
  int32_t ChordSymbolY = 0;
  int32_t ReservedValue = 0;                 // only stored and loaded
  std::array<uint8_t, 3> ReservedBytes{};    // only stored and loaded
  uint8_t BarNumberFrame = 0;
  uint8_t BarNumberMode = 0;                 // 0 none, 1 each system, 2 each bar
  uint8_t SpacingMode = 0;                   // 'T': equal half beats; not stored
  double MinBeamAngle = 0;                   // degrees / 90
  double MaxBeamAngle = 0;
  int16_t MinPitchInterval = 0;
  int16_t MinStemLength = 0;
};

// The score and part page formats of new and imported songs: systems
// inside the printable A4 page, titles on top, composer and arranger
// right-aligned, part names left of the first system.
void DefaultPageFormats(TPageFormatRec& score, TPageFormatRec& part);

// The 363-byte record: both page formats and the settings from
// LyricDistToStaff to MinStemLength (without SpacingMode). Reading answers
// false, the attributes untouched, when fewer than 363 bytes are left.
bool ReadAttributesRecord(TByteReader& R, TSongAttributes& A);
void WriteAttributesRecord(TByteWriter& W, const TSongAttributes& A);

// Four 6-byte reals (a part's page values) become the part-view format's
// top and distance on the first page, then on the other pages.
void PageRealsToDoubles(TSongAttributes& Attributes, std::span<const TReal48, 4> Values);

}  // namespace quor
