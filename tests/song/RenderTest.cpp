// Rendering windows for the player: the exact sender calls for meters,
// metronome clicks, notes, ties, tremolos, bar events and ramps, audio
// clips with restarts, and every line's initial state.
#include <gtest/gtest.h>

#include "RecordingPlayer.h"
#include "SongFixture.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/WaveCollection.h"

namespace quor::test {
namespace {

using Calls = std::vector<std::string>;

// Every call the fixture's part sends carries this line as its first number.
constexpr int32_t kLine = 3;
constexpr int32_t kBar = 3072;  // a 4/4 bar in ticks

// Gives each test a fresh six-bar 4/4 song with one MIDI part and records what a RenderRange call
// sends. Expected strings list a call's arguments in order. In Channel the fourth number is the
// message kind, the MIDI status nibble less 8: 0 note off, 1 note on, 2 key pressure, 3
// controller, 5 channel pressure, 6 pitch bend.
class RenderTest : public ::testing::Test {
 protected:
  RenderTest() {
    song = MakeSong(6);
    part = AddPart(*song->Parts, *song->Lines, kPartMidi, kLine, "Piano")->Key;
  }
  // The recording is cleared first, so a check sees the calls of this window alone. The window
  // runs from start up to, but not including, end. The offset is added to the times sent, except
  // in Meter, which carries the plain tick and the offset side by side.
  void Render(int64_t start, int64_t end, int32_t restart = 0, int64_t offset = 0) {
    player.Clear();
    song->RenderRange(restart, &player, start, end, offset, 1);
  }
  barheadtyp* Bar(int32_t i) { return song->BarByIndex(i); }
  // The event belongs to the fixture's part. InsertBarEvent leaves the cursor on the event it
  // inserted, which is how the caller gets a pointer to it.
  TBarEventRec* AddEvent(int32_t bar, uint8_t type, int32_t param, int32_t value, uint8_t shape, int32_t tick) {
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(Bar(bar), cursor, NewBarEvent(type, param, part, value, shape, tick, 0));
    return cursor;
  }
  // A tie from the last note of one bar to the first of the next.
  static void Tie(TNoteRec* a, TNoteRec* b) {
    a->TieNext = b;
    b->TiePrev = a;
  }

