// Songs made from MIDI files: CSV fixtures compiled by csvmidi, imported
// with a private installation's built "MidifiDefs.dat" and a fake player.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>

#include "base/Folders.h"
#include "base/LangTable.h"
#include "files/FileServices.h"
#include "files/MidiTools.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "platform/Streams.h"
#include "song/BarMath.h"
#include "song/PartDataUnit.h"
#include "song/SongFonts.h"
#include "song/SongModel.h"
#include "song/SysexList.h"
#include "song/SystemsManager.h"
#include "support/Corpus.h"
#include "support/PrivateInstallation.h"

using namespace quor;
using namespace quor::test;

namespace {

// Gives every program word the key 1000 + its program number and
// remembers what it was asked.
class TFakeActivation : public IProgramActivation {
 public:
  bool ActivateProgram(int32_t programWord, int32_t& instrumentKey) override {
    Words.push_back(programWord);
    instrumentKey = 1000 + (programWord & 0x7F);
    return true;
  }
  std::vector<int32_t> Words;
};

struct TImported {
  std::unique_ptr<Museq_D> Song;
  std::unique_ptr<TSyxList> Sysex;
  TMidiImportReport Report;
  TFakeActivation Player;
};

std::unique_ptr<TImported> ImportBytes(const std::vector<uint8_t>& bytes) {
  auto r = std::make_unique<TImported>();
  auto file = ReadMidiImage(bytes);
  if (!file) return nullptr;
  r->Song = Museq_D::CreateFromMidiFile(*file, nullptr, {}, r->Sysex, &r->Player, r->Report);
  return r;
}

std::unique_ptr<TImported> Import(const std::string& name, bool expand = false) {
  auto r = ImportBytes(CompileCsv(MidiData() / "import" / name, expand));
  EXPECT_TRUE(r) << name;
  return r;
}

struct TSounding {
  int32_t Pitch, Start, End, Velocity;
  bool operator==(const TSounding&) const = default;
};

std::vector<TSounding> Notes(Museq_D& song, int32_t part) {
  std::vector<TSounding> out;
  barheadtyp* bar = nullptr;
  TNoteRec* note = nullptr;
  while (song.NextPartNote(0, part, bar, note)) {
    if (note->TiePrev) continue;
    int32_t nominal = 0;
    const int32_t start = static_cast<int32_t>(bar->StartTick) + NoteSoundStartTicks(bar, *note);
    out.push_back({note->Pitch, start, start + song.ToneLengthTicks(bar, note, nominal), note->Velocity});
  }
  std::stable_sort(out.begin(), out.end(), [](const TSounding& a, const TSounding& b) {
    return a.Start != b.Start ? a.Start < b.Start : a.Pitch < b.Pitch;
  });
  return out;
}

struct TEventAt {
  int32_t Tick, Type, Param, Value;
  bool operator==(const TEventAt&) const = default;
};

std::vector<TEventAt> Events(const Museq_D& song, int32_t part) {
  std::vector<TEventAt> out;
  for (barheadtyp* bar = song.Head; bar; bar = bar->Next)
    for (TBarEventRec* ev = bar->Events; ev; ev = ev->Next)
      if (ev->Part == part && ev->Type != kEvTempo && ev->Type != kEvSysex)
        out.push_back({static_cast<int32_t>(bar->StartTick) + ev->Tick, ev->Type, BarEventParam(*ev, 0),
                       BarEventValue(*ev)});
  return out;
}

std::vector<uint8_t> Bytes(const TMemChunk* m) { return {m->Data(), m->Data() + m->Size()}; }

class MidiImport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_ = new TPrivateInstallation;
    InitFolders();
    LoadLanguageFile();
    StartSongModel();
  }
  static void TearDownTestSuite() {
    StopSongModel();
    delete install_;
    install_ = nullptr;
    InitFolders();
  }
  static TPrivateInstallation* install_;
};
TPrivateInstallation* MidiImport::install_ = nullptr;

