// The collection model: parameter blocks and connection lists, cloning,
// adding instruments, free program slots and what objects delete with them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <tuple>

#include "DLSImages.h"
#include "base/Utilities.h"
#include "instruments/DLSClass.h"
#include "support/TestEnv.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

using TConn = std::tuple<uint16_t, uint16_t, uint16_t, int32_t>;  // source, control, destination, scale

// Keeps the order of the list, so comparing two results also compares order. Transform has no
// place in the tuple and is checked here instead.
std::vector<TConn> Conns(const TMDLSArticulist& list) {
  std::vector<TConn> out;
  for (const TMDLSArticulation* c : list) {
    EXPECT_EQ(c->Transform, CONN_TRN_NONE);
    out.emplace_back(c->Source, c->Control, c->Destination, c->Scale);
  }
  return out;
}

// The list owns its connections and dies on return; Conns has copied their values out by then.
std::vector<TConn> FromParams(const TDLSArtParams& p) {
  TMDLSArticulist list;
  ArticulationsFromParams(p.EG1, p.EG2, p.LFO, p.Vibrato, p.Filter, p.Pan, list, p.KeyToPitch);
  return Conns(list);
}

// Starts from the defaults, because a value equal to its default has no connection and so nothing
// in the list would set it.
TDLSArtParams ToParams(const TMDLSArticulist& list) {
  TDLSArtParams p = DLSDefaultParams();
  ParamsFromArticulations(p.EG1, p.EG2, p.LFO, p.Vibrato, p.Filter, p.Pan, list, &p.KeyToPitch);
  return p;
}

// Every value of every block, as a pointer into p.
std::vector<int32_t*> AllValues(TDLSArtParams& p) {
  // The order fixes the index shown in the "value" trace: EG1 first, then EG2, LFO, Vibrato,
  // Filter, Pan and KeyToPitch. The pointers are good only while p lives.
  std::vector<int32_t*> v;
  for (int32_t& x : p.EG1) v.push_back(&x);
  for (int32_t& x : p.EG2) v.push_back(&x);
  for (int32_t& x : p.LFO) v.push_back(&x);
  for (int32_t& x : p.Vibrato) v.push_back(&x);
  for (int32_t& x : p.Filter) v.push_back(&x);
  v.push_back(&p.Pan);
  v.push_back(&p.KeyToPitch);
  return v;
}

// The content does not matter, as the tests only ask whether the file still exists.
void Touch(const fs::path& p) { test::WriteText(p, "x"); }

}  // namespace

TEST(DLSModel, DefaultBlocksGiveNoConnectionAndASustainChangeExactlyOne) {
  TDLSArtParams p = DLSDefaultParams();
  EXPECT_TRUE(FromParams(p).empty());
  // Full level is 65536000, the default, so half of it differs and has to be written out.
  p.EG1[4] = 32768000;  // 50 %
  EXPECT_EQ(FromParams(p), (std::vector<TConn>{{CONN_SRC_NONE, CONN_SRC_NONE, CONN_DST_EG1_SUSTAINLEVEL, 32768000}}));
}

TEST(DLSModel, DefaultValuesAreTheDLSOnes) {
  const TDLSArtParams& d = DLSDefaultParams();
  EXPECT_EQ(d.EG1, (TDLSEG1Params{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 65536000, INT32_MIN, 0, 0, 0}));
  EXPECT_EQ(d.EG2[4], 65536000);
  EXPECT_EQ(d.EG2[9], 0);
  EXPECT_EQ(d.LFO[0], -55791972);
  EXPECT_EQ(d.LFO[1], INT32_MIN);
  EXPECT_EQ(d.Vibrato[0], -55791972);
  EXPECT_EQ(d.Filter, (TDLSFilterParams{885194752, 1, 0, 0}));
  EXPECT_EQ(d.Pan, 0);
}

