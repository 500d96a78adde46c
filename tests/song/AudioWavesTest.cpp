/*
 * Imports real audio files written by libsndfile and the lame encoder, and compares the stored
 * format, data offset and length with a walk over the file's own chunks. Formats that can be
 * played are referenced where they lie, while others are decoded into a new "Cpy_" file in the
 * recording folder, so many tests also look at what that folder holds. The remaining tests cover
 * the peak overview files, finding moved files again and deleting a wave with its overview. The
 * fixture must set the recording folder before the first import, because that is where copies go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/EQuor.h"
#include "platform/Process.h"
#include "song/WaveCollection.h"
#include "support/WaveFiles.h"
#include "base/FoundationFixture.h"
#include "base/QuorRegistry.h"

namespace fs = std::filesystem;
using namespace quor;
using namespace quor::test;

namespace {

// Gives each test an empty wave collection and two fresh folders, recDir for the copies an import
// makes and srcDir for the files it reads. GoogleTest builds a new fixture object per test, so
// automatic keys start at 1 again.
class AudioWavesTest : public FoundationTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, as the folders below are built on install.Root.
    FoundationTest::SetUp();
    recDir = install.Root / "rec";
    srcDir = install.Root / "src";
    fs::create_directories(recDir);
    fs::create_directories(srcDir);
    QuorRegistry().SetWavDir(recDir.string());
  }
  fs::path recDir, srcDir;
  TWaveCollection waves;
};

// A ramp over the full scale, so every sample value differs.
std::vector<int32_t> Ramp(size_t n) {
  std::vector<int32_t> v(n);
  // 7919 is odd, so i * 7919 modulo 65536 repeats only after 65536 samples. The factor 65536 moves
  // the 16-bit value into the upper half of the sample; values from 32768 up turn negative in the
  // cast, for example i = 5 with 39595.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>((i * 7919u % 65536u) * 65536u);
  return v;
}

// Builds the expected bytes of an overview file: 400, the frames per peak, as two little-endian
// bytes, then the number of peaks as four, then one byte per peak. Peaks 7F and 12 give 90 01 02
// 00 00 00 7F 12.
std::vector<uint8_t> Overview(std::initializer_list<uint8_t> peaks) {
  std::vector<uint8_t> b{0x90, 0x01};
  const uint32_t n = static_cast<uint32_t>(peaks.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  b.insert(b.end(), peaks);
  return b;
}

}  // namespace

TEST_F(AudioWavesTest, PlayableFormatsAreUsedAsTheyAre) {
  struct TCase {
    const char* Name;
    int Format;
    int Channels;
    uint16_t Tag, BlockAlign, Bits;
  };
  // Tag 1 is integer PCM and tag 3 IEEE float. The block size is channels times bits / 8, so
  // stereo 16-bit gives 2 * 16 / 8 = 4.
  const TCase cases[] = {{"pcm16.wav", SF_FORMAT_PCM_16, 2, 1, 4, 16},
                         {"pcm24.wav", SF_FORMAT_PCM_24, 1, 1, 3, 24},
                         {"pcm32.wav", SF_FORMAT_PCM_32, 2, 1, 8, 32},
                         {"float.wav", SF_FORMAT_FLOAT, 2, 3, 8, 32}};
  for (const TCase& c : cases) {
    const fs::path file = srcDir / c.Name;
    WriteSndfileWave(file, c.Format, c.Channels, 22050, Ramp(1000 * c.Channels));
    const int32_t key = ImportWaveFile(waves, 0, file);
    ASSERT_GT(key, 0) << c.Name;
    const TAudioWave& w = *waves.WaveByKey(key);
    // The expected data position comes from walking the written file, not from a fixed header
    // size, since the chunks before the data can differ by format.
    const TWaveLayout layout = WalkWave(FileBytes(file));
    EXPECT_EQ(w.FileName, file.string());
    EXPECT_EQ(w.Format.wFormatTag, c.Tag) << c.Name;
    EXPECT_EQ(w.Format.nChannels, c.Channels);
    EXPECT_EQ(w.Format.nSamplesPerSec, 22050u);
    EXPECT_EQ(w.Format.nBlockAlign, c.BlockAlign);
    EXPECT_EQ(w.Format.wBitsPerSample, c.Bits);
    EXPECT_EQ(w.DataOffset, layout.DataOffset) << c.Name;
    EXPECT_EQ(w.DataLength, layout.DataSize) << c.Name;
    EXPECT_EQ(w.DataLength, 1000 * c.BlockAlign);
    EXPECT_FALSE(w.Guid.IsNull());
  }
  EXPECT_EQ(waves.Count(), 4);
  EXPECT_EQ(waves.WaveAt(3)->Key, 4);
  EXPECT_TRUE(fs::is_empty(recDir));  // no copies
}

TEST_F(AudioWavesTest, EightBitPcmBecomesAFloatCopyOfTheSameSamples) {
  const fs::path file = srcDir / "take.wav";
  WriteSndfileWave(file, SF_FORMAT_PCM_U8, 1, 8000, Ramp(777));
  const int32_t key = ImportWaveFile(waves, 5, file);
  ASSERT_EQ(key, 5);
  const TAudioWave& w = *waves.WaveByKey(key);
  EXPECT_EQ(fs::path(w.FileName), recDir / "Cpy_take.wav");
  EXPECT_EQ(w.Format.wFormatTag, 3);
  EXPECT_EQ(w.Format.nBlockAlign, 4);
  // 8000 frames a second times 4 bytes a frame.
  EXPECT_EQ(w.Format.nAvgBytesPerSec, 32000u);
  EXPECT_EQ(w.Format.wBitsPerSample, 32);
  const TWaveLayout copy = WalkWave(FileBytes(w.FileName));
  EXPECT_EQ(w.DataOffset, copy.DataOffset);
  EXPECT_EQ(w.DataLength, 777 * 4);
  // -1 asks for the length of the whole wave. The result is in units of 100 ns: 777 frames at 8000
  // Hz are 777 * 1250 = 971250.
  EXPECT_EQ(w.FramesToTime(-1), std::llround(1e7 / 8000 * 777));

  // Unsigned bytes mapped as byte x 2 / 255 - 1.
  const auto src = FileBytes(file);
  const TWaveLayout s = WalkWave(src);
  const std::vector<float> got = FloatSamples(w.FileName);
  ASSERT_EQ(got.size(), 777u);
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_FLOAT_EQ(got[i], static_cast<float>(src[static_cast<size_t>(s.DataOffset) + i] * 2.0 / 255.0 - 1.0)) << i;
}

TEST_F(AudioWavesTest, ImaAdpcmBecomesAFloatCopyOfItsDecodedSamples) {
  const fs::path file = srcDir / "voice.wav";
  WriteSndfileWave(file, SF_FORMAT_IMA_ADPCM, 2, 11025, Ramp(2 * 3000));
  const int32_t key = ImportWaveFile(waves, 0, file);
  ASSERT_EQ(key, 1);
  const TAudioWave& w = *waves.WaveByKey(key);
  EXPECT_EQ(fs::path(w.FileName), recDir / "Cpy_voice.wav");
  EXPECT_EQ(w.Format.wFormatTag, 3);
  EXPECT_EQ(w.Format.nChannels, 2);
  EXPECT_EQ(w.Format.nBlockAlign, 8);

  // The decoder's 16-bit PCM, mapped x / 32767 above 0 and x / 32768 below.
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  ASSERT_TRUE(f);
  std::vector<short> pcm(static_cast<size_t>(info.frames * info.channels));
  // Cut the buffer to the number of samples really read, or unread zeros at its end would count in
  // the size comparison below.
  pcm.resize(static_cast<size_t>(sf_read_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()))));
  sf_close(f);
  const std::vector<float> got = FloatSamples(w.FileName);
  ASSERT_EQ(got.size(), pcm.size());
  EXPECT_EQ(w.DataLength, static_cast<int32_t>(got.size() * 4));
  // The two divisors make both ends exact: 32767 becomes 1.0 and -32768 becomes -1.0.
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_FLOAT_EQ(got[i], static_cast<float>(pcm[i] > 0 ? pcm[i] / 32767.0 : pcm[i] / 32768.0)) << i;
}

TEST_F(AudioWavesTest, CopiesNeverOverwriteAnExistingFile) {
  WriteText(recDir / "Cpy_take.wav", "someone's audio");
  for (const char* name : {"take.1.wav", "take.2.wav", "take.wav"})
    WriteSndfileWave(srcDir / name, SF_FORMAT_PCM_U8, 1, 8000, Ramp(10));
  std::vector<fs::path> copies;
  // The inner dot in "take.1" belongs to the stem, so those two copies do not collide. "take.wav"
  // does, with the file put there above, and gets _2; importing it a second time makes another
  // copy, _3, instead of reusing the first.
  for (const char* name : {"take.1.wav", "take.2.wav", "take.wav", "take.wav"}) {
    const int32_t key = ImportWaveFile(waves, 0, srcDir / name);
    ASSERT_GT(key, 0) << name;
    copies.push_back(fs::path(waves.WaveByKey(key)->FileName).filename());
  }
  EXPECT_EQ(copies, (std::vector<fs::path>{"Cpy_take.1.wav", "Cpy_take.2.wav", "Cpy_take_2.wav", "Cpy_take_3.wav"}));
  EXPECT_EQ(ReadText(recDir / "Cpy_take.wav"), "someone's audio");
}

TEST_F(AudioWavesTest, ImportFailures) {
  WriteText(srcDir / "notes.txt", "text");
  WriteText(srcDir / "broken.wav", "RIFF....not a wave at all");
  WriteSndfileWave(srcDir / "ok.wav", SF_FORMAT_PCM_16, 1, 8000, Ramp(10));
  // Three kinds of failure are told apart: a wrong file type gives -1 and a message, broken
  // contents give -1, and a file that cannot be opened throws. None of them may leave a wave in
  // the collection.
  EXPECT_EQ(ImportWaveFile(waves, 0, srcDir / "notes.txt"), -1);
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, "Must be wave file (*.wav or *.mp3)");
  EXPECT_EQ(ImportWaveFile(waves, 0, srcDir / "broken.wav"), -1);
  try {
    ImportWaveFile(waves, 0, srcDir / "gone.wav");
    ADD_FAILURE() << "no exception";
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(), "Error 25: Cannot open file stream.");
  }
  EXPECT_EQ(waves.Count(), 0);
  EXPECT_EQ(ImportWaveFile(waves, 3, srcDir / "ok.wav"), 3);
  // A requested key that is in use is refused; the wave already stored under it is not replaced.
  EXPECT_EQ(ImportWaveFile(waves, 3, srcDir / "ok.wav"), -1);  // key taken
  EXPECT_EQ(waves.Count(), 1);
  EXPECT_TRUE(fs::is_empty(recDir));
}

TEST_F(AudioWavesTest, OverviewFilesHoldOnePeakPer400Frames) {
  struct TCase {
    const char* Name;
    int Format;
    int Channels;
    std::vector<int32_t> Samples;  // full-scale 32-bit
    std::vector<uint8_t> Want;
  };
  // 401 mono frames make two blocks, the second holding a single frame. The 24-bit wave has 800
  // stereo frames, so its vector holds 1600 samples and frame f starts at index 2 * f.
  std::vector<int32_t> mono16(401, 0), stereo24(2 * 800, 0), mono32(400, 0);
  mono16[17] = -32768 * 65536;  // counts as 32767
  mono16[300] = 0x3456 * 65536;
  mono16[400] = 0x1234 * 65536;  // the last, partial block is read too
  stereo24[2 * 10] = 0x123456 * 256;
  // This right-channel sample beats the 0x12 of the left one, so a peak spans both channels. It
  // comes out as 0x3F, where the positive sample of equal size in the 32-bit case gives 0x40.
  stereo24[2 * 20 + 1] = -0x400000 * 256;
  stereo24[2 * 500] = 0x7FFFFF * 256;
  mono32[0] = 0x40000000;  // the upper two bytes, not the lower ones
  const TCase cases[] = {
      {"m16.wav", SF_FORMAT_PCM_16, 1, mono16, Overview({0x7F, 0x12})},
      {"s24.wav", SF_FORMAT_PCM_24, 2, stereo24, Overview({0x3F, 0x7F})},
      {"m32.wav", SF_FORMAT_PCM_32, 1, mono32, Overview({0x40})},
  };
  for (const TCase& c : cases) {
    const fs::path file = srcDir / c.Name;
    WriteSndfileWave(file, c.Format, c.Channels, 44100, c.Samples);
    const int32_t key = ImportWaveFile(waves, 0, file);
    ASSERT_TRUE(waves.MakeOverview(key)) << c.Name;
    EXPECT_EQ(FileBytes(OverviewFileName(file)), c.Want) << c.Name;
  }
  std::vector<float> floats(800, 0.0f);
  floats[3] = 0.5f;    // round(63.5) = 64
  floats[399] = -0.25f;
  floats[650] = 2.5f;  // beyond full scale: 127
  WriteSndfileFloatWave(srcDir / "f.wav", 1, 44100, floats);
  const int32_t key = ImportWaveFile(waves, 0, srcDir / "f.wav");
  ASSERT_TRUE(waves.MakeOverview(key));
  // The overview lies beside the wave, with .wim in place of .wav. Scaled by 127, 0.5 wins the
  // first block over -0.25, and 2.5 is held at 0x7F in the second.
  EXPECT_EQ(FileBytes(srcDir / "f.wim"), Overview({0x40, 0x7F}));

  // An overview name that is the wave's own is refused; the wave stays.
  const TAudioWave& w = *waves.WaveByKey(key);
  const auto before = FileBytes(w.FileName);
  EXPECT_FALSE(WriteWaveOverview(w, w.FileName));
  EXPECT_EQ(FileBytes(w.FileName), before);
  EXPECT_FALSE(waves.MakeOverview(99));
}

TEST_F(AudioWavesTest, RelocateFilesFindsMovedFilesBesideTheSong) {
  const fs::path songDir = install.Root / "moved";
  WriteText(songDir / "a.wav", "");
  WriteText(songDir / "b.wav", "");
  WriteText(srcDir / "c.wav", "");
  // The stored names use both Windows and POSIX separators, so the bare file name must be found
  // after either kind of slash, whatever the platform.
  const std::string stored[] = {"C:\\Music\\old\\a.wav", "/gone/folder/b.wav", (srcDir / "c.wav").string(),
                                "C:\\Music\\missing.wav"};
  for (const std::string& name : stored) {
    auto w = std::make_unique<TAudioWave>(waves.FirstFreeKey(1));
    w->FileName = name;
    waves.Add(w);
  }
  // The argument is the path of the song file, and its folder is the one searched. Empty files
  // will do, since only their presence matters here.
  waves.RelocateFiles(songDir / "song.qvr");
  EXPECT_EQ(waves.WaveByKey(1)->FileName, (songDir / "a.wav").string());
  EXPECT_EQ(waves.WaveByKey(2)->FileName, (songDir / "b.wav").string());
  // This file is still where its stored name says and so keeps that name; the next one is found
  // nowhere and keeps its name too.
  EXPECT_EQ(waves.WaveByKey(3)->FileName, stored[2]);
  EXPECT_EQ(waves.WaveByKey(4)->FileName, stored[3]);
}

TEST_F(AudioWavesTest, DeleteWaveFilesRemovesTheWaveAndItsOverview) {
  WriteText(srcDir / "x.wav", "w");
  WriteText(srcDir / "x.wim", "o");
  EXPECT_TRUE(DeleteWaveFiles(srcDir / "x.wav"));
  EXPECT_FALSE(fs::exists(srcDir / "x.wim"));
  // With the wave already gone, the second call reports false.
  EXPECT_FALSE(DeleteWaveFiles(srcDir / "x.wav"));
}

TEST_F(AudioWavesTest, Mp3ImportsAsADecodedCopyWithItsOwnHeader) {
  // A second of stereo 44.1 kHz, encoded by the real encoder.
  const fs::path wav = srcDir / "song.take.wav";
  std::vector<int32_t> sine(2 * 44100);
  // The integer division i / 2 gives both channels of a frame the same value. The amplitude 1e9 is
  // a little under half of the 32-bit full scale.
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<int32_t>(std::lround(1e9 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i / 2) / 44100)));
  WriteSndfileWave(wav, SF_FORMAT_PCM_16, 2, 44100, sine);
  const fs::path mp3 = srcDir / "song.take.mp3";
  TProcess lame;
  ASSERT_TRUE(lame.Start("/usr/bin/lame", {"--quiet", "-b", "128", wav.string(), mp3.string()}));
  std::optional<int> rc;
  // Poll gives no value while the encoder runs, so this waits at most 600 * 50 ms = 30 seconds.
  // After a timeout rc is still empty and the check below fails, just as it does for a non-zero
  // exit code.
  for (int i = 0; i < 600 && !(rc = lame.Poll()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(rc, 0);

  const int32_t key = ImportWaveFile(waves, 0, mp3);
  ASSERT_GT(key, 0);
  const TAudioWave& w = *waves.WaveByKey(key);
  // The copy is cut at the last "." and lives in the recording folder.
  EXPECT_EQ(fs::path(w.FileName), recDir / "Cpy_song.take.wav");
  const TWaveLayout copy = WalkWave(FileBytes(w.FileName));
  EXPECT_EQ(w.Format.wFormatTag, copy.Tag);
  EXPECT_EQ(w.Format.nChannels, 2);
  EXPECT_EQ(w.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(w.DataOffset, copy.DataOffset);
  EXPECT_EQ(w.DataLength, copy.DataSize);
  const int64_t frames = w.DataLength / w.Format.nBlockAlign;
  // MP3 works in frames of 1152 samples and pads the ends, so the decoded length may differ from
  // the source by up to one such frame.
  EXPECT_LE(std::llabs(frames - 44100), 1152);

  // Not a wave and not an mp3: refused.
  std::ofstream(srcDir / "notes.txt") << "x";
  EXPECT_EQ(ImportWaveFile(waves, 0, srcDir / "notes.txt"), -1);
}
