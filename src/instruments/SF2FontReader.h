// SoundFont 2 banks (".sf2", RIFF form "sfbk"): reading the bank's hydra
// arrays as stored, noting where its sample data lies, a readable dump to the
// trace sink, and the conversion into the DLS collection model, whose waves
// point into the bank's sample data.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/CommonList.h"
#include "base/RiffFiles.h"
#include "instruments/DLSClass.h"

namespace quor {

// ---- hydra records (field by field from the file) ----

struct TSF2PresetHeader {  // "phdr", 38 bytes
  std::string Name;
  uint16_t wPreset = 0;
  uint16_t wBank = 0;
  uint16_t wPresetBagNdx = 0;
  uint32_t dwLibrary = 0;
  uint32_t dwGenre = 0;
  uint32_t dwMorphology = 0;
};

struct TSF2Bag {  // "pbag"/"ibag", 4 bytes
  uint16_t wGenNdx = 0;
  uint16_t wModNdx = 0;
};

struct TSF2Modulator {  // "pmod"/"imod", 10 bytes
  uint16_t sfModSrcOper = 0;
  uint16_t sfModDestOper = 0;
  int16_t modAmount = 0;
  uint16_t sfModAmtSrcOper = 0;
  uint16_t sfModTransOper = 0;
};

struct TSF2Generator {  // "pgen"/"igen", 4 bytes
  uint16_t sfGenOper = 0;
  uint16_t genAmount = 0;  // as stored
  int16_t Amount() const { return static_cast<int16_t>(genAmount); }
  uint8_t Low() const { return static_cast<uint8_t>(genAmount & 0xFF); }
  uint8_t High() const { return static_cast<uint8_t>(genAmount >> 8); }
};

struct TSF2InstHeader {  // "inst", 22 bytes
  std::string Name;
  uint16_t wInstBagNdx = 0;
};

struct TSF2SampleHeader {  // "shdr", 46 bytes
  std::string Name;
  uint32_t dwStart = 0;
  uint32_t dwEnd = 0;
  uint32_t dwStartloop = 0;
  uint32_t dwEndloop = 0;
  uint32_t dwSampleRate = 0;
  uint8_t byOriginalPitch = 0;
  int8_t chPitchCorrection = 0;
  uint16_t wSampleLink = 0;
  uint16_t sfSampleType = 0;
};

// Generator numbers the conversion treats by name.
enum : uint16_t {
  SF2_startloopAddrsOffset = 2,
  SF2_endloopAddrsOffset = 3,
  SF2_initialFilterFc = 8,
  SF2_initialFilterQ = 9,
  SF2_attackVolEnv = 34,
  SF2_instrument = 41,
  SF2_keyRange = 43,
  SF2_velRange = 44,
  SF2_startloopAddrsCoarseOffset = 45,
  SF2_initialAttenuation = 48,
  SF2_endloopAddrsCoarseOffset = 50,
  SF2_coarseTune = 51,
  SF2_fineTune = 52,
  SF2_sampleID = 53,
  SF2_sampleModes = 54,
  SF2_scaleTuning = 56,
  SF2_exclusiveClass = 57,
  SF2_overridingRootKey = 58,
};
inline constexpr int kSF2GeneratorCount = 59;

// ---- zones of presets and instruments ----

class TInstrumentObject;

// One zone that has a target: its generators and what it plays.
struct TZoneEntry {
  std::span<const TSF2Generator> Gens;
  TInstrumentObject* Instrument = nullptr;  // preset zones
  TMDLSWave* Wave = nullptr;                // instrument zones
  int WaveIndex = -1;
};
using TRangeRefList = std::vector<TZoneEntry>;

class TZoneDef {
 public:
  virtual ~TZoneDef() = default;
  TRangeRefList Zones;
  // The zone without a target, when there is one.
  std::span<const TSF2Generator> GlobalGens;
  bool HasGlobal = false;
};

class TPresetObject : public TZoneDef {
 public:
  std::string Name;
  uint16_t wBank = 0;
  uint16_t wPreset = 0;
};

class TInstrumentObject : public TZoneDef {};

class TPresetList : public TClassList<TPresetObject> {};
class TSubInstrList : public TClassList<TInstrumentObject> {};

// ---- the bank ----

class TSF2Struc {
 public:
  TSF2Struc() = default;
  virtual ~TSF2Struc() = default;
  TSF2Struc(const TSF2Struc&) = delete;
  TSF2Struc& operator=(const TSF2Struc&) = delete;

  std::string Path;  // empty for a bank read from memory
  std::string Name;  // the file name up to its first "."
  std::vector<std::string> DumpLines;
  uint32_t SampleDataOffset = 0;  // file offset of the "smpl" data, 0 without one
  uint32_t SampleDataSize = 0;    // bytes of "smpl" data
  // The parts of a damaged bank the reader and the conversion passed over,
  // each with its reason; the converted collection lists them too.
  std::vector<std::string> Skipped;