// Each value on its own, then all at once: blocks -> connections -> blocks
// gives the same blocks, and the connections again are the same.
TEST(DLSModel, BlocksAndConnectionsConvertBothWaysForEveryValue) {
  TDLSArtParams all = DLSDefaultParams();
  std::set<std::tuple<uint16_t, uint16_t, uint16_t>> kinds;
  const size_t n = AllValues(all).size();
  // A value added to a block changes this count. One left out of AllValues would otherwise go
  // untested without notice.
  ASSERT_EQ(n, 42u);
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE("value " + std::to_string(i));
    // Only value i differs from the defaults, so the single connection expected below must be the
    // one that stands for it.
    TDLSArtParams one = DLSDefaultParams();
    *AllValues(one)[i] = 1000 + static_cast<int32_t>(i);
    *AllValues(all)[i] = 1000 + static_cast<int32_t>(i);
    TMDLSArticulist list;
    ArticulationsFromParams(one.EG1, one.EG2, one.LFO, one.Vibrato, one.Filter, one.Pan, list, one.KeyToPitch);
    ASSERT_EQ(list.Count(), 1);
    // Scale is left out on purpose: source, control and destination alone must identify a value,
    // or reading back could not tell two values apart.
    kinds.emplace(list[0]->Source, list[0]->Control, list[0]->Destination);
    EXPECT_EQ(ToParams(list), one);
  }
  EXPECT_EQ(kinds.size(), n);  // no two values share a connection kind
  TMDLSArticulist list;
  // Every value now has its own number from 1000 to 1041, so two values swapped on the way would
  // show in the comparison.
  ArticulationsFromParams(all.EG1, all.EG2, all.LFO, all.Vibrato, all.Filter, all.Pan, list, all.KeyToPitch);
  EXPECT_EQ(list.Count(), 42);
  EXPECT_EQ(ToParams(list), all);
  EXPECT_EQ(FromParams(ToParams(list)), Conns(list));
}

TEST(DLSModel, ConnectionsTheBlocksDoNotHoldAreIgnored) {
  TMDLSArticulist list;
  list.Add(std::make_unique<TMDLSArticulation>(CONN_SRC_NONE, 5, 0, CONN_DST_CHORUS, 0));
  list.Add(std::make_unique<TMDLSArticulation>(CONN_SRC_KEYONVELOCITY, 5, 0, CONN_DST_ATTENUATION, 0));
  // The last argument is the control. This one is an envelope acting on the LFO's pitch
  // connection, so matching source and destination is not enough to fill a block value.
  list.Add(std::make_unique<TMDLSArticulation>(CONN_SRC_LFO, 5, 0, CONN_DST_PITCH, CONN_SRC_EG1));
  list.Add(std::make_unique<TMDLSArticulation>(CONN_SRC_KEYNUMBER, 5, 0, CONN_DST_FILTER_Q, 0));
  EXPECT_EQ(ToParams(list), DLSDefaultParams());
}

TEST(DLSModel, RegionDefaultsAndAccessors) {
  TMDLSRegion r;
  EXPECT_EQ(r.WsmpSize, 0u);  // read regions start from zero
  r.SetDefaults();
  EXPECT_EQ(std::make_tuple(r.KeyLow, r.KeyHigh, r.VelLow, r.VelHigh), std::make_tuple(0, 127, 0, 127));
  EXPECT_EQ(std::make_tuple(r.WsmpSize, r.UnityNote, r.SampleOptions, r.LoopCount, r.Channel),
            std::make_tuple(20u, 60, 3u, 0u, 1u));
  // One loop entry exists although LoopCount is 0, so LoopCount and not the size of Loops tells
  // how many loops are in use.
  EXPECT_EQ(r.Loops.size(), 1u);
  // The accessors give the address of the region's own blocks, so writing through them changes the
  // region.
  EXPECT_EQ(r.EG1Params(), &r.EG1);
  EXPECT_EQ(r.PanParam(), &r.Pan);

  TMDLSInstrument ins;
  EXPECT_EQ(ins.Regions.LastRegion(), nullptr);
  ins.Regions.Add(std::make_unique<TMDLSRegion>());
  ins.Regions.Add(std::make_unique<TMDLSRegion>());
  EXPECT_EQ(ins.Regions.LastRegion(), RegionAt(ins.Regions, 1));
  // The top bit marks a drum instrument, the second byte holds 1 and the lowest byte 2; these
  // become the last three arguments of MakeProgWord below.
  ins.Bank = 0x80000102u;
  ins.Program = 9;
  EXPECT_EQ(ins.ProgramWord(), MakeProgWord(9, 2, 1, true));
}

