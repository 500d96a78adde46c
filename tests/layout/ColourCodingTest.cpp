// Colour-coded note heads and chord bands, the pitch under a staff point and
// the fonts and rectangles of text symbols.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LayoutFixture.h"
#include "layout/ColourCoding.h"
#include "layout/NoteNameParsing.h"
#include "layout/Sequence_C.h"
#include "song/BarStructure.h"
#include "song/NoteNameStyle.h"
#include "song/PartDataUnit.h"
#include "song/SongFixture.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

constexpr TColorRef kYellow = Rgb(255, 255, 0), kBlack = 0, kWhite = Rgb(255, 255, 255), kGreen = Rgb(0, 128, 0);

class ColourCoding : public test::LayoutTest {
 protected:
  void SetUp() override { BuildGlobalFonts(test::DefaultFontTable()); }
  void TearDown() override {
    FreeGlobalFonts();
    SeventhStepFormat = 1;
  }
};

// ---- Heads ----

TEST_F(ColourCoding, HeadsByValueAndPitch) {
  struct TCase {
    const char* Name;
    int32_t Value, Pitch;
    TBrushStyle Brush;
    TColorRef BrushColour;
    TColorRef PenColour;
    const char* Digit;  // "" none
    TColorRef DigitColour;
  };
  const TCase cases[] = {
      {"half F: a yellow ring", 3, 65, TBrushStyle::Hollow, 0, kYellow, "", 0},
      {"quarter F: yellow, black outline", 4, 65, TBrushStyle::Solid, kYellow, kBlack, "", 0},
      {"quarter F#: black with a white 1", 4, 66, TBrushStyle::Solid, kBlack, kBlack, "1", kWhite},
      {"half F#: white with a black 1", 3, 66, TBrushStyle::Solid, kWhite, kBlack, "1", kBlack},
      {"quarter Bb: the digit 3", 5, 70, TBrushStyle::Solid, kBlack, kBlack, "3", kWhite},
      {"quarter C", 4, 48, TBrushStyle::Solid, kGreen, kBlack, "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TWriterCanvas canvas(2.0);
    canvas.Dc.SetTextColor(Rgb(1, 2, 3));
    const TGdiPen pen = canvas.Dc.Pen();
    const TGdiBrush brush = canvas.Dc.Brush();
    const uint32_t align = canvas.Dc.TextAlign();
    canvas.Writer.DrawColorHead(c.Value, c.Pitch, 20, 30);
    const auto ellipses = canvas.Log.Of("Ellipse");
    ASSERT_EQ(ellipses.size(), 1u);
    // The head box at scale 2: -6..7 around (40, 60).
    EXPECT_EQ(ellipses[0]->Args, (std::vector<int32_t>{34, 54, 47, 67}));
    EXPECT_EQ(ellipses[0]->Brush.Style, c.Brush);
    if (c.Brush == TBrushStyle::Solid) EXPECT_EQ(ellipses[0]->Brush.Color, c.BrushColour);
    EXPECT_EQ(ellipses[0]->Pen.Color, c.PenColour);
    // Rings 1.2 x scale wide, outlines 0.4 x scale (at least 1).
    EXPECT_EQ(ellipses[0]->Pen.Width, c.Brush == TBrushStyle::Hollow ? 2 : 1);
    const auto texts = canvas.Log.Of("TextOut");
    ASSERT_EQ(texts.size(), std::strlen(c.Digit) ? 1u : 0u);
    if (!texts.empty()) {
      EXPECT_EQ(texts[0]->Text, c.Digit);
      EXPECT_EQ(texts[0]->TextColor, c.DigitColour);
      EXPECT_EQ(texts[0]->TextAlign & TA_CENTER, TA_CENTER);
      EXPECT_EQ(texts[0]->Args[0], 40);
    }
    // The device is left as it was.
    EXPECT_EQ(canvas.Dc.Pen(), pen);
    EXPECT_EQ(canvas.Dc.Brush(), brush);
    EXPECT_EQ(canvas.Dc.TextColor(), Rgb(1, 2, 3));
    EXPECT_EQ(canvas.Dc.TextAlign(), align);
  }
}

TEST_F(ColourCoding, SelectedHeads) {
  {
    // A selected hollow natural head: a second ring in the selection colour
    // just outside the coloured one.
    test::TWriterCanvas canvas(4.0);
    canvas.Writer.SetColorMode(1);
    canvas.Writer.DrawColorHead(2, 67, 10, 10);
    const auto e = canvas.Log.Of("Ellipse");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0]->Pen.Color, Rgb(255, 0, 0));  // G is red
    const int32_t d = std::max(1, e[0]->Pen.Width / 2);
    EXPECT_EQ(e[1]->Pen.Color, SelectionColor);
    EXPECT_EQ(e[1]->Args, (std::vector<int32_t>{e[0]->Args[0] - d, e[0]->Args[1] - d, e[0]->Args[2] + d,
                                                e[0]->Args[3] + d}));
  }
  {
    // A selected filled head: one ellipse outlined in the selection colour.
    test::TWriterCanvas canvas(1.0);
    canvas.Writer.SetColorMode(1);
    canvas.Writer.DrawColorHead(4, 62, 10, 10);
    const auto e = canvas.Log.Of("Ellipse");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]->Pen.Color, SelectionColor);
    EXPECT_EQ(e[0]->Brush.Color, Rgb(128, 0, 128));  // D is purple
  }
}

