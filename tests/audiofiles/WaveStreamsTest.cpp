// WAV streams: files made by libsndfile read with the right format, offset
// and frame count and unpack with this program's scaling; the writers' bytes
// against hand-built images; the stream's frame positions.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>

#include "WaveBytes.h"
#include "audiofiles/WaveStreams.h"
#include "platform/ByteCursor.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "support/TestEnv.h"
#include "support/WaveFiles.h"

using namespace quor;
using namespace quor::test;
namespace fs = std::filesystem;

namespace {

// Checks reading, writing and converting of WAV data against independent references. Files made by
// libsndfile are loaded and compared with libsndfile's own decode, rescaled here by the program's
// rule; hand-built byte images cover layouts and errors that need exact control, and the writer's
// output is compared with such images byte for byte. Stream tests then follow frame positions
// through seeks, reads and overwrites. The last tests compare the piece-wise conversion with a
// whole load and save, and check the memory limit. Sample counts cover all channels while
// positions and reads count frames, a difference that many of the expected numbers rest on.
constexpr int kFrames = 1000;
constexpr int kRate = 22050;

// A stereo sweep with both full-scale ends in it, written by libsndfile.
void MakeWithSndfile(const fs::path& p, int subtype, int channels = 2) {
  std::vector<float> s(static_cast<size_t>(kFrames * channels));
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(std::sin(i * 0.05) * (i % 7 == 0 ? 1.0 : 0.8));
  // The two full-scale ends are the first frame's left and right sample in stereo, and the first
  // two frames in mono.
  s[0] = 1.0f;
  s[1] = -1.0f;
  WriteSndfile(p, subtype, channels, kRate, [&](SNDFILE* f) {
    // With clipping on, libsndfile saturates a sample beyond the integer range instead of letting
    // it wrap, so the 1.0 at the start stays at the positive end in the integer formats.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The assertion returns from the lambda alone; the enclosing function carries on.
    ASSERT_EQ(sf_writef_float(f, s.data(), kFrames), kFrames);
  });
}

// An independent decode: libsndfile's integers (left-justified in 32 bits),
// mapped with the program's own rule for the source's width.
std::vector<float> ExpectedSamples(const fs::path& p, int subtype) {
  // libsndfile wants the format field to be 0 when a file is opened for reading, so the struct is
  // cleared.
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr);
  std::vector<float> out;
  if (!f) return out;
  const size_t n = static_cast<size_t>(info.frames * info.channels);
  // Float files are compared as stored, without any scaling.
  if (subtype == SF_FORMAT_FLOAT) {
    out.resize(n);
    sf_readf_float(f, out.data(), info.frames);
  } else {
    std::vector<int> v(n);
    sf_readf_int(f, v.data(), info.frames);
    for (int x : v) {
      double d;
      switch (subtype) {
        // libsndfile centres 8-bit samples on 0. Adding 128 restores the stored byte, and 0 to 255
        // then maps to -1.0 to 1.0; the byte 128 becomes about 0.0039, not 0.
        case SF_FORMAT_PCM_U8: d = ((x >> 24) + 128) * 2.0 / 255.0 - 1.0; break;
        // Positive and negative values have divisors that differ by one, so that both ends of the
        // uneven integer range land exactly on 1.0 and -1.0. The shift first undoes the
        // left-justification.
        case SF_FORMAT_PCM_24: x >>= 8; d = x > 0 ? x / 8388607.0 : x / 8388608.0; break;
        case SF_FORMAT_PCM_32: d = x > 0 ? x / 2147483647.0 : x / 2147483648.0; break;
        default: x >>= 16; d = x > 0 ? x / 32767.0 : x / 32768.0; break;  // 16-bit and IMA-ADPCM
      }
      out.push_back(static_cast<float>(d));
    }
  }
  sf_close(f);
  return out;
}

// Loads a file and checks that the reported count is the number of samples over all channels. The
// -1 shows up a count that was never set.
std::vector<float> Load(const fs::path& p, int32_t& rate, int32_t& channels) {
  int64_t count = -1;
  auto samples = LoadWaveAsFloat(p, rate, channels, count);
  EXPECT_EQ(count, static_cast<int64_t>(samples.size()));
  return samples;
}

