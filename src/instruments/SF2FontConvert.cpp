// SoundFont 2 bank -> DLS collection: samples become waves pointing into the
// bank, preset zones become instruments, generators become region values
// and connection blocks.
#include <algorithm>
#include <climits>
#include <cmath>

#include "instruments/SF2FontReader.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"

namespace quor {

namespace {

constexpr int32_t kUnit = 65536;
// A zone's initial attenuation is in centibels, and banks are voiced for
// players that apply 0.4 of it (as the hardware the format comes from and
// common software players do): 100 cB sound 4 dB softer. The region's value
// is a relative gain in 1/65536 centibels.
constexpr double kAttenuationFactor = 0.4;

int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A bank's resonance is in centibels, 0 to 96 dB: the height of the peak
// above a filter without resonance, whose own gain at the cutoff is 3 dB
// down (a linear Q of 1/sqrt 2 at 0). Players of such banks lower the
// voice by half the peak in decibels so that the resonance does not make
// the note louder.
double SF2ResonanceDb(int amount) { return std::clamp(amount, 0, 960) / 10.0; }

// What an absent generator means: the defaults that are not 0.
int SF2DefaultAmount(uint16_t number) {
  switch (number) {
    case SF2_initialFilterFc:
      return 13500;
    case SF2_scaleTuning:
      return 100;
    case 22:  // freqModLFO
    case 24:  // freqVibLFO
      return -725;
    case 21: case 23: case 25: case 26: case 27: case 28: case 30:  // modulation LFO, vibrato, envelope
    case 33: case 34: case 35: case 36: case 38:                    // volume envelope
      return -12000;
    default:
      return 0;
  }
}

std::span<const TSF2Generator> Run(const std::vector<TSF2Generator>& gens, const TSF2Range& r) {
  return std::span<const TSF2Generator>(gens).subspan(r.First, r.Last - r.First);
}

// Builds the zone definitions of one header list. Each zone's generators
// go to onZone when they hold the target generator, else they become the
// global zone.
// A damaged zone is passed over and listed in skipped.
template <class TOnZone>
void BuildZones(TZoneDef& def, const std::string& what, size_t bagIndex, size_t nextBagIndex,
                const std::vector<TSF2Bag>& bags, const std::vector<TSF2Generator>& gens, uint16_t targetGen,
                std::vector<std::string>& skipped, const TOnZone& onZone) {
  const TSF2Range zones = SF2IndexRange(bagIndex, nextBagIndex, bags.size());
  if (!zones.Valid) skipped.push_back(what + ": its zone indexes lie outside the bank");
  for (size_t b = zones.First; b < zones.Last; ++b) {
    const TSF2Range g = SF2BagGenerators(bags, b, gens.size());
    if (!g.Valid) {
      skipped.push_back(what + ", zone " + std::to_string(b - zones.First + 1) +
                        ": its generator indexes lie outside the bank");
      continue;
    }
    const auto run = Run(gens, g);
    if (const TSF2Generator* target = FindSF2Generator(targetGen, run)) {
      onZone(run, target->genAmount);
    } else {
      def.GlobalGens = run;
      def.HasGlobal = true;
    }
  }
}

void DropRegionLoop(TMDLSRegion& r) {
  r.LoopCount = 0;
  r.RcmeValue &= ~1u;
}

// The instrument level's loop offsets move the region's loop copy, kept
// inside the sample.
void ApplyLoopOffsets(TMDLSRegion& r, const TSF2GenTable& it, const TMDLSWave& wave) {
  if (r.LoopCount == 0) return;
  auto amount = [&](uint16_t n) -> int64_t { return it[n] ? it[n]->Amount() : 0; };
  const int64_t startMove = amount(SF2_startloopAddrsOffset) + 32768 * amount(SF2_startloopAddrsCoarseOffset);
  const int64_t endMove = amount(SF2_endloopAddrsOffset) + 32768 * amount(SF2_endloopAddrsCoarseOffset);
  if (startMove == 0 && endMove == 0) return;
  TDLSLoop& l = r.Loops[0];
  const int64_t frames = wave.DataSize / 2;
  const int64_t start = std::clamp<int64_t>(int64_t{l.LoopStart} + startMove, 0, frames);
  const int64_t end = std::clamp<int64_t>(int64_t{l.LoopStart} + l.LoopLength + endMove, 0, frames);
  if (end <= start) {
    DebugTrace("SoundFont: a zone on sample " + wave.Name + " moves its loop out of the sample; loop dropped");
    DropRegionLoop(r);
    return;
  }
  l.LoopStart = static_cast<uint32_t>(start);
  l.LoopLength = static_cast<uint32_t>(end - start);
}

// The bank's modulation envelope rises on a convex curve, at time t
// 1 + 40/96 log10(t / attack) of the way up (half way after 6 % of the
// attack), where the region's rises in a straight line, far below it over
// a long attack. For attacks from 100 ms on the region's envelope starts
// 0.4 of the way up, as a fixed part of its amounts to cutoff and pitch,
// and rises over 0.4 of the attack, held at the top for the rest so that
// the decay starts when the bank's does: within 0.14 of the curve from 2 %
// to 30 % of the attack, where a long attack is mostly heard, and within
// 0.17 after.
constexpr double kConvexStart = 0.4, kConvexAttack = 0.4;
constexpr int kLongModAttack = -3986;  // time cents: 100 ms

void ShapeModAttack(TMDLSRegion& r, const TSF2GenTable& pt, const TSF2GenTable& it) {
  auto sum = [&](uint16_t n) { return ZoneGenSum(n, pt[n], it[n]); };
  auto present = [&](uint16_t n) { return pt[n] || it[n]; };
  const int attack = present(26) ? sum(26) : -12000;
  const int toPitch = present(7) ? sum(7) : 0, toCutoff = present(11) ? sum(11) : 0;
  if (attack < kLongModAttack || (toPitch == 0 && toCutoff == 0)) return;
  auto find = [&](uint16_t source, uint16_t destination) -> TMDLSArticulation* {
    for (TMDLSArticulation* c : r.Connections)
      if (c->Source == source && c->Destination == destination && c->Control == CONN_SRC_NONE) return c;
    r.Connections.Add(std::make_unique<TMDLSArticulation>(source, 0, CONN_TRN_NONE, destination, CONN_SRC_NONE));
    return r.Connections[r.Connections.Count() - 1];
  };
  if (toCutoff != 0) {
    TMDLSArticulation* fc = find(CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF);
    if (!present(SF2_initialFilterFc)) fc->Scale = SF2AbsCentsToPitch(13500);
    fc->Scale = Saturate(int64_t{fc->Scale} + std::llround(kConvexStart * toCutoff * kUnit));
    find(CONN_SRC_EG2, CONN_DST_FILTER_CUTOFF)->Scale = Saturate(std::llround((1 - kConvexStart) * toCutoff * kUnit));
  }
  if (toPitch != 0) {
    const long fine = r.FineTune + std::lround(kConvexStart * toPitch);
    r.FineTune = static_cast<int16_t>(std::clamp<long>(fine, INT16_MIN, INT16_MAX));
    find(CONN_SRC_EG2, CONN_DST_PITCH)->Scale = Saturate(std::llround((1 - kConvexStart) * toPitch * kUnit));
  }
  const double attackS = std::exp2(attack / 1200.0);
  find(CONN_SRC_NONE, CONN_DST_EG2_ATTACKTIME)->Scale =
      Saturate(std::llround(1200 * std::log2(kConvexAttack * attackS) * kUnit));
  const double holdS = std::exp2((present(27) ? sum(27) : -12000) / 1200.0);
  find(CONN_SRC_NONE, CONN_DST_EG2_HOLDTIME)->Scale =
      Saturate(std::llround(1200 * std::log2(holdS + (1 - kConvexAttack) * attackS) * kUnit));
}

}  // namespace

// ---- generators ----

const TSF2Generator* FindSF2Generator(uint16_t Number, std::span<const TSF2Generator> Run) {
  for (const TSF2Generator& g : Run)
    if (g.sfGenOper == Number) return &g;
  return nullptr;
}

void CollectZoneGenerators(const TZoneDef& Def, const TZoneEntry* Entry, TSF2GenTable& Table) {
  Table.fill(nullptr);
  // The zone's own first, then the global zone where the zone has none.
  auto fill = [&](std::span<const TSF2Generator> run) {
    TSF2GenTable mine{};
    for (const TSF2Generator& g : run) {
      if (g.sfGenOper >= kSF2GeneratorCount || mine[g.sfGenOper]) continue;
      mine[g.sfGenOper] = &g;
      if (!Table[g.sfGenOper]) Table[g.sfGenOper] = &g;
    }
  };
  if (Entry) fill(Entry->Gens);
  if (Def.HasGlobal) fill(Def.GlobalGens);
}

int16_t ZoneGenSum(uint16_t Number, const TSF2Generator* PresetGen, const TSF2Generator* InstrumentGen) {
  const int inst = InstrumentGen ? InstrumentGen->Amount() : PresetGen ? SF2DefaultAmount(Number) : 0;
  const int preset = PresetGen ? PresetGen->Amount() : 0;
  return static_cast<int16_t>(static_cast<uint16_t>(preset + inst));
}

int32_t SF2AbsCentsToPitch(int16_t Amount) {
  const long double f = std::pow(2.0L, Amount / 1200.0L) * 8.176L / 440.0L;
  return static_cast<int32_t>(std::nearbyint((std::log2(f) * 1200.0L + 6900.0L) * kUnit));
}

int32_t SF2ResonanceToQ(int16_t Amount) {
  // The player's Q is value / 655360 / 2 + 0.707; the bank's is
  // 10^((dB - 3.01) / 20), which is that 0.707 at 0 dB.
  const double q = std::pow(10.0, (SF2ResonanceDb(Amount) - 3.01) / 20.0);
  return static_cast<int32_t>(std::clamp(std::nearbyint((q - 0.707) * 2 * 655360), 0.0, double{INT32_MAX}));
}

int32_t SF2ResonanceGain(int16_t Amount) {
  return static_cast<int32_t>(std::nearbyint(-SF2ResonanceDb(Amount) / 2 * 655360));
}

bool SF2GeneratorToConnection(uint16_t Number, const TSF2Generator* PresetGen, const TSF2Generator* InstrumentGen,
                              uint16_t& Source, uint16_t& Destination, int32_t& Scale) {
  const int64_t a = ZoneGenSum(Number, PresetGen, InstrumentGen);
  struct TMap {
    uint16_t Source, Destination;
    enum { Units, AbsCents, Sustain, PerKey, Raw, Resonance } Kind;
  };
  TMap m;
  switch (Number) {
    case 5: m = {CONN_SRC_LFO, CONN_DST_PITCH, TMap::Units}; break;
    case 6: m = {CONN_SRC_VIBRATO, CONN_DST_PITCH, TMap::Units}; break;
    case 7: m = {CONN_SRC_EG2, CONN_DST_PITCH, TMap::Units}; break;
    case 8: m = {CONN_SRC_NONE, CONN_DST_FILTER_CUTOFF, TMap::AbsCents}; break;
    case 9: m = {CONN_SRC_NONE, CONN_DST_FILTER_Q, TMap::Resonance}; break;
    case 10: m = {CONN_SRC_LFO, CONN_DST_FILTER_CUTOFF, TMap::Units}; break;
    case 11: m = {CONN_SRC_EG2, CONN_DST_FILTER_CUTOFF, TMap::Units}; break;
    case 13: m = {CONN_SRC_LFO, CONN_DST_ATTENUATION, TMap::Units}; break;
    case 15: m = {CONN_SRC_NONE, CONN_DST_CHORUS, TMap::Units}; break;
    case 16: m = {CONN_SRC_NONE, CONN_DST_REVERB, TMap::Units}; break;
    case 17: m = {CONN_SRC_NONE, CONN_DST_PAN, TMap::Units}; break;
    case 21: m = {CONN_SRC_NONE, CONN_DST_LFO_STARTDELAY, TMap::Units}; break;
    case 22: m = {CONN_SRC_NONE, CONN_DST_LFO_FREQUENCY, TMap::AbsCents}; break;
    case 23: m = {CONN_SRC_NONE, CONN_DST_VIB_STARTDELAY, TMap::Units}; break;
    case 24: m = {CONN_SRC_NONE, CONN_DST_VIB_FREQUENCY, TMap::AbsCents}; break;
    case 25: m = {CONN_SRC_NONE, CONN_DST_EG2_DELAYTIME, TMap::Units}; break;
    case 26: m = {CONN_SRC_NONE, CONN_DST_EG2_ATTACKTIME, TMap::Units}; break;
    case 27: m = {CONN_SRC_NONE, CONN_DST_EG2_HOLDTIME, TMap::Units}; break;
    case 28: m = {CONN_SRC_NONE, CONN_DST_EG2_DECAYTIME, TMap::Units}; break;
    case 29: m = {CONN_SRC_NONE, CONN_DST_EG2_SUSTAINLEVEL, TMap::Sustain}; break;
    case 30: m = {CONN_SRC_NONE, CONN_DST_EG2_RELEASETIME, TMap::Units}; break;
    case 31: m = {CONN_SRC_KEYNUMBER, CONN_DST_EG2_HOLDTIME, TMap::PerKey}; break;
    case 32: m = {CONN_SRC_KEYNUMBER, CONN_DST_EG2_DECAYTIME, TMap::PerKey}; break;
    case 33: m = {CONN_SRC_NONE, CONN_DST_EG1_DELAYTIME, TMap::Units}; break;
    case 34: m = {CONN_SRC_NONE, CONN_DST_EG1_ATTACKTIME, TMap::Units}; break;
    case 35: m = {CONN_SRC_NONE, CONN_DST_EG1_HOLDTIME, TMap::Units}; break;
    case 36: m = {CONN_SRC_NONE, CONN_DST_EG1_DECAYTIME, TMap::Units}; break;
    case 37: m = {CONN_SRC_NONE, CONN_DST_EG1_SUSTAINLEVEL, TMap::Sustain}; break;
    case 38: m = {CONN_SRC_NONE, CONN_DST_EG1_RELEASETIME, TMap::Units}; break;
    case 39: m = {CONN_SRC_KEYNUMBER, CONN_DST_EG1_HOLDTIME, TMap::PerKey}; break;
    case 40: m = {CONN_SRC_KEYNUMBER, CONN_DST_EG1_DECAYTIME, TMap::PerKey}; break;
    case 46: m = {CONN_SRC_NONE, CONN_DST_KEYNUMBER, TMap::Raw}; break;
    default: return false;
  }
  Source = m.Source;
  Destination = m.Destination;
  // Scales beyond 32 bits (only from amounts far outside any sensible
  // range) are held at the nearest end instead of wrapping.
  switch (m.Kind) {
    case TMap::Units: Scale = Saturate(a * kUnit); break;
    case TMap::Resonance: Scale = SF2ResonanceToQ(static_cast<int16_t>(a)); break;
    case TMap::AbsCents: Scale = SF2AbsCentsToPitch(static_cast<int16_t>(a)); break;
    case TMap::Sustain: Scale = Saturate((1000 - a) * kUnit); break;
    case TMap::PerKey: Scale = Saturate(a * 12 * kUnit); break;
    case TMap::Raw: Scale = static_cast<uint16_t>(a); break;
  }
  return true;
}

// ---- conversion steps ----

void AddSF2Waves(TSF2Struc& Struc, TDLSClass& Collection) {
  const size_t n = Struc.shdr.empty() ? 0 : Struc.shdr.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    const TSF2SampleHeader& s = Struc.shdr[i];
    auto w = std::make_unique<TMDLSWave>();
    w->GUID = NewGuid();
    w->Format = {1, 1, s.dwSampleRate, 2 * s.dwSampleRate, 2, 16};
    w->WsmpSize = 20;
    w->UnityNote = s.byOriginalPitch;
    w->FineTune = s.chPitchCorrection;
    w->Attenuation = 0;
    w->SampleOptions = 3;
    w->Name = s.Name;
    // A sample that cannot be played keeps its place in the pool, so the
    // zones' sample numbers still name the right waves.
    const char* bad = s.dwEnd < s.dwStart                                          ? "ends before it starts"
                      : s.dwSampleRate == 0                                        ? "has sample rate 0"
                      : Struc.SampleDataOffset == 0 ||
                              uint64_t{s.dwEnd} * 2 > uint64_t{Struc.SampleDataSize} ? "lies beyond the sample data"
                                                                                   : nullptr;
    if (bad) {
      DebugTrace("SoundFont: sample " + std::to_string(i) + " (" + s.Name + ") " + bad + "; it gets no data");
    } else {
      // A wave with data offset 0 would own its source file: every wave
      // here has one inside the bank's "smpl" chunk.
      w->SourceFile = Struc.Path;
      w->DataOffset = int64_t{Struc.SampleDataOffset} + 2 * int64_t{s.dwStart};
      w->DataSize = 2 * (s.dwEnd - s.dwStart);
      const bool wholeSample = s.dwStartloop == s.dwStart && s.dwEndloop == s.dwEnd;
      if (!wholeSample) {
        if (s.dwStartloop < s.dwStart || s.dwEndloop > s.dwEnd || s.dwEndloop <= s.dwStartloop) {
          DebugTrace("SoundFont: sample " + std::to_string(i) + " (" + s.Name +
                     ") has a loop outside it or of length 0; loop dropped");
        } else {
          w->Loops.assign(1, TDLSLoop{16, 0, s.dwStartloop - s.dwStart, s.dwEndloop - s.dwStartloop});
          w->LoopCount = 1;
        }
      }
    }
    Collection.Waves.Add(std::move(w));
  }
}

