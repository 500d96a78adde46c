// The score graphic objects, built by hand and drawn on a writer with a
// draw log: symbols, lines and texts where each object puts them, the
// selection colour and handle, and sheets of every family for a person to
// look at.
#include <filesystem>

#include "LayoutFixture.h"
#include "layout/Curves.h"
#include "layout/Sequence_C.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"

namespace quor {
namespace {

using test::TWriterCanvas;

// Builds score objects field by field, draws them and compares the glyphs, lines, rectangles and
// texts found in the canvas's log with expected pixel positions. Draw takes no canvas: output goes
// to the TWriterCanvas built last, so a canvas has to exist before Draw, and a new one gives an
// empty log and a fresh writer. Objects hold plain pointers to their symbol, staff or mark, which
// the test keeps alive on its own stack. The last test uses the same objects to save pictures, and
// only when an output directory is set.
class ScoreGraphics : public test::LayoutTest {
 protected:
  // Fonts must not outlive the application.
  void TearDown() override { FreeGlobalFonts(); }
  using TGlyph = test::TDrawnGlyph;
  // Expected glyphs are written as x, y, glyph number and the small flag, in drawing order.
  // Comparing the whole vector therefore also catches extra, missing or reordered glyphs.
  static std::vector<TGlyph> Glyphs(const TWriterCanvas& c) { return test::DrawnGlyphs(c); }
  static std::vector<test::TDrawnText> Texts(const TWriterCanvas& c) { return test::DrawnTexts(c); }
  // Each line is x1, y1, x2, y2 in pixels, so at a scale of 2 the expected numbers are twice the
  // object's coordinates.
  static std::vector<std::array<int32_t, 4>> Lines(const TWriterCanvas& c) { return test::DrawnLines(c); }
  // One handle puts two Ellipse entries in the log, hence the halving.
  static size_t Handles(const TWriterCanvas& c) { return c.Log.Of("Ellipse").size() / 2; }
  // Text is expected above the object's Y by the font's internal leading. Reading that value from
  // the writer keeps the expectations independent of the metrics of the font in use.
  static int32_t Leading(const TWriterCanvas& c, int32_t font) { return c.Writer.Fonts.FontInfo(font).InternalLeading; }
};

TEST_F(ScoreGraphics, MeterAsDigitsOrSymbol) {
  TWriterCanvas c;
  TMeterobject m;
  m.NumX = 20;
  m.DenX = 24;  // the formatter moves a one-digit denominator under two digits
  m.Y = 40;
  m.Numerator = 12;
  m.Denominator = 8;
  m.Draw();
  // A digit is drawn as glyph 55 plus its value: 12 gives 56 and 57, set 7 apart, and 8 gives 63.
  // The denominator stands 12 below the numerator and takes its x from DenX.
  EXPECT_EQ(Glyphs(c), (std::vector<TGlyph>{{20, 40, 56, false}, {27, 40, 57, false}, {24, 52, 63, false}}));
  struct {
    // The denominator alone picks the symbol, since Numerator is still 12 from the first part. One
    // glyph appears at NumX and Y, and DenX plays no part.
    int32_t den, symbol;
  } rows[] = {{2, 42}, {4, 43}};
  for (const auto& r : rows) {
    TWriterCanvas d;
    m.AsSymbol = 1;
    m.Denominator = r.den;
    m.Draw();
    EXPECT_EQ(Glyphs(d), (std::vector<TGlyph>{{20, 40, r.symbol, false}}));
  }
}

TEST_F(ScoreGraphics, KeyChangesCancelAndAdd) {
  // Treble: sharps from y -12, flats from y 0 (centre 0).
  struct {
    // Positive keys count sharps and negative ones flats, but 7 is expected as 12 - 7 = 5 flats
    // and -7 as 5 sharps. That is why leaving -7 cancels five sharps, not seven flats.
    int32_t oldKey, key;
    // Slots are 6 apart: a natural (21) in slot i stands at X + 1 + 6i, a sharp (17) or flat (18)
    // at X + 2 + 6i. For 3 to -1 the naturals take 21, 27 and 33 and the flat, in slot 3, takes 20
    // + 2 + 18 = 40. Only accidentals that the new key drops are cancelled: -3 to -1 clears the
    // second and third flat, and 2 to 4 clears nothing.
    std::vector<TGlyph> glyphs;
  } rows[] = {
      {3, -1, {{21, -12, 21, false}, {27, -3, 21, false}, {33, -15, 21, false}, {40, 0, 18, false}}},
      {2, 4, {{22, -12, 17, false}, {28, -3, 17, false}, {34, -15, 17, false}, {40, -6, 17, false}}},
      {-2, 0, {{21, 0, 21, false}, {27, -9, 21, false}}},
      {-3, -1, {{21, -9, 21, false}, {27, 3, 21, false}, {34, 0, 18, false}}},
      {0, 7, {{22, 0, 18, false}, {28, -9, 18, false}, {34, 3, 18, false}, {40, -6, 18, false}, {46, 6, 18, false}}},
      {0, -7,
       {{22, -12, 17, false},
        {28, -3, 17, false},
        {34, -15, 17, false},
        {40, -6, 17, false},
        {46, 3, 17, false}}},
      {-7, 0, {{21, -12, 21, false}, {27, -3, 21, false}, {33, -15, 21, false}, {39, -6, 21, false}, {45, 3, 21, false}}},
  };
  for (const auto& r : rows) {
    TWriterCanvas c;
    TFixedaccis k;
    k.OldKey = r.oldKey;
    k.Key = r.key;
    k.X = 20;
    k.SharpY = -12;
    k.FlatY = 0;
    k.Draw();
    EXPECT_EQ(Glyphs(c), r.glyphs) << r.oldKey << " -> " << r.key;
  }
}

TEST_F(ScoreGraphics, SelectedSymbolsDrawInTheSelectionColourWithTheirHandle) {
  // The hairpin keeps a pointer to this symbol, so changing the selected flag between the blocks
  // affects the next Draw without touching the hairpin.
  TSymbolNode sym;
  TCrescObject h;
  h.Symbol = &sym;
  h.X = 20;
  h.Y = 50;
  h.X2 = 80;
  h.OpenStart = 0;
  h.OpenEnd = 5;
  {
    TWriterCanvas c;
    SetSymbolSelected(sym, true);
    h.Draw();
    const auto lines = c.Log.Of("LineTo");
    ASSERT_EQ(lines.size(), 2u);
    // A log entry carries the pen it was drawn with, so the colour can be checked although the
    // writer has gone back to its normal pen by now.
    for (const auto* l : lines) EXPECT_EQ(l->Pen.Color, SelectionColor);
    // OpenStart 0 and OpenEnd 5 make both lines start at (20, 50) and end 5 above and 5 below y 50
    // at x 80.
    EXPECT_EQ(Lines(c)[0], (std::array<int32_t, 4>{20, 50, 80, 45}));
    EXPECT_EQ(Lines(c)[1], (std::array<int32_t, 4>{20, 50, 80, 55}));
    ASSERT_EQ(Handles(c), 1u);
    // The handle is a circle reaching 2 pixels to each side of the start point (20, 50).
    EXPECT_EQ(c.Log.Of("Ellipse")[0]->Args, (std::vector<int32_t>{18, 48, 22, 52}));
    EXPECT_EQ(c.Writer.CurrentPen.Color, Rgb(0, 0, 0));  // normal colours again
  }
  {
    TWriterCanvas c;
    SetSymbolSelected(sym, false);
    // Colour mode 2 makes the normal pen red. An unselected object has to draw in that colour and
    // leave it set, instead of going back to black.
    c.Writer.SetColorMode(2);
    h.Draw();
    EXPECT_EQ(Handles(c), 0u);
    EXPECT_EQ(c.Log.Of("LineTo")[0]->Pen.Color, Rgb(255, 0, 0));
    EXPECT_EQ(c.Writer.CurrentPen.Color, Rgb(255, 0, 0));
  }
  {
    // An anchor shows nothing but its handle while selected.
    TWriterCanvas c;
    TGuiderSymbObject g;
    g.Symbol = &sym;
    g.Draw();
    EXPECT_TRUE(c.Log.Entries.empty());
    SetSymbolSelected(sym, true);
    g.Draw();
    EXPECT_EQ(Handles(c), 1u);
    // The canvas has logged nothing but ellipses, so the anchor drew its handle and no symbol of
    // its own.
    EXPECT_EQ(c.Log.Of("Ellipse").size(), c.Log.Entries.size());
  }
}

// One system of three parts, each 100 high and stacked from y 0. The part data is declared before
// the system, so it is destroyed after the part staffs that point to it.
struct TThreeStaffSystem {
  TSinglePartData piano{1}, flute{2}, cello{3};
  TGroupStaff system;
  TPartStaff* staffs[3] = {};
  TThreeStaffSystem() {
    piano.StaffKind = kStaffGrand;
    TSinglePartData* parts[3] = {&piano, &flute, &cello};
    for (int i = 0; i < 3; ++i) {
      auto ps = std::make_unique<TPartStaff>();
      ps->Part = parts[i];
      ps->TopY = 100 * i;
      ps->BottomY = 100 * i + 100;
      // The two entries are the centres of the upper and lower staff. The piano gets 40 and 80; a
      // part with one staff repeats its centre, such as 140 and 140 for the flute.
      ps->StaffCentre = {100 * i + 40, 100 * i + (i == 0 ? 80 : 40)};
      ps->Connections[kConnBarLine] = kConnSingle;
      // The system takes ownership here, and staffs keeps only plain pointers, valid as long as
      // the system lives.
      staffs[i] = system.AddPartStaff(std::move(ps));
    }
  }
};

TEST_F(ScoreGraphics, SystemBarLineIsDrawnOnEveryStaffWithOneHandle) {
  TThreeStaffSystem s;
  TSymbolNode sym;
  sym.Kind = 12;
  sym.SubKind = 'X';
  SetSymbolSelected(sym, true);
  TBarLineSymb b;
  b.Symbol = &sym;
  b.X = 200;
  b.Y = 10;
  TWriterCanvas c(1, 300, 300);
  // The second argument asks for the handle. Passing true for the first staff only gives the
  // selected bar line a single handle, though it is drawn three times.
  for (int i = 0; i < 3; ++i) b.DrawOnStaff(*s.staffs[i], i == 0);
  const auto lines = Lines(c);
  ASSERT_EQ(lines.size(), 6u);
  // A bar line runs from 12 above a part's upper centre to 12 below its lower one: 40 - 12 = 28 to
  // 80 + 12 = 92 for the piano, 128 to 152 for the flute. With single connections nothing is drawn
  // between the parts, and Y = 10 has no effect on the spans.
  const int32_t spans[3][2] = {{28, 92}, {128, 152}, {228, 252}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[2 * i], (std::array<int32_t, 4>{200, spans[i][0], 200, spans[i][1]})) << i;
    // Kind 'X' is a double line with its second stroke 3 to the right, which makes 3 x 2 = 6 lines
    // for the system.
    EXPECT_EQ(lines[2 * i + 1], (std::array<int32_t, 4>{203, spans[i][0], 203, spans[i][1]})) << i;
  }
  EXPECT_EQ(Handles(c), 1u);
  EXPECT_EQ(c.Writer.CurrentPen.Color, Rgb(0, 0, 0));
}

TEST_F(ScoreGraphics, BarLineKinds) {
  TThreeStaffSystem s;
  TPartStaff& piano = *s.staffs[0];  // two staves: 28..92, centres 40 and 80
  struct {
    // Offsets are counted from X = 100. 'Y' has its thick bar at 0, the thin line at 5 and dots at
    // 8; '}' has dots at -5, the thin line at 0 and the thick bar at 3. Dots appear once on each
    // staff centre, and the unknown kind 'Q' draws nothing.
    char kind;
    std::vector<std::array<int32_t, 4>> thin;
    std::vector<int32_t> thickX;
    std::vector<TGlyph> dots;
  } rows[] = {
      {'Y', {{105, 28, 105, 92}}, {100}, {{108, 40, 50, false}, {108, 80, 50, false}}},
      {'X', {{100, 28, 100, 92}, {103, 28, 103, 92}}, {}, {}},
      {'Z', {{100, 28, 100, 92}}, {103}, {}},
      {'}', {{100, 28, 100, 92}}, {103}, {{95, 40, 50, false}, {95, 80, 50, false}}},
      {'Q', {}, {}, {}},
  };
  for (const auto& r : rows) {
    TSymbolNode sym;
    sym.Kind = 12;
    sym.SubKind = static_cast<uint8_t>(r.kind);
    TBarLineSymb b;
    b.Symbol = &sym;
    b.X = 100;
    TWriterCanvas c;
    b.DrawOnStaff(piano, true);
    EXPECT_EQ(Lines(c), r.thin) << r.kind;
    std::vector<int32_t> thick;
    // Thick strokes are logged as rectangles, not lines, so they are gathered apart from the thin
    // ones. Each is 3 wide and as high as the thin line.
    for (const auto* e : c.Log.Of("Rectangle")) {
      thick.push_back(e->Args[0]);
      EXPECT_EQ(e->Args[2] - e->Args[0], 3);
      EXPECT_EQ(e->Args[1], 28);
      EXPECT_EQ(e->Args[3], 92);
    }
    EXPECT_EQ(thick, r.thickX) << r.kind;
    EXPECT_EQ(Glyphs(c), r.dots) << r.kind;
  }
}

TEST_F(ScoreGraphics, TempoMarks) {
  TSymbolNode sym;
  TTempomarkingObject t;
  t.Symbol = &sym;
  t.X = 50;
  t.Y = 40;
  t.NoteValue = 4;
  t.Dotted = 1;
  t.Number = 96;
  {
    TWriterCanvas c;
    t.Draw();
    // The number uses its own digits, glyph 156 plus the value: 9 gives 165 and 6 gives 162, set 6
    // apart. Glyph 166 is the dot beside the note.
    EXPECT_EQ(Glyphs(c), (std::vector<TGlyph>{
                             {50, 40, 152, false}, {51, 39, 166, false}, {60, 43, 165, false}, {66, 43, 162, false}}));
    // The first line is the stem, 12 up from the note at y 40; the other two are the strokes of
    // the equals sign.
    EXPECT_EQ(Lines(c), (std::vector<std::array<int32_t, 4>>{{50, 28, 50, 40}, {54, 38, 58, 38}, {54, 40, 58, 40}}));
  }
  {
    // Whole = eighth, at scale 2: the whole note half a unit right, its
    // dot a quarter unit; no shift left afterwards.
    TWriterCanvas c(2);
    t.NoteValue = 1;
    // With Number at 0 the right side shows the note of NoteValue2 instead of digits. Dotted is
    // still 1 from the first block, so the whole note keeps its dot.
    t.Number = 0;
    t.NoteValue2 = 8;
    t.Dotted2 = 0;
    t.Draw();
    // At scale 2 the whole note moves from 100 to 101 and its dot from 102 to 102.5, which comes
    // out as 102. The eighth's flag sits at the stem's top, 12 x 2 = 24 above its head: 80 - 24 =
    // 56.
    EXPECT_EQ(Glyphs(c), (std::vector<TGlyph>{{101, 80, 154, false},
                                              {102, 78, 166, false},
                                              {128, 80, 152, false},
                                              {128, 56, 155, false}}));
    // DrawShift is shared by all drawing. A shift left over from the whole note would move
    // whatever is drawn next.
    EXPECT_EQ(DrawShift.StartX, 0);
  }
}

TEST_F(ScoreGraphics, LyricHyphens) {
  TSymbolNode sym;
  sym.Kind = 1;
  sym.Data = std::make_unique<TMemChunk>();
  TTextObject t;
  t.Symbol = &sym;
  t.X = 30;
  t.Y = 60;
  t.Font = 3;
  t.Alignment = 1;
  {
    TWriterCanvas c;
    // The hyphen is stored as the last character of the syllable. With Hyphen set, Draw takes it
    // off the text and places it on its own at HyphenX and HyphenY, in the same font.
    SetSymbolText(*sym.Data, "ly-");
    t.Hyphen = 1;
    t.HyphenX = 52;
    t.HyphenY = 58;
    t.Draw();
    const auto texts = Texts(c);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].Text, "ly");
    EXPECT_EQ(texts[0].X, 30);
    EXPECT_EQ(texts[0].Y, 60 - Leading(c, 3));
    EXPECT_EQ(texts[1].Text, "-");
    EXPECT_EQ(texts[1].X, 52);
    EXPECT_EQ(texts[1].Y, 58 - Leading(c, 3));
    EXPECT_EQ(texts[1].Font, c.Writer.Fonts.FontInfo(3).Font);
    // TA_CENTER is 6 and contains the bit of TA_RIGHT (2), so the masked value is compared with
    // the whole constant; a test for nonzero would accept right alignment too.
    EXPECT_EQ(c.Log.Of("TextOut")[1]->TextAlign & TA_CENTER, TA_CENTER);
  }
  {
    TWriterCanvas c;
    SetSymbolText(*sym.Data, "-");
    // Without the flag a lone hyphen is ordinary text: it stays in place at X and is not split off
    // into an empty syllable.
    t.Hyphen = 0;
    t.Draw();
    const auto texts = Texts(c);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, "-");
    EXPECT_EQ(texts[0].X, 30);
  }
}