TEST_F(MidiImport, PartsLinesAndStaves) {
  auto a = Import("lines019.csv");
  TPartData& parts = *a->Song->Parts;
  ASSERT_EQ(parts.Count(), 3);
  const int32_t lines[] = {0, 1, 9};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(parts.Items(i)->Line, lines[i]);
  const TSinglePartData& drum = *parts.Items(2);
  EXPECT_EQ(drum.DrumDisplay, 1);
  EXPECT_EQ(drum.DrumSet, 0);
  EXPECT_EQ(drum.Height, 70);
  EXPECT_EQ(a->Song->Lines->LineModes.GetMode(9), 1);
  EXPECT_EQ(a->Song->Lines->InitialBand.FindInstrument(9)->ProgramWord, static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(a->Song->Lines->InitialBand.FindInstrument(0)->BendRange, 2);
  // 48..72: two staves; 40 only: bass clef.
  EXPECT_EQ(parts.Items(0)->StaffKind, kStaffGrand);
  EXPECT_EQ(parts.Items(0)->Height, 120);
  EXPECT_EQ(parts.Items(1)->StaffKind, kStaffBass);
  EXPECT_EQ(parts.Items(1)->Height, 70);
  EXPECT_EQ(a->Song->Systems->Definitions[0].Entries.size(), 3u);

  auto b = Import("lines0910.csv");
  TPartData& p = *b->Song->Parts;
  ASSERT_EQ(p.Count(), 4);
  const int32_t lines2[] = {0, 9, 2, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.Items(i)->Line, lines2[i]) << i;
  EXPECT_EQ(p.Items(0)->Name, "Piano");
  EXPECT_EQ(p.Items(1)->Name, "Drums");
  EXPECT_EQ(p.Items(3)->Name, LangText(20) + "4");
  EXPECT_EQ(LangText(20) + "4", "Track 4");
  // 60..80 treble; no notes: treble.
  EXPECT_EQ(p.Items(2)->StaffKind, kStaffTreble);
  EXPECT_EQ(p.Items(3)->StaffKind, kStaffTreble);
  EXPECT_EQ(p.Items(3)->Height, 70);
  EXPECT_DOUBLE_EQ(b->Song->InitialTempo->TempoValue, 120.0);
  // 384 per quarter: the drum note of a sixteenth lasts 192 ticks.
  EXPECT_EQ(Notes(*b->Song, 1), (std::vector<TSounding>{{38, 0, 192, 90}}));
}

TEST_F(MidiImport, DrumChannelsOfAdaptedFiles) {
  auto xg = Import("xg.csv");
  TPartData& p = *xg->Song->Parts;
  ASSERT_EQ(p.Count(), 3);
  EXPECT_EQ(p.Items(0)->Line, 0);
  EXPECT_EQ(p.Items(1)->Line, 9);
  EXPECT_EQ(p.Items(2)->Line, 25);
  EXPECT_EQ(xg->Song->Lines->InitialBand.FindInstrument(9)->ProgramWord,
            static_cast<int32_t>(0x80000000u | (127u << 16)));
  ASSERT_TRUE(xg->Sysex);
  ASSERT_EQ(xg->Sysex->Count(), 2);
  EXPECT_EQ(Bytes(xg->Sysex->MessageAt(0)), (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  EXPECT_EQ(Bytes(xg->Sysex->MessageAt(1)), (std::vector<uint8_t>{0xF0, 0x43, 0x10, 0x4C, 0x08, 0x03, 0x07, 0x00, 0xF7}));

  auto gs = Import("gs.csv");
  ASSERT_EQ(gs->Song->Parts->Count(), 1);
  EXPECT_EQ(gs->Song->Parts->Items(0)->Line, 9);
  ASSERT_EQ(gs->Sysex->Count(), 2);  // GM On, the rhythm-part message
  EXPECT_EQ(Bytes(gs->Sysex->MessageAt(0)).size(), 6u);

  auto plain = Import("gs_noreset.csv");
  EXPECT_EQ(plain->Song->Parts->Items(0)->Line, 0);
  ASSERT_TRUE(plain->Sysex);
  ASSERT_EQ(plain->Sysex->Count(), 2);
  EXPECT_EQ(Bytes(plain->Sysex->MessageAt(0)), (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  EXPECT_EQ(Bytes(plain->Sysex->MessageAt(1)).size(), 11u);
}

TEST(MidiImportSysex, RhythmPartMessages) {
  struct TCase {
    std::vector<uint8_t> Message;
    bool Match;
    int32_t Channel;
  };
  const TCase cases[] = {
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x18, 0xF7}, true, 1},
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x10, 0x15, 0x02, 0x18, 0xF7}, true, 9},
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x01, 0x18, 0xF7}, true, 10},
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x00, 0x18, 0xF7}, false, 0},  // map 0: off
      {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0xF7}, false, 0},        // too short
  };
  for (const TCase& c : cases) {
    int32_t channel = 0;
    EXPECT_EQ(IsGsDrumPartSysex(c.Message, channel), c.Match);
    if (c.Match) EXPECT_EQ(channel, c.Channel);
  }
}

TEST_F(MidiImport, NotesProgramsMetersAndKeys) {
  auto a = Import("notes.csv");
  Museq_D& song = *a->Song;
  const TInitialInstrument& inst = *song.Lines->InitialBand.FindInstrument(0);
  EXPECT_EQ(inst.ProgramWord, 5 + 2 * 256 + 1 * 65536);
  EXPECT_EQ(inst.BendRange, 12);
  EXPECT_EQ(inst.InstrumentKey, -1);
  const std::vector<TSounding> expected{
      {60, 0, 4, 80},       {62, 768, 1536, 81},  {62, 1000, 1536, 82}, {64, 2304, 3100, 83},
      {64, 3000, 3100, 84}, {66, 4608, 6000, 85}, {67, 5000, 5500, 86}, {67, 5500, 6000, 87},
  };
  EXPECT_EQ(Notes(song, 0), expected);
  EXPECT_EQ(a->Report.NotesGivenEnd, 3);
  // Only the later program is left, with the player's key; its bank
  // selects are gone.
  EXPECT_EQ(Events(song, 0), (std::vector<TEventAt>{{4100, kEvProgram, 0, 7 + 4 * 256 + 3 * 65536}}));
  TBarPos pos;
  ASSERT_TRUE(song.TickToPosition(pos, false, 4100));
  EXPECT_EQ(BarEventPatchExtra(*pos.Bar->Events), 1007);
  EXPECT_EQ(a->Player.Words, (std::vector<int32_t>{7 + 4 * 256 + 3 * 65536}));
  // 3/4 from the start to bar 8 (index 7), then 2/4; the key from bar 2 on.
  int32_t index = 0;
  for (barheadtyp* bar = song.Head; bar; bar = bar->Next, ++index) {
    EXPECT_EQ(bar->Numerator, index < 7 ? 3 : 2) << index;
    EXPECT_EQ(bar->Denominator, 4);
    EXPECT_EQ(KeyOfPart(*bar->Keys, 0), index < 2 ? 0 : 2) << index;
  }
  EXPECT_GE(index, 8);
  // Every note is spelled.
  barheadtyp* bar = nullptr;
  TNoteRec* note = nullptr;
  while (song.NextPartNote(0, 0, bar, note)) EXPECT_NE(note->Spelling, 255);
}