  TFakeShell shell;
  TFakeMixer mixer;
  TRecordingPlayer player;
  // Declared after the fakes and the player, so it is destroyed before them.
  std::unique_ptr<Museq_A> song;
  int32_t part = 0;
};

TEST_F(RenderTest, MeterIsSentAtBarStartsCrossingsAndRestarts) {
  Bar(1)->Numerator = 3;
  // The numerator was written straight into the bar, so the change is marked before the timing
  // pass runs.
  song->BarsChanged.Mark();
  song->RecalcTiming();
  struct Case {
    int64_t start, end;
    int32_t restart;
    Calls meters;
  } cases[] = {
      {0, 100, 0, {"Meter(0,500,4,4)"}},
      {100, 200, 0, {}},
      {3000, 3100, 0, {"Meter(3072,500,3,4)"}},
      {3000, 3100, 2, {"Meter(0,500,4,4)", "Meter(3072,500,3,4)"}},
      {100, 200, 2, {"Meter(0,500,4,4)"}},
      {kBar, kBar + 10, 0, {"Meter(3072,500,3,4)"}},
  };
  // With a restart the meter in force is sent even when the window starts inside a bar: 3000 to
  // 3100 gives the 4/4 of tick 0 and then the 3/4 of the bar line at 3072. Without it, only the
  // bar line counts.
  for (const Case& c : cases) {
    Render(c.start, c.end, c.restart, 500);
    EXPECT_EQ(player.Only("Meter"), c.meters) << c.start << " " << c.restart;
  }
}

TEST_F(RenderTest, MetronomeClicksBeatsInsideTheWindowOnly) {
  shell.Metronome = true;
  shell.Settings.InternVolume = 9;
  Render(0, 768);
  EXPECT_EQ(player.Only("Click"), (Calls{"Click(1,9,0,1)"}));
  // The beat at the window end belongs to the next window.
  Render(768, 1536, 0, 100);
  // The beat at 768 plus the offset of 100 gives 868; the leading 0 marks a beat that is not a
  // downbeat.
  EXPECT_EQ(player.Only("Click"), (Calls{"Click(0,9,868,1)"}));
  Render(1, 768);
  EXPECT_TRUE(player.Only("Click").empty());
  // Beats past the start bar keep its beat length; the next downbeat is accented.
  Render(2304, kBar + 1);
  EXPECT_EQ(player.Only("Click"), (Calls{"Click(0,9,2304,1)", "Click(1,9,3072,1)"}));

  shell.Settings = TMetronomeSettings{false, true, 76, 127, 77, 100, 9, 48, 100};
  Render(kBar, kBar + 800);
  // The window ends at 3872, yet the note off at 3840 + 48 = 3888 is sent: a note off goes out
  // together with its note on and is not left to the next window.
  EXPECT_EQ(player.Only("Channel"), (Calls{"Channel(9,1,3072,1,76,127)", "Channel(9,1,3120,0,76,0)",
                                           "Channel(9,1,3840,1,77,100)", "Channel(9,1,3888,0,77,0)"}));
  shell.Metronome = false;
  Render(0, kBar);
  EXPECT_TRUE(player.Notes().empty());
}

TEST_F(RenderTest, NotesTiesAndEarlyStarts) {
  TNoteRec* n = AddNote(Bar(0), part, 1, 1, 4, 60);
  n->Velocity = 90;
  // Tied over the bar line: 2304 to the end of the sixteenth in bar 2.
  TNoteRec* a = AddNote(Bar(1), part, 3, 1, 4, 62);
  TNoteRec* b = AddNote(Bar(2), part, 0, 1, 16, 62);
  // The second piece keeps its own velocity, but the tied tone sounds with the 80 of the first.
  a->Velocity = 80;
  Tie(a, b);
  // Pulled 100 ticks before the bar line of bar 4.
  TNoteRec* early = AddNote(Bar(4), part, 0, 1, 4, 64);
  // Only the start moves: 12288 - 100 = 12188, while the end stays at 12288 + 768 = 13056.
  early->StartOffset = -100;
  early->Velocity = 70;

  struct Case {
    int64_t start, end;
    Calls notes;
  } cases[] = {
      {0, kBar, {"Channel(3,1,768,1,60,90)", "Channel(3,1,1536,0,60,0)"}},
      {kBar, 2 * kBar, {"Channel(3,1,5376,1,62,80)", "Channel(3,1,6336,0,62,0)"}},
      {2 * kBar, 3 * kBar, {}},
      {4 * kBar - 200, 4 * kBar - 50, {"Channel(3,1,12188,1,64,70)", "Channel(3,1,13056,0,64,0)"}},
      {4 * kBar - 50, 4 * kBar + 50, {}},
  };
  // Bar 2 expects nothing, because the tone tied into it was struck, and its note off sent, in the
  // window of bar 1. The early note goes out in a window that lies wholly in bar 3, so rendering
  // has to look into the following bar; the window around its written start must not strike it
  // again.
  for (const Case& c : cases) {
    Render(c.start, c.end);
    EXPECT_EQ(player.Notes(), c.notes) << c.start;
  }
  // A restart in the middle of a note does not strike it again.
  Render(1000, 1200, 2);
  EXPECT_TRUE(player.Notes().empty());
}

TEST_F(RenderTest, TremoloStrokes) {
  struct Case {
    const char* name;
    uint8_t len, den, value;
    bool dotted;
    int division;
    Calls notes;
  } cases[] = {
      {"dotted quarter, eighth strokes", 3, 8, 4, true, 1,
       {"Channel(3,1,0,1,60,100)", "Channel(3,1,384,0,60,0)", "Channel(3,1,384,1,60,100)",
        "Channel(3,1,768,0,60,0)", "Channel(3,1,768,1,60,100)", "Channel(3,1,1152,0,60,0)"}},
      {"no note value", 1, 4, 0, false, 1, {"Channel(3,1,0,1,60,100)", "Channel(3,1,768,0,60,0)"}},
      {"division coarser than the note", 1, 16, 16, false, 1,
       {"Channel(3,1,0,1,60,100)", "Channel(3,1,192,0,60,0)"}},
  };
  // Each case needs its own song, since only one note may sound. The dotted quarter lasts 3/8, or
  // 1152 ticks, and splits into three strokes of 384. A sixteenth of 192 ticks is shorter than
  // such a stroke and is struck once, for its own length.
  for (const Case& c : cases) {
    auto s = MakeSong(2);
    AddPart(*s->Parts, *s->Lines, kPartMidi, kLine, "P");
    TNoteRec* n = AddNote(s->Head, 0, 0, c.len, c.den, 60);
    n->Velocity = 100;
    n->NoteValue = c.value;
    SetNoteDotted(*n, c.dotted);
    SetNoteTremolo(*n, c.division, false, 0);
    player.Clear();
    s->RenderRange(0, &player, 0, kBar, 0, 1);
    EXPECT_EQ(player.Notes(), c.notes) << c.name;
  }
}

TEST_F(RenderTest, TwoNoteTremolo) {
  TNoteRec* n = AddNote(Bar(0), part, 0, 1, 4, 60);
  n->NoteValue = 4;
  n->Velocity = 100;
  // The 4 is the interval to the partner: 60 + 4 = 64, the pitch of the next note.
  SetNoteTremolo(*n, 1, true, 4);
  TNoteRec* partner = AddNote(Bar(0), part, 1, 1, 4, 64);
  partner->Velocity = 50;
  Render(0, kBar);
  // The two pitches alternate every 192 ticks inside the first note's 768, all at its velocity of
  // 100. The partner's own strike at 768 is dropped, since the tremolo has already played it.
  EXPECT_EQ(player.Notes(),
            (Calls{"Channel(3,1,0,1,60,100)", "Channel(3,1,192,0,60,0)", "Channel(3,1,192,1,64,100)",
                   "Channel(3,1,384,0,64,0)", "Channel(3,1,384,1,60,100)", "Channel(3,1,576,0,60,0)",
                   "Channel(3,1,576,1,64,100)", "Channel(3,1,768,0,64,0)"}));

  // Without strokes both notes play as written.
  n->NoteValue = 64;
  Render(0, kBar, 2);
  EXPECT_EQ(player.Notes(), (Calls{"Channel(3,1,0,1,60,100)", "Channel(3,1,768,0,60,0)",
                                   "Channel(3,1,768,1,64,50)", "Channel(3,1,1536,0,64,0)"}));

  // Without its partner the tremolo sends nothing.
  n->NoteValue = 4;
  // The tremolo looks for 60 + 4 = 64, so a note at 65 is no partner and plays as an ordinary note
  // at its own velocity.
  partner->Pitch = 65;
  Render(0, kBar, 2);
  EXPECT_EQ(player.Notes(), (Calls{"Channel(3,1,768,1,65,50)", "Channel(3,1,1536,0,65,0)"}));
}

// Shape 1 holds a value until the next event, so a plain controller message is enough; shape 0
// glides to the next event of the same controller and is sent as a ramp.
TEST_F(RenderTest, ControllerPairsByShape) {
  AddEvent(0, kEvController, 7, 100, 1, 0);
  AddEvent(0, kEvController, 7, 50, 1, 768);
  Render(0, kBar, 0, 10);
  EXPECT_EQ(player.Only("Channel"), (Calls{"Channel(3,1,10,3,7,100)", "Channel(3,1,778,3,7,50)"}));
  EXPECT_TRUE(player.Only("Ramp").empty());

  for (TBarEventRec* e : ListOf(Bar(0)->Events)) e->Shape = 0;
  AddEvent(1, kEvController, 7, 80, 0, 0);
  Render(0, 2 * kBar, 0, 10);
  // Each ramp ends at the tick and value where the next begins. The event in bar 1 has no
  // successor to glide to, so it goes out as a plain message at 3072 + 10 = 3082.
  EXPECT_EQ(player.Calls, (Calls{"Meter(3072,10,4,4)", "Ramp(3,1,10,778,100,50,0,7,1)",
                                 "Ramp(3,1,778,3082,50,80,0,7,1)", "Channel(3,1,3082,3,7,80)"}));
}

TEST_F(RenderTest, EventKinds) {
  auto sysex = AddEvent(0, kEvSysex, 0, 0, 1, 10);
  const uint8_t bytes[] = {0xF0, 0x43, 0x10, 0xF7};
  SetBarEventData(*sysex, bytes, 4);
  // Pitch bend is split into two 7-bit halves, low half first: 8197 = 64 * 128 + 5 is sent as 5,
  // 64.
  AddEvent(0, kEvPitchBend, 0, 8192 + 5, 1, 20);
  AddEvent(0, kEvChannelPressure, 0, 33, 1, 30);
  AddEvent(0, kEvPolyPressure, 61, 44, 1, 40);
  AddEvent(0, kEvPartParam, 3, 10, 1, 50);
  // The low byte is the drum key and stays in the NRPN number: 7206 is 28 * 256 + 38.
  AddEvent(0, kEvDrumParam, (2 << 8) | 38, 5, 1, 60);
  AddEvent(0, kEvPartParam, 9, 10, 1, 65);  // no such part parameter
  AddEvent(0, kEvAutomation, 0x205, 1000, 1, 70);
  TBarEventRec* program = AddEvent(0, kEvProgram, 0, 0, 1, 80);
  // The word passes through whole, high bit included: 8388608 + 513 = 8389121. The 7 in Value[4]
  // follows as a separate number.
  SetBarEventValue(*program, 0x000201 | (1 << 23));
  program->Value[4] = 7;
  TBarEventRec* cursor = nullptr;
  // Neither this tempo event nor the event of the unknown part leaves a call in the expected list.
  InsertBarEvent(Bar(0), cursor, NewTempoEvent(120, 90, 0));
  InsertBarEvent(Bar(0), cursor, NewBarEvent(kEvController, 1, part + 5, 1, 1, 95, 0));  // unknown part
  AddEvent(0, kEvPartParam, 4, 10, 0, 100);
  AddEvent(0, kEvPartParam, 4, 20, 1, 200);
  Render(0, 100);
  // Parameter values are scaled by 128, so 10 becomes 1280. The automation event, having nothing
  // to glide to, becomes a ramp of one tick with equal ends. The event at tick 100 is left to the
  // next window.
  EXPECT_EQ(player.Calls, (Calls{"Meter(0,0,4,4)", "Sysex(3,1,10,4,67)", "Channel(3,1,20,6,5,64)",
                                 "Channel(3,1,30,5,33,0)", "Channel(3,1,40,2,61,44)", "Nrpn(3,1,50,288,1280)",
                                 "Nrpn(3,1,60,7206,640)", "Ramp(3,1,70,71,1000,1000,1,517,6)",
                                 "Program(3,1,80,8389121,7)"}));
  // Parameter ramps carry 14-bit values at both ends.
  Render(100, 200);
  // The event at 200 lies outside this window but still supplies the ramp's end, 20 * 128 = 2560.
  EXPECT_EQ(player.Only("Ramp"), (Calls{"Ramp(3,1,100,200,1280,2560,0,289,5)"}));
}

TEST_F(RenderTest, RestartSendsInitialStateAndControllersInForce) {
  AddEvent(0, kEvController, 10, 20, 1, 0);
  AddEvent(1, kEvController, 11, 90, 0, 0);
  AddEvent(3, kEvController, 11, 30, 1, 0);
  song->RebuildControlInstances(part);
  Render(2 * kBar, 2 * kBar + 100, 2, 1000);
  TInitialInstrument* inst = song->Lines->InitialBand.FindInstrument(kLine);
  ASSERT_TRUE(inst);
  const std::string program = "Program(3,1,0," + std::to_string(inst->ProgramWord) + ",-1)";
  // The initial state goes out at time 0, without the offset. Controllers set earlier keep their
  // own ticks: 0 + 1000 for the held one, and for the ramp under way its full span, 3072 + 1000 to
  // 9216 + 1000, not just the part from the window on.
  EXPECT_EQ(player.Calls, (Calls{"Channel(3,1,0,3,64,0)", "Channel(3,1,0,6,0,64)", program, "Rpn(3,1,0,0,256)",
                                 "Channel(3,1,0,3,7,100)", "Channel(3,1,1000,3,10,20)",
                                 "Ramp(3,1,4072,10216,90,30,0,11,1)", "Meter(6144,1000,4,4)"}));
}

TEST_F(RenderTest, InitialStateOrder) {
  mixer.Sysex = {{{0xF0, 0x41, 0xF7}, 4}, {{0xF0, 0x42, 0x01, 0xF7}, 5}};
  // Listed out of order on purpose: the calls are expected in ascending order, 2 before 6.
  mixer.Muted = {6, 2};
  TInitialInstrument* inst = song->Lines->InitialBand.FindInstrument(kLine);
  inst->ProgramWord = 0x00010205;
  inst->InstrumentKey = 12;
  inst->BendRange = 12;
  inst->Transpose = -2;
  song->Lines->InitialValues.SetValue(kLine, kIniCatController, 10, 64);
  song->SendInitialState(&player, 7, true);
  // The second sysex is timed one tick after the first. The bend range travels as semitones times
  // 128, so 12 gives 1536, and the controllers come last.
  EXPECT_EQ(player.Calls, (Calls{"Sysex(4,7,0,3,65)", "Sysex(5,7,1,4,66)", "MixerVolume(2,0,0,0)",
                                 "MixerVolume(6,0,0,0)", "Channel(3,7,0,3,64,0)", "Channel(3,7,0,6,0,64)",
                                 "Program(3,7,0,66053,12)", "Rpn(3,7,0,0,1536)", "Transpose(3,7,0,-2)",
                                 "Channel(3,7,0,3,7,100)", "Channel(3,7,0,3,10,64)"}));
  player.Clear();
  song->SendInitialState(&player, 7, false);
  EXPECT_TRUE(player.Only("Sysex").empty());
  player.Clear();
  song->SendInitialSysex(&player, 2);
  EXPECT_EQ(player.Calls, (Calls{"Sysex(4,2,0,3,65)", "Sysex(5,2,1,4,66)"}));
}

class RenderClipsTest : public RenderTest {
 protected:
  RenderClipsTest() {
    audio = AddPart(*song->Parts, *song->Lines, kPartAudio, 20, "Audio")->Key;
    wave = AddWave(1, 2, 44100);
  }
  int32_t AddWave(int32_t key, uint16_t channels, uint32_t rate) {
    auto w = std::make_unique<TAudioWave>(key);
    w->Format.nChannels = channels;
    w->Format.nSamplesPerSec = rate;
    w->FileName = "take.wav";
    song->Waves->Add(w);
    return key;
  }
  // A clip of a region lasting bars bars from tick 0 of the bar.
  TNoteRec* AddClip(int32_t bar, int32_t bars, int32_t waveKey, uint8_t tag) {
    // The time of bar 1 is the length of bar 0, so the product is right only while all bars last
    // equally long. The region, not the whole note written below, decides how long the clip plays.
    const int32_t id = song->Regions->AddRegion(waveKey, "r", 0, 0, bars * song->BarTickToTime(1, 0));
    TNoteRec* n = AddNote(Bar(bar), audio, 0, 1, 1, tag);
    n->RegionId = id;
    return n;
  }
  int32_t audio = 0;
  int32_t wave = 0;
};

TEST_F(RenderClipsTest, ClipStartsRestartsAndCrossfades) {
  AddClip(0, 2, wave, 1);
  Render(0, 100);
  EXPECT_EQ(player.Only("Audio"), (Calls{"Audio(20,1,0,1,1,0,0,-1)"}));
  // A restart inside the clip starts it at the window start, frames in.
  Render(kBar, kBar + 100, 2);
  // One bar lasts 2.4 seconds here, and 2.4 * 44100 = 105840 frames are skipped.
  EXPECT_EQ(player.Only("Audio"), (Calls{"Audio(20,1,3072,1,1,105840,0,-1)"}));
  Render(kBar + 100, kBar + 200);
  EXPECT_TRUE(player.Only("Audio").empty());
  // Ending inside the restart window: not started.
  Render(2 * kBar - 50, 2 * kBar + 50, 2);
  EXPECT_TRUE(player.Only("Audio").empty());

  // A clip of the same format starting where this one ends is its crossfade.
  AddClip(2, 1, wave, 2);
  Render(0, 100);
  EXPECT_EQ(player.Only("Audio"), (Calls{"Audio(20,1,0,1,1,0,2,2)"}));
  AddWave(2, 1, 44100);
  AddClip(3, 1, 2, 3);
  Render(2 * kBar, 2 * kBar + 100);
  // Wave 2 is mono and this clip's wave is stereo, so the crossfade number stays 0, while the last
  // number still names the clip that follows.
  EXPECT_EQ(player.Only("Audio"), (Calls{"Audio(20,1,6144,2,2,0,0,3)"}));
  // A clip whose wave is gone is skipped.
  song->Waves->DeleteWave(2);
  Render(3 * kBar, 3 * kBar + 100);
  EXPECT_TRUE(player.Only("Audio").empty());
}

TEST_F(RenderClipsTest, AudioRegionEnumerator) {
  TAudioWave* w = song->Waves->WaveByKey(wave);
  w->Format.nBlockAlign = 4;
  w->DataOffset = 44;
  // Region times count 100 ns units: a start of one second skips 44100 frames of 4 bytes after the
  // 44 bytes of DataOffset, and half a second gives 22050 frames.
  song->Regions->AddRegion(wave, "a", 10000000, 0, 5000000);
  song->Regions->AddRegion(99, "gone", 0, 0, 5000000);
  TAudioRegionEnumerator regionAt;
  song->GetAudioRegionEnumerator(regionAt);
  std::string file;
  int64_t offset = -1, frames = -1;
  TPcmWaveFormat format;
  int32_t id = 0;
  ASSERT_TRUE(regionAt(0, file, offset, frames, format, id));
  EXPECT_EQ(file, "take.wav");
  EXPECT_EQ(offset, 44 + 44100 * 4);
  EXPECT_EQ(frames, 22050);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(id, 1);
  offset = frames = -1;
  // A region whose wave is missing still answers true, so the caller can go on counting. File is
  // emptied and the id set, but offset and frames keep what the caller put there. Only an index
  // past the last region answers false.
  ASSERT_TRUE(regionAt(1, file, offset, frames, format, id));
  EXPECT_EQ(file, "");
  EXPECT_EQ(offset, -1);
  EXPECT_EQ(frames, -1);
  EXPECT_EQ(id, 2);
  EXPECT_FALSE(regionAt(2, file, offset, frames, format, id));
}

}  // namespace
}  // namespace quor::test