TEST_F(ColourCoding, PitchClassesReduceModuloTwelve) {
  // Note names give C flat as -1 and B sharp as 12.
  SeventhStepFormat = 0;
  EXPECT_EQ(NoteNamePitchClass("B#"), 12);
  EXPECT_EQ(ColourIndexOfPitch(12), ColourIndexOfPitch(0));
  EXPECT_EQ(ColourIndexOfPitch(-1), 6);
  EXPECT_EQ(ColourDigitOfPitch(-11), '4');  // C#
  EXPECT_EQ(ColourIndexOfPitch(127), 4);    // G
}

TEST_F(ColourCoding, ResourcesFollowTheWriterScale) {
  test::TWriterCanvas canvas(1.0);
  canvas.Writer.DrawColorHead(4, 60, 0, 0);
  ASSERT_TRUE(canvas.Writer.ColorCoding);
  canvas.Writer.SetScale(canvas.Table, 3.0);
  const TColorcodingstuff& cc = *canvas.Writer.ColorCoding;
  EXPECT_EQ(cc.HeadBox.Left, -9);
  EXPECT_EQ(cc.HeadBox.Right, 10);
  EXPECT_EQ(cc.Pens[0].Width, 4);
  EXPECT_EQ(cc.BlackPen.Width, 1);
  EXPECT_EQ(cc.DigitFont->Spec.Height, -18);
}

// ---- Chord bands ----

// One system of two 4/4 bars: bar 0 from 20 to 120 with its beats 20 apart
// from x 30, bar 1 from 120 to 220; one part staff from y 40 to 100.
struct TBandFixture {
  std::unique_ptr<test::TUnformattedSong> Song = test::MakeSong<test::TUnformattedSong>(2);
  TGroupStaff System;
  TPartStaff* Staff = nullptr;
  std::vector<std::unique_ptr<TSymbolNode>> Symbols;