TEST_F(MidiImport, EventsLyricsSysexAndTempo) {
  auto a = Import("events.csv");
  Museq_D& song = *a->Song;
  ASSERT_EQ(song.Parts->Count(), 1);
  EXPECT_EQ(Events(song, 0), (std::vector<TEventAt>{
                                 {100, kEvPolyPressure, 60, 50},
                                 {200, kEvController, 7, 90},
                                 {200, kEvController, 10, 30},
                                 {300, kEvChannelPressure, 0, 40},
                                 {400, kEvPitchBend, 0, 9000},
                                 {500, kEvPartParam, 0, 70},
                                 {600, kEvDrumParam, 38, 64},
                             }));
  // The set-up of an unadapted file is kept whole and in order.
  ASSERT_TRUE(a->Sysex);
  ASSERT_EQ(a->Sysex->Count(), 2);
  EXPECT_EQ(Bytes(a->Sysex->MessageAt(0)).size(), 6u);
  EXPECT_EQ(Bytes(a->Sysex->MessageAt(1)), (std::vector<uint8_t>{0xF0, 0x43, 0x10, 0x01, 0x02, 0xF7}));
  // Later SysEx in file order on the first part's line, the tempo change.
  std::vector<std::vector<uint8_t>> later;
  double tempo = 0;
  for (TBarEventRec* ev = song.Head->Events; ev; ev = ev->Next) {
    if (ev->Type == kEvSysex) {
      EXPECT_EQ(ev->Tick, 2000);
      EXPECT_EQ(ev->Part, 0);
      later.push_back(Bytes(ev->Data.get()));
    }
    if (ev->Type == kEvTempo) {
      EXPECT_EQ(ev->Tick, 1536);
      tempo = TempoEventValue(*ev);
    }
  }
  EXPECT_EQ(later, (std::vector<std::vector<uint8_t>>{{0xF0, 1, 2, 3, 0xF7}, {0xF0, 4, 5, 6, 0xF7}}));
  EXPECT_DOUBLE_EQ(tempo, 150.0);
  // The lyric: a text symbol of the part at beat 2 of bar 1.
  const TSymbolNode* lyric = PartFirstSymbol(song.Head, 0);
  ASSERT_TRUE(lyric);
  EXPECT_EQ(lyric->Kind, 10);
  EXPECT_EQ(SymbolText(lyric->Data.get()), "la");
  EXPECT_DOUBLE_EQ(lyric->BeatPos, TickToBeat(song.Head, 768));
  EXPECT_EQ(lyric->Y, song.LyricLineOffset(0));
  EXPECT_EQ(KeyOfPart(*song.Head->Keys, 0), -3);
}

// A text form of what a song holds, for comparing two imports.
std::string SongText(Museq_D& song) {
  std::ostringstream s;
  for (int32_t i = 0; i < song.Parts->Count(); ++i) {
    s << "part " << i << " line " << song.Parts->Items(i)->Line << "\n";
    for (const TSounding& n : Notes(song, i)) s << n.Pitch << " " << n.Start << " " << n.End << " " << n.Velocity << "\n";
    for (const TEventAt& e : Events(song, i)) s << e.Tick << " " << e.Type << " " << e.Param << " " << e.Value << "\n";
  }
  for (barheadtyp* bar = song.Head; bar; bar = bar->Next)
    s << int(bar->Numerator) << "/" << int(bar->Denominator) << " ";
  return s.str();
}

TEST_F(MidiImport, RunningStatusMakesNoDifference) {
  for (const char* name : {"notes.csv", "events.csv", "xg.csv"}) {
    auto a = Import(name, false);
    auto b = Import(name, true);
    EXPECT_EQ(SongText(*a->Song), SongText(*b->Song)) << name;
  }
}

TEST_F(MidiImport, DefaultsFileGivesDrumsFontsAndAttributes) {
  ASSERT_TRUE(std::filesystem::exists(ProgramDir() / "MidifiDefs.dat"));
  KeepArtifact(ProgramDir() / "MidifiDefs.dat", "MidifiDefs.dat");
  auto a = Import("lines019.csv");
  Museq_D& song = *a->Song;
  ASSERT_EQ(song.DrumInfo->Count(), 2);
  for (int32_t set = 0; set < 2; ++set) {
    const auto& b = *song.DrumInfo->Item(set);
    EXPECT_EQ(static_cast<int8_t>(b[36]), -3);
    EXPECT_EQ(static_cast<int8_t>(b[38]), 1);
    EXPECT_EQ(static_cast<int8_t>(b[42]), 5);
    EXPECT_EQ(b[128 + 46], 3);
    EXPECT_EQ(b[512 + 36], 2);
    EXPECT_EQ(b[640 + 17 * 38], 14);  // "Acoustic Snare"
    EXPECT_EQ(b[34], 0);
    EXPECT_EQ(b[82], 0);
  }
  EXPECT_EQ(song.Fonts->FontTable.size(), 13u);
  EXPECT_EQ(song.Attributes->ChordSymbolY, -36);
  EXPECT_EQ(song.Attributes->LyricDistToStaff, 7);
  EXPECT_EQ(song.Attributes->LyricLineDist, 5);
  EXPECT_EQ(song.Attributes->BarNumberMode, 1);
  EXPECT_EQ(song.Attributes->StaffBreaks.Breaks(), (std::vector<int32_t>{0, 4}));
  EXPECT_GT(song.Attributes->ScorePageFormat.RightEdge, 0.0);

  // Without the file: the defaults of new containers.
  const std::filesystem::path moved = install_->Root / "MidifiDefs.dat";
  std::filesystem::rename(ProgramDir() / "MidifiDefs.dat", moved);
  auto b = Import("lines019.csv");
  std::filesystem::rename(moved, ProgramDir() / "MidifiDefs.dat");
  EXPECT_EQ(b->Song->Attributes->ChordSymbolY, 0);
  EXPECT_EQ(b->Song->DrumInfo->Item(0)->at(36), 0);
}

}  // namespace