std::vector<float> LoadImage(const TBytes& bytes) {
  auto h = TMmio::OpenMemory(bytes);
  int32_t rate, channels;
  int64_t count;
  return LoadWaveAsFloat(*h, rate, channels, count);
}

// Gives the text of the error that loading throws, or "" when the image loads. An exception of
// another type is not caught and fails the test.
std::string ErrorOf(const TBytes& bytes) {
  try {
    LoadImage(bytes);
  } catch (const EQuor& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(WaveStreams, FilesFromLibsndfileReadWithTheirFormatAndUnpackWithOurScaling) {
  struct Row {
    const char* Name;
    int Subtype;
    uint16_t Tag, Bits, BlockAlign;
  };
  // The block align is 2 channels times the bytes per sample. The 0 of the IMA row is a marker
  // that skips the size checks, because its blocks hold compressed samples.
  const Row rows[] = {
      {"pcm8", SF_FORMAT_PCM_U8, 1, 8, 2},         {"pcm16", SF_FORMAT_PCM_16, 1, 16, 4},
      {"pcm24", SF_FORMAT_PCM_24, 1, 24, 6},       {"pcm32", SF_FORMAT_PCM_32, 1, 32, 8},
      {"float", SF_FORMAT_FLOAT, 3, 32, 8},        {"ima", SF_FORMAT_IMA_ADPCM, 0x11, 4, 0},
  };
  const fs::path dir = MakeTempDir("wavread");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const fs::path p = dir / (std::string(row.Name) + ".wav");
    MakeWithSndfile(p, row.Subtype);

    auto stream = TFileWaveStream::Create(p, nullptr);
    EXPECT_EQ(stream->Format().wFormatTag, row.Tag);
    EXPECT_EQ(stream->Format().wBitsPerSample, row.Bits);
    EXPECT_EQ(stream->Format().nChannels, 2);
    EXPECT_EQ(stream->Format().nSamplesPerSec, static_cast<uint32_t>(kRate));
    if (row.BlockAlign) {
      // libsndfile puts the samples last, so they end the file.
      EXPECT_EQ(stream->Format().nBlockAlign, row.BlockAlign);
      EXPECT_EQ(stream->FrameCount(), kFrames);
      // For pcm16 this is the file size less 1000 x 4 bytes. Counting from the end leaves
      // libsndfile free to write other chunks before the data.
      EXPECT_EQ(stream->DataOffset(), static_cast<int64_t>(fs::file_size(p)) - kFrames * row.BlockAlign);
    } else {
      EXPECT_EQ(stream->Format().cbSize, stream->Format().Extra.size());
    }
    FreeAndClose(stream);

    int32_t rate = 0, channels = 0;
    std::vector<float> got = Load(p, rate, channels);
    EXPECT_EQ(rate, kRate);
    EXPECT_EQ(channels, 2);
    std::vector<float> want = ExpectedSamples(p, row.Subtype);
    ASSERT_EQ(got.size(), want.size());
    // IMA ADPCM decodes in whole blocks, so its length may exceed the 1000 frames written; it is
    // compared with libsndfile's length alone.
    if (row.Subtype != SF_FORMAT_IMA_ADPCM) EXPECT_EQ(got.size(), 2u * kFrames);
    // The floats must be equal to the bit, so a change in the scaling or its rounding shows here.
    EXPECT_EQ(got, want);
    // This holds for IMA ADPCM too, since a block header stores the first sample of each channel
    // uncompressed.
    EXPECT_EQ(got[0], 1.0f);
  }
}

TEST(WaveStreams, WideSamplesInTheirContainers) {
  // 24 bits in 4-byte containers (the fourth byte ignored), in 3 bytes, and
  // 20 bits in the high bits of 3 bytes.
  struct Row {
    const char* Name;
    uint16_t Bits, Channels, BlockAlign;
    TBytes Data;
    std::vector<float> Want;
  };
  // The container width is the block align divided by the channels, for example 12 / 3 = 4 bytes.
  // In the 20-bit row 0x7FFFF0 has to give exactly 1.0: shifted down by 4 it is 524287, the
  // largest 20-bit value, whereas scaling it as 24 bits would fall just short.
  const Row rows[] = {
      {"24 in 4, mono", 24, 1, 4, {0xFF, 0xFF, 0x7F, 0xAA, 0x00, 0x00, 0x80, 0x55}, {1.0f, -1.0f}},
      {"24 in 4, stereo", 24, 2, 8, {0xFF, 0xFF, 0x7F, 0x11, 0x00, 0x00, 0x80, 0x22}, {1.0f, -1.0f}},
      {"24 in 4, three channels", 24, 3, 12, {0, 0, 0x40, 9, 0, 0, 0xC0, 9, 1, 0, 0, 9},
       {static_cast<float>(0x400000 / 8388607.0), -0.5f, static_cast<float>(1 / 8388607.0)}},
      {"24 in 3", 24, 2, 6, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0xC0}, {1.0f, -0.5f}},
      {"20 in 3", 20, 1, 3, {0xF0, 0xFF, 0x7F, 0x00, 0x00, 0x80}, {1.0f, -1.0f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TBytes img = WaveForm({Chunk("fmt ", FmtRecord(1, row.Channels, 48000, row.BlockAlign, row.Bits)),
                           Chunk("data", row.Data)});
    EXPECT_EQ(LoadImage(img), row.Want);
  }
}

TEST(WaveStreams, SaveFloatAsWaveWritesTheExpectedBytes) {
  const fs::path p = MakeTempDir("wavsave") / "out.wav";
  const float in[] = {0.5f, -0.5f, 1.5f, -1.5f, 0.0f, 1.0f};
  // The 6 counts samples, so this writes three stereo frames.
  SaveFloatAsWave(p, in, 8000, 2, 16, 6);
  TBytes fmt = FmtRecord(1, 2, 8000, 4, 16);
  // The writer's format record has 18 bytes: the basic 16 and an extra size of 0.
  Add16(fmt, 0);
  TBytes data;
  // 1.5 and -1.5 are clipped to full scale before scaling by 32767, so the negative end is -32767
  // and not -32768.
  for (int v : {16384, -16384, 32767, -32767, 0, 32767}) Add16(data, static_cast<uint16_t>(v));  // 16383.5 to even
  TBytes file;
  ASSERT_TRUE(ReadWholeFile(p, file));
  EXPECT_EQ(file, WaveForm({Chunk("fmt ", fmt), Chunk("data", data)}));
}

TEST(WaveStreams, SaveFloatAsWaveSampleValuesByWidth) {
  struct Row {
    int32_t Bits;
    uint16_t Tag, BlockAlign;
    TBytes Data;  // for the samples 1.0, -1.0 (mono)
  };
  // The integer rows are symmetric around the middle: 8 bits give 128 + 127 and 128 - 127. For 20
  // bits, 524287 is shifted up by 4 to 0x7FFFF0, and its negative is 0x800010, stored low byte
  // first.
  const Row rows[] = {
      {8, 1, 1, {255, 1}},
      {20, 1, 3, {0xF0, 0xFF, 0x7F, 0x10, 0x00, 0x80}},
      {24, 1, 3, {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80}},
      {32, 3, 4, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0xBF}},
      {48, 3, 4, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0xBF}},  // above 32 counts as 32
  };
  const fs::path p = MakeTempDir("wavwidths") / "w.wav";
  // The first sample is above full scale on purpose. The expected data shows it clipped to 1.0 at
  // each width, the float ones included.
  const float in[] = {1.5f, -1.0f};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Bits);
    SaveFloatAsWave(p, in, 44100, 1, row.Bits, 2);
    auto s = TFileWaveStream::Create(p, nullptr);
    EXPECT_EQ(s->Format().wFormatTag, row.Tag);
    EXPECT_EQ(s->Format().nBlockAlign, row.BlockAlign);
    EXPECT_EQ(s->Format().wBitsPerSample, std::min(row.Bits, 32));
    TBytes got(row.Data.size());
    // Read counts frames; in mono two frames are the two samples.
    EXPECT_EQ(s->Read(got.data(), 2), 2);
    EXPECT_EQ(got, row.Data);
  }
}

