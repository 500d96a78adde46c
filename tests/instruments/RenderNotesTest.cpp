// The offline renderer on the default GM collection: note lists and MIDI
// files into WAV files outside tools can check; and the note-list reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "SamplePlayerFixture.h"
#include "audiofiles/WaveStreams.h"
#include "base/Folders.h"
#include "instruments/NoteList.h"
#include "support/Corpus.h"
#include "support/RunCommand.h"

namespace quor {
namespace {

test::TRun RunTool(const std::string& args) { return test::RunCommand(std::string(QUOR_RENDER_NOTES) + " " + args); }

// Binary mode keeps "\n" as one byte on every platform. The stream is a temporary, so it is
// flushed and closed when the statement ends, before a tool run can read the file.
void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// C major up, 500 ms a note, each held 375 ms.
std::string ScaleList() {
  std::string s;
  const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
  // Note i starts at 500 * i and ends at 500 * i + 375: the second gives "500 90 62 100" and "875
  // 80 62 0". The last note-off falls at 3875 ms.
  for (int i = 0; i < 8; ++i)
    s += std::to_string(500 * i) + " 90 " + std::to_string(keys[i]) + " 100\n" + std::to_string(500 * i + 375) +
         " 80 " + std::to_string(keys[i]) + " 0\n";
  return s;
}

// The same scale as a format-0 file at 480 ticks a quarter and 120 bpm.
std::vector<uint8_t> ScaleMidi() {
  // No tempo event is written, so the MIDI default of 120 bpm holds: 480 ticks last 500 ms, 360
  // ticks 375 ms and 120 ticks 125 ms, the times ScaleList writes out.
  std::vector<uint8_t> t;
  const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
  for (int i = 0; i < 8; ++i) {
    const uint8_t k = static_cast<uint8_t>(keys[i]);
    // delta 120 before each note-on after the first, 360 (0x82 0x68) to its note-off
    t.push_back(i == 0 ? 0 : 120);
    t.insert(t.end(), {0x90, k, 100, 0x82, 0x68, 0x80, k, 0});
  }
  // The end-of-track event, which a track must close with.
  t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
  // Header of 6 bytes: format 0, one track, and 0x01E0 = 480 ticks a quarter.
  std::vector<uint8_t> f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  // The track length is big-endian and counts the end event too: 8 notes of 9 bytes and 4 more
  // make 76, stored as 0 0 0 76.
  const uint32_t n = static_cast<uint32_t>(t.size());
  f.insert(f.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                     static_cast<uint8_t>(n)});
  f.insert(f.end(), t.begin(), t.end());
  return f;
}

// Count is the number of values over both channels, not of frames, so a stereo file lasts Count /
// 2 / Rate seconds.
struct Wave {
  std::vector<float> Samples;
  int32_t Rate = 0, Channels = 0;
  int64_t Count = 0;
};

Wave ReadWave(const std::filesystem::path& file) {
  Wave w;
  w.Samples = LoadWaveAsFloat(file, w.Rate, w.Channels, w.Count);
  return w;
}

// Expects interleaved stereo and a start not below 0. Seconds are cut to whole frames before
// doubling, so a window starts on a left value: 1.0 s at 48000 Hz is index 96000. The end is held
// to Count, and an empty window answers 0, which would pass an upper limit unnoticed.
double PeakOf(const Wave& w, double fromS, double toS) {
  double p = 0;
  for (int64_t i = static_cast<int64_t>(fromS * w.Rate) * 2; i < static_cast<int64_t>(toS * w.Rate) * 2 && i < w.Count; ++i)
    p = std::max(p, double(std::fabs(w.Samples[static_cast<size_t>(i)])));
  return p;
}

class RenderNotes : public test::SamplerModuleTest {
 protected:
  std::string Gm() const { return (GetProgramDir() / "gm.dls").string(); }
  // Renders a note list; answers the WAV file, also kept as an artifact with its list.
  std::filesystem::path Render(const std::string& name, const std::string& list, const std::string& bank = "") {
    const auto in = Dir / (name + ".txt"), out = Dir / (name + ".wav");
    WriteText(in, list);
    test::TRun r = RunTool((bank.empty() ? Gm() : bank) + " " + in.string() + " " + out.string());
    // EXPECT, because ASSERT can't be used in a function that returns a value. After a failed run
    // the path still goes back to the caller.
    EXPECT_EQ(r.Exit, 0) << r.Output;
    EXPECT_NE(r.Output.find("sounding voices:"), std::string::npos) << r.Output;
    test::KeepArtifact(out, name + ".wav");
    test::KeepArtifact(in, name + ".txt");
    return out;
  }
};

TEST_F(RenderNotes, ScaleChordsDrumsPedalAndBends) {
  struct Case {
    const char* Name;
    std::string List;
    double LastMs;
  };
  // LastMs is at or just after the last message of the list. The second chord's keys go up at 900
  // ms, but the pedal holds it until 1600, so the bend at 1000 acts on held notes: 96 * 128 =
  // 12288, halfway from the centre 8192 to the top. The drums get no note-offs and must end by
  // themselves.
  const std::vector<Case> cases = {
      {"gm_scale", ScaleList(), 3900},
      {"gm_chords",
       "0 C0 0 0\n0 90 60 90\n0 90 64 90\n0 90 67 90\n800 80 60 0\n800 80 64 0\n800 80 67 0\n"
       "800 B0 64 127\n800 90 62 90\n800 90 65 90\n900 80 62 0\n900 80 65 0\n"
       "1000 E0 0 96\n1400 E0 0 64\n1600 B0 64 0\n",
       1600},
      {"gm_drums", "0 99 36 120\n250 99 42 100\n500 99 38 110\n750 99 42 100\n1000 99 49 120\n", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Wave w = ReadWave(Render(c.Name, c.List));
    EXPECT_EQ(w.Rate, 48000);
    EXPECT_EQ(w.Channels, 2);
    const double seconds = double(w.Count) / 2 / w.Rate;
    EXPECT_GT(seconds, c.LastMs / 1000);
    // A voice that never ended would show here as a tail of 30 s or more.
    EXPECT_LT(seconds, c.LastMs / 1000 + 30);
    EXPECT_GT(PeakOf(w, 0, 0.3), 0.01);                  // sounds from the start
    EXPECT_LT(PeakOf(w, seconds - 0.01, seconds), 1e-3);  // and ran until the last voice ended
  }
}

TEST_F(RenderNotes, AMidiFileRendersAsItsNoteList) {
  const auto mid = Dir / "scale.mid", out = Dir / "scale_midi.wav";
  test::WriteBytes(mid, ScaleMidi());
  test::TRun r = RunTool(Gm() + " " + mid.string() + " " + out.string());
  ASSERT_EQ(r.Exit, 0) << r.Output;
  Wave fromMidi = ReadWave(out);
  Wave fromList = ReadWave(Render("gm_scale", ScaleList()));
  ASSERT_EQ(fromMidi.Count, fromList.Count);
  // Both sources put the same messages at the same times, so the samples must agree exactly, with
  // no tolerance.
  EXPECT_TRUE(fromMidi.Samples == fromList.Samples);
}

TEST_F(RenderNotes, AStreamedInstrument) {
  // A 2 s one-shot that streams, played at its own pitch and a fifth below.
  const auto bank = test::WriteCollection(Dir, "streamed.dls", {{96000}}, {{0, 0, "Long", {{0, 0, 60}}}});
  Wave w = ReadWave(Render("streamed", "0 90 60 100\n500 90 53 100\n3000 80 60 0\n3000 80 53 0\n", bank.string()));
  const double seconds = double(w.Count) / 2 / w.Rate;
  EXPECT_GT(PeakOf(w, 1.0, 1.9), 0.05);  // past the head: from the stream
  // The first note is over at 2 s. Key 53 is 7 semitones lower and plays at about 0.67 of the
  // speed, so its 2 s of sound last about 3 s from 500 ms on; only that note carries the file past
  // 2.5 s.
  EXPECT_GT(seconds, 2.5);
}

// Samples beyond full scale are counted with the peak: none for a soft
// note, many for forty loud organ notes at full volume.
TEST_F(RenderNotes, ReportsTheSamplesItClipped) {
  auto clipped = [&](const std::string& name, const std::string& list) {
    const auto in = Dir / (name + ".txt"), out = Dir / (name + ".wav");
    WriteText(in, list);
    test::TRun r = RunTool(Gm() + " " + in.string() + " " + out.string());
    EXPECT_EQ(r.Exit, 0) << r.Output;
    // Both stay -1 when the report is absent or can't be read, and then the checks on the count
    // and the peak fail too.
    long long n = -1;
    double peak = -1;
    const size_t at = r.Output.find("clipped samples: ");
    EXPECT_NE(at, std::string::npos) << r.Output;
    if (at != std::string::npos) std::sscanf(r.Output.c_str() + at, "clipped samples: %lld (peak %lf", &n, &peak);
    return std::pair{n, peak};
  };
  const auto [none, softPeak] = clipped("soft", "0 90 60 40\n500 80 60 0\n");
  EXPECT_EQ(none, 0);
  EXPECT_GT(softPeak, 0.0);
  EXPECT_LT(softPeak, 1.0);
  std::string loud;
  // Channels 0 to 7 stay below the drum channel 9. Each plays five keys a fifth apart, 48 to 76.
  // The lines are not in time order, as every 1000 is followed by another 0, so the list has to be
  // sorted by time when read.
  for (int c = 0; c < 8; ++c) {
    char channel[64];
    std::snprintf(channel, sizeof channel, "0 C%X 16 0\n0 B%X 7 127\n", c, c);
    loud += channel;
    for (int k = 0; k < 5; ++k) {
      std::snprintf(channel, sizeof channel, "0 9%X %d 127\n1000 8%X %d 0\n", c, 48 + 7 * k, c, 48 + 7 * k);
      loud += channel;
    }
  }
  const auto [many, loudPeak] = clipped("loud", loud);
  EXPECT_GT(many, 1000);
  EXPECT_GT(loudPeak, 1.0);
}

TEST_F(RenderNotes, BadInputGetsAOneLineError) {
  const auto list = Dir / "bad.txt", out = Dir / "bad.wav";
  WriteText(list, "0 90 60 100\n10 90 200 100\n");
  test::TRun r = RunTool(Gm() + " " + list.string() + " " + out.string());
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Output, "render_notes: line 2: data bytes must be 0 to 127\n");
  // A refused list must leave no WAV file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(out));
  // The list is valid now, so the absent collection is the only cause left for the failure.
  WriteText(list, "0 90 60 100\n");
  r = RunTool((Dir / "none.dls").string() + " " + list.string() + " " + out.string());
  EXPECT_EQ(r.Exit, 1) << r.Output;
  // Missing arguments answer 2, apart from the 1 for input that can't be used.
  EXPECT_EQ(RunTool("").Exit, 2);
}

TEST(NoteList, ReadsMessagesAndRefusesWhatIsNot) {
  std::vector<TTimedMessage> m;
  std::string error;
  // One text covers a comment, an empty line, a CRLF ending, lower-case hex and a fractional time.
  // The 500 ms line comes first but must be last in the result.
  ASSERT_TRUE(ParseNoteList("# a comment\n\n500 80 60 0\r\n0 99 36 127\n250.5 e0 0 96\n", m, error)) << error;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].Ms, 0);
  // The status is in the low byte, then the two data bytes: 99 36 127 packs to 0x7F2499.
  EXPECT_EQ(m[0].Message, 0x99u | 36u << 8 | 127u << 16);
  EXPECT_EQ(m[1].Ms, 250.5);
  EXPECT_EQ(m[1].Message, 0xE0u | 96u << 16);
  EXPECT_EQ(m[2].Message, 0x80u | 60u << 8);
  // "nan" is listed because it compares false with both limits, so a plain test for too small or
  // too large would let it in. The last case shows that empty lines count in the line number.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"-1 90 60 100", "line 1: time must be 0 to 3600000 ms"},
      {"3600001 90 60 100", "line 1: time must be 0 to 3600000 ms"},
      {"nan 90 60 100", "line 1: time must be 0 to 3600000 ms"},
      {"0 F0 0 0", "line 1: status must be hex 80 to EF"},
      {"0 7F 0 0", "line 1: status must be hex 80 to EF"},
      {"0 90 60", "line 1: data bytes must be 0 to 127"},
      {"0 90 60 128", "line 1: data bytes must be 0 to 127"},
      {"\n0 90 60 100 5", "line 2: more than four fields"},
  };
  for (const auto& [text, message] : bad) {
    EXPECT_FALSE(ParseNoteList(text, m, error)) << text;
    EXPECT_EQ(error, message) << text;
    // Before the first bad text m still holds the three messages read above, so this also shows
    // that a refusal clears old results.
    EXPECT_TRUE(m.empty());
  }
}

TEST(NoteList, CorpusReadsOrIsRefusedWithoutHarm) {
  for (const test::TCorpusFile& f : test::CorpusFiles(std::filesystem::path(QUOR_TEST_DATA) / "notelist")) {
    const std::string& name = f.Name;
    const std::vector<uint8_t>& bytes = f.Bytes;
    SCOPED_TRACE(name);
    std::vector<TTimedMessage> m;
    std::string error;
    // The length is passed along, so zero bytes inside a file reach the reader and no terminator
    // is needed.
    const bool ok = ParseNoteList(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), m, error);
    if (f.MustAccept()) EXPECT_TRUE(ok) << error;
    if (f.MustRefuse()) EXPECT_FALSE(ok);
    // A file marked neither way may be read or refused, but a refusal has to say why.
    if (!ok) EXPECT_FALSE(error.empty());
    for (const TTimedMessage& x : m) EXPECT_LE(x.Ms, kMaxNoteListMs);
  }
}

}  // namespace
}  // namespace quor
