// Debian's SoundFont banks through the reader and the converter, and the
// default General MIDI collection the build makes from TimGM6mb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "SF2Images.h"
#include "base/Folders.h"
#include "instruments/DLSFiles.h"
#include "instruments/DLSSummary.h"
#include "platform/Streams.h"

using namespace quor;
using namespace quor::test;
namespace fs = std::filesystem;

namespace {

// Both paths are absolute, so the banks have to be installed on the machine that runs the tests. A
// read that gives no bank fails its test at the ASSERT_TRUE after ReadSF2File; it does not skip
// it.
const fs::path kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const fs::path kGMBank = "/usr/share/sounds/sf2/sf_GMbank.sf2";

// A kit is recognised by the exact bank value 0x80000000, the drum flag with bank number 0. The
// set merges duplicates, so its size counts distinct programs and not instruments.
std::set<uint32_t> DrumPrograms(const TDLSClass& c) {
  std::set<uint32_t> out;
  for (const TMDLSInstrument* ins : c.Instruments)
    if (ins->Bank == 0x80000000u) out.insert(ins->Program);
  return out;
}

// The range of TableIndex is asserted before it is used as an index into Waves. A failed ASSERT
// leaves just this helper, so the calling test still goes on to its remaining checks.
void ExpectEveryRegionLinked(const TDLSClass& c) {
  for (const TMDLSInstrument* ins : c.Instruments) {
    EXPECT_GT(ins->Regions.Count(), 0) << ins->Name;
    for (const TMDLSRegion* r : ins->Regions) {
      ASSERT_LT(r->TableIndex, static_cast<uint32_t>(c.Waves.Count())) << ins->Name;
      EXPECT_EQ(r->Wave, c.Waves[static_cast<int>(r->TableIndex)]) << ins->Name;
    }
  }
}

TEST(SF2Banks, TimGM6mbGivesTheGeneralMidiSet) {
  auto s = ReadSF2File(kTimGM6mb);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name, "TimGM6mb");
  auto c = ConvertSF2ToDLS(*s);
  // 128 melodic programs and 8 drum kits make 136. Together with the two sets checked below, this
  // total leaves no room for a duplicate program or for an instrument in another bank.
  ASSERT_EQ(c->Instruments.Count(), 136);
  std::set<uint32_t> melodic;
  for (const TMDLSInstrument* ins : c->Instruments)
    if (ins->Bank == 0) melodic.insert(ins->Program);
  EXPECT_EQ(melodic.size(), 128u);
  EXPECT_EQ(DrumPrograms(*c), (std::set<uint32_t>{0, 8, 16, 24, 25, 32, 40, 48}));
  ASSERT_EQ(c->Waves.Count(), 520);
  // The header array holds one record more than there are waves, the terminator, so wave i belongs
  // to header i and the loop can index both with one counter.
  ASSERT_EQ(s->shdr.size(), 521u);
  for (int i = 0; i < c->Waves.Count(); ++i) {
    const TMDLSWave& w = *c->Waves[i];
    const TSF2SampleHeader& h = s->shdr[static_cast<size_t>(i)];
    EXPECT_EQ(w.SourceFile, kTimGM6mb.string());
    // A wave points into the bank file itself. Headers count 16-bit frames while DataOffset and
    // DataSize count bytes, hence the factor 2; widening to 64 bits first keeps the sum from
    // wrapping.
    EXPECT_EQ(w.DataOffset, int64_t{s->SampleDataOffset} + 2 * int64_t{h.dwStart}) << i;
    EXPECT_EQ(w.DataSize, 2 * (h.dwEnd - h.dwStart)) << i;
  }
  ExpectEveryRegionLinked(*c);
  // The two zones that loop until release keep their loop.
  int untilRelease = 0;
  for (const TMDLSInstrument* ins : c->Instruments)
    for (const TMDLSRegion* r : ins->Regions)
      if (r->RcmeValue & 1) {
        ++untilRelease;
        // Looping until release is a flag on the region beside its loop record, so the flag
        // without a loop would mean nothing.
        EXPECT_EQ(r->LoopCount, 1u);
      }
  EXPECT_EQ(untilRelease, 2);
}