TEST(WaveStreams, SavedFilesLoadBackWithinTheirPrecision) {
  const fs::path p = MakeTempDir("wavround") / "r.wav";
  std::vector<float> in;
  for (int i = 0; i < 300; ++i) in.push_back(static_cast<float>(std::sin(i * 0.1)));
  for (int bits : {8, 16, 20, 24, 32}) {
    SCOPED_TRACE(bits);
    SaveFloatAsWave(p, in.data(), 32000, 3, bits, static_cast<int64_t>(in.size()));
    int32_t rate, channels;
    std::vector<float> out = Load(p, rate, channels);
    EXPECT_EQ(rate, 32000);
    EXPECT_EQ(channels, 3);
    ASSERT_EQ(out.size(), in.size());
    // The tolerance has to cover the different scales of writing and reading. In 8 bits -1.0 is
    // stored as 1 and reads back as 2 / 255 - 1, about -0.992, inside the allowed 2 / 127. For 32
    // bits the step is 0, which demands equal floats.
    const double step = bits == 32 ? 0 : 2.0 / ((1 << (bits - 1)) - 1);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], step) << i;
  }
}

TEST(WaveStreams, AStreamClosedAtOnceIsAnEmptyWave) {
  const fs::path p = MakeTempDir("wavempty") / "e.wav";
  TWaveFormatEx f;
  MakeWaveFormat(f, 24, 2, 96000);
  EXPECT_EQ(f.nBlockAlign, 6);
  EXPECT_EQ(f.nAvgBytesPerSec, 576000u);
  // A format pointer creates the file for writing, while nullptr, as used further down, opens an
  // existing one for reading.
  auto s = TFileWaveStream::Create(p, &f);
  FreeAndClose(s);
  TBytes fmt = FmtRecord(1, 2, 96000, 6, 24);
  Add16(fmt, 0);
  TBytes file;
  ASSERT_TRUE(ReadWholeFile(p, file));
  // Closing without a single write must still leave complete headers, with a data chunk of size 0.
  EXPECT_EQ(file, WaveForm({Chunk("fmt ", fmt), Chunk("data", {})}));
  auto r = TFileWaveStream::Create(p, nullptr);
  EXPECT_EQ(r->FrameCount(), 0);
  uint8_t buf[6];
  // Reading at the end returns 0 frames and does not throw.
  EXPECT_EQ(r->Read(buf, 1), 0);
}

