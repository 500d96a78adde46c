// Parts, lines, initial instruments, moving parts between lines and the
// pitch-bend arithmetic.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "song/PartDataUnit.h"

namespace quor {
namespace {

// A new part takes the first free key: 0 and 1 here, then 0 again once the part at index 0 is
// deleted, so a key can come to name another part. Some defaults depend on the kind, as ReservedB
// does.
TEST(SinglePartData, NewPartDefaults) {
  TPartData parts;
  TSinglePartData* a = parts.AddNewPart(kPartMidi, 3, "Flute");
  TSinglePartData* b = parts.AddNewPart(kPartAudio, 4, "Voice");
  EXPECT_EQ(a->Key, 0);
  EXPECT_EQ(b->Key, 1);
  EXPECT_EQ(a->ReservedB, -1);
  EXPECT_EQ(b->ReservedB, 0);
  EXPECT_EQ(b->ShortName, "Voice");
  EXPECT_EQ(a->StaffBreaks.Breaks(), (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(a->VoiceStemDirections, (std::array<int8_t, 4>{1, -1, 1, -1}));
  EXPECT_EQ(Real48ToDouble(a->PageFormat[0]), 1.0);
  EXPECT_EQ(a->PageFormat[1], (TReal48{0x7E, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}));
  EXPECT_EQ(a->Controllers.Count(), 0);
  parts.Delete(0);
  EXPECT_EQ(parts.AddNewPart(kPartMidi, 3, "Oboe")->Key, 0);  // the first free number again
}

// Staff Y values are middle lines: TopMargin + StaffOffset = 10 + 36 = 46 for the first, and
// StaffGap + StaffOffset more for the second. The outer lines lie 12 away on a normal staff. On
// tablature the distance is (strings - 1) * 4, so 20 for six strings and 0 for one.
TEST(SinglePartData, StaffPositions) {
  TSinglePartData p(0);
  p.TopMargin = 10;
  p.StaffOffset = 36;
  p.StaffGap = 21;
  EXPECT_EQ(p.StaffY(1), 46);
  EXPECT_EQ(p.StaffY(2), 46 + 21 + 36);
  EXPECT_EQ(p.StaffTopLine(1), 34);
  EXPECT_EQ(p.StaffBottomLine(2), 103 + 12);
  EXPECT_EQ(p.TopLinePlus16(), 50);
  EXPECT_EQ(p.PartHeight(), 110);
  p.StaffKind = kStaffTablature;
  struct Row {
    int32_t strings, half;
  } rows[] = {{6, 20}, {4, 12}, {1, 0}, {8, 28}};
  for (const Row& r : rows) {
    p.StringCount = r.strings;
    EXPECT_EQ(p.StaffTopLine(1), 46 - r.half) << r.strings;
    EXPECT_EQ(p.StaffBottomLine(1), 46 + r.half) << r.strings;
  }
}

TEST(SinglePartData, DefaultMetricsByStaffKind) {
  struct Row {
    int32_t kind, height, offset;
  } rows[] = {{kStaffBass, 69, 36}, {kStaffTreble, 69, 36}, {kStaffGrand, 120, 36}, {kStaffAlto, 69, 39},
              {kStaffTenor, 69, 39}, {kStaffTablature, 69, 50}, {kStaffNumbered, 69, 50}};
  for (const Row& r : rows) {
    TSinglePartData p(0);
    p.StaffKind = r.kind;
    p.SetDefaultMetrics(7);
    EXPECT_EQ(p.TopMargin, 7);
    EXPECT_EQ(p.Height, r.height) << r.kind;
    EXPECT_EQ(p.StaffOffset, r.offset) << r.kind;
    EXPECT_EQ(p.StaffGap, 21);
    EXPECT_EQ(p.StaffCount(), r.kind == kStaffGrand ? 2 : 1);
  }
}

// Strings count from 0. High pitches stay on string 0, as 76 and 90 do, while a pitch below every
// string gives the string count itself (40 on six strings gives 6), which is one past the last
// string and no valid index.
TEST(SinglePartData, TabStringForPitch) {
  TSinglePartData p(0);
  struct Row {
    int32_t strings, pitch, string;
  } rows[] = {{6, 64, 3}, {6, 40, 6}, {6, 76, 0}, {6, 90, 0}, {6, 52, 5}, {3, 60, 3}, {3, 67, 2}};
  for (const Row& r : rows) {
    p.StringCount = r.strings;
    EXPECT_EQ(p.TabStringForPitch(r.pitch), r.string) << r.strings << " " << r.pitch;
  }
}

// StringCount is held to 1..8 and DrumSet to 0..1, so 9 strings become 8, -3 become 1 and drum set
// 77 becomes 1.
TEST(SinglePartData, StoredValuesAreClamped) {
  struct Row {
    int32_t strings, drumSet, clampedStrings, clampedSet;
  } rows[] = {{6, 1, 6, 1}, {0, 0, 1, 0}, {9, 2, 8, 1}, {-3, -1, 1, 0}, {1000000, 77, 8, 1}};
  for (const Row& r : rows) {
    TSinglePartData p(0);
    p.StringCount = r.strings;
    p.DrumSet = r.drumSet;
    p.ClampStoredValues();
    EXPECT_EQ(p.StringCount, r.clampedStrings) << r.strings;
    EXPECT_EQ(p.DrumSet, r.clampedSet) << r.drumSet;
  }
  TPartData parts;
  std::array<uint8_t, 8> tuning{64, 59, 55, 50, 45, 40, 36, 31};
  // The old form gives positions where the part holds distances: Height is 140 - 40 = 100 and
  // StaffOffset is 90 - 40 = 50. The 12 strings are already cut to 8 when the call returns.
  TSinglePartData* old = parts.AddOldPart(5, 2, "Guitar", "Gt.", 40, 140, 90, 20, kStaffTablature, 12, tuning);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->StringCount, 8);
  EXPECT_EQ(old->Height, 100);
  EXPECT_EQ(old->StaffOffset, 50);
  EXPECT_EQ(old->TabStringForPitch(30), 8);
  // Key 5 is taken, so no second part is made and the caller gets null.
  EXPECT_EQ(parts.AddOldPart(5, 2, "Again", "", 0, 0, 0, 0, 1, 6, tuning), nullptr);
}

TEST(PartData, Queries) {
  TPartData parts;
  EXPECT_EQ(parts.FirstMidiPartIndex(), -1);
  EXPECT_EQ(parts.PartKindOf(3), kPartMidi);
  EXPECT_EQ(parts.StaffKindOf(3), kStaffTreble);
  parts.AddNewPart(kPartPlugIn, 1, "Synth");  // 0
  // A plug-in part never counts here. While there is no MIDI part the first audio part stands in,
  // which gives index 1 below, until the MIDI part at index 3 exists.
  EXPECT_EQ(parts.FirstMidiPartIndex(), -1);
  parts.AddNewPart(kPartAudio, 2, "Vocal");  // 1
  parts.AddNewPart(kPartAudio, 2, "Choir");  // 2
  EXPECT_EQ(parts.FirstMidiPartIndex(), 1);
  parts.AddNewPart(kPartMidi, 9, "Drums")->DrumDisplay = 1;  // 3
  parts.AddNewPart(kPartMidi, 2, "Bass")->StaffKind = kStaffBass;  // 4
  EXPECT_EQ(parts.FirstMidiPartIndex(), 3);
  EXPECT_EQ(parts.PartKindOf(1), kPartAudio);
  EXPECT_EQ(parts.StaffKindOf(4), kStaffBass);

  EXPECT_EQ(parts.FindPartOnLine(2, 0)->Key, 1);
  EXPECT_EQ(parts.FindPartOnLine(2, 2)->Key, 4);
  EXPECT_EQ(parts.FindPartOnLine(2, 3), nullptr);
  // Both start at 9 so that a counter that is added to without being reset fails. The plug-in part
  // is in neither count.
  int32_t audio = 9, midi = 9;
  parts.CountPartKinds(audio, midi);
  EXPECT_EQ(audio, 2);
  EXPECT_EQ(midi, 2);

  auto lines = parts.MidiLines();
  EXPECT_TRUE(lines->Contains(9));
  EXPECT_TRUE(lines->Contains(2));
  EXPECT_FALSE(lines->Contains(1));
  // The flag says whether parts with drum display switched on, here part 3, belong to the set.
  EXPECT_FALSE(parts.MidiPartNumbers(false)->Contains(3));
  EXPECT_TRUE(parts.MidiPartNumbers(true)->Contains(3));
  EXPECT_TRUE(parts.MidiPartNumbers(false)->Contains(4));

  std::vector<int32_t> keys;
  int32_t i = -1, key;
  while (parts.NextKey(i, key)) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST(LineModes, DefaultModeIsNeverStored) {
  TLineModeArr modes;
  modes.SetMode(9, 1);
  modes.SetMode(3, 2);
  modes.SetMode(3, 1);
  EXPECT_EQ(modes.Count(), 2);
  EXPECT_EQ(modes.GetMode(3), 1);
  modes.SetMode(9, 0);
  EXPECT_EQ(modes.Count(), 1);
  EXPECT_EQ(modes.GetMode(9), 0);
  modes.DefaultMode = 1;
  EXPECT_EQ(modes.GetMode(9), 1);
}

// Rekey covers four cases: from -1, or from a line without an instrument, it makes a new one with
// bend range 2; to -1 it deletes and returns null; to a used line it replaces what is there;
// otherwise the same object moves and keeps its program.
TEST(InitialBand, Rekey) {
  TInitialBand band;
  TInitialInstrument* fresh = band.Rekey(-1, 4);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->BendRange, 2);
  EXPECT_EQ(fresh->InstrumentKey, -1);
  fresh->ProgramWord = 41;
  TInitialInstrument* moved = band.Rekey(4, 6);
  EXPECT_EQ(moved->ProgramWord, 41);
  EXPECT_EQ(band.FindInstrument(4), nullptr);
  EXPECT_EQ(band.FindInstrument(6), moved);

  band.Rekey(-1, 8)->ProgramWord = 5;
  band.Rekey(6, 8);  // takes the place of the one on line 8
  EXPECT_EQ(band.Count(), 1);
  EXPECT_EQ(band.FindInstrument(8)->ProgramWord, 41);
  EXPECT_EQ(band.Rekey(8, -1), nullptr);
  EXPECT_EQ(band.Count(), 0);
  EXPECT_EQ(band.Rekey(3, 5)->BendRange, 2);  // no instrument on line 3: a new one
}

// EnsureCount takes the highest index needed, so 2 gives three entries, and it never shrinks the
// list. SetCount takes the exact count and cuts. Both ignore negative numbers.
TEST(PortData, GrowsAndCuts) {
  TPortData ports;
  ports.EnsureCount(2);
  ASSERT_EQ(ports.Count(), 3);
  EXPECT_EQ(ports.Entries[2].FlagA, 0);
  EXPECT_EQ(ports.Entries[2].FlagB, 1);
  ports.Entries[0].Channel = 5;
  ports.Entries[2].Sysex = std::make_unique<TSyxList>();
  const uint8_t block[] = {0xF0, 0x7E, 0xF7};
  ports.Entries[2].Sysex->AddMessage(block);
  ports.EnsureCount(1);
  EXPECT_EQ(ports.Count(), 3);
  ports.SetCount(1);
  EXPECT_EQ(ports.Count(), 1);
  EXPECT_EQ(ports.Entries[0].Channel, 5);
  ports.EnsureCount(-4);
  ports.SetCount(-1);
  EXPECT_EQ(ports.Count(), 1);
  ports.SetCount(0);
  EXPECT_EQ(ports.Count(), 0);
}

// ---- Song-level operations

struct Song {
  // Parts only name their line; instruments and initial values are stored per line in Lines. The
  // song-level functions need both to keep them in step.
  TPartData Parts;
  TLineData Lines;

  TSinglePartData* Add(int32_t line, uint8_t kind = kPartMidi) { return AddPart(Parts, Lines, kind, line, "P"); }
  // The lines holding an instrument, with its program word.
  std::map<int32_t, int32_t> Instruments() const {
    std::map<int32_t, int32_t> m;
    Lines.InitialBand.ForEach([&](const TInitialInstrument& i) { m[i.Key] = i.ProgramWord; });
    return m;
  }
  // Line -> value of controller 10 (pan), the value each test sets.
  std::map<int32_t, int32_t> Pans() const {
    std::map<int32_t, int32_t> m;
    Lines.InitialValues.ForEach([&](const TIniValRec& r) {
      if (r.Category == kIniCatController && r.Controller == 10) m[r.Line] = r.Value;
    });
    return m;
  }
};

// A MIDI part gives its line an instrument and volume 100 (controller 7), an audio part only the
// volume, and a plug-in part neither, so its volume reads -1, the answer for a value not set.
TEST(AddPart, GivesTheLineAnInstrumentAndAVolume) {
  Song s;
  s.Add(3);
  EXPECT_EQ(s.Lines.InitialBand.FindInstrument(3)->BendRange, 2);
  EXPECT_EQ(s.Lines.InitialValues.GetValue(3, kIniCatController, 7), 100);
  s.Lines.InitialValues.SetValue(3, kIniCatController, 7, 64);
  s.Lines.InitialBand.FindInstrument(3)->ProgramWord = 12;
  s.Add(3);  // joining a line keeps what the user set for it
  EXPECT_EQ(s.Lines.InitialValues.GetValue(3, kIniCatController, 7), 64);
  EXPECT_EQ(s.Instruments(), (std::map<int32_t, int32_t>{{3, 12}}));

  s.Add(5, kPartAudio);
  EXPECT_EQ(s.Lines.InitialBand.FindInstrument(5), nullptr);
  EXPECT_EQ(s.Lines.InitialValues.GetValue(5, kIniCatController, 7), 100);
  s.Add(6, kPartPlugIn);
  EXPECT_EQ(s.Lines.InitialBand.FindInstrument(6), nullptr);
  EXPECT_EQ(s.Lines.InitialValues.GetValue(6, kIniCatController, 7), -1);
  EXPECT_EQ(s.Parts.Count(), 4);
}

// When the last part leaves a line, the line's instrument and values go with it, but a used target
// line keeps its own and those of the old line are dropped. When other parts stay behind, the old
// line keeps everything; a free target then gets a copy of the values but a new instrument, hence
// program 0 beside pan 33. The result is the line the part came from.
TEST(SetPartLine, InstrumentAndValuesFollowThePartsOnEachLine) {
  struct Row {
    const char* what;
    std::vector<int32_t> othersOnOld, othersOnNew;  // further MIDI parts besides the moved one
    int32_t newLine;
    std::map<int32_t, int32_t> instruments, pans;
  } rows[] = {
      // Line 3 holds the moved part (program 30, pan 33); line 7 program 70, pan 77 when used.
      {"alone, to a free line", {}, {}, 5, {{5, 30}}, {{5, 33}}},
      {"alone, to a used line", {}, {7}, 7, {{7, 70}}, {{7, 77}}},
      {"not alone, to a free line", {3}, {}, 5, {{3, 30}, {5, 0}}, {{3, 33}, {5, 33}}},
      {"not alone, to a used line", {3}, {7}, 7, {{3, 30}, {7, 70}}, {{3, 33}, {7, 77}}},
      {"to its own line", {}, {}, 3, {{3, 30}}, {{3, 33}}},
      {"to its own shared line", {3}, {}, 3, {{3, 30}}, {{3, 33}}},
  };
  for (const Row& r : rows) {
    Song s;
    TSinglePartData* moved = s.Add(3);
    for (int32_t l : r.othersOnOld) s.Add(l);
    for (int32_t l : r.othersOnNew) s.Add(l);
    s.Lines.InitialBand.FindInstrument(3)->ProgramWord = 30;
    s.Lines.InitialValues.SetValue(3, kIniCatController, 10, 33);
    if (!r.othersOnNew.empty()) {
      s.Lines.InitialBand.FindInstrument(7)->ProgramWord = 70;
      s.Lines.InitialValues.SetValue(7, kIniCatController, 10, 77);
    }
    EXPECT_EQ(SetPartLine(s.Parts, s.Lines, moved->Key, r.newLine), 3) << r.what;
    EXPECT_EQ(moved->Line, r.newLine) << r.what;
    EXPECT_EQ(s.Instruments(), r.instruments) << r.what;
    EXPECT_EQ(s.Pans(), r.pans) << r.what;
    if (r.instruments.count(5) && r.instruments.at(5) == 0) {
      EXPECT_EQ(s.Lines.InitialBand.FindInstrument(5)->BendRange, 2) << r.what;
    }
  }
}

TEST(SetPartLine, OtherKindsChangeOnlyTheLine) {
  Song s;
  TSinglePartData* audio = s.Add(3, kPartAudio);
  s.Lines.InitialValues.SetValue(3, kIniCatController, 10, 33);
  EXPECT_EQ(SetPartLine(s.Parts, s.Lines, audio->Key, 5), 3);
  EXPECT_EQ(audio->Line, 5);
  EXPECT_EQ(s.Pans(), (std::map<int32_t, int32_t>{{3, 33}}));
  EXPECT_TRUE(s.Instruments().empty());
  EXPECT_EQ(SetPartLine(s.Parts, s.Lines, 42, 1), -1);  // no such part
}

TEST(DrumDisplayLine, PrefersTheMatchingDrumSet) {
  struct Row {
    const char* what;
    std::vector<std::array<int32_t, 3>> parts;  // line, drum display, drum set
    int32_t drumSet, line;
  } rows[] = {
      {"matching set", {{4, 1, 0}, {6, 1, 1}}, 1, 6},
      {"first drum display", {{4, 1, 0}, {6, 1, 0}}, 1, 4},
      {"drum channel in use", {{2, 0, 0}, {9, 0, 0}}, 0, 9},
      {"nothing", {{2, 0, 1}}, 1, 0},
  };
  for (const Row& r : rows) {
    TPartData parts;
    for (auto [line, display, set] : r.parts) {
      TSinglePartData* p = parts.AddNewPart(kPartMidi, line, "D");
      p->DrumDisplay = display;
      p->DrumSet = set;
    }
    // This part would win the second or third step if its kind were not checked.
    parts.AddNewPart(kPartAudio, 9, "A")->DrumDisplay = 1;  // not a MIDI part
    EXPECT_EQ(DrumDisplayLine(parts, r.drumSet), r.line) << r.what;
  }
}

// Cents are (value - 8192) * range * 100 / 8192, rounded: at range 12, 4096 gives -600, and at
// range 2 the top value 16383 gives 199.98, so 200. A range of 0 or less, or a line without an
// instrument, counts as 2.
TEST(PitchBend, ConversionsThroughTheLinesRange) {
  struct Row {
    int16_t range;  // of the line's instrument; 99: no instrument
    int32_t value, cents;
  } rows[] = {
      {2, 16383, 200}, {2, 0, -200}, {2, 8192, 0}, {2, 12288, 100}, {12, 16383, 1200}, {12, 4096, -600},
      {0, 16383, 200}, {-1, 0, -200}, {-5, 16383, 200}, {99, 16383, 200}, {1, 8193, 0},
  };
  for (const Row& r : rows) {
    Song s;
    TSinglePartData* p = s.Add(2);
    if (r.range == 99)
      s.Lines.InitialBand.Rekey(2, -1);
    else
      s.Lines.InitialBand.FindInstrument(2)->BendRange = r.range;
    EXPECT_EQ(PitchBendToCents(s.Parts, s.Lines, p->Key, r.value), r.cents) << r.range << " " << r.value;
  }

  Song s;
  TSinglePartData* p = s.Add(2);
  // At range 2 one cent is 40.96 steps, so 1 gives offset 41 and value 8233. Only the value is
  // limited to 0..16383: 300 cents keep the offset 12288 while the value stops at 16383.
  struct Back {
    int32_t cents, value, offset;
  } back[] = {{200, 16383, 8192}, {-200, 0, -8192}, {0, 8192, 0}, {100, 12288, 4096}, {-50, 6144, -2048},
              {1, 8233, 41}, {300, 16383, 12288}, {-1000, 0, -40960}};
  for (const Back& b : back) {
    EXPECT_EQ(CentsToPitchBendValue(s.Parts, s.Lines, p->Key, b.cents), b.value) << b.cents;
    EXPECT_EQ(CentsToPitchBend(s.Parts, s.Lines, p->Key, b.cents), b.offset) << b.cents;
  }
  EXPECT_EQ(PitchBendRangeCents(s.Parts, s.Lines, p->Key), 200);
  s.Lines.InitialBand.FindInstrument(2)->BendRange = 7;
  EXPECT_EQ(PitchBendRange(s.Parts, s.Lines, p->Key), 7);
  EXPECT_EQ(PitchBendRange(s.Parts, s.Lines, 77), 2);
}

}  // namespace
}  // namespace quor
