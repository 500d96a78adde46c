// SoundFont 2 -> DLS conversion: the cases as one table of banks and what
// the collection made of each must hold, the generator mapping, and the
// failures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "SF2Images.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"

using namespace quor;
using namespace quor::test;

namespace {

// Goes through the whole chain in memory: build an image, read it, convert it. Null means that the
// reader refused the image, which callers have to assert on before they look inside.
std::unique_ptr<TDLSClass> Convert(const TSF2Bank& bank) {
  auto s = ReadSF2Image(bank.Build());
  if (!s) return nullptr;
  return ConvertSF2ToDLS(*s);
}

// Matches on the destination alone and returns the first hit, whatever its source. When a fixed
// value and an envelope both drive one destination, the order of the connections decides, so tests
// that need a certain source walk the list themselves.
const TMDLSArticulation* FindConnection(const TMDLSRegion& r, uint16_t destination) {
  for (const TMDLSArticulation* c : r.Connections)
    if (c->Destination == destination) return c;
  return nullptr;
}

// INT32_MIN stands for a missing connection. None of the expected scales has that value, so an
// absent connection fails the comparison instead of dereferencing null.
int32_t ScaleOf(const TMDLSRegion& r, uint16_t destination) {
  const TMDLSArticulation* c = FindConnection(r, destination);
  return c ? c->Scale : INT32_MIN;
}

// The first region of the first instrument.
const TMDLSRegion& First(const TDLSClass& c) { return *c.Instruments[0]->Regions[0]; }

// SimpleBank with changes: the instrument zone's and the preset zone's
// generators added to.
TSF2Bank With(std::vector<TSF2Gen> instGens, std::vector<TSF2Gen> presetGens = {},
              std::function<void(TSF2Bank&)> more = {}) {
  // Additions go to the front of each list because SoundFont ends an instrument zone with
  // generator 53 (the sample) and a preset zone with 41 (the instrument); what follows those does
  // not count.
  TSF2Bank b = SimpleBank();
  auto& ig = b.Insts[0].Zones[0].Gens;
  ig.insert(ig.begin(), instGens.begin(), instGens.end());
  auto& pg = b.Presets[0].Zones[0].Gens;
  pg.insert(pg.begin(), presetGens.begin(), presetGens.end());
  // Runs last, so it sees the generators already added and may replace whole zones or samples.
  if (more) more(b);
  return b;
}

// Check returns void, which the ASSERT macros inside it require. A failed ASSERT there ends that
// Check alone, and the loop goes on to the next case.
struct TCase {
  const char* Name;
  TSF2Bank Bank;
  std::function<void(const TDLSClass&)> Check;
};

TEST(SF2Convert, CasesOfTheConversion) {
  const std::vector<TCase> cases = {
      {"wave: format, data, loop, names", SimpleBank(2),
       [](const TDLSClass& c) {
         ASSERT_EQ(c.Waves.Count(), 2);
         const TMDLSWave& w = *c.Waves[1];
         // The fields agree with one another: mono 16-bit PCM takes 2 bytes a frame, and 22050
         // frames a second make 44100 bytes a second.
         EXPECT_EQ(w.Format, (TDLSWaveFormat{1, 1, 22050, 44100, 2, 16}));
         EXPECT_EQ(w.DataSize, 200u);
         // Offsets are compared as a difference, because the absolute position depends on the
         // layout of the image. 100 frames of 2 bytes put the second wave 200 bytes after the
         // first.
         EXPECT_EQ(w.DataOffset - c.Waves[0]->DataOffset, 200);
         EXPECT_EQ(HeldLoops(w), (std::vector<TDLSLoop>{{16, 0, 10, 80}}));
         EXPECT_EQ(w.Name, "Sample1");
         EXPECT_EQ(w.SampleOptions, 3u);
         EXPECT_EQ(c.Name, "");
         ASSERT_EQ(c.Instruments.Count(), 1);
         EXPECT_EQ(c.Instruments[0]->Name, "Piano");
         ASSERT_EQ(c.Instruments[0]->Regions.Count(), 2);
         const TMDLSRegion& r = *c.Instruments[0]->Regions[1];
         EXPECT_EQ(r.Wave, &w);
         EXPECT_EQ(r.TableIndex, 1u);
         EXPECT_EQ(HeldLoops(r), HeldLoops(w));
         EXPECT_EQ(w.UseCount, 1u);
         EXPECT_FALSE(c.DLID.IsNull());
       }},
      {"whole-sample loop: no loop on the wave or on a sampleModes 1 region", With({}, {}, [](TSF2Bank& b) {
         b.Samples[0].StartLoop = 0;
         b.Samples[0].EndLoop = 100;
       }),
       [](const TDLSClass& c) {
         EXPECT_EQ(c.Waves[0]->LoopCount, 0u);
         // Contrast this with the case of the offsets that stay inside the sample: there
         // generators stretch the region's loop from 0 to 100, and that loop is kept. Here the
         // sample's own header already spans all 100 frames.
         EXPECT_EQ(First(c).LoopCount, 0u);
       }},
      {"two zones of one preset become one instrument", With({}, {}, [](TSF2Bank& b) {
         b.Insts.push_back({"Second", {{{R(43, 60, 127), G(53, 0)}, {}}}});
         b.Presets[0].Zones.push_back({{G(41, 1)}, {}});
         // The two numbers are the program and then the bank, as the check for Program 1 shows.
         // This preset shares the instrument "Second" with the first preset, yet becomes an
         // instrument of its own.
         b.Presets.push_back({"Other", 1, 0, {{{G(41, 1)}, {}}}});
       }),
       [](const TDLSClass& c) {
         ASSERT_EQ(c.Instruments.Count(), 2);
         EXPECT_EQ(c.Instruments[0]->Regions.Count(), 2);
         EXPECT_EQ(c.Instruments[0]->Regions[1]->KeyLow, 60);
         EXPECT_EQ(c.Instruments[1]->Program, 1u);
       }},
      {"bank 128 is a drum kit", With({}, {}, [](TSF2Bank& b) { b.Presets[0].Bank = 128; }),
       [](const TDLSClass& c) { EXPECT_EQ(c.Instruments[0]->Bank, 0x80000000u); }},
      {"coarse tune lowers the unity note", With({G(51, 2)}, {}, [](TSF2Bank& b) { b.Samples[0].Pitch = 64; }),
       [](const TDLSClass& c) { EXPECT_EQ(First(c).UnityNote, 62); }},
      {"overriding root key, then coarse tune", With({G(51, 2), G(58, 60)}, {},
                                                     [](TSF2Bank& b) { b.Samples[0].Pitch = 64; }),
       [](const TDLSClass& c) { EXPECT_EQ(First(c).UnityNote, 58); }},
      {"root key -1 keeps the sample's pitch", With({G(58, -1)}, {}, [](TSF2Bank& b) { b.Samples[0].Pitch = 64; }),
       [](const TDLSClass& c) { EXPECT_EQ(First(c).UnityNote, 64); }},
      {"pitch correction plus fine tune", With({G(52, 10)}, {}, [](TSF2Bank& b) { b.Samples[0].Correction = -7; }),
       [](const TDLSClass& c) {
         // The sample's correction and the zone's fine tune add up in the region, -7 + 10 = 3,
         // while the wave keeps the sample's -7.
         EXPECT_EQ(First(c).FineTune, 3);
         EXPECT_EQ(c.Waves[0]->FineTune, -7);
       }},
      {"sustain 30 % attenuation", With({G(37, 300)}),
       [](const TDLSClass& c) { EXPECT_EQ(ScaleOf(First(c), CONN_DST_EG1_SUSTAINLEVEL), 700 * 65536); }},
      {"a global root key applies to zones without their own", With({}, {}, [](TSF2Bank& b) {
         b.Samples.push_back({"B", 100, 200, 110, 190});
         auto& z = b.Insts[0].Zones;
         z.push_back({{G(58, 50), G(53, 1)}, {}});
         // A first zone without generator 53 is the instrument's global zone. It gives no region,
         // so three zones make two regions: the first inherits root key 70 and the second keeps
         // its own 50.
         z.insert(z.begin(), {{G(58, 70)}, {}});
       }),
       [](const TDLSClass& c) {
         ASSERT_EQ(c.Instruments[0]->Regions.Count(), 2);
         EXPECT_EQ(c.Instruments[0]->Regions[0]->UnityNote, 70);
         EXPECT_EQ(c.Instruments[0]->Regions[1]->UnityNote, 50);
       }},
      {"ranges: the larger low, the smaller high", With({R(44, 0, 90)}, {R(43, 40, 100), R(44, 20, 127)}),
       [](const TDLSClass& c) {
         // Key and velocity ranges are intersected separately. The instrument zone sets no key
         // range, so the preset's 40 to 100 stands; velocities 0 to 90 and 20 to 127 leave 20 to
         // 90.
         const TMDLSRegion& r = First(c);
         EXPECT_EQ(std::vector<int>({r.KeyLow, r.KeyHigh, r.VelLow, r.VelHigh}), std::vector<int>({40, 100, 20, 90}));
       }},
      {"attenuation and key group", With({G(48, 100), G(57, 3)}, {G(48, 20), G(57, 9)}),
       [](const TDLSClass& c) {
         // 0.4 of the 120 cB, as a relative gain in 1/65536 cB.
         EXPECT_EQ(First(c).Attenuation, -48 * 65536);
         // The key group comes from the instrument zone. The preset's 9 is neither added, which
         // would give 12, nor put in its place.
         EXPECT_EQ(First(c).KeyGroup, 3);
       }},
      {"scale tuning becomes a key-to-pitch connection over 128 keys", With({G(56, 50)}),
       [](const TDLSClass& c) { EXPECT_EQ(ScaleOf(First(c), CONN_DST_PITCH), 50 * 128 * 65536); }},
      {"a preset's scale tuning adds to the instrument's 100 cents", With({}, {G(56, -90)}),
       [](const TDLSClass& c) { EXPECT_EQ(ScaleOf(First(c), CONN_DST_PITCH), 10 * 128 * 65536); }},
      {"scale tuning 100 needs no connection", With({G(56, 100)}),
       [](const TDLSClass& c) { EXPECT_EQ(FindConnection(First(c), CONN_DST_PITCH), nullptr); }},
      {"scale tuning spreads the sample's correction; coarse and fine tune stay whole cents",
       With({G(56, 10), G(51, 2), G(52, 5)}, {}, [](TSF2Bank& b) { b.Samples[0].Correction = -24; }),
       [](const TDLSClass& c) {
         // -24 x 10 / 100 + 2 x 100 + 5, about the sample's own unity note.
         EXPECT_EQ(First(c).UnityNote, 60);
         // -2.4 + 200 + 5 is 202.6, held as 203. The coarse tune cannot go into the unity note
         // here: at 10 cents a key, two keys would move the pitch by 20 cents and not 200.
         EXPECT_EQ(First(c).FineTune, 203);
       }},
      {"a resonance lowers the zone by half its peak", With({G(48, 100), G(9, 120)}),
       [](const TDLSClass& c) { EXPECT_EQ(First(c).Attenuation, -40 * 65536 - 60 * 65536); }},
      {"a zone without an attack rises over 1 ms", SimpleBank(),
       [](const TDLSClass& c) { EXPECT_EQ(ScaleOf(First(c), CONN_DST_EG1_ATTACKTIME), -12000 * 65536); }},
      {"a preset offset adds to the instrument's default", With({}, {G(8, 1200), G(34, 2400)}),
       [](const TDLSClass& c) {
         // The instrument sets neither value, so the offsets add to the SoundFont defaults: 13500
         // + 1200 = 14700 for the cutoff and -12000 + 2400 = -9600 for the attack.
         EXPECT_EQ(ScaleOf(First(c), CONN_DST_FILTER_CUTOFF), SF2AbsCentsToPitch(14700));
         EXPECT_EQ(ScaleOf(First(c), CONN_DST_EG1_ATTACKTIME), -9600 * 65536);
       }},
      {"a preset offset adds to the instrument's value", With({G(8, 6000)}, {G(8, 1200), G(17, 100)}),
       [](const TDLSClass& c) {
         // With a value of the instrument's own the default plays no part: 6000 + 1200 = 7200. Pan
         // has the default 0, so the preset's 100 stays 100.
         EXPECT_EQ(ScaleOf(First(c), CONN_DST_FILTER_CUTOFF), SF2AbsCentsToPitch(7200));
         EXPECT_EQ(ScaleOf(First(c), CONN_DST_PAN), 100 * 65536);
       }},
      {"sampleModes 3 loops until release", With({G(54, 3)}),
       [](const TDLSClass& c) {
         EXPECT_EQ(HeldLoops(First(c)), (std::vector<TDLSLoop>{{16, 0, 10, 80}}));
         // The loop record is the same as for a plain loop; the flag alone tells that it ends at
         // the release.
         EXPECT_EQ(First(c).RcmeValue, 1u);
       }},
      {"sampleModes 0 plays without loop", With({G(54, 0)}),
       [](const TDLSClass& c) {
         EXPECT_EQ(First(c).LoopCount, 0u);
         EXPECT_EQ(First(c).RcmeValue, 0u);
       }},
      {"loop offsets move the loop", With({G(2, 5), G(3, -5)}),
       [](const TDLSClass& c) { EXPECT_EQ(HeldLoops(First(c)), (std::vector<TDLSLoop>{{16, 0, 15, 70}})); }},
      {"loop offsets stay inside the sample", With({G(2, -20), G(50, 1)}),
       [](const TDLSClass& c) { EXPECT_EQ(HeldLoops(First(c)), (std::vector<TDLSLoop>{{16, 0, 0, 100}})); }},
      {"a loop moved to nothing is dropped", With({G(2, 50), G(3, -50)}),
       [](const TDLSClass& c) { EXPECT_EQ(First(c).LoopCount, 0u); }},
      {"bad samples keep their places", With({}, {}, [](TSF2Bank& b) {
         // With 400 frames of data, the first three samples are unusable: the end lies before the
         // start, the rate is 0, or the end at 500 is past the data. The next two have good data
         // and a bad loop, one ending at 120 in a 100-frame sample, one of zero length.
         b.Frames = 400;
         b.Samples = {{"Backwards", 50, 10, 10, 50},  {"NoRate", 0, 50, 10, 40, 0},
                      {"PastEnd", 300, 500, 310, 490}, {"LoopOut", 0, 100, 50, 120},
                      {"LoopZero", 0, 100, 40, 40},    {"Good", 100, 200, 110, 190}};
         b.Insts[0].Zones = {{{G(54, 1), G(53, 5)}, {}}, {{G(54, 1), G(53, 3)}, {}}};
       }),
       [](const TDLSClass& c) {
         // An unusable sample still takes up its slot as an empty wave. Dropping it would shift
         // the later ones, and generator 53 with value 5 would no longer reach "Good".
         ASSERT_EQ(c.Waves.Count(), 6);
         for (int i = 0; i < 3; ++i) {
           EXPECT_EQ(c.Waves[i]->DataSize, 0u) << i;
           EXPECT_EQ(c.Waves[i]->SourceFile, "") << i;
           EXPECT_EQ(c.Waves[i]->LoopCount, 0u) << i;
         }
         EXPECT_EQ(c.Waves[3]->DataSize, 200u);
         EXPECT_EQ(c.Waves[3]->LoopCount, 0u);
         EXPECT_EQ(c.Waves[4]->LoopCount, 0u);
         // Loop points are counted from the sample's own start: 110 - 100 = 10, and the length is
         // 190 - 110 = 80.
         EXPECT_EQ(HeldLoops(*c.Waves[5]), (std::vector<TDLSLoop>{{16, 0, 10, 80}}));
         EXPECT_EQ(c.Instruments[0]->Regions[0]->Wave, c.Waves[5]);
         // This zone asks for a loop with sampleModes 1, but its sample "LoopOut" has no valid one
         // to take over.
         EXPECT_EQ(c.Instruments[0]->Regions[1]->LoopCount, 0u);
       }},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    auto c = Convert(t.Bank);
    ASSERT_TRUE(c);
    t.Check(*c);
  }
}

TEST(SF2Convert, GeneratorsMapToConnections) {
  struct TRow {
    uint16_t Gen;
    int Amount;
    uint16_t Source, Destination;
    int32_t Scale;
  };
  const int u = 65536;
  // Scales are in 1/65536 units. Frequencies add 2790, the offset of SF2AbsCentsToPitch: 13500 x
  // 65536 + 2790 = 884738790. Sustain is turned round as 1000 less the amount, so 250 gives 750
  // and 1440 gives -440 without stopping at zero. Generator 46 passes its 16-bit pattern on
  // unscaled, so -1 arrives as 65535.
  const std::vector<TRow> rows = {
      {5, 50, CONN_SRC_LFO, CONN_DST_PITCH, 50 * u},           {6, -50, CONN_SRC_VIBRATO, CONN_DST_PITCH, -50 * u},
      {7, 1200, CONN_SRC_EG2, CONN_DST_PITCH, 1200 * u},       {8, 13500, 0, CONN_DST_FILTER_CUTOFF, 884738790},
      {10, 30, CONN_SRC_LFO, CONN_DST_FILTER_CUTOFF, 30 * u},
      {11, 40, CONN_SRC_EG2, CONN_DST_FILTER_CUTOFF, 40 * u},  {13, 60, CONN_SRC_LFO, CONN_DST_ATTENUATION, 60 * u},
      {15, 200, 0, CONN_DST_CHORUS, 200 * u},                  {16, 300, 0, CONN_DST_REVERB, 300 * u},
      {17, -500, 0, CONN_DST_PAN, -500 * u},                   {21, -1000, 0, CONN_DST_LFO_STARTDELAY, -1000 * u},
      {22, -725, 0, CONN_DST_LFO_FREQUENCY, -47510810},       {23, 10, 0, CONN_DST_VIB_STARTDELAY, 10 * u},
      {24, 0, 0, CONN_DST_VIB_FREQUENCY, 2790},                {25, 1, 0, CONN_DST_EG2_DELAYTIME, u},
      {26, 2, 0, CONN_DST_EG2_ATTACKTIME, 2 * u},              {27, 3, 0, CONN_DST_EG2_HOLDTIME, 3 * u},
      {28, 4, 0, CONN_DST_EG2_DECAYTIME, 4 * u},               {29, 250, 0, CONN_DST_EG2_SUSTAINLEVEL, 750 * u},
      {30, 5, 0, CONN_DST_EG2_RELEASETIME, 5 * u},             {31, 7, CONN_SRC_KEYNUMBER, CONN_DST_EG2_HOLDTIME, 7 * 12 * u},
      {32, -8, CONN_SRC_KEYNUMBER, CONN_DST_EG2_DECAYTIME, -8 * 12 * u},
      {33, 6, 0, CONN_DST_EG1_DELAYTIME, 6 * u},               {34, -12000, 0, CONN_DST_EG1_ATTACKTIME, -12000 * u},
      {35, 8, 0, CONN_DST_EG1_HOLDTIME, 8 * u},                {36, 9, 0, CONN_DST_EG1_DECAYTIME, 9 * u},
      {37, 1440, 0, CONN_DST_EG1_SUSTAINLEVEL, -440 * u},      {38, 11, 0, CONN_DST_EG1_RELEASETIME, 11 * u},
      {39, 12, CONN_SRC_KEYNUMBER, CONN_DST_EG1_HOLDTIME, 144 * u},
      {40, 1200, CONN_SRC_KEYNUMBER, CONN_DST_EG1_DECAYTIME, 1200 * 12 * u},
      {46, -1, 0, CONN_DST_KEYNUMBER, 65535},
      // Far outside sensible values the scale holds at the end of its range.
      {40, 32767, CONN_SRC_KEYNUMBER, CONN_DST_EG1_DECAYTIME, INT32_MAX},
      {37, -32768, 0, CONN_DST_EG1_SUSTAINLEVEL, INT32_MAX},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Gen);
    // The cast keeps the two's complement pattern, which is how a bank stores a negative amount in
    // its unsigned field.
    const TSF2Generator g{r.Gen, static_cast<uint16_t>(r.Amount)};
    uint16_t src = 0xFFFF, dst = 0xFFFF;
    int32_t scale = 0;
    // The null argument is the preset's generator, so the amount tested is the instrument's alone
    // and no default is added to it.
    ASSERT_TRUE(SF2GeneratorToConnection(r.Gen, nullptr, &g, src, dst, scale));
    EXPECT_EQ(src, r.Source);
    EXPECT_EQ(dst, r.Destination);
    EXPECT_EQ(scale, r.Scale);
  }
  // These generators have to be refused here. Many of them end up in fields of the region, such as
  // ranges, tuning, loop and attenuation. Number 56 is among them although the conversion makes a
  // key-to-pitch connection from it, and 200 is no generator of the format.
  for (uint16_t n : {0, 1, 2, 3, 4, 12, 14, 18, 19, 20, 41, 42, 43, 44, 45, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
                     57, 58, 59, 200}) {
    const TSF2Generator g{n, 1};
    uint16_t src, dst;
    int32_t scale;
    EXPECT_FALSE(SF2GeneratorToConnection(n, nullptr, &g, src, dst, scale)) << n;
  }
}

