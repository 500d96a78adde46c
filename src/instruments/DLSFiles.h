// DLS files (".dls", ".dlp" and the default General MIDI bank): reading a
// collection into the model without its sample data, and writing a model
// back as a DLS Level 2 file with the program's own region chunk "rcme".
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/RiffFiles.h"
#include "instruments/DLSClass.h"

namespace quor {

// The identifier of the system's default General MIDI collection.
extern const TGuid GUID_DefaultGMCollection;

// A collection read from a RIFF form "DLS ", or none when the file is not one
// or its wave pool cannot be read (Why, when given, then says why). A
// damaged instrument, region, wave or name costs only itself: it is passed
// over and listed in the collection's Skipped with the reason; a file cut
// short keeps what it holds. Each wave notes where its sample data lies
// (this file, offset, size); the samples are not read. IsDefaultGM: the file
// is the default General MIDI bank.
std::unique_ptr<TDLSClass> LoadDLS(const std::filesystem::path& FileName, bool IsDefaultGM,
                                   std::string* Why = nullptr);
// The same from memory; the waves name no source file.
std::unique_ptr<TDLSClass> LoadDLS(std::span<const uint8_t> Bytes, bool IsDefaultGM, std::string* Why = nullptr);

// The one message that lists what a load passed over, or empty when nothing
// was: Title names the file ("gm.dls").
std::string SkippedPartsMessage(std::string_view Title, const std::vector<std::string>& Skipped);

// The first 16 bytes of Name, zero bytes where it is shorter.
void FileNameToGuid(std::string_view Name, TGuid& Guid);

// An "INAM" chunk's text: Windows-1252 up to its first zero byte.
std::string DLSInamText(std::span<const uint8_t> data);
// Whether the open context stands at a RIFF form "DLS ".
bool IsDLSFormChunk(const TRiffParseContext& context);
// Opens a memory image; true when it is a RIFF form "DLS ".
bool OpenDLSImage(TRiffReader& opener, TRiffParseContext& context, std::span<const uint8_t> bytes);
// What build makes of a memory image that is a RIFF form "DLS ", else none:
// TDMRiffReader's work for a file, done on memory. An image cut short keeps
// what it holds (TRiffParseContext::CutAtEnd).
template <class T, class TBuild>
std::unique_ptr<T> ParseDLSImage(std::span<const uint8_t> bytes, const TBuild& build) {
  TRiffParseContext context;
  context.CutAtEnd = true;
  TRiffReader opener;
  std::unique_ptr<T> result;
  if (OpenDLSImage(opener, context, bytes)) result = build(context);
  opener.Close();
  return result;
}

// Builds a collection on an open "DLS " form. Collection stays none when the
// wave pool cannot be read (Why says why); other damage is passed over and
// listed in Collection->Skipped.
class TDLSReader : public TRiffReader {
 public:
  explicit TDLSReader(TRiffParseContext& context);

  std::unique_ptr<TDLSClass> Collection;
  std::string Why;

  void OnUnmatchedChunk() override;

 protected:
  virtual void ReadDlid();
  virtual void ReadInstrument();
  virtual void ReadInsh();
  virtual void ReadVers();
  virtual void ReadInstrumentName();

 private:
  int64_t OnBadChunk(int64_t pos, int64_t end, TRiffChunkTable table) override;
  // Walks the current list; when that fails the walk goes on after it.
  bool Walk(const std::vector<TRiffChunkHandler>& table);
  void Fail(std::string why);
  void Skip(std::string what, std::string reason);
  std::string InstrumentText() const;
  void ReadRegion();
  bool ReadConnectionList(TMDLSArticulist* target);
  void ReadConnections();
  void ReadRgnh();
  void ReadRegionWsmp();
  void ReadWlnk();
  void ReadRcme();
  void ReadPtbl();
  void ReadWavePool();
  void ReadWave();
  void ReadWaveGuid();
  void ReadWaveFormat();
  void ReadWaveWsmp();

  std::vector<TRiffChunkHandler> form_, lins_, ins_, lrgn_, rgn_, art_, insInfo_, wvpl_, waveList_, waveInfo_, info_;
  TMDLSInstrument* instrument_ = nullptr;
  TMDLSRegion* region_ = nullptr;
  TMDLSWave* wave_ = nullptr;
  TMDLSArticulist* connections_ = nullptr;
  bool failed_ = false;
  bool wavePoolSeen_ = false;
  std::string badReason_;
  // Set by the levels inside an instrument or a region when they fail, so
  // the instrument or region is dropped.
  bool instrumentDamaged_ = false, regionDamaged_ = false;
  int instrumentNumber_ = 0, regionNumber_ = 0, waveNumber_ = 0;
};

// Writes the collection as a DLS Level 2 form from the stream's position and
// leaves the stream at the cue array. Each wave's sample data is copied from
// its source file (opened read-only); a file that cannot be read raises
// EQuor. DataOffsets, when given, receives the stream position of each
// wave's sample data as written.
bool SaveDLS(TDLSClass& Collection, TStream& Stream, std::vector<int64_t>* DataOffsets = nullptr);

// Saves the collection to a file: written beside it, checked, then renamed
// over it, so a failed save leaves the old file as it was. Waves whose data
// lay in that file are pointed at their data in the new one. EQuor on failure.
void SaveDLSFile(TDLSClass& Collection, const std::filesystem::path& FileName);

}  // namespace quor
