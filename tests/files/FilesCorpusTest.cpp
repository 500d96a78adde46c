// Replays the bars-form and song-chunk corpora (tests/files/data/bars and
// data/chunks): every file must read without a crash or a leak and give the
// result its row expects. Files the fuzzer finds go into the folders with a
// row here.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "FilesWalk.h"
#include "platform/Streams.h"
#include "song/BarMath.h"

using namespace quor;

namespace {

struct TBarsExpected {
  bool IsBarsForm;
  bool Valid;
  bool Refused;  // "postbow patch error A"
};

const std::map<std::string, TBarsExpected>& BarsTable() {
  static const std::map<std::string, TBarsExpected> table = {
      {"good.bars", {true, true, false}},
      {"truncated.bars", {false, false, false}},
      {"short_chunks.bars", {true, true, false}},
      {"forged_passage_name.bars", {true, true, false}},
      {"tie_out_of_range.bars", {true, true, false}},
      {"huge_part_number.bars", {true, true, false}},
      {"numerator_200.bars", {true, true, false}},
      {"postbow.bars", {true, false, true}},
      {"meter_zero.bars", {true, false, false}},
      {"note_den_zero.bars", {true, false, false}},
      {"chunks_before_header.bars", {true, true, false}},
      {"link_records.bars", {true, true, false}},
      {"event_ticks_outside.bars", {true, true, false}},
      {"not_bars.riff", {false, false, false}},
  };
  return table;
}

const std::map<std::string, bool>& ChunksTable() {  // whether the walk ends well
  static const std::map<std::string, bool> table = {
      {"good.qvr", true},          {"truncated.qvr", false}, {"short_chunks.qvr", true},
      {"forged_counts.qvr", true}, {"orphans.qvr", true},    {"huge_part_number.qvr", true},
  };
  return table;
}

template <class Table, class Check>
void Replay(const char* folder, const Table& table, Check&& check) {
  const std::filesystem::path dir = std::filesystem::path(QUOR_TEST_DATA) / folder;
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto row = table.find(name);
    ASSERT_NE(row, table.end()) << "corpus file without a row in the table";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(entry.path(), bytes));
    check(bytes, row->second);
    ++seen;
  }
  EXPECT_EQ(seen, table.size()) << "a row names a file that is missing";
}

}  // namespace

TEST(FilesCorpus, BarsFormsGiveTheirExpectedResult) {
  Replay("bars", BarsTable(), [](const std::vector<uint8_t>& bytes, const TBarsExpected& want) {
    test::TBarsImage image = test::ReadBarsImage(bytes);
    EXPECT_EQ(image.IsBarsForm, want.IsBarsForm);
    EXPECT_EQ(image.Valid(), want.Valid);
    EXPECT_EQ(image.Refusal, want.Refused ? "postbow patch error A" : "");
    if (!image.Valid()) return;
    // Nothing read can hold more than the file does.
    size_t records = 0;
    for (barheadtyp* b = image.Reader->CurrentBar(); b; b = b->Next) {
      ++records;
      EXPECT_LE(b->PartSlots.size(), size_t{kMaxStoredPartNumber} + 1);
      // Events lie in their bar, whatever ticks the file gave them.
      for (TBarEventRec* ev : ListOf(b->Events)) {
        EXPECT_GE(ev->Tick, 0);
        EXPECT_LT(ev->Tick, BarLengthTicks(b));
      }
      for (const TPartBarSlot& s : b->PartSlots)
        for ([[maybe_unused]] TNoteRec* n : ListOf(s.FirstNote)) ++records;
    }
    EXPECT_LE(records, bytes.size());
  });
}

TEST(FilesCorpus, SongChunksGiveTheirExpectedResult) {
  Replay("chunks", ChunksTable(), [](const std::vector<uint8_t>& bytes, bool walked) {
    for (uint32_t version : {2u, 4u}) {
      test::TChunksImage image = test::ReadChunksImage(bytes, version);
      EXPECT_EQ(image.Walked, walked);
    }
  });
}
