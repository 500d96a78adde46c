// The music symbol table and the built music font: how symbols are placed,
// what a damaged table reads as, and whether the glyphs of the font the
// build made sit where the score expects them.
#include <QFontDatabase>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "LayoutFixture.h"
#include "platform/DebugTrace.h"
#include "platform/GdiFonts.h"
#include "platform/Rounding.h"
#include "platform/TextCodec.h"
#include "support/TestEnv.h"

namespace quor {
namespace {

using test::TWriterCanvas;
using MusicSymbols = test::LayoutTest;
using Args = std::vector<int32_t>;

// Puts a table of its own in place of the program's for one test.
struct TSwapTable {
  TFontRefList* saved;
  std::unique_ptr<TFontRefList> mine;
  explicit TSwapTable(std::string_view text) : saved(FontRefs), mine(ParseFontRefList(text, nullptr)) {
    FontRefs = mine.get();
  }
  ~TSwapTable() { FontRefs = saved; }
};

TEST_F(MusicSymbols, PlacementOfSymbols) {
  // Symbol 1: Code 65, offsets (4, -6), Width 2.0; symbol 2 has Code 0.
  TSwapTable t("65 4 -6 2.0 3.0 -5.0\n0 4 -6 2.0 3.0 -5.0\n");
  TWriterCanvas c;
  c.Writer.DrawGlyph(100, 50, 1);
  c.Writer.Reduced = 1;
  c.Writer.ResetTextMode();
  // round(101.5) = 102, round(45.5) = 46: halves to even.
  c.Writer.DrawGlyph(100, 50, 1);
  // Nothing for symbol 0, Code 0 and numbers past the table.
  c.Writer.DrawGlyph(100, 50, 0);
  c.Writer.DrawGlyph(100, 50, 2);
  c.Writer.DrawGlyph(100, 50, 3);
  c.Writer.DrawGlyph(100, 50, 65535);
  auto texts = c.Log.Of("TextOut");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->Args, (Args{102, 44}));
  EXPECT_EQ(texts[0]->Text, "A");
  EXPECT_EQ(texts[0]->Font, c.Writer.MusicFont);
  EXPECT_EQ(texts[1]->Args, (Args{102, 46}));
  EXPECT_EQ(texts[1]->Font, c.Writer.ReducedMusicFont);
  EXPECT_EQ(GlyphOffset(1), (TGdiPoint{3, -5}));
  for (uint16_t n : {0, 2, 3, 400}) EXPECT_EQ(GlyphOffset(n), (TGdiPoint{0, 0})) << n;
  // Palettes place by the hot spot, in device units.
  DrawGlyphAt(c.Dc, 16, 16, 1);
  DrawGlyphAt(c.Dc, 16, 16, 2);
  texts = c.Log.Of("TextOut");
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2]->Args, (Args{16 + 4 - 5, 16 - 6 + 5}));
}

TEST_F(MusicSymbols, ShiftMovesSymbols) {
  TSwapTable t("65 0 0 0.0 0.0 0.0\n");
  TWriterCanvas c(2.0);
  DrawShift.StartX = -0.4;
  c.Writer.DrawGlyph(10, 20, 1);
  DrawShift = {};
  EXPECT_EQ(c.Log.Of("TextOut")[0]->Args, (Args{19, 40}));
}

