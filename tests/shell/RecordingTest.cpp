// Recording MIDI: a capture list merged into the armed parts (notes paired
// on pitch, channel and device, events, SysEx, one undo step, the recorded
// passage), and a recording through the controller on the null device
// whose input reaches the song after the stop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "FakeViews.h"
#include "WholeProgram.h"
#include "base/BigSet.h"
#include "engine/CrossOverGate.h"
#include "engine/InputMapper.h"
#include "engine/MidiCapture.h"
#include "engine/QuorPlayer.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "platform/audio/NullAudio.h"
#include "platform/midi/LoopbackMidi.h"
#include "files/Sequence_D.h"
#include "platform/AppMessages.h"
#include "shell/QuorCEO.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/SongFixture.h"
#include "song/UndoStack.h"
#include "support/PumpUntil.h"
#include "support/TestEnv.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kQuarter = 6'000'000;  // 100 ns units at 100 BPM
constexpr int32_t kQuarterTicks = 768;

// The steps pushed, with their bars.
class TStepLog final : public IUndoStack {
 public:
  void ClearUndo() override {}
  void PushUndo(const std::string& d, Museq_A*, uint32_t flags, int32_t first, int32_t last) override {
    Steps.push_back({d, flags, first, last});
  }
  struct TStep {
    std::string Description;
    uint32_t Flags;
    int32_t First, Last;
  };
  std::vector<TStep> Steps;
};

void Short(TInputCaptureList& list, int16_t device, int64_t time, uint8_t s, uint8_t d1, uint8_t d2 = 0) {
  const uint8_t bytes[3] = {s, d1, d2};
  list.PushShortMessage(device, 3, bytes, time);
}

std::vector<TNoteRec*> NotesOf(Museq_A& song, int32_t part, std::vector<barheadtyp*>* bars = nullptr) {
  std::vector<TNoteRec*> notes;
  for (barheadtyp* b = song.Head; b; b = b->Next)
    for (TNoteRec* n = PartFirstNote(b, part); n; n = n->Next)
      if (!n->TiePrev) {
        notes.push_back(n);
        if (bars) bars->push_back(b);
      }
  return notes;
}

std::vector<TBarEventRec*> EventsOf(barheadtyp* bar) {
  std::vector<TBarEventRec*> events;
  for (TBarEventRec* e = bar->Events; e; e = e->Next) events.push_back(e);
  return events;
}

// Eight 4/4 bars at 100 BPM: part 0 on line 0 armed, part 1 on line 1 not
// armed, an armed audio part on line 0. The line is the message's channel.
class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NewSong();
    SetUndoStack(&steps);
  }
  void NewSong() {
    song = MakeSong<Museq_D>(8);
    song->Parts->AddNewPart(kPartMidi, 0, "Piano")->RecordState = 1;
    song->Parts->AddNewPart(kPartMidi, 1, "Bass");
    song->Parts->AddNewPart(kPartAudio, 0, "Voice")->RecordState = 2;
    piano = song->Parts->FindPartOnLine(0, 0)->Key;
    bass = song->Parts->FindPartOnLine(1, 0)->Key;
    flags = 0;
    set = TBigSet(1);
  }
  void TearDown() override { SetUndoStack(nullptr); }
  bool Merge(const TCaptureRecord* info = nullptr) {
    return MergeCaptureList(*song, list, info, flags, set, map);
  }

  std::unique_ptr<Museq_D> song;
  int32_t piano = 0, bass = 0;
  TStepLog steps;
  TInputCaptureList list;
  uint8_t flags = 0;
  TBigSet set{1};
  TCaptureLineMap map = [](int32_t, int32_t message, TMappedEvent& out) { out.PChannel = message & 15; };
};

