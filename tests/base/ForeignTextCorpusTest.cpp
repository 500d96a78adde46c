// Replays the seeds of lang_fuzz and settings_fuzz (tests/base/data/lang,
// tests/base/data/settings). Files the fuzzers find go into those folders.
#include <gtest/gtest.h>

#include "ForeignTextImages.h"
#include "support/Corpus.h"

namespace fs = std::filesystem;
using namespace quor::test;

TEST(ForeignTextCorpus, LanguageFilesLoadOrAreRefused) {
  const auto files = CorpusFiles(fs::path(QUOR_TEST_DATA) / "lang");
  for (const TCorpusFile& f : files) {
    const bool loaded = ReadLangImage(f.Bytes);
    if (f.MustAccept()) EXPECT_TRUE(loaded) << f.Name;
    if (f.MustRefuse()) EXPECT_FALSE(loaded) << f.Name;
  }
}

// Whatever the settings file holds, the program starts: a damaged file is
// set aside and every value reads back (as its default when absent).
TEST(ForeignTextCorpus, AnySettingsFileStarts) {
  const auto files = CorpusFiles(fs::path(QUOR_TEST_DATA) / "settings");
  for (const TCorpusFile& f : files) EXPECT_TRUE(ReadSettingsImage(f.Bytes)) << f.Name;
}
