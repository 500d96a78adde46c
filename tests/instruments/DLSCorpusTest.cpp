// Replays the DLS and ".mod" corpora (tests/instruments/data/dls, data/mod):
// every file is refused or read, from a file and from memory alike, without
// a crash or a leak; a collection that reads is written back and reads
// again. Files the fuzzers find go into the folders with a row here.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "DLSInput.h"
#include "support/TestFiles.h"

using namespace quor;
namespace fs = std::filesystem;

namespace {

struct TExpected {
  bool Loaded;
  bool Summarized;
  size_t Skipped = 0;  // damaged parts the load passed over
};

const std::map<std::string, TExpected>& DLSTable() {
  static const std::map<std::string, TExpected> table = {
      {"level1.dls", {true, true}},
      {"level2.dls", {true, true}},
      {"no_dlid.dls", {true, true}},
      {"rcme_0.dls", {true, true}},
      {"rcme_2.dls", {true, true}},
      {"rcme_4.dls", {true, true}},
      {"rcme_16.dls", {true, true}},
      {"rcme_24.dls", {true, true}},
      {"pcm8.dls", {true, true}},
      {"pcm24.dls", {true, true}},
      {"float.dls", {true, true}},
      {"stereo.dls", {true, true}},
      {"adpcm_fmt.dls", {true, true}},
      {"short_fmt.dls", {true, true}},
      {"data_past_end.dls", {true, true, 1}},  // the wave is silent
      {"wave_outside_wvpl.dls", {true, true}},
      {"table_index_past_pool.dls", {true, true}},
      {"forged_art_count.dls", {true, true}},
      {"forged_loop_count.dls", {true, true}},
      {"forged_wsmp_size.dls", {true, true}},
      {"forged_cue_count.dls", {true, true}},
      {"forged_riff_size.dls", {true, true, 1}},  // cut short: what is there reads
      {"tiny_chunks.dls", {true, true}},
      {"empty_form.dls", {true, true}},
      {"empty_lists.dls", {true, true}},
      {"inam_unterminated.dls", {true, true}},
      {"deep_lists.dls", {false, false}},
      {"not_dls.riff", {false, false}},
      {"not_riff.bin", {false, false}},
      {"truncated_11.dls", {false, false}},
      {"truncated_13.dls", {false, false}},
      {"truncated_40.dls", {false, false}},
      {"truncated_531.dls", {false, true}},  // cut before the wave pool
      {"truncated_1061.dls", {true, true, 1}},
      {"bitflip_0.dls", {true, true}},
      {"bitflip_1.dls", {true, true, 1}},  // one region
      {"bitflip_2.dls", {true, false, 3}},  // "vers": the summary cannot walk the form
      {"bitflip_3.dls", {true, true, 1}},  // one name
      {"bitflip_4.dls", {true, true, 1}},  // one region
      {"bitflip_5.dls", {true, true}},
  };
  return table;
}

}  // namespace

TEST(DLSCorpus, EveryFileIsRefusedOrRead) {
  const fs::path dir = fs::path(QUOR_TEST_DATA) / "dls";
  size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto row = DLSTable().find(name);
    ASSERT_NE(row, DLSTable().end()) << "a corpus file without a row";
    ++seen;
    const auto bytes = test::FileBytes(entry.path());
    const test::TDLSInputResult r = test::ReadDLSInput(bytes);
    EXPECT_EQ(r.Loaded, row->second.Loaded);
    EXPECT_EQ(r.Summarized, row->second.Summarized);
    EXPECT_EQ(r.Rewritten, r.Loaded);
    EXPECT_EQ(r.Skipped, row->second.Skipped);
    if (!r.Loaded) EXPECT_NE(r.Why, "");
    // From the file the same, and its waves' data lies inside it.
    auto c = LoadDLS(entry.path(), false);
    EXPECT_EQ(c != nullptr, r.Loaded);
    EXPECT_EQ(LoadDLSSummary(entry.path()) != nullptr, r.Summarized);
    if (!c) continue;
    for (const TMDLSWave* w : c->Waves) {
      if (w->DataSize) EXPECT_LE(w->DataOffset + w->DataSize, static_cast<int64_t>(bytes.size()));
    }
    for (const TMDLSInstrument* ins : c->Instruments)
      for (const TMDLSRegion* reg : ins->Regions) {
        EXPECT_LE(reg->LoopCount, reg->Loops.size());
        if (reg->TableIndex >= static_cast<uint32_t>(c->Waves.Count())) EXPECT_EQ(reg->Wave, nullptr);
      }
    TMemoryStream out;
    EXPECT_TRUE(SaveDLS(*c, out));  // copies every wave's data from the file
  }
  EXPECT_EQ(seen, DLSTable().size());
}

TEST(DLSCorpus, EveryNameListReads) {
  const fs::path dir = fs::path(QUOR_TEST_DATA) / "mod";
  const std::map<std::string, size_t> items = {
      {"device.mod", 5},   {"cp1252.mod", 2},   {"utf8.mod", 1},      {"empty.mod", 0},
      {"only_name.mod", 0}, {"out_of_range.mod", 4}, {"binary.mod", 3}, {"long_line.mod", 1},
      {"cr_only.mod", 0},  {"nul_bytes.mod", 1},
  };
  size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto row = items.find(name);
    ASSERT_NE(row, items.end()) << "a corpus file without a row";
    ++seen;
    EXPECT_EQ(test::ReadNameListInput(test::FileBytes(entry.path())), row->second);
    auto s = LoadInstrumentNameList(entry.path());
    EXPECT_EQ(static_cast<size_t>(s->Count()) + s->Headings.size(), row->second);
  }
  EXPECT_EQ(seen, items.size());
}