// A bank's resonance in centibels is the peak above a filter without
// resonance, whose linear Q is 1/sqrt 2: the player's Q (value / 655360 / 2
// + 0.707) is 10^((dB - 3.01) / 20), 0 to 96 dB (held at the end of the
// scale's range past about 64 dB), and the voice is lowered by half the
// peak.
TEST(SF2Convert, ResonanceIsTheBanksQWithHalfItsPeakTakenOff) {
  struct TRow {
    int Amount;
    double Db;
  };
  // Amounts are centibels, ten to the decibel. 2000 is held at 96 dB and -50 at 0 dB.
  for (const TRow& r : {TRow{0, 0}, TRow{100, 10}, TRow{190, 19}, TRow{960, 96}, TRow{2000, 96}, TRow{-50, 0}}) {
    SCOPED_TRACE(r.Amount);
    const TSF2Generator g{9, static_cast<uint16_t>(r.Amount)};
    uint16_t src = 0xFFFF, dst = 0xFFFF;
    int32_t scale = 0;
    ASSERT_TRUE(SF2GeneratorToConnection(9, nullptr, &g, src, dst, scale));
    EXPECT_EQ(dst, CONN_DST_FILTER_Q);
    // For 100 cB this is 10^((10 - 3.01) / 20), about 2.24. At 0 dB it comes to 0.707, the lowest
    // Q expected, which the max below holds against rounding.
    const double q = std::pow(10.0, (r.Db - 3.01) / 20);
    if (r.Db > 64)
      EXPECT_EQ(scale, INT32_MAX);
    else
      EXPECT_NEAR(scale / 655360.0 / 2 + 0.707, std::max(q, 0.707), 1e-4);
    // The gain counts 655360 to the decibel, so 100 cB of resonance lowers the voice by 5 dB.
    EXPECT_NEAR(SF2ResonanceGain(static_cast<int16_t>(r.Amount)) / 655360.0, -r.Db / 2, 1e-5);
  }
}

