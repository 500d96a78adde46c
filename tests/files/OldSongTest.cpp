// Importing songs of the older flat format: the header, the song-wide
// sections of every layout, the music, the mended faults and the errors.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "base/LangTable.h"
#include "files/OldSongBuilder.h"
#include "files/OldSongFormat.h"
#include "files/RichSong.h"
#include "files/SaveAndLoad.h"
#include "files/SongOpen.h"
#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "song/BarMath.h"
#include "song/JumpCollection.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/SongFonts.h"
#include "song/SysexList.h"
#include "song/WaveCollection.h"
#include "support/FakePrompts.h"
#include "support/WaveFiles.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

// Packs the 13 data bytes of a stored curve: the number of bars on in byte 0, two heights as
// little-endian words at 1 and 3, the end beat as a Real6 at 5 to 10 and the end height as a word
// at 11. The casts keep the low bits, so a negative height is stored in two's complement.
std::vector<uint8_t> SlurData(int span, int h1, int h2, double endBeat, int endHeight) {
  std::vector<uint8_t> d(13, 0);
  d[0] = static_cast<uint8_t>(span);
  StoreU16Le(d.data() + 1, static_cast<uint16_t>(h1));
  StoreU16Le(d.data() + 3, static_cast<uint16_t>(h2));
  auto r = Real6(endBeat);
  std::copy(r.begin(), r.end(), d.begin() + 5);
  StoreU16Le(d.data() + 11, static_cast<uint16_t>(endHeight));
  return d;
}

// Lays out a text symbol's data as the value `first`, three zero bytes, one length byte and the
// characters without a terminator. The length byte limits the text to 255 characters. The import
// test reads `first` back as a 32-bit number, which the three zeros make possible.
std::vector<uint8_t> TextData(uint8_t first, const std::string& text) {
  std::vector<uint8_t> d{first, 0, 0, 0, static_cast<uint8_t>(text.size())};
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

// A song with something in every section the version has.
TOldSongDesc RichDesc(int v) {
  // The expected values in the tests below are worked out from this description, so a change here
  // has to be carried into them. Sections that a version lacks are left out or given neutral
  // values by the tests on v.
  TOldSongDesc d;
  d.Version = v;
  TOldPartDesc piano;
  piano.Number = 0;
  piano.Name = "Piano";
  piano.ShortName = "Pno";
  piano.Line = 2;
  // Stored as the byte 244; the import has to read it as signed to get -12 back.
  piano.Transpose = static_cast<uint8_t>(-12);
  piano.BreakBars = {5, 10};
  TOldPartDesc drums;
  drums.Number = 3;
  drums.Name = "Drums";
  drums.ShortName = "Dr";
  drums.Line = 9;
  drums.DrumDisplay = 1;
  // The reverse of the default stem directions, so that a version which stores none can be told
  // from one that does: up to 2.51 the import is expected to give 1, -1, 1, -1.
  drums.Stems = {-1, 1, -1, 1};
  TOldPartDesc voice;
  voice.Number = 5;
  voice.Name = "Voice";
  voice.Line = 4;
  voice.Kind = v >= 280 ? 1 : 0;  // an audio part where the version has them
  d.Parts = {piano, drums, voice};
  d.StaffOrder = {3, 0, 17, 5};  // 17 names no part
  // One row for each entry of StaffOrder, in the same order, so the third row belongs to the part
  // 17 that does not exist and the fourth to part 5.
  d.Connections = {{2, 0, 4, 0, 0}, {1, 0, 4, 0, 0}, {0, 0, 1, 0, 0}, {0, 2, 4, 0, 0}};
  d.Layout = 2;
  d.TempoInt = 120;
  // The fraction counts 4096ths: 2048 / 4096 is 0.5, for a tempo of 120.5. Before 2.89 just the
  // whole number is stored, so the fraction stays 0.
  d.TempoFrac = v >= 289 ? 2048 : 0;
  TOldBarDesc b1, b2, b5;
  b1.Number = 1;
  b1.Keys = std::vector<int8_t>(255, -3);
  b1.Offset = 1;
  b2.Number = 2;
  b2.Den = 8;
  b2.Num = 6;
  b2.ShownDen = 8;
  b2.ShownNum = 6;
  b2.ImportWord = 77;
  b2.Keys = std::vector<int8_t>(33, 0);
  b2.Offset = 2;
  b5.Number = 5;
  b5.Offset = 3;
  // Bars 3 and 4 are left out on purpose; the import has to fill the gap with repeats of bar 2.
  d.Bars = {b1, b2, b5};
  // The system number changes at entries 3 and 6, counted from 0, which gives the expected staff
  // breaks 0, 3, 6.
  d.BarSystems = {1, 1, 1, 2, 2, 2, 3};
  TOldNoteDesc n;
  n.Bar = 1;
  n.Pitch = 60;
  // Leads to n2 in bar 2, a note of the same pitch; the test checks the link from both ends.
  n.Tie = 1;
  // The key of the passage "Intro", which is described below from 2.93 on.
  n.Passage = 12;
  n.StartOffset = 10;
  TOldNoteDesc n2 = n;
  // Cleared because n2 starts as a copy of the tied note; n3 copies n2 and so is untied too.
  n2.Bar = 2;
  n2.Pitch = 60;
  n2.Tie = 0;
  TOldNoteDesc n3 = n2;
  n3.Bar = 5;
  n3.Pitch = 64;
  d.Notes[0] = {n, n2, n3};
  TOldNoteDesc clip;
  clip.Bar = 2;
  // A region number has meaning for an audio part. Before 2.80 part 5 is a MIDI part, and the
  // import is expected to give 0 instead of 7.
  clip.Region = 7;
  d.Notes[5] = {clip};
  TOldRestDesc rest;
  rest.Bar = 5;
  rest.Start = 2;
  rest.Len = 2;
  d.Rests[0] = {rest};
  TOldEventDesc controller;  // controller 7 of the piano in bar 2
  controller.Bar = 2;
  controller.Tick = 100;
  controller.Type = 3;
  controller.Part = 0;
  // The low byte is the controller number and the next byte its value: controller 7 at 90.
  controller.Value = 7 | (90 << 8);
  TOldEventDesc tempo;
  tempo.Bar = 5;
  tempo.Type = 7;
  tempo.Part = 0;
  tempo.Value = 90;
  TOldEventDesc dropped;  // a type deleted on import
  dropped.Bar = 1;
  dropped.Type = 241;
  d.Events = {controller, tempo, dropped};
  if (v >= 280) {
    TOldEventDesc pan;  // becomes controller 10 of the audio part
    pan.Bar = 1;
    pan.Type = 12;
    pan.Part = 5;
    pan.Value = 2 | (64 << 8);
    d.Events.push_back(pan);
  }
  if (v >= 293) {
    TOldEventDesc sysex;
    sysex.Bar = 1;
    sysex.Tick = 10;
    sysex.Type = 14;
    sysex.Part = 0;
    sysex.Sysex = {0xF0, 0x41, 0x10, 0xF7};
    d.Events.push_back(sysex);
  }
  // The part number that marks a symbol as belonging to the whole bar: 32 before 2.92, -1 from
  // then on.
  const int barLevel = v >= 292 ? -1 : 32;
  TOldSymbolDesc a, b, slur, text;
  a.Bar = 1;
  a.Part = 0;
  a.Kind = 50;  // no data
  a.SubKind = 1;
  // Same place and kind as a, with another SubKind, so that the order of the two after the import
  // can be seen.
  b = a;
  b.SubKind = 2;
  slur.Bar = 2;
  slur.Part = 0;
  slur.Kind = 37;
  slur.Beat = 1.0;
  slur.Data = SlurData(1, 5, 6, 1.0, 7);
  text.Bar = 1;
  text.Part = barLevel;
  text.Kind = 12;
  text.Data = TextData(3, "Allegro");
  d.Symbols = {a, b, slur, text};
  if (v >= 261) {
    TOldFontDesc lyric;
    TOldFontDesc chord;
    chord.Kind = "Chords";
    chord.Face = "Tahoma";
    chord.Metrics = {-20, 0, 0, 0, 700};
    d.Fonts = {lyric, chord};
    // Eleven fonts plus a number of further ones that grows with the version: 16 up to 2.84, 17 up
    // to 2.87, 18 up to 2.95 and 19 after that. The resize fills the rest of the list with copies
    // of the lyric font.
    const int stored = 11 + (v <= 284 ? 5 : v <= 287 ? 6 : v <= 295 ? 7 : 8);
    d.Fonts.resize(static_cast<size_t>(stored), lyric);
  }
  // Two messages back to back, of 6 and 3 bytes, each from 0xF0 to 0xF7; the import has to split
  // them, and the test expects a count of 2.
  d.Blocks[0] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xF0, 0x43, 0xF7};
  if (v >= 291) d.SkippedBlock = {1, 2, 3};
  if (v >= 293) d.Passages = {{12, 0, 0, 0, 0, 1, 0, "Intro"}};
  if (v >= 295) {
    d.LineModes[9] = 1;
    d.DrumSettings = {{1, 2, 0, 0, 100}};
    d.DrumBlocks[0] = std::vector<uint8_t>(2816, 3);
    d.DrumBlocks[1] = std::vector<uint8_t>(2816, 4);
  } else {
    // Notes lead to values through an index: note 36 has index 1 and so gets 11, 12, 300, 14 and
    // "Kick". The third values, 300 and 400, do not fit a byte, which shows whether that column is
    // kept as words.
    d.DrumIndexOfNote = {{36, 1}, {38, 2}};
    d.DrumValues = {{1, {11, 12, 300, 14}}, {2, {21, 22, 400, 24}}};
    d.DrumNames = {{1, "Kick"}, {2, "Snare"}};
  }
  if (v >= 297) d.Jumps = {{4, 1}};
  // Up to 2.96 a record counts only for the line of a part's own number.
  if (v >= 251 && v <= 296) d.IniRecords[0] = {0, 1, 2, 3, 4, 5, 6, 7, 100, 255, 33, 101, 64, 255, 255, 255, 255, 255, 1};
  if (v >= 297 && v <= 300)
    d.IniRecords[2] = {0, 1, 2, 3, 4, 5, 6, 7, 100, 255, 33, 101, 64, 255, 255, 255, 255, 255, 255, 1};
  // The first value packs a program choice into one number: bank bytes 0 and 1 in the two low
  // bytes and program 33 in the third. The second is controller 7 at 101, the same as byte 11 of
  // the older records.
  if (v >= 301) d.IniValues = {{2, 13, 0, 0 | (1 << 8) | (33 << 16)}, {2, 3, 7, 101}};
  if (v >= 282 && v <= 300) d.GlobalBytes[4] = {80, 40};
  if (v >= 301) d.GlobalValues = {{4, 12, 1, 80}, {4, 12, 2, 40}};
  return d;
}

