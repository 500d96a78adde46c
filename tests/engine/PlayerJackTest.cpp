// A song plays on a private JACK server: its MIDI part goes to a MIDI
// output group whose device is a port of the test's own client, its piano
// part to a sampler channel whose audio another client of the test's
// records, each with frame times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "PlayerJackFixture.h"
#include "audiofiles/WaveStreams.h"
#include "base/Folders.h"
#include "instruments/LoadedCollections.h"
#include "song/PartDataUnit.h"

namespace quor {
namespace {

using test::PlayerJack;
using test::TAudioRecorder;
using test::TMidiRecorder;
using test::kBeatTime;

constexpr int32_t kSongTicks = 4 * 3072;
constexpr jack_nframes_t kSongFrames = 16 * test::kBeatFrames;

// The sampler module with the General MIDI piano active under word 0.
struct TPianoModule {
  TPianoModule() {
    StartSamplerModule();
    gm = LoadCollection((GetProgramDir() / "gm.dls").string());
    uint32_t key = 0;
    active = gm && ActivateInstrument(gm, 0, key, true);
  }
  ~TPianoModule() { EndSamplerModule(); }
  TDLSClass* gm = nullptr;
  bool active = false;
};

std::vector<TMidiRecorder::TEvent> NoteOns(const std::vector<TMidiRecorder::TEvent>& events) {
  std::vector<TMidiRecorder::TEvent> on;
  for (const auto& e : events)
    if (test::IsNoteOn(e)) on.push_back(e);
  return on;
}
std::vector<TMidiRecorder::TEvent> NoteOffs(const std::vector<TMidiRecorder::TEvent>& events) {
  std::vector<TMidiRecorder::TEvent> off;
  for (const auto& e : events)
    if (test::IsNoteOff(e)) off.push_back(e);
  return off;
}

// The MIDI events as text, one a line: frame from the first note-on, then
// the bytes.
void WriteEventList(const std::string& path, const std::vector<TMidiRecorder::TEvent>& events) {
  std::ofstream list(path);
  const auto on = NoteOns(events);
  const jack_nframes_t origin = on.empty() ? 0 : on[0].Frame;
  for (const auto& e : events)
    list << int32_t(e.Frame - origin) << ' ' << int(e.Bytes[0]) << ' ' << int(e.Bytes[1]) << ' ' << int(e.Bytes[2])
         << '\n';
}

TEST_F(PlayerJack, ASongPlaysThroughAMidiOutputOnTime) {
  TMidiRecorder recorder;
  ASSERT_TRUE(recorder.Ok());
  {
    std::unique_ptr<TQuorPlayer> owned = OpenPlayer();
    TQuorPlayer& player = *owned;
    ASSERT_TRUE(player.Graph().Opened());
    const TGuid port = RecorderPort(player);
    ASSERT_FALSE(port.IsNull()) << "the test client's input is an output port";
    test::TGroupsDef def;
    def.AddGroup(port, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    player.BuildGraph(def, false);
    ASSERT_EQ(player.ChannelNodeKind(0), kNodeMidiOut);
    jack_client_t* ours = TJackClient::Acquire()->Handle();
    test::TCycleNode* clock = AddCycleNode(player, ours);

    // Four bars at 120 BPM, a quarter note on every beat.
    auto song = test::MakeSong<Museq_A>(4, 4, 4, 120);
    const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 0, "Beat")->Key;
    int32_t bar = 0;
    for (barheadtyp* b = song->Head; b; b = b->Next, ++bar)
      for (uint8_t beat = 0; beat < 4; ++beat) test::AddNote(b, part, beat, 1, 4, uint8_t(60 + bar * 4 + beat))->Velocity = 100;
    const int32_t starts[] = {0}, lengths[] = {kSongTicks};
    ASSERT_TRUE(PlaySong(player, *song, {part}, starts, lengths));
    bool ended = false;
    const auto ticks = test::PlayToEnd(player, dispatcher, ours, kSongFrames, ended);
    ASSERT_TRUE(ended);
    // The end of the song ends every note: all notes off on every channel,
    // after the song's last events.
    ASSERT_TRUE(test::WaitForAllNotesOff(recorder, 0));
    const auto events = recorder.Events();
    const auto on = NoteOns(events), off = NoteOffs(events);
    test::TTimingCheck check(*clock, player.Graph().BufferDuration(), recorder.Xruns());
    for (int k = 0; k < 16; ++k) {
      SCOPED_TRACE(k);
      check.ExpectArrival(on, 60 + k, k * kBeatTime, 0);
      check.ExpectArrival(off, 60 + k, (k + 1) * kBeatTime, 0);
    }
    ASSERT_FALSE(on.empty());
    for (size_t k = 1; k < on.size(); ++k) EXPECT_GT(on[k].Bytes[1], on[k - 1].Bytes[1]) << "in the song's order";
    test::ExpectTicksFollowTheClock(ticks, kSongTicks);

    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) WriteEventList(std::string(dir) + "/player-jack-midi.txt", events);

    // A stop in the middle ends the sounding note with its note-off.
    const size_t before = recorder.Events().size();
    jack_nframes_t asked = 0, done = 0;
    ASSERT_TRUE(PlayAndStopAfterANoteOn(player, recorder, before, starts, lengths, asked, done));
    test::TTimingCheck::ExpectStopEndedEveryNote(recorder, before);
    check.ExpectFewSlipped();
  }
}

// A sampler channel plays the General MIDI piano: every note's onset in
// the audio our outputs give lies within one period plus 5 ms of the start
// of the buffer that holds its time.
TEST_F(PlayerJack, ASamplerChannelPlaysThePianoOnTime) {
  TAudioRecorder recorder(40);
  ASSERT_TRUE(recorder.Ok());
  TPianoModule module;
  ASSERT_TRUE(module.active);
  {
    std::unique_ptr<TQuorPlayer> owned = OpenPlayer();
    TQuorPlayer& player = *owned;
    ASSERT_TRUE(player.Graph().Opened());
    jack_client_t* ours = TJackClient::Acquire()->Handle();
    ASSERT_TRUE(recorder.ConnectFrom(jack_get_client_name(ours)));
    test::TGroupsDef def;
    def.AddGroup(DefaultPortGuid(), {16});
    player.BuildGraph(def, false);
    ASSERT_EQ(player.ChannelNodeKind(16), kNodeSampler);
    test::TCycleNode* clock = AddCycleNode(player, ours);

    // Four bars at 120 BPM, a sixteenth on every beat, so each note has
    // faded well before the next one starts.
    auto song = test::MakeSong<Museq_A>(4, 4, 4, 120);
    const int32_t part = AddPart(*song->Parts, *song->Lines, kPartMidi, 16, "Piano")->Key;
    for (barheadtyp* b = song->Head; b; b = b->Next)
      for (uint8_t beat = 0; beat < 4; ++beat) test::AddNote(b, part, uint8_t(beat * 4), 1, 16, 60)->Velocity = 110;
    const int32_t starts[] = {0}, lengths[] = {kSongTicks};
    ASSERT_TRUE(PlaySong(player, *song, {part}, starts, lengths));
    bool ended = false;
    test::PlayToEnd(player, dispatcher, ours, kSongFrames, ended);
    ASSERT_TRUE(ended);
    jack_nframes_t last = 0;
    ASSERT_TRUE(clock->CycleOf(15 * kBeatTime, player.Graph().BufferDuration(), last));
    ASSERT_TRUE(recorder.WaitRecorded(last + test::kJackRate / 10)) << "the last note's onset is recorded";

    test::TTimingCheck check(*clock, player.Graph().BufferDuration(), recorder.Xruns());
    for (int k = 0; k < 16; ++k) {
      SCOPED_TRACE(k);
      check.ExpectOnset(recorder, k * kBeatTime);
    }
    check.ExpectFewSlipped();

    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
      const auto s = recorder.Samples();
      SaveFloatAsWave(std::string(dir) + "/player-jack-piano.wav", s.data(), test::kJackRate, 1, 32, int64_t(s.size()));
    }
  }
}