TEST_F(MergeTest, CapturedInputBecomesNotesAndEventsOfTheArmedPart) {
  Short(list, 0, 0, 0x90, 60, 100);             // a quarter note
  Short(list, 0, 1 * kQuarter, 0x80, 60, 64);   // its note-off
  Short(list, 0, 2 * kQuarter, 0x90, 62, 90);   // length 0: dropped
  Short(list, 0, 2 * kQuarter, 0x90, 62, 0);    // (a note-on of velocity 0)
  Short(list, 0, 3 * kQuarter, 0xC0, 5);        // program change: not recorded
  Short(list, 3, 3 * kQuarter, 0x90, 60, 70);   // another device: its own off only
  Short(list, 0, 4 * kQuarter, 0xE0, 0x10, 0x40);
  Short(list, 0, 4 * kQuarter, 0xB0, 7, 100);
  Short(list, 0, 4 * kQuarter + 8000, 0xD0, 50);  // one tick later
  Short(list, 0, 5 * kQuarter, 0x80, 60);       // device 0's note-off: not the one of device 3
  Short(list, 0, 5 * kQuarter, 0x81, 60);       // nor of channel 1
  Short(list, 1, 5 * kQuarter, 0x91, 40, 90);   // line 1 is not armed
  Short(list, 1, 6 * kQuarter, 0x81, 40, 0);
  Short(list, 0, 6 * kQuarter, 0x90, 64, 80);   // no note-off: no note
  Short(list, 3, 7 * kQuarter, 0x80, 60, 0);
  const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  auto chunk = std::make_unique<TMemChunk>();
  chunk->Init(sizeof sysex, sysex);
  list.PushChunk(0, std::move(chunk), 5 * kQuarter);

  ASSERT_TRUE(Merge());
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(flags, kMergedNotes | kMergedSysex);
  EXPECT_TRUE(set.Contains(piano));
  EXPECT_FALSE(set.Contains(bass));

  std::vector<barheadtyp*> bars;
  const std::vector<TNoteRec*> notes = NotesOf(*song, piano, &bars);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]->Pitch, 60);
  EXPECT_EQ(notes[0]->Velocity, 100);
  EXPECT_EQ(song->BarIndex(bars[0]), 0);
  EXPECT_EQ(NoteSoundStartTicks(bars[0], *notes[0]), 0);
  EXPECT_EQ(song->ToneDuration(bars[0], notes[0]), kQuarter);
  EXPECT_NE(notes[0]->Spelling, 255);  // spelt
  // The second device's note lasts until its own note-off (bar 1, beat 4).
  EXPECT_EQ(notes[1]->Pitch, 60);
  EXPECT_EQ(notes[1]->Velocity, 70);
  EXPECT_EQ(song->ToneDuration(bars[1], notes[1]), 4 * kQuarter);
  EXPECT_TRUE(NotesOf(*song, bass).empty());

  struct Expected {
    uint8_t Type;
    int32_t Tick;
    int32_t Param;
    int32_t Value;
  };
  const Expected expected[] = {
      {kEvPitchBend, 0, 0, 0x10 + 0x40 * 128},
      {kEvController, 0, 7, 100},
      {kEvChannelPressure, 1, 0, 50},
      {kEvSysex, kQuarterTicks, 0, 0},
  };
  const std::vector<TBarEventRec*> events = EventsOf(song->BarByIndex(1));
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i]->Type, expected[i].Type);
    EXPECT_EQ(events[i]->Tick, expected[i].Tick);
    EXPECT_EQ(events[i]->Part, piano);
    if (expected[i].Type == kEvSysex) continue;
    const TBarEventRec e = MakeBarEvent(expected[i].Type, expected[i].Param, piano, expected[i].Value, 0, 0, 0);
    EXPECT_EQ(events[i]->Value, e.Value);
  }
  ASSERT_TRUE(events[3]->Data);
  ASSERT_EQ(events[3]->Data->Size(), sizeof sysex);
  EXPECT_EQ(std::memcmp(events[3]->Data->Data(), sysex, sizeof sysex), 0);

  // One undo step over the recorded bars and one around them.
  ASSERT_EQ(steps.Steps.size(), 1u);
  EXPECT_EQ(steps.Steps[0].Description, "Record layer");
  EXPECT_EQ(steps.Steps[0].First, 0);
  EXPECT_EQ(steps.Steps[0].Last, 2);

  // Every recorded object is in the part's one recording passage, which
  // spans the first to the last entry.
  const int32_t passage = notes[0]->PassageId;
  EXPECT_NE(passage, 0);
  EXPECT_EQ(notes[1]->PassageId, passage);
  for (TBarEventRec* e : events) EXPECT_EQ(e->PassageId, passage);
  const TPassage* p = song->Passages->FindPassage(passage);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Part, piano);
  EXPECT_EQ(p->StartBar, 0);
  EXPECT_EQ(p->StartTick, 0);
  EXPECT_EQ(p->EndBar, 1);
  EXPECT_EQ(p->EndTick, 3 * kQuarterTicks);
}