// The music of a song, bar by bar, as text: meters, the key of each of
// the parts, bar events (a tempo is song-wide: no part or passage) and
// every part's notes (with the notes their ties lead to), and the starting
// tempo.
std::string MusicText(const Museq_A& song, const TPartData& parts) {
  std::ostringstream s;
  s << "tempo " << (song.InitialTempo ? song.InitialTempo->TempoValue : 0.0) << "\n";
  // Notes are named in a pass of their own before anything is printed, because a tie can lead to a
  // note in a later bar. A name is bar index, part and place in the part's list, so the first note
  // of part 0 in the second bar is "1.0.0". Names instead of addresses make the texts of two
  // separate songs comparable.
  std::map<const TNoteRec*, std::string> names;
  int32_t index = 0;
  for (const barheadtyp* bar = song.Head; bar; bar = bar->Next, ++index)
    for (size_t part = 0; part < bar->PartSlots.size(); ++part) {
      int32_t n = 0;
      for (const TNoteRec* note = bar->PartSlots[part].FirstNote; note; note = note->Next, ++n)
        names[note] = std::to_string(index) + "." + std::to_string(part) + "." + std::to_string(n);
    }
  index = 0;
  for (const barheadtyp* bar = song.Head; bar; bar = bar->Next, ++index) {
    s << "bar " << index << " " << int(bar->Numerator) << "/" << int(bar->Denominator) << " shown "
      << int(bar->ShownNumerator) << "/" << int(bar->ShownDenominator) << "\n";
    if (bar->Keys) {
      s << "  keys";
      // The part list comes from the caller, so two songs can be asked for the keys of the same
      // parts and their texts differ only where the keys do.
      for (int i = 0; i < parts.Count(); ++i)
        s << " " << parts.Items(i)->Key << "=" << KeyOfPart(*bar->Keys, parts.Items(i)->Key);
      s << "\n";
    }
    for (const TBarEventRec* e = bar->Events; e; e = e->Next) {
      s << "  event " << int(e->Type) << " @" << e->Tick;
      if (e->Type == kEvTempo) {
        s << " tempo " << TempoEventValue(*e);
      } else {
        s << " part " << e->Part << " passage " << e->PassageId << " value";
        // Printed through int, as a uint8_t would go into the stream as a character.
        for (uint8_t b : e->Value) s << " " << int(b);
      }
      if (e->Data)
        for (size_t i = 0; i < e->Data->Size(); ++i) s << " d" << int(e->Data->Data()[i]);
      s << "\n";
    }
    for (size_t part = 0; part < bar->PartSlots.size(); ++part)
      for (const TNoteRec* n = bar->PartSlots[part].FirstNote; n; n = n->Next)
        s << "  note " << names[n] << " pitch " << int(n->Pitch) << " spelling " << int(n->Spelling) << " start "
          << int(n->StartNum) << "/" << int(n->Den) << "+" << n->StartOffset << " length " << int(n->LenNum) << " value "
          << int(n->NoteValue) << "+" << n->EndOffset << " velocity " << int(n->Velocity) << " tie "
          << (n->TieNext ? names[n->TieNext] : "-") << "\n";
  }
  return s.str();
}