void BuildSF2Instruments(TSF2Struc& Struc, TDLSClass& Collection) {
  const size_t n = Struc.inst.empty() ? 0 : Struc.inst.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    auto obj = std::make_unique<TInstrumentObject>();
    TInstrumentObject& o = *obj;
    const std::string what = "instrument " + std::to_string(i + 1) + " \"" + Struc.inst[i].Name + "\"";
    BuildZones(o, what, Struc.inst[i].wInstBagNdx, Struc.inst[i + 1].wInstBagNdx, Struc.ibag, Struc.igen,
               SF2_sampleID, Struc.Skipped, [&](std::span<const TSF2Generator> run, uint16_t sample) {
                 if (sample >= Collection.Waves.Count()) {
                   Struc.Skipped.push_back(what + ": a zone plays sample " + std::to_string(sample) +
                                           ", which the bank does not have");
                   return;
                 }
                 o.Zones.push_back({run, nullptr, Collection.Waves[sample], sample});
               });
    Struc.Instruments.Add(std::move(obj));
  }
}

void BuildSF2Presets(TSF2Struc& Struc) {
  const size_t n = Struc.phdr.empty() ? 0 : Struc.phdr.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    const TSF2PresetHeader& h = Struc.phdr[i];
    auto obj = std::make_unique<TPresetObject>();
    TPresetObject& p = *obj;
    p.Name = h.Name;
    p.wBank = h.wBank;
    p.wPreset = h.wPreset;
    const std::string what = "preset " + std::to_string(i + 1) + " \"" + h.Name + "\"";
    BuildZones(p, what, h.wPresetBagNdx, Struc.phdr[i + 1].wPresetBagNdx, Struc.pbag, Struc.pgen, SF2_instrument,
               Struc.Skipped, [&](std::span<const TSF2Generator> run, uint16_t instrument) {
                 if (instrument >= Struc.Instruments.Count()) {
                   Struc.Skipped.push_back(what + ": a zone plays instrument " + std::to_string(instrument) +
                                           ", which the bank does not have");
                   return;
                 }
                 p.Zones.push_back({run, Struc.Instruments[instrument], nullptr, -1});
               });
    Struc.Presets.Add(std::move(obj));
  }
}

