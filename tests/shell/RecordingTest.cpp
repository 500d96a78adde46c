// Recording MIDI: a capture list merged into the armed parts (notes paired
// on pitch, channel and device, events, SysEx, one undo step, the recorded
// passage), and a recording through the controller on the null device
// whose input reaches the song after the stop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <vector>

#include "FakeViews.h"
#include "WholeProgram.h"
#include "base/BigSet.h"
#include "engine/CrossOverGate.h"
#include "engine/InputMapper.h"
#include "engine/MidiCapture.h"
#include "engine/QuorPlayer.h"
#include "files/Sequence_D.h"
#include "platform/AppMessages.h"
#include "shell/QuorCEO.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/SongFixture.h"
#include "song/UndoStack.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kQuarter = 6'000'000;  // 100 ns units at 100 BPM
constexpr int32_t kQuarterTicks = 768;

template <class F>
bool PumpUntil(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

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
    song = MakeSong<Museq_D>(8);
    song->Parts->AddNewPart(kPartMidi, 0, "Piano")->RecordState = 1;
    song->Parts->AddNewPart(kPartMidi, 1, "Bass");
    song->Parts->AddNewPart(kPartAudio, 0, "Voice")->RecordState = 2;
    piano = song->Parts->FindPartOnLine(0, 0)->Key;
    bass = song->Parts->FindPartOnLine(1, 0)->Key;
    SetUndoStack(&steps);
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

}  // namespace
}  // namespace quor::test