TEST(FontRefReader, ReadsCompleteRecordsAndStopsAtDamage) {
  struct {
    const char* file;
    int32_t count;     // records, with record 0
    const char* why;   // "" for a clean read
  } rows[] = {
      {"empty.dta", 1, ""},
      {"blanks.dta", 2, ""},
      {"truncated.dta", 3, "incomplete"},
      {"letters.dta", 2, "not a number"},
      {"huge.dta", 2, "not a number"},
      {"code-range.dta", 2, "out of range"},
      {"offset-range.dta", 2, "out of range"},
      {"real-overflow.dta", 2, "not a number"},
      {"nan.dta", 1, "not a number"},
  };
  // Every file of the corpus has its row (a file the fuzzer finds gets one).
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(QUOR_TEST_DATA) / "fontref")) {
    bool listed = false;
    for (const auto& r : rows) listed = listed || e.path().filename() == r.file;
    EXPECT_TRUE(listed) << e.path().filename() << " has no row";
  }
  for (const auto& r : rows) {
    std::string problem;
    TTraceCapture trace;
    auto list = LoadFontRefListFrom(std::filesystem::path(QUOR_TEST_DATA) / "fontref" / r.file, &problem);
    EXPECT_EQ(list->Count(), r.count) << r.file;
    EXPECT_EQ(problem.find(r.why) != std::string::npos, true) << r.file << ": " << problem;
    EXPECT_EQ(problem.empty(), std::string(r.why).empty()) << r.file;
    if (!problem.empty()) EXPECT_TRUE(trace.Contains(problem));
    const TFontRef* zero = list->Symbol(0);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->Code, 0);
  }
  // Tabs, carriage returns and signs: Code 5, (-3, 4), Width 2.5 (rounded
  // to 2), hot spot (2, -2) from 1.5 and -2.5, halves to even.
  auto list = LoadFontRefListFrom(std::filesystem::path(QUOR_TEST_DATA) / "fontref" / "blanks.dta", nullptr);
  const TFontRef* s = list->Symbol(1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Code, 5);
  EXPECT_EQ(s->OffsetX, -3);
  EXPECT_EQ(s->OffsetY, 4);
  EXPECT_DOUBLE_EQ(s->Width, 2.5);
  EXPECT_EQ(s->WidthRounded, 2);
  EXPECT_EQ(s->RefX, 2.0);
  EXPECT_EQ(s->RefY, -2.0);
}

TEST(FontRefReader, StopsAfter65535Symbols) {
  std::string text;
  text.reserve(100000 * 12);
  for (int i = 0; i < 100000; ++i) text += "9 0 0 0 0 0\n";
  std::string problem;
  auto list = ParseFontRefList(text, &problem);
  EXPECT_EQ(list->Count(), 65536);
  EXPECT_NE(problem.find("65535"), std::string::npos);
}

TEST(FontRefReader, MissingFileGivesAnEmptyTableAndSaysSo) {
  std::string problem;
  TTraceCapture trace;
  auto list = LoadFontRefListFrom(test::PrivateRoot() / "no-such" / "mustoson.dta", &problem);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_NE(problem.find("mustoson.dta"), std::string::npos);
  EXPECT_TRUE(trace.Contains("not found"));
  // And the module's start reports it for the start-up to show.
  const char* old = std::getenv("QUOR_PROGRAM_DIR");
  std::string saved = old ? old : "";
  setenv("QUOR_PROGRAM_DIR", (test::PrivateRoot() / "no-such").c_str(), 1);
  TFontRefList* table = FontRefs;
  FontRefs = nullptr;
  // The music font too, unless an earlier test of this process had it
  // from the build's folder.
  const bool hadFont = IsFaceRegistered("Quorvelle B");
  std::string said = NotationGraphicsInit();
  EXPECT_NE(said.find("mustoson.dta"), std::string::npos);
  EXPECT_EQ(said.find("\"Quorvelle B\" could not be loaded from " + (test::PrivateRoot() / "no-such" / "fonts").string()) !=
                std::string::npos,
            !hadFont)
      << said;
  EXPECT_FALSE(IsFaceRegistered("No Such Music Face"));
  EXPECT_EQ(FontRefs->Count(), 0);
  delete FontRefs;
  FontRefs = table;
  if (old) {
    setenv("QUOR_PROGRAM_DIR", saved.c_str(), 1);
  } else {
    unsetenv("QUOR_PROGRAM_DIR");
  }
}

// ---- The font and table the build made ----

constexpr double kScale600 = 600.0 / 96.0;

// Ink of one symbol drawn at the origin (ox, oy) in layout units, as a
// rectangle in layout units relative to the reference point.
struct TInk {
  int Pixels = 0;
  QRectF Units;  // left, top, right, bottom (exclusive) relative to the origin
};
TInk InkOf(uint16_t symbol, double scale = kScale600, int reduced = 0) {
  TWriterCanvas c(scale, 500, 500);
  c.Writer.Reduced = static_cast<uint8_t>(reduced);
  c.Writer.ResetTextMode();
  const int32_t ox = 40, oy = 40;
  c.Writer.DrawGlyph(ox, oy, symbol);
  QRect box;
  TInk ink;
  ink.Pixels = c.Ink(&box);
  double px = ox * scale, py = oy * scale;
  if (ink.Pixels) {
    ink.Units = QRectF(QPointF((box.left() - px) / scale, (box.top() - py) / scale),
                       QPointF((box.right() + 1 - px) / scale, (box.bottom() + 1 - py) / scale));
  }
  return ink;
}