TEST(WaveStreams, FramePositionsStayInsideTheSamples) {
  // Five 16-bit mono frames, an odd-sized chunk after them.
  TBytes data;
  for (int v : {1, 2, 3, 4, 5}) Add16(data, static_cast<uint16_t>(v));
  TBytes img = WaveForm({Chunk("fmt ", FmtRecord(1, 1, 8000, 2, 16)), Chunk("data", data),
                         Chunk("LIST", {'I', 'N', 'F', 'O', 'x'})});
  auto h = TMmio::OpenMemory(img);
  TWaveStream s(*h);
  // 12 bytes of form header, 8 + 16 for the format chunk and 8 for the data chunk's header.
  EXPECT_EQ(s.DataOffset(), 44);
  EXPECT_EQ(s.SeekToFrame(3), 3);
  int16_t buf[8] = {};
  // Eight frames are asked for from position 3 of 5. The read has to stop at the data chunk's
  // size, as the file itself goes on.
  EXPECT_EQ(s.Read(buf, 8), 2);  // not into the LIST chunk
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(buf[1], 5);
  EXPECT_EQ(s.Read(buf, 1), 0);
  // The position is 5 after the reads. From the end, 5 - 2 gives 3; from there -1 gives 2, and a
  // further -3 would land on -1, which throws.
  EXPECT_EQ(s.Seek(-2, TWaveOrigin::woEnd), 3);
  EXPECT_EQ(s.Seek(-1, TWaveOrigin::woCurrent), 2);
  EXPECT_THROW(s.Seek(-3, TWaveOrigin::woCurrent), EQuor);
  try {
    s.SeekToFrame(-1);
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(), "Error 10: Cannot seek in file.");
  }
}

