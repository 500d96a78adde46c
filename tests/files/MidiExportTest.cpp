// Songs exported as format-0 MIDI files, checked through midicsv's dump:
// every exported file must come back byte for byte from csvmidi -x of that
// dump and read cleanly in mido.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <map>
#include <regex>

#include "files/FilesFixture.h"
#include "files/MidiTools.h"
#include "files/RichSong.h"
#include "files/Sequence_D.h"
#include "platform/EQuor.h"
#include "song/BarMath.h"
#include "song/PartDataUnit.h"
#include "song/SysexList.h"
#include "song/SystemsManager.h"

using namespace quor;
using namespace quor::test;

namespace {

// Builds a song small enough to check by hand: the constructor leaves it with linked, timed bars,
// Part gives a key, and Note, Event and Key place things by that key and a zero-based bar index.
// Ticks count 768 to the quarter, so a 4/4 bar is 3072 long and bar 2 starts at 6144.
class TExportSong {
 public:
  // The containers come first because the tempo and the bars go into them, and the timing pass
  // comes last because it needs the finished chain. NewBarChain takes the denominator before the
  // numerator, the reverse of this constructor.
  explicit TExportSong(int32_t bars, uint8_t num = 4, uint8_t den = 4) {
    Song->InitContainers();
    Song->InitialTempo->SetTempo(120);
    NewBarChain(bars, Song->Head, nullptr, den, num, nullptr, Song->BarsChanged);
    Song->RecalcTiming();
  }
  // Several parts may share one line. The key returned, not the line, is what notes, events and
  // key signatures refer to.
  int32_t Part(int32_t line, const std::string& name, uint8_t kind = kPartMidi) {
    return AddPart(*Song->Parts, *Song->Lines, kind, line, name)->Key;
  }
  // A note of len/den of a whole note from start/den.
  TNoteRec* Note(int32_t bar, int32_t part, uint8_t start, uint8_t len, uint8_t den, uint8_t pitch,
                 uint8_t velocity = 100) {
    TNoteRec* n = AddNote(Song->BarByIndex(bar), part, start, len, den, pitch);
    n->Velocity = velocity;
    return n;
  }
  // The bar takes over the new event. The cursor comes back pointing at it, so a caller can still
  // fill in a program value or SysEx data through the returned pointer.
  TBarEventRec* Event(int32_t bar, int32_t part, uint8_t type, int32_t param, int32_t value, int32_t tick) {
    TBarEventRec* cursor = nullptr;
    InsertBarEvent(Song->BarByIndex(bar), cursor, NewBarEvent(type, param, part, value, 1, tick, 0));
    return cursor;
  }
  // Sets the key of this one bar only; positive counts sharps, negative flats.
  void Key(int32_t bar, int32_t part, int32_t key) { SetKeyOfPart(*Song->BarByIndex(bar)->Keys, part, key); }
  void Retime() {
    Song->BarsChanged.Mark();
    Song->RecalcTiming();
  }