TEST(DLSModel, CloneCarriesThePreparedArticulationAndSharesWaves) {
  // Declared first and so destroyed last: the source and the clone both point to this wave and
  // neither may free it.
  TMDLSWave wave;
  TMDLSInstrument source;
  source.Name = "Strings";
  source.Bank = 3;
  source.Program = 48;
  source.RegionCount = 1;
  source.InstrumentKey = 77;
  source.CollectionName = "Bank";
  source.Articulations.Add(std::make_unique<TMDLSArticulation>());
  auto r = std::make_unique<TMDLSRegion>();
  r->SetDefaults();
  r->KeyLow = 40;
  r->Loops = {{16, 0, 5, 6}};
  r->LoopCount = 1;
  r->Wave = &wave;
  r->RcmeValue = 1;
  const TDLSArtParams& d = DLSDefaultParams();
  // The blocks start from the defaults, so the release time changed below is the only value that
  // turns into a connection.
  r->EG1 = d.EG1;
  r->EG2 = d.EG2;
  r->LFO = d.LFO;
  r->Vibrato = d.Vibrato;
  r->Filter = d.Filter;
  r->EG1[5] = 42;
  // This connection is in the region's list but not in its blocks. It must be missing from the
  // clone, whose list is made from the blocks.
  r->Connections.Add(std::make_unique<TMDLSArticulation>(CONN_SRC_NONE, 9, 0, CONN_DST_REVERB, 0));
  source.Regions.Add(std::move(r));

  auto clone = CloneDLSInstrument(source);
  EXPECT_EQ(std::make_tuple(clone->Name, clone->Bank, clone->Program, clone->RegionCount, clone->InstrumentKey),
            std::make_tuple(std::string("Strings"), 3u, 48u, 1u, 77u));
  EXPECT_EQ(clone->Articulations.Count(), 0);
  EXPECT_EQ(clone->CollectionName, "");
  ASSERT_EQ(clone->Regions.Count(), 1);
  const TMDLSRegion& c = *clone->Regions[0];
  EXPECT_EQ(c.KeyLow, 40);
  EXPECT_EQ(c.Wave, &wave);
  EXPECT_EQ(c.Loops, source.Regions[0]->Loops);
  // Just the changed release time, with CONN_SRC_NONE written as 0 for source and control. The
  // clone's own blocks stay zero, since the value now lives in the connection.
  EXPECT_EQ(Conns(c.Connections), (std::vector<TConn>{{0, 0, CONN_DST_EG1_RELEASETIME, 42}}));
  EXPECT_EQ(c.EG1, TDLSEG1Params{});
  EXPECT_EQ(c.RcmeValue, 0u);
}

TEST(DLSModel, AddedInstrumentsBringTheirWavesIntoThePool) {
  TDLSClass c;
  // Takes pool index 0, so the waves added later must get 1 and 2 and a region left at index 0
  // would be noticed.
  c.Waves.Add(std::make_unique<TMDLSWave>());
  auto ins = std::make_unique<TMDLSInstrument>();
  // Nothing owns these two until the collection takes them into its pool; a region only points to
  // its wave.
  auto* own = new TMDLSWave;
  auto* shared = new TMDLSWave;
  for (TMDLSWave* w : {own, shared, shared}) {
    auto r = std::make_unique<TMDLSRegion>();
    r->Wave = w;
    ins->Regions.Add(std::move(r));
  }
  ins->Regions.Add(std::make_unique<TMDLSRegion>());  // no wave: nothing to add
  AddInstrumentToCollection(c, std::move(ins));
  ASSERT_EQ(c.Waves.Count(), 3);  // the shared wave once, so the pool frees it once
  EXPECT_EQ(c.Waves[1], own);
  EXPECT_EQ(c.Waves[2], shared);
  const TMDLSReglist& regions = c.Instruments[0]->Regions;
  // TableIndex is rewritten to the wave's place in the pool, and both regions of the shared wave
  // get 2.
  EXPECT_EQ(std::make_tuple(regions[0]->TableIndex, regions[1]->TableIndex, regions[2]->TableIndex),
            std::make_tuple(1u, 2u, 2u));
}

