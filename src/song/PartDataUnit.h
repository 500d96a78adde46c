// Parts and lines. A part is one staff or strip (MIDI, audio or plug-in
// instrument) and plays on a line; line-level state (the initial
// instrument, the drum mode, the initial controller values) belongs to the
// line, shared by every part on it. Also the song-level part operations
// (adding a part, moving it to another line) and the pitch-bend arithmetic
// through a part's line.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Guid.h"
#include "song/ControlInstances.h"
#include "song/IniValManager.h"
#include "song/SysexList.h"
#include "song/SystemsManager.h"
#include "base/BigSet.h"
#include "base/MySortedObjectList.h"

namespace quor {

// Part kinds.
enum : uint8_t { kPartMidi = 0, kPartAudio = 1, kPartPlugIn = 2 };
// Staff kinds.
enum : int32_t {
  kStaffBass = 0,
  kStaffTreble = 1,
  kStaffGrand = 2,  // treble and bass
  kStaffAlto = 3,
  kStaffTenor = 4,
  kStaffNumbered = 6,
  kStaffTablature = 7,
};
constexpr int32_t kMaxTabStrings = 8;
constexpr int32_t kDrumLine = 9;

// What records a part's audio while it is armed; made by the engine.
class TPartRecorder {
 public:
  virtual ~TPartRecorder() = default;
};
// The plug-in record of a plug-in instrument part (the controller's).
class TPlugInRecord;

class TSinglePartData : public TLongintkeyClassItem {
 public:
  explicit TSinglePartData(int32_t PartNumber);

  int32_t StaffY(int32_t Staff) const;
  int32_t StaffTopLine(int32_t Staff) const;
  int32_t StaffBottomLine(int32_t Staff) const;
  int32_t StaffCount() const { return StaffKind == kStaffGrand ? 2 : 1; }
  int32_t PartHeight() const { return TopMargin + Height; }
  int32_t TopLinePlus16() const { return StaffTopLine(1) + 16; }
  // The first string (highest first) whose open pitch is at or below the
  // pitch; StringCount when none.
  int32_t TabStringForPitch(int32_t Pitch) const;
  void SetDefaultMetrics(int32_t TopMarginValue);
  // Brings values read from a file into their ranges: StringCount 1..8
  // (Tuning has eight strings), DrumSet 0..1 (the song has two drum
  // blocks). Readers call it once the part is filled.
  void ClampStoredValues();

  TControlInstanceCollection Controllers;
  std::string Name;
  std::string ShortName;
  int32_t TopMargin = 100;  // set by layout; not stored
  int32_t Height = 100;
  int32_t StaffOffset = 50;
  int32_t StaffGap = 12;
  int32_t StaffKind = kStaffTreble;
  int32_t StringCount = 6;
  std::array<uint8_t, kMaxTabStrings> Tuning{76, 71, 67, 62, 57, 52, 0, 0};
  int32_t ReservedA = 0;
  int32_t PartTranspose = 0;
  int32_t Line = 0;
  int32_t ReservedB = -1;
  uint8_t RecordState = 0;  // 0 off, 1 recording part, 2 armed for audio
  std::unique_ptr<TPartRecorder> Recorder;
  std::array<int8_t, 4> VoiceStemDirections{1, -1, 1, -1};
  uint8_t Kind = kPartMidi;
  int32_t DrumDisplay = 0;
  uint8_t NumberRange = 0;
  uint8_t NumberForceKey = 0;
  int32_t DrumSet = 0;
  std::array<TReal48, 4> PageFormat;  // 1.0, 0.2, 1.0, 0.2
  TBarNumStaffbreaks StaffBreaks;
  uint8_t ReservedFlag = 1;
  TPlugInRecord* PlugInRef = nullptr;
  TGuid PartGuid;
};

class TPartData : public TList_LongintkeyClassItem<TSinglePartData> {
 public:
  TSinglePartData* PartAt(int32_t Index) const { return Items(Index); }
  TSinglePartData* FindPart(int32_t PartNumber) const { return FindItem(PartNumber); }
  uint8_t PartKindOf(int32_t PartNumber) const;    // 0 when absent
  int32_t StaffKindOf(int32_t PartNumber) const;   // 1 when absent
  int32_t LastIndex() const { return Count() - 1; }
  // Index := Index + 1; true with the part there. Start at -1.
  bool NextKey(int32_t& Index, int32_t& PartNumber) const;
  bool NextPart(int32_t& Index, TSinglePartData*& Part) const;
  // The N-th part (from 0) on the line; none when there is none.
  TSinglePartData* FindPartOnLine(int32_t Line, int32_t N) const;
  void CountPartKinds(int32_t& Audio, int32_t& Midi) const;
  // The first MIDI part, else the first audio part; -1 when neither.
  int32_t FirstMidiPartIndex() const;
  std::unique_ptr<TBigSet> MidiLines() const;
  // Without parts shown with a drum display unless asked.
  std::unique_ptr<TBigSet> MidiPartNumbers(bool IncludeDrumParts) const;

