// Replays the typed note-name corpus (tests/song/data/notenames): every file
// is read in the three conventions without breaking a rule, and read by as
// many of them as its row says. Files the fuzzer finds go into the folder
// with a row here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "NoteNameWalk.h"

namespace quor::test {
namespace {

TEST(NoteNameCorpus, EveryFileReadsWithinTheRules) {
  const std::map<std::string, int> conventionsReading = {
      {"double_sharp.txt", 3},    {"flat_letter_first.txt", 3}, {"natural_first.txt", 3},
      {"h_sign_natural.txt", 0},  // a sharp, then a flat sign
      {"many_flats.txt", 0},      {"bytes_and_signs.txt", 0},   {"empty.txt", 0},
      {"two_digits.txt", 0},
  };
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUOR_TEST_DATA "/notenames")) {
    const std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int parsed = -1;
    EXPECT_TRUE(ReadTypedNoteName(bytes, parsed)) << name;
    const auto row = conventionsReading.find(name);
    ASSERT_NE(row, conventionsReading.end()) << name << " has no row";
    EXPECT_EQ(parsed, row->second) << name;
    ++seen;
  }
  EXPECT_EQ(seen, conventionsReading.size());
}

}  // namespace
}  // namespace quor::test