// Fixture for importing built songs: Write turns a description into a file in the test's folder,
// and Import reads it into the members below for the test to look at.
class OldSongTest : public SongFileTest {
 protected:
  fs::path Write(const TOldSongDesc& d, const std::string& name = "old.sng") {
    const fs::path p = Dir / name;
    WriteBytes(p, BuildOldSong(d).Bytes);
    return p;
  }
  std::unique_ptr<Museq_A> NewSong() {
    auto s = std::make_unique<Museq_A>();
    s->InitContainers();
    return s;
  }
  // Imports; the song is kept in Song. A song that imports is saved as a
  // song file and opened again, and must come back with the same music.
  bool Import(const fs::path& p) {
    // A fresh song each time lets one test import many files, and lets it check that a refused
    // file left the song empty. Sysex, Version and NotesFile are not reset here; they hold what
    // ImportOldSongFile leaves in them.
    Song = NewSong();
    // False means the file was refused as not being an older song. A damaged one raises EQuor
    // instead, which passes through to the test.
    if (!ImportOldSongFile(*Song, p, Sysex, Version, NotesFile)) return false;
    ExpectTheMusicIsSaved();
    return true;
  }
  // Returns void because the fatal ASSERT macros need it. When one fails, only this function ends:
  // Import still returns true, though the test is marked as failed.
  void ExpectTheMusicIsSaved() {
    const fs::path saved = Dir / "imported.qvr";
    SaveSong(saved, SongPieces(*Song), kPackNone, TSongFileServices{});
    std::unique_ptr<TQuorReader> reader;
    ASSERT_TRUE(OpenSongReader(saved, reader));
    Museq_A opened;
    MoveReaderIntoSong(*reader, opened, saved, TSongOpenServices{});
    // 255 stands for a note not yet spelled. The import has to settle a spelling for every such
    // note, so none may be left in the song that was saved.
    for (const barheadtyp* bar = Song->Head; bar; bar = bar->Next)
      for (const TPartBarSlot& slot : bar->PartSlots)
        for (const TNoteRec* n = slot.FirstNote; n; n = n->Next) EXPECT_NE(n->Spelling, 255) << "left unspelled";
    // Both texts use the imported song's parts, so the keys are compared part by part over one
    // list.
    EXPECT_EQ(MusicText(opened, *Song->Parts), MusicText(*Song, *Song->Parts));
    fs::remove(saved);
  }
  std::unique_ptr<Museq_A> Song;
  std::unique_ptr<TSyxList> Sysex;
  int32_t Version = 0;
  fs::path NotesFile;
};

// The accepted cases show which characters count: the one between the word and the number and the
// one between the digits may be anything, as in "QUORVELLEx3.04" and "3,04". Case, spelling,
// length and the digits themselves must match.
TEST_F(OldSongTest, HeadersAreAcceptedOnlyForTheProductWordAndTheListedVersions) {
  struct Case {
    std::string Header;
    int Version;  // -1: refused
  } cases[] = {
      {"QUORVELLE 3.05", -1}, {"QUORVELLE 3.10", 310}, {"QUORVELLE 2.50", 250}, {"QUORVELLE 2.66", -1},
      {"QUORVELLA 3.04", -1}, {"quorvelle 3.04", -1},  {"QUORVELLE 3.0", -1},   {"QUORVELLEx3.04", 304},
      {"QUORVELLE 3,04", 304}, {"QUORVELLE 3.0x", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Header);
    // Refused headers sit on an otherwise sound 3.04 song, so nothing but the header can be the
    // reason.
    TOldSongDesc d = RichDesc(c.Version > 0 ? c.Version : 304);
    d.Header = c.Header;
    d.Marks.clear();
    EXPECT_EQ(Import(Write(d)), c.Version > 0);
    // A refusal reports -1, also right after a file that set a real version.
    EXPECT_EQ(Version, c.Version);
    if (c.Version < 0) {
      EXPECT_EQ(Song->Parts->Count(), 0);
      EXPECT_EQ(Song->Head, nullptr);
    }
  }
  // Files too short for a header, MIDI files and song files.
  std::vector<uint8_t> shortHeader = BuildOldSong(RichDesc(304)).Bytes;
  // Byte 0 is the length of the header text, 14 for a text such as "QUORVELLE 3.04"; 13 no longer
  // fits the form.
  shortHeader[0] = 13;
  WriteBytes(Dir / "short.sng", shortHeader);
  // 14 bytes, one fewer than the length byte and the text need together.
  WriteBytes(Dir / "cut.sng", std::vector<uint8_t>(shortHeader.begin(), shortHeader.begin() + 14));
  // The explicit length 14 keeps the zero bytes that would otherwise end the literal. The 40 zeros
  // after it make the file longer than an older song's header, so it is not refused for being
  // short.
  WriteBytes(Dir / "midi.mid", Bytes(std::string("MThd\0\0\0\6\0\0\0\1\1\xE0", 14) + std::string(40, '\0')));
  auto rich = MakeRichSong(Dir);
  TSongFileServices services;
  SaveSong(Dir / "song.qvr", SongPieces(*rich), kPackNone, services);
  // "missing.sng" is never written: a file that cannot be opened counts as refused and does not
  // raise.
  for (const char* name : {"short.sng", "cut.sng", "midi.mid", "song.qvr", "missing.sng"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Import(Dir / name));
    EXPECT_EQ(Version, -1);
    EXPECT_EQ(Song->Parts->Count(), 0);
    EXPECT_EQ(Song->Head, nullptr);
  }
}