namespace {

TEST_F(MidiImport, ResetOfALaterTrackIsFound) {
  auto a = Import("reset_track2.csv");
  ASSERT_EQ(a->Song->Parts->Count(), 1);
  EXPECT_EQ(a->Song->Parts->Items(0)->Line, 9);
  ASSERT_TRUE(a->Sysex);
  EXPECT_EQ(a->Sysex->Count(), 1);  // GM On only: the reset is dropped, the later message is a bar event
}

TEST_F(MidiImport, SameTickOrderKeysAndExtremeMeters) {
  auto a = Import("order_keys_meters.csv");
  Museq_D& song = *a->Song;
  EXPECT_EQ(Events(song, 0), (std::vector<TEventAt>{{288, kEvProgram, 0, 9 + 4 * 256 + 3 * 65536},
                                                      {288, kEvController, 7, 100}}));
  EXPECT_EQ(Notes(song, 0), (std::vector<TSounding>{{60, 0, 40, 90}, {61, 100, 101, 91}, {62, 300, 12000, 92}}));
  ASSERT_TRUE(song.Head->Next);
  EXPECT_EQ(song.Head->Numerator, 3);
  EXPECT_EQ(song.Head->Denominator, 32);
  EXPECT_EQ(song.Head->Next->Numerator, 16);
  EXPECT_EQ(song.Head->Next->Denominator, 1);
  EXPECT_EQ(KeyOfPart(*song.Head->Keys, 0), -5);
  EXPECT_EQ(KeyOfPart(*song.Head->Next->Keys, 0), 5);
}

// Two channels' events interleaved in a 4/4 bar (ticks close together) and a
// 16/1 bar (ticks far apart), with tempo changes among them; once more with
// a controller thousands of bars later. Each bar's list is in tick order, one
// tick's events in channel order with the tempo change last.
TEST_F(MidiImport, BarListsInTickOrderAcrossChannels) {
  const std::string csv =
      "0, 0, Header, 1, 3, 768\n"
      "1, 0, Start_track\n1, 0, Time_signature, 4, 2, 24, 8\n1, 0, Tempo, 500000\n1, 3172, Tempo, 600000\n"
      "1, 6144, Time_signature, 16, 0, 24, 8\n1, 46144, Tempo, 400000\n1, 46144, End_track\n"
      "2, 0, Start_track\n2, 3122, Control_c, 0, 10, 64\n2, 3172, Control_c, 0, 7, 100\n"
      "2, 6154, Control_c, 0, 11, 1\n2, 51144, Control_c, 0, 11, 2\n";
  const std::string tail =
      "3, 0, Start_track\n3, 3072, Pitch_bend_c, 1, 8192\n3, 3172, Control_c, 1, 7, 90\n"
      "3, 26144, Control_c, 1, 1, 5\n3, 54144, Control_c, 1, 1, 6\n3, 54144, End_track\n0, 0, End_of_file\n";
  struct TListed {
    int32_t Tick, Part, Type;  // Part -1: tempo
    bool operator==(const TListed&) const = default;
  };
  const std::vector<std::vector<TListed>> expected{
      {{0, 1, kEvPitchBend}, {50, 0, kEvController}, {100, 0, kEvController}, {100, 1, kEvController},
       {100, -1, kEvTempo}},
      {{10, 0, kEvController}, {20000, 1, kEvController}, {40000, -1, kEvTempo}, {45000, 0, kEvController},
       {48000, 1, kEvController}}};
  const std::filesystem::path dir = MakeTempDir("midi-order");
  for (const char* far : {"2, 51144, End_track\n", "2, 98000000, Control_c, 0, 12, 3\n2, 98000000, End_track\n"}) {
    SCOPED_TRACE(far);
    std::ofstream(dir / "order.csv") << csv << far << tail;
    auto a = ImportBytes(CompileCsv(dir / "order.csv", false));
    ASSERT_TRUE(a);
    barheadtyp* bar = a->Song->Head;
    for (const std::vector<TListed>& want : expected) {
      ASSERT_TRUE(bar = bar->Next);
      std::vector<TListed> listed;
      for (const TBarEventRec* ev = bar->Events; ev; ev = ev->Next)
        listed.push_back({ev->Tick, ev->Type == kEvTempo ? -1 : ev->Part, ev->Type});
      EXPECT_EQ(listed, want);
    }
  }
}

// A file whose last event lies past the song's bar limit, and one cut
// inside its last track.
TEST_F(MidiImport, EventsPastTheBarLimitAndCutFiles) {
  // 96 per quarter: two deltas of 0x0FFFFFFF reach far past 100,000 bars.
  const std::vector<uint8_t> far = Smf(0, 96, {{0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0,         // note
                                               0xFF, 0xFF, 0xFF, 0x7F, 0x90, 62, 100,           // far
                                               0xFF, 0xFF, 0xFF, 0x7F, 0x80, 62, 0, 0x00, 0xFF, 0x2F, 0x00}});
  auto a = ImportBytes(far);
  ASSERT_TRUE(a);
  EXPECT_EQ(Notes(*a->Song, 0).size(), 1u);
  EXPECT_EQ(a->Report.EventsPastLimit, 1);
  EXPECT_FALSE(a->Report.Warnings.empty());

  // A note held for 2,000 bars (96 per quarter) ends with its first bar.
  auto held = ImportBytes(Smf(0, 96, {{0x00, 0x90, 60, 100, 0xAE, 0xF0, 0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00}}));
  ASSERT_TRUE(held);
  EXPECT_EQ(Notes(*held->Song, 0), (std::vector<TSounding>{{60, 0, 3072, 100}}));
  EXPECT_EQ(held->Report.NotesShortened, 1);

  std::vector<uint8_t> bytes = CompileCsv(MidiData() / "import" / "notes.csv", false);
  bytes.resize(bytes.size() - 6);  // inside the last note-on's events
  auto cut = ImportBytes(bytes);
  ASSERT_TRUE(cut);
  EXPECT_GE(Notes(*cut->Song, 0).size(), 5u);
  ASSERT_FALSE(cut->Report.Warnings.empty());
  int cutLines = 0;
  for (const std::string& w : cut->Report.Warnings) cutLines += w.find("ends early") != std::string::npos;
  EXPECT_EQ(cutLines, 1);
}

// A track body from (delta, event bytes) rows, delta as a variable-length
// quantity; the end of track is the last row's to give.
std::vector<uint8_t> TrackOf(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& rows) {
  std::vector<uint8_t> b;
  for (const auto& [delta, bytes] : rows) {
    uint8_t v[5];
    int n = 0;
    uint32_t d = delta;
    v[n++] = d & 0x7F;
    while (d >>= 7) v[n++] = static_cast<uint8_t>(0x80 | (d & 0x7F));
    while (n > 0) b.push_back(v[--n]);
    b.insert(b.end(), bytes.begin(), bytes.end());
  }
  return b;
}

// The song's bars cover what sounds and what the tracks ask for: a note or
// a track that ends on a bar line adds no bar after it; a note held over
// the line, a track that ends later or an event placed on the line do.
TEST_F(MidiImport, TheSongEndsWithTheBarOfItsLastSoundOrTrackEnd) {
  // 96 per quarter: a 4/4 bar is 384 file ticks (3072 in the song).
  using E = std::vector<uint8_t>;
  const E on{0x90, 60, 100}, off{0x80, 60, 0}, end{0xFF, 0x2F, 0x00}, controller{0xB0, 7, 90};
  const E meter{0xFF, 0x58, 0x04, 4, 2, 24, 8};
  const struct {
    const char* Name;
    std::vector<std::vector<uint8_t>> Tracks;
    int32_t Bars;
    int32_t NoteEnd;  // sounding end of the one note, song ticks
  } kCases[] = {
      {"note-off on the bar line", {TrackOf({{0, on}, {384, off}, {0, end}})}, 1, 3072},
      {"note-off on the fourth bar line", {TrackOf({{0, on}, {1536, off}, {0, end}})}, 4, 12288},
      {"note held over the bar line", {TrackOf({{0, on}, {480, off}, {0, end}})}, 2, 3840},
      {"end of track on the bar line", {TrackOf({{0, on}, {96, off}, {288, end}})}, 1, 768},
      {"end of track asks for an empty bar", {TrackOf({{0, on}, {384, off}, {384, end}})}, 2, 3072},
      {"a conductor track's end asks for it",
       {TrackOf({{0, meter}, {768, end}}), TrackOf({{0, on}, {384, off}, {0, end}})}, 2, 3072},
      {"end of track just past the bar line", {TrackOf({{0, on}, {384, off}, {1, end}})}, 2, 3072},
      {"a controller on the bar line", {TrackOf({{0, on}, {384, off}, {0, controller}, {0, end}})}, 2, 3072},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    auto a = ImportBytes(Smf(c.Tracks.size() > 1 ? 1 : 0, 96, c.Tracks));
    ASSERT_TRUE(a);
    Museq_D& song = *a->Song;
    int32_t bars = 0;
    for (barheadtyp* b = song.Head; b; b = b->Next) ++bars;
    EXPECT_EQ(bars, c.Bars);
    EXPECT_EQ(song.EndTick, int64_t{c.Bars} * 3072);
    const std::vector<TSounding> notes = Notes(song, 0);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (TSounding{60, 0, c.NoteEnd, 100}));
    barheadtyp* bar = nullptr;
    TNoteRec* note = nullptr;
    while (song.NextPartNote(0, 0, bar, note)) EXPECT_NE(note->Spelling, 255);
  }
}