// Parameter changes become automation events (type 12: the parameter, the
// value in 24 bits) of the armed part they are for: a value entry names its
// part or its line; input the input mapping turns into a parameter goes to
// the automation part of the mapped item, else to the armed part of the
// mapped channel. Changes for a part or line not armed, or naming neither,
// add nothing.
TEST_F(MergeTest, ParameterChangesBecomeAutomationEventsOfTheirArmedPart) {
  TSinglePartData* automation = song->Parts->AddNewPart(kPartPlugIn, 40, "Bus");
  automation->RecordState = 1;
  const int32_t bus = automation->Key;
  const int32_t idle = song->Parts->AddNewPart(kPartPlugIn, 41, "Idle")->Key;
  TGuid busItem, idleItem, pianoChannel, bassChannel;
  busItem.Bytes[0] = 1;
  idleItem.Bytes[0] = 2;
  pianoChannel.Bytes[0] = 3;
  bassChannel.Bytes[0] = 4;
  // Controllers 20-23 on channel 1 are mapped to parameters of those items.
  map = [&](int32_t, int32_t message, TMappedEvent& out) {
    out.PChannel = message & 15;
    const int32_t number = message >> 8 & 127;
    if ((message & 0xF0) != 0xB0 || number < 20 || number > 23) return;
    const TGuid targets[] = {busItem, idleItem, pianoChannel, bassChannel};
    out.IsAutomation = true;
    out.Target = targets[number - 20];
    out.ParamIndex = number;
    out.Value = (message >> 16 & 127) / 127.0;
  };
  TCaptureTargets targets;
  targets.AutomationPart = [&](const TGuid& item) { return item == busItem ? bus : item == idleItem ? idle : -1; };
  targets.ChannelLine = [&](const TGuid& c) { return c == pianoChannel ? 0 : c == bassChannel ? 1 : -1; };
  int object = 0;
  list.PushValueEvent(nullptr, 0, 0.5f, 0, -1, bus);              // a bus level for its part
  list.PushValueEvent(nullptr, 0, 1.0f, kQuarter, -1, idle);      // a part not armed
  list.PushValueEvent(&object, 4, 0.25f, kQuarter, 0);            // a sampler slider of line 0
  list.PushValueEvent(&object, 5, 1.0f, kQuarter, 1);             // line 1 is not armed
  list.PushValueEvent(&object, 6, 0.0f, kQuarter, -1, -1);        // a plug-in's own report
  Short(list, 0, 2 * kQuarter, 0xB1, 20, 127);                    // to the bus's part
  Short(list, 0, 2 * kQuarter, 0xB1, 21, 127);                    // to the idle part
  Short(list, 0, 3 * kQuarter, 0xB1, 22, 0);                      // to line 0's armed part
  Short(list, 0, 3 * kQuarter, 0xB1, 23, 64);                     // line 1: not armed
  ASSERT_TRUE(MergeCaptureList(*song, list, nullptr, flags, set, map, nullptr, &targets));
  EXPECT_EQ(list.Count(), 0);

  struct TExpected {
    int32_t Part, Tick, Param, Value;
  };
  const TExpected expected[] = {
      {bus, 0, 0, 8388608},  // 0.5 x 16777215 rounds to even
      {piano, kQuarterTicks, 4, 4194304},
      {bus, 2 * kQuarterTicks, 20, 16777215},
      {piano, 3 * kQuarterTicks, 22, 0},
  };
  std::vector<TBarEventRec*> events;
  for (TBarEventRec* e : EventsOf(song->Head)) {
    EXPECT_EQ(e->Type, kEvAutomation);
    events.push_back(e);
  }
  ASSERT_EQ(events.size(), std::size(expected));
  for (const TExpected& x : expected) {
    SCOPED_TRACE(x.Tick);
    auto it = std::find_if(events.begin(), events.end(),
                           [&](const TBarEventRec* e) { return e->Part == x.Part && e->Tick == x.Tick; });
    ASSERT_NE(it, events.end());
    EXPECT_EQ(BarEventParam(**it, -1), x.Param);
    EXPECT_EQ(BarEventValue(**it), x.Value);
  }
  EXPECT_TRUE(set.Contains(bus));
  EXPECT_TRUE(set.Contains(piano));
  EXPECT_FALSE(set.Contains(idle));
  EXPECT_FALSE(set.Contains(bass));
  ASSERT_EQ(steps.Steps.size(), 1u);
  EXPECT_EQ(steps.Steps[0].Description, "Record layer");
}

TEST_F(MergeTest, OnlyNoteOffsOrNothingArmedAddsNothing) {
  Short(list, 0, 0, 0x80, 60);
  Short(list, 0, kQuarter, 0x90, 61, 0);
  EXPECT_FALSE(Merge());
  EXPECT_EQ(flags, 0);
  EXPECT_TRUE(NotesOf(*song, piano).empty());
  EXPECT_EQ(set.First(), -1);

  song->Parts->FindPart(piano)->RecordState = 0;
  Short(list, 0, 0, 0x90, 60, 100);
  Short(list, 0, kQuarter, 0x80, 60);
  EXPECT_FALSE(Merge());
  EXPECT_TRUE(NotesOf(*song, piano).empty());
  // An empty list pushes no step.
  const size_t pushed = steps.Steps.size();
  EXPECT_FALSE(Merge());
  EXPECT_EQ(steps.Steps.size(), pushed);
}

TEST_F(MergeTest, EngineTimesAreTakenToTheSongThroughThePlayStartAndTheSongGrows) {
  // The engine stood at bar 2 at time 1e9; entries before the song's
  // start land at its start; bar 12 lies past the song's end.
  const TCaptureRecord info{2 * 4 * kQuarterTicks, 1'000'000'000, true};
  const int64_t bar2 = info.EngineTime;
  Short(list, 0, 0, 0xB0, 64, 127);
  Short(list, 0, bar2 + kQuarter, 0x90, 67, 90);
  Short(list, 0, bar2 + 2 * kQuarter, 0x80, 67);
  Short(list, 0, bar2 + 40 * kQuarter, 0x90, 69, 90);
  Short(list, 0, bar2 + 41 * kQuarter, 0x80, 69);
  ASSERT_TRUE(Merge(&info));
  ASSERT_GE(song->BarIndex(song->Tail), 12);

  std::vector<barheadtyp*> bars;
  const std::vector<TNoteRec*> notes = NotesOf(*song, piano, &bars);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(song->BarIndex(bars[0]), 2);
  EXPECT_EQ(NoteSoundStartTicks(bars[0], *notes[0]), kQuarterTicks);
  EXPECT_EQ(song->BarIndex(bars[1]), 12);
  const std::vector<TBarEventRec*> first = EventsOf(song->Head);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]->Tick, 0);
  const TPassage* p = song->Passages->FindPassage(notes[0]->PassageId);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->StartBar, 0);
  EXPECT_EQ(p->EndBar, 12);
  EXPECT_EQ(steps.Steps.back().First, 0);
}