  TBandFixture() {
    const int32_t counts[] = {1, 1};
    System.BarFormats->SetBarCounts(counts);
    for (int32_t b = 0; b < 2; ++b) {
      TBarFormatRec& f = System.BarFormats->BarFormat(b);
      f.XStart = 20 + 100 * b;
      f.XEnd = f.XStart + 100;
      for (int32_t i = 0; i < 4; ++i) {
        f.Beats[static_cast<size_t>(i)].X0 = f.XStart + 10 + 20 * i;
        f.Beats[static_cast<size_t>(i)].X1 = f.XStart + 20 + 20 * i;
      }
    }
    auto staff = std::make_unique<TPartStaff>();
    staff->Rect = {0, 40, 240, 100};
    staff->SetBarCount(2);
    Staff = System.AddPartStaff(std::move(staff));
  }
  void Chord(int32_t bar, double beat, const std::string& text) {
    auto node = std::make_unique<TSymbolNode>();
    node->Kind = 15;
    node->BeatPos = beat;
    node->Data = std::make_unique<TMemChunk>();
    SetSymbolText(*node->Data, text);
    auto g = std::make_unique<TTextObject>();
    g->Symbol = node.get();
    g->Bar = Song->BarByIndex(bar);
    g->X = BarBeatToXRounded(System.BarFormats->BarFormat(bar), g->Bar, beat);
    Staff->AddGraphic(std::move(g), 1, bar);
    Symbols.push_back(std::move(node));
  }
  static int32_t HalfWidth(const std::string& text) {
    return TextExtent(*GlobalFontList->FontInfo(5).Font, text).first / 2;
  }
};

TEST_F(ColourCoding, TwoChordsInABar) {
  TBandFixture f;
  f.Chord(0, 1, "C");
  f.Chord(0, 3, "G7");
  test::TWriterCanvas canvas(1.0, 260, 120);
  DrawChordSymbols(*f.Staff);
  const auto rects = canvas.Log.Of("Rectangle");
  ASSERT_EQ(rects.size(), 2u);
  const int32_t xG = 30 + 40;
  // The first band from the bar's left edge to the next chord's x plus half
  // its width; the second from its x minus half its width to the bar's end.
  EXPECT_EQ(rects[0]->Args, (std::vector<int32_t>{20, 40, xG + TBandFixture::HalfWidth("G7") + 1, 101}));
  EXPECT_EQ(rects[0]->Brush.Color, kGreen);
  EXPECT_EQ(rects[0]->Pen.Style, TPenStyle::Null);
  EXPECT_EQ(rects[1]->Args, (std::vector<int32_t>{xG - TBandFixture::HalfWidth("G7"), 40, 121, 101}));
  EXPECT_EQ(rects[1]->Brush.Color, Rgb(255, 0, 0));
  // Borders: top and bottom of each, the left edge only on the first band
  // and the right edge only on the second.
  std::vector<std::vector<int32_t>> verticals;
  for (size_t i = 0; i + 1 < canvas.Log.Entries.size(); ++i) {
    const TGdiLogEntry& a = canvas.Log.Entries[i];
    const TGdiLogEntry& b = canvas.Log.Entries[i + 1];
    if (a.Op == "MoveTo" && b.Op == "LineTo" && a.Args[0] == b.Args[0]) verticals.push_back({a.Args[0]});
  }
  EXPECT_EQ(verticals, (std::vector<std::vector<int32_t>>{{20}, {120}}));
  EXPECT_EQ(canvas.Log.Of("LineTo").size(), 6u);
}

TEST_F(ColourCoding, ChordsWithoutARootAndAcrossBars) {
  SeventhStepFormat = 0;
  TBandFixture f;
  f.Chord(0, 1, "Am");
  f.Chord(0, 2, "N.C.");  // no note letter: no band
  f.Chord(0, 3, "B#");    // coloured as C
  f.Chord(1, 1, "F#m");   // a black key: a grey digit, no band
  test::TWriterCanvas canvas(1.0, 260, 120);
  DrawChordSymbols(*f.Staff);
  const auto rects = canvas.Log.Of("Rectangle");
  ASSERT_EQ(rects.size(), 2u);
  // The band before the rootless chord still ends at it.
  EXPECT_EQ(rects[0]->Args[2], 50 + TBandFixture::HalfWidth("N.C.") + 1);
  EXPECT_EQ(rects[0]->Brush.Color, Rgb(0, 0, 255));  // A
  EXPECT_EQ(rects[1]->Args[0], 70 - TBandFixture::HalfWidth("B#"));
  EXPECT_EQ(rects[1]->Args[2], 121);
  EXPECT_EQ(rects[1]->Brush.Color, kGreen);
  const auto texts = canvas.Log.Of("TextOut");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->Text, "1");
  EXPECT_EQ(texts[0]->TextColor, Rgb(128, 128, 128));
  EXPECT_EQ(texts[0]->Args[0], 100 / 3 + 120);
  EXPECT_EQ(texts[0]->Args[1], 100 - 9);
  EXPECT_EQ(texts[0]->Font->Spec.Height, -42);
}