void ConvertSF2Zone(TInstrumentObject& Object, const TPresetObject& Preset, const TZoneEntry& PresetZone,
                    TDLSClass& Collection) {
  TSF2GenTable pt;
  CollectZoneGenerators(Preset, &PresetZone, pt);
  auto ins = std::make_unique<TMDLSInstrument>();
  ins->Bank = Preset.wBank == 128 ? 0x80000000u : Preset.wBank;
  ins->Program = Preset.wPreset;
  ins->RegionCount = static_cast<uint32_t>(Object.Zones.size());
  ins->Name = Preset.Name;
  for (const TZoneEntry& zone : Object.Zones) {
    TSF2GenTable it;
    CollectZoneGenerators(Object, &zone, it);
    if (!it[SF2_sampleID] || it[SF2_sampleID]->genAmount >= Collection.Waves.Count()) continue;
    const int waveIndex = it[SF2_sampleID]->genAmount;
    TMDLSWave* wave = Collection.Waves[waveIndex];
    auto region = std::make_unique<TMDLSRegion>();
    TMDLSRegion& r = *region;
    r.SetDefaults();
    r.UnityNote = wave->UnityNote;
    r.FineTune = wave->FineTune;
    auto range = [&](uint16_t n, uint16_t& low, uint16_t& high) {
      low = std::max(pt[n] ? pt[n]->Low() : 0, it[n] ? it[n]->Low() : 0);
      high = std::min(pt[n] ? pt[n]->High() : 127, it[n] ? it[n]->High() : 127);
    };
    range(SF2_keyRange, r.KeyLow, r.KeyHigh);
    range(SF2_velRange, r.VelLow, r.VelHigh);
    r.KeyGroup = it[SF2_exclusiveClass] ? it[SF2_exclusiveClass]->genAmount : 0;
    int coarseTune = 0, fineTune = 0, scaleTuning = 100;
    for (uint16_t n = 5; n < kSF2GeneratorCount; ++n) {
      const TSF2Generator* p = pt[n];
      const TSF2Generator* i = it[n];
      if (!p && !i) continue;
      switch (n) {
        case SF2_initialAttenuation:
          r.Attenuation = static_cast<int32_t>(std::nearbyint(-kAttenuationFactor * ZoneGenSum(n, p, i) * kUnit));
          break;
        case SF2_scaleTuning:
          // Cents a key from the unity note: a key-number-to-pitch
          // connection over the 128 keys (12800 cents is the default).
          scaleTuning = ZoneGenSum(n, p, i);
          if (scaleTuning != 100)
            r.Connections.Add(std::make_unique<TMDLSArticulation>(CONN_SRC_KEYNUMBER,
                                                                  Saturate(int64_t{scaleTuning} * 128 * kUnit),
                                                                  CONN_TRN_NONE, CONN_DST_PITCH, CONN_SRC_NONE));
          break;
        case SF2_coarseTune:
          coarseTune = ZoneGenSum(n, p, i);
          break;
        case SF2_fineTune:
          fineTune = ZoneGenSum(n, p, i);
          break;
        case SF2_sampleModes: {
          if (!i) break;
          const unsigned mode = i->genAmount & 3;
          // 1 loops throughout; 3 loops while the key is down, then plays
          // on to the end.
          if ((mode == 1 || mode == 3) && wave->LoopCount > 0) {
            r.Loops.assign(1, wave->Loops[0]);
            r.Loops[0].LoopType = 0;
            r.LoopCount = 1;
            if (mode == 3) r.RcmeValue |= 1;
          } else {
            DropRegionLoop(r);
          }
          break;
        }
        case SF2_overridingRootKey: {
          // -1 (and anything outside the keys) means the sample's own pitch.
          const TSF2Generator* g = i && i->Amount() >= 0 && i->Amount() <= 127 ? i : p;
          if (g && g->Amount() >= 0 && g->Amount() <= 127) r.UnityNote = static_cast<uint16_t>(g->Amount());
          break;
        }
        case SF2_instrument: case SF2_keyRange: case SF2_velRange: case SF2_sampleID: case SF2_exclusiveClass:
          break;
        default: {
          uint16_t source = 0, destination = 0;
          int32_t scale = 0;
          if (SF2GeneratorToConnection(n, p, i, source, destination, scale))
            r.Connections.Add(std::make_unique<TMDLSArticulation>(source, scale, CONN_TRN_NONE, destination,
                                                                  CONN_SRC_NONE));
        }
      }
    }
    if (scaleTuning == 100) {
      r.UnityNote = static_cast<uint16_t>(r.UnityNote - coarseTune);
      r.FineTune = static_cast<int16_t>(wave->FineTune + fineTune);
    } else {
      // The scale spreads the keys around the root, and the sample's own
      // correction with them (it moves the root a fraction of a key);
      // the zone's coarse and fine tune stay whole cents on top. A unity
      // note moved by the coarse tune would spread that too.
      const long correction = std::lround(wave->FineTune * scaleTuning / 100.0);
      const long fine = correction + fineTune + 100L * coarseTune;
      r.FineTune = static_cast<int16_t>(std::clamp<long>(fine, INT16_MIN, INT16_MAX));
    }
    if (pt[SF2_initialFilterQ] || it[SF2_initialFilterQ])
      r.Attenuation = Saturate(int64_t{r.Attenuation} +
                               SF2ResonanceGain(ZoneGenSum(SF2_initialFilterQ, pt[SF2_initialFilterQ],
                                                           it[SF2_initialFilterQ])));
    // A bank's envelopes rise over 1 ms where it gives no attack; the
    // region's would start at full level, a click louder than the bank's.
    if (!pt[SF2_attackVolEnv] && !it[SF2_attackVolEnv])
      r.Connections.Add(std::make_unique<TMDLSArticulation>(CONN_SRC_NONE, -12000 * kUnit, CONN_TRN_NONE,
                                                            CONN_DST_EG1_ATTACKTIME, CONN_SRC_NONE));
    ShapeModAttack(r, pt, it);
    ApplyLoopOffsets(r, it, *wave);
    r.Wave = wave;
    r.TableIndex = static_cast<uint32_t>(waveIndex);
    ++wave->UseCount;
    ins->Regions.Add(std::move(region));
  }
  Collection.Instruments.Add(std::move(ins));
}