// The whole path at once: a song of two parts, a quarter on every beat of
// four bars at 120 BPM on a MIDI output group whose device is the test's
// MIDI client, and a sixteenth on every beat on a sampler channel playing
// the General MIDI piano, through a graph built from a definition with both
// groups. Each note-on leaves in its buffer's cycle, each piano onset lies
// within a period plus 5 ms of it, the position follows the clock, and a
// stop ends what sounds on both.
TEST_F(PlayerJack, ASongPlaysOnBothGroupsOnTime) {
  TMidiRecorder midi;
  ASSERT_TRUE(midi.Ok());
  TAudioRecorder audio(40);
  ASSERT_TRUE(audio.Ok());
  TPianoModule module;
  ASSERT_TRUE(module.active);
  {
    std::unique_ptr<TQuorPlayer> owned = OpenPlayer();
    TQuorPlayer& player = *owned;
    ASSERT_TRUE(player.Graph().Opened());
    jack_client_t* ours = TJackClient::Acquire()->Handle();
    ASSERT_TRUE(audio.ConnectFrom(jack_get_client_name(ours)));
    const TGuid port = RecorderPort(player);
    ASSERT_FALSE(port.IsNull()) << "the test client's input is an output port";
    test::TGroupsDef def;
    def.AddGroup(port, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    def.AddGroup(DefaultPortGuid(), {16});
    player.BuildGraph(def, false);
    ASSERT_EQ(player.ChannelNodeKind(0), kNodeMidiOut);
    ASSERT_EQ(player.ChannelNodeKind(16), kNodeSampler);
    test::TCycleNode* clock = AddCycleNode(player, ours);

    auto song = test::MakeSong<Museq_A>(4, 4, 4, 120);
    const int32_t beat = AddPart(*song->Parts, *song->Lines, kPartMidi, 0, "Beat")->Key;
    const int32_t piano = AddPart(*song->Parts, *song->Lines, kPartMidi, 16, "Piano")->Key;
    int32_t bar = 0;
    for (barheadtyp* b = song->Head; b; b = b->Next, ++bar)
      for (uint8_t q = 0; q < 4; ++q) {
        test::AddNote(b, beat, q, 1, 4, uint8_t(60 + bar * 4 + q))->Velocity = 100;
        test::AddNote(b, piano, uint8_t(q * 4), 1, 16, 60)->Velocity = 110;
      }
    const int32_t starts[] = {0}, lengths[] = {kSongTicks};
    ASSERT_TRUE(PlaySong(player, *song, {beat, piano}, starts, lengths));
    bool ended = false;
    const auto ticks = test::PlayToEnd(player, dispatcher, ours, kSongFrames, ended);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(test::WaitForAllNotesOff(midi, 0));
    jack_nframes_t last = 0;
    ASSERT_TRUE(clock->CycleOf(15 * kBeatTime, player.Graph().BufferDuration(), last));
    ASSERT_TRUE(audio.WaitRecorded(last + test::kJackRate / 10)) << "the last note's onset is recorded";

    const auto events = midi.Events();
    const auto on = NoteOns(events), off = NoteOffs(events);
    test::TTimingCheck check(*clock, player.Graph().BufferDuration(), midi.Xruns());
    for (int k = 0; k < 16; ++k) {
      SCOPED_TRACE(k);
      check.ExpectArrival(on, 60 + k, k * kBeatTime, 0);
      check.ExpectArrival(off, 60 + k, (k + 1) * kBeatTime, 0);
      check.ExpectOnset(audio, k * kBeatTime);
    }
    // Only the MIDI part reaches the port (the piano's 60s would break the
    // rising order).
    ASSERT_FALSE(on.empty());
    EXPECT_LE(on.size(), 16u);
    for (size_t k = 1; k < on.size(); ++k) EXPECT_GT(on[k].Bytes[1], on[k - 1].Bytes[1]) << "in the song's order";
    test::ExpectTicksFollowTheClock(ticks, kSongTicks);

    // A stop while both parts sound: the MIDI note ends with its note-off
    // and the piano falls silent.
    const size_t before = midi.Events().size();
    jack_nframes_t asked = 0, stopped = 0;
    ASSERT_TRUE(PlayAndStopAfterANoteOn(player, midi, before, starts, lengths, asked, stopped,
                                        std::chrono::milliseconds(40)));
    test::TTimingCheck::ExpectStopEndedEveryNote(midi, before);
    check.ExpectFewSlipped();
    // The piano's note starts with the MIDI note-on the stop waited for, but
    // its sound reaches the recorder a period or two after the MIDI does:
    // it is heard from that note-on to just after the cycle the stop's all
    // notes off left in. The recorders stamp what they get with their
    // cycle's frames; the frames the stop was asked and done at are the
    // server's estimate of the time, which a loaded server's cycles can be
    // hundreds of milliseconds away from.
    const auto replayed = midi.Events();
    jack_nframes_t beatStart = asked - test::kJackRate / 40, stopCycle = stopped;
    for (size_t i = before; i < replayed.size(); ++i)
      if (test::IsNoteOn(replayed[i])) {
        beatStart = replayed[i].Frame;
        break;
      }
    for (size_t i = before; i < replayed.size(); ++i)
      if (test::IsAllNotesOff(replayed[i])) {
        stopCycle = replayed[i].Frame;
        break;
      }
    ASSERT_TRUE(audio.WaitRecorded(stopCycle + test::kJackRate)) << "a second after the stop is recorded";
    const float sounding = audio.Peak(beatStart, stopCycle + test::kJackRate / 20);
    const float after = audio.Peak(stopCycle + test::kJackRate * 8 / 10, stopCycle + test::kJackRate);
    EXPECT_GT(sounding, 0.02f) << "the piano sounded in the beat the player stopped in";
    EXPECT_LT(after, sounding / 100) << "the piano fell silent";

    if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS")) {
      WriteEventList(std::string(dir) + "/player-jack-song.txt", midi.Events());
      const auto s = audio.Samples();
      SaveFloatAsWave(std::string(dir) + "/player-jack-song.wav", s.data(), test::kJackRate, 1, 32, int64_t(s.size()));
    }
  }
}

}  // namespace
}  // namespace quor