// Note-ons of a pitch still sounding from the same tick on the channel add
// no second note; the first ends at the first note-off. A new attack at a
// later tick, or after a note-off, is a note of its own.
TEST_F(MidiImport, RepeatedNoteOnsAtOneTickAddOneNote) {
  // 96 per quarter: 768 ticks to the quarter in the song.
  auto a = ImportBytes(Smf(0, 96, {{0x00, 0x90, 60, 100, 0x00, 60, 90, 0x00, 60, 80, 0x00, 64, 70,  // pile at 0
                                    0x30, 60, 50,                                                   // later attack
                                    0x30, 0x80, 60, 0, 0x00, 60, 0, 0x00, 64, 0,                    // offs at 96
                                    0x00, 0x90, 64, 60, 0x60, 0x80, 64, 0,                          // after its off
                                    0x00, 0xFF, 0x2F, 0x00}}));
  ASSERT_TRUE(a);
  EXPECT_EQ(Notes(*a->Song, 0), (std::vector<TSounding>{
                                    {60, 0, 768, 100}, {64, 0, 768, 70}, {60, 384, 768, 50}, {64, 768, 1536, 60}}));
  EXPECT_EQ(a->Report.RepeatedNotes, 2);
  int lines = 0;
  for (const std::string& w : a->Report.Warnings) lines += w.starts_with("2 note-ons of a pitch already sounding");
  EXPECT_EQ(lines, 1);

  // 10,000 note-ons at one tick on 48 pitches: 48 notes.
  auto pile = ImportBytes(FileBytes(MidiData() / "corpus" / "piled_at_one_tick.mid"));
  ASSERT_TRUE(pile);
  EXPECT_EQ(Notes(*pile->Song, 0).size(), 48u);
  EXPECT_EQ(pile->Report.RepeatedNotes, 10000 - 48);
}

TEST_F(MidiImport, EveryReadableCorpusFileImports) {
  for (const TCorpusFile& file : CorpusFiles(MidiData() / "corpus")) {
    SCOPED_TRACE(file.Name);
    auto a = ImportBytes(file.Bytes);
    if (!a) continue;
    ASSERT_TRUE(a->Song->Head);
    EXPECT_EQ(a->Song->Parts->Count(), a->Song->Lines->InitialBand.Count());
  }
}

// The passages and their numbers in the events, notes and symbols.
struct TPassageState {
  std::vector<std::vector<int32_t>> Passages;  // key, part, start bar and tick, end bar and tick
  std::vector<int32_t> Events, Notes, Symbols;
  bool operator==(const TPassageState&) const = default;
};

TPassageState PassageState(const Museq_D& song) {
  TPassageState s;
  song.Passages->ForEach([&](const TPassage& p) {
    s.Passages.push_back({p.Key, p.Part, p.StartBar, p.StartTick, p.EndBar, p.EndTick});
  });
  for (barheadtyp* bar = song.Head; bar; bar = bar->Next) {
    for (TBarEventRec* ev = bar->Events; ev; ev = ev->Next) s.Events.push_back(ev->PassageId);
    for (const TPartBarSlot& slot : bar->PartSlots) {
      for (TNoteRec* n = slot.FirstNote; n; n = n->Next) s.Notes.push_back(n->PassageId);
      for (TSymbolNode* sym = slot.FirstSymbol; sym; sym = sym->Next) s.Symbols.push_back(sym->PassageId);
    }
  }
  return s;
}

