// Replays the RIFF corpus (tests/base/data/riff): every file must be
// walked without a crash, a leak or an allocation beyond its own size, and
// give the result its row expects, from memory and from the file alike.
// Files the fuzzer finds go into the folder with a row here.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "RiffWalk.h"
#include "platform/Streams.h"

using namespace quor;

namespace {

struct TExpected {
  bool Parsed;
  bool WaveHeader;
};

const std::map<std::string, TExpected>& CorpusTable() {
  static const std::map<std::string, TExpected> table = {
      {"nested_odd.riff", {true, false}},
      {"wave_missing_pad.wav", {true, true}},  // odd last chunk without its pad
      {"wave_fact_list.wav", {true, true}},
      {"wave_short_fmt.wav", {true, false}},   // "fmt " of 12 bytes
      {"empty_form.riff", {true, false}},
      {"empty_list.riff", {true, false}},
      {"large_chunks.riff", {true, false}},
      {"truncated_riff_header.riff", {false, false}},
      {"truncated_chunk_header.riff", {false, false}},
      {"chunk_past_parent.riff", {false, false}},
      {"list_overruns_parent.riff", {false, false}},
      {"inner_chunk_overruns_list.riff", {false, false}},
      {"forged_size_ffffffff.riff", {false, false}},
      {"riff_size_ffffffff.riff", {false, false}},
      {"riff_past_file_end.riff", {false, false}},
      {"list_without_form_type.riff", {false, false}},
      {"deep_nesting.riff", {false, false}},
      {"not_riff.bin", {false, false}},
  };
  return table;
}

bool WalkFile(const std::filesystem::path& path) {
  TRiffParseContext context;
  test::TRiffWalker walker;
  bool ok = walker.Open(path, context) && walker.Walk();
  walker.Close();
  return ok;
}

}  // namespace

TEST(RiffCorpus, EveryFileGivesItsExpectedResult) {
  const std::filesystem::path dir = std::filesystem::path(QUOR_TEST_DATA) / "riff";
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    auto row = CorpusTable().find(name);
    ASSERT_NE(row, CorpusTable().end()) << "corpus file without a row in the table";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(entry.path(), bytes));

    test::TRiffWalkResult got = test::WalkRiffImage(bytes);
    EXPECT_EQ(got.Parsed, row->second.Parsed);
    EXPECT_EQ(got.WaveHeader, row->second.WaveHeader);
    EXPECT_LE(got.LargestData, bytes.size());
    EXPECT_EQ(WalkFile(entry.path()), row->second.Parsed);
    ++seen;
  }
  EXPECT_EQ(seen, CorpusTable().size()) << "a row names a file that is missing";
}