TEST_F(ScoreGraphics, Endings) {
  TSymbolNode sym;
  sym.Kind = 25;
  THouseObject h;
  h.Symbol = &sym;
  h.X = 10;
  h.Y = 20;
  h.X2 = 90;
  {
    TWriterCanvas c;
    h.Draw();
    // The symbol started without data, and drawing an ending of kind 25 gives it a 20-byte block
    // with empty text. The next block writes into that data, so it depends on this Draw having
    // run.
    ASSERT_TRUE(sym.Data);
    EXPECT_EQ(sym.Data->Size(), 20u);
    EXPECT_EQ(SymbolText(sym.Data.get()), "");
    // The top line is followed by a hook 16 down at the left end: 20 + 16 = 36.
    EXPECT_EQ(Lines(c), (std::vector<std::array<int32_t, 4>>{{10, 20, 90, 20}, {10, 20, 10, 36}}));
    const auto texts = Texts(c);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, "");
    EXPECT_EQ(texts[0].Font, c.Writer.Fonts.FontInfo(0).Font);
  }
  {
    TWriterCanvas c;
    SetSymbolText(*sym.Data, "1.");
    // The first data byte is the font number, so the text now uses font 4 where the new block used
    // font 0.
    sym.Data->Data()[0] = 4;
    h.Draw();
    const auto texts = Texts(c);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, "1.");
    EXPECT_EQ(texts[0].X, 12);
    EXPECT_EQ(texts[0].Font, c.Writer.Fonts.FontInfo(4).Font);
  }
  struct {
    uint8_t kind;
    std::vector<std::array<int32_t, 4>> lines;
  } rows[] = {{26, {{10, 20, 90, 20}}}, {27, {{10, 20, 90, 20}, {90, 20, 90, 36}}}, {28, {}}};
  // Kind 26 has only the top line, 27 adds a hook at the right end, and 28 draws nothing. None of
  // them has text, and unlike kind 25 they must not be given a data block.
  for (const auto& r : rows) {
    TWriterCanvas c;
    TSymbolNode other;
    other.Kind = r.kind;
    h.Symbol = &other;
    h.Draw();
    EXPECT_EQ(Lines(c), r.lines) << int(r.kind);
    EXPECT_TRUE(Texts(c).empty());
    EXPECT_FALSE(other.Data);
  }
}