// The import numbers its events as it links them; the passages are those
// the song makes by walking its bars once the events are in them: runs of
// bars holding a part's notes, symbols or events (bars of events alone
// joining runs of notes), tempo events in the tempo passage.
TEST_F(MidiImport, PassagesAreThoseOfAWalkOfTheBars) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const char* name : {"passages.csv", "events.csv", "notes.csv", "gs.csv", "xg.csv", "lines019.csv"})
    files.emplace_back(name, CompileCsv(MidiData() / "import" / name, false));
  for (const TCorpusFile& file : CorpusFiles(MidiData() / "corpus")) files.emplace_back(file.Name, file.Bytes);
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto a = ImportBytes(bytes);
    if (!a) continue;
    Museq_D& song = *a->Song;
    const TPassageState imported = PassageState(song);
    std::vector<int32_t> keys;
    song.Passages->ForEach([&](const TPassage& p) { keys.push_back(p.Key); });
    for (int32_t key : keys) song.Passages->DeletePassage(key);
    for (barheadtyp* bar = song.Head; bar; bar = bar->Next) {
      for (TBarEventRec* ev = bar->Events; ev; ev = ev->Next) ev->PassageId = 0;
      for (const TPartBarSlot& slot : bar->PartSlots) {
        for (TNoteRec* n = slot.FirstNote; n; n = n->Next) n->PassageId = 0;
        for (TSymbolNode* sym = slot.FirstSymbol; sym; sym = sym->Next) sym->PassageId = 0;
      }
    }
    song.CreateDefaultPassages();
    EXPECT_EQ(imported, PassageState(song));
    if (name == "passages.csv") {
      // Part 0: bars 0-4 (a controller and the file's SysEx, which goes to
      // the first part, join the notes), bars 6-7; part 1: bars 2-3 and 5
      // (a lyric and a controller).
      std::vector<std::vector<int32_t>> runs;
      for (const auto& p : imported.Passages) runs.push_back({p[1], p[2], p[4]});
      EXPECT_EQ(runs, (std::vector<std::vector<int32_t>>{{0, 0, 4}, {0, 6, 7}, {1, 2, 3}, {1, 5, 5}}));
    }
  }
}

// The bars' times and the player's tempo map as the import leaves them
// (it hands the timing pass the tempo events it linked) are those of a
// timing pass walking every bar's events, with a timing callback and without.
struct TTimingState {
  std::vector<std::tuple<int64_t, int64_t, double>> Bars;  // start time, tick, tempo
  std::vector<std::pair<int32_t, double>> Map;
  int64_t EndTime = 0, EndTick = 0;
  double Beyond = 0;
  bool operator==(const TTimingState&) const = default;
};

class TRecordingTiming : public ITimingCallback, public ITempoMapSink {
 public:
  void BuildTempoMap(Museq_A& song) override { song.ComputeTiming(this); }
  void ClearTempoMap() override { Map.clear(); }
  void AddTempo(int32_t tick, double tempo) override { Map.emplace_back(tick, tempo); }
  std::vector<std::pair<int32_t, double>> Map;
};

TTimingState TimingState(const Museq_D& song, const TRecordingTiming* timing) {
  TTimingState s;
  for (barheadtyp* bar = song.Head; bar; bar = bar->Next) s.Bars.emplace_back(bar->StartTime, bar->StartTick, bar->StartTempo);
  if (timing) s.Map = timing->Map;
  s.EndTime = song.EndTime;
  s.EndTick = song.EndTick;
  s.Beyond = song.TempoBeyondEnd;
  return s;
}

TEST_F(MidiImport, TimingIsThatOfAWalkOfTheBars) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const char* name : {"events.csv", "passages.csv", "lines0910.csv", "order_keys_meters.csv"})
    files.emplace_back(name, CompileCsv(MidiData() / "import" / name, false));
  for (const char* name : {"tempo_map.csv", "tempo_late.csv", "tempo_limits.csv"})
    files.emplace_back(name, CompileCsv(MidiData() / name, false));
  for (const TCorpusFile& file : CorpusFiles(MidiData() / "corpus")) files.emplace_back(file.Name, file.Bytes);
  int32_t withTempoEvents = 0;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    for (const bool callback : {false, true}) {
      auto file = ReadMidiImage(bytes);
      if (!file) continue;
      TRecordingTiming timing;
      std::unique_ptr<TSyxList> sysex;
      TMidiImportReport report;
      TFakeActivation player;
      auto song = Museq_D::CreateFromMidiFile(*file, callback ? &timing : nullptr, {}, sysex, &player, report);
      ASSERT_TRUE(song);
      const TTimingState imported = TimingState(*song, callback ? &timing : nullptr);
      {
        Museq_A::TEditGuard edit(*song);
        song->ComputeTiming(&timing);
      }
      EXPECT_EQ(imported, TimingState(*song, callback ? &timing : nullptr));
      withTempoEvents += callback && timing.Map.size() > 1 ? 1 : 0;
    }
  }
  EXPECT_GE(withTempoEvents, 3);  // the fixtures' tempo changes were imported
}

TEST_F(MidiImport, ImportedSongSavesAndReadsBack) {
  auto a = Import("events.csv");
  const std::filesystem::path file = MakeTempDir("import") / "imported.qvr";
  SaveSong(file, SongPieces(*a->Song), 0, {});
  std::unique_ptr<TQuorReader> reader;
  ASSERT_TRUE(OpenSongReader(file, reader));
  ASSERT_TRUE(reader->Chunks && reader->Chunks->Parts);
  EXPECT_EQ(reader->Chunks->Parts->Count(), 1);
  KeepArtifact(file, "imported.qvr");
}

// A track of (tick, message) pairs in the order given, ended at its last tick.
using TTimedMessages = std::vector<std::pair<int32_t, std::vector<uint8_t>>>;
std::vector<uint8_t> TimedTrack(const TTimedMessages& events) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> rows;
  int32_t at = 0;
  for (const auto& [tick, message] : events) {
    rows.emplace_back(static_cast<uint32_t>(tick - at), message);
    at = tick;
  }
  rows.emplace_back(0, std::vector<uint8_t>{0xFF, 0x2F, 0x00});
  return TrackOf(rows);
}