// A bank's modulation envelope rises on a convex curve, 1 + 40/96 log10(t /
// attack) of the way at time t. The region's straight-line envelope, with
// its fixed part, stays within 0.14 of it from 2 % to 30 % of a long
// attack and within 0.17 to past its end, for cutoff and pitch alike; a short attack is left as it is.
TEST(SF2Convert, ALongModulationAttackFollowsTheBanksCurve) {
  // 2149 timecents are 2^(2149 / 1200), about 3.46 seconds, long enough for the converter to
  // reshape the attack.
  const int attackTc = 2149, toCutoff = 7087, toPitch = 100, fc = 5544;
  const TSF2Bank bank = With({G(8, fc), G(11, toCutoff), G(7, toPitch), G(26, attackTc)});
  std::unique_ptr<TDLSClass> c = Convert(bank);
  ASSERT_TRUE(c);
  const TMDLSRegion& r = First(*c);
  const double attack = std::exp2(attackTc / 1200.0);
  // Both times are converted from scaled timecents to seconds, because a sum of times has no
  // meaning in timecents.
  const double a = std::exp2(ScaleOf(r, CONN_DST_EG2_ATTACKTIME) / 65536.0 / 1200),
               hold = std::exp2(ScaleOf(r, CONN_DST_EG2_HOLDTIME) / 65536.0 / 1200);
  // FindConnection would stop at the first connection to the cutoff, and here a fixed one and the
  // envelope's share that destination, so the source is checked as well.
  const TMDLSArticulation* eg2Cutoff = nullptr;
  const TMDLSArticulation* eg2Pitch = nullptr;
  for (const TMDLSArticulation* k : r.Connections) {
    if (k->Source == CONN_SRC_EG2 && k->Destination == CONN_DST_FILTER_CUTOFF) eg2Cutoff = k;
    if (k->Source == CONN_SRC_EG2 && k->Destination == CONN_DST_PITCH) eg2Pitch = k;
  }
  ASSERT_TRUE(eg2Cutoff && eg2Pitch);
  // The extra 0.001 is the bank's default hold of -12000 timecents, 2^-10 seconds. The converter
  // shortens the attack and lengthens the hold by the same time.
  EXPECT_NEAR(a + hold, attack + 0.001, 1e-4);  // the decay starts when the bank's does
  // The fixed part is what the converter adds to the bank's own cutoff, in cents, so that the
  // straight line can start above zero. For pitch the same part sits in the region's FineTune.
  const double base = (ScaleOf(r, CONN_DST_FILTER_CUTOFF) - SF2AbsCentsToPitch(fc)) / 65536.0;
  for (double x = 0.02; x <= 1.5; x += 0.01) {
    SCOPED_TRACE(x);
    // At a tenth of the attack the curve is already at 1 - 40/96, about 0.58. Below about 0.004 of
    // it the logarithm would give a negative level, hence the max with 0.
    const double t = x * attack, curve = x >= 1 ? 1 : std::max(0.0, 1 + 40.0 / 96 * std::log10(x));
    const double level = t < a ? t / a : 1;
    const double within = x <= 0.3 ? 0.14 : 0.17;
    // Dividing by the full depth turns cents into a fraction of the way, so cutoff and pitch are
    // held to the same curve and tolerance.
    EXPECT_NEAR((base + level * eg2Cutoff->Scale / 65536.0) / toCutoff, curve, within);
    EXPECT_NEAR((r.FineTune + level * eg2Pitch->Scale / 65536.0) / toPitch, curve, within);
  }
  // -6000 timecents are 1/32 second. This bank sets no cutoff, so ScaleOf finds the envelope's
  // connection, with its depth unchanged.
  std::unique_ptr<TDLSClass> quick = Convert(With({G(11, toCutoff), G(26, -6000)}));
  ASSERT_TRUE(quick);
  EXPECT_EQ(ScaleOf(First(*quick), CONN_DST_FILTER_CUTOFF), toCutoff * 65536);
  EXPECT_EQ(ScaleOf(First(*quick), CONN_DST_EG2_ATTACKTIME), -6000 * 65536);
}