TEST_F(ScoreGraphics, Clefs) {
  TThreeStaffSystem s;
  TPartStaff& piano = *s.staffs[0];  // centres 40 and 80
  struct {
    uint8_t code;
    // StaffNo counts from 1. Code 4 on staff 2 lands at 80 - 6 = 74, measured from the lower
    // centre; code 1 on staff 1 lands at 40 + 6 = 46.
    int32_t staffNo;
    // The offset is added to the position: code 8 with -3 is expected at 40 - 3 = 37. Code 5 has
    // no glyph and draws nothing.
    int32_t offset;
    std::vector<TGlyph> glyphs;
  } rows[] = {
      {1, 1, 0, {{30, 46, 5, false}}},  {2, 1, 0, {{30, 40, 6, false}}},  {3, 1, 0, {{30, 34, 6, false}}},
      {4, 2, 0, {{30, 74, 7, false}}},  {8, 1, -3, {{30, 37, 96, false}}}, {16, 2, 5, {{30, 45, 97, false}}},
      {32, 1, 0, {{30, 40, 106, false}}}, {5, 1, 0, {}},
  };
  for (const auto& r : rows) {
    TWriterCanvas c;
    TClefObject k;
    k.Staff = &piano;
    k.StaffNo = r.staffNo;
    k.FromSong = 1;
    k.AtSystemStart = 1;
    k.Clef = std::make_unique<TClefChangeRec>();
    k.Clef->Code = r.code;
    k.Clef->Y = r.offset;
    // For a clef object the Key field holds the x position, which is why each expected glyph is at
    // 30.
    k.Clef->Key = 30;
    k.Draw();
    EXPECT_EQ(Glyphs(c), r.glyphs) << int(r.code);
  }
  // A clef change inside the system is small; the writer is normal again.
  TSymbolNode change;
  change.Kind = 2;
  change.Data = std::make_unique<TMemChunk>();
  change.Data->Init(8);
  change.Data->Data()[0] = 2;
  TClefObject k;
  k.Symbol = &change;
  k.Staff = &piano;
  k.FromSong = 1;
  k.Clef = std::make_unique<TClefChangeRec>();
  k.Clef->Code = 2;
  k.Clef->Key = 30;
  {
    TWriterCanvas c;
    // AtSystemStart is not set yet, so this counts as a change within the system and comes out
    // small. The writer's reduction and music font must be restored, or the symbols after it would
    // shrink as well.
    k.Draw();
    ASSERT_EQ(Glyphs(c).size(), 1u);
    EXPECT_TRUE(Glyphs(c)[0].Small);
    EXPECT_EQ(c.Writer.Reduced, 0);
    EXPECT_EQ(c.Dc.Font(), c.Writer.MusicFont);
  }
  {
    TWriterCanvas c;
    k.AtSystemStart = 1;
    k.Draw();
    EXPECT_FALSE(Glyphs(c)[0].Small);
  }
  // Clefs the formatter made for the staff kind.
  struct {
    uint8_t kind;
    std::vector<TGlyph> glyphs;
  } kinds[] = {{kStaffTab, {{30, 44, 124, false}}}, {kStaffDigit, {}}, {kStaffNormal, {{30, 44, 8, false}}}};
  for (const auto& r : kinds) {
    TWriterCanvas c;
    TClefObject f;
    f.Staff = &piano;
    // With FromSong unset, the staff kind picks the glyph and Clef->Y is the position itself, not
    // an offset: 44 stays 44. This overwrites the kind of the staff shared by the whole test, so
    // these cases come last.
    piano.Kind = r.kind;
    f.Clef = std::make_unique<TClefChangeRec>();
    f.Clef->Key = 30;
    f.Clef->Y = 44;
    f.Draw();
    EXPECT_EQ(Glyphs(c), r.glyphs) << int(r.kind);
  }
}

