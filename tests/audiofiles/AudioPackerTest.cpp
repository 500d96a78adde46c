// Audio packing: a WAV through Debian's lame and back, a failing encoder in
// the program folder, the waiting (time-out, cancel), the header repair and
// the older songs' packed audio block.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "WaveBytes.h"
#include "audiofiles/AudioPacker.h"
#include "audiofiles/WaveStreams.h"
#include "platform/Process.h"
#include "platform/Streams.h"
#include "base/Folders.h"
#include "base/ScratchFiles.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"

using namespace quor;
using namespace quor::test;
namespace fs = std::filesystem;

namespace {

// Exercises packing and unpacking of audio through an external encoder process. The fixture gives
// each test its own working folder and a private program folder, where a shell script can stand in
// for the encoder because it is found before PATH. Such a script can add a line to a "runs" file,
// so the tests learn how often the process was started by counting lines. The recorder keeps what
// the packer reports to its progress form and can request a cancel after a set number of polls.
// The later tests write an old song's packed block byte by byte and unpack it beside the song.
class TRecordingProgress : public TPackerProgress {
 public:
  bool Visible() const override { return shown; }
  void Show() override { shown = true; }
  void Hide() override { shown = false; }
  void SetCaption(const std::string& c) override { caption = c; }
  void ShowFileName(const std::string& n) override { names.push_back(n); }
  void SetProgress(int p) override { progress.push_back(p); }
  // A negative limit never cancels and, through the short circuit, leaves polls uncounted. With a
  // limit of 2 the polls numbered 0 and 1 answer false, and the third and all later ones answer
  // true until a test resets polls.
  bool CancelRequested() override { return cancelAfterPolls >= 0 && polls++ >= cancelAfterPolls; }

  bool shown = false;
  std::string caption;
  std::vector<std::string> names;
  std::vector<int> progress;
  int cancelAfterPolls = -1;
  int polls = 0;
};

class AudioPackerTest : public ::testing::Test {
 protected:
  // The members, the private installation among them, are constructed before SetUp runs, so the
  // folders are set up with it in place. The scratch folder gets a known path under DataDir() so
  // that a test can check it for leftovers.
  void SetUp() override {
    InitFolders();
    ScratchFileManager().SetFolder(DataDir() / "tmp");
    dir = MakeTempDir("packer");
  }

  // An encoder script of the private program folder, found before PATH.
  void InstallFakeEncoder(const std::string& body) {
    fs::path p = install.ProgramDir / kEncoderName;
    // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
    // closed before it is made executable and run. A plain new file has no execute permission,
    // hence the next step.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  // Counts the newlines in the "runs" file. If no script has written it yet, the stream yields no
  // characters and the result is 0. The file is not reset within a test, so the count adds up over
  // several calls.
  int Runs() const {
    std::ifstream f(dir / "runs");
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(f), {}, '\n'));
  }
  std::string CountRun() const { return "echo run >> '" + (dir / "runs").string() + "'"; }

  TPrivateInstallation install;
  TFakePrompts prompts;
  fs::path dir;
};

}  // namespace