TEST(SF2Banks, GMBankGivesItsBanksAndDrumKits) {
  auto s = ReadSF2File(kGMBank);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->phdr.size(), 330u);  // 329 presets and the terminator
  auto c = ConvertSF2ToDLS(*s);
  std::set<uint32_t> banks;
  for (const TMDLSInstrument* ins : c->Instruments)
    if (ins->Bank != 0x80000000u) banks.insert(ins->Bank);
  // Drum kits are filtered out above because their bank value carries the drum flag; they are
  // counted on their own in the next check.
  EXPECT_EQ(banks, (std::set<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 127}));
  EXPECT_EQ(DrumPrograms(*c).size(), 10u);
  ExpectEveryRegionLinked(*c);
  // No zone is left with a cutoff of a few hertz by a preset offset (1500
  // cents are 19 Hz).
  for (const TMDLSInstrument* ins : c->Instruments)
    for (const TMDLSRegion* r : ins->Regions)
      for (const TMDLSArticulation* a : r->Connections)
        if (a->Destination == CONN_DST_FILTER_CUTOFF && a->Source == CONN_SRC_NONE)
          EXPECT_GT(a->Scale, SF2AbsCentsToPitch(1500)) << ins->Name;
}

class GMCollection : public TDLSFolderTest {
 protected:
  fs::path GM = GetProgramDir() / "gm.dls";
};

TEST_F(GMCollection, TheBuildMakesItFromTimGM6mb) {
  ASSERT_TRUE(fs::exists(GM)) << GM;
  EXPECT_TRUE(fs::exists(GetProgramDir() / "gm.dls.copyright"));
  auto c = LoadDLS(GM, true);
  ASSERT_TRUE(c);
  EXPECT_EQ(GuidToString(c->DLID), "{F17E8673-C3B4-11D1-870B-00600893B1BD}");
  EXPECT_EQ(c->Instruments.Count(), 136);
  EXPECT_EQ(c->Waves.Count(), 520);
  ExpectEveryRegionLinked(*c);
  // The walker's exit status is the verdict. Its normal output is discarded while its error output
  // still reaches the test log, and the quotes keep a path with spaces in one argument.
  const std::string cmd = "/usr/bin/python3 " + std::string(QUOR_SOURCE_DIR) + "/tests/instruments/dls_walk.py '" +
                          GM.string() + "' > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  auto summary = LoadDLSSummary(GM);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->Count(), 136);
  ASSERT_EQ(summary->Headings.size(), 2u);
  EXPECT_EQ(summary->Headings[0].Text, "Instruments");
  EXPECT_EQ(summary->Headings[0].Index, 0);
  EXPECT_EQ(summary->Headings[1].Text, "Drums");
  // Index is a position in the summary's list: melodic entries take 0 to 127, so the drums start
  // at 128 and run to the 136th entry.
  EXPECT_EQ(summary->Headings[1].Index, 128);
  KeepArtifact(GM, "gm.dls");
}

TEST_F(GMCollection, TheToolGivesTheSameCollectionEveryTime) {
  const fs::path a = Dir / "a.dls", b = Dir / "b.dls";
  for (const fs::path& out : {a, b}) {
    const std::string cmd = std::string(QUOR_SF2TODLS) + " '" + kTimGM6mb.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  auto x = LoadDLS(a, true), y = LoadDLS(b, true), built = LoadDLS(GM, true);
  ASSERT_TRUE(x && y && built);
  // Wave GUIDs are taken out of the comparison by copying those of x over the others. This has to
  // happen before ExpectSameModel looks at the models.
  for (TDLSClass* c : {y.get(), built.get()})
    for (int i = 0; i < c->Waves.Count(); ++i) c->Waves[i]->GUID = x->Waves[i]->GUID;
  ExpectSameModel(*x, *y);
  ExpectSameModel(*x, *built);
  // The sample data is compared as bytes, each wave at its own collection's offset, so the two
  // files need not place it alike.
  const TBytes fa = FileBytes(a), fb = FileBytes(b);
  for (int i = 0; i < x->Waves.Count(); ++i) {
    const TMDLSWave& w = *x->Waves[i];
    const TMDLSWave& v = *y->Waves[i];
    // These bounds are asserted first because the iterators formed below must not go past the end
    // of the loaded bytes.
    ASSERT_LE(w.DataOffset + w.DataSize, static_cast<int64_t>(fa.size()));
    ASSERT_LE(v.DataOffset + v.DataSize, static_cast<int64_t>(fb.size()));
    EXPECT_TRUE(std::equal(fa.begin() + w.DataOffset, fa.begin() + w.DataOffset + w.DataSize,
                           fb.begin() + v.DataOffset, fb.begin() + v.DataOffset + v.DataSize)) << i;
  }
  const std::string err = (Dir / "err.txt").string();
  // The tool is handed a DLS file where it expects a SoundFont. It has to exit with an error,
  // print exactly one line and leave no output file behind.
  const std::string bad = std::string(QUOR_SF2TODLS) + " '" + a.string() + "' '" + (Dir / "c.dls").string() +
                          "' 2> '" + err + "'";
  EXPECT_NE(std::system(bad.c_str()), 0);
  const std::string text = ReadText(err);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_FALSE(fs::exists(Dir / "c.dls"));
}

}  // namespace