TEST_F(ScoreGraphics, SimilesAndPlainSymbols) {
  TSymbolNode sym;
  sym.SubKind = 52;
  TSimileObject one, two;
  one.Symbol = two.Symbol = &sym;
  one.X = two.X = 40;
  one.Y = two.Y = 30;
  two.TwoBar = 1;
  TBasicSymbObject plain;
  plain.Symbol = &sym;
  plain.X = 10;
  plain.Y = 12;
  TWriterCanvas c;
  one.Draw();
  two.Draw();
  plain.Draw();
  // Both similes ignore the symbol's SubKind; the two-bar sign is a different glyph, 7 further
  // right. The plain symbol uses SubKind 52 directly as its glyph number.
  EXPECT_EQ(Glyphs(c), (std::vector<TGlyph>{{40, 30, 100, false}, {47, 30, 103, false}, {10, 12, 52, false}}));
}

TEST_F(ScoreGraphics, RehearsalMarkWithBothFlags) {
  TWriterCanvas c;
  // The mark is measured and drawn with the global font list, so the list has to exist before
  // Draw. TearDown frees it, and the second canvas below draws with the same list.
  BuildGlobalFonts(c.Table);
  TRehearsalMark mark;
  mark.Init(1, 1, "B", "Trio");
  TRehearsalmarkObject r;
  r.Mark = &mark;
  r.X = 100;
  r.Y = 20;
  r.Draw();
  const TFontInfo& f = GlobalFontList->FontInfo(6);
  // The expected frame is worked out from the font's real metrics. It is centred on X, with half
  // an average character width as margin on each side; the bottom edge is raised by the internal
  // leading.
  const auto [w, h] = TextExtent(*f.Font, "B");
  const int32_t cc = RoundEven32(f.AveCharWidth / 2.0);
  const int32_t right = 100 + RoundEven32(w / 2.0) + cc;
  const auto rects = c.Log.Of("Rectangle");
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0]->Args, (std::vector<int32_t>{100 - RoundEven32(w / 2.0) - cc, 20 - cc, right,
                                                  20 + h + cc - f.InternalLeading}));
  EXPECT_EQ(rects[0]->Brush.Style, TBrushStyle::Hollow);
  const auto texts = Texts(c);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].Text, "B");
  EXPECT_EQ(texts[0].X, 100);
  EXPECT_EQ(texts[1].Text, "Trio");
  EXPECT_EQ(texts[1].X, right + 9);
  EXPECT_EQ(c.Log.Of("TextOut")[1]->TextAlign & TA_CENTER, TA_LEFT);
  // Only the second text: it starts at X + 9.
  TWriterCanvas d;
  // With the first flag off there is no frame to stand beside, so the offset of 9 counts from X
  // itself: 100 + 9 = 109.
  mark.MarkFlags = {0, 1};
  r.Draw();
  EXPECT_TRUE(d.Log.Of("Rectangle").empty());
  ASSERT_EQ(Texts(d).size(), 1u);
  EXPECT_EQ(Texts(d)[0].X, 109);
}