TEST(SF2Convert, CombinesPresetAndInstrumentAmounts) {
  const TSF2Generator p{17, static_cast<uint16_t>(-100)}, i{17, 300}, wrap{17, 0x7FFF};
  // The preset's generator comes first and the instrument's second; here -100 + 300 = 200.
  EXPECT_EQ(ZoneGenSum(17, &p, &i), 200);
  EXPECT_EQ(ZoneGenSum(17, nullptr, &i), 300);
  EXPECT_EQ(ZoneGenSum(17, &p, nullptr), -100);
  // 32767 + 300 = 33067 does not fit 16 bits and wraps to -32469; it is not held at the maximum.
  EXPECT_EQ(ZoneGenSum(17, &wrap, &i), static_cast<int16_t>(0x7FFF + 300));  // modulo 2^16
  const TSF2Generator fc{8, 1200}, delay{33, 100}, freq{24, 100};
  // A preset amount without an instrument amount counts from the generator's default: 13500 +
  // 1200, -12000 + 100 and -725 + 100.
  EXPECT_EQ(ZoneGenSum(8, &fc, nullptr), 14700);
  EXPECT_EQ(ZoneGenSum(33, &delay, nullptr), -11900);
  EXPECT_EQ(ZoneGenSum(24, &freq, nullptr), -625);
  // With neither generator present the sum is 0 and not the default 13500, so callers have to tell
  // absence apart themselves.
  EXPECT_EQ(ZoneGenSum(8, nullptr, nullptr), 0);
  // 8.176 Hz x 2^(a/1200) as DLS pitch; 6900 cents are 440 Hz.
  EXPECT_EQ(SF2AbsCentsToPitch(0), 2790);
  // -12000 x 65536 + 2790: far below zero the same offset still applies.
  EXPECT_EQ(SF2AbsCentsToPitch(-12000), -786429210);
  EXPECT_NEAR(SF2AbsCentsToPitch(6900) / 65536.0, 6900.0, 0.05);
}