// Channels interleaved at every tick: chords and controller and
// pitch-bend sweeps on four channels, a second track of channel 1 behind
// its first, tempo, meter and SysEx in a conductor track.
std::vector<uint8_t> InterleavedChannels() {
  std::vector<std::vector<uint8_t>> tracks;
  tracks.push_back(TimedTrack(TTimedMessages{{0, {0xFF, 0x58, 4, 3, 2, 24, 8}},
                            {0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}},
                            {1440, {0xFF, 0x51, 3, 0x06, 0x1A, 0x80}},
                            {2000, {0xF0, 3, 0x43, 0x10, 0xF7}},
                            {2880, {0xFF, 0x58, 4, 5, 3, 24, 8}},
                            {4000, {0xFF, 0x51, 3, 0x05, 0x00, 0x00}}}));
  for (int channel = 0; channel < 4; ++channel) {
    TTimedMessages e;
    const auto c = static_cast<uint8_t>(channel);
    for (int32_t cycle = 0, tick = channel; cycle < 12; ++cycle) {
      const auto root = static_cast<uint8_t>(40 + (cycle * 7 + channel * 5) % 40);
      for (uint8_t k : {0, 4, 7}) e.push_back({tick, {static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(root + k), 90}});
      tick += 37 + channel * 11;
      for (uint8_t k : {0, 4, 7}) e.push_back({tick, {static_cast<uint8_t>(0x80 | c), static_cast<uint8_t>(root + k), 0}});
      for (uint8_t v = 0; v < 128; v += 16) e.push_back({tick++, {static_cast<uint8_t>(0xB0 | c), 1, v}});
      for (uint8_t v = 0; v < 64; v += 8) e.push_back({tick++, {static_cast<uint8_t>(0xE0 | c), v, 64}});
      tick += 3 * channel;
    }
    tracks.push_back(TimedTrack(e));
  }
  tracks.push_back(TimedTrack(TTimedMessages{{100, {0xB1, 7, 99}}, {1000, {0xB1, 10, 20}}, {1000, {0xE1, 0, 70}}, {3500, {0x91, 50, 80}},
                            {3600, {0x81, 50, 0}}}));
  return Smf(1, 480, tracks);
}

// Set-up messages in bars of their own and among other events: bank
// selects taken into later programs (the first, the last and the only
// controllers of their bars), programs at the ticks of controllers,
// parameter numbers (part and drum parameters, a reset one), pressures,
// events on bar lines, and a channel whose two tracks overlap.
std::vector<uint8_t> SetUpMessages() {
  const std::vector<uint8_t> one = TimedTrack(TTimedMessages{{0, {0xB0, 0, 1}},       {0, {0xB0, 32, 2}},      {0, {0xC0, 5}},
                                            {0, {0x90, 60, 100}},    {384, {0x80, 60, 0}},    {768, {0xB0, 0, 3}},
                                            {800, {0xB0, 7, 90}},    {900, {0xC0, 6}},        {900, {0xB0, 7, 91}},
                                            {1536, {0xB0, 10, 30}},  {1700, {0xB0, 32, 4}},   {1700, {0xC0, 7}},
                                            {2304, {0xB0, 0, 5}},    {2400, {0xC0, 8}},       {3072, {0xB0, 99, 1}},
                                            {3072, {0xB0, 98, 8}},   {3100, {0xB0, 6, 70}},   {3200, {0xB0, 99, 0x18}},
                                            {3200, {0xB0, 98, 36}},  {3300, {0xB0, 6, 71}},   {3400, {0xB0, 101, 0}},
                                            {3400, {0xB0, 100, 0}},  {3450, {0xB0, 6, 12}},   {3500, {0xA0, 60, 50}},
                                            {3600, {0xD0, 40}},      {3840, {0xE0, 0, 80}},   {3840, {0xB0, 11, 5}},
                                            {4608, {0xB0, 0, 9}},    {4608, {0xB0, 1, 9}},    {4700, {0xC0, 9}},
                                            {4700, {0x90, 62, 90}},  {5000, {0x80, 62, 0}}});
  const std::vector<uint8_t> two = TimedTrack(TTimedMessages{{0, {0xB1, 0, 1}}, {0, {0xC1, 3}}, {200, {0xB1, 7, 50}}, {3072, {0xB1, 0, 2}},
                                            {3300, {0xC1, 4}}, {3300, {0xB1, 7, 51}}});
  const std::vector<uint8_t> twoMore = TimedTrack(TTimedMessages{{100, {0xB1, 7, 60}}, {3200, {0xB1, 32, 7}}, {3250, {0xC1, 9}},
                                                {6000, {0xE1, 1, 2}}});
  // A part whose first event in its first bar is a bank select taken into
  // the program after it.
  const std::vector<uint8_t> three = TimedTrack(TTimedMessages{{3100, {0xB2, 0, 1}}, {3200, {0xB2, 7, 5}},
                                                               {3300, {0xC2, 4}}, {4000, {0xB2, 7, 6}}});
  return Smf(1, 384, {one, two, twoMore, three});
}

// The song an import makes, saved, and its warnings, as one hash.
std::string SavedImportDigest(const std::vector<uint8_t>& bytes) {
  auto a = ImportBytes(bytes);
  if (!a) return "refused";
  TMemoryStream out;
  TSaveResult result;
  WriteSong(out, SongPieces(*a->Song), 0, {}, result);
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  for (uint8_t b : out.Bytes()) mix(b);
  for (const std::string& line : a->Report.Warnings)
    for (char c : line) mix(static_cast<uint8_t>(c));
  for (int32_t word : a->Player.Words)
    for (int shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(word >> shift));
  std::ostringstream s;
  s << std::hex << h << " " << std::dec << out.Bytes().size();
  return s.str();
}

// The songs imported from the fixtures, the corpus and files of many
// interleaved events save to the bytes recorded for them (a change to the
// import must leave its songs as they are). With QUOR_TEST_RECORD_DIGESTS
// naming a file, the digests found are written there, to be recorded.
TEST_F(MidiImport, ImportedSongsSaveAsRecorded) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const char* folder : {"import", "interchange"})
    for (const auto& e : std::filesystem::directory_iterator(MidiData() / folder))
      if (e.path().extension() == ".csv")
        files.emplace_back(std::string(folder) + "/" + e.path().filename().string(), CompileCsv(e.path(), false));
  for (const char* name : {"port.csv", "prefix16.csv", "tempo_late.csv", "tempo_limits.csv", "tempo_map.csv"})
    files.emplace_back(name, CompileCsv(MidiData() / name, false));
  for (const TCorpusFile& file : CorpusFiles(MidiData() / "corpus")) files.emplace_back("corpus/" + file.Name, file.Bytes);
  files.emplace_back("interleaved", InterleavedChannels());
  files.emplace_back("setup", SetUpMessages());
  std::sort(files.begin(), files.end());

  std::map<std::string, std::string> recorded;
  {
    std::ifstream in(MidiData() / "import_saved.digests");
    for (std::string line; std::getline(in, line);)
      if (const size_t space = line.find(' '); space != std::string::npos)
        recorded[line.substr(0, space)] = line.substr(space + 1);
  }
  std::ostringstream found;
  for (const auto& [name, bytes] : files) {
    const std::string digest = SavedImportDigest(bytes);
    found << name << " " << digest << "\n";
    EXPECT_EQ(digest, recorded[name]) << name;
  }
  if (const char* path = std::getenv("QUOR_TEST_RECORD_DIGESTS"); path && *path) std::ofstream(path) << found.str();
}

}  // namespace