TEST(WaveStreams, WritingCountsSamplesAndSeeksInFrames) {
  TMemoryStream m;
  TWaveFormatEx f;
  MakeWaveFormat(f, 16, 2, 44100);
  {
    // The inner block ends the writer's life before its bytes are opened for reading, so whatever
    // its destructor completes is already in m.
    TWaveStream s(m, f);
    const int16_t samples[] = {1, -1, 2, -2, 3, -3};
    // Write takes a number of samples but returns frames: 6 stereo samples are 3 frames.
    EXPECT_EQ(s.Write(samples, 6), 3);
    EXPECT_EQ(s.SeekToFrame(1), 1);
    const int16_t replace[] = {7, -7};
    EXPECT_EQ(s.Write(replace, 2), 1);
    // Overwriting frame 1 must not lengthen the data, so the end stays at frame 3.
    EXPECT_EQ(s.Seek(0, TWaveOrigin::woEnd), 3);
  }
  auto h = TMmio::OpenMemory(m.Bytes());
  TWaveStream r(*h);
  EXPECT_EQ(r.FrameCount(), 3);
  int16_t got[6];
  EXPECT_EQ(r.Read(got, 3), 3);
  // Frame 1 of a stereo stream is at indexes 2 and 3.
  EXPECT_EQ(got[2], 7);
  EXPECT_EQ(got[3], -7);
}

