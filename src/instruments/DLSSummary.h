// Program indexes of instrument collections: what the program selectors list
// of a DLS file (its identity and, per instrument, the program word and the
// name) without loading the collection, drum kits grouped after the melodic
// instruments under headings, and a bank-tolerant program search. The
// instrument-name lists of outside MIDI devices use the same classes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/CommonList.h"
#include "base/RiffFiles.h"
#include "platform/Guid.h"

namespace quor {

// The class identifier of DLS collections in collection descriptors.
extern const TGuid CollectionClassGuid;

class MidiProgSummaryRec {
 public:
  virtual ~MidiProgSummaryRec() = default;
  std::string Name;
  uint32_t ProgramWord = 0;
};

struct TSummaryHeading {
  std::string Text;
  int Index = 0;  // the first entry under the heading
};

// Negative, 0 or positive: melodic before drums, then program, then bank.
int CompareProgSummary(const MidiProgSummaryRec& A, const MidiProgSummaryRec& B);

class TMidiProgSummaryClass : public TClassList<MidiProgSummaryRec> {
 public:
  std::vector<TSummaryHeading> Headings;

  // Moves the drum entries behind the melodic ones and adds the headings
  // "Instruments" (more than 8 entries with melodic ones) and "Drums".
  void GroupDrums();
  // Orders the entries by CompareProgSummary.
  void SortEntries();
  // The entry playing Word: an exact match, else (unless ExactOnly) the
  // best of the entries with its program and drum flag.
  MidiProgSummaryRec* FindProgram(uint32_t Word, bool ExactOnly) const;
  // The name FindProgram(Word, false) gives, or "Not Found".
  std::string ProgramName(uint32_t Word) const;
};

struct TDLSVersion {
  uint32_t MS = 0;
  uint32_t LS = 0;
};

enum : uint32_t {
  kDescObject = 0x01,
  kDescClass = 0x02,
  kDescName = 0x04,
  kDescFileName = 0x10,
  kDescFullPath = 0x20,
  kDescVersion = 0x80,
};

// What identifies a collection to the loaders.
struct TDLSObjectDescriptor {
  TGuid ClassGUID;
  uint32_t ValidFlags = 0;
  TGuid ObjectGUID;
  std::string Name;
  std::string FileName;
  uint32_t VersionMS = 0;
  uint32_t VersionLS = 0;
};

// Fills a new descriptor; without ObjectGUID a new GUID is made. False when
// it cannot be allocated.
bool MakeDLSObjectDescriptor(std::unique_ptr<TDLSObjectDescriptor>& Descriptor, std::string_view Name,
                             std::string_view FileName, const TGuid& ClassGUID, const TGuid* ObjectGUID,
                             std::optional<TDLSVersion> Version);

class TDLSSummaryClass : public TMidiProgSummaryClass {
 public:
  TGuid DLID;
  uint32_t VersionMS = 0;
  uint32_t VersionLS = 0;
  std::string Name;
  // None for summaries without a file of their own (the default GM bank).
  std::unique_ptr<TDLSObjectDescriptor> Descriptor;

  // True without a descriptor, or when the descriptor names a ".dls" file.
  bool IsDLSFile() const;
};

// Reads the identity and the program list of an open "DLS " form, passing
// over regions, articulation and the wave pool. A damaged instrument is left
// out, the others kept; Summary stays none when the chunks of the form itself
// cannot be walked.
class TDLSSummaryReader : public TRiffReader {
 public:
  explicit TDLSSummaryReader(TRiffParseContext& context);
  std::unique_ptr<TDLSSummaryClass> Summary;

 private:
  bool Walk(const std::vector<TRiffChunkHandler>& table);
  int64_t OnBadChunk(int64_t pos, int64_t end, TRiffChunkTable table) override;
  void SkipList();
  void ReadInsh();
  void ReadInstrumentName();

  std::vector<TRiffChunkHandler> form_, lins_, ins_, insInfo_, info_;
};

// The program index of a DLS file, grouped and sorted; none when the file is
// not a RIFF form "DLS " or its own chunks cannot be walked.
std::unique_ptr<TDLSSummaryClass> LoadDLSSummary(const std::filesystem::path& FileName);
// The same from memory (no file name in the descriptor).
std::unique_ptr<TDLSSummaryClass> LoadDLSSummary(std::span<const uint8_t> Bytes);

}  // namespace quor
