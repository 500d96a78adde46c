// Small SoundFont 2 banks for tests, described as presets, instruments and
// samples and put together chunk by chunk, with switches for the damaged
// forms the readers must survive.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "DLSImages.h"
#include "instruments/SF2FontReader.h"

namespace quor::test {

// Build turns plain descriptions into the nine hydra chunks by walking presets, then instruments,
// then samples, and takes the index fields from running counts of bags, generators and modulators.
// It checks no value, so a test can describe ranges and links that make no sense. SimpleBank gives
// a well-formed bank that tests change before calling Build, which leaves the description
// untouched.
struct TSF2Gen {
  uint16_t Oper;
  uint16_t Amount;
};
// The amount is an int so that signed values can be written as they are: -500 is stored as 0xFE0C.
inline TSF2Gen G(uint16_t oper, int amount) { return {oper, static_cast<uint16_t>(amount)}; }
// The low bound fills the low byte, so R(43, 30, 60) stores 0x3C1E. Both bounds must lie in 0 to
// 255 or they spill into each other.
inline TSF2Gen R(uint16_t oper, int low, int high) { return {oper, static_cast<uint16_t>(low | high << 8)}; }

// Gens are written in the order given, so the caller puts a key range first and the link to an
// instrument (41) or sample (53) last, as the format wants.
struct TSF2ZoneDesc {
  std::vector<TSF2Gen> Gens;
  std::vector<TSF2Modulator> Mods;
};

struct TSF2PresetDesc {
  std::string Name;
  uint16_t Preset = 0, Bank = 0;
  std::vector<TSF2ZoneDesc> Zones;
};

struct TSF2InstDesc {
  std::string Name;
  std::vector<TSF2ZoneDesc> Zones;
};

// Positions are frames counted from the start of the "smpl" data, loop points included, not from
// Start.
struct TSF2SampleDesc {
  std::string Name;
  uint32_t Start = 0, End = 0, StartLoop = 0, EndLoop = 0, Rate = 22050;
  uint8_t Pitch = 60;
  int8_t Correction = 0;
  uint16_t Link = 0, Type = 1;
};

struct TSF2Bank {
  std::vector<TSF2PresetDesc> Presets;
  std::vector<TSF2InstDesc> Insts;
  std::vector<TSF2SampleDesc> Samples;
  uint32_t Frames = 0;  // of the "smpl" chunk; sample values are the frame numbers
  std::vector<int16_t> SampleData;  // when given, the "smpl" chunk instead
  // Off drops the whole list, while WithPdta off still writes a "pdta" list with no chunks in it.
  bool WithSdta = true;
  bool WithPdta = true;
  bool Terminators = true;
  std::string Inam = "Bank Title";