TEST_F(ColourCoding, PaintedUnderTheStaffLines) {
  TBandFixture f;
  TSinglePartData part(0);
  f.Staff->Part = &part;
  f.Staff->StaffCentre = {70, 70};
  f.Chord(0, 1, "D");
  test::TWriterCanvas canvas(1.0, 260, 120);
  ColorCodingOn = 1;
  f.Song->PaintSystem(f.System, 0, false);
  ColorCodingOn = 0;
  const auto& e = canvas.Log.Entries;
  const auto band = std::find_if(e.begin(), e.end(), [](const TGdiLogEntry& x) { return x.Op == "Rectangle"; });
  ASSERT_NE(band, e.end());
  EXPECT_EQ(band->Brush.Color, Rgb(128, 0, 128));
  // Every staff line is drawn after the band.
  const auto line = std::find_if(e.begin(), e.end(), [](const TGdiLogEntry& x) {
    return x.Op == "MoveTo" && x.Args.size() == 2 && x.Args[0] == 11;
  });
  ASSERT_NE(line, e.end());
  EXPECT_LT(band - e.begin(), line - e.begin());
}

// ---- Pitch under a point ----

std::unique_ptr<test::TUnformattedSong> PitchScore(int32_t staffKind, int32_t drumDisplay = 0) {
  SetDefaultPageGeometry();
  auto song = test::MakeSong<test::TUnformattedSong>(4);
  TSinglePartData* p = song->Parts->AddNewPart(kPartMidi, 0, "Voice");
  p->StaffKind = staffKind;
  p->DrumDisplay = drumDisplay;
  if (staffKind == kStaffGrand) p->Height = 160;
  song->Systems->PlacePart(0, p->Key, 0);
  TPageFormatRec& f = song->Attributes->ScorePageFormat;
  f.Scale = 1;
  f.RightEdge = 7.5;
  f.FirstIndent = f.LeftEdge = 1;
  f.FirstTop = f.OtherTop = 1;
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, 2});
  song->SetViewMode(true, 0, false);
  song->LayoutPage(0, 1, 0);
  return song;
}

void AddClef(barheadtyp* bar, int32_t part, double beat, uint8_t code, int32_t staff = 1) {
  auto n = std::make_unique<TSymbolNode>();
  n->Kind = 40;
  n->BeatPos = beat;
  n->Data = std::make_unique<TMemChunk>();
  n->Data->Init(8);
  n->Data->Data()[0] = code;
  std::memcpy(n->Data->Data() + 4, &staff, 4);
  n->Next = PartFirstSymbol(bar, part);
  SetPartFirstSymbol(bar, part, n.release());
}