TEST(DLSModel, FreeProgramSlotsAndNames) {
  TDLSClass c;
  // Fills every program of bank 0, so the next free melodic slot is bank 1, program 0.
  for (uint32_t p = 0; p < 128; ++p) {
    auto ins = std::make_unique<TMDLSInstrument>();
    ins->Program = p;
    // The names are Organ, ORGAN_1 and I2 to I127. Comparison ignores case: "Organ" finds both
    // itself and "Organ_1" taken and becomes "Organ_2", and "i5" collides with "I5".
    ins->Name = p == 0 ? "Organ" : p == 1 ? "ORGAN_1" : "I";
    if (p > 1) ins->Name += std::to_string(p);
    c.Instruments.Add(std::move(ins));
  }
  struct Row {
    bool Drum;
    std::string Wanted;
    uint32_t Bank, Program;
    std::string Name;
  };
  // No row adds its instrument, so the first and the third get the same slot. The drum row gets
  // program 0 at once, because drum banks are counted apart from melodic ones.
  for (const Row& row : {Row{false, "Organ", 1, 0, "Organ_2"}, Row{true, "Kit", 0x80000000u, 0, "Kit"},
                         Row{false, "i5", 1, 0, "i5_1"}}) {
    // 99 is no expected result, so an output that was not set would fail the comparison.
    uint32_t bank = 99, program = 99;
    std::string name = row.Wanted;
    FindFreeProgramSlot(c, bank, program, row.Drum, name);
    EXPECT_EQ(std::make_tuple(bank, program, name), std::make_tuple(row.Bank, row.Program, row.Name)) << row.Wanted;
  }
  // Occupies the slot that the rows above were given, which moves the next search on to program 1
  // of the same bank.
  auto gap = std::make_unique<TMDLSInstrument>();
  gap->Bank = 1;
  gap->Program = 0;
  c.Instruments.Add(std::move(gap));
  uint32_t bank = 0, program = 0;
  std::string name = "New";
  FindFreeProgramSlot(c, bank, program, false, name);
  EXPECT_EQ(std::make_tuple(bank, program), std::make_tuple(1u, 1u));
}

TEST(DLSModel, OwnFilesAreDeletedWithTheirObjectsAndCollectionFilesNever) {
  const fs::path dir = test::MakeTempDir("dls-model");
  const fs::path own = dir / "own.smp", collection = dir / "bank.dls", temp = dir / "ins.tmp", edit = dir / "e.raw";
  for (const fs::path& p : {own, collection, temp, edit}) Touch(p);
  {
    // Each block ends the life of one object, so the deletions have happened by the time the files
    // are checked. This wave has a sample and starts at offset 0 of a file of its own.
    TMDLSWave w;
    w.SourceFile = own.string();
    w.DataOffset = 0;
    w.Sample = std::make_unique<MipMapFlt>();
  }
  {
    TMDLSWave w;
    w.SourceFile = collection.string();
    // The data starts inside a larger file, which other waves may be reading from, so the wave
    // must leave that file in place.
    w.DataOffset = 44;
  }
  { TMDLSWave w; }  // no file at all
  {
    TMDLSInstrument ins;
    ins.TempFile = temp.string();
  }
  {
    TSampleEditContext ctx;
    ctx.FileName = edit.string();
  }
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(collection));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(edit));
}