  // Created before the constructor's body runs, which already works through it.
  std::unique_ptr<Museq_D> Song = std::make_unique<Museq_D>();
};

// Exports, writes and checks the file with the outside tools; gives
// midicsv's dump.
std::string ExportDump(const Museq_D& song, const IProgramSources* player, const TSyxList* sysex = nullptr,
                       const std::string& artifact = "") {
  const std::filesystem::path dir = MakeTempDir("export");
  const std::filesystem::path file = dir / "export.mid";
  song.ExportMidiFile(sysex, player)->WriteFile(file);
  const std::string dump = MidiCsv(file);
  WriteText(dir / "dump.csv", dump);
  // With -x csvmidi writes a status byte for every event, so the bytes agree only if the export
  // does not use running status. This is an expectation, not an assertion, so the caller still
  // gets the dump to compare.
  EXPECT_EQ(CompileCsv(dir / "dump.csv", true), FileBytes(file)) << "csvmidi -x of the dump differs";
  int status = 0;
  MidoDump(file, status);
  EXPECT_EQ(status, 0) << "mido could not read the file";
  if (!artifact.empty()) KeepArtifact(file, artifact);
  return dump;
}

// Gives the matching lines whole and in file order, so a test can compare order as well as
// content. The pattern may match anywhere in a line: "_c," picks out every channel message, and a
// trailing comma keeps controller 6 from matching 64.
std::vector<std::string> LinesMatching(const std::string& dump, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  std::istringstream s(dump);
  for (std::string line; std::getline(s, line);)
    if (std::regex_search(line, re)) out.push_back(line);
  return out;
}

// Compares the whole dump, so a change in the text, order or tick of any event shows up here,
// including the title, rights line and key that other tests do not look at.
TEST(MidiExport, OneBarSongMatchesItsGoldenDump) {
  TExportSong s(1);
  s.Song->Attributes->SongName = "Little Song";
  s.Song->Attributes->RightsLine = "(c) 2026";
  const int32_t piano = s.Part(0, "Piano");
  s.Song->Lines->InitialBand.FindInstrument(0)->ProgramWord = 5;
  s.Key(0, piano, 1);
  s.Note(0, piano, 0, 1, 4, 60);
  TFakePlayer player;
  player.Resolved[0] = GuidOf(1);  // plays program 5 of bank LSB 1
  EXPECT_EQ(ExportDump(*s.Song, &player), ReadText(MidiData() / "one_bar.golden.csv"));
}

// A null player means nobody can say which program a line plays, so neither bank select
// (controllers 0 and 32) nor program change is written. The note's line still exports its other
// messages.
TEST(MidiExport, WithoutAPlayerNoBankOrProgram) {
  TExportSong s(1);
  s.Note(0, s.Part(0, "Piano"), 0, 1, 4, 60);
  const std::string dump = ExportDump(*s.Song, nullptr);
  EXPECT_TRUE(LinesMatching(dump, "Program_c").empty());
  EXPECT_TRUE(LinesMatching(dump, "Control_c, 0, (0|32),").empty());
}

// The note stands in the second bar so that the first, which carries the key, lies inside the
// exported range. Its single note-on shows that the line itself was exported.
TEST(MidiExport, DrumLineHasNoKeySignatures) {
  TExportSong s(2);
  const int32_t drums = s.Part(9, "Drums");
  s.Key(0, drums, 3);
  s.Note(1, drums, 0, 1, 8, 36);
  const std::string dump = ExportDump(*s.Song, nullptr);
  EXPECT_TRUE(LinesMatching(dump, "Key_signature").empty());
  EXPECT_EQ(LinesMatching(dump, "Note_on_c, 9, 36, 100").size(), 1u);
}

// The note starts on the fourth beat, 3 * 768 = 2304, and ends one beat into the next bar, 3072 +
// 768 = 3840. Nothing may appear at 3072, where the two written notes meet. A note-off is written
// as a note-on of velocity 0, so one pattern finds both ends.
TEST(MidiExport, TieAcrossTheBarLineIsOneNote) {
  TExportSong s(2);
  const int32_t p = s.Part(0, "Cello");
  TNoteRec* first = s.Note(0, p, 3, 1, 4, 48);
  TNoteRec* second = s.Note(1, p, 0, 1, 4, 48);
  // Both directions of the tie are set by hand, as AddNote knows nothing of the other note.
  first->TieNext = second;
  second->TiePrev = first;
  const std::string dump = ExportDump(*s.Song, nullptr);
  EXPECT_EQ(LinesMatching(dump, "Note_on_c"),
            (std::vector<std::string>{"1, 2304, Note_on_c, 0, 48, 100", "1, 3840, Note_on_c, 0, 48, 0"}));
}

// The line gives one key signature and one instrument name, those of its first part: 2 sharps and
// "Violin 1", not -3 and "Violin 2".
TEST(MidiExport, PartsOnOneLineShareItsChannel) {
  TExportSong s(1);
  const int32_t a = s.Part(2, "Violin 1");
  const int32_t b = s.Part(2, "Violin 2");
  s.Key(0, a, 2);
  s.Key(0, b, -3);
  // The first part's note starts where the second's ends: the note-off must
  // come first or it would silence the new note.
  s.Note(0, a, 1, 1, 4, 67);
  // Added after the other part's note although it sounds earlier, so the expected order cannot
  // come from the order of the parts.
  s.Note(0, b, 0, 1, 4, 67);
  const std::string dump = ExportDump(*s.Song, nullptr);
  EXPECT_EQ(LinesMatching(dump, "Key_signature"), (std::vector<std::string>{"1, 0, Key_signature, 2, \"major\""}));
  EXPECT_EQ(LinesMatching(dump, "Instrument_name_t"),
            (std::vector<std::string>{"1, 0, Instrument_name_t, \"Violin 1\""}));
  EXPECT_EQ(LinesMatching(dump, "Note_on_c"),
            (std::vector<std::string>{"1, 0, Note_on_c, 2, 67, 100", "1, 768, Note_on_c, 2, 67, 0",
                                      "1, 768, Note_on_c, 2, 67, 100", "1, 1536, Note_on_c, 2, 67, 0"}));
}

TEST(MidiExport, RunsToTheLastBarWithNotesOrEvents) {
  // The pedal goes down under the note and comes up two bars later; a
  // fourth bar holds nothing.
  TExportSong s(4);
  const int32_t p = s.Part(0, "Piano");
  s.Note(0, p, 0, 1, 1, 60);
  s.Event(0, p, kEvController, 64, 127, 0);
  s.Event(2, p, kEvController, 64, 0, 0);
  const std::string dump = ExportDump(*s.Song, nullptr);
  // The pedal comes up at the start of bar index 2, 2 * 3072 = 6144.
  EXPECT_EQ(LinesMatching(dump, "Control_c, 0, 64,"),
            (std::vector<std::string>{"1, 0, Control_c, 0, 64, 127", "1, 6144, Control_c, 0, 64, 0"}));
  // One time signature for each exported bar, 0 to 2, and the track ends with the last of them at
  // 3 * 3072 = 9216. The empty fourth bar would have made these 4 and 12288.
  EXPECT_EQ(LinesMatching(dump, "Time_signature").size(), 3u);
  EXPECT_EQ(LinesMatching(dump, "End_track"), (std::vector<std::string>{"1, 9216, End_track"}));
}

TEST(MidiExport, EndOfTrackFollowsNotesSoundingPastTheLastBar) {
  TExportSong s(1);
  TNoteRec* n = s.Note(0, s.Part(0, "Organ"), 3, 1, 4, 60);
  // The written note already ends on the bar line at 3072, so any later sounding end lies beyond
  // the song's only bar.
  n->EndOffset = 500;
  const std::string dump = ExportDump(*s.Song, nullptr);
  const auto off = LinesMatching(dump, "Note_on_c, 0, 60, 0");
  ASSERT_EQ(off.size(), 1u);
  // The end is relative to the bar, and bar 0 starts at tick 0, so it can be compared with file
  // ticks directly. The check against 3072 makes sure the case still tests what it is meant to.
  const int32_t end = NoteSoundEndTicks(s.Song->Head, *n);
  EXPECT_GT(end, 3072);
  EXPECT_EQ(LinesMatching(dump, "End_track"), (std::vector<std::string>{"1, " + std::to_string(end) + ", End_track"}));
}

TEST(MidiExport, OtherPartsGiveNothing) {
  TExportSong s(1);
  const int32_t audio = s.Part(3, "Vocals", kPartAudio);
  s.Event(0, audio, kEvController, 7, 80, 0);
  s.Event(0, 999, kEvController, 7, 80, 0);  // its part no longer exists
  const std::string dump = ExportDump(*s.Song, nullptr);
  // Only the initial volume every MIDI or audio line gets.
  EXPECT_EQ(LinesMatching(dump, "_c,"), (std::vector<std::string>{"1, 0, Control_c, 3, 7, 100"})) << dump;
  EXPECT_TRUE(LinesMatching(dump, "Instrument_name_t").empty());
}

TEST(MidiExport, LinesAbove15TakeChannelsNoOtherLineUses) {
  struct Case {
    const char* Name;
    std::vector<int32_t> Lines;             // one MIDI part on each
    std::vector<int32_t> Channels;          // of each line, -1 left out
    int32_t LeftOut;
    const char* Warning;
  } cases[] = {
      // As a 16-channel file imports: line 10 is free, channel 9 stays drums.
      {"sixteen channels", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 10}, 0, ""},
      {"never channel 9 for a melodic line", {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 17},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, -1}, 1,
       "No MIDI channel was left for line 17: its notes and events were not exported."},
      {"a drum line takes channel 9", {0, 25, 30}, {0, 9, 1}, 0, ""},
      {"none left", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 21},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1, -1, -1}, 3,
       "No MIDI channel was left for lines 16, 20 and 21: their notes and events were not exported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TExportSong s(1);
    std::vector<int32_t> parts;
    for (int32_t line : c.Lines) {
      const int32_t p = s.Part(line, "Line " + std::to_string(line));
      s.Note(0, p, 0, 1, 4, static_cast<uint8_t>(40 + line));
      s.Event(0, p, kEvController, 10, line, 100);
      parts.push_back(p);
    }
    const std::filesystem::path file = MakeTempDir("export") / "lines.mid";
    TMidiExportReport report;
    s.Song->ExportMidiFile(nullptr, nullptr, &report)->WriteFile(file);
    EXPECT_EQ(report.LinesLeftOut, c.LeftOut);
    EXPECT_EQ(report.Warnings, c.LeftOut ? std::vector<std::string>{c.Warning} : std::vector<std::string>{});
    // Read back: each line's note and controller on its channel, and
    // nothing of the lines left out.
    const auto read = ReadMidiFile(file);
    ASSERT_TRUE(read);
    std::map<int32_t, std::vector<std::string>> got, expected;
    for (int i = 0; i < read->Count(); ++i) {
      const TMidiChanContainer& ch = *read->Channel(i);
      for (int32_t e = 0; e < ch.Events.Count(); ++e) {
        const TChanEvent ev = ch.Events.Event(e);
        // Note-ons, including those of velocity 0 that end notes, and controller 10 are kept. The
        // initial volume, controller 7, would otherwise add an entry to every channel.
        if ((ev.Status >> 4) == 0x9 || ((ev.Status >> 4) == 0xB && ev.Data1 == 10))
          got[ch.Key].push_back(std::to_string(ev.Tick) + " " + std::to_string(ev.Status >> 4) + " " +
                                std::to_string(ev.Data1) + " " + std::to_string(ev.Data2));
      }
    }
    for (size_t i = 0; i < c.Lines.size(); ++i) {
      // A line left out adds nothing to the expected map, so any of its events that did reach the
      // file would make the maps differ.
      if (c.Channels[i] < 0) continue;
      const int32_t line = c.Lines[i];
      auto& e = expected[c.Channels[i]];
      // The strings hold tick, message kind, and two data bytes in decimal: 9 is a note-on, 11 a
      // controller. The quarter note ends at 768.
      e.push_back("0 9 " + std::to_string(40 + line) + " 100");
      e.push_back("100 11 10 " + std::to_string(line));
      e.push_back("768 9 " + std::to_string(40 + line) + " 0");
    }
    EXPECT_EQ(got, expected);
  }
}