// What every version keeps of the rich description.
TEST_F(OldSongTest, EveryLayoutImportsTheSameSong) {
  // Runs the same description through many versions of the layout. Where a version lacks a field,
  // the expected value is the one the import fills in, hence the conditions on v below.
  for (int v : {250, 251, 260, 263, 265, 272, 276, 287, 292, 293, 296, 297, 298, 301, 304, 310}) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(Import(Write(RichDesc(v))));
    EXPECT_EQ(Version, v);
    const TPartData& parts = *Song->Parts;
    ASSERT_EQ(parts.Count(), 3);
    const TSinglePartData* piano = parts.FindPart(0);
    const TSinglePartData* drums = parts.FindPart(3);
    const TSinglePartData* voice = parts.FindPart(5);
    ASSERT_TRUE(piano && drums && voice);
    EXPECT_EQ(piano->Name, "Piano");
    EXPECT_EQ(piano->ShortName, v >= 297 ? "Pno" : "Piano");  // 40- and 43-byte records have no short name
    EXPECT_EQ(piano->Line, 2);
    EXPECT_EQ(piano->PartTranspose, -12);
    EXPECT_EQ(piano->TopMargin, 20);
    // The record stores edges and the song stores distances: bottom 120 less top 20 gives the
    // height 100, and staff position 70 less top 20 gives the offset 50.
    EXPECT_EQ(piano->Height, 100);
    EXPECT_EQ(piano->StaffOffset, 50);
    EXPECT_EQ(piano->StringCount, v >= 296 ? 6 : 1);
    EXPECT_EQ(drums->DrumDisplay, 1);
    EXPECT_EQ(drums->VoiceStemDirections, (v <= 251 ? std::array<int8_t, 4>{1, -1, 1, -1}
                                                   : std::array<int8_t, 4>{-1, 1, -1, 1}));
    EXPECT_EQ(voice->Kind, v >= 280 ? kPartAudio : kPartMidi);
    EXPECT_EQ(voice->ReservedB, v >= 280 ? 0 : -1);
    if (v >= 264) {
      EXPECT_EQ(piano->StaffBreaks.Breaks(), (std::vector<int32_t>{0, 5, 10}));
      EXPECT_DOUBLE_EQ(Real48ToDouble(piano->PageFormat[0]), 1.5);
    } else {
      EXPECT_DOUBLE_EQ(Real48ToDouble(piano->PageFormat[0]), 1.0);
    }

    // Titles, tempo, settings
    const TSongAttributes& a = *Song->Attributes;
    EXPECT_EQ(a.SongName, "Old song");
    // Before 2.63 the song's name serves as the main title too.
    EXPECT_EQ(a.MainTitle, v >= 263 ? "Main" : "Old song");
    EXPECT_EQ(a.Composer, "Composer");
    EXPECT_EQ(a.RightsLine, v >= 298 ? "Rights" : "");
    EXPECT_EQ(a.LyricDistToStaff, v >= 288 ? 9 : 7);
    EXPECT_EQ(a.LyricLineDist, v >= 288 ? 4 : 5);
    EXPECT_EQ(a.BarNumberMode, 2);
    EXPECT_EQ(a.BarNumberFrame, 1);
    EXPECT_EQ(a.ChordSymbolY, -36);
    EXPECT_EQ(a.SpacingMode, 'T');
    EXPECT_DOUBLE_EQ(a.MaxBeamAngle, 0.5);
    // Break 6 is kept although the song has just five bars.
    EXPECT_EQ(a.StaffBreaks.Breaks(), (std::vector<int32_t>{0, 3, 6}));
    EXPECT_DOUBLE_EQ(Song->InitialTempo->TempoValue, v >= 289 ? 120.5 : 120.0);
    EXPECT_EQ(Song->PlayArea->A, 3);
    EXPECT_EQ(Song->PlayArea->B, 7);
    // Page records: R6 + R18 x W36 / 96 (the scale 1.0 below 2.63, width 620)
    const double right = v < 263 ? 0.75 + 620.0 / 96 : 0.75 + 0.0;
    EXPECT_DOUBLE_EQ(a.ScorePageFormat.RightEdge, right);
    EXPECT_DOUBLE_EQ(a.ScorePageFormat.TitleY, 3.0 + 0.5);
    EXPECT_DOUBLE_EQ(a.PartPageFormat.TitleY, 3.0 + 1.5);
    const float text4Y = v >= 299 ? 3.0f + 9 + 0.5f : 10.0f + 0.5f;
    EXPECT_FLOAT_EQ(a.ScorePageFormat.Text4Y, text4Y);
    EXPECT_FLOAT_EQ(a.ScorePageFormat.Text4OtherY, v >= 299 ? 26.0f + 0.5f : 10.0f + 0.5f);

    // Score definition: staves of the parts that exist, with their connections
    ASSERT_EQ(Song->Systems->DefinitionCount(), 1);
    // Four staves are stored and three kept, as 17 names no part. Part 5 therefore moves up from
    // position 3 to position 2.
    EXPECT_EQ(Song->Systems->PartCount(0), 3);
    EXPECT_EQ(Song->Systems->PartAt(0, 0), 3);
    EXPECT_EQ(Song->Systems->PartAt(0, 2), 5);
    EXPECT_EQ(Song->Systems->GetConnection(0, 0, 0), v >= 286 ? 2 : 0);
    // Connection rows have to move with their staves. Position 2 is part 5, whose stored row is
    // the fourth, { 0, 2, 4 }, so column 1 is 2. If the rows stayed put when staff 17 was dropped,
    // the third row would give 0 here.
    EXPECT_EQ(Song->Systems->GetConnection(0, 2, 1), v >= 286 ? 2 : 0);
    EXPECT_EQ(Song->Systems->GetConnection(0, 1, 2), 4);

    // Fonts
    if (v >= 261) {
      EXPECT_EQ(Song->Fonts->FontTable.size(), static_cast<size_t>(11 + Song->Fonts->PredefinedCount));
      // The second stored font comes out at index 2 of the table, not 1.
      EXPECT_EQ(Song->Fonts->FontTable[2].KindNameText(), "Chords");
      EXPECT_EQ(Song->Fonts->FontTable[2].LogFont.Face(), "Tahoma");
      EXPECT_EQ(Song->Fonts->FontTable[2].LogFont.Weight, 700);
    } else {
      EXPECT_EQ(Song->Fonts->FontTable.size(), 13u);
    }

    // Drum information and line modes
    const auto& block = *Song->DrumInfo->Item(1);
    if (v >= 295) {
      EXPECT_EQ(block[0], 4);
    } else {
      // The block has room for 128 notes: one byte per note for the first value at 0 and the
      // second at 128, words for the third at 256, bytes for the fourth at 512, and names of 17
      // bytes, length byte first, at 640. That makes 640 + 128 x 17 = 2816 bytes.
      EXPECT_EQ(block[36], 11);
      EXPECT_EQ(block[128 + 38], 22);
      EXPECT_EQ(LoadU16Le(block.data() + 256 + 2 * 36), 300);
      EXPECT_EQ(block[512 + 38], 24);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 640 + 17 * 38 + 1), 5), "Snare");
      // Note 37 has no drum index, so its place stays zero.
      EXPECT_EQ(block[37], 0);
    }
    EXPECT_EQ(Song->Lines->LineModes.GetMode(9), 1);

    // Initial values
    const TIniValManager& ini = Song->Lines->InitialValues;
    uint8_t msb, lsb, program;
    if (v == 250) {
      // Version 2.50 keeps program and volume in the part record itself: 5 and 90 are the defaults
      // of TOldPartDesc.
      ASSERT_TRUE(ini.GetProgram(0, msb, lsb, program));
      EXPECT_EQ(program, 5);
      EXPECT_EQ(ini.GetValue(0, 3, 7), 90);
    } else {
      // The line under which RichDesc filed the record: the part's number up to 2.96, the part's
      // line after that.
      const int line = v <= 296 ? 0 : 2;
      ASSERT_TRUE(ini.GetProgram(line, msb, lsb, program));
      EXPECT_EQ(program, 33);
      EXPECT_EQ(lsb, 1);
      EXPECT_EQ(ini.GetValue(line, 3, 7), 101);
      if (v <= 300) {
        // The record's bytes by position: byte 3 is read back here, byte 8 as controller 5 and
        // byte 12 as controller 10.
        EXPECT_EQ(ini.GetValue(line, 8, 3), 3);
        EXPECT_EQ(ini.GetValue(line, 3, 5), 100);
        EXPECT_EQ(ini.GetValue(line, 3, 10), 64);
      }
    }
    EXPECT_EQ(GetGlobalIniValue(4, 12, 1), v >= 282 ? 80 : -1);
    EXPECT_EQ(GetGlobalIniValue(4, 12, 2), v >= 282 ? 40 : -1);
    if (v >= 295) EXPECT_EQ(ini.GetValue(9, 9, 258), 100);

    // Bars 1, 2, 5: bars 3 and 4 repeat bar 2
    std::vector<barheadtyp*> bars;
    for (barheadtyp* b = Song->Head; b; b = b->Next) bars.push_back(b);
    ASSERT_EQ(bars.size(), 5u);
    EXPECT_EQ(Song->Tail, bars[4]);
    EXPECT_EQ(bars[3]->Numerator, 6);
    EXPECT_EQ(bars[3]->Denominator, 8);
    EXPECT_EQ(bars[3]->BeatGroups, bars[1]->BeatGroups);
    EXPECT_EQ(bars[4]->Numerator, 4);
    EXPECT_EQ(bars[0]->BeatGroups[0], 1 + 97 % 7);
    EXPECT_EQ(bars[0]->Keys->DefaultKey, -3);
    EXPECT_EQ(bars[3]->Keys->DefaultKey, 0);
    // Index 2 is bar 3, which is not in the file: the repeat of bar 2 carries its import word
    // along, in the versions that store one.
    EXPECT_EQ(bars[2]->ImportWord, v >= 287 ? 77 : 0);

    // Notes, ties, rests
    TNoteRec* first = PartFirstNote(bars[0], 0);
    ASSERT_TRUE(first);
    // The song counts 768 ticks to a quarter. Before 2.70 the file counts 120, so 10 becomes 10 x
    // 768 / 120 = 64; from then on it counts 480, and 10 becomes 16.
    EXPECT_EQ(first->StartOffset, v < 270 ? 64 : 16);
    if (v >= 293) EXPECT_EQ(first->PassageId, 12);
    EXPECT_EQ(first->TieNext, PartFirstNote(bars[1], 0));
    EXPECT_EQ(PartFirstNote(bars[1], 0)->TiePrev, first);
    EXPECT_EQ(PartFirstNote(bars[4], 0)->Pitch, 64);
    ASSERT_TRUE(PartFirstRest(bars[4], 0));
    // The stored flags are 0x10, the default of TOldRestDesc; the import clears them.
    EXPECT_EQ(PartFirstRest(bars[4], 0)->RestFlags, 0);
    ASSERT_TRUE(PartFirstNote(bars[1], 5));
    EXPECT_EQ(PartFirstNote(bars[1], 5)->RegionId, v >= 280 ? 7 : 0);

    // Bar events
    const TBarEventRec* cc = bars[1]->Events;
    ASSERT_TRUE(cc);
    EXPECT_EQ(cc->Type, kEvController);
    // The same tick conversion as for note offsets: 100 becomes 640 or 160.
    EXPECT_EQ(cc->Tick, v < 270 ? 640 : 160);
    EXPECT_EQ(cc->Shape, 1);
    ASSERT_TRUE(bars[4]->Events);
    EXPECT_EQ(bars[4]->Events->Type, kEvTempo);
    EXPECT_DOUBLE_EQ(TempoEventValue(*bars[4]->Events), 90.0);
    int bar1Events = 0;
    for (const TBarEventRec* e : ListOf(bars[0]->Events)) {
      ++bar1Events;
      EXPECT_NE(e->Type, 241);
      if (e->Type == kEvController) {
        EXPECT_EQ(e->Value[0], 10);
        EXPECT_EQ(e->Value[1], 64);
      }
      if (e->Type == kEvSysex) {
        ASSERT_TRUE(e->Data);
        EXPECT_EQ(e->Data->Size(), 4u);
      }
    }
    // Each condition adds 1 when true: the pan event from 2.80 and the SysEx event from 2.93. The
    // event of type 241 must not be counted in any version.
    EXPECT_EQ(bar1Events, (v >= 280) + (v >= 293));

    // Symbols: B before A, the curve as a slur, the bar-level text
    TSymbolNode* s = PartFirstSymbol(bars[0], 0);
    ASSERT_TRUE(s && s->Next);
    EXPECT_EQ(s->SubKind, 2);
    EXPECT_EQ(s->Next->SubKind, 1);
    TSymbolNode* slur = PartFirstSymbol(bars[1], 0);
    ASSERT_TRUE(slur && slur->Data);
    // Kind 37 with 13 bytes turns into kind 41 with 20 bytes, where the end is a distance in ticks
    // instead of a bar count and a beat. From beat 1 to beat 1 of the next bar is one 6/8 bar: 6 x
    // 384 = 2304.
    EXPECT_EQ(slur->Kind, 41);
    ASSERT_EQ(slur->Data->Size(), 20u);
    EXPECT_EQ(static_cast<int32_t>(LoadU32Le(slur->Data->Data())), 6 * 384);  // bar 2 is 6/8
    ASSERT_TRUE(bars[0]->BarSymbols && bars[0]->BarSymbols->Data);
    EXPECT_EQ(SymbolText(bars[0]->BarSymbols->Data.get()), "Allegro");
    EXPECT_EQ(LoadU32Le(bars[0]->BarSymbols->Data->Data()), 3u);

    // Passages, jumps, SysEx list, grid
    EXPECT_GT(Song->Passages->Count(), 0);
    EXPECT_EQ(Song->Jumps->Count(), v >= 297 ? 1 : 0);
    if (v >= 272) {
      ASSERT_TRUE(Sysex);
      EXPECT_EQ(Sysex->Count(), 2);
    } else {
      EXPECT_FALSE(Sysex);
    }
    EXPECT_EQ(Song->GridSteps, 16);
    EXPECT_EQ(Song->GridNumerator, 4);
    EXPECT_TRUE(NotesFile.empty());
  }
}

