// The in-memory model of a DLS instrument collection: instruments with their
// regions, each region's articulation both as DLS connection blocks and as
// fixed parameter blocks the sample player reads directly, and the wave pool,
// whose sample data stays in its file until the player needs it.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/CommonList.h"
#include "instruments/MipMapFilter.h"
#include "platform/Guid.h"

namespace quor {

// ---- DLS connection codes (Level 2 values) ----

enum : uint16_t {
  CONN_SRC_NONE = 0x0000,
  CONN_SRC_LFO = 0x0001,
  CONN_SRC_KEYONVELOCITY = 0x0002,
  CONN_SRC_KEYNUMBER = 0x0003,
  CONN_SRC_EG1 = 0x0004,
  CONN_SRC_EG2 = 0x0005,
  CONN_SRC_CHANNELPRESSURE = 0x0008,
  CONN_SRC_VIBRATO = 0x0009,
  CONN_SRC_CC1 = 0x0081,
};

enum : uint16_t {
  CONN_DST_NONE = 0x0000,
  CONN_DST_ATTENUATION = 0x0001,
  CONN_DST_PITCH = 0x0003,
  CONN_DST_PAN = 0x0004,
  CONN_DST_KEYNUMBER = 0x0005,
  CONN_DST_CHORUS = 0x0080,
  CONN_DST_REVERB = 0x0081,
  CONN_DST_LFO_FREQUENCY = 0x0104,
  CONN_DST_LFO_STARTDELAY = 0x0105,
  CONN_DST_VIB_FREQUENCY = 0x0114,
  CONN_DST_VIB_STARTDELAY = 0x0115,
  CONN_DST_EG1_ATTACKTIME = 0x0206,
  CONN_DST_EG1_DECAYTIME = 0x0207,
  CONN_DST_EG1_RELEASETIME = 0x0209,
  CONN_DST_EG1_SUSTAINLEVEL = 0x020A,
  CONN_DST_EG1_DELAYTIME = 0x020B,
  CONN_DST_EG1_HOLDTIME = 0x020C,
  CONN_DST_EG2_ATTACKTIME = 0x030A,
  CONN_DST_EG2_DECAYTIME = 0x030B,
  CONN_DST_EG2_RELEASETIME = 0x030D,
  CONN_DST_EG2_SUSTAINLEVEL = 0x030E,
  CONN_DST_EG2_DELAYTIME = 0x030F,
  CONN_DST_EG2_HOLDTIME = 0x0310,
  CONN_DST_FILTER_CUTOFF = 0x0500,
  CONN_DST_FILTER_Q = 0x0501,
};

enum : uint16_t { CONN_TRN_NONE = 0x0000 };

// ---- parameter blocks (32-bit values in DLS units) ----

// Volume envelope: 0 delay, 1 attack, 2 hold, 3 decay, 4 sustain, 5 release,
// 6 velocity->attack, 7 key->hold, 8 key->decay.
using TDLSEG1Params = std::array<int32_t, 9>;
// Modulation envelope: 0-8 as the volume envelope, 9 EG2->pitch, 10 EG2->cutoff.
using TDLSEG2Params = std::array<int32_t, 11>;
// 0 frequency, 1 start delay, 2 ->attenuation, 3 ->pitch, 4 ->cutoff,
// 5 ->cutoff by CC1, 6 ->attenuation by CC1, 7 ->pitch by CC1,
// 8 ->attenuation by channel pressure, 9 ->pitch by channel pressure,
// 10 ->cutoff by channel pressure.
using TDLSLfoParams = std::array<int32_t, 11>;
// 0 frequency, 1 start delay, 2 ->pitch, 3 ->pitch by CC1, 4 ->pitch by
// channel pressure.
using TDLSVibratoParams = std::array<int32_t, 5>;
// 0 cutoff, 1 resonance (Q), 2 key->cutoff, 3 velocity->cutoff.
using TDLSFilterParams = std::array<int32_t, 4>;

// Key number to pitch: cents x 65536 over the 128 keys; the default moves
// 100 cents a key from the region's unity note.
inline constexpr int32_t kDLSKeyToPitchDefault = 12800 * 65536;

// All blocks of one region.
struct TDLSArtParams {
  TDLSEG1Params EG1{};
  TDLSEG2Params EG2{};
  TDLSLfoParams LFO{};
  TDLSVibratoParams Vibrato{};
  TDLSFilterParams Filter{};
  int32_t Pan = 0;
  int32_t KeyToPitch = kDLSKeyToPitchDefault;
  bool operator==(const TDLSArtParams&) const = default;
};

inline constexpr int32_t kDLSMinusInfinity = INT32_MIN;  // time cents: 0 s

// What the player starts every region from; connections store only what
// differs from these.
const TDLSArtParams& DLSDefaultParams();

// ---- model ----

// One loop of a "wsmp" chunk (16 bytes in files).
struct TDLSLoop {
  uint32_t Size = 16;
  uint32_t LoopType = 0;  // 0 forward
  uint32_t LoopStart = 0;
  uint32_t LoopLength = 0;
  bool operator==(const TDLSLoop&) const = default;
};

// One DLS connection block.
class TMDLSArticulation {
 public:
  TMDLSArticulation() = default;
  TMDLSArticulation(uint16_t Source, int32_t Scale, uint16_t Transform, uint16_t Destination, uint16_t Control)
      : Source(Source), Control(Control), Destination(Destination), Transform(Transform), Scale(Scale) {}
  virtual ~TMDLSArticulation() = default;

