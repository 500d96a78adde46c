// Songs with the odd values a song file may carry (meters, keys, pitches,
// strings, crowded bars, fonts, scales, beam limits, short symbol data,
// zero-length slurs, staves a part lacks): each committed corpus song is
// opened as the program opens it and every page laid out and painted, in
// score view and in the part view of every part. The sanitizer build
// reports any fault. The corpus is written by WriteCorpus below.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/SongRenderHook.h"
#include "song/BarStructure.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/SongText.h"
#include "song/SystemsManager.h"
#include "support/Corpus.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

fs::path CorpusFolder() { return fs::path(QUOR_TEST_DATA) / ".." / ".." / "layout" / "data" / "songs"; }

// Lays out and paints every page of the song's score and of each part.
// Answers the number of pages painted in all.
size_t PaintEveryView(Museq_D& song) {
  song.SetViewMode(true, song.Systems ? song.Systems->Current : 0, false);
  size_t pages = RenderPagesToImages(song, 0, -1, 20).size();
  const int32_t parts = song.Parts ? song.Parts->Count() : 0;
  for (int32_t p = 0; p < parts; ++p) {
    song.SetViewMode(false, p, false);
    pages += RenderPagesToImages(song, 0, -1, 20).size();
  }
  return pages;
}

TEST(LayoutCorpus, EverySongLaysOutAndPaintsInEveryView) {
  EnsureGuiApplication();
  UseProgramFonts();
  if (!FontRefs) NotationGraphicsInit();
  for (const TCorpusFile& f : CorpusFiles(CorpusFolder())) {
    SCOPED_TRACE(f.Name);
    auto song = std::make_unique<Museq_D>();
    std::string error;
    bool imported = false;
    const bool opened = OpenForRendering(CorpusFolder() / f.Name, *song, error, imported);
    if (f.MustAccept()) EXPECT_TRUE(opened) << error;
    if (!opened) continue;
    size_t pages = 0;
    EXPECT_NO_THROW(pages = PaintEveryView(*song));
    const size_t parts = song->Parts ? static_cast<size_t>(song->Parts->Count()) : 0;
    EXPECT_GE(pages, 1 + parts);
  }
}

// ---- The corpus ----

std::unique_ptr<Museq_D> FromText(const std::string& text) { return SongFromText<Museq_D>(text); }

void SetData(TSymbolNode& node, std::vector<uint8_t> bytes) {
  node.Data = std::make_unique<TMemChunk>();
  node.Data->SetData(bytes.size(), bytes.empty() ? nullptr : bytes.data());
}

std::vector<uint8_t> Int32s(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values)
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
  return out;
}

std::vector<TNoteRec*> NotesOf(barheadtyp* bar, int32_t part) {
  std::vector<TNoteRec*> out;
  for (TNoteRec* n = PartFirstNote(bar, part); n; n = n->Next) out.push_back(n);
  return out;
}

std::vector<TSymbolNode*> SymbolsOf(barheadtyp* bar, int32_t part) {
  std::vector<TSymbolNode*> out;
  for (TSymbolNode* s = PartFirstSymbol(bar, part); s; s = s->Next) out.push_back(s);
  return out;
}

