// Replays the older-song corpus (tests/files/data/oldsong): builder songs cut
// at every section border and inside records, with flipped bits and forged
// counts. Every file must be refused, imported or end in the import's error
// without a crash, a leak or a file left behind; the files named "good_"
// import. Files the fuzzer finds go into the folder too.
#include <gtest/gtest.h>

#include <random>

#include "files/OldSongBuilder.h"
#include "files/OldSongImage.h"
#include "support/FakePrompts.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

const fs::path kCorpus = fs::path(QUOR_TEST_DATA) / "oldsong";

TEST(OldSongCorpus, EveryFileIsReadSafely) {
  TFakePrompts prompts;
  const fs::path folder = MakeTempDir("oldsong-corpus");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const auto result = ImportOldSongImage(FileBytes(entry.path()), folder);
    if (name.rfind("good_", 0) == 0) EXPECT_EQ(result, TOldSongImageResult::Imported);
    EXPECT_TRUE(fs::is_empty(folder));
    ++files;
  }
  EXPECT_GT(files, 0);
}

// Writes the corpus again from the builder: run with
// --gtest_also_run_disabled_tests --gtest_filter=OldSongCorpus.DISABLED_Write
TEST(OldSongCorpus, DISABLED_Write) {
  fs::create_directories(kCorpus);
  std::mt19937 random(30);
  auto write = [](const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteBytes(kCorpus / name, bytes);
  };
  for (int v : {250, 287, 304}) {
    TOldSongDesc d;
    d.Version = v;
    TOldPartDesc part;
    d.Parts = {part};
    TOldBarDesc bar;
    d.Bars = {bar, OldBar(3)};
    TOldNoteDesc first, later;
    later.Bar = 3;
    d.Notes[0] = {first, later};
    d.Notes[0][0].Tie = 1;
    d.Rests[0] = {TOldRestDesc{}};
    d.Events = {TOldEventDesc{2, 10, 3, 0, 0, 7, 0, {}}};
    if (v >= 293) d.Events.push_back({1, 0, 14, 0, 0, 0, 0, {0xF0, 1, 0xF7}});
    d.Symbols = {{1, 0, 0, 37, 0, 0, 1.0, std::vector<uint8_t>(13, 1), -1}, {2, 0, 0, 12, 0, 0, 1.0, {1, 0, 0, 0, 1, 'x'}, -1}};
    d.Marks = {TOldMarkDesc{}};
    if (v >= 304) d.Chunks = {{"zip", {'P', 'K'}}};
    const TOldSongImage image = BuildOldSong(d);
    const std::string base = std::to_string(v);
    write("good_" + base + ".sng", image.Bytes);
    for (size_t i = 0; i < image.Borders.size(); i += 3) {
      const size_t cut = image.Borders[i] + (i % 2 ? 3 : 0);
      if (cut >= image.Bytes.size()) continue;
      write(base + "_cut_" + std::to_string(cut) + ".sng",
            std::vector<uint8_t>(image.Bytes.begin(), image.Bytes.begin() + static_cast<long>(cut)));
    }
    for (int k = 0; k < 6; ++k) {
      std::vector<uint8_t> flipped = image.Bytes;
      for (int j = 0; j < 4; ++j) {
        const size_t at = 15 + random() % (flipped.size() - 15);
        flipped[at] ^= static_cast<uint8_t>(1 << (random() % 8));
      }
      write(base + "_flip_" + std::to_string(k) + ".sng", flipped);
    }
    TOldSongDesc forged = d;
    forged.NoteCountDelta[0] = 0x7FFFFFF0;
    write(base + "_forged_notes.sng", BuildOldSong(forged).Bytes);
    forged = d;
    forged.PartCountDelta = 20000;
    write(base + "_forged_parts.sng", BuildOldSong(forged).Bytes);
    forged = d;
    forged.Bars[1].Number = 32000;
    write(base + "_far_bar.sng", BuildOldSong(forged).Bytes);
  }
}

}  // namespace
}  // namespace quor::test
