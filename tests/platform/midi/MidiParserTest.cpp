// The byte stream of MIDI input, as every backend delivers it: running
// status, real-time bytes, system common messages, SysEx pieces; and the
// ALSA sequencer's events turned into that stream (no sequencer device needed).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/midi/AlsaSeqMidi.h"
#include "platform/midi/MidiParser.h"
#include "support/Corpus.h"

using namespace quor;

namespace {

// What the parser handed over, as text: "90 3C 64" for a short message,
// "sx:N" for a SysEx piece of N bytes.
struct TRecorder : IMidiInputSink {
  std::vector<std::string> got;
  std::vector<std::vector<uint8_t>> pieces;
  // The status sits in the lowest byte and the data bytes above it, so 0x643C90 reads "90 3C 64".
  void MidiShort(uint32_t m) override {
    char buf[16];
    const int n = MidiShortLength(uint8_t(m));
    if (n == 1) std::snprintf(buf, sizeof buf, "%02X", m & 0xFF);
    else if (n == 2) std::snprintf(buf, sizeof buf, "%02X %02X", m & 0xFF, (m >> 8) & 0xFF);
    else std::snprintf(buf, sizeof buf, "%02X %02X %02X", m & 0xFF, (m >> 8) & 0xFF, (m >> 16) & 0xFF);
    EXPECT_EQ(m >> 24, 0u);
    // A two-byte message must be zero from bit 16 up and a one-byte message from bit 8 up.
    if (n < 3) EXPECT_EQ(m >> (8 * n), 0u) << "bytes beyond the message are zero";
    got.push_back(buf);
  }
  void MidiSysexPiece(const uint8_t* bytes, int32_t count) override {
    EXPECT_LE(count, kSysexPieceBytes);
    got.push_back("sx:" + std::to_string(count));
    pieces.emplace_back(bytes, bytes + count);
  }
};

// Needs a total of at least 2: with 1 the end byte would overwrite the start byte, and with 0
// there is no front. The filler is below 0x80, so it counts as data and never as a status.
std::vector<uint8_t> Sysex(size_t total) {
  std::vector<uint8_t> s(total, 0x11);
  s.front() = 0xF0;
  s.back() = 0xF7;
  return s;
}

}  // namespace

TEST(MidiParser, TurnsTheByteStreamIntoMessages) {
  struct TCase {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> expected;
  };
  // Expected entries stand in order of delivery. In the first row 62 and 90 reuse status 90 and
  // give "90 3E 5A". A real-time byte goes out at once, so FA comes before the note or SysEx
  // around it and does not disturb either. After F2 or a SysEx the running status is gone, and
  // loose data bytes are dropped. A SysEx cut short is still handed over, without an F7: F0 01 02
  // gives "sx:3".
  const TCase cases[] = {
      {"note on, then running status", {0x90, 60, 100, 62, 90}, {"90 3C 64", "90 3E 5A"}},
      {"program change takes one data byte", {0xC3, 5, 7}, {"C3 05", "C3 07"}},
      {"clock and active sensing dropped, start kept", {0xF8, 0xFE, 0xFA, 0xFC}, {"FA", "FC"}},
      {"real time inside a note keeps it whole", {0x90, 60, 0xF8, 0xFA, 100}, {"FA", "90 3C 64"}},
      {"song position, then no running status", {0xF2, 1, 2, 3}, {"F2 01 02"}},
      {"song select and tune request", {0xF3, 9, 0xF6}, {"F3 09", "F6"}},
      {"data without a status is ignored", {5, 6, 0xB0, 7, 100}, {"B0 07 64"}},
      {"a new status drops an unfinished message", {0x90, 60, 0xB0, 64, 127}, {"B0 40 7F"}},
      {"a stray end of SysEx is ignored", {0xF7, 0x80, 1, 2}, {"80 01 02"}},
      {"SysEx cut short by a status byte", {0xF0, 1, 2, 0x90, 1, 2}, {"sx:3", "90 01 02"}},
      {"SysEx ends running status", {0x90, 1, 2, 0xF0, 7, 0xF7, 3, 4}, {"90 01 02", "sx:3"}},
      {"real time inside SysEx", {0xF0, 1, 0xFA, 2, 0xF7}, {"FA", "sx:4"}},
  };
  for (const TCase& c : cases) {
    TRecorder r;
    TMidiByteParser p(r);
    p.Feed(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.got, c.expected) << c.what;
  }
}