// Every symbol number the score draws.
const std::vector<uint16_t>& ScoreSymbols() {
  static const std::vector<uint16_t> s = [] {
    std::vector<uint16_t> v = {4,  5,  6,  7,  8,  9,  10, 11, 12, 13,  14,  15,  16,  27,  42,  43,  48,
                               49, 50, 51, 52, 65, 66, 67, 73, 74, 75,  76,  96,  97,  98,  100, 101, 102,
                               103, 105, 106, 123, 124, 136, 139, 142, 152, 153, 154, 155, 166, 167};
    for (uint16_t n = 17; n <= 26; ++n) v.push_back(n);
    for (uint16_t n = 29; n <= 41; ++n) v.push_back(n);
    for (uint16_t n = 55; n <= 64; ++n) v.push_back(n);
    for (uint16_t n = 156; n <= 165; ++n) v.push_back(n);
    return v;
  }();
  return s;
}

TEST_F(MusicSymbols, BuiltFontIsOursAndFree) {
  std::filesystem::path fonts = test::BuiltFontDir();
  std::ifstream in(fonts / "QuorvelleB.ttf", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000u);
  // Reserved names appear nowhere, in 8-bit or UTF-16 name records.
  std::string lower = AsciiLower(bytes);
  auto utf16 = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      out += '\0';
      out += c;
    }
    return out;
  };
  for (std::string name : {"emmentaler", "feta"}) {
    EXPECT_EQ(lower.find(name), std::string::npos) << name;
    EXPECT_EQ(lower.find(utf16(name)), std::string::npos) << name;
  }
  EXPECT_NE(bytes.find(utf16("Open Font License")), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(fonts / "OFL.txt"));
  EXPECT_TRUE(QFontDatabase::families().contains("Quorvelle B"));
  TGdiFontRef music = CreateMusicFont(1.0);
  EXPECT_EQ(music->Family, "Quorvelle B");
  EXPECT_EQ(music->Raw.unitsPerEm(), 1400);
  EXPECT_EQ(music->CellHeight, 70);
  EXPECT_EQ(music->InternalLeading, 0);  // the cell is the em
}

TEST_F(MusicSymbols, EveryScoreSymbolHasInk) {
  ASSERT_GE(FontRefs->Count(), 256);
  for (uint16_t n : ScoreSymbols()) {
    const TFontRef* r = FontRefs->Symbol(n);
    ASSERT_TRUE(r) << n;
    EXPECT_EQ(r->Code, n) << n;
    EXPECT_GT(InkOf(n).Pixels, 20) << "symbol " << n;
  }
}

// Left, top, right, bottom around the anchor of each attachment kind, and
// the symbol each kind draws.
struct TAttachment {
  int kind;
  uint16_t symbol;
  QRectF box;
};
const TAttachment kAttachments[] = {
    {0, 67, QRectF(QPointF(-6, -2), QPointF(6, 3))},   {1, 66, QRectF(QPointF(-2, -3), QPointF(4, 3))},
    {2, 65, QRectF(QPointF(-7, -5), QPointF(8, 6))},   {3, 48, QRectF(QPointF(-3, -6), QPointF(3, 1))},
    {4, 49, QRectF(QPointF(-3, -2), QPointF(3, 6))},   {5, 73, QRectF(QPointF(-5, 0), QPointF(5, 13))},
    {6, 76, QRectF(QPointF(-5, -2), QPointF(5, 12))},  {7, 74, QRectF(QPointF(-5, -2), QPointF(5, 11))},
    {8, 123, QRectF(QPointF(-5, -2), QPointF(5, 11))}, {9, 75, QRectF(QPointF(-5, -2), QPointF(6, 11))},
    {10, 136, QRectF(QPointF(-5, -2), QPointF(6, 11))}, {11, 15, QRectF(QPointF(-3, 0), QPointF(3, 6))},
    {12, 16, QRectF(QPointF(-5, -1), QPointF(5, 7))},  {13, 4, QRectF(QPointF(-5, -1), QPointF(5, 10))},
};

// Pixel rounding may put ink a fraction of a unit past an exact edge.
constexpr double kPixel = 1.0 / kScale600;

bool Inside(const QRectF& ink, const QRectF& box) {
  return ink.left() >= box.left() - kPixel && ink.top() >= box.top() - kPixel && ink.right() <= box.right() + kPixel &&
         ink.bottom() <= box.bottom() + kPixel;
}

