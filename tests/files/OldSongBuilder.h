// Writes songs of the older flat format for the tests, from a short
// description: every section laid out for the version asked for. Shares
// nothing with the reader; what it writes is what the format describes.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quor::test {

struct TOldPartDesc {
  int Number = 0;
  std::string Name = "Part", ShortName = "P";
  int Top = 20, Bottom = 120, StaffPos = 70, Gap = 12, StaffKind = 1, Strings = 6;
  std::array<uint8_t, 8> Tuning{64, 59, 55, 50, 45, 40, 0, 0};
  uint8_t Volume = 90, Program = 5;  // 2.50 only
  uint8_t ReservedA = 0, Transpose = 0, Line = 0, Kind = 0, DrumDisplay = 0;
  std::array<int8_t, 4> Stems{1, -1, 1, -1};
  std::array<double, 4> Page{1.5, 0.25, 1.75, 0.5};
  std::vector<int> BreakBars;  // bars whose bit is set in the part's table; none: no table
};

struct TOldBarDesc {
  int Number = 1;
  int Den = 4, Num = 4, ShownDen = 4, ShownNum = 4, ImportWord = 0;
  std::vector<int8_t> Keys;  // missing parts: 0
  uint8_t Offset = 0;        // fills the display offsets, expand offsets and beat groups
};

inline TOldBarDesc OldBar(int number) {
  TOldBarDesc b;
  b.Number = number;
  return b;
}

struct TOldMarkDesc {
  uint8_t Flag0 = 1, Flag1 = 0;
  std::string Text = "A", SubText;
  int Value = 1;
  std::vector<std::array<int, 3>> Offsets;  // part, dy, dx
};

struct TOldNoteDesc {
  int Bar = 1, Beat = 1, Start = 0, Len = 1, Den = 4, Value = 4;
  uint8_t Flags = 0, BeamVoice = 0;
  int Pitch = 60, Spelling = 255, Velocity = 100;  // 255: spelled from the key, as most stored notes are
  int StartOffset = 0, EndOffset = 0, Tie = 0, Passage = 0;
  uint8_t Artic = 0, Tab = 0;
  int StemTuplet = 0;
  int Region = 0;  // audio parts
};

struct TOldRestDesc {
  int Bar = 1, Start = 0, Len = 1, Den = 4;
  std::array<uint8_t, 4> Placement{1, 2, 3, 4};
  uint8_t Flags = 0x10;
};

struct TOldEventDesc {
  int Bar = 1, Tick = 0, Type = 3, Part = 0, Passage = 0;
  int32_t Value = 0;            // the value field (int16 in the 8-byte layout)
  int TempoFrac = 0;            // 13-byte tempo records: the 4096ths word
  std::vector<uint8_t> Sysex;   // 13-byte type 14: written after the record
};

struct TOldSymbolDesc {
  int Bar = 1, Part = 0, Y = 0, Kind = 1, SubKind = 0, Passage = 0;
  double Beat = 1.0;
  std::vector<uint8_t> Data;
  int Length = -1;  // forced length byte (-1: from the header and data)
};

struct TOldFontDesc {
  std::string Kind = "Lyrics";
  std::array<int16_t, 5> Metrics{-16, 0, 0, 0, 400};
  std::array<uint8_t, 8> Flags{0, 0, 0, 0, 0, 0, 0, 0};
  std::string Face = "Arial";
};

struct TOldChunkDesc {
  std::string Name;
  std::vector<uint8_t> Content;  // after the 28-byte head
  bool PackedAudioHere = false;  // the head points at the content's start
  int SizeDelta = 0;             // added to the stored size (damaged files)
};

struct TOldPassageDesc {
  int Key = 10, Reserved = 0, Part = 0, StartBar = 0, StartTick = 0, EndBar = 0, EndTick = 0;
  std::string Name = "Verse";
};

struct TOldIniDesc {
  int Line;
  int Category, Controller, Value;
};