TEST_F(OldSongTest, OlderFormsOfTempoEventsAndStartsConvert) {
  struct Case {
    int Version, StoredTempo, Frac;
    double Tempo;
  } cases[] = {{275, 200, 0, 200.0}, {288, 150, 0, 150.0}, {290, 99, 0, 99.0}, {304, 120, 2048, 120.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    TOldSongDesc d = RichDesc(c.Version);
    // Replaces all events by one tempo at the start of bar 1, so that the first event of the song
    // is the one to check.
    d.Events = {{1, 0, 7, 0, 0, c.StoredTempo, c.Frac, {}}};
    ASSERT_TRUE(Import(Write(d)));
    ASSERT_TRUE(Song->Head->Events);
    EXPECT_DOUBLE_EQ(TempoEventValue(*Song->Head->Events), c.Tempo);
  }
  // Before 2.96 bank selects fold into the program changes after them.
  {
    TOldSongDesc d = RichDesc(287);
    // Controller 0 with value 5 is a bank select, and the program change to 12 follows 10 ticks
    // later. One event has to remain, with the program in its low byte and the bank in its third:
    // 12 and 5.
    d.Events = {{1, 0, 3, 0, 0, 0 | (5 << 8), 0, {}}, {1, 10, 4, 0, 0, 12, 0, {}}};
    ASSERT_TRUE(Import(Write(d)));
    const TBarEventRec* e = Song->Head->Events;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Type, kEvProgram);
    EXPECT_EQ(e->Next, nullptr);
    EXPECT_EQ(BarEventValue(*e) & 0xFF, 12);
    EXPECT_EQ((BarEventValue(*e) >> 16) & 0xFF, 5);
  }
  // Before 2.73 a start counts within its beat.
  TOldSongDesc d = RichDesc(272);
  TOldNoteDesc n;
  n.Bar = 1;
  n.Beat = 3;
  n.Start = 1;
  n.Den = 2;
  // Beat 3 of a 4/4 bar begins after 2/4, which is 4/8. Start 1 of 2 within the beat adds half a
  // quarter, 1/8, so the note starts at 5/8.
  d.Notes = {{0, {n}}};
  ASSERT_TRUE(Import(Write(d)));
  TNoteRec* note = PartFirstNote(Song->Head, 0);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->StartNum, 5);
  EXPECT_EQ(note->Den, 8);
}

