/*
 * Tests playing long samples from disk: a sample keeps its first 4108 frames in memory, and later
 * frames are read on request into pooled buffers, up to 4096 new ones at a time. The streaming
 * tests write known PCM data to a temporary folder, open it through a shared file list, queue
 * requests and serve them by calling ProcessRequests themselves, so a result is there when the
 * next line checks it. Others cover the file list, the request ring, the buffer pool, the
 * converters and the trace queue.
 */
#include "instruments/SampleStreaming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/DebugTrace.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace quor {
namespace {

using Bytes = std::vector<uint8_t>;

// The 16-bit value of frame i of channel c in the test files: unique per frame.
int16_t Value(int64_t i, int c = 0) { return static_cast<int16_t>((i * 7 + c * 3001) % 30000 - 15000); }
// Dividing by 32768 is exact in a float, so frames can be compared for equality: frame 4108 has
// the value 28756 - 15000 = 13756 and is expected as 13756 / 32768.
float Expected(int64_t i, int c = 0) { return Value(i, c) / 32768.0f; }

// Channels are interleaved and the low byte comes first: frame 0 of channel 0 is -15000, the bytes
// 68 C5.
Bytes Pcm16(int64_t frames, int channels, int64_t first = 0) {
  Bytes out;
  for (int64_t i = first; i < first + frames; ++i)
    for (int c = 0; c < channels; ++c) {
      uint16_t v = static_cast<uint16_t>(Value(i, c));
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  return out;
}

// The frame size is an integer division: 16-bit stereo gives 4 bytes, while 12-bit mono gives 1.
TDLSWaveFormat Format(uint16_t tag, uint16_t channels, uint16_t bits) {
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  return {tag, channels, 44100, 44100u * align, align, bits};
}

class SampleStreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = test::MakeTempDir("stream");
    // 7 bytes before frame 0, so nothing lines up by accident.
    Bytes data(7, 0xAB);
    Bytes s = Pcm16(kFrames, 1);
    data.insert(data.end(), s.begin(), s.end());
    File = (Dir / "mono.dls").string();
    test::WriteBytes(File, data);
  }
  // Empties the trace queue, so that traces left by one test do not count in the next one's drain.
  void TearDown() override {
    DrainAudioTraces();
  }
  // With a temp path the sample reads from a copy of its data in that file; without one it reads
  // mono.dls itself from byte 7.
  std::unique_ptr<TStreamingSample> Mono(const std::string& temp = "") {
    auto s = std::make_unique<TStreamingSample>();
    EXPECT_TRUE(s->Init(File, Files, Format(1, 1, 16), kFrames, 7, temp));
    return s;
  }
  // frame0 is the frame position 0 would hold, not the one at `from`. A block requested at frame
  // 4108 is therefore checked with 4108 - 12, since its new frames start at position 12.
  static void ExpectFrames(const float* d, int32_t from, int32_t to, int64_t frame0, int c = 0) {
    for (int32_t p = from; p < to; ++p) ASSERT_EQ(d[p], Expected(frame0 + p, c)) << "position " << p;
  }
  // Grows the pool by what it is about to take, a stereo pair needing four buffers, and gives them
  // back when the test ends, even after a failed ASSERT.
  struct Buffers {
    Buffers(bool stereo = false) {
      AddStreamBuffers(stereo ? 4 : 2, nullptr);
      EXPECT_TRUE(TakeStreamBuffers(A, B, stereo));
    }
    ~Buffers() { ReturnStreamBuffers(A, B); }
    TStreamBuffer* A = nullptr;
    TStreamBuffer* B = nullptr;
  };

  // Long enough for each kind of read: 4108 frames of head, a full block of 4096 from there, and a
  // last block of 10000 - 8204 = 1796.
  static constexpr int32_t kFrames = 10000;
  std::filesystem::path Dir;
  std::string File;
  TStreamingFiles Files;
};

TEST_F(SampleStreamingTest, HeadHoldsTheFirst4108Frames) {
  auto s = Mono();
  EXPECT_TRUE(s->Streamed);
  EXPECT_EQ(s->SampleRate, 44100);
  // Shorter than the 4108 frames held: the last 12 belong to the overlap, which the next block
  // plays again from its positions 0 to 11.
  EXPECT_EQ(s->SampleLength(), 4096);
  EXPECT_TRUE(s->IsFilled());
  ExpectFrames(s->LevelData(0), 0, kStreamHead, 0);
  EXPECT_EQ(TStreamingSample::FrameCount(*s), kFrames);
  MipMapFlt plain;
  plain.Init(77, 12, 12, 1);
  // A sample that does not stream answers its own length.
  EXPECT_EQ(TStreamingSample::FrameCount(plain), 77);
}

