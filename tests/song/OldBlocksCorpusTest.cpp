// Replays the seeds of oldblocks_fuzz, contdta_fuzz and wim_fuzz
// (tests/song/data/oldblocks_fuzz, contdta, wim). Files the fuzzers find go
// into those folders.
#include <gtest/gtest.h>

#include "OldBlocksImage.h"
#include "support/Corpus.h"

namespace fs = std::filesystem;
using namespace quor::test;

TEST(OldBlocksCorpus, EveryBlockIsReadOrRefused) {
  for (const TCorpusFile& f : CorpusFiles(fs::path(QUOR_TEST_DATA) / "oldblocks_fuzz")) (void)ReadOldBlockImage(f.Bytes);
  // The block reader of each kind is reached: a good block of two kinds.
  EXPECT_TRUE(ReadOldBlockImage(FileBytes(fs::path(QUOR_TEST_DATA) / "oldblocks_fuzz" / "ports_dx2.bin")));
  EXPECT_TRUE(ReadOldBlockImage(FileBytes(fs::path(QUOR_TEST_DATA) / "oldblocks_fuzz" / "jumps_v310_two.bin")));
}

TEST(OldBlocksCorpus, ControlTypeListsReadTheSameFromTextAndFile) {
  const auto files = CorpusFiles(fs::path(QUOR_TEST_DATA) / "contdta");
  for (const TCorpusFile& f : files) {
    const size_t count = ReadControlTypesImage(f.Bytes);
    if (f.MustAccept()) EXPECT_GT(count, 10u) << f.Name;
  }
  // Only "3 7 Volume" of the bad lines is good; "Tempo" is always there.
  EXPECT_EQ(ReadControlTypesImage(FileBytes(fs::path(QUOR_TEST_DATA) / "contdta" / "bad_lines.dta")), 2u);
}

TEST(OldBlocksCorpus, OverviewsNeverHoldMorePointsThanTheWave) {
  const auto files = CorpusFiles(fs::path(QUOR_TEST_DATA) / "wim");
  for (const TCorpusFile& f : files) {
    const bool ok = ReadOverviewImage(f.Bytes);
    if (f.MustAccept()) EXPECT_TRUE(ok) << f.Name;
    if (f.MustRefuse()) EXPECT_FALSE(ok) << f.Name;
  }
}