void MergeDuplicatePrograms(TDLSClass& Collection) {
  TMDLSInstrlist& list = Collection.Instruments;
  for (int i = 0; i < list.Count(); ++i) {
    TMDLSInstrument* a = list[i];
    for (int j = i + 1; j < list.Count();) {
      TMDLSInstrument* b = list[j];
      if (b->Bank != a->Bank || b->Program != a->Program) {
        ++j;
        continue;
      }
      while (b->Regions.Count() > 0) a->Regions.Add(b->Regions.Extract(0));
      a->RegionCount += b->RegionCount;
      list.DeleteAndFree(j);
    }
  }
}

std::unique_ptr<TDLSClass> ConvertSF2ToDLS(TSF2Struc& Struc) {
  auto c = std::make_unique<TDLSClass>();
  c->Name = Struc.Name;
  // The conversion's own notes are the collection's; the bank keeps the reader's.
  const size_t readerNotes = Struc.Skipped.size();
  Struc.Presets.Clear();
  Struc.Instruments.Clear();
  AddSF2Waves(Struc, *c);
  BuildSF2Instruments(Struc, *c);
  BuildSF2Presets(Struc);
  for (TPresetObject* preset : Struc.Presets)
    for (const TZoneEntry& zone : preset->Zones) ConvertSF2Zone(*zone.Instrument, *preset, zone, *c);
  MergeDuplicatePrograms(*c);
  c->DLID = NewGuid();
  c->Skipped = Struc.Skipped;
  Struc.Skipped.resize(readerNotes);
  return c;
}

}  // namespace quor