// A recording's plays are marked in its list, each play's clock starting
// anew: what was played is timed by its play's start mark, else by its stop
// mark; what came while stopped goes to the next play's start, or stays
// where the last one stopped.
TEST_F(MergeTest, PlayMarksTimeTheInputOfEachPlay) {
  struct TItem {
    char What;  // S start mark, T stop mark (Value: tick); N note-on, F note-off (pitch); C volume
    int64_t Time;
    int32_t Value;
  };
  struct TPlaced {
    char What;  // N note (Value: pitch), C volume (Value: its value)
    int32_t Value, Tick;
    bool operator==(const TPlaced&) const = default;
  };
  struct TCase {
    const char* Name;
    std::vector<TItem> Items;
    TCaptureRecord Swap;
    std::vector<TPlaced> Expected;
  };
  const int64_t q = kQuarter;
  const int32_t t = kQuarterTicks;
  const TCase cases[] = {
      {"a play suspended, a pause, the play resumed from tick 2000",
       {{'S', 0, 0}, {'N', q, 60}, {'F', 2 * q, 60}, {'T', 3 * q, 3 * t},
        {'C', 3 * q, 10},  // played before the stop, listed after its mark
        {'C', 5 * q, 20},  // in the pause
        {'S', 0, 2000}, {'N', q, 62}, {'F', 2 * q, 62}},
       {2000 + 3 * t, 3 * q, true},
       {{'N', 60, t}, {'C', 10, 3 * t}, {'C', 20, 2000}, {'N', 62, 2000 + t}}},
      {"a play that stopped for good",
       {{'S', 0, t}, {'N', q, 60}, {'F', 2 * q, 60}, {'T', 3 * q, 4 * t}, {'C', 4 * q, 30}},
       {0, 5 * q, true},
       {{'N', 60, 2 * t}, {'C', 30, 4 * t}}},
      {"a play begun before the list, then a new one",
       {{'N', 10 * q, 64}, {'F', 11 * q, 64}, {'T', 12 * q, 4 * t}, {'S', 0, 0}, {'C', q, 40}},
       {3 * t, 3 * q, true},
       {{'N', 64, 2 * t}, {'C', 40, t}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NewSong();
    for (const TItem& i : c.Items) {
      if (i.What == 'S' || i.What == 'T')
        list.PushPlayMark(i.What == 'S' ? kCapturePlayStart : kCapturePlayStop, i.Time, i.Value);
      else if (i.What == 'C')
        Short(list, 0, i.Time, 0xB0, 7, static_cast<uint8_t>(i.Value));
      else
        Short(list, 0, i.Time, i.What == 'N' ? 0x90 : 0x80, static_cast<uint8_t>(i.Value), i.What == 'N' ? 100 : 0);
    }
    ASSERT_TRUE(Merge(&c.Swap));
    std::vector<TPlaced> placed;
    std::vector<barheadtyp*> bars;
    const std::vector<TNoteRec*> notes = NotesOf(*song, piano, &bars);
    for (size_t i = 0; i < notes.size(); ++i)
      placed.push_back({'N', notes[i]->Pitch,
                        static_cast<int32_t>(bars[i]->StartTick + NoteSoundStartTicks(bars[i], *notes[i]))});
    for (barheadtyp* b = song->Head; b; b = b->Next)
      for (TBarEventRec* e : EventsOf(b))
        for (int32_t v = 0; v < 128; ++v)
          if (e->Type == kEvController && MakeBarEvent(kEvController, 7, piano, v, 0, 0, 0).Value == e->Value)
            placed.push_back({'C', v, static_cast<int32_t>(b->StartTick) + e->Tick});
    std::vector<TPlaced> expected = c.Expected;
    auto order = [](const TPlaced& a, const TPlaced& b) { return std::tie(a.What, a.Value) < std::tie(b.What, b.Value); };
    std::sort(placed.begin(), placed.end(), order);
    std::sort(expected.begin(), expected.end(), order);
    ASSERT_EQ(placed.size(), expected.size());
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].What, expected[i].What) << i;
      EXPECT_EQ(placed[i].Value, expected[i].Value) << i;
      EXPECT_EQ(placed[i].Tick, expected[i].Tick) << placed[i].What << placed[i].Value;
    }
    EXPECT_EQ(list.Count(), 0);
  }
}

