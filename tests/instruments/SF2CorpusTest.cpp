// Replays the SoundFont corpus (tests/instruments/data/sf2): every file is
// refused or read, converted or refused with an error, and what converts is
// written as a DLS image that reads back, without a crash or a leak. Files
// the fuzzer finds go into the folder with a row here.
//
// The files were made by SF2Corpus.DISABLED_Write from small banks:
//   test_instruments --gtest_also_run_disabled_tests --gtest_filter=SF2Corpus.DISABLED_Write
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "SF2Images.h"
#include "SF2Input.h"

using namespace quor;
using namespace quor::test;
namespace fs = std::filesystem;

namespace {

struct TExpected {
  bool Read;
  bool Converted;
  size_t Skipped = 0;  // damaged parts the reader and the conversion passed over
};

const std::map<std::string, TExpected>& Table() {
  static const std::map<std::string, TExpected> table = {
      {"simple.sf2", {true, true}},
      {"two_presets.sf2", {true, true}},
      {"bad_samples.sf2", {true, true}},
      {"loop_offsets.sf2", {true, true}},
      {"no_sdta.sf2", {true, true}},
      {"empty_pdta.sf2", {true, true}},
      {"no_terminators.sf2", {true, true}},
      {"odd_record_sizes.sf2", {true, true}},
      {"preset_bags_past_end.sf2", {true, true, 1}},
      {"preset_bags_decrease.sf2", {true, true, 1}},
      {"generators_past_end.sf2", {true, true, 2}},
      {"missing_instrument.sf2", {true, true, 1}},  // the zone is passed over
      {"missing_sample.sf2", {true, true, 1}},
      {"forged_riff_size.sf2", {true, true, 1}},  // cut short: what is there reads
      {"forged_smpl_size.sf2", {false, false}},
      {"forged_phdr_size.sf2", {true, true, 1}},  // the presets are lost, the samples kept
      {"not_sfbk.riff", {false, false}},
      {"not_riff.bin", {false, false}},
      {"truncated_11.sf2", {false, false}},
      {"truncated_40.sf2", {false, false}},
      {"truncated_300.sf2", {false, false}},
      {"truncated_last.sf2", {true, true, 1}},  // the last terminator is what is missing
  };
  return table;
}

TBytes Cut(const TBytes& b, size_t n) { return TBytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); }

void PutU32(TBytes& b, size_t at, uint32_t v) { StoreU32Le(b.data() + at, v); }

size_t Find(const TBytes& b, std::string_view id) {
  return static_cast<size_t>(std::search(b.begin(), b.end(), id.begin(), id.end()) - b.begin());
}