TEST_F(OldSongTest, EmbeddedChunksUnpackAudioAndKeepTheNotes) {
  TFakePrompts prompts;
  const fs::path wav = Dir / "src.wav";
  WriteSndfileWave(wav, SF_FORMAT_PCM_16, 1, 44100, std::vector<int32_t>(441, 1 << 20));
  for (int v : {303, 304}) {
    SCOPED_TRACE(v);
    TOldSongDesc d = RichDesc(v);
    const std::vector<uint8_t> zip = {'P', 'K', 3, 4, 9, 9, 9};
    // The first chunk has to be stepped over by its stored size for the two after it to be found.
    // The true on the second makes its head point at the packed audio.
    d.Chunks = {{"tzan32.exe", std::vector<uint8_t>(5000, 0xCC)},
                {"WaveChunk", PackedAudioBlock({{"take1.wav", FileBytes(wav)}}), true},
                {"zip", zip}};
    // Region 7 is the one the clip of part 5 uses, and wave key 3 ties the region to the entry in
    // Waves below.
    d.RegionRecords = {OldRegionRecord(v, 7, 3, 0, 0, 400, "Take")};
    d.Waves = {{3, "C:\\Songs\\Audio\\take1.wav"}};
    const fs::path song = Write(d, "packed" + std::to_string(v) + ".sng");
    ASSERT_TRUE(Import(song));
    EXPECT_TRUE(fs::exists(Dir / "take1.wav"));
    ASSERT_FALSE(NotesFile.empty());
    EXPECT_EQ(FileBytes(NotesFile), zip);
    EXPECT_EQ(Song->Regions->Count(), 1);
    // From 3.04 the chunks come before the audio section, so the unpacked
    // wave is found beside the song; in 3.02 and 3.03 they come after it.
    EXPECT_EQ(Song->Waves->Count(), v >= 304 ? 1 : 0);
    // Without this the second pass would find the files of the first, and its checks would hold
    // even if nothing were unpacked.
    fs::remove(NotesFile);
    fs::remove(Dir / "take1.wav");
  }
}

TEST_F(OldSongTest, FaultsOfTheFormatAreReadInStep) {
  // Notes and rests past the last bar are dropped without losing the
  // sections after them.
  TOldSongDesc d = RichDesc(304);
  TOldNoteDesc late;
  late.Bar = 9;
  // Put between notes that stay, so that a reader which drops it without reading all of its record
  // would misread the ones after it.
  d.Notes[0].insert(d.Notes[0].begin() + 1, late);
  TOldRestDesc lateRest;
  lateRest.Bar = 7;
  d.Rests[0].insert(d.Rests[0].begin(), lateRest);
  // A skipped SysEx record takes its message with it.
  TOldEventDesc skipped;
  skipped.Bar = 1;
  skipped.Type = 14;
  skipped.Part = 300;
  skipped.Sysex = {0xF0, 1, 2, 3, 0xF7};
  TOldEventDesc kept;
  kept.Bar = 1;
  kept.Type = 3;
  kept.Part = -1;  // song-level, in a passage that exists
  kept.Passage = 12;
  kept.Tick = 50;
  // Takes out the ordinary SysEx event of bar 1, so that any SysEx event found there later can
  // only be the one that should have been skipped.
  std::erase_if(d.Events, [](const TOldEventDesc& e) { return e.Type == 14; });
  // Placed first, because the message bytes follow the record: if they were not skipped with it,
  // they would be taken for the events that come next.
  d.Events.insert(d.Events.begin(), {skipped, kept});
  // A tempo of 0 is dropped; a second tie to one note is not linked.
  d.Events.push_back({5, 10, 7, 0, 0, 0, 0, {}});
  d.Notes[0][0].Tie = 2;  // past the dropped note: the one in bar 2
  TOldNoteDesc second = d.Notes[0][0];
  second.Tie = 1;  // the note in bar 2 again
  second.Start = 2;
  // Two notes of bar 1 now lead to the same note in bar 2. A note has one TiePrev, so the first
  // keeps the link and this one must end up without a TieNext.
  d.Notes[0].insert(d.Notes[0].begin() + 2, second);
  d.TempoInt = 0;
  d.TempoFrac = 0;
  TTraceCapture trace;
  ASSERT_TRUE(Import(Write(d)));
  EXPECT_TRUE(trace.Contains("dropped"));
  barheadtyp* bar2 = Song->Head->Next;
  TNoteRec* target = PartFirstNote(bar2, 0);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->TiePrev, PartFirstNote(Song->Head, 0));
  TNoteRec* other = PartFirstNote(Song->Head, 0)->Next;
  ASSERT_TRUE(other);
  EXPECT_EQ(other->TieNext, nullptr);
  int kinds = 0;
  for (const TBarEventRec* e : ListOf(Song->Head->Events)) {
    EXPECT_NE(e->Type, kEvSysex);
    // Tick 50 at 480 to a quarter becomes 50 x 768 / 480 = 80.
    if (e->Part == -1 && e->Tick == 80) ++kinds;
  }
  EXPECT_EQ(kinds, 1);
  // A stored starting tempo of 0 is unusable, and the import puts 100 in its place.
  EXPECT_DOUBLE_EQ(Song->InitialTempo->TempoValue, 100.0);
  EXPECT_EQ(Sysex->Count(), 2);  // the blocks after the events are in step
  EXPECT_EQ(SymbolText(Song->Head->BarSymbols->Data.get()), "Allegro");
}