TEST(WaveStreams, LoadingRefusesWhatCannotBeRead) {
  TBytes pcm16 = FmtRecord(1, 1, 8000, 2, 16);
  // This record ends after 16 bytes. That is enough for plain PCM, but another tag needs the extra
  // size behind it, so loading stops with error 17. The records below add an extra size of 0 to
  // get past that check and reach the later ones.
  TBytes adpcm = FmtRecord(2, 1, 8000, 256, 4);
  TBytes unknown = FmtRecord(0x1234, 1, 8000, 4, 16);
  Add16(unknown, 0);
  TBytes mp3 = FmtRecord(85, 1, 8000, 1, 0);
  Add16(mp3, 0);
  TBytes ulaw = FmtRecord(7, 1, 8000, 1, 8);
  Add16(ulaw, 0);
  const TBytes twoFrames = {1, 0, 2, 0};
  struct Row {
    const char* Name;
    TBytes Image;
    const char* Error;
  };
  const Row rows[] = {
      {"eight bytes", {'R', 'I', 'F', 'F', 4, 0, 0, 0}, "Error 12: Invalid multimedia file!"},
      {"a list form", {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "Error 13: Not a wave file!"},
      {"no fmt", WaveForm({Chunk("data", twoFrames)}), "Error 14: Cannot find 'fmt' chunk!"},
      {"fmt of 14", WaveForm({Chunk("fmt ", TBytes(pcm16.begin(), pcm16.begin() + 14)), Chunk("data", twoFrames)}),
       "Error 15: Abnormal 'fmt' size!"},
      {"16-byte fmt, other tag", WaveForm({Chunk("fmt ", adpcm), Chunk("data", twoFrames)}),
       "Error 17: Cannot read 'waveformatex' length!"},
      {"MPEG layer 3", WaveForm({Chunk("fmt ", mp3), Chunk("data", twoFrames)}),
       "Error 19: MPEG Layer-3 compression is not supported."},
      {"no data", WaveForm({Chunk("fmt ", pcm16)}), "Error 21: Cannot seek to data!"},
      {"a format libsndfile refuses", WaveForm({Chunk("fmt ", unknown), Chunk("data", twoFrames)}),
       "Error 26: Cannot suggest PCM format."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(ErrorOf(row.Image), row.Error);
  }
  // A format libsndfile decodes: mu-law, as 16-bit PCM.
  EXPECT_EQ(LoadImage(WaveForm({Chunk("fmt ", ulaw), Chunk("data", {0xFF, 0x80})})).size(), 2u);
  int32_t rate, channels;
  int64_t count;
  try {
    LoadWaveAsFloat(MakeTempDir("wavmissing") / "none.wav", rate, channels, count);
    // A load that returns instead of throwing would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(), "Error 25: Cannot open file stream.");
  }
}

// The piece-wise conversion writes the very bytes that loading the whole
// file and saving its floats writes, for sources read directly and decoded,
// and for pieces that do not divide the file.
TEST(WaveStreams, ConvertingAPieceAtATimeWritesWhatTheWholeFileWould) {
  const fs::path dir = MakeTempDir("wavconvert");
  struct TRow {
    const char* Name;
    int Subtype;
    int Channels;
    int Bits;  // of the copy
  };
  // The rows cover sources read directly and one that has to be decoded, mono and stereo, and
  // copies in both float and 16 bits.
  const TRow rows[] = {{"u8 to float", SF_FORMAT_PCM_U8, 1, 32},     {"pcm24 to float", SF_FORMAT_PCM_24, 2, 32},
                       {"adpcm to float", SF_FORMAT_IMA_ADPCM, 2, 32}, {"float to pcm16", SF_FORMAT_FLOAT, 2, 16},
                       {"pcm16 to pcm16", SF_FORMAT_PCM_16, 1, 16}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const fs::path source = dir / "source.wav", whole = dir / "whole.wav", pieces = dir / "pieces.wav";
    // The same three file names are used again in each row, which the file count at the end relies
    // on.
    MakeWithSndfile(source, row.Subtype, row.Channels);
    int32_t rate = 0, channels = 0;
    int64_t count = 0, frames = 0;
    const std::vector<float> all = LoadWaveAsFloat(source, rate, channels, count);
    SaveFloatAsWave(whole, all.data(), rate, channels, row.Bits, count);
    // The target already exists, so the conversion has to replace it completely; any old bytes
    // left over would break the comparison below.
    WriteText(pieces, "an older file in the way");
    int32_t rate2 = 0, channels2 = 0;
    ConvertWaveFile(source, pieces, row.Bits, rate2, channels2, frames);
    EXPECT_EQ(FileBytes(pieces), FileBytes(whole));
    // The load reports samples and the conversion reports frames, hence the division by the
    // channels.
    EXPECT_EQ(std::make_tuple(rate2, channels2, frames), std::make_tuple(rate, channels, count / channels));
  }
  // A source that cannot be read leaves the target as it was, and no
  // temporary file beside it.
  WriteText(dir / "broken.wav", "not a wave");
  int32_t rate = 0, channels = 0;
  int64_t frames = 0;
  EXPECT_THROW(ConvertWaveFile(dir / "broken.wav", dir / "pieces.wav", 32, rate, channels, frames), EQuor);
  // pieces.wav still holds the result of the last row, which equals whole.wav, so a target touched
  // by the failed conversion would differ.
  EXPECT_EQ(FileBytes(dir / "pieces.wav"), FileBytes(dir / "whole.wav"));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 4u);  // source, whole, pieces, broken
}

// A file whose floats need more than the limit is refused with a clear
// message before anything is allocated (the file is sparse: no disk used).
TEST(WaveStreams, ALoadAboveTheLimitIsRefusedWithItsSize) {
  const fs::path file = MakeTempDir("wavlimit") / "huge.wav";
  // 300 x 1048576 one-byte samples become 4-byte floats, four times the size.
  const uint32_t dataBytes = 300u << 20;  // 8-bit mono: 1200 MB of floats
  TBytes head = WaveForm({Chunk("fmt ", FmtRecord(1, 1, 44100, 1, 8))});
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  Add32(head, dataBytes);
  // WaveForm stored a form size without the data chunk added by hand. The size at offset 4 is
  // therefore rewritten as everything after the first 8 bytes: 44 - 8 + 314572800.
  StoreU32Le(head.data() + 4, static_cast<uint32_t>(head.size() - 8 + dataBytes));
  WriteBytes(file, head);
  // Extending the file after the header is written makes the claimed data really present, as
  // zeros, so the size limit and not a truncated file decides the outcome.
  fs::resize_file(file, head.size() + dataBytes);
  int32_t rate = 0, channels = 0;
  int64_t count = 0;
  try {
    LoadWaveAsFloat(file, rate, channels, count);
    ADD_FAILURE();
  } catch (const EQuor& e) {
    EXPECT_STREQ(e.what(),
                 "The wave file \"huge.wav\" is too large to load: it needs 1200 MB of memory, more than the 1024 MB "
                 "a load may take.");
  }
}