TEST_F(SampleStreamingTest, BlocksShortBlocksAndChainedHeads) {
  auto s = Mono();
  TFileStreamingThread thread(false);
  Buffers b;
  // The next block: positions 12-4107 hold frames 4108-8203.
  thread.RequestBlock(s.get(), 4108, b.A, false);
  EXPECT_FALSE(b.A->IsFilled());
  EXPECT_EQ(thread.ProcessRequests(), 1);
  ASSERT_TRUE(b.A->IsFilled());
  EXPECT_EQ(b.A->SampleLength(), 4096);
  ExpectFrames(b.A->LevelData(0), 12, kStreamHead, 4108 - 12);

  // The last block is short: 1796 frames, then silence; it plays its
  // overlap too, to the sample's last frame.
  std::fill(b.B->LevelData(0), b.B->LevelData(0) + kStreamHead, 9.0f);
  // The 9.0 fill shows who writes what: positions 0-11 must keep it, 12-1807 get frames, and the
  // rest must be overwritten with zeros.
  thread.RequestBlock(s.get(), 8204, b.B, false);
  thread.ProcessRequests();
  EXPECT_EQ(b.B->SampleLength(), 12 + 1796);
  ExpectFrames(b.B->LevelData(0), 12, 12 + 1796, 8204 - 12);
  for (int p = 12 + 1796; p < kStreamHead; ++p) ASSERT_EQ(b.B->LevelData(0)[p], 0.0f) << p;
  EXPECT_EQ(b.B->LevelData(0)[11], 9.0f);  // the overlap is the voice's

  // A head request fills from position 0.
  thread.RequestBlock(s.get(), 100, b.A, true);
  thread.ProcessRequests();
  ExpectFrames(b.A->LevelData(0), 0, kStreamHead, 100);

  // A chained sample's head fills what the short read leaves.
  Bytes other(3, 0);
  // The data starts at frame 50000 of the pattern, so the join is visible: its first value is
  // 5000, where the first sample would have gone on with -5000.
  Bytes o = Pcm16(5000, 1, 50000);
  other.insert(other.end(), o.begin(), o.end());
  test::WriteBytes(Dir / "other.wav", other);
  TStreamingSample chained;
  ASSERT_TRUE(chained.Init((Dir / "other.wav").string(), Files, Format(1, 1, 16), 5000, 3, ""));
  thread.RequestBlockChained(s.get(), &chained, 9000, b.B, false);
  thread.ProcessRequests();
  ExpectFrames(b.B->LevelData(0), 12, 12 + 1000, 9000 - 12);
  for (int p = 0; p < 4096 - 1000; ++p) ASSERT_EQ(b.B->LevelData(0)[12 + 1000 + p], Expected(50000 + p)) << p;
  // The buffer is full, but the length counts only the first sample's own part, which tells where
  // the chained one begins.
  EXPECT_EQ(b.B->SampleLength(), 12 + 1000);

  // A block whose new frames lie past the end still plays the sample's last
  // frames from its overlap: here the 7 frames from 9993.
  thread.RequestBlock(s.get(), 10005, b.A, false);
  thread.ProcessRequests();
  // The lengths in this test follow one rule: the frames left from 12 before the requested one,
  // held between 0 and 4096. Frame 4108 leaves 5904, so 4096; 8204 leaves 1808; 10005 leaves 7.
  EXPECT_EQ(b.A->SampleLength(), 7);

  // Past the end: nothing read, all silence, length 0.
  thread.RequestBlock(s.get(), 20000, b.A, false);
  thread.ProcessRequests();
  EXPECT_EQ(b.A->SampleLength(), 0);
  EXPECT_EQ(b.A->LevelData(0)[100], 0.0f);
}

