/*
 * Converts a region's articulation between fixed parameter blocks and a sparse list of
 * connections, with one shared set of defaults as the baseline for what is left out. Going to
 * connections, a value equal to its default is dropped; going back, a slot that no connection
 * names stays untouched, so a caller who wants the full articulation fills the blocks with the
 * defaults first. Around this lies the ownership of the model: destructors delete files that
 * belong to one object, clones share wave pointers, and a collection's pool takes over the waves
 * of an added instrument.
 */
#include "instruments/DLSClass.h"

#include <filesystem>
#include <system_error>

#include "base/Utilities.h"
#include "instruments/MipMapFilter.h"
#include "platform/TextCodec.h"

namespace quor {

namespace {

// Called from destructors, so file system errors go into ec instead of being thrown. A directory
// or a missing file is left alone.
void RemoveIfPresent(const std::string& file) {
  if (file.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) std::filesystem::remove(file, ec);
}

// Absolute pitch cents times 65536: 1200 * log2(5 / 440) + 6900 is about -851.3, and that times
// 65536 gives this value.
constexpr int32_t kDefaultLfoFrequency = -55791972;  // 5 Hz
constexpr int32_t kDefaultCutoff = 885194752;        // 13507 absolute pitch cents

TDLSArtParams MakeDefaults() {
  TDLSArtParams p;
  // Sustain, index 4, is 1000 * 65536: DLS counts it in tenths of a percent, so this is the full
  // level. The times are minus infinity, which means 0 s.
  p.EG1 = {kDLSMinusInfinity, kDLSMinusInfinity, kDLSMinusInfinity, kDLSMinusInfinity, 65536000, kDLSMinusInfinity,
           0, 0, 0};
  for (size_t i = 0; i < p.EG1.size(); ++i) p.EG2[i] = p.EG1[i];
  p.EG2[9] = 0;
  p.EG2[10] = 0;
  p.LFO.fill(0);
  p.LFO[0] = kDefaultLfoFrequency;
  p.LFO[1] = kDLSMinusInfinity;
  p.Vibrato = {kDefaultLfoFrequency, kDLSMinusInfinity, 0, 0, 0};
  p.Filter = {kDefaultCutoff, 1, 0, 0};
  p.Pan = 0;
  return p;
}

// Destinations of the two envelopes, in block order 0-5 (delay, attack,
// hold, decay, sustain, release).
struct TEnvelopeDests {
  uint16_t Delay, Attack, Hold, Decay, Sustain, Release;
};
// The values must stand in the order of the struct's members; all are uint16_t, so a swapped pair
// would still compile.
constexpr TEnvelopeDests kEG1Dests{CONN_DST_EG1_DELAYTIME,   CONN_DST_EG1_ATTACKTIME,    CONN_DST_EG1_HOLDTIME,
                                   CONN_DST_EG1_DECAYTIME,   CONN_DST_EG1_SUSTAINLEVEL, CONN_DST_EG1_RELEASETIME};
constexpr TEnvelopeDests kEG2Dests{CONN_DST_EG2_DELAYTIME,   CONN_DST_EG2_ATTACKTIME,    CONN_DST_EG2_HOLDTIME,
                                   CONN_DST_EG2_DECAYTIME,   CONN_DST_EG2_SUSTAINLEVEL, CONN_DST_EG2_RELEASETIME};

class TConnectionWriter {
 public:
  explicit TConnectionWriter(TMDLSArticulist& list) : list_(list) {}
  // Control comes before destination here but after it in the TMDLSArticulation constructor. Both
  // are plain 16-bit numbers, so the compiler does not catch a mix-up.
  void Add(int32_t value, int32_t defaultValue, uint16_t source, uint16_t control, uint16_t destination) {
    if (value != defaultValue)
      list_.Add(std::make_unique<TMDLSArticulation>(source, value, CONN_TRN_NONE, destination, control));
  }