// The recorded notes start and last where the song's time conversion puts
// their note-on and note-off, one entry at a time, on a twin song: over
// tempo changes inside bars, at bar lines, on half ticks and past the end.
TEST_F(MergeTest, RecordedNotesStandWhereTheTimeConversionPutsThem) {
  auto tempos = [](Museq_A& s) {
    AddTempoChange(s.BarByIndex(2), 1000, 133.3);
    AddTempoChange(s.BarByIndex(4), 0, 61);
    AddTempoChange(s.BarByIndex(6), 577, 97.25);
    s.BarsChanged.Mark();
    s.RecalcTiming();
  };
  tempos(*song);
  auto twin = MakeSong<Museq_D>(8);
  tempos(*twin);

  struct TNoteTimes {
    int64_t On, Off;
  };
  std::vector<TNoteTimes> times;
  const long double halfTick = 6e8L / (100.0L * 768.0L) / 2;
  for (int32_t i = 0; i < 300; ++i) {
    const int64_t on = i * 1'234'567 + (i % 3 == 0 ? static_cast<int64_t>(halfTick) : 0);
    times.push_back({on, on + 700'000 + (i % 7) * 333'333});
  }
  for (int32_t b = 1; b < 8; ++b) {
    const int64_t start = twin->BarByIndex(b)->StartTime;
    times.push_back({start - 1, start + 1});
  }
  std::sort(times.begin(), times.end(), [](const TNoteTimes& a, const TNoteTimes& b) { return a.On < b.On; });
  struct TEntry {
    int64_t Time;
    uint8_t Status, Pitch;
  };
  std::vector<TEntry> entries;
  for (size_t i = 0; i < times.size(); ++i) {
    const auto pitch = static_cast<uint8_t>(36 + i % 48);  // each pitch's note ends before its next
    entries.push_back({times[i].On, 0x90, pitch});
    entries.push_back({times[i].Off, 0x80, pitch});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Time < b.Time; });
  for (const TEntry& e : entries) Short(list, 0, e.Time, e.Status, e.Pitch, e.Status == 0x90 ? 90 : 0);

  struct TTone {
    int32_t Start, Length;
    uint8_t Pitch;
    bool operator<(const TTone& o) const { return std::tie(Start, Pitch) < std::tie(o.Start, o.Pitch); }
    bool operator==(const TTone&) const = default;
  };
  std::vector<TTone> expected;
  auto tickOf = [&](int64_t t) {
    TBarPos pos;
    EXPECT_TRUE(twin->TimeToPosition(pos, true, t));
    return twin->AbsoluteTick(pos);
  };
  for (size_t i = 0; i < times.size(); ++i) {
    const int32_t start = tickOf(times[i].On), length = tickOf(times[i].Off) - start;
    if (length >= 1) expected.push_back({start, length, static_cast<uint8_t>(36 + i % 48)});
  }

  ASSERT_TRUE(Merge());
  std::vector<barheadtyp*> bars;
  const std::vector<TNoteRec*> notes = NotesOf(*song, piano, &bars);
  std::vector<TTone> merged;
  for (size_t i = 0; i < notes.size(); ++i) {
    int32_t nominal = 0;
    merged.push_back({static_cast<int32_t>(bars[i]->StartTick + NoteSoundStartTicks(bars[i], *notes[i])),
                      song->ToneLengthTicks(bars[i], notes[i], nominal), notes[i]->Pitch});
  }
  std::sort(expected.begin(), expected.end());
  std::sort(merged.begin(), merged.end());
  ASSERT_EQ(merged.size(), expected.size());
  for (size_t i = 0; i < merged.size(); ++i) {
    EXPECT_EQ(merged[i].Start, expected[i].Start) << i;
    EXPECT_EQ(merged[i].Length, expected[i].Length) << i;
    EXPECT_EQ(merged[i].Pitch, expected[i].Pitch) << i;
  }
  EXPECT_EQ(song->BarIndex(song->Tail), twin->BarIndex(twin->Tail));
}

// The controller on the null device: a recording whose MIDI input (put
// into the capture list as the input thread does) reaches the armed part
// once the recording stops.
class ControllerRecordingTest : public ::testing::Test {
 protected:
  const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";
  // Opens the song with one new MIDI part armed, on the line of channel 1
  // of the first input; its key.
  int32_t OpenWithArmedPart() {
    controller = std::make_unique<TQuorMan>(factory);
    return OpenAndArm();
  }
  int32_t OpenAndArm() {
    EXPECT_TRUE(controller->OpenSong(kMidiFile));
    {
      // Eight bars at least, so that a recording runs on for a while.
      Museq_A::TEditGuard edit(*controller->Song);
      barheadtyp* bar = controller->Song->Head;
      for (int32_t i = 1; i < 8; ++i) EXPECT_TRUE(controller->Song->NextBarExtend(bar));
    }
    TMappedEvent mapped;
    controller->Player()->MapInputEvent(0, 0x90 | 60 << 8 | 100 << 16, mapped);
    TSinglePartData* part = controller->Song->Parts->AddNewPart(kPartMidi, mapped.PChannel, "Take");
    int32_t i = -1;
    TSinglePartData* other = nullptr;
    while (controller->Song->Parts->NextPart(i, other)) other->RecordState = 0;
    part->RecordState = 1;
    return part->Key;
  }
  TProgramCore core;
  TFakePrompts prompts;
  TFakeFactory factory;
  std::unique_ptr<TQuorMan> controller;
};