  uint16_t Source = 0;
  uint16_t Control = 0;
  uint16_t Destination = 0;
  uint16_t Transform = 0;
  int32_t Scale = 0;
};

class TMDLSArticulist : public TClassList<TMDLSArticulation> {};

// What the sample player attaches to a region; freed with the region.
class TRegionPlayerData {
 public:
  virtual ~TRegionPlayerData() = default;
};

// The 16 bytes of a wave's "fmt " that the player uses.
struct TDLSWaveFormat {
  uint16_t FormatTag = 0;  // 1 PCM, 3 IEEE float; 0 for anything else
  uint16_t Channels = 0;
  uint32_t SamplesPerSec = 0;
  uint32_t AvgBytesPerSec = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  bool operator==(const TDLSWaveFormat&) const = default;
};

// The sample header of a "wsmp" chunk, held by waves and by regions.
struct TDLSSampleHeader {
  uint32_t WsmpSize = 0;  // header size as stored (20)
  uint16_t UnityNote = 0;
  int16_t FineTune = 0;   // cents
  int32_t Attenuation = 0;
  uint32_t SampleOptions = 0;
  uint32_t LoopCount = 0;
  std::vector<TDLSLoop> Loops;
};

class TMDLSWave : public TDLSSampleHeader {
 public:
  TMDLSWave() = default;
  // Frees Sample; deletes SourceFile when DataOffset is 0 (a file of the
  // wave's own) and it exists.
  virtual ~TMDLSWave();
  TMDLSWave(const TMDLSWave&) = delete;
  TMDLSWave& operator=(const TMDLSWave&) = delete;

  TGuid GUID;
  TDLSWaveFormat Format;
  std::string Name;
  std::string SourceFile;
  int64_t DataOffset = 0;  // 0: SourceFile is a temporary file of this wave's own
  uint32_t DataSize = 0;
  uint32_t UseCount = 0;
  std::unique_ptr<MipMapFlt> Sample;
  bool MadeByEditor = false;  // rendered by the sample editor into SourceFile
};

class TMDLSWavelist : public TClassList<TMDLSWave> {};

class TSampleEditContext;

class TMDLSRegion : public TDLSSampleHeader {
 public:
  TMDLSRegion() = default;
  virtual ~TMDLSRegion();
  TMDLSRegion(const TMDLSRegion&) = delete;
  TMDLSRegion& operator=(const TMDLSRegion&) = delete;

  // The values a new region of the converter or the editor starts from.
  void SetDefaults();

  TDLSEG1Params* EG1Params() { return &EG1; }
  TDLSEG2Params* EG2Params() { return &EG2; }
  TDLSLfoParams* LFOParams() { return &LFO; }
  TDLSVibratoParams* VibratoParams() { return &Vibrato; }
  TDLSFilterParams* FilterParams() { return &Filter; }
  int32_t* PanParam() { return &Pan; }

  // Region header ("rgnh").
  uint16_t KeyLow = 0, KeyHigh = 0, VelLow = 0, VelHigh = 0;
  uint16_t Options = 0;  // bit 0 self-non-exclusive
  uint16_t KeyGroup = 0;
  // Wave link ("wlnk").
  uint16_t LinkOptions = 0;
  uint16_t PhaseGroup = 0;
  uint32_t Channel = 0;
  uint32_t TableIndex = 0;

  TMDLSArticulist Connections;
  // Bit 0: a looping sample leaves its loop when the note is released.
  uint32_t RcmeValue = 0;

  TDLSEG1Params EG1{};
  TDLSEG2Params EG2{};
  TDLSLfoParams LFO{};
  TDLSVibratoParams Vibrato{};
  TDLSFilterParams Filter{};
  int32_t Pan = 0;
  int32_t KeyToPitch = kDLSKeyToPitchDefault;
  std::array<uint8_t, 2> EnvelopeFlags{};