TEST_F(MusicSymbols, AttachmentInkStaysInItsBox) {
  for (const auto& a : kAttachments) {
    TInk ink = InkOf(a.symbol);
    ASSERT_GT(ink.Pixels, 0) << a.kind;
    EXPECT_TRUE(Inside(ink.Units, a.box)) << "kind " << a.kind << " symbol " << a.symbol << ": ink "
                                          << ink.Units.left() << "," << ink.Units.top() << " - " << ink.Units.right()
                                          << "," << ink.Units.bottom();
  }
}

TEST_F(MusicSymbols, KeyAccidentalsAndMeterDigitsFitTheirSteps) {
  // Key signatures step accidentals 6 units apart from their left edge.
  for (uint16_t n : {17, 18, 21}) {
    TInk ink = InkOf(n);
    EXPECT_GE(ink.Units.left(), -kPixel) << n;
    EXPECT_LE(ink.Units.right(), 6 + kPixel) << n;
  }
  // Meter digits: 12 high on their baseline, 7 apart.
  for (uint16_t n = 55; n <= 64; ++n) {
    TInk ink = InkOf(n);
    EXPECT_NEAR(ink.Units.bottom(), 0, 0.4) << n;
    EXPECT_NEAR(ink.Units.height(), 12, 0.6) << n;
    EXPECT_GE(ink.Units.left(), -kPixel) << n;
    EXPECT_LE(ink.Units.right(), 7 + kPixel) << n;
  }
  // The clef area is 17 units.
  for (uint16_t n : {5, 6, 7}) EXPECT_LE(InkOf(n).Units.right(), 17.0) << n;
}

TEST_F(MusicSymbols, StemsTouchTheHeads) {
  // Stem up at X + 3 with the heads drawn 0.4 left, stem down at X - 3.
  for (uint16_t head : {10, 11, 13, 14, 105, 167}) {
    for (int up : {1, 0}) {
      TWriterCanvas c(kScale600, 400, 400);
      const int32_t X = 30, Y = 30;
      if (up) DrawShift.StartX = -0.4;
      c.Writer.DrawGlyph(X, Y, head);
      DrawShift = {};
      int32_t stemX = up ? X + 3 : X - 3;
      c.Writer.DrawThickLine(stemX, Y - 20, stemX, up ? Y : Y + 20, 0);
      const QImage& img = c.Done();
      int32_t sx = c.Writer.Scaled(stemX), w = c.Writer.LineWidth[0];
      // In some row of the head, its ink reaches the stem's pixels: the
      // pixel just beside the stem on the head's side is dark.
      bool touches = false;
      int32_t side = up ? sx - 1 : sx + w;
      for (int32_t row = c.Writer.Scaled(Y - 3); row <= c.Writer.Scaled(Y + 3); ++row) {
        touches = touches || qGray(img.pixel(side, row)) < 128;
      }
      EXPECT_TRUE(touches) << "head " << head << (up ? " stem up" : " stem down");
    }
  }
}

// The glyph sheet: symbols 1-255 on staves, reference points marked.
TEST_F(MusicSymbols, GlyphSheet) {
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!dir || !*dir) GTEST_SKIP() << "QUOR_TEST_ARTIFACTS not set";
  const double scale = 2.0;
  const int cols = 16, cellW = 50, cellH = 70;
  TWriterCanvas c(scale, static_cast<int>(cols * cellW * scale), static_cast<int>(16 * cellH * scale));
  for (int n = 1; n <= 255; ++n) {
    int32_t x0 = (n % cols) * cellW, y0 = (n / cols) * cellH;
    int32_t cy = y0 + 40, ax = x0 + 20;
    c.Writer.SetColorMode(0);
    for (int l = -2; l <= 2; ++l) c.Writer.DrawThickLine(x0 + 2, cy + 6 * l, x0 + cellW - 2, cy + 6 * l, 0);
    c.Writer.DrawText(x0 + 2, y0 + 2, 0, 0, std::to_string(n));
    c.Writer.DrawGlyph(ax, cy, static_cast<uint16_t>(n));
    c.Writer.SetColorMode(2);
    c.Writer.DrawThickLine(ax - 2, cy, ax + 3, cy, 0);
    c.Writer.DrawThickLine(ax, cy - 2, ax, cy + 3, 0);
  }
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(c.Done().save(QString::fromStdString((std::filesystem::path(dir) / "glyph-sheet.png").string())));
}

}  // namespace
}  // namespace quor
