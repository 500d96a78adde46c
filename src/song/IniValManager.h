// Initial values: the state every MIDI line is put into before a song plays
// (program, volume, pan and other controllers), keyed by line, category and
// controller; and the display names of controller types read from the
// program folder's "cont.dta".
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "song/ControlInstances.h"
#include "base/MySortedObjectList.h"

namespace quor {

class TStream;

// Categories numbered like bar event types.
enum : uint16_t { kIniCatController = 3, kIniCatPitchBend = 6, kIniCatProgram = 13 };

struct TIniValKey {
  int32_t Line = 0;
  uint16_t Category = 0;
  uint16_t Controller = 0;
};

struct TIniValRec : TIniValKey {
  int32_t Value = 0;  // -1 is never stored
  uint8_t Marked = 0;
  uint8_t Selected = 0;
};

// Sorted by line (signed), then category and controller (unsigned); no two
// records share all three.
class TIniValManager : public TMySortedObjectList<TIniValRec, TIniValKey> {
 public:
  int Compare(const TIniValKey& A, const TIniValKey& B) const override;
  TIniValKey KeyOf(const TIniValRec& Item) const override { return Item; }

  TIniValRec* FindValue(int32_t Line, uint16_t Category, uint16_t Controller) const;
  // -1 when absent.
  int32_t GetValue(int32_t Line, uint16_t Category, uint16_t Controller) const;
  // Value -1 removes the record.
  void SetValue(int32_t Line, uint16_t Category, uint16_t Controller, int32_t Value);
  void RemoveValue(int32_t Line, uint16_t Category, uint16_t Controller);
  void RemoveLine(int32_t Line);

  // The program record (category 13, controller 0) holds bank MSB | bank
  // LSB shl 8 | program shl 16: the reverse of a program word's order. A
  // bank byte of 255 means no bank select. False with 255 for each when
  // the line has none.
  bool GetProgram(int32_t Line, uint8_t& BankMSB, uint8_t& BankLSB, uint8_t& Program) const;
  void SetProgram(int32_t Line, uint8_t BankMSB, uint8_t BankLSB, uint8_t Program);

  // The first record after (Line, Category, Controller) in sort order when
  // it belongs to the same line: true with its category and controller.
  bool NextController(int32_t Line, uint16_t& Category, uint16_t& Controller) const;
  // Bit n for every record of the line and category whose controller has
  // the group's high byte, n = the controller's low byte.
  void NumberSet(int32_t Line, uint16_t Category, uint16_t Group, TNumberSet& Set) const;

  // A moved or copied record that meets a record of the target line is
  // dropped; the target's record stays. Nothing happens when From = To.
  void MoveLine(int32_t From, int32_t To);
  // Moves only records whose Marked byte is 0 and sets it to 1, so that a
  // pass renumbering several lines moves no record twice.
  void MoveLineFlagged(int32_t From, int32_t To);
  // Copies with both flags 0.
  void CopyLine(int32_t From, int32_t To);

  void ClearSelected();
  void ClearMarked();
  bool AnySelected() const;
  // Marked := Value for every selected record; true when any was selected.
  bool MarkSelected(uint8_t Value);

  // The block of the older song format at the stream's position: from
  // version 310 an int32 count and 12-byte records, before it an int16
  // count and 10-byte records with a 16-bit line. Records already present
  // are dropped. A block running past the end of the stream answers false,
  // adds nothing and leaves the stream where it was.
  bool LoadFromFile(TStream& File, int32_t Version);

 private:
  // Index range [First, End) of the line's records.
  void LineRange(int32_t Line, int& First, int& End) const;
  void MoveRecords(int32_t From, int32_t To, bool FlaggedOnly);
};

// The instance shared by the program beside those of the songs' lines.
TIniValManager& GlobalIniValManager();

// ---- Controller type names ------------------------------------------------------

class TControlTypeItem : public TLongintkeyClassItem {
 public:
  TControlTypeItem(int32_t Key, std::string Name) : TLongintkeyClassItem(Key), Name(std::move(Name)) {}
  std::string Name;
};

inline constexpr uintmax_t kMaxControlTypesFileBytes = 1u << 20;

class TControlTypeList : public TList_LongintkeyClassItem<TControlTypeItem> {
 public:
  // Reads the file ("cont.dta" lines: type, number, one separator
  // character, name) when it can be opened; an empty name reads nothing,
  // and neither does a file over 1 MiB (a list of names is a few KB).
  // Every item read is named "midi " + name; lines that do not hold two
  // numbers in range and a name are passed over and traced. (32, 0)
  // "Tempo" is always added.
  explicit TControlTypeList(const std::filesystem::path& FileName);

  static constexpr int32_t MakeKey(int32_t Type, int32_t Number) {
    return static_cast<int32_t>((static_cast<uint32_t>(Type) << 16) | (static_cast<uint32_t>(Number) & 0xFFFF));
  }
  static constexpr void SplitKey(int32_t Key, int32_t& Type, int32_t& Number) {
    Type = static_cast<int32_t>(static_cast<uint32_t>(Key) >> 16);
    Number = Key & 0xFFFF;
  }

  // Adds the items of the lines of text, as the constructor reads them.
  void AddFromText(std::string_view text);

  // Refused (false) when the pair already has a name.
  bool AddType(int32_t Type, int32_t Number, const std::string& Name);
  // The display name; types 2 and 9 are named by the number's high byte.
  // Without an item: "cc <n>" for type 3, else "Unknown <type> <n> ".
  std::string ControllerName(int32_t Type, int32_t Number) const;
};

// The program-wide list: CreateControlTypes reads "cont.dta" from the
// program folder; ControlTypes makes it so on first use.
void CreateControlTypes();
void FreeControlTypes();
const TControlTypeList& ControlTypes();

}  // namespace quor