// Written once by hand with QUOR_WRITE_LAYOUT_CORPUS naming the folder
// (tests/layout/data/songs).
TEST(LayoutCorpus, WriteCorpus) {
  const char* folder = std::getenv("QUOR_WRITE_LAYOUT_CORPUS");
  if (!folder) GTEST_SKIP();
  EnsureGuiApplication();
  auto save = [&](const std::string& name, Museq_D& song) {
    song.RecalcTiming();
    const TSaveResult r = SaveSong(fs::path(folder) / name, SongPieces(song), kPackNone, {});
    EXPECT_TRUE(r.Warnings.empty()) << name;
  };
  const std::string melody = "1: C5/8 D5/8 E5/16 F#5/16 G5/8 A5/4 Bb5/4\n";
  {  // Real numerators 22 and 42; denominators 1, 3, 7, 32, 64 and 255.
    std::string text = "part 1 treble P\n";
    for (int i = 0; i < 8; ++i) text += "bar 4/4\n" + melody;
    auto song = FromText(text);
    const std::pair<uint32_t, uint32_t> meters[] = {{22, 8}, {42, 16}, {3, 1}, {5, 3},
                                                    {4, 7}, {9, 32}, {17, 64}, {7, 255}};
    barheadtyp* bar = song->BarByIndex(0);
    for (auto [num, den] : meters) {
      bar->Numerator = num;
      bar->Denominator = den;
      bar = bar->Next;
    }
    save("ok_meters.qvr", *song);
  }
  {  // Keys of +7 and -9 sharps on a single staff and on a grand staff.
    auto song = FromText(
        "part 1 treble T\npart 2 grand G\n"
        "bar 4/4\n1: C#5/4 Cb5/4 E#5/4 Fb5/4\n2: C##4/2 Dbb4/2\n2s2: C3/1\n"
        "bar\n1: C5/1\n2: A3/1\n");
    for (barheadtyp* b = song->BarByIndex(0); b; b = b->Next) {
      SetKeyOfPart(*b->Keys, song->Parts->PartAt(0)->Key, b == song->BarByIndex(0) ? 7 : -9);
      SetKeyOfPart(*b->Keys, song->Parts->PartAt(1)->Key, b == song->BarByIndex(0) ? -9 : 7);
    }
    save("ok_keys.qvr", *song);
  }
  {  // Pitches 0, 127 and 200 on normal, drum and tablature staves;
     // tablature string 12.
    auto song = FromText(
        "part 1 treble N\npart 2 drum D\npart 3 tab T\n"
        "bar 4/4\n1: C5/4 C5/4 C5/4 C5/4\n2: C5/4 C5/4 C5/4 C5/4\n3: C5/4 C5/4 C5/4 C5/4\n");
    for (int32_t part = 0; part < 3; ++part) {
      const auto notes = NotesOf(song->BarByIndex(0), song->Parts->PartAt(part)->Key);
      const uint8_t pitches[] = {0, 127, 200, 64};
      for (size_t i = 0; i < notes.size() && i < 4; ++i) {
        notes[i]->Pitch = pitches[i];
        notes[i]->Spelling = i == 2 ? 255 : notes[i]->Spelling;
      }
      if (part == 2) SetNoteTabString(*notes[3], 12);
    }
    save("ok_pitches.qvr", *song);
  }
  {  // 300 note starts in one bar.
    auto song = FromText("part 1 treble P\nbar 4/4\n1: s/1\nbar\n1: C5/1\n");
    barheadtyp* bar = song->BarByIndex(0);
    const int32_t key = song->Parts->PartAt(0)->Key;
    std::vector<std::pair<int32_t, int32_t>> starts;
    for (int32_t k = 0; k < 255; ++k) starts.push_back({k, 255});
    for (int32_t k = 1; k < 92; k += 2) starts.push_back({k, 92});
    std::sort(starts.begin(), starts.end(),
              [](auto x, auto y) { return int64_t{x.first} * y.second < int64_t{y.first} * x.second; });
    TNoteRec* last = nullptr;
    for (auto [num, den] : starts) {
      auto n = std::make_unique<TNoteRec>();
      n->StartNum = static_cast<uint8_t>(num);
      n->LenNum = 1;
      n->Den = static_cast<uint8_t>(den);
      n->NoteValue = 64;
      n->Pitch = static_cast<uint8_t>(60 + num % 24);
      n->Spelling = 255;
      n->Velocity = 80;
      TNoteRec* raw = n.release();
      if (last)
        last->Next = raw;
      else
        SetPartFirstNote(bar, key, raw);
      last = raw;
    }
    save("ok_crowded.qvr", *song);
  }
  {  // No fonts at all, with texts and lyrics.
    auto song = FromText(
        "title Empty fonts\npart 1 treble P\nbar 4/4\n1: C5/4 D5/4 E5/4 F5/4\n"
        "sym 1 1 - 1 20 La-\nsym 1 1 - 2 20 la\nsym 1 2 - 3 -20 dolce\nsym bar 12 - 1 -30 Title\n");
    song->Fonts->FontTable.clear();
    song->Fonts->PredefinedCount = 0;
    save("ok_nofonts.qvr", *song);
  }
  {  // Text symbols naming fonts far outside the table.
    auto song = FromText(
        "part 1 treble P\nbar 4/4\n1: C5/4 D5/4 E5/4 F5/4\n"
        "sym 1 1 - 1 20 low\nsym 1 2 - 2 20 high\nsym 1 3 - 3 20 min\nsym 1 15 - 4 -20 C7\n");
    const int16_t fonts[] = {-1, 30000, -32768, 32767};
    const auto symbols = SymbolsOf(song->BarByIndex(0), song->Parts->PartAt(0)->Key);
    for (size_t i = 0; i < symbols.size() && i < 4; ++i)
      std::memcpy(symbols[i]->Data->Data(), &fonts[i], 2);
    save("ok_textfonts.qvr", *song);
  }
  {  // A layout scale of 0.
    auto song = FromText("part 1 treble P\nbar 4/4\n" + melody + "bar\n" + melody);
    song->Attributes->ScorePageFormat.Scale = 0;
    song->Attributes->PartPageFormat.Scale = 0;
    save("ok_scale0.qvr", *song);
  }
  {  // Beam limits of NaN, 0 and negative.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> limits[] = {{nan, nan}, {0, 0}, {-1, -0.5}};
    int i = 0;
    for (auto [low, high] : limits) {
      auto song = FromText("part 1 treble P\nbar 4/4\n1: C4/8 A5/8 E5/8 C6/8 D4/16 G6/16 C5/16 E5/16 G4/4\n");
      song->Attributes->MinBeamAngle = low;
      song->Attributes->MaxBeamAngle = high;
      song->Attributes->MinPitchInterval = static_cast<int16_t>(i == 2 ? -3 : 0);
      song->Attributes->MinStemLength = static_cast<int16_t>(i == 2 ? -30 : 0);
      save("ok_beamlimits_" + std::to_string(i++) + ".qvr", *song);
    }
  }
  {  // Symbol data shorter than what is read from it.
    auto song = FromText(
        "part 1 treble P\nbar 4/4\n1: C5/4 D5/4 E5/4 F5/4\nbar\n1: G5/1\n"
        "sym 1 41 - 1 -10 x\nsym 1 42 - 1 10 x\nsym 1 43 - 2 -20 x\nsym 1 44 - 2 0 x\nsym 1 1 - 3 20 x\n"
        "sym bar 108 - 1 -40 x\nsym bar 109 - 2 -40 x\nsym bar 25 - 1 0 x\n");
    const std::map<uint8_t, std::vector<uint8_t>> data = {
        {41, {2}}, {42, {1, 0, 0, 0, 5}}, {43, {0, 0, 0}}, {44, {1, 0}}, {1, {}}, {109, {3}}, {25, {}}};
    std::vector<TSymbolNode*> symbols = SymbolsOf(song->BarByIndex(1), song->Parts->PartAt(0)->Key);
    for (TSymbolNode* b = song->BarByIndex(1)->BarSymbols; b; b = b->Next) symbols.push_back(b);
    for (TSymbolNode* sym : symbols)
      if (auto it = data.find(sym->Kind); it != data.end()) SetData(*sym, it->second);
    save("ok_shortsymbols.qvr", *song);
  }
  {  // A zero-length automatic slur, a hairpin of no span and a line of no
     // length.
    auto song = FromText(
        "part 1 treble P\nbar 4/4\n1: C5/4 D5/4 E5/4 F5/4\n"
        "sym 1 44 - 2 0 x\nsym 1 42 - 3 10 x\nsym 1 43 - 4 -20 x\n");
    std::vector<uint8_t> line(13, 0);
    line[1] = 6;
    for (TSymbolNode* sym : SymbolsOf(song->BarByIndex(0), song->Parts->PartAt(0)->Key))
      SetData(*sym, sym->Kind == 44 ? Int32s({0, 1, 0}) : sym->Kind == 42 ? Int32s({0, 0, 8, 1}) : line);
    save("ok_zeroslur.qvr", *song);
  }
  {  // Staff 5 of a one-staff part: a clef change, an automatic slur and a
     // cross-staff note name it.
    auto song = FromText(
        "part 1 treble P\nbar 4/4\n1: C5/4 D5/4 E5/4 F5/4\nbar\n1: G5/1\n"
        "sym 1 40 - 2 0 2 5\nsym 1 44 - 1 0 x\n");
    for (TSymbolNode* s : SymbolsOf(song->BarByIndex(1), song->Parts->PartAt(0)->Key))
      if (s->Kind == 44) SetData(*s, Int32s({1536, 5, 3}));
    SetNoteCrossStaff(*NotesOf(song->BarByIndex(0), song->Parts->PartAt(0)->Key)[1], true);
    save("ok_staff5.qvr", *song);
  }
}