// The corpus as built; each entry also names its row in Table.
std::map<std::string, TBytes> MakeCorpus() {
  std::map<std::string, TBytes> out;
  const TBytes simple = SimpleBank(2).Build();
  out["simple.sf2"] = simple;
  TSF2Bank two = SimpleBank(2);
  two.Presets.push_back({"Kit", 0, 128, {{{G(8, -2000), G(34, 1200)}, {}}, {{R(43, 30, 60), G(41, 0)}, {}}}});
  two.Insts[0].Zones.insert(two.Insts[0].Zones.begin(), {{G(58, 70), G(29, 500)}, {}});
  out["two_presets.sf2"] = two.Build();
  TSF2Bank bad = SimpleBank(2);
  bad.Samples = {{"Backwards", 50, 10, 10, 50}, {"NoRate", 0, 50, 10, 40, 0}, {"PastEnd", 200, 900, 210, 890},
                 {"LoopZero", 0, 100, 40, 40}};
  out["bad_samples.sf2"] = bad.Build();
  TSF2Bank offsets = SimpleBank();
  offsets.Insts[0].Zones[0].Gens.insert(offsets.Insts[0].Zones[0].Gens.begin(),
                                        {G(2, -32768), G(3, 32767), G(45, 32767), G(50, -32768), G(54, 3)});
  out["loop_offsets.sf2"] = offsets.Build();
  TSF2Bank noSdta = SimpleBank();
  noSdta.WithSdta = false;
  out["no_sdta.sf2"] = noSdta.Build();
  TSF2Bank emptyPdta = SimpleBank();
  emptyPdta.WithPdta = false;
  out["empty_pdta.sf2"] = emptyPdta.Build();
  TSF2Bank noTerm = SimpleBank(2);
  noTerm.Terminators = false;
  out["no_terminators.sf2"] = noTerm.Build();
  // Each hydra chunk one byte longer than its records: the chunks stay
  // readable, the extra bytes are dropped.
  TBytes odd = SimpleBank().Build();
  {
    const size_t phdr = Find(odd, "phdr");
    odd.insert(odd.begin() + static_cast<long>(phdr + 8 + 76), {0xAB, 0});  // one byte and its pad
    PutU32(odd, phdr + 4, 77);
    const size_t pdta = Find(odd, "pdta") - 8;
    PutU32(odd, pdta + 4, LoadU32Le(odd.data() + pdta + 4) + 2);
    PutU32(odd, 4, LoadU32Le(odd.data() + 4) + 2);
  }
  out["odd_record_sizes.sf2"] = odd;
  auto patchBag = [&](std::string_view chunk, size_t offsetInChunk, uint16_t value) {
    TBytes b = simple;
    StoreU16Le(b.data() + Find(b, chunk) + 8 + offsetInChunk, value);
    return b;
  };
  out["preset_bags_past_end.sf2"] = patchBag("phdr", 38 + 24, 500);  // the terminator's bag index
  out["preset_bags_decrease.sf2"] = patchBag("phdr", 24, 2);
  out["generators_past_end.sf2"] = patchBag("ibag", 4, 900);
  TSF2Bank noInst = SimpleBank();
  noInst.Presets[0].Zones[0].Gens = {G(41, 7)};
  out["missing_instrument.sf2"] = noInst.Build();
  TSF2Bank noSample = SimpleBank();
  noSample.Insts[0].Zones[0].Gens = {G(53, 1)};
  out["missing_sample.sf2"] = noSample.Build();
  TBytes riff = simple;
  PutU32(riff, 4, static_cast<uint32_t>(riff.size()));  // 8 bytes more than there are
  out["forged_riff_size.sf2"] = riff;
  TBytes smpl = simple;
  PutU32(smpl, Find(smpl, "smpl") + 4, 0x7FFFFFF0);
  out["forged_smpl_size.sf2"] = smpl;
  TBytes phdr = simple;
  PutU32(phdr, Find(phdr, "phdr") + 4, 0xFFFFFFFF);
  out["forged_phdr_size.sf2"] = phdr;
  TBytes dls = simple;
  std::copy_n("DLS ", 4, dls.begin() + 8);
  out["not_sfbk.riff"] = dls;
  out["not_riff.bin"] = TBytes{'s', 'f', 'b', 'k', 1, 2, 3};
  for (size_t n : {11, 40, 300}) out["truncated_" + std::to_string(n) + ".sf2"] = Cut(simple, n);
  out["truncated_last.sf2"] = Cut(simple, simple.size() - 1);
  return out;
}

TEST(SF2Corpus, EveryFileIsRefusedOrConverted) {
  const fs::path dir = fs::path(QUOR_TEST_DATA) / "sf2";
  size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto row = Table().find(name);
    ASSERT_NE(row, Table().end()) << "a corpus file without a row";
    ++seen;
    const TSF2InputResult r = ReadSF2Input(FileBytes(entry.path()), entry.path());
    EXPECT_EQ(r.Read, row->second.Read);
    EXPECT_EQ(r.Converted, row->second.Converted);
    EXPECT_EQ(r.Rewritten, r.Converted);
    EXPECT_EQ(r.Skipped.size(), row->second.Skipped);
    if (!r.Read) EXPECT_NE(r.Why, "");
  }
  EXPECT_EQ(seen, Table().size());
}

// Every corpus file still is what its builder makes.
TEST(SF2Corpus, FilesMatchTheirBuilders) {
  for (const auto& [name, bytes] : MakeCorpus()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Table().count(name));
    EXPECT_EQ(FileBytes(fs::path(QUOR_TEST_DATA) / "sf2" / name), bytes);
  }
}

TEST(SF2Corpus, DISABLED_Write) {
  const fs::path dir = fs::path(QUOR_SOURCE_DIR) / "tests/instruments/data/sf2";
  fs::create_directories(dir);
  for (const auto& [name, bytes] : MakeCorpus()) WriteBytes(dir / name, bytes);
}

}  // namespace