TEST_F(ControllerRecordingTest, RecordingMergesTheInputIntoTheArmedPartAtTheStop) {
  controller = std::make_unique<TQuorMan>(factory);
  ASSERT_TRUE(controller->OpenSong(kMidiFile));
  TQuorPlayer& player = *controller->Player();
  const int32_t note = 0x90 | 60 << 8 | 100 << 16;
  TMappedEvent mapped;
  player.MapInputEvent(0, note, mapped);
  TSinglePartData* part = controller->Song->Parts->AddNewPart(kPartMidi, mapped.PChannel, "Take");
  part->RecordState = 1;
  const int32_t key = part->Key;
  int32_t i = -1;
  TSinglePartData* other = nullptr;
  while (controller->Song->Parts->NextPart(i, other))
    if (other != part) other->RecordState = 0;

  TRecordingMessageReceiver main(TAppTarget::MainWindow);
  controller->ToggleRecord();
  ASSERT_TRUE(controller->IsRecording());
  EXPECT_FALSE(controller->InputDrainEnabled);
  ASSERT_TRUE(PumpUntil([&] { return player.IsPlaying(); }));
  const int64_t now = player.Graph().GetGraphRefTime();
  Short(CaptureList(), 0, now, 0x90, 60, 100);
  Short(CaptureList(), 0, now + kQuarter, 0x80, 60);
  controller->ToggleRecord();
  EXPECT_FALSE(controller->IsRecording());
  EXPECT_TRUE(controller->InputDrainEnabled);
  ASSERT_TRUE(PumpUntil([&] { return !NotesOf(*controller->Song, key).empty(); }));
  EXPECT_EQ(NotesOf(*controller->Song, key)[0]->Pitch, 60);
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "Record layer");
  EXPECT_EQ(CaptureList().Count(), 0);
  EXPECT_EQ(SpareCaptureList().Count(), 0);
  const std::vector<TAppMessage> messages = main.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), TAppMessage{TAppTarget::MainWindow, kMsgPlayRecordState, 2, 1}),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), TAppMessage{TAppTarget::MainWindow, kMsgPlayRecordState, 2, 0}),
            messages.end());
  controller->Stop();
  controller.reset();
}