TEST_F(SampleStreamingTest, SamplesShareFilesAndTemporaryCopies) {
  auto a = Mono();
  auto b = Mono();
  EXPECT_EQ(a->File, b->File);
  // Opening the same name again finds the open file instead of adding a second entry.
  EXPECT_EQ(Files.Count(), 1);
  EXPECT_EQ(Files.IndexWithFileData(a->File), 0);
  EXPECT_EQ(Files.IndexWithFileData(nullptr), -1);

  // Two samples copied into one temporary file, one after the other.
  const std::string temp = (Dir / "scrumpf1.smp").string();
  auto c = Mono(temp);
  auto d = Mono(temp);
  EXPECT_EQ(c->File, d->File);
  EXPECT_NE(c->File, a->File);
  // The offset now counts within the temporary file, so the 7 leading bytes are gone. The second
  // copy begins after the first one's 20000 bytes.
  EXPECT_EQ(c->DataOffset, 0);
  EXPECT_EQ(d->DataOffset, int64_t{kFrames} * 2);
  EXPECT_EQ(std::filesystem::file_size(temp), uint64_t{kFrames} * 4);
  TFileStreamingThread thread(false);
  Buffers buf;
  thread.RequestBlock(d.get(), 5000, buf.A, false);
  thread.ProcessRequests();
  ExpectFrames(buf.A->LevelData(0), 12, kStreamHead, 5000 - 12);

  // A source cut short: the copy is padded with silence, so the next
  // sample's data never shows through.
  auto e = std::make_unique<TStreamingSample>();
  // Claims 13000 frames where the source has 10000. The missing 3000 become 6000 zero bytes, and
  // the temporary file grows from 40000 to 66000.
  ASSERT_TRUE(e->Init(File, Files, Format(1, 1, 16), kFrames + 3000, 7, temp));
  EXPECT_EQ(std::filesystem::file_size(temp), uint64_t{kFrames} * 6 + 6000);
  thread.RequestBlock(e.get(), 8204, buf.B, false);
  thread.ProcessRequests();
  ExpectFrames(buf.B->LevelData(0), 12, 12 + 1796, 8204 - 12);
  // Frame 10000 still lies inside this sample's claimed length, so the zero here is the padding
  // read from the copy.
  EXPECT_EQ(buf.B->LevelData(0)[12 + 1796], 0.0f);
}

TEST_F(SampleStreamingTest, ClosingOriginalFilesKeepsTemporaryOnes) {
  TStreamingFiles list;
  test::WriteBytes(Dir / "a.DLS", {1});
  test::WriteBytes(Dir / "b.dls", {1});
  test::WriteBytes(Dir / "c.smp", {1});
  test::WriteBytes(Dir / "d.Dls", {1});
  list.OpenFile((Dir / "a.DLS").string());
  list.OpenFile((Dir / "b.dls").string());
  list.Add((Dir / "c.smp").string(), std::make_unique<TFileData>(Dir / "c.smp", false), true);
  list.OpenFile((Dir / "d.Dls").string());
  EXPECT_EQ(list.IndexOf((Dir / "A.DLS").string()), -1);  // names compare with case
  // Entries keep the order they were added in, so index 3 is d.Dls. A file with users must survive
  // the closing below, while a.DLS and b.dls go.
  list.FileData(3)->Users = 1;  // a streamed sample still reads d.Dls
  list.CloseOriginalDiskFiles();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Name(0), (Dir / "c.smp").string());
  EXPECT_EQ(list.Name(1), (Dir / "d.Dls").string());
  // With no users left, d.Dls stays on disk because it is an original, not because it is in use.
  list.FileData(1)->Users = 0;
  list.DeleteTmpFiles();
  EXPECT_EQ(list.Count(), 2);
  // The entry stays with null file data, so the indices of the others do not move.
  EXPECT_EQ(list.FileData(0), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Dir / "c.smp"));
  EXPECT_TRUE(std::filesystem::exists(Dir / "d.Dls"));  // the user's file stays
}