namespace {

// A sampler on every line playing each program word as it is.
class TWordPlayer : public IProgramSources {
 public:
  int32_t ChannelNodeKind(int32_t) const override { return kNodeSampler; }
  bool ResolveProgramSource(int32_t, int32_t programWord, TGuid& identity, int32_t& resolvedWord) const override {
    identity = TGuid{};
    resolvedWord = programWord;
    return true;
  }
};

std::vector<std::pair<int32_t, int64_t>> TempoChanges(const Museq_D& song) {
  std::vector<std::pair<int32_t, int64_t>> out;
  for (barheadtyp* bar = song.Head; bar; bar = bar->Next)
    for (TBarEventRec* ev = bar->Events; ev; ev = ev->Next)
      if (ev->Type == kEvTempo)
        out.emplace_back(static_cast<int32_t>(bar->StartTick) + ev->Tick, std::llround(60e6 / TempoEventValue(*ev)));
  return out;
}

TEST_F(MidiImport, ExportedSongComesBackTheSame) {
  Museq_D song;
  song.InitContainers();
  song.InitialTempo->SetTempo(120);
  NewBarChain(4, song.Head, nullptr, 4, 4, nullptr, song.BarsChanged);
  song.Tail = song.BarByIndex(3);
  song.BarByIndex(1)->Numerator = song.BarByIndex(1)->ShownNumerator = 3;
  song.BarByIndex(2)->Numerator = song.BarByIndex(2)->ShownNumerator = 6;
  song.BarByIndex(2)->Denominator = song.BarByIndex(2)->ShownDenominator = 8;
  {
    Museq_A::TEditGuard edit(song);
    song.RecalcTiming();
  }
  for (int32_t line : {0, 1, 9}) AddPart(*song.Parts, *song.Lines, kPartMidi, line, "p");
  song.Lines->InitialBand.FindInstrument(0)->ProgramWord = 3 | (1 << 16);
  barheadtyp* at = nullptr;
  for (uint8_t pitch : {60, 64, 67}) song.InsertNote(song.Head, 0, pitch, 255, 100, 16, 0, 768, 768, at);
  song.InsertNote(song.Head, 0, 72, 255, 90, 16, 2304, 1536, 1536, at);  // tied into the 3/4 bar
  song.InsertNote(song.BarByIndex(1), 1, 40, 255, 70, 16, 0, 500, 500, at);
  song.InsertNote(song.BarByIndex(2), 2, 36, 255, 110, 16, 0, 100, 100, at);
  for (int32_t b = 1; b < 4; ++b) SetKeyOfPart(*song.BarByIndex(b)->Keys, 0, 2);
  TBarEventRec* cursor = nullptr;
  InsertBarEvent(song.Head, cursor, NewBarEvent(kEvController, 7, 0, 90, 1, 100, 0));
  InsertBarEvent(song.Head, cursor, NewBarEvent(kEvPitchBend, 0, 0, 10000, 1, 200, 0));
  cursor = nullptr;
  InsertBarEvent(song.BarByIndex(2), cursor, NewTempoEvent(90, 0, 0));
  cursor = nullptr;
  auto program = NewBarEvent(kEvProgram, 0, 1, 0, 1, 1000, 0);
  SetProgramEventValue(*program, 5 | (2 << 8) | (1 << 16), -1);
  InsertBarEvent(song.BarByIndex(2), cursor, std::move(program));
  song.InsertNote(song.BarByIndex(3), 1, 43, 255, 60, 16, 768, 768, 768, at);
  {
    Museq_A::TEditGuard edit(song);
    song.BarsChanged.Mark();
    song.RecalcTiming();
  }

  TWordPlayer player;
  const std::filesystem::path file = MakeTempDir("roundtrip") / "song.mid";
  song.ExportMidiFile(nullptr, &player)->WriteFile(file);
  KeepArtifact(file, "roundtrip.mid");
  auto a = ImportBytes(FileBytes(file));
  ASSERT_TRUE(a);
  Museq_D& back = *a->Song;
  ASSERT_EQ(back.Parts->Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.Parts->Items(i)->Line, song.Parts->Items(i)->Line);
    EXPECT_EQ(Notes(back, i), Notes(song, i)) << "line " << song.Parts->Items(i)->Line;
  }
  for (int32_t b = 0; b < 4; ++b) {
    ASSERT_TRUE(back.BarByIndex(b)) << b;
    EXPECT_EQ(back.BarByIndex(b)->Numerator, song.BarByIndex(b)->Numerator) << b;
    EXPECT_EQ(back.BarByIndex(b)->Denominator, song.BarByIndex(b)->Denominator) << b;
    EXPECT_EQ(KeyOfPart(*back.BarByIndex(b)->Keys, 0), KeyOfPart(*song.BarByIndex(b)->Keys, 0)) << b;
  }
  EXPECT_EQ(TempoChanges(back), TempoChanges(song));
  EXPECT_DOUBLE_EQ(back.InitialTempo->TempoValue, 120.0);
  EXPECT_EQ(back.Lines->InitialBand.FindInstrument(0)->ProgramWord, 3 | (1 << 16));
  // The line's initial volume comes back as a controller at the start.
  EXPECT_EQ(Events(back, 0), (std::vector<TEventAt>{{0, kEvController, 7, 100},
                                                      {100, kEvController, 7, 90},
                                                      {200, kEvPitchBend, 0, 10000}}));
  const int32_t word = 5 | (2 << 8) | (1 << 16);
  const int32_t programTick = static_cast<int32_t>(song.BarByIndex(2)->StartTick) + 1000;
  std::vector<TEventAt> line1;
  for (const TEventAt& e : Events(back, 1))
    if (e.Type == kEvProgram) line1.push_back(e);
  ASSERT_FALSE(line1.empty());
  EXPECT_EQ(line1.back().Value, word);
  EXPECT_GE(line1.back().Tick, programTick);
  EXPECT_EQ(a->Player.Words.back(), word);
}

}  // namespace