TEST(SF2Convert, ZoneGeneratorsLetTheZoneOverrideTheGlobalZone) {
  const std::vector<TSF2Generator> global = {{17, 1}, {48, 2}}, local = {{17, 5}, {17, 6}, {53, 0}};
  TZoneDef def;
  def.GlobalGens = global;
  def.HasGlobal = true;
  TZoneEntry entry{local};
  TSF2GenTable t;
  // The table holds pointers to the generators in the two vectors above and no copies, so both
  // have to outlive it.
  CollectZoneGenerators(def, &entry, t);
  // Generator 17 is in the global zone and twice in the local one. The local zone wins over the
  // global, and its first entry over its second.
  EXPECT_EQ(t[17], &local[0]);
  EXPECT_EQ(t[48], &global[1]);
  EXPECT_EQ(t[53], &local[2]);
  EXPECT_EQ(FindSF2Generator(17, local), &local[0]);
  EXPECT_EQ(FindSF2Generator(9, local), nullptr);
}

// A damaged instrument or preset costs only its zone: the rest of the bank
// converts and the collection says what was passed over.
TEST(SF2Convert, AZoneOnAMissingInstrumentOrSampleIsSkippedAndNamed) {
  TSF2Bank b = SimpleBank();
  b.Insts.push_back({"Broken", {{{G(53, 5)}, {}}}});                        // sample 5 is not there
  b.Presets.push_back({"Organ", 0, 1, {{{G(41, 1)}, {}}}});                 // plays "Broken"
  b.Presets.push_back({"Lost", 0, 2, {{{G(41, 9)}, {}}, {{G(41, 0)}, {}}}});  // instrument 9, then "Inst"
  auto s = ReadSF2Image(b.Build());
  ASSERT_TRUE(s);
  auto c = ConvertSF2ToDLS(*s);
  ASSERT_TRUE(c);
  // A preset that loses its zone still becomes an instrument: "Organ" is there with no regions,
  // and "Lost" keeps the one from its sound second zone.
  ASSERT_EQ(c->Instruments.Count(), 3);
  EXPECT_EQ(c->Instruments[0]->Name, "Piano");
  EXPECT_EQ(c->Instruments[0]->Regions.Count(), 1);
  EXPECT_EQ(c->Instruments[1]->Regions.Count(), 0);
  EXPECT_EQ(c->Instruments[2]->Regions.Count(), 1);
  // Records are named by position counted from one, so "Broken" at index 1 is instrument 2. The
  // sample and instrument they refer to are given as the bank's own numbers, counted from zero.
  EXPECT_EQ(c->Skipped, (std::vector<std::string>{
                            "instrument 2 \"Broken\": a zone plays sample 5, which the bank does not have",
                            "preset 3 \"Lost\": a zone plays instrument 9, which the bank does not have"}));
  EXPECT_TRUE(s->Skipped.empty());  // the bank keeps only what its reader found
  // Each conversion starts its own list; a second one over the same bank reports two entries again
  // and not four.
  EXPECT_EQ(ConvertSF2ToDLS(*s)->Skipped.size(), 2u);
}