TEST_F(SampleStreamingTest, AFullRingDropsTheNextReadButKeepsRecycles) {
  auto s = Mono();
  TFileStreamingThread thread(false);
  Buffers b;
  TTraceCapture capture;
  // One slot of the ring stays empty, so 1024 slots take 1023 requests.
  for (uint32_t i = 0; i + 1 < TFileStreamingThread::RingSize; ++i) ASSERT_TRUE(thread.RequestBlock(s.get(), 0, b.A, false));
  EXPECT_EQ(thread.Queued(), 1023);
  EXPECT_FALSE(thread.RequestBlock(s.get(), 0, b.B, false));
  // The trace of the dropped read is only queued until this call hands it to the sink.
  DrainAudioTraces();
  EXPECT_TRUE(capture.Contains("stream request dropped"));

  // A recycle meeting the full ring waits and goes at the next try.
  TStreamBuffer *x, *y;
  AddStreamBuffers(2, nullptr);
  ASSERT_TRUE(TakeStreamBuffers(x, y, false));
  const int32_t free = FreeStreamBufferCount();
  thread.RequestRecycle(x, y);
  // The ring is still full, so the recycle has to stay waiting. Serving the reads makes room, the
  // second retry queues it, and the second serving returns both buffers; with the steps in another
  // order the count below would fall short.
  thread.RetryRecycles();
  EXPECT_EQ(thread.Queued(), 1023);
  thread.ProcessRequests();
  thread.RetryRecycles();
  thread.ProcessRequests();
  EXPECT_EQ(FreeStreamBufferCount(), free + 2);
  EXPECT_FALSE(capture.Contains("stream buffers lost"));
}

TEST_F(SampleStreamingTest, PoolTakesPairsOrFoursAndLinksChannels) {
  AddStreamBuffers(4, nullptr);
  const int32_t free = FreeStreamBufferCount();
  TStreamBuffer *a = nullptr, *b = nullptr;
  ASSERT_TRUE(TakeStreamBuffers(a, b, true));
  EXPECT_EQ(FreeStreamBufferCount(), free - 4);
  ASSERT_NE(a->Right, nullptr);
  ASSERT_NE(b->Right, nullptr);
  EXPECT_NE(a->RightData(), b->RightData());
  // Silences both channels and marks the buffer filled, so that it can be played without a read.
  ClearStreamBuffer(*a, true);
  EXPECT_TRUE(a->IsFilled());
  EXPECT_EQ(a->Right->LevelData(0)[4107], 0.0f);
  // Too few left: nothing is taken.
  std::vector<std::pair<TStreamBuffer*, TStreamBuffer*>> held;
  TStreamBuffer *c, *d;
  while (TakeStreamBuffers(c, d, false)) held.push_back({c, d});
  // The loop took pairs until fewer than two were left. A stereo take needs four, so it must fail
  // and leave this remainder untouched.
  const int32_t rest = FreeStreamBufferCount();
  EXPECT_LE(rest, 1);
  EXPECT_FALSE(TakeStreamBuffers(c, d, true));
  EXPECT_EQ(FreeStreamBufferCount(), rest);
  for (auto& h : held) ReturnStreamBuffers(h.first, h.second);
  ReturnStreamBuffers(a, b);
  // Returning a stereo buffer cuts its link, so a later mono user finds no right channel on it.
  EXPECT_EQ(a->Right, nullptr);
  EXPECT_EQ(FreeStreamBufferCount(), free + rest - rest);
}