struct TOldSongDesc {
  int Version = 304;
  std::string Header;  // overrides the whole 15-byte header text when set
  uint8_t Layout = 1;
  std::vector<int> StaffOrder;
  std::vector<std::array<uint8_t, 5>> Connections;  // for the current layout
  std::string SongName = "Old song", MainTitle = "Main", SubTitle = "Sub", RefTitle = "Ref",
              Composer = "Composer", Arranger = "Arranger", Rights = "Rights";
  int PlayA = 3, PlayB = 7;
  int TempoInt = 120, TempoFrac = 0;  // the forms before 2.89 store the whole number only
  std::array<double, 4> PageReals{0.5, 0.75, 0.0, 1.25};  // R0, R6, R18 (scale), R24
  int PageWord36 = 96;
  int LyricDist = 9, LyricLineDist = 4, BarNumberSetting = 2;
  uint8_t SpacingMode = 'T';
  double MinBeam = 0.125, MaxBeam = 0.5;
  int MinPitch = 3, MinStem = 8;
  std::map<int, uint8_t> LineModes;  // from 2.95
  // Old drum tables (before 2.95): note -> drum index; per index a, b, c, d and name.
  std::map<int, int> DrumIndexOfNote;
  std::map<int, std::array<int, 4>> DrumValues;
  std::map<int, std::string> DrumNames;
  std::array<std::vector<uint8_t>, 2> DrumBlocks;  // from 2.95, 2816 bytes each (short: zero-filled)
  std::vector<int16_t> BarSystems;                 // score bar-to-system table (missing bars: last value)
  std::vector<TOldPartDesc> Parts;
  int PartCountDelta = 0;  // added to the stored part count
  std::vector<TOldBarDesc> Bars;
  int BarCount = -1;  // stored bar count (-1: Bars.size())
  std::vector<TOldMarkDesc> Marks;
  std::map<int, std::vector<TOldNoteDesc>> Notes;  // by part number
  std::map<int, std::vector<TOldRestDesc>> Rests;
  std::map<int, int> NoteCountDelta;  // forged counts
  std::vector<TOldEventDesc> Events;
  std::vector<TOldSymbolDesc> Symbols;
  std::vector<TOldFontDesc> Fonts;
  int FontCount = -1;  // stored count (-1: Fonts.size())
  std::vector<TOldChunkDesc> Chunks;
  std::vector<std::vector<uint8_t>> RegionRecords;  // raw records of the version's layout
  std::vector<std::pair<int32_t, std::string>> Waves;
  std::vector<TOldPassageDesc> Passages;
  std::vector<std::array<uint8_t, 5>> DrumSettings;
  std::vector<std::pair<int, int>> Jumps;
  std::map<int, std::vector<uint8_t>> IniRecords;  // line -> record bytes (19 or 20), missing: all 255
  std::vector<TOldIniDesc> IniValues;              // from 3.01
  std::map<int, std::pair<uint8_t, uint8_t>> GlobalBytes;  // 2.82-3.00: line -> bytes 0 and 1
  std::vector<TOldIniDesc> GlobalValues;           // from 3.01
  std::array<std::vector<uint8_t>, 8> Blocks;      // embedded blocks; block 0 the SysEx list
  std::map<int, int32_t> BlockSizeForged;          // stored size of a block (its bytes are not written)
  std::vector<uint8_t> SkippedBlock;               // from 2.91
};

// A packed audio block holding files stored as they are.
std::vector<uint8_t> PackedAudioBlock(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files);
// One 40-byte region record (before 2.83) or 118-byte one (2.83-3.09).
std::vector<uint8_t> OldRegionRecord(int version, int id, int waveKey, int start, int inner, int length,
                                     const std::string& name);
// Real6 bytes of a value.
std::array<uint8_t, 6> Real6(double v);

struct TOldSongImage {
  std::vector<uint8_t> Bytes;
  // File offsets at which a section or a run of music records begins.
  std::vector<size_t> Borders;
};
TOldSongImage BuildOldSong(const TOldSongDesc& d);

}  // namespace quor::test