// The piled-up notes of a damaged file or an older import, written like
// the corpus above (QUOR_WRITE_LAYOUT_CORPUS naming the folder).
TEST(LayoutCorpus, WritePiledUpNotes) {
  const char* folder = std::getenv("QUOR_WRITE_LAYOUT_CORPUS");
  if (!folder) GTEST_SKIP();
  EnsureGuiApplication();
  auto save = [&](const std::string& name, Museq_D& song) {
    song.RecalcTiming();
    const TSaveResult r = SaveSong(fs::path(folder) / name, SongPieces(song), kPackNone, {});
    EXPECT_TRUE(r.Warnings.empty()) << name;
  };
  {  // Notes piled up at the start of a bar: copies of 48 pitches, then in
     // the next bar 48 pitches in 31 lengths.
    auto song = FromText("part 1 treble P\nbar 4/4\n1: C5/4\nbar\n1: C5/4\nbar\n1: C5/1\n");
    const int32_t key = song->Parts->PartAt(0)->Key;
    for (int32_t b = 0; b < 2; ++b) {
      TPartBarSlot* slot = PartSlot(song->BarByIndex(b), key, true);
      FreeNoteList(slot->FirstNote);
      TNoteRec** link = &slot->FirstNote;
      for (int32_t i = 0; i < (b ? 48 * 31 : 1000); ++i) {
        auto n = NewNoteRec();
        n->LenNum = static_cast<uint8_t>(b ? 1 + i / 48 : 1);
        n->Den = b ? 255 : 4;
        n->Pitch = static_cast<uint8_t>(48 + (i * 7) % 48);
        n->NoteValue = 4;
        n->Spelling = static_cast<uint8_t>(i % 7);
        n->Velocity = 80;
        *link = n.release();
        link = &(*link)->Next;
      }
    }
    save("ok_piled_up.qvr", *song);
  }
  {  // A MIDI file of 10,000 note-ons at one tick (48 pitches in turn), their
     // note-offs a quarter later: it goes to the MIDI corpus
     // (tests/files/data/midi/corpus).
    std::vector<uint8_t> track{0x00, 0x90};
    for (int32_t i = 0; i < 10000; ++i) {
      if (i) track.push_back(0x00);
      track.push_back(static_cast<uint8_t>(48 + (i * 7) % 48));
      track.push_back(100);
    }
    for (int32_t p = 0; p < 48; ++p) track.insert(track.end(), {static_cast<uint8_t>(p ? 0x00 : 0x60),
                                                                static_cast<uint8_t>(48 + p), 0});
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int k = 3; k >= 0; --k) file.push_back(static_cast<uint8_t>(track.size() >> (8 * k)));
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream(fs::path(folder) / "piled_at_one_tick.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
}

}  // namespace
}  // namespace quor::test