TEST(MidiParser, CutsSysexIntoPiecesOf128Bytes) {
  struct TCase {
    size_t total;
    std::vector<std::string> expected;
  };
  const TCase cases[] = {
      {300, {"sx:128", "sx:128", "sx:44"}},
      {128, {"sx:128"}},
      {129, {"sx:128", "sx:1"}},
      {2, {"sx:2"}},
  };
  for (const TCase& c : cases) {
    TRecorder r;
    TMidiByteParser p(r);
    const auto s = Sysex(c.total);
    // Split across several feeds, as sequencer events split long SysEx.
    p.Feed(s.data(), s.size() / 3);
    // For 300 bytes the feeds are 100 and 200, so the first piece takes 28 bytes from the second
    // feed. For 2 bytes the first feed is empty and must change nothing.
    p.Feed(s.data() + s.size() / 3, s.size() - s.size() / 3);
    EXPECT_EQ(r.got, c.expected) << c.total;
    std::vector<uint8_t> joined;
    for (auto& piece : r.pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    // The sizes alone would not show bytes lost, repeated or out of order.
    EXPECT_EQ(joined, s);
  }
}

TEST(MidiParser, SurvivesTheCorpus) {
  for (const auto& f : test::CorpusFiles(std::string(QUOR_TEST_DATA) + "/midibytes")) {
    TRecorder r;
    TMidiByteParser p(r);
    p.Feed(f.Bytes.data(), f.Bytes.size());
    // Each entry uses up at least one input byte of its own, so there can never be more entries
    // than bytes. The recorder's own checks run on this input too.
    EXPECT_LE(r.got.size(), f.Bytes.size()) << f.Name;
  }
}

TEST(AlsaSeqEvents, BecomeTheSameByteStream) {
  snd_midi_event_t* decoder = nullptr;
  ASSERT_EQ(snd_midi_event_new(16, &decoder), 0);
  // Makes the decoder write the status byte every time instead of leaving out a repeated one, so
  // an event decodes the same whatever came before it.
  snd_midi_event_no_status(decoder, 1);
  TRecorder r;
  TMidiByteParser p(r);
  auto feed = [&](snd_seq_event_t ev) { FeedAlsaSeqEvent(ev, decoder, p); };
  snd_seq_event_t ev;

  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_noteon(&ev, 0, 60, 100);
  feed(ev);
  snd_seq_ev_set_noteon(&ev, 0, 62, 90);  // would go out in running status
  feed(ev);
  snd_seq_ev_clear(&ev);
  // Clock and active sensing leave no entry in the expected list; only the start that follows
  // does, as FA.
  ev.type = SND_SEQ_EVENT_CLOCK;
  feed(ev);
  ev.type = SND_SEQ_EVENT_SENSING;
  feed(ev);
  ev.type = SND_SEQ_EVENT_START;
  feed(ev);
  snd_seq_ev_clear(&ev);
  // The sequencer's bend is signed around 0, while MIDI's centre is 8192, or 0x2000. Split into
  // 7-bit halves, low first, that is 00 40.
  snd_seq_ev_set_pitchbend(&ev, 1, 0);
  feed(ev);
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_controller(&ev, 2, 64, 127);
  feed(ev);
  // A 300-byte SysEx that the sequencer delivers as two events.
  const auto s = Sysex(300);
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_sysex(&ev, 200, const_cast<uint8_t*>(s.data()));
  feed(ev);
  // The first event fills one piece of 128 and leaves 72 bytes waiting. This one adds 56 to
  // complete the second piece, and its last 44 form the third.
  snd_seq_ev_set_sysex(&ev, 100, const_cast<uint8_t*>(s.data() + 200));
  feed(ev);
  snd_midi_event_free(decoder);

  const std::vector<std::string> expected = {"90 3C 64", "90 3E 5A", "FA",     "E1 00 40",
                                             "B2 40 7F", "sx:128",   "sx:128", "sx:44"};
  EXPECT_EQ(r.got, expected);
}

TEST(AlsaSeqDevices, OpenSendAndReceiveThroughTheSequencer) {
  if (access("/dev/snd/seq", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq is missing: the snd-seq module is not loaded)";
  TAlsaSeqBackend backend;
  // The kernel's "Midi Through" client echoes what it is sent.
  const std::string through = "Midi Through:Midi Through Port-0";
  auto outs = backend.OutputNames();
  if (std::find(outs.begin(), outs.end(), through) == outs.end()) GTEST_SKIP() << "no " << through;
  TRecorder r;
  std::string error;
  // The input is opened before anything is sent, so the echo finds a listener.
  auto in = backend.OpenInput(through, r, error);
  ASSERT_TRUE(in) << error;
  auto out = backend.OpenOutput(through, error);
  ASSERT_TRUE(out) << error;
  out->SendShort(0x643C90);
  const auto s = Sysex(300);
  out->SendLong(s.data(), static_cast<int32_t>(s.size()));
  // Waits at most 200 * 10 ms, about 2 seconds, for the note and three SysEx pieces. If they do
  // not come, the comparison below fails.
  for (int i = 0; i < 200 && r.got.size() < 4; ++i) usleep(10000);
  in.reset();
  const std::vector<std::string> expected = {"90 3C 64", "sx:128", "sx:128", "sx:44"};
  EXPECT_EQ(r.got, expected);
}