  TBytes Build() const {
    TBytes phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
    TByteWriter wp(phdr), wpb(pbag), wpm(pmod), wpg(pgen), wi(inst), wib(ibag), wim(imod), wig(igen), ws(shdr);
    auto name = [](TByteWriter& w, const std::string& n) {
      for (size_t i = 0; i < 20; ++i) w.U8(i < n.size() ? static_cast<uint8_t>(n[i]) : 0);
    };
    // The bag is written before the counts move on, so it holds the zone's first generator and
    // modulator. Two zones of three generators give 0 and 3, and the terminator bag 6.
    auto zones = [](const std::vector<TSF2ZoneDesc>& zs, TByteWriter& bag, TByteWriter& mod, TByteWriter& gen,
                    size_t& genCount, size_t& modCount) {
      for (const TSF2ZoneDesc& z : zs) {
        bag.U16(static_cast<uint16_t>(genCount));
        bag.U16(static_cast<uint16_t>(modCount));
        for (const TSF2Gen& g : z.Gens) {
          gen.U16(g.Oper);
          gen.U16(g.Amount);
        }
        for (const TSF2Modulator& m : z.Mods) {
          mod.U16(m.sfModSrcOper);
          mod.U16(m.sfModDestOper);
          mod.I16(m.modAmount);
          mod.U16(m.sfModAmtSrcOper);
          mod.U16(m.sfModTransOper);
        }
        genCount += z.Gens.size();
        modCount += z.Mods.size();
      }
    };
    size_t bags = 0, gens = 0, mods = 0;
    for (const TSF2PresetDesc& p : Presets) {
      name(wp, p.Name);
      wp.U16(p.Preset);
      wp.U16(p.Bank);
      wp.U16(static_cast<uint16_t>(bags));
      wp.U32(0);
      wp.U32(0);
      wp.U32(0);
      zones(p.Zones, wpb, wpm, wpg, gens, mods);
      bags += p.Zones.size();
    }
    // The closing record's bag index is the total, which is what marks the end of the last
    // preset's zones.
    if (Terminators) {
      name(wp, "EOP");
      wp.Zeros(4);
      wp.U16(static_cast<uint16_t>(bags));
      wp.Zeros(12);
      wpb.U16(static_cast<uint16_t>(gens));
      wpb.U16(static_cast<uint16_t>(mods));
      wpm.Zeros(10);
      wpg.Zeros(4);
    }
    // Instruments index their own ibag, igen and imod chunks, so the counts start again from zero.
    bags = gens = mods = 0;
    for (const TSF2InstDesc& in : Insts) {
      name(wi, in.Name);
      wi.U16(static_cast<uint16_t>(bags));
      zones(in.Zones, wib, wim, wig, gens, mods);
      bags += in.Zones.size();
    }
    if (Terminators) {
      name(wi, "EOI");
      wi.U16(static_cast<uint16_t>(bags));
      wib.U16(static_cast<uint16_t>(gens));
      wib.U16(static_cast<uint16_t>(mods));
      wim.Zeros(10);
      wig.Zeros(4);
    }
    for (const TSF2SampleDesc& s : Samples) {
      name(ws, s.Name);
      ws.U32(s.Start);
      ws.U32(s.End);
      ws.U32(s.StartLoop);
      ws.U32(s.EndLoop);
      ws.U32(s.Rate);
      ws.U8(s.Pitch);
      ws.U8(static_cast<uint8_t>(s.Correction));
      ws.U16(s.Link);
      ws.U16(s.Type);
    }
    if (Terminators) {
      name(ws, "EOS");
      // 20 bytes of name and 26 zeros make one 46-byte sample header.
      ws.Zeros(26);
    }
    TBytes smpl;
    TByteWriter wsm(smpl);
    if (SampleData.empty())
      for (uint32_t f = 0; f < Frames; ++f) wsm.U16(static_cast<uint16_t>(f));
    for (int16_t v : SampleData) wsm.U16(static_cast<uint16_t>(v));
    TBytes info = List("INFO", {Chunk("ifil", U16s({2, 1})), Chunk("INAM", Text(Inam))});
    TBytes sdta = WithSdta ? List("sdta", {Chunk("smpl", smpl)}) : TBytes{};
    TBytes pdta = WithPdta ? List("pdta", {Chunk("phdr", phdr), Chunk("pbag", pbag), Chunk("pmod", pmod),
                                           Chunk("pgen", pgen), Chunk("inst", inst), Chunk("ibag", ibag),
                                           Chunk("imod", imod), Chunk("igen", igen), Chunk("shdr", shdr)})
                           : List("pdta", {});
    return Riff("sfbk", {info, sdta, pdta});
  }
};

// One preset (bank, program) on one instrument with one zone per sample,
// each sample 100 frames with a loop at 10-90.
inline TSF2Bank SimpleBank(int samples = 1) {
  TSF2Bank b;
  // Two samples give 246 frames, so the last one, ending at 200, lies inside the data.
  b.Frames = static_cast<uint32_t>(100 * samples + 46);
  TSF2InstDesc in{"Inst", {}};
  for (int i = 0; i < samples; ++i) {
    const uint32_t s = static_cast<uint32_t>(100 * i);
    b.Samples.push_back({"Sample" + std::to_string(i), s, s + 100, s + 10, s + 90});
    // Zone i plays sample i over all keys, so with several samples the zones overlap.
    in.Zones.push_back({{R(43, 0, 127), G(54, 1), G(53, i)}, {}});
  }
  b.Insts.push_back(in);
  b.Presets.push_back({"Piano", 0, 0, {{{G(41, 0)}, {}}}});
  return b;
}

}  // namespace quor::test