  TMDLSWave* Wave = nullptr;  // not owned
  std::unique_ptr<TRegionPlayerData> PlayerData;
  // What the sample editor last made of this region; kept between sessions.
  std::unique_ptr<TSampleEditContext> EditContext;
};

class TMDLSReglist : public TClassList<TMDLSRegion> {
 public:
  TMDLSRegion* LastRegion() const { return Count() ? Items(Count() - 1) : nullptr; }
};

TMDLSRegion* RegionAt(const TMDLSReglist& List, int I);

class TMDLSInstrument {
 public:
  TMDLSInstrument() = default;
  // Deletes TempFile when it is set and present.
  virtual ~TMDLSInstrument();
  TMDLSInstrument(const TMDLSInstrument&) = delete;
  TMDLSInstrument& operator=(const TMDLSInstrument&) = delete;

  // The program word by which the mixer and the collection lists name it.
  uint32_t ProgramWord() const;

  uint32_t RegionCount = 0;  // as stored; the real count once written
  uint32_t Bank = 0;         // bits 0-6 LSB, 8-14 MSB, 31 drum kit
  uint32_t Program = 0;
  TMDLSReglist Regions;
  TMDLSArticulist Articulations;
  std::string Name;
  std::string CollectionName;
  TGuid CollectionGUID;
  uint32_t InstrumentKey = 0;
  std::string TempFile;
  // Average attack, decay, sustain, release, filter cutoff and resonance of
  // the regions, 0..1, computed when the player prepares the instrument.
  std::array<long double, 6> Baselines{};
  // The guard of the region list against notes starting while an editor
  // adds or removes regions: a starting note counts itself in NoteStarts
  // and gives up while RegionsChanging is set.
  std::atomic<int32_t> NoteStarts{0};
  std::atomic<bool> RegionsChanging{false};
};

class TMDLSInstrlist : public TClassList<TMDLSInstrument> {};

class TDLSClass {
 public:
  TDLSClass() = default;
  virtual ~TDLSClass();
  TDLSClass(const TDLSClass&) = delete;
  TDLSClass& operator=(const TDLSClass&) = delete;

  std::string FileName;
  TGuid DLID;
  uint32_t WavePoolOffset = 0;
  std::vector<uint32_t> Cues;
  std::string Name;
  TMDLSInstrlist Instruments;
  TMDLSWavelist Waves;  // index = pool index
  // The parts of a damaged file the reader passed over, each with its
  // reason ("instrument 3 \"Piano\": ..."); empty for a sound file.
  std::vector<std::string> Skipped;
};

// The names of the six adjustable parameters the baselines belong to.
inline constexpr std::array<const char*, 6> kDLSParamModifierNames = {"Attack",  "Decay",         "Sustain",
                                                                       "Release", "Filter Cutoff", "Resonance"};

// Clears Connections and fills it with one block per value that differs
// from DLSDefaultParams.
void ArticulationsFromParams(const TDLSEG1Params& EG1, const TDLSEG2Params& EG2, const TDLSLfoParams& LFO,
                             const TDLSVibratoParams& Vibrato, const TDLSFilterParams& Filter, int32_t Pan,
                             TMDLSArticulist& Connections, int32_t KeyToPitch = kDLSKeyToPitchDefault);
// Sets the block values the connections name; the others stay as they are
// (the key-to-pitch scale only when KeyToPitch is given).
void ParamsFromArticulations(TDLSEG1Params& EG1, TDLSEG2Params& EG2, TDLSLfoParams& LFO,
                             TDLSVibratoParams& Vibrato, TDLSFilterParams& Filter, int32_t& Pan,
                             const TMDLSArticulist& Connections, int32_t* KeyToPitch = nullptr);

// A copy carrying the articulation the player prepared (from the source's
// parameter blocks), sharing the source's waves.
std::unique_ptr<TMDLSInstrument> CloneDLSInstrument(const TMDLSInstrument& Source);
// Appends the instrument and moves each region's wave into the pool.
void AddInstrumentToCollection(TDLSClass& Collection, std::unique_ptr<TMDLSInstrument> Instrument);
// The first bank/program slot no instrument holds, and a name no instrument
// has (compared without case).
void FindFreeProgramSlot(const TDLSClass& Collection, uint32_t& Bank, uint32_t& Program, bool IsDrum,
                         std::string& Name);

// The sample editor's context of one region: its scratch file is deleted
// with it.
class TSampleEditContext {
 public:
  TSampleEditContext() = default;
  virtual ~TSampleEditContext();
  TSampleEditContext(const TSampleEditContext&) = delete;
  TSampleEditContext& operator=(const TSampleEditContext&) = delete;

  std::string FileName;
  int32_t SourceFrames = 0;
  std::array<int32_t, 19> Values{};
};

}  // namespace quor