  std::vector<TSF2PresetHeader> phdr;
  std::vector<TSF2Bag> pbag;
  std::vector<TSF2Modulator> pmod;
  std::vector<TSF2Generator> pgen;
  std::vector<TSF2InstHeader> inst;
  std::vector<TSF2Bag> ibag;
  std::vector<TSF2Modulator> imod;
  std::vector<TSF2Generator> igen;
  std::vector<TSF2SampleHeader> shdr;

  TPresetList Presets;
  TSubInstrList Instruments;
};

// Fills a bank from an open "sfbk" form. Struc stays none when the sample
// data or the sample headers cannot be read (Why says why); other damaged
// chunks are passed over and listed in Struc->Skipped.
class TSF2Reader : public TRiffReader {
 public:
  explicit TSF2Reader(TRiffParseContext& context);

  std::unique_ptr<TSF2Struc> Struc;
  std::string Why;

  void OnUnmatchedChunk() override;

 protected:
  void ReadSmpl();
  void ReadPhdr();
  void ReadPbag();
  void ReadPmod();
  void ReadPgen();
  void ReadInst();
  void ReadIbag();
  void ReadImod();
  void ReadIgen();
  void ReadShdr();

 private:
  int64_t OnBadChunk(int64_t pos, int64_t end, TRiffChunkTable table) override;
  bool Walk(const std::vector<TRiffChunkHandler>& table);
  void Fail(std::string why);
  std::vector<TRiffChunkHandler> form_, sdta_, pdta_;
  bool failed_ = false;
  bool sdtaRead_ = false, shdrRead_ = false;
  std::string badReason_;
};

// The bank in a file, or none when it is not a RIFF form "sfbk" or its sample
// data or sample headers cannot be read (Why, when given, then says why).
// Other damage costs only the damaged part (see TSF2Struc::Skipped); a file
// cut short keeps what it holds. Sends the bank's dump to the trace sink.
std::unique_ptr<TSF2Struc> ReadSF2File(const std::filesystem::path& FileName, std::string* Why = nullptr);
// The same from memory; the bank has no path, so its waves name no file.
std::unique_ptr<TSF2Struc> ReadSF2Image(std::span<const uint8_t> Bytes, std::string* Why = nullptr);

// The readable dump, line by line to DumpLines and the trace sink; nothing
// is built when no trace is wanted.
void DumpSF2(TSF2Struc& Struc, bool Presets, bool Instruments, bool Samples);

// [First, Last) of a run of records as the file gives it; empty and not
// Valid when the indexes decrease or pass the Count records there are.
struct TSF2Range {
  size_t First = 0, Last = 0;
  bool Valid = true;
};
TSF2Range SF2IndexRange(size_t First, size_t Last, size_t Count);
// The generators of a bag: from its index to the next bag's.
TSF2Range SF2BagGenerators(const std::vector<TSF2Bag>& Bags, size_t Bag, size_t GenCount);

// The generator's name as the dump writes it; empty for unknown numbers.
std::string SF2GeneratorName(uint16_t Number);

// ---- conversion to the DLS model ----

using TSF2GenTable = std::array<const TSF2Generator*, kSF2GeneratorCount>;

// A new collection: one wave per sample, one instrument per preset zone,
// instruments of one bank and program merged. A zone that names an
// instrument or a sample the bank does not have, or whose indexes lie
// outside the bank, is passed over and listed in the collection's Skipped
// (after the reader's own list).
std::unique_ptr<TDLSClass> ConvertSF2ToDLS(TSF2Struc& Struc);

void AddSF2Waves(TSF2Struc& Struc, TDLSClass& Collection);
void BuildSF2Instruments(TSF2Struc& Struc, TDLSClass& Collection);
void BuildSF2Presets(TSF2Struc& Struc);
void ConvertSF2Zone(TInstrumentObject& Object, const TPresetObject& Preset, const TZoneEntry& PresetZone,
                    TDLSClass& Collection);
void MergeDuplicatePrograms(TDLSClass& Collection);

// Fills the table from the global zone, then from the zone (a zone's
// generator replaces a global one of the same number). Entry may be none.
void CollectZoneGenerators(const TZoneDef& Def, const TZoneEntry* Entry, TSF2GenTable& Table);
// The first generator of the number in the run, or none.
const TSF2Generator* FindSF2Generator(uint16_t Number, std::span<const TSF2Generator> Run);
// The preset amount is an offset to the instrument's value; an instrument
// value that is absent is the generator's default.
int16_t ZoneGenSum(uint16_t Number, const TSF2Generator* PresetGen, const TSF2Generator* InstrumentGen);
// The connection block that carries the generator, false for one that maps
// to none.
bool SF2GeneratorToConnection(uint16_t Number, const TSF2Generator* PresetGen, const TSF2Generator* InstrumentGen,
                              uint16_t& Source, uint16_t& Destination, int32_t& Scale);
// Absolute cents (8.176 Hz x 2^(a/1200)) as DLS absolute pitch, 1/65536 units.
int32_t SF2AbsCentsToPitch(int16_t Amount);
// A resonance in centibels as the filter-Q value whose Q is the bank's, and
// the region gain (1/65536 cB) that lowers the voice by half the peak.
int32_t SF2ResonanceToQ(int16_t Amount);
int32_t SF2ResonanceGain(int16_t Amount);

}  // namespace quor