TEST_F(ScoreGraphics, MultiRestLinesAndCount) {
  TWriterCanvas c;
  TMultirestObject m(100, 80, 40, 4);
  // For x 100 and width 80 the bar is inset by 20 at both ends, 120 to 160, and the count is
  // placed at its middle, 140.
  EXPECT_EQ(m.X1, 120);
  EXPECT_EQ(m.X2, 160);
  m.Draw();
  const auto texts = Texts(c);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, "4");
  EXPECT_EQ(texts[0].X, 140);
  EXPECT_EQ(texts[0].Y, 13 - Leading(c, 6));
  // The thick bar (class 3) at y - 2 and y, the ends class 1.
  std::vector<std::vector<int32_t>> rects;
  for (const auto* e : c.Log.Of("Rectangle")) rects.push_back(e->Args);
  // Two strokes, each 3 high and starting 2 apart, overlap into one bar from 38 to 43. The end
  // lines reach 6 above and below y 40.
  EXPECT_EQ(rects, (std::vector<std::vector<int32_t>>{{120, 38, 160, 41}, {120, 40, 160, 43}}));
  EXPECT_EQ(Lines(c), (std::vector<std::array<int32_t, 4>>{{120, 34, 120, 46}, {160, 34, 160, 46}}));
}

TEST_F(ScoreGraphics, LinesSlursAndTies) {
  TSymbolNode line;
  line.SubKind = 1;  // dashed
  line.Data = std::make_unique<TMemChunk>();
  line.Data->Init(1);
  line.Data->Data()[0] = 2;  // arrow at the end
  TLineObject l;
  l.Symbol = &line;
  l.X = 10;
  l.Y = 20;
  l.X2 = 50;
  l.Y2 = 20;
  {
    TWriterCanvas c;
    l.Draw();
    // The dashed line of 40 pixels is logged as five separate strokes; the polygon is the arrow
    // head.
    EXPECT_EQ(c.Log.Of("LineTo").size(), 5u);
    EXPECT_EQ(c.Log.Of("Polygon").size(), 1u);
    // No data block: no arrow.
    line.Data.reset();
    // Without clearing, the arrow from the first Draw would still be in the log and the check
    // below would fail.
    c.Log.Clear();
    l.Draw();
    EXPECT_TRUE(c.Log.Of("Polygon").empty());
  }
  {
    // A small tie cut at the clip range, drawn thinner.
    TWriterCanvas c(2);  // LineWidth[2] = 4
    TSymbolNode tie;
    TTransposingSlurObject t;
    t.Symbol = &tie;
    t.X = -20;
    t.Y = 30;
    t.EndX = 80;
    t.EndY = 30;
    t.ClipLeft = 0;
    t.ClipRight = 60;
    t.Curvature = 0.1L;
    t.Direction = 1;
    t.Small = 1;
    t.Draw();
    const auto polys = c.Log.Of("Polygon");
    ASSERT_EQ(polys.size(), 1u);
    // Args holds x and y in turn. The outline starts at the clip edge x 0 instead of -20 x 2 =
    // -40, and at y 30 x 2 = 60.
    EXPECT_EQ(polys[0]->Args[0], 0);
    EXPECT_EQ(polys[0]->Args[1], 60);
    EXPECT_EQ(c.Writer.Reduced, 0);
    // Thickness round(0.75 x 4) = 3 against 4: the crescent reaches one
    // pixel less far.
    auto minY = [](const TGdiLogEntry& e) {
      int32_t m = INT32_MAX;
      for (size_t i = 1; i < e.Args.size(); i += 2) m = std::min(m, e.Args[i]);
      return m;
    };
    // Measured before the second Draw, because polys points to entries of the log that this Draw
    // extends.
    const int32_t small = minY(*polys[0]);
    t.Small = 0;
    t.Draw();
    ASSERT_EQ(c.Log.Of("Polygon").size(), 2u);
    // Y grows downwards, so the full-size tie has the smaller minimum: it reaches one pixel
    // higher.
    EXPECT_EQ(small - minY(*c.Log.Of("Polygon")[1]), 1);
  }
  {
    TWriterCanvas c(0.4);
    // Coordinates now count one to one, so the curve starts at x 10, while the canvas was built at
    // 0.4. In this setup the slur is logged as a single Polyline instead of a filled Polygon.
    c.Writer.Scale = 1;
    TSymbolNode slur;
    TSlurObject s;
    s.Symbol = &slur;
    s.X = 10;
    s.Y = 50;
    s.C1X = 30;
    s.C1Y = 30;
    s.C2X = 70;
    s.C2Y = 30;
    s.EndX = 90;
    s.EndY = 50;
    s.ClipLeft = 0;
    s.ClipRight = 60;
    s.Draw();
    const auto pl = c.Log.Of("Polyline");
    ASSERT_EQ(pl.size(), 1u);
    EXPECT_EQ(pl[0]->Args[0], 10);
    // The second to last argument is the x of the last point. It must not pass ClipRight at 60,
    // although the slur itself ends at 90.
    EXPECT_LE(pl[0]->Args[pl[0]->Args.size() - 2], 60);
  }
}