TEST_F(AudioPackerTest, AWaveRoundTripsThroughTheRealEncoder) {
  ASSERT_FALSE(FindExecutable(kEncoderName, {}).empty()) << "Debian's lame is not installed";
  const int frames = 44100;
  std::vector<float> s(2 * frames);
  for (int i = 0; i < frames; ++i) {
    // The channels differ in level and pitch, about 421 Hz and 140 Hz at this rate. The checks
    // below look at format and length, not at sample values, since MP3 is lossy.
    s[2 * i] = static_cast<float>(0.5 * std::sin(i * 0.06));
    s[2 * i + 1] = static_cast<float>(0.3 * std::sin(i * 0.02));
  }
  const fs::path wave = dir / "-take 1.wav";  // a leading "-" must not read as an option
  // The last argument counts samples over both channels, 88200 here, not frames.
  SaveFloatAsWave(wave, s.data(), 44100, 2, 16, static_cast<int64_t>(s.size()));

  TRecordingProgress form;
  TMemoryStream mp3;
  ASSERT_TRUE(PackWaveAsMp3(&form, wave, mp3));
  EXPECT_GT(mp3.Size(), 1000);
  EXPECT_EQ(form.names, std::vector<std::string>{"-take 1.wav"});
  EXPECT_TRUE(fs::is_empty(DataDir() / "tmp")) << "the scratch MP3 is deleted";

  const fs::path mp3File = dir / "take.mp3";
  mp3.SaveToFile(mp3File);
  const fs::path back = dir / "back.wav";
  ASSERT_TRUE(RunMp3Decoder(&form, mp3File, back));
  auto r = TFileWaveStream::Create(back, nullptr);
  EXPECT_EQ(r->Format().nSamplesPerSec, 44100u);
  EXPECT_EQ(r->Format().nChannels, 2);
  EXPECT_EQ(r->Format().nBlockAlign, 4);
  // The codec may pad or trim the audio, so the length may differ by up to one MP3 frame, which is
  // 1152 sample frames at this rate.
  EXPECT_LE(std::abs(r->FrameCount() - frames), 1152);
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary file was left: " << e.path();
  }
}

TEST_F(AudioPackerTest, AFailingEncoderIsTriedThreeTimes) {
  InstallFakeEncoder(CountRun() + "\nexit 3");
  const fs::path wave = dir / "in.wav";
  const float one[] = {0.0f};
  SaveFloatAsWave(wave, one, 8000, 1, 16, 1);
  TMemoryStream out;
  EXPECT_FALSE(PackWaveAsMp3(nullptr, wave, out));
  EXPECT_EQ(Runs(), 3);
  EXPECT_EQ(out.Size(), 0);

  // Decoding fails the same way and leaves an existing wave as it was.
  const fs::path target = dir / "keep.wav";
  WriteBytes(target, {'o', 'l', 'd'});
  // The source is a WAV and not an MP3, which does not matter: the script exits with 3 without
  // looking at its arguments.
  EXPECT_FALSE(RunMp3Decoder(nullptr, wave, target));
  // Three encoding runs from above plus three decoding attempts.
  EXPECT_EQ(Runs(), 6);
  EXPECT_EQ(ReadText(target), "old");
}

TEST_F(AudioPackerTest, ADecoderOutputWithoutAWaveHeadIsAFailedDecode) {
  // The third argument is the output path when decoding. The printf succeeds, so the exit status
  // gives no hint and the content of the output has to be what fails the decode.
  InstallFakeEncoder("printf 'not a wave file at all' > \"$3\"");
  const fs::path target = dir / "out.wav";
  EXPECT_FALSE(RunMp3Decoder(nullptr, dir / "x.mp3", target));
  EXPECT_FALSE(fs::exists(target));
  // The script lies in the program folder and counts no runs here, so the working folder must be
  // entirely empty, temporary output included.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
}

TEST_F(AudioPackerTest, WaitingEndsAtTheTimeOutOrACancel) {
  InstallFakeEncoder(CountRun() + "\nsleep 30");
  TRecordingProgress form;
  form.shown = true;
  auto t0 = std::chrono::steady_clock::now();
  // cancelAfterPolls is still -1, so this wait can end early by its time limit alone.
  EXPECT_FALSE(RunProcessWait(&form, {kEncoderName}, 300));
  form.cancelAfterPolls = 2;
  EXPECT_FALSE(RunProcessWait(&form, {kEncoderName}, 60000));
  // The bound is well below the script's 30 seconds of sleep, so neither wait can have passed by
  // letting the script finish.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_FALSE(form.progress.empty());
  EXPECT_EQ(form.progress.front(), 0);  // a bar that fills in three minutes

  // A cancelled pack is not tried again.
  TMemoryStream out;
  // The limit of 2 stays in force; restarting the count makes the cancel arrive on the third poll
  // again.
  form.polls = 0;
  EXPECT_FALSE(PackWaveAsMp3(&form, dir / "none.wav", out));
  // One run for each of the two waits and one for the cancelled pack. A retry after the cancel
  // would make it 4.
  EXPECT_EQ(Runs(), 3);

  EXPECT_FALSE(RunProcessWait(nullptr, {"no-such-encoder-here"}, 1000));
  EXPECT_TRUE(RunProcessWait(nullptr, {"true"}, 10000));
}

