// The instrument collections the program offers for program selection: DLS
// banks (their program indexes) first, then the text lists of instrument
// names of outside MIDI devices (".mod" files), gathered from a folder. One
// global list, made at start from the data folder's "Midi_inst" with the
// default General MIDI bank in front, serves program selection everywhere.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/CommonList.h"
#include "files/FileServices.h"
#include "instruments/DLSSummary.h"

namespace quor {

// The default General MIDI bank: the setting "DefaultGMCollection", else
// "gm.dls" in the program folder.
std::filesystem::path DefaultGMCollectionPath();

class TInstrumentCollectionList : public TClassList<TDLSSummaryClass>, public IInstrumentCollections {
 public:
  TInstrumentCollectionList() = default;
  // The default GM bank first when asked; then the folder's "*.dls" and
  // "*.dlp" files (those that read), then its "*.mod" lists, each kind in
  // name order.
  TInstrumentCollectionList(const std::filesystem::path& Folder, bool WithDefault);

  // How many items at the front are DLS banks.
  int DLSCount = 0;

  // Item i, or none past the end.
  TDLSSummaryClass* Items(int i) const;
  TDLSSummaryClass* FindByGuid(const TGuid& Guid) const;
  int32_t IndexOfGuid(const TGuid& Guid) const override;
  // Compared without regard to case.
  TDLSSummaryClass* FindByName(std::string_view Name) const;
  // Replaces (and frees) the item of the same DLID in place; else a DLS bank
  // goes to the end of the DLS block and a name list to the end.
  int AddOrReplace(std::unique_ptr<TDLSSummaryClass> Summary);
  TDLSSummaryClass* DefaultCollection() const { return default_; }

  // A DLS bank to the end of the DLS block, anything else to the end.
  int Append(std::unique_ptr<TDLSSummaryClass> Summary);
  // Item i handed back to the caller.
  std::unique_ptr<TDLSSummaryClass> Remove(int i);

  TGuid CollectionGuid(int32_t index) const override;
  std::string CollectionName(int32_t index) const override;

 private:
  TDLSSummaryClass* default_ = nullptr;
};

// The program's list; set by the application controller (none until then).
TInstrumentCollectionList* InstrumentCollectionList();
void SetInstrumentCollectionList(std::unique_ptr<TInstrumentCollectionList> List);

// On the global list: adds the summary (a DLS bank to the end of the DLS
// block); deletes item i and hands it back (none when there is no item i).
void AddInstrumentCollection(std::unique_ptr<TDLSSummaryClass> Summary);
std::unique_ptr<TDLSSummaryClass> DeleteInstrumentCollection(int i);

// A ".mod" instrument-name list: line 1 the collection's name, then entries
// "MSB LSB program name" or "MSB program name", any other line a heading.
// An unreadable file gives an empty summary.
std::unique_ptr<TDLSSummaryClass> LoadInstrumentNameList(const std::filesystem::path& File);
// The same from the file's bytes (FileName goes into the descriptor).
std::unique_ptr<TDLSSummaryClass> InstrumentNameListFromBytes(std::string_view Bytes, std::string_view FileName);
// The default GM bank's summary, or none (with a trace line) when it cannot
// be read.
std::unique_ptr<TDLSSummaryClass> LoadDefaultGMCollection();

// ---- ".mod" line helpers; positions are 0-based ----

// The first non-blank at or after Position; false at the end of the line.
bool SkipSpaces(std::string_view Line, size_t& Position);
// Just after the token starting at Position.
size_t TokenEnd(std::string_view Line, size_t Position);
// N integers (-1..127; -1 stored as 0) and then a name; false when an
// integer is missing or invalid or no name follows.
bool ParseNumbersAndName(std::string_view Line, int N, std::vector<int32_t>& Numbers, std::string& Name);

}  // namespace quor
