// Replays the WAV corpus (tests/audiofiles/data/wav): every file gives the
// result its row expects, from memory and from the file alike, without a
// crash, a leak or a buffer larger than the samples really there. Files the
// fuzzer finds go into the folder with a row here.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "audiofiles/WaveStreams.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"

using namespace quor;

namespace {

struct TExpected {
  const char* Error;  // the text thrown, or null when the file loads
  int64_t Samples;    // samples loaded
};

const std::map<std::string, TExpected>& CorpusTable() {
  static const std::map<std::string, TExpected> table = {
      {"valid_pcm16.wav", {nullptr, 4}},
      {"truncated_riff_header.wav", {"Error 12: Invalid multimedia file!", 0}},
      {"truncated_fmt_header.wav", {"Error 14: Cannot find 'fmt' chunk!", 0}},
      {"truncated_in_fmt.wav", {"Error 16: Cannot read 'fmt' chunk!", 0}},
      {"fmt_size_ffffffff.wav", {"Error 21: Cannot seek to data!", 0}},
      // Zero divisors, widths without an unpacking rule and frames too small
      // for their samples are refused as an unreadable format.
      {"zero_block_align.wav", {"Error 16: Cannot read 'fmt' chunk!", 0}},
      {"zero_channels.wav", {"Error 16: Cannot read 'fmt' chunk!", 0}},
      {"zero_rate.wav", {"Error 16: Cannot read 'fmt' chunk!", 0}},
      {"twelve_bits.wav", {"Error 16: Cannot read 'fmt' chunk!", 0}},
      {"block_align_too_small.wav", {"Error 16: Cannot read 'fmt' chunk!", 0}},
      // Data that runs past the end gives the frames that are there.
      {"data_past_end.wav", {nullptr, 4}},
      {"data_past_end_riff_ffffffff.wav", {nullptr, 4}},
      {"odd_data_size.wav", {nullptr, 4}},
      {"odd_fmt_size.wav", {nullptr, 4}},
      {"odd_chunk_before_data.wav", {nullptr, 4}},
      {"data_without_pad_at_end.wav", {nullptr, 3}},
      {"float_big_values.wav", {nullptr, 2}},
      // Frames of 16 kB: less than one frame of data, and no huge read buffer.
      {"block_align_16384.wav", {nullptr, 0}},
      {"absurd_extra_size.wav", {"Error 18: Cannot read 'waveformatex'!", 0}},
      {"extra_size_past_file.wav", {"Error 18: Cannot read 'waveformatex'!", 0}},
      {"mpeg_layer3.wav", {"Error 19: MPEG Layer-3 compression is not supported.", 0}},
      {"no_data.wav", {"Error 21: Cannot seek to data!", 0}},
      // The "fact" count claims 2^31 frames; what is decoded is one block
      // (its missing end as silence), and the buffer grows with that only.
      {"ima_adpcm_header_only_blocks.wav", {nullptr, 505}},
  };
  return table;
}

// The error text, or "" with the samples loaded.
std::string Load(TMmio& handle, int64_t& samples) {
  samples = -1;
  try {
    int32_t rate, channels;
    std::vector<float> out = LoadWaveAsFloat(handle, rate, channels, samples);
    EXPECT_EQ(static_cast<int64_t>(out.size()), samples);
    EXPECT_LE(out.capacity() * sizeof(float), static_cast<size_t>(handle.Size()) * 32);
  } catch (const EQuor& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(WavCorpus, EveryFileGivesItsExpectedResult) {
  const std::filesystem::path dir = std::filesystem::path(QUOR_TEST_DATA) / "wav";
  for (const auto& [name, expected] : CorpusTable()) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(dir / name, bytes)) << "a row names a file that is missing";
    const std::string want = expected.Error ? expected.Error : "";
    int64_t samples;
    EXPECT_EQ(Load(*TMmio::OpenMemory(bytes), samples), want);
    if (!expected.Error) EXPECT_EQ(samples, expected.Samples);
    EXPECT_EQ(Load(*TMmio::OpenFile(dir / name), samples), want);
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_TRUE(CorpusTable().contains(entry.path().filename().string()))
        << "corpus file without a row in the table: " << entry.path().filename();
  }
}