TEST_F(ColourCoding, PitchAtYByClefAndMode) {
  // The staff centre lies 50 below the part's top (the default staff offset).
  struct TCase {
    const char* Name;
    int32_t StaffKind, Staff, Y, Mode, Step, Pitch;
  };
  const TCase cases[] = {
      {"treble middle line: B4", kStaffTreble, 1, 50, 3, 6, 71},
      {"treble bottom line: E4", kStaffTreble, 1, 62, 3, 2, 64},
      {"treble, a step between two ys rounds up", kStaffTreble, 1, 49, 3, 6, 71},
      {"treble, the space above the middle line", kStaffTreble, 1, 47, 3, 0, 72},
      {"bass middle line: D3", kStaffBass, 1, 50, 3, 1, 50},
      {"alto middle line: C4", kStaffAlto, 1, 50, 3, 0, 60},
      {"tenor middle line: A3", kStaffTenor, 1, 50, 3, 5, 57},
      {"mode 1 lowers by two", kStaffTreble, 1, 50, 1, 6, 69},
      {"mode 2 lowers by one", kStaffTreble, 1, 50, 2, 6, 70},
      {"mode 4 raises by one", kStaffTreble, 1, 50, 4, 6, 72},
      {"mode 5 raises by two", kStaffTreble, 1, 50, 5, 6, 73},
      {"grand staff, staff 2 middle line: D3", kStaffGrand, 2, 50 + 12 + 36, 3, 1, 50},
      {"high above the staff: at most 127", kStaffTreble, 1, -1000, 5, 5, 127},
      {"far below the staff: at least 0", kStaffTreble, 1, 5000, 1, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto song = PitchScore(c.StaffKind);
    int32_t step = -1, pitch = -1;
    ASSERT_TRUE(song->PitchAtY(step, pitch, 0, 0, 200, c.Y, c.Staff, c.Mode));
    EXPECT_EQ(step, c.Step);
    EXPECT_EQ(pitch, c.Pitch);
  }
}

TEST_F(ColourCoding, PitchAtYFollowsKeysAndClefChanges) {
  auto song = PitchScore(kStaffTreble);
  barheadtyp* bar0 = song->BarByIndex(0);
  SetKeyOfPart(*bar0->Keys, 0, 2);  // D major: F and C sharp
  int32_t step = 0, pitch = 0;
  // The top line is F5: sharp in the key, natural in mode 3.
  ASSERT_TRUE(song->PitchAtY(step, pitch, 1, 0, 200, 38, 1, 0));
  EXPECT_EQ(pitch, 78);
  ASSERT_TRUE(song->PitchAtY(step, pitch, 1, 0, 200, 38, 1, 3));
  EXPECT_EQ(pitch, 77);
  SetKeyOfPart(*bar0->Keys, 0, 0);

  // A bass clef from beat 3 of bar 1: before it treble, after it bass; an
  // octave clef (treble 8 below) reads an octave lower.
  AddClef(song->BarByIndex(1), 0, 3, 4);
  AddClef(song->BarByIndex(2), 0, 1, 1 | 8);
  song->InvalidateLayout(0);
  song->LayoutPage(0, 1, 0);
  TGroupStaff* system = nullptr;
  TBarFormatRec* format = nullptr;
  ASSERT_TRUE(song->FindBarFormat(1, system, format));
  const int32_t clefX = BarBeatToXRounded(*format, song->BarByIndex(1), 3);
  ASSERT_TRUE(song->PitchAtY(step, pitch, 1, 0, clefX - 2, 50, 1, 3));
  EXPECT_EQ(pitch, 71);
  ASSERT_TRUE(song->PitchAtY(step, pitch, 1, 0, clefX + 2, 50, 1, 3));
  EXPECT_EQ(pitch, 50);
  ASSERT_TRUE(song->PitchAtY(step, pitch, 2, 0, 400, 50, 1, 3));
  EXPECT_EQ(pitch, 83);  // notes drawn an octave lower: a y reads an octave higher
  // A bar that is not on the laid-out page: nothing.
  step = pitch = -5;
  EXPECT_FALSE(song->PitchAtY(step, pitch, 40, 0, 0, 50, 1, 3));
  EXPECT_EQ(pitch, -5);
}

TEST_F(ColourCoding, PitchAtYOnDrumStavesAndMissingStaves) {
  // No clef is resolved: both read as staff 1 in the staff kind's clef.
  for (auto [drum, staff] : {std::pair{1, 1}, std::pair{0, 2}}) {
    auto song = PitchScore(kStaffTreble, drum);
    AddClef(song->BarByIndex(0), 0, 1, 4);
    int32_t step = 0, pitch = 0;
    ASSERT_TRUE(song->PitchAtY(step, pitch, 0, 0, 300, 50, staff, 3));
    EXPECT_EQ(pitch, 71);
  }
}

TEST_F(ColourCoding, ClefsAtASystemStartBecomeTheBarsClef) {
  auto song = PitchScore(kStaffTreble);
  TGroupStaff* system = nullptr;
  TBarFormatRec* format = nullptr;
  ASSERT_TRUE(song->FindBarFormat(0, system, format));
  barheadtyp* bar = song->BarByIndex(0);
  PartSlot(bar, 0, true);
  TClefChangeLists lists;
  const int32_t anchor = format->Beats[0].X0;
  song->InsertClefChange(0, 1, anchor - 3, 0, 4, true, false, lists);  // before the first beat
  song->InsertClefChange(0, 1, anchor + 30, 0, 16, true, false, lists);  // one octave up
  song->ResolveClefOffsets(bar, *format, 0, 1, lists, true);
  ASSERT_EQ(lists[0].size(), 2u);
  EXPECT_EQ(lists[0][0]->Key, format->XStart + 1);
  EXPECT_EQ(lists[0][0]->Ref, 50 - 18);
  EXPECT_EQ(lists[0][1]->Key, anchor + 30);
  EXPECT_EQ(lists[0][1]->Ref, 50 - 18 - 21);
  EXPECT_EQ(PartBarFlag(bar, 0, 1), 4);
  // A bar without a slot of the part gets none.
  barheadtyp* other = song->BarByIndex(1);
  const size_t slotCount = other->PartSlots.size();
  song->ResolveClefOffsets(other, *format, 3, 1, lists, true);
  EXPECT_EQ(other->PartSlots.size(), slotCount);
}

// ---- Text symbols ----

TEST_F(ColourCoding, TextSymbolFontsAndRects) {
  auto song = test::MakeSong<test::TUnformattedSong>(1);
  *song->Fonts = test::DefaultFontTable();  // 13 fonts, the extra kinds from 10
  const test::TGlobalFontsScope fonts(*song->Fonts);
  struct TCase {
    uint8_t Kind;
    int16_t FontData;
    int32_t Alignment, Font;
  };
  const TCase cases[] = {
      {15, 2, 1, 5}, {10, 2, 1, 7}, {2, 1, 2, 11}, {3, 0, 3, 10},
      {1, 300, 1, 12},  // past the table: its last font
      {1, -40, 1, 0},   // before it: the first
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind) * 1000 + c.FontData);
    TSymbolNode n;
    n.Kind = c.Kind;
    n.BeatPos = 2;
    n.Y = -20;
    n.Data = std::make_unique<TMemChunk>();
    SetSymbolText(*n.Data, "dolce");
    std::memcpy(n.Data->Data(), &c.FontData, 2);
    int32_t alignment = 0, font = 0;
    std::string text;
    song->TextSymbolInfo(n, alignment, font, text);
    EXPECT_EQ(alignment, c.Alignment);
    EXPECT_EQ(font, c.Font);
    EXPECT_EQ(text, "dolce");
    TBarFormatRec format;
    format.XStart = 0;
    format.XEnd = 200;
    for (int32_t i = 0; i < 4; ++i) {
      format.Beats[static_cast<size_t>(i)].X0 = 20 + 40 * i;
      format.Beats[static_cast<size_t>(i)].X1 = 40 + 40 * i;
    }
    TLayoutRect r;
    song->TextSymbolRect(r, 100, format, song->Head, n);
    const auto [w, h] = TextExtent(*GlobalFontList->FontInfo(c.Font).Font, "dolce");
    const int32_t x = 60;
    const int32_t left = c.Alignment == 1 ? x - w / 2 : c.Alignment == 3 ? x - w : x;
    EXPECT_EQ(r.Left, left);
    EXPECT_EQ(r.Right - r.Left, w);
    EXPECT_EQ(r.Top, 80);
    EXPECT_EQ(r.Bottom - r.Top, h);
  }
}

}  // namespace
}  // namespace quor
