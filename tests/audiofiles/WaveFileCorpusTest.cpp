// Replays the WAV corpus (tests/audiofiles/data/wav) as files on disk, the
// seeds of wavfile_fuzz: the header check and repair, then the streaming
// reader to the last frame.
#include <gtest/gtest.h>

#include "WaveFileImage.h"
#include "support/Corpus.h"

namespace fs = std::filesystem;
using namespace quor::test;

TEST(WaveFileCorpus, EveryFileIsCheckedAndStreamedWithoutHarm) {
  for (const TCorpusFile& f : CorpusFiles(fs::path(QUOR_TEST_DATA) / "wav")) (void)ReadWaveFileImage(f.Bytes);
  const TWaveFileImageResult valid = ReadWaveFileImage(FileBytes(fs::path(QUOR_TEST_DATA) / "wav" / "valid_pcm16.wav"));
  EXPECT_TRUE(valid.IsWave);
  EXPECT_TRUE(valid.Streamed);
  EXPECT_FALSE(ReadWaveFileImage(FileBytes(fs::path(QUOR_TEST_DATA) / "wav" / "zero_channels.wav")).IsWave);
}