// A take ended by stopping the play (the Stop button, Space) or by a save
// keeps what was played: the input reaches the armed part before the play
// stops.
TEST_F(ControllerRecordingTest, ATakeEndedByStoppingThePlayOrBySavingIsMerged) {
  const std::pair<const char*, std::function<void(TQuorMan&)>> ends[] = {
      {"stop", [](TQuorMan& c) { c.Stop(); }},
      {"save", [](TQuorMan& c) { c.StopForSave(); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    const int32_t key = OpenWithArmedPart();
    TQuorPlayer& player = *controller->Player();
    controller->ToggleRecord();
    ASSERT_TRUE(controller->IsRecording());
    ASSERT_TRUE(PumpUntil([&] { return player.IsPlaying(); }));
    const int64_t now = player.Graph().GetGraphRefTime();
    Short(CaptureList(), 0, now, 0x90, 64, 100);
    Short(CaptureList(), 0, now + kQuarter, 0x80, 64);
    end(*controller);
    EXPECT_FALSE(controller->IsRecording());
    EXPECT_FALSE(player.IsPlaying());
    ASSERT_TRUE(PumpUntil([&] { return !NotesOf(*controller->Song, key).empty(); }));
    EXPECT_EQ(NotesOf(*controller->Song, key)[0]->Pitch, 64);
    EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "Record layer");
    controller.reset();
  }
}

// The play's clock time now and the tick the player is at then; -1 and -1
// when nothing plays.
std::pair<int64_t, int32_t> PlayedNow(TQuorPlayer& player) {
  for (int i = 0; i < 10000; ++i) {
    const int64_t time = player.Graph().GetGraphRefTime();
    int32_t tick = 0;
    const bool playing = player.CurrentTick(tick);
    if (playing && time >= 0 && player.Graph().GetGraphRefTime() == time) return {time, tick};
    QThread::msleep(1);
  }
  ADD_FAILURE() << "not playing";
  return {-1, -1};
}

// A tempo edit while recording suspends the play and plays on from its tick
// on a new clock: the notes played before (on the old tempo) and after
// stand at the ticks where they were played, and a note held through the
// edit ends where its key was let go.
TEST_F(ControllerRecordingTest, NotesPlayedAcrossATempoRebuildStandWhereTheyWerePlayed) {
  const int32_t key = OpenWithArmedPart();
  TQuorPlayer& player = *controller->Player();
  Museq_D& song = *controller->Song;
  struct TPlayedNote {
    uint8_t Pitch;
    int32_t On, Off;
  };
  std::vector<TPlayedNote> played;
  // A note held for about 100 ms, fed as the input thread does.
  auto play = [&](uint8_t pitch) {
    const auto [on, onTick] = PlayedNow(player);
    Short(CaptureList(), 0, on, 0x90, pitch, 100);
    EXPECT_TRUE(PumpUntil([&] { return player.Graph().GetGraphRefTime() >= on + 1'000'000; }));
    const auto [off, offTick] = PlayedNow(player);
    Short(CaptureList(), 0, off, 0x80, pitch, 0);
    played.push_back({pitch, onTick, offTick});
  };

  controller->ToggleRecord();
  ASSERT_TRUE(controller->IsRecording());
  ASSERT_TRUE(PumpUntil([&] { return player.IsPlaying() && player.Graph().GetGraphRefTime() >= 2'000'000; }));
  play(60);
  play(62);
  const auto [heldOn, heldOnTick] = PlayedNow(player);
  Short(CaptureList(), 0, heldOn, 0x90, 66, 100);
  // Every tempo is made faster; the play goes on from where it was, and
  // what was played stays where it was heard.
  const uint32_t generation = player.Graph().PlaybackGeneration();
  {
    Museq_A::TEditGuard edit(song);
    const double tempo = song.TempoAt(song.Head, 1);
    song.ScaleTempoEvents(1.5f);
    AddTempoChange(song.Head, 1, 1.5 * tempo);
    song.BarsChanged.Mark();
  }
  controller->BuildTempoMap();
  ASSERT_TRUE(PumpUntil([&] {
    return player.Graph().PlaybackGeneration() != generation && player.IsPlaying() &&
           player.Graph().GetGraphRefTime() >= 1'000'000;
  }));
  ASSERT_TRUE(controller->IsRecording());
  play(64);
  const auto [heldOff, heldOffTick] = PlayedNow(player);
  Short(CaptureList(), 0, heldOff, 0x80, 66, 0);
  played.push_back({66, heldOnTick, heldOffTick});
  controller->ToggleRecord();
  ASSERT_TRUE(PumpUntil([&] { return NotesOf(song, key).size() == played.size(); }));

  std::vector<barheadtyp*> bars;
  const std::vector<TNoteRec*> notes = NotesOf(song, key, &bars);
  for (const TPlayedNote& p : played) {
    SCOPED_TRACE(p.Pitch);
    const auto it = std::find_if(notes.begin(), notes.end(), [&](const TNoteRec* n) { return n->Pitch == p.Pitch; });
    ASSERT_NE(it, notes.end());
    barheadtyp* bar = bars[static_cast<size_t>(it - notes.begin())];
    const int32_t start = static_cast<int32_t>(bar->StartTick) + NoteSoundStartTicks(bar, **it);
    int32_t nominal = 0;
    EXPECT_NEAR(start, p.On, 1);
    EXPECT_NEAR(song.ToneLengthTicks(bar, *it, nominal), p.Off - p.On, 2);
  }
  controller->Stop();
  controller.reset();
}

// The stepped null device's clock, run by a thread of the test at about
// the sample rate; what is sent to the loopback input while it is held
// carries the time of one buffer.
class TSteppingClock {
 public:
  TSteppingClock()
      : thread_([this] {
          while (!quit_.load()) {
            {
              std::lock_guard guard(lock_);
              if (auto* null = dynamic_cast<TNullAudioDriver*>(AsioManager().Driver())) null->Step(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~TSteppingClock() {
    quit_.store(true);
    thread_.join();
  }
  std::unique_lock<std::mutex> Hold() { return std::unique_lock(lock_); }

 private:
  std::mutex lock_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// Recording from the loopback MIDI input through the player's input thread.
class LoopbackRecordingTest : public ControllerRecordingTest {
 protected:
  void SetUp() override {
    setenv("QUOR_MIDI_DEVICES", "loopback", 1);
    TNullAudioDriver::SetDefaultMode(TNullAudioMode::Stepped);
    CaptureList().Clear();
    controller = std::make_unique<TQuorMan>(factory);
    clock = std::make_unique<TSteppingClock>();
    key = OpenAndArm();
    std::string error;
    out = TLoopbackMidiBackend().OpenOutput(kLoopbackName, error);
    ASSERT_TRUE(out) << error;
  }
  void TearDown() override {
    if (controller) {
      controller->Stop();
      EXPECT_TRUE(PumpUntil([&] { return !controller->Player()->IsPlaying(); }));
    }
    clock.reset();
    // The device runs on by itself while the controller goes.
    if (auto* null = dynamic_cast<TNullAudioDriver*>(AsioManager().Driver())) {
      null->Stop();
      null->SetMode(TNullAudioMode::Paced);
      null->Start();
    }
    controller.reset();
    TNullAudioDriver::SetDefaultMode(TNullAudioMode::Paced);
    UseTestBackends();
    CaptureList().Clear();
  }
  // Records from the tick until the clock has run into the play.
  void StartRecordingAt(int32_t tick) {
    controller->SetSongPosition(tick);
    controller->ToggleRecord();
    ASSERT_TRUE(controller->IsRecording());
    ASSERT_TRUE(PumpUntil([&] { return Player().IsPlaying() && Player().Graph().GetGraphRefTime() >= 0; }));
  }
  // Stops the recording and then the play; true once the list is merged
  // and handed back and nothing plays.
  bool StopRecording() {
    controller->ToggleRecord();
    if (!PumpUntil([] { return CaptureList().Count() == 0 && SpareCaptureList().Count() == 0; })) return false;
    controller->Stop();
    return PumpUntil([&] { return !Player().IsPlaying(); });
  }
  TQuorPlayer& Player() { return *controller->Player(); }
  int32_t NowTick() { return PlayedNow(Player()).second; }

  std::unique_ptr<TSteppingClock> clock;
  std::unique_ptr<TMidiOutPort> out;
  int32_t key = 0;
};

TEST_F(LoopbackRecordingTest, WhatIsPlayedIntoTheInputIsMergedIntoTheArmedPart) {
  Museq_D& song = *controller->Song;
  ASSERT_NE(song.BarByIndex(3), nullptr);
  auto eventsOfPart = [&] {
    std::vector<std::pair<TBarEventRec*, barheadtyp*>> events;
    for (barheadtyp* b = song.Head; b; b = b->Next)
      for (TBarEventRec* e : EventsOf(b))
        if (e->Part == key) events.emplace_back(e, b);
    return events;
  };

  // Only note-offs: nothing is added.
  StartRecordingAt(0);
  {
    auto held = clock->Hold();
    out->SendShort(0x80 | 60 << 8 | 64 << 16);
    out->SendShort(0x90 | 61 << 8);  // a note-on of velocity 0
  }
  ASSERT_TRUE(PumpUntil([] { return CaptureList().Count() >= 3; }));  // the play's start mark and both
  ASSERT_TRUE(StopRecording());
  EXPECT_TRUE(NotesOf(song, key).empty());
  EXPECT_TRUE(eventsOfPart().empty());

  // From the middle of bar 1 into bar 2.
  const int32_t bar1 = static_cast<int32_t>(song.BarByIndex(1)->StartTick);
  const int32_t bar2 = static_cast<int32_t>(song.BarByIndex(2)->StartTick);
  StartRecordingAt((bar1 + bar2) / 2);
  const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  std::pair<int64_t, int32_t> on, off;  // the play's time and tick then
  {
    // One buffer's time for all of these.
    auto held = clock->Hold();
    on = PlayedNow(Player());
    out->SendShort(0x90 | 60 << 8 | 100 << 16);
    out->SendShort(0x90 | 62 << 8 | 90 << 16);  // and its note-off: length 0
    out->SendShort(0x80 | 62 << 8);
    out->SendShort(0xC0 | 5 << 8);  // a program change
    out->SendShort(0xE0 | 0x10 << 8 | 0x40 << 16);
    out->SendLong(sysex, sizeof sysex);
  }
  ASSERT_TRUE(PumpUntil([&] { return NowTick() >= bar2 + kQuarterTicks; }));
  {
    auto held = clock->Hold();
    off = PlayedNow(Player());
    out->SendShort(0x80 | 60 << 8);
    out->SendShort(0xB0 | 7 << 8 | 100 << 16);
  }
  ASSERT_TRUE(PumpUntil([] { return CaptureList().Count() >= 9; }));
  ASSERT_TRUE(StopRecording());

  std::vector<barheadtyp*> bars;
  const std::vector<TNoteRec*> notes = NotesOf(song, key, &bars);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->Pitch, 60);
  EXPECT_EQ(notes[0]->Velocity, 100);
  EXPECT_EQ(song.BarIndex(bars[0]), 1);
  // What was sent while a buffer played is stamped with the time of the
  // next one, where it is heard: each held group lands at one tick, at most
  // a buffer's ticks after the tick the play stood at.
  const double ticksPerTime = double(off.second - on.second) / double(off.first - on.first);
  const int32_t buffer = static_cast<int32_t>(std::ceil(double(Player().Graph().BufferDuration()) * ticksPerTime)) + 1;
  const int32_t onTick = static_cast<int32_t>(bars[0]->StartTick) + NoteSoundStartTicks(bars[0], *notes[0]);
  EXPECT_GE(onTick, on.second);
  EXPECT_LE(onTick, on.second + buffer);
  int32_t nominal = 0;
  const int32_t offTick = onTick + song.ToneLengthTicks(bars[0], notes[0], nominal);
  EXPECT_GE(offTick, off.second);
  EXPECT_LE(offTick, off.second + buffer);
  struct TExpected {
    uint8_t Type;
    int32_t Bar, Param, Value;
  };
  const TExpected expected[] = {
      {kEvPitchBend, 1, 0, 0x10 + 0x40 * 128},
      {kEvSysex, 1, 0, 0},
      {kEvController, 2, 7, 100},
  };
  const auto events = eventsOfPart();
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const auto [e, bar] = events[i];
    EXPECT_EQ(e->Type, expected[i].Type);
    EXPECT_EQ(song.BarIndex(bar), expected[i].Bar);
    if (e->Type == kEvSysex) {
      ASSERT_TRUE(e->Data);
      ASSERT_EQ(e->Data->Size(), sizeof sysex);
      EXPECT_EQ(std::memcmp(e->Data->Data(), sysex, sizeof sysex), 0);
    } else {
      EXPECT_EQ(e->Value, MakeBarEvent(expected[i].Type, expected[i].Param, key, expected[i].Value, 0, 0, 0).Value);
    }
    EXPECT_EQ(e->PassageId, notes[0]->PassageId);
    EXPECT_NEAR(static_cast<int32_t>(bar->StartTick) + e->Tick, expected[i].Bar == 2 ? offTick : onTick, 1);
  }
  // The note and the events share the part's recording passage, from the
  // first entry's bar to the last one's.
  const TPassage* passage = song.Passages->FindPassage(notes[0]->PassageId);
  ASSERT_NE(passage, nullptr);
  EXPECT_EQ(passage->StartBar, 1);
  EXPECT_EQ(passage->StartTick, NoteSoundStartTicks(bars[0], *notes[0]));
  EXPECT_EQ(passage->EndBar, 2);
  EXPECT_EQ(passage->EndTick, events.back().first->Tick);
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "Record layer");
}

}  // namespace
}  // namespace quor::test