  // A new part under the first free part number.
  TSinglePartData* AddNewPart(uint8_t Kind, int32_t Line, const std::string& Name);
  // A MIDI part of the older song format, from its absolute positions;
  // none when the part number is in use.
  TSinglePartData* AddOldPart(int32_t PartNumber, int32_t Line, const std::string& Name,
                              const std::string& ShortName, int32_t TopMargin, int32_t BottomY, int32_t StaffY,
                              int32_t StaffGap, int32_t StaffKind, int32_t StringCount,
                              const std::array<uint8_t, kMaxTabStrings>& Tuning);
};

// ---- Lines ------------------------------------------------------------------------

// Modes of lines; an entry equal to DefaultMode is never stored. A line
// whose mode is not 0 is a drum line.
class TLineModeArr : public TList_LongintkeyClassItem<TIntegerRelation> {
 public:
  void SetMode(int32_t Line, int32_t Mode);
  int32_t GetMode(int32_t Line) const;
  int32_t DefaultMode = 0;
};

class TInitialInstrument : public TLongintkeyClassItem {
 public:
  explicit TInitialInstrument(int32_t Line) : TLongintkeyClassItem(Line) {}
  int32_t ProgramWord = 0;
  int32_t InstrumentKey = -1;
  int16_t Transpose = 0;
  int16_t BendRange = 0;  // semitones; 0 or -1 mean 2
  // What an older song's line value (category 20, number 1) said the line
  // plays (2 when it said nothing); 0 otherwise. Not stored in song files.
  int32_t Kind = 0;
};

// One initial instrument per line.
class TInitialBand : public TList_LongintkeyClassItem<TInitialInstrument> {
 public:
  TInitialInstrument* FindInstrument(int32_t Line) const { return FindItem(Line); }
  TInitialInstrument* InstrumentAt(int32_t Index) const { return Items(Index); }
  // Gives the old line's instrument (a new one with bend range 2 when
  // OldLine < 0 or it has none) the new line; an instrument the new line
  // had is replaced. A negative NewLine frees it: none is returned.
  TInitialInstrument* Rekey(int32_t OldLine, int32_t NewLine);
};

class TLineData {
 public:
  TIniValManager InitialValues;
  TLineModeArr LineModes;
  TInitialBand InitialBand;
};

// ---- Ports of older song files -------------------------------------------------------

struct TPortEntry {
  int32_t Channel = 0;
  std::unique_ptr<TSyxList> Sysex;  // the port's SysEx blocks; none until the first
  std::array<uint8_t, 16> Reserved{};
  uint8_t FlagA = 0;
  uint8_t FlagB = 1;
};

// Lives only while an older song file is read.
class TPortData {
 public:
  int32_t Count() const { return static_cast<int32_t>(Entries.size()); }
  // Grows to N + 1 entries (new ones empty); nothing when already there.
  void EnsureCount(int32_t N);
  // Cuts to N entries, freeing the SysEx blocks of those dropped.
  void SetCount(int32_t N);

  std::vector<TPortEntry> Entries;
};

// ---- Song-level part operations -----------------------------------------------------

// A new part; a MIDI part's line gets an initial instrument when it has
// none, and MIDI and audio parts' lines an initial volume (controller 7)
// of 100 when they have none.
TSinglePartData* AddPart(TPartData& Parts, TLineData& Lines, uint8_t Kind, int32_t Line, const std::string& Name);
// Moves the part to another line, taking along, copying or dropping the
// old line's instrument and initial values as the parts left on each line
// need them. Answers the old line; -1 for an unknown part.
int32_t SetPartLine(TPartData& Parts, TLineData& Lines, int32_t PartNumber, int32_t NewLine);
// The line that shows the drum set.
int32_t DrumDisplayLine(const TPartData& Parts, int32_t DrumSet);

// Pitch bend through the part's line's initial instrument (range 2 without
// one, or for a range below 1). Values are 0..16383, centre 8192.
int32_t PitchBendRange(const TPartData& Parts, const TLineData& Lines, int32_t PartNumber);
int32_t PitchBendToCents(const TPartData& Parts, const TLineData& Lines, int32_t PartNumber, int32_t Value);
// Limited to 0..16383.
int32_t CentsToPitchBendValue(const TPartData& Parts, const TLineData& Lines, int32_t PartNumber, int32_t Cents);
// An offset from the centre.
int32_t CentsToPitchBend(const TPartData& Parts, const TLineData& Lines, int32_t PartNumber, int32_t Cents);
int32_t PitchBendRangeCents(const TPartData& Parts, const TLineData& Lines, int32_t PartNumber);

}  // namespace quor