 private:
  TMDLSArticulist& list_;
};

// Both envelopes share the first nine values and their order.
template <size_t N>
void EnvelopeConnections(TConnectionWriter& w, const std::array<int32_t, N>& v, const std::array<int32_t, N>& d,
                         const TEnvelopeDests& dst) {
  w.Add(v[0], d[0], CONN_SRC_NONE, CONN_SRC_NONE, dst.Delay);
  w.Add(v[1], d[1], CONN_SRC_NONE, CONN_SRC_NONE, dst.Attack);
  w.Add(v[6], d[6], CONN_SRC_KEYONVELOCITY, CONN_SRC_NONE, dst.Attack);
  w.Add(v[7], d[7], CONN_SRC_KEYNUMBER, CONN_SRC_NONE, dst.Hold);
  w.Add(v[2], d[2], CONN_SRC_NONE, CONN_SRC_NONE, dst.Hold);
  w.Add(v[8], d[8], CONN_SRC_KEYNUMBER, CONN_SRC_NONE, dst.Decay);
  w.Add(v[3], d[3], CONN_SRC_NONE, CONN_SRC_NONE, dst.Decay);
  w.Add(v[4], d[4], CONN_SRC_NONE, CONN_SRC_NONE, dst.Sustain);
  w.Add(v[5], d[5], CONN_SRC_NONE, CONN_SRC_NONE, dst.Release);
}

// One envelope connection into its block; false when the destination is
// not one of the envelope's.
template <size_t N>
bool EnvelopeParam(std::array<int32_t, N>& v, const TEnvelopeDests& dst, const TMDLSArticulation& c) {
  // A known destination with a source that fits no slot still returns true: the value is dropped
  // and the caller does not try the other envelope. Delay, sustain and release take their value
  // whatever the source is.
  const uint16_t d = c.Destination;
  if (d == dst.Attack) {
    if (c.Source == CONN_SRC_KEYONVELOCITY) v[6] = c.Scale;
    else if (c.Source == CONN_SRC_NONE) v[1] = c.Scale;
  } else if (d == dst.Decay) {
    if (c.Source == CONN_SRC_KEYNUMBER) v[8] = c.Scale;
    else if (c.Source == CONN_SRC_NONE) v[3] = c.Scale;
  } else if (d == dst.Hold) {
    if (c.Source == CONN_SRC_KEYNUMBER) v[7] = c.Scale;
    else if (c.Source == CONN_SRC_NONE) v[2] = c.Scale;
  } else if (d == dst.Delay) {
    v[0] = c.Scale;
  } else if (d == dst.Sustain) {
    v[4] = c.Scale;
  } else if (d == dst.Release) {
    v[5] = c.Scale;
  } else {
    return false;
  }
  return true;
}

// Index of a modulation by control none, CC1 or channel pressure; -1 else.
int ByControl(uint16_t control, int none, int cc1, int pressure) {
  switch (control) {
    case CONN_SRC_NONE: return none;
    case CONN_SRC_CC1: return cc1;
    case CONN_SRC_CHANNELPRESSURE: return pressure;
    default: return -1;
  }
}

template <size_t N>
void SetAt(std::array<int32_t, N>& block, int index, int32_t value) {
  if (index >= 0) block[static_cast<size_t>(index)] = value;
}

}  // namespace

const TDLSArtParams& DLSDefaultParams() {
  static const TDLSArtParams defaults = MakeDefaults();
  return defaults;
}

// ---- destruction ----

TMDLSWave::~TMDLSWave() {
  // Members are destroyed only after this body, so without the reset Sample would outlive the file
  // deleted below.
  Sample.reset();
  if (DataOffset == 0) RemoveIfPresent(SourceFile);
}

// Defined here because the region holds a TSampleEditContext by unique_ptr, and that type is only
// forward-declared where the region class stands in the header.
TMDLSRegion::~TMDLSRegion() = default;

TMDLSInstrument::~TMDLSInstrument() { RemoveIfPresent(TempFile); }

TDLSClass::~TDLSClass() = default;

TSampleEditContext::~TSampleEditContext() { RemoveIfPresent(FileName); }

// ---- regions and instruments ----

void TMDLSRegion::SetDefaults() {
  KeyLow = 0;
  KeyHigh = 127;
  VelLow = 0;
  VelHigh = 127;
  Options = 0;
  KeyGroup = 0;
  WsmpSize = 20;
  UnityNote = 60;
  FineTune = 0;
  Attenuation = 0;
  SampleOptions = 3;  // no truncation, no compression
  // Zero although Loops gets an entry: LoopCount says how many entries count, so the spare one is
  // not saved until a caller raises it.
  LoopCount = 0;
  Loops.assign(1, TDLSLoop{});  // room for the one loop a converter fills in
  LinkOptions = 0;
  PhaseGroup = 0;
  Channel = 1;
  TableIndex = 0;
}

TMDLSRegion* RegionAt(const TMDLSReglist& List, int I) { return List.Items(I); }

uint32_t TMDLSInstrument::ProgramWord() const { return ProgWordFromDLSBank(Program, Bank); }

// ---- parameter blocks and connections ----

void ArticulationsFromParams(const TDLSEG1Params& EG1, const TDLSEG2Params& EG2, const TDLSLfoParams& LFO,
                             const TDLSVibratoParams& Vibrato, const TDLSFilterParams& Filter, int32_t Pan,
                             TMDLSArticulist& Connections, int32_t KeyToPitch) {
  const TDLSArtParams& d = DLSDefaultParams();
  // Old connections go first, so calling this again does not double them. The order of the calls
  // below is the order in the list and so in a saved file.
  Connections.Clear();
  TConnectionWriter w(Connections);
  EnvelopeConnections(w, EG1, d.EG1, kEG1Dests);
  w.Add(Pan, d.Pan, CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_PAN);
  EnvelopeConnections(w, EG2, d.EG2, kEG2Dests);
  w.Add(EG2[9], d.EG2[9], CONN_SRC_EG2, CONN_SRC_NONE, CONN_DST_PITCH);
  w.Add(EG2[10], d.EG2[10], CONN_SRC_EG2, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF);

  w.Add(LFO[0], d.LFO[0], CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_LFO_FREQUENCY);
  // LFO slots go in threes by control none, CC1 and channel pressure: 2, 6, 8 for attenuation, 3,
  // 7, 9 for pitch and 4, 5, 10 for cutoff. ParamsFromArticulations uses the same triples.
  w.Add(LFO[2], d.LFO[2], CONN_SRC_LFO, CONN_SRC_NONE, CONN_DST_ATTENUATION);
  w.Add(LFO[6], d.LFO[6], CONN_SRC_LFO, CONN_SRC_CC1, CONN_DST_ATTENUATION);
  w.Add(LFO[8], d.LFO[8], CONN_SRC_LFO, CONN_SRC_CHANNELPRESSURE, CONN_DST_ATTENUATION);
  w.Add(LFO[3], d.LFO[3], CONN_SRC_LFO, CONN_SRC_NONE, CONN_DST_PITCH);
  w.Add(LFO[7], d.LFO[7], CONN_SRC_LFO, CONN_SRC_CC1, CONN_DST_PITCH);
  w.Add(LFO[9], d.LFO[9], CONN_SRC_LFO, CONN_SRC_CHANNELPRESSURE, CONN_DST_PITCH);
  w.Add(LFO[1], d.LFO[1], CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_LFO_STARTDELAY);
  w.Add(LFO[4], d.LFO[4], CONN_SRC_LFO, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF);
  w.Add(LFO[10], d.LFO[10], CONN_SRC_LFO, CONN_SRC_CHANNELPRESSURE, CONN_DST_FILTER_CUTOFF);
  w.Add(LFO[5], d.LFO[5], CONN_SRC_LFO, CONN_SRC_CC1, CONN_DST_FILTER_CUTOFF);

  w.Add(Vibrato[2], d.Vibrato[2], CONN_SRC_VIBRATO, CONN_SRC_NONE, CONN_DST_PITCH);
  w.Add(Vibrato[3], d.Vibrato[3], CONN_SRC_VIBRATO, CONN_SRC_CC1, CONN_DST_PITCH);
  w.Add(Vibrato[4], d.Vibrato[4], CONN_SRC_VIBRATO, CONN_SRC_CHANNELPRESSURE, CONN_DST_PITCH);
  w.Add(Vibrato[0], d.Vibrato[0], CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_VIB_FREQUENCY);
  w.Add(Vibrato[1], d.Vibrato[1], CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_VIB_STARTDELAY);

  w.Add(Filter[0], d.Filter[0], CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF);
  w.Add(Filter[3], d.Filter[3], CONN_SRC_KEYONVELOCITY, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF);
  w.Add(Filter[2], d.Filter[2], CONN_SRC_KEYNUMBER, CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF);
  w.Add(Filter[1], d.Filter[1], CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_FILTER_Q);
  // A region without key tracking, KeyToPitch 0, differs from the default and so gets a
  // connection; the usual 100 cents a key gets none.
  w.Add(KeyToPitch, d.KeyToPitch, CONN_SRC_KEYNUMBER, CONN_SRC_NONE, CONN_DST_PITCH);
}

void ParamsFromArticulations(TDLSEG1Params& EG1, TDLSEG2Params& EG2, TDLSLfoParams& LFO,
                             TDLSVibratoParams& Vibrato, TDLSFilterParams& Filter, int32_t& Pan,
                             const TMDLSArticulist& Connections, int32_t* KeyToPitch) {
  // When two connections name the same slot, the later one wins. Transform is not looked at.
  for (const TMDLSArticulation* c : Connections) {
    const int32_t v = c->Scale;
    switch (c->Destination) {
      case CONN_DST_ATTENUATION:
        if (c->Source == CONN_SRC_LFO) SetAt(LFO, ByControl(c->Control, 2, 6, 8), v);
        break;
      case CONN_DST_PITCH:
        if (c->Source == CONN_SRC_LFO) SetAt(LFO, ByControl(c->Control, 3, 7, 9), v);
        else if (c->Source == CONN_SRC_VIBRATO) SetAt(Vibrato, ByControl(c->Control, 2, 3, 4), v);
        else if (c->Source == CONN_SRC_EG2) EG2[9] = v;
        else if (c->Source == CONN_SRC_KEYNUMBER && c->Control == CONN_SRC_NONE && KeyToPitch) *KeyToPitch = v;
        break;
      case CONN_DST_PAN: Pan = v; break;
      case CONN_DST_LFO_FREQUENCY: LFO[0] = v; break;
      case CONN_DST_LFO_STARTDELAY: LFO[1] = v; break;
      case CONN_DST_VIB_FREQUENCY: Vibrato[0] = v; break;
      case CONN_DST_VIB_STARTDELAY: Vibrato[1] = v; break;
      case CONN_DST_FILTER_CUTOFF:
        if (c->Source == CONN_SRC_NONE) Filter[0] = v;
        else if (c->Source == CONN_SRC_LFO) SetAt(LFO, ByControl(c->Control, 4, 5, 10), v);
        else if (c->Source == CONN_SRC_KEYONVELOCITY) Filter[3] = v;
        else if (c->Source == CONN_SRC_KEYNUMBER) Filter[2] = v;
        else if (c->Source == CONN_SRC_EG2) EG2[10] = v;
        break;
      case CONN_DST_FILTER_Q:
        if (c->Source == CONN_SRC_NONE) Filter[1] = v;
        break;
      default:
        // The envelopes have distinct destination codes, so EG2 is tried only when EG1 does not
        // know the code. A code neither knows, such as chorus or reverb, is ignored.
        if (!EnvelopeParam(EG1, kEG1Dests, *c)) EnvelopeParam(EG2, kEG2Dests, *c);
        break;
    }
  }
}

std::unique_ptr<TMDLSInstrument> CloneDLSInstrument(const TMDLSInstrument& Source) {
  // TempFile stays empty in the copy, so its destructor does not delete the file the source still
  // owns.
  auto clone = std::make_unique<TMDLSInstrument>();
  clone->RegionCount = Source.RegionCount;
  clone->Bank = Source.Bank;
  clone->Program = Source.Program;
  clone->Name = Source.Name;
  clone->InstrumentKey = Source.InstrumentKey;
  for (const TMDLSRegion* s : Source.Regions) {
    auto r = std::make_unique<TMDLSRegion>();
    r->KeyLow = s->KeyLow;
    r->KeyHigh = s->KeyHigh;
    r->VelLow = s->VelLow;
    r->VelHigh = s->VelHigh;
    r->Options = s->Options;
    r->KeyGroup = s->KeyGroup;
    r->LinkOptions = s->LinkOptions;
    r->PhaseGroup = s->PhaseGroup;
    r->Channel = s->Channel;
    r->TableIndex = s->TableIndex;
    static_cast<TDLSSampleHeader&>(*r) = *s;
    // Only the pointer is copied, so the source's waves must outlive the clone.
    r->Wave = s->Wave;
    // The connections are rebuilt from the source's blocks, not copied from its Connections, so
    // those blocks must be filled beforehand. The clone's own blocks keep their initial values.
    ArticulationsFromParams(s->EG1, s->EG2, s->LFO, s->Vibrato, s->Filter, s->Pan, r->Connections, s->KeyToPitch);
    clone->Regions.Add(std::move(r));
  }
  return clone;
}

void AddInstrumentToCollection(TDLSClass& Collection, std::unique_ptr<TMDLSInstrument> Instrument) {
  TMDLSInstrument* ins = Instrument.get();
  Collection.Instruments.Add(std::move(Instrument));
  for (TMDLSRegion* r : ins->Regions) {
    if (!r->Wave) continue;
    // Two regions sharing one wave put it into the pool once: the pool owns it.
    int index = -1;
    for (int i = 0; i < Collection.Waves.Count(); ++i)
      if (Collection.Waves[i] == r->Wave) index = i;
    // Adding the raw pointer hands the wave to the pool, so no other owner may free it.
    if (index < 0) index = Collection.Waves.Add(r->Wave);
    r->TableIndex = static_cast<uint32_t>(index);
  }
}

void FindFreeProgramSlot(const TDLSClass& Collection, uint32_t& Bank, uint32_t& Program, bool IsDrum,
                         std::string& Name) {
  Bank = IsDrum ? kProgWordDrum : 0;
  Program = 0;
  auto taken = [&] {
    for (const TMDLSInstrument* ins : Collection.Instruments)
      if (ins->Bank == Bank && ins->Program == Program) return true;
    return false;
  };
  // Every step passes one slot an instrument holds, so this ends.
  while (taken()) {
    // With programs 0 to 2 of bank 0 held, the result is bank 0, program 3; with all 128 held it
    // is bank 1, program 0.
    if (Program < 127) {
      ++Program;
    } else {
      Program = 0;
      ++Bank;
    }
  }
  auto nameTaken = [&] {
    for (const TMDLSInstrument* ins : Collection.Instruments)
      if (SameTextAscii(ins->Name, Name)) return true;
    return false;
  };
  const std::string wanted = Name;
  // The number is added to the wanted name, not to the last try: "Piano" leads to "Piano_1", then
  // "Piano_2". A free name is kept as it is.
  for (int k = 1; nameTaken(); ++k) Name = wanted + "_" + std::to_string(k);
}

}  // namespace quor