// Every width the player reads, one and two channels, in memory order.
TEST_F(SampleStreamingTest, ConvertersForEveryWidth) {
  // 8-bit samples are unsigned around 128, so C0 is 64 / 128 = 0.5. Wider integers are signed with
  // the low byte first, and floats pass unclamped, as 1.5 shows.
  struct Case {
    uint16_t tag, bits;
    Bytes sample;  // one sample value's bytes
    float value;
  } cases[] = {
      {1, 8, {0x00}, -1.0f},
      {1, 8, {0xC0}, 0.5f},
      {1, 16, {0x00, 0x80}, -1.0f},
      {1, 16, {0x00, 0x40}, 0.5f},
      {1, 24, {0x00, 0x00, 0xC0}, -0.5f},
      {1, 24, {0x01, 0x00, 0x00}, 256.0f / 2147483648.0f},
      {1, 32, {0x00, 0x00, 0x00, 0x40}, 0.5f},
      {3, 32, {0x00, 0x00, 0xC0, 0x3F}, 1.5f},
  };
  for (const Case& c : cases) {
    for (uint16_t ch : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "tag " << c.tag << " bits " << c.bits << " channels " << ch);
      TSampleConverter mono, stereo;
      ASSERT_TRUE(SampleConverters(Format(c.tag, ch, c.bits), mono, stereo));
      // Three frames: the value, silence-ish zero bytes, the value again;
      // the second channel always holds the value.
      Bytes zero(c.sample.size(), c.bits == 8 ? 0x80 : 0);
      Bytes raw;
      for (int f = 0; f < 3; ++f) {
        const Bytes& first = f == 1 ? zero : c.sample;
        raw.insert(raw.end(), first.begin(), first.end());
        if (ch == 2) raw.insert(raw.end(), c.sample.begin(), c.sample.end());
      }
      // The 9s show any frame the converter fails to write.
      std::vector<float> l(3, 9), r(3, 9);
      (ch == 2 ? stereo : mono)(raw.data(), 3, l.data(), r.data());
      EXPECT_EQ(l, (std::vector<float>{c.value, 0, c.value}));
      if (ch == 2) EXPECT_EQ(r, (std::vector<float>(3, c.value)));

      // The same through a streamed sample and its temporary copy.
      Bytes file(5, 0x11);
      // 6000 frames, more than the head holds. Every third one, counting from frame 1, is zero on
      // the left: 4107 gives the value, while 4105 is zero on the left and the value on the right.
      for (int rep = 0; rep < 2000; ++rep) file.insert(file.end(), raw.begin(), raw.end());
      test::WriteBytes(Dir / "w.wav", file);
      {
        TStreamingSample s;
        ASSERT_TRUE(s.Init((Dir / "w.wav").string(), Files, Format(c.tag, ch, c.bits), 6000, 5,
                           (Dir / "w.smp").string()));
        EXPECT_EQ(s.LevelData(0)[4107], c.value);
        EXPECT_EQ(s.LevelData(0)[4108 - 3], 0.0f);
        if (ch == 2) EXPECT_EQ(s.RightData()[4105], c.value);
      }
      // The sample must be gone before the list drops the file it reads. Emptying the list lets
      // the next layout use the same two names without finding the old files.
      Files.DeleteAll();
    }
  }
  // Layouts the player cannot read.
  TSampleConverter m, st;
  // The hand-written formats fail on one field each: a frame size of 0, no channels, a rate of 0,
  // and 6 bytes a frame where 16-bit stereo has 4.
  for (TDLSWaveFormat f : {Format(1, 1, 12), Format(2, 1, 16), Format(3, 1, 64), Format(1, 3, 16),
                           TDLSWaveFormat{1, 1, 44100, 0, 0, 16}, TDLSWaveFormat{1, 0, 44100, 0, 2, 16},
                           TDLSWaveFormat{1, 1, 0, 0, 2, 16}, TDLSWaveFormat{1, 2, 44100, 0, 6, 16}})
    EXPECT_FALSE(SampleConverters(f, m, st)) << f.FormatTag << " " << f.BitsPerSample << " " << f.Channels;
}

TEST_F(SampleStreamingTest, StereoStreamsFillBothChannels) {
  Bytes data = Pcm16(9000, 2);
  test::WriteBytes(Dir / "stereo.wav", data);
  TStreamingSample s;
  ASSERT_TRUE(s.Init((Dir / "stereo.wav").string(), Files, Format(1, 2, 16), 9000, 0, ""));
  ExpectFrames(s.LevelData(0), 0, kStreamHead, 0, 0);
  ExpectFrames(s.RightData(), 0, kStreamHead, 0, 1);
  TFileStreamingThread thread(false);
  Buffers b(true);
  thread.RequestBlock(&s, 4108, b.A, false);
  thread.ProcessRequests();
  ExpectFrames(b.A->LevelData(0), 12, kStreamHead, 4096, 0);
  ExpectFrames(b.A->RightData(), 12, kStreamHead, 4096, 1);
  EXPECT_EQ(b.A->SampleLength(), 4096);
  // The right channel is a buffer of its own, with its own filled mark.
  EXPECT_TRUE(b.A->Right->IsFilled());
}

// Glitch 2 is posted before glitch 1, so only the order of posting gives the expected lines.
TEST_F(SampleStreamingTest, TracesReachTheSinkInOrder) {
  TTraceCapture capture;
  PostAudioTrace(TAudioTrace::MissedNote);
  PostAudioTrace(TAudioTrace::AudioGlitch2);
  PostAudioTrace(TAudioTrace::AudioGlitch1);
  EXPECT_EQ(DrainAudioTraces(), 3);
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"missed note", "audio glitch 2", "audio glitch 1"}));
}

}  // namespace
}  // namespace quor