TEST_F(AudioPackerTest, IsWaveFileRepairsTheBlockAlign) {
  // FmtRecord derives the byte rate from the block align, so a 0 here also stores a byte rate of
  // 0. Cutting the record to 14 bytes drops the bits per sample, which leaves the byte rate as the
  // source for the repair.
  TBytes fmt14 = FmtRecord(1, 2, 8000, 0, 16);
  fmt14.resize(14);
  struct Row {
    const char* Name;
    TBytes Format;
    bool Result;
    uint16_t BlockAlign;  // after the call
  };
  const Row rows[] = {
      {"16-bit stereo, 0", FmtRecord(1, 2, 44100, 0, 16), true, 4},
      {"24-bit mono, 5", FmtRecord(1, 1, 44100, 5, 24), true, 3},
      {"right already", FmtRecord(1, 2, 44100, 4, 16), true, 4},
      {"14-byte format", fmt14, true, 2},  // byte rate 32000 / (2 x 8000)
      {"no channels", FmtRecord(1, 0, 44100, 0, 16), false, 0},
      {"rate 0", FmtRecord(1, 2, 0, 0, 16), false, 0},
  };
  const fs::path p = dir / "h.wav";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TBytes format = row.Format;
    if (format.size() == 14) {  // its byte rate, as a 16-bit stereo 8 kHz file has
      // Little-endian 0x7D00, which is 32000.
      format[8] = 0x00, format[9] = 0x7D, format[10] = 0, format[11] = 0;
    }
    WriteBytes(p, WaveForm({Chunk("fmt ", format), Chunk("data", {0, 0, 0, 0})}));
    EXPECT_EQ(IsWaveFile(p), row.Result);
    TBytes after;
    ASSERT_TRUE(ReadWholeFile(p, after));
    // The block align is at file offset 32: 12 bytes of RIFF header, 8 of chunk header and 12 into
    // the record. This also holds for the 14-byte record, where it is the last field.
    EXPECT_EQ(after[32] | after[33] << 8, row.BlockAlign);
  }
  WriteBytes(p, {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(IsWaveFile(p));
  EXPECT_FALSE(IsWaveFile(dir / "missing.wav"));
}

namespace {

// An older song: some bytes, then the packed block at offset 100.
TBytes OldSong(uint32_t storedAsIs, const std::vector<std::pair<std::string, std::string>>& entries) {
  TBytes b(100, 0xEE);
  // The block starts here, at offset 100, with three 32-bit numbers. The second tells whether the
  // entries are stored unchanged (1) or as MP3 that must be decoded (0), and the third is the
  // number of entries.
  Add32(b, 0);
  Add32(b, storedAsIs);
  Add32(b, static_cast<uint32_t>(entries.size()));
  for (const auto& [name, data] : entries) {
    // An entry is its data size, a zero word, one byte of name length, the name and the data. The
    // single length byte limits a name to 255 characters.
    Add32(b, static_cast<uint32_t>(data.size()));
    Add32(b, 0);
    b.push_back(static_cast<uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}

}  // namespace

TEST_F(AudioPackerTest, AnOlderPackedBlockUnpacksBesideTheSong) {
  const fs::path song = dir / "old.sng";
  WriteBytes(song, OldSong(1, {{"a.wav", "AAAA"}, {"../escape.wav", "X"}, {"b.wav", "BB"}, {"c.wav", "CC"},
                               {"d.wav", "DD"}}));
  // a.wav is left out, so it unpacks without a question, while the other three collide with
  // existing files.
  for (const char* name : {"b.wav", "c.wav", "d.wav"}) WriteBytes(dir / name, {'m', 'i', 'n', 'e'});
  // Keep b.wav, replace c.wav and, without a question, d.wav.
  prompts.AllChoices = {TPromptAllAnswer::No, TPromptAllAnswer::YesToAll};
  TRecordingProgress form;
  const fs::path cwd = fs::current_path();

  // A refused entry makes the result false but does not stop the loop: the entries after it are
  // still unpacked.
  EXPECT_FALSE(UnpackAudioBlock(&form, 100, song));  // the refused name is reported
  EXPECT_EQ(ReadText(dir / "a.wav"), "AAAA");
  EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.wav"));
  EXPECT_EQ(ReadText(dir / "b.wav"), "mine");
  EXPECT_EQ(ReadText(dir / "c.wav"), "CC");
  EXPECT_EQ(ReadText(dir / "d.wav"), "DD");
  // b.wav and c.wav ask; the "yes to all" given for c.wav covers d.wav. The assertion also guards
  // the index used next.
  ASSERT_EQ(prompts.Questions.size(), 2u);
  EXPECT_EQ(prompts.Questions[0].Text, (dir / "b.wav").string() + " already exists. Overwrite ?");
  EXPECT_EQ(fs::current_path(), cwd);
  EXPECT_EQ(form.caption, "Unpacking");
  EXPECT_FALSE(form.shown);
  // Five entries make 20 percent each, and the refused and the kept one count as well.
  EXPECT_EQ(form.progress, (std::vector<int>{20, 40, 60, 80, 100}));
}

TEST_F(AudioPackerTest, AnOlderBlockOfMp3EntriesIsDecoded) {
  // The fake decoder writes a WAV whose block align is 0, as the repair expects.
  const fs::path fixture = dir / "decoded.fixture";
  WriteBytes(fixture, WaveForm({Chunk("fmt ", FmtRecord(1, 2, 44100, 0, 16)), Chunk("data", {1, 0, 2, 0})}));
  InstallFakeEncoder("[ \"$1\" = --decode ] && cp '" + fixture.string() + "' \"$3\"");
  const fs::path song = dir / "old.sng";
  WriteBytes(song, OldSong(0, {{"t.wav", "mp3 bytes"}}));
  EXPECT_TRUE(UnpackAudioBlock(nullptr, 100, song));
  auto r = TFileWaveStream::Create(dir / "t.wav", nullptr);
  // 2 channels of 16 bits give 4 in place of the stored 0, and the 4 data bytes are then one
  // frame.
  EXPECT_EQ(r->Format().nBlockAlign, 4);
  EXPECT_EQ(r->FrameCount(), 1);
}

TEST_F(AudioPackerTest, ABrokenOlderBlockEndsWithFalse) {
  const fs::path song = dir / "old.sng";
  TBytes b = OldSong(1, {{"a.wav", "AAAA"}, {"b.wav", "BBBB"}});
  // b.wav still claims 4 bytes while 2 are left, so it must not appear even in part.
  b.resize(b.size() - 2);  // the last entry runs past the end
  WriteBytes(song, b);
  EXPECT_FALSE(UnpackAudioBlock(nullptr, 100, song));
  EXPECT_EQ(ReadText(dir / "a.wav"), "AAAA");  // entries already written stay
  EXPECT_FALSE(fs::exists(dir / "b.wav"));
  // An offset of 1048576 lies far behind the end of this 146-byte file and gives false, not an
  // exception.
  EXPECT_FALSE(UnpackAudioBlock(nullptr, 1 << 20, song));
}