// Covers each kind of initial value and bar event in one bar, at ticks 10 apart so that the order
// in the file is plain. Entries that have no MIDI form sit among the valid ones and must vanish
// without disturbing their neighbours.
TEST(MidiExport, InitialStateAndBarEventsAsMessages) {
  TExportSong s(1);
  const int32_t p = s.Part(1, "Lead");
  // A reference into the song's band: the loop below changes the bend range through it and exports
  // the same song again.
  TInitialInstrument& inst = *s.Song->Lines->InitialBand.FindInstrument(1);
  TIniValManager& values = s.Song->Lines->InitialValues;
  values.SetValue(1, kIniCatPitchBend, 0, 8192);
  values.SetValue(1, kIniCatController, 200, 5);  // no such controller: left out
  values.SetProgram(1, 255, 3, 17);               // bank MSB none, LSB 3, program 17
  s.Note(0, p, 0, 1, 4, 72);
  s.Event(0, p, kEvPolyPressure, 72, 33, 10);
  s.Event(0, p, kEvChannelPressure, 0, 44, 20);
  s.Event(0, p, kEvPitchBend, 0, 300, 30);
  s.Event(0, p, kEvPartParam, 3, 64, 40);
  s.Event(0, p, kEvPartParam, 8, 64, 40);               // index outside the table
  s.Event(0, p, kEvDrumParam, 2 * 256 + 38, 0x150, 50);  // pan of key 38, low byte 0x50
  s.Event(0, p, kEvDrumParam, 11 * 256 + 38, 1, 50);     // index outside the table
  TBarEventRec* program = s.Event(0, p, kEvProgram, 0, 0, 60);
  // The set top bit of the third byte marks the bank MSB as absent; the lower bytes are bank LSB 5
  // and program 9. So controller 32 is sent with 5, but no controller 0.
  SetProgramEventValue(*program, static_cast<int32_t>(0x00800000u | 5 << 8 | 9), -1);  // no bank MSB
  TBarEventRec* sysex = s.Event(0, p, kEvSysex, 0, 0, 70);
  const uint8_t message[] = {0xF0, 0x41, 0x10, 0xF7};
  SetBarEventData(*sysex, message, sizeof message);
  s.Event(0, p, kEvSysex, 0, 0, 80);  // without data: left out
  TBarEventRec* tempo = nullptr;
  // A tempo of 90 at tick 90, written as 60,000,000 / 90 = 666,667 microseconds to the quarter
  // after rounding.
  InsertBarEvent(s.Song->Head, tempo, NewTempoEvent(90, 90, 0));
  TFakePlayer player;
  player.Resolved[1] = GuidOf(2);
  TSyxList initial;
  const uint8_t reset[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  initial.AddMessage(reset);

  struct Range {
    int16_t stored;
    int32_t exported;
  };
  // Stored 0 and -1 export as a range of 2, a lower value as 1, and one above 127 as 127, the
  // largest data byte.
  for (const Range r : {Range{0, 2}, Range{-1, 2}, Range{-7, 1}, Range{12, 12}, Range{300, 127}}) {
    SCOPED_TRACE(r.stored);
    inst.BendRange = r.stored;
    const std::string dump = ExportDump(*s.Song, &player, &initial, "export.mid");
    // Tick 0 is part of the pattern because the part and drum parameters at ticks 40 and 50 also
    // send controller 6.
    EXPECT_EQ(LinesMatching(dump, "1, 0, Control_c, 1, 6,"),
              (std::vector<std::string>{"1, 0, Control_c, 1, 6, " + std::to_string(r.exported)}));
  }
  // The bend range is still the loop's last, 300, which is why the list below expects 127.
  const std::string dump = ExportDump(*s.Song, &player, &initial);
  // midicsv leaves the leading 0xF0 out of a SysEx line and counts the remaining bytes, so the
  // six-byte reset shows a length of 5. Part and drum parameters each take three controllers: 99
  // and 98 choose the parameter, 6 carries the value, for the drum pan 0x150 & 0xFF = 80.
  const std::vector<std::string> expected = {
      "1, 0, System_exclusive, 5, 126, 127, 9, 1, 247",
      "1, 0, Control_c, 1, 0, 0",  // program word 0 resolved as 0x100: bank LSB 1
      "1, 0, Control_c, 1, 32, 1",
      "1, 0, Program_c, 1, 0",
      "1, 0, Control_c, 1, 7, 100",
      "1, 0, Pitch_bend_c, 1, 8192",
      "1, 0, Control_c, 1, 32, 3",  // the initial program record: no bank MSB
      "1, 0, Program_c, 1, 17",
      "1, 0, Control_c, 1, 101, 0",  // the bend range after the set-up of tick 0
      "1, 0, Control_c, 1, 100, 0",
      "1, 0, Control_c, 1, 6, 127",
      "1, 10, Poly_aftertouch_c, 1, 72, 33",
      "1, 20, Channel_aftertouch_c, 1, 44",
      "1, 30, Pitch_bend_c, 1, 300",
      "1, 40, Control_c, 1, 99, 1",
      "1, 40, Control_c, 1, 98, 32",
      "1, 40, Control_c, 1, 6, 64",
      "1, 50, Control_c, 1, 99, 28",
      "1, 50, Control_c, 1, 98, 38",
      "1, 50, Control_c, 1, 6, 80",
      "1, 60, Control_c, 1, 32, 5",
      "1, 60, Program_c, 1, 9",
      "1, 70, System_exclusive, 3, 65, 16, 247",
      "1, 90, Tempo, 666667",
  };
  // The tempo pattern asks for a tick above 0, which passes over the song's initial tempo. Note
  // lines match "_c," too and are removed next.
  std::vector<std::string> got =
      LinesMatching(dump, "_c,|System_exclusive|1, [1-9][0-9]*, Tempo");
  got.erase(std::remove_if(got.begin(), got.end(), [](const std::string& l) { return l.find("Note_on") != l.npos; }),
            got.end());
  EXPECT_EQ(got, std::vector<std::string>(expected.begin(), expected.end())) << dump;
}

TEST(MidiExport, FailedExportRaisesAndLeavesTheFileWhole) {
  // 200 whole notes give 400 note messages of at least four bytes each with their delta, well
  // above the 1024 bytes allowed below.
  TExportSong s(200);
  const int32_t p = s.Part(0, "Piano");
  for (int32_t bar = 0; bar < 200; ++bar) s.Note(bar, p, 0, 1, 1, 60);
  const std::filesystem::path file = MakeTempDir("failed") / "song.mid";
  const std::vector<uint8_t> old{'M', 'T', 'h', 'd'};
  WriteBytes(file, old);
  // Files above 1 KB cannot be written while the limit holds.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
  // error that the export can raise.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards without
  // privileges.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool raised = false;
  try {
    s.Song->ExportMidiFile(nullptr, nullptr)->WriteFile(file);
  } catch (const EQuor&) {
    raised = true;
  }
  // The limit and the signal handler are put back before anything is checked, so that they do not
  // affect the file reads, the test's own output or later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(raised);
  EXPECT_EQ(FileBytes(file), old);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) left.push_back(e.path().filename());
  // The old file must be the only entry: a failed export may not leave a partly written file
  // beside it.
  EXPECT_EQ(left, std::vector<std::string>{"song.mid"});
}

}  // namespace