TEST_F(OldSongTest, DamagedFilesRaiseAndLeaveNoScratchFile) {
  // Each case changes one thing in a sound 3.04 song. The text is what the error must contain;
  // where it is empty, the general "could not be read" is expected.
  struct Case {
    const char* Name;
    std::function<void(TOldSongDesc&)> Damage;
    std::string Text;  // empty: the read error
  } cases[] = {
      {"event past the last bar", [](TOldSongDesc& d) { d.Events.push_back({9, 0, 3, 0, 0, 0, 0, {}}); },
       LangText(162)},
      {"symbol past the last bar", [](TOldSongDesc& d) { d.Symbols.push_back({8, 0, 0, 50, 0, 0, 1.0, {}, -1}); },
       "Symbol read Error"},
      {"symbol of an unknown kind with data",
       [](TOldSongDesc& d) { d.Symbols.push_back({1, 0, 0, 60, 0, 0, 1.0, {1, 2}, -1}); },
       "Unforeseen symbol/data combination"},
      {"slur too short", [](TOldSongDesc& d) { d.Symbols.push_back({1, 0, 0, 37, 0, 0, 1.0, {1, 2, 3}, -1}); },
       "Unforeseen symbol/data combination"},
      {"forged note count", [](TOldSongDesc& d) { d.NoteCountDelta[0] = 1000000; }, ""},
      {"forged part count", [](TOldSongDesc& d) { d.PartCountDelta = 30000; }, ""},
      {"forged font count", [](TOldSongDesc& d) { d.FontCount = 40; }, "fonts"},
      {"chunk past the end", [](TOldSongDesc& d) { d.Chunks = {{"zip", {1, 2, 3}, false, 1 << 20}}; }, ""},
      {"chunk of size 0", [](TOldSongDesc& d) { d.Chunks = {{"zip", {}, false, -28}}; }, ""},
      {"music without bars", [](TOldSongDesc& d) { d.BarCount = 0; }, "no bars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOldSongDesc d = RichDesc(304);
    // Gives the song a notes archive to unpack, so there is something that could be left behind
    // when the import fails. Two of the cases replace it with a damaged one.
    d.Chunks = {{"zip", {'P', 'K'}}};
    c.Damage(d);
    try {
      Import(Write(d));
      // Reached whenever Import returns, so a plain refusal fails the case as well: damage behind
      // a good header has to raise.
      ADD_FAILURE() << "imported";
    } catch (const EQuor& e) {
      const std::string text = e.what();
      if (c.Text.empty())
        EXPECT_NE(text.find("could not be read"), std::string::npos) << text;
      else
        EXPECT_NE(text.find(c.Text), std::string::npos) << text;
    }
    EXPECT_TRUE(ScratchNames().empty());
  }
  // Version 3.10 cannot hold rehearsal marks.
  TOldSongDesc d = RichDesc(310);
  d.Marks = {TOldMarkDesc{}};
  EXPECT_THROW(Import(Write(d)), EQuor);
  // A file cut inside every section raises, never reads past its end.
  const TOldSongImage image = BuildOldSong(RichDesc(304));
  for (size_t border : image.Borders) {
    // Cuts that would leave fewer than the 15 header bytes are passed over, as such files are
    // refused instead of raising.
    if (border + 1 >= image.Bytes.size() || border < 16) continue;
    const size_t cut = border - 1;
    WriteBytes(Dir / "cut.sng", std::vector<uint8_t>(image.Bytes.begin(), image.Bytes.begin() + static_cast<long>(cut)));
    SCOPED_TRACE(cut);
    // The cut just before the last border is not held to an error, as the condition is false for
    // it; the earlier ones have to raise.
    if (cut < image.Borders.back() - 1) EXPECT_THROW(Import(Dir / "cut.sng"), EQuor);
  }
}

TEST_F(OldSongTest, MarksKeysSymbolsAndDrumsFollowTheirRules) {
  TOldSongDesc d = RichDesc(287);
  TOldMarkDesc m1, m2, m3, m4;
  m1.Value = 1;
  m1.Text = "A";
  m2.Value = 4;
  m2.Text = "B";
  // Stored as part, dy, dx, so the test expects dy 3 and dx -2 for part 0.
  m2.Offsets = {{0, 3, -2}};
  m3.Value = 2;  // not above the previous: dropped
  m4.Value = 9;  // past the last bar: dropped
  d.Marks = {m1, m2, m3, m4};
  d.Bars[0].Keys = std::vector<int8_t>(33, 0);
  // Of the 33 keys, parts 0 to 15 get -3 and 16 to 31 get 2. The default becomes -3, and part 20
  // must still answer 2.
  for (int i = 0; i < 16; ++i) d.Bars[0].Keys[static_cast<size_t>(i)] = -3;
  for (int i = 16; i < 32; ++i) d.Bars[0].Keys[static_cast<size_t>(i)] = 2;
  // Seven sharps and five flats name the same key: 7 - 12 = -5.
  d.Bars[1].Keys = std::vector<int8_t>(33, 7);  // the enharmonic -5
  d.Bars[1].Keys[0] = 40;                        // out of range: 0
  TOldSymbolDesc ignored;                        // a part that cannot be
  ignored.Part = -2;
  // Kind 60 with data raises for an existing part, as the damaged files show. Here the import must
  // succeed, so the record has to be dropped for its part before its kind is looked at.
  ignored.Kind = 60;
  ignored.Data = {1};
  TOldSymbolDesc wedge;
  wedge.Bar = 5;
  wedge.Part = 0;
  wedge.Kind = 17;
  wedge.Beat = 1.0;
  wedge.Data = {3, 0, 0, 0, 0, 0, 0, 9, 0};  // 3 bars on: past the end
  // The array returned by Real6 lives until the end of this statement, long enough for the copy.
  // The six bytes fill places 1 to 6, between the bar count and the word 9.
  std::copy_n(Real6(2.0).begin(), 6, wedge.Data.begin() + 1);
  d.Symbols.push_back(ignored);
  d.Symbols.push_back(wedge);
  ASSERT_TRUE(Import(Write(d)));
  barheadtyp* b = Song->Head;
  ASSERT_TRUE(b->RehearsalMark);
  EXPECT_EQ(b->RehearsalMark->MarkText, "A");
  // Index 3 is bar 4, one of the bars filled in by the import; marks can therefore be placed only
  // once the gaps are closed.
  barheadtyp* b4 = Song->BarByIndex(3);
  ASSERT_TRUE(b4->RehearsalMark);
  EXPECT_EQ(b4->RehearsalMark->MarkText, "B");
  int dx, dy;
  RehearsalMarkGetOffset(*b4->RehearsalMark, 0, dx, dy);
  EXPECT_EQ(dx, -2);
  EXPECT_EQ(dy, 3);
  EXPECT_FALSE(Song->BarByIndex(1)->RehearsalMark);
  EXPECT_EQ(b->Keys->DefaultKey, -3);
  EXPECT_EQ(KeyOfPart(*b->Keys, 20), 2);
  EXPECT_EQ(b->Next->Keys->DefaultKey, -5);
  EXPECT_EQ(KeyOfPart(*b->Next->Keys, 0), 0);
  TSymbolNode* hairpin = PartFirstSymbol(Song->BarByIndex(4), 0);
  ASSERT_TRUE(hairpin && hairpin->Data);
  // Kind 17 turns into 42, with the end given as a distance in ticks as for slurs.
  EXPECT_EQ(hairpin->Kind, 42);
  ASSERT_EQ(hairpin->Data->Size(), 13u);
  // From beat 1 of the last bar to beat 2 three bars on: 3 bars of 3072 + 768.
  EXPECT_EQ(static_cast<int32_t>(LoadU32Le(hairpin->Data->Data())), 3 * 3072 + 768);
  EXPECT_EQ(LoadU32Le(hairpin->Data->Data() + 8), 9u);
  EXPECT_EQ(hairpin->Data->Data()[12], 1);
}

TEST_F(OldSongTest, ImportedSongSavesAndOpensAgainIdentically) {
  ASSERT_TRUE(Import(Write(RichDesc(304))));
  TSongFileServices services;
  const fs::path first = Dir / "oldsong.qvr", second = Dir / "again.qvr";
  SaveSong(first, SongPieces(*Song), kPackNone, services);
  KeepArtifact(first, "oldsong.qvr");
  std::unique_ptr<TQuorReader> reader;
  ASSERT_TRUE(OpenSongReader(first, reader));
  auto opened = std::make_unique<Museq_A>();
  TSongOpenServices open;
  MoveReaderIntoSong(*reader, *opened, first, open);
  SaveSong(second, SongPieces(*opened), kPackNone, services);
  // Comparing whole files covers everything that is saved, beyond the music that Import already
  // compares. The second save comes from the opened song, so anything lost or changed on opening
  // shows up here.
  EXPECT_EQ(FileBytes(second), FileBytes(first));
  EXPECT_EQ(opened->Parts->Count(), 3);
}

TEST_F(OldSongTest, NotesStoredUnspelledAreSpelledFromTheKey) {
  // 28 notes of spelling 255, chromatic over a bar of E-flat major.
  TOldSongDesc d = RichDesc(304);
  d.Notes.clear();
  for (int i = 0; i < 28; ++i) {
    TOldNoteDesc n;
    // Sixteen notes fill bar 1, and the other twelve exactly fill bar 2, which is 6/8 or twelve
    // sixteenths.
    n.Bar = 1 + i / 16;
    n.Start = i % 16;
    n.Den = 16;
    n.Pitch = 60 + i % 12;
    d.Notes[0].push_back(n);
  }
  ASSERT_TRUE(Import(Write(d)));  // saved and opened again with all 28
  std::vector<int> spellings;
  for (const TNoteRec* n : ListOf(PartFirstNote(Song->Head, 0))) spellings.push_back(n->Spelling);
  ASSERT_EQ(spellings.size(), 16u);
  // Spellings count the note letters from C as 0. The fourth note is pitch 63, which three flats
  // make an E, letter 2; the eleventh is pitch 70, a B, letter 6.
  EXPECT_EQ(spellings[3], 2) << "E-flat is the key's E";
  EXPECT_EQ(spellings[10], 6) << "B-flat is the key's B";
  EXPECT_EQ(spellings[0], 0);
}

TEST_F(OldSongTest, ANegativeBlockSizeMeansNoBlock) {
  // 2.72 is the first version from which the tests expect a SysEx list.
  for (int v : {272, 304}) {
    SCOPED_TRACE(v);
    TOldSongDesc d = RichDesc(v);
    // Only the size is stored, with no bytes behind it. The reader must not move its position by
    // the negative number.
    d.BlockSizeForged[0] = -1;
    ASSERT_TRUE(Import(Write(d)));
    EXPECT_FALSE(Sysex) << "the block of the SysEx list";
    // The sections after it are read in step.
    EXPECT_EQ(SymbolText(Song->Head->BarSymbols->Data.get()), "Allegro");
    EXPECT_EQ(PartFirstNote(Song->BarByIndex(4), 0)->Pitch, 64);
  }
}

TEST_F(OldSongTest, BarEventsAreSortedByTick) {
  TOldSongDesc d = RichDesc(304);
  // A tempo at tick 768 stored before two controllers at 0.
  d.Events = {{1, 480, 7, 0, 0, 90, 0, {}}, {1, 0, 3, 0, 0, 7 | (90 << 8), 0, {}},
              {1, 0, 3, 0, 0, 10 | (20 << 8), 0, {}}};
  // Tick 480 becomes 768, so the tempo has to go behind the two controllers. Those share tick 0
  // and must keep the order in which they were stored, 7 before 10.
  ASSERT_TRUE(Import(Write(d)));  // the saved song keeps the order
  std::vector<std::pair<int32_t, int>> events;
  for (const TBarEventRec* e : ListOf(Song->Head->Events))
    events.push_back({e->Tick, e->Type == kEvTempo ? -1 : e->Value[0]});
  EXPECT_EQ(events, (std::vector<std::pair<int32_t, int>>{{0, 7}, {0, 10}, {768, -1}}));
}

// Each byte of the table holds four bars in its low bits, so bar = byte x 4 + bit: byte 1, bit 1
// is bar 5 and byte 2, bit 2 is bar 10. The high four bits must be ignored. A table without any
// bit set gives the breaks 0 and 1.
TEST(OldSongRecords, StaffBreaksFromBitTables) {
  std::array<uint8_t, 251> bits{};
  EXPECT_EQ(BitsToStaffBreaks(bits).Breaks(), (std::vector<int32_t>{0, 1}));
  bits[1] = 1 << 1;  // bar 5
  bits[2] = 1 << 2;  // bar 10
  bits[3] = 0xF0;    // unused bits
  EXPECT_EQ(BitsToStaffBreaks(bits).Breaks(), (std::vector<int32_t>{0, 5, 10}));
}

}  // namespace
}  // namespace quor::test