TEST_F(ScoreGraphics, DigitStaffKeyAndMeter) {
  TWriterCanvas c;
  TAsianKeyMeter k;
  k.X = 10;
  k.Y = 20;
  k.HalfHeight = 6;
  k.KeyShown = k.MeterShown = 1;
  k.KeyText = "1=";
  k.KeyLetter = 'E';
  k.KeyAccidental = -1;
  k.AccidentalX = 12;
  k.LetterX = 18;
  k.Numerator = 3;
  k.Denominator = 4;
  // These x values are offsets from X, unlike those of TMeterobject: the digits stand at 10 + 34 =
  // 44, the letter at 10 + 18 = 28 and the flat at 10 + 12 = 22.
  k.NumeratorX = k.DenominatorX = 34;
  k.Draw();
  const auto texts = Texts(c);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].Text, "1=");
  EXPECT_EQ(texts[1].Text, "E");
  EXPECT_EQ(texts[1].X, 28);
  EXPECT_EQ(texts[0].Font, c.Writer.Fonts.FontInfo(9).Font);
  // Music glyphs start at Y + HalfHeight = 26, with the denominator 12 lower at 38. The digits
  // again follow 55 plus the value: 58 for 3 and 59 for 4.
  EXPECT_EQ(Glyphs(c), (std::vector<TGlyph>{{22, 26, 18, false}, {44, 26, 58, false}, {44, 38, 59, false}}));
}

