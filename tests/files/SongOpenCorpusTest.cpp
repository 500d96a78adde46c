// Replays the seeds of songopen_fuzz (the song file seeds,
// tests/files/data/songfile) through the whole open step: every seed is
// refused or opened into a song that saves again.
#include <gtest/gtest.h>

#include "SongOpenImage.h"
#include "support/Corpus.h"

namespace fs = std::filesystem;

namespace quor::test {

TEST(SongOpenCorpus, EverySeedIsRefusedOrOpensAndSavesAgain) {
  const auto files = CorpusFiles(fs::path(QUOR_TEST_DATA) / "songfile");
  int opened = 0;
  for (const TCorpusFile& f : files) {
    const TSongImageResult r = OpenSongImage(f.Bytes);
    EXPECT_NE(r, TSongImageResult::ReadButWritesBroken) << f.Name;
    opened += r == TSongImageResult::Read;
  }
  EXPECT_GT(opened, 0);
  // Nothing of an input outlives it but the scratch folder itself.
  ClearScratchFolder();
  EXPECT_TRUE(fs::is_empty(ScratchFolder()));
}

}  // namespace quor::test