// A damaged chunk of the bank's records costs only its records; damage to
// the sample data or the sample headers refuses the bank, saying why.
TEST(SF2Convert, DamagedChunksOfTheBank) {
  const TBytes good = SimpleBank(2).Build();
  // Copies the good image and overwrites the size that follows the chunk's four-letter name. The
  // search takes the first place where the name occurs.
  auto sizeOf = [&](std::string_view id, uint32_t size) {
    TBytes b = good;
    const size_t at = static_cast<size_t>(std::search(b.begin(), b.end(), id.begin(), id.end()) - b.begin());
    StoreU32Le(b.data() + at + 4, size);
    return b;
  };
  auto inst = ReadSF2Image(sizeOf("inst", 0xFFFF));
  ASSERT_TRUE(inst);
  EXPECT_TRUE(inst->inst.empty());
  // The chunks beside the damaged one are still read: two samples and the terminator.
  EXPECT_EQ(inst->shdr.size(), 3u);
  ASSERT_EQ(inst->Skipped.size(), 1u);
  EXPECT_EQ(inst->Skipped[0].substr(0, 21), "the chunk \"inst\" at b");
  std::string why;
  EXPECT_EQ(ReadSF2Image(sizeOf("shdr", 0xFFFF), &why), nullptr);
  EXPECT_EQ(why.substr(0, 33), "its sample headers cannot be read");
  EXPECT_EQ(ReadSF2Image(sizeOf("smpl", 0xFFFFF), &why), nullptr);
  EXPECT_EQ(why.substr(0, 30), "its sample data cannot be read");
}