// Sheets of hand-built objects on a staff at 300 dpi.
TEST_F(ScoreGraphics, Sheets) {
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  // The skip also leaves the test, so dir is neither null nor empty from here on.
  if (!dir || !*dir) GTEST_SKIP() << "QUOR_TEST_ARTIFACTS not set";
  std::filesystem::create_directories(dir);
  const double scale = 300.0 / 96;
  TThreeStaffSystem s;
  TPartStaff& staff = *s.staffs[1];  // one staff, centre 140
  // Each sheet has its own canvas, which becomes the drawing target before the callback runs. The
  // global fonts are built again from this canvas's table, since rehearsal marks need them.
  auto sheet = [&](const char* name, auto draw) {
    TWriterCanvas c(scale, static_cast<int>(320 * scale), static_cast<int>(90 * scale));
    BuildGlobalFonts(c.Table);
    for (int l = -2; l <= 2; ++l) c.Writer.DrawThickLine(5, 45 + 6 * l, 315, 45 + 6 * l, 0);
    draw(c);
    EXPECT_TRUE(c.Done().save(QString::fromStdString((std::filesystem::path(dir) / name).string())));
  };
  // The helper put this staff at centre 140; it is moved onto the lines drawn by sheet, so that
  // clefs and bar lines meet them.
  staff.StaffCentre = {45, 45};
  staff.TopY = 20;
  staff.BottomY = 70;
  sheet("graphics-signatures.png", [&](TWriterCanvas&) {
    TClefObject clef;
    clef.Staff = &staff;
    clef.FromSong = 1;
    clef.Clef = std::make_unique<TClefChangeRec>();
    clef.Clef->Code = 1;
    clef.Clef->Key = 10;
    clef.Draw();
    TFixedaccis k;
    k.Key = 3;
    k.X = 30;
    // Sharps start 12 above the centre (45 - 12 = 33) and flats on the centre, as in the key
    // change test.
    k.SharpY = 33;
    k.FlatY = 45;
    k.Draw();
    TMeterobject m;
    m.NumX = 55;
    m.DenX = 59;
    m.Y = 39;
    m.Numerator = 12;
    m.Denominator = 8;
    m.Draw();
    TFixedaccis change;
    // From three sharps to two flats: three naturals, then the two flats.
    change.OldKey = 3;
    change.Key = -2;
    change.X = 120;
    change.SharpY = 33;
    change.FlatY = 45;
    change.Draw();
    m.NumX = 170;
    m.AsSymbol = 1;
    m.Denominator = 2;
    // The meter symbol sits on the staff centre, while the digits above started 6 higher at 39.
    m.Y = 45;
    m.Draw();
    TMultirestObject rest(200, 100, 45, 12);
    rest.Draw();
  });
  sheet("graphics-lines.png", [&](TWriterCanvas& c) {
    TSymbolNode sym;
    TCrescObject h;
    h.Symbol = &sym;
    h.X = 10;
    h.X2 = 70;
    h.Y = 80;
    h.OpenEnd = 5;
    h.Draw();
    c.Writer.DrawSlur({80, 30}, {95, 15}, {135, 15}, {150, 30}, 0, 320);
    c.Writer.DrawTie({160, 30}, {220, 30}, 0.12, 1);
    c.Writer.DrawLine(230, 15, 310, 15, 1, 2);
    c.Writer.DrawLine(230, 80, 310, 80, 2, 0);
    c.Writer.DrawLine(80, 80, 150, 80, 0, 1);
    c.Writer.DrawBracketHook(true, 170, 70);
    DrawBrace(190, 55, 72);
  });
  sheet("graphics-bars.png", [&](TWriterCanvas& c) {
    (void)c;
    const char kinds[] = {'Y', 'X', 'Z', '}'};
    // The symbols are declared outside the loop, so each bar line's pointer stays valid while it
    // is drawn.
    TSymbolNode syms[4];
    for (int i = 0; i < 4; ++i) {
      syms[i].Kind = 12;
      syms[i].SubKind = static_cast<uint8_t>(kinds[i]);
      TBarLineSymb b;
      b.Symbol = &syms[i];
      b.X = 20 + 30 * i;
      b.DrawOnStaff(staff, true);
    }
    TSymbolNode ending;
    ending.Kind = 25;
    // SetSymbolText writes into an existing block, so the data is created here instead of being
    // left to the first Draw.
    ending.Data = std::make_unique<TMemChunk>();
    SetSymbolText(*ending.Data, "1.");
    THouseObject h;
    h.Symbol = &ending;
    h.X = 150;
    h.X2 = 220;
    h.Y = 8;
    h.Draw();
    TSymbolNode tempo;
    TTempomarkingObject t;
    t.Symbol = &tempo;
    t.X = 240;
    t.Y = 20;
    t.Dotted = 1;
    t.Number = 96;
    t.Draw();
    TRehearsalMark mark;
    mark.Init(1, 1, "A", "Trio");
    TRehearsalmarkObject r;
    r.Mark = &mark;
    r.X = 160;
    r.Y = 60;
    r.Draw();
  });
  sheet("graphics-texts.png", [&](TWriterCanvas&) {
    TSymbolNode a, b;
    a.Data = std::make_unique<TMemChunk>();
    b.Data = std::make_unique<TMemChunk>();
    SetSymbolText(*a.Data, "ly-");
    SetSymbolText(*b.Data, "ric");
    TTextObject t1, t2;
    t1.Symbol = &a;
    t2.Symbol = &b;
    t1.Alignment = t2.Alignment = 1;
    t1.Font = t2.Font = 3;
    t1.X = 40;
    t2.X = 90;
    t1.Y = t2.Y = 60;
    t1.Hyphen = 1;
    // Halfway between the two centred syllables: (40 + 90) / 2 = 65.
    t1.HyphenX = 65;
    t1.HyphenY = 60;
    t1.Draw();
    t2.Draw();
    TSimileObject s1, s2;
    s1.Symbol = s2.Symbol = &a;
    s1.X = 150;
    s2.X = 200;
    s1.Y = s2.Y = 45;
    s2.TwoBar = 1;
    s1.Draw();
    s2.Draw();
  });
}

}  // namespace
}  // namespace quor