// The damage is done to the records after reading, so it is the converter's own range checks that
// have to catch it.
TEST(SF2Convert, IndexesOutOfRangeGiveNoZonesAndAreNamed) {
  struct TRow {
    const char* Name;
    std::function<void(TSF2Struc&)> Damage;
    int Regions;  // of the first instrument; -1: no instrument
  };
  // A record's zones run from its own index up to that of the record after it, which is why the
  // terminators matter. Indexes 1 then 0 give a range that runs backwards, and 9 points past the
  // end.
  const std::vector<TRow> rows = {
      {"preset bags decrease", [](TSF2Struc& s) { s.phdr[0].wPresetBagNdx = 1; s.phdr[1].wPresetBagNdx = 0; }, -1},
      {"preset bags past the array", [](TSF2Struc& s) { s.phdr[1].wPresetBagNdx = 9; }, -1},
      {"preset generators past the array", [](TSF2Struc& s) { s.pbag[1].wGenNdx = 50; }, -1},
      {"instrument bags past the array", [](TSF2Struc& s) { s.inst[1].wInstBagNdx = 9; }, 0},
      {"instrument generators decrease", [](TSF2Struc& s) { s.ibag[0].wGenNdx = 3; s.ibag[1].wGenNdx = 1; }, 0},
      {"no terminal bag", [](TSF2Struc& s) { s.ibag.pop_back(); }, 0},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    auto s = ReadSF2Image(SimpleBank().Build());
    ASSERT_TRUE(s);
    r.Damage(*s);
    auto c = ConvertSF2ToDLS(*s);
    ASSERT_FALSE(c->Skipped.empty());
    EXPECT_NE(c->Skipped[0].find("indexes lie outside the bank"), std::string::npos) << c->Skipped[0];
    // Damage on the preset side leaves no instrument at all. Damage on the instrument side leaves
    // the preset's instrument in place, without regions.
    if (r.Regions < 0) {
      EXPECT_EQ(c->Instruments.Count(), 0);
    } else {
      ASSERT_EQ(c->Instruments.Count(), 1);
      EXPECT_EQ(c->Instruments[0]->Regions.Count(), r.Regions);
    }
  }
}

}  // namespace
