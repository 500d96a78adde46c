// Painting laid-out pages to images and PDF: a three-part score with a
// two-staff part, titles, framed bar numbers and several pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LayoutFixture.h"
#include "layout/PageExport.h"
#include "layout/Sequence_C2.h"
#include "song/PartDataUnit.h"
#include "song/SongFixture.h"
#include "song/SongText.h"
#include "song/SystemsManager.h"
#include "support/ScratchFolder.h"

namespace quor {
namespace {

using TPaintedScore = Museq_C2;

// Builds the song shared by the tests below: the text is parsed first, then fonts, staff
// connections and page format are set on the result. Tests that read PageDescr call LayoutPage
// themselves afterwards.
std::unique_ptr<TPaintedScore> ThreePartScore(int32_t bars) {
  std::string text = R"(
    title Trio in G
    subtitle for flute, piano and cello
    composer A. Composer
    part 1 treble Flute
    part 2 grand Piano
    part 3 bass Cello
  )";
  for (int32_t b = 0; b < bars; ++b) {
    // Only the first bar states meter and key; the later ones are written as a bare "bar". The
    // notes fill 4/4 exactly, as in the flute's 1 + 1 + 1.5 + 0.5 quarters.
    text += b == 0 ? "bar 4/4 key 1\n" : "bar\n";
    text += "1: D5/4 G5/4 B5/4. A5/8\n2: G4+B4+D5/2 F#4/2\n2s2: G2/1\n3: G3/2 D3/2\n";
  }
  auto song = test::SongFromText<TPaintedScore>(text);
  *song->Fonts = test::DefaultFontTable();
  // One bar-line group spans all three parts, marked start, inside and end in part order. For
  // brace and bracket only some parts are set here; the group test sets the others it needs.
  for (int32_t i = 0; i < 3; ++i)
    song->Systems->SetConnection(0, i, kConnBarLine, i == 2 ? kConnGroupEnd : i == 0 ? kConnGroupStart : kConnInsideGroup);
  song->Systems->SetConnection(0, 0, kConnBrace, kConnGroupStart);
  song->Systems->SetConnection(0, 2, kConnBrace, kConnGroupEnd);
  song->Systems->SetConnection(0, 0, kConnBracket, kConnGroupStart);
  TPageFormatRec& f = song->Attributes->ScorePageFormat;
  // Lengths are in inches. TitleY 0.5 is therefore row 50 at 100 dpi, within the rows 40 to 79
  // that EveryPageAsAnImage probes for the title; moving these values means moving the probed
  // rectangles too.
  f.Scale = 1;
  f.RightEdge = 7.5;
  f.FirstIndent = 1.6;
  f.LeftEdge = 1.0;
  f.PartNameX = 0.9;
  f.ShortNameX = 0.6;
  f.FirstTop = 1.6;
  f.OtherTop = 1.0;
  f.FirstDistance = f.OtherDistance = 0.4;
  f.TitleY = 0.5;
  f.SubTitleY = 0.9;
  f.Text2Right = 0.2;
  f.Text2Y = 1.1;
  f.PageNumRight = 0.3;
  f.PageNumY = 0.4;
  f.HeaderY = 0.4;
  song->Attributes->BarNumberMode = 1;
  song->Attributes->BarNumberFrame = 1;
  // This gives four bars a system, which the page counts below depend on: 40 bars make ten systems
  // and, at two a page, five pages, while 8 bars make two systems.
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, 4});
  song->SetViewMode(true, 0, false);
  return song;
}

// Counts pixels darker than mid-grey, so faint smoothing at edges is left out. A default QRect is
// null and stands for the whole image; any other area must lie inside the image. QRect's bottom
// and right are inclusive, hence the <= in both loops.
int64_t DarkPixels(const QImage& image, QRect area = {}) {
  if (area.isNull()) area = image.rect();
  int64_t n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(image.pixel(x, y)) < 128) ++n;
  return n;
}

// Returns what the command writes to standard output. The exit status is dropped, and a command
// that cannot be run gives an empty string, so callers notice a failure only by missing the text
// they look for.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class PageExport : public test::LayoutTest {};

TEST_F(PageExport, EveryPageAsAnImage) {
  auto song = ThreePartScore(40);
  const std::vector<QImage> pages = RenderPagesToImages(*song, 0, -1, 100);
  ASSERT_EQ(pages.size(), 5u);  // two systems of 360 units a page
  for (const QImage& page : pages) {
    // A4 is 8.27 by 11.69 inches, which is 827 by 1169 pixels at 100 dpi.
    EXPECT_EQ(page.size(), QSize(827, 1169));
    EXPECT_GT(DarkPixels(page), 2000);
  }
  // The title and the framed page number stand where the format puts them.
  EXPECT_GT(DarkPixels(pages[0], QRect(200, 40, 430, 40)), 50);
  // The same rectangle is blank on the second page, where no title is printed and the music starts
  // lower, at OtherTop 1.0 or row 100.
  EXPECT_EQ(DarkPixels(pages[1], QRect(200, 40, 430, 40)), 0);
  EXPECT_GT(DarkPixels(pages[1], QRect(680, 30, 60, 30)), 5);
  // A bar range gives only its pages.
  EXPECT_EQ(RenderPagesToImages(*song, 17, 22, 50).size(), 1u);

  // Files for viewing are written only when the variable names a folder; the checks above run
  // either way.
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS"); dir && *dir) {
    const std::filesystem::path out = std::filesystem::path(dir) / "trio";
    std::filesystem::create_directories(out);
    const std::vector<QImage> hi = RenderPagesToImages(*song, 0, -1, 300);
    for (size_t i = 0; i < hi.size(); ++i)
      EXPECT_TRUE(hi[i].save(QString::fromStdString((out / ("page-" + std::to_string(i + 1) + ".png")).string())));
    std::string error;
    EXPECT_TRUE(WritePagesToPdf(*song, 0, -1, QString::fromStdString((out / "trio.pdf").string()), error)) << error;
  }
}

TEST_F(PageExport, PdfOfA4PagesWithEmbeddedFonts) {
  auto song = ThreePartScore(40);
  const std::filesystem::path path = test::ScratchFolder() / "trio.pdf";
  std::string error;
  ASSERT_TRUE(WritePagesToPdf(*song, 0, -1, QString::fromStdString(path.string()), error)) << error;
  const std::string info = CommandOutput("pdfinfo '" + path.string() + "'");
  EXPECT_NE(info.find("Pages:           5"), std::string::npos) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  // The texts stay text, in fonts the document embeds.
  const std::string fonts = CommandOutput("pdffonts '" + path.string() + "'");
  std::istringstream rows(fonts);
  int listed = 0;
  for (std::string row; std::getline(rows, row);) {
    std::vector<std::string> cells;
    std::istringstream words(row);
    for (std::string w; words >> w;) cells.push_back(w);
    // Skips the two heading rows and anything too short to be a font row. The size test also keeps
    // the index size() - 5 below from wrapping round.
    if (cells.size() < 6 || cells[0] == "name" || cells[0].starts_with("---")) continue;
    ++listed;
    // Counted from the end because a font type can be several words, which shifts the columns from
    // the left. The last five cells are emb, sub, uni and the two numbers of the object ID.
    EXPECT_EQ(cells[cells.size() - 5], "yes") << row;  // the "emb" column
  }
  // With no rows listed the loop would check nothing and still pass.
  EXPECT_GT(listed, 0) << fonts;
  const std::string text = CommandOutput("pdftotext -f 1 -l 1 '" + path.string() + "' -");
  EXPECT_NE(text.find("Trio in G"), std::string::npos) << text;
  EXPECT_NE(text.find("Flute"), std::string::npos) << text;

  // A folder that does not exist: an error, nothing written.
  EXPECT_FALSE(WritePagesToPdf(*song, 0, -1, QString::fromStdString((test::ScratchFolder() / "no/such/a.pdf").string()), error));
  EXPECT_FALSE(error.empty());
}

int32_t PdfPages(const std::filesystem::path& path) {
  const std::string info = CommandOutput("pdfinfo '" + path.string() + "'");
  const size_t at = info.find("Pages:");
  // -1 means no page count was found, which cannot equal a real one. The 6 steps over "Pages:",
  // and atoi skips the padding before the number.
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// Lays the song out to its last bar and answers that bar's page.
int32_t PageOfLastBar(TPaintedScore& song) {
  const int32_t last = song.BarIndex(song.Tail);
  // The layout must come before the bar map is read. It follows the PageGeometry in force at the
  // call, so the answer tells which paper the song was laid out for.
  song.LayoutPage(last, 1, 0);
  const TBarmapStruct& map = *song.PageDescr.BarMap;
  return map.At(map.ItemOfBar(last)).PageNumber;
}

// A song laid out for other paper (a printer's short page) is exported on
// the built-in page as a fresh song would be, and keeps its own layout.
TEST_F(PageExport, ExportLaysOutForItsPageAndGivesThePaperBack) {
  // PageGeometry is global, so the reference count starts from the built-in page whatever ran
  // before.
  SetDefaultPageGeometry();
  auto fresh = ThreePartScore(40);
  const size_t freshPages = RenderPagesToImages(*fresh, 0, -1, 20).size();
  ASSERT_GT(freshPages, 1u);

  auto song = ThreePartScore(40);
  // Two systems of 360 units need 7.5 inches at 96 units an inch, so 4 inches cannot hold both.
  PageGeometry.PrintableHeight = 4.0;  // one system a page
  const TPageGeometry shortPaper = PageGeometry;
  const int32_t shortLast = PageOfLastBar(*song);
  // Makes sure the short paper really gives more pages; otherwise the comparisons below could not
  // tell which paper an export had used.
  ASSERT_GT(shortLast, static_cast<int32_t>(freshPages));

  EXPECT_EQ(RenderPagesToImages(*song, 0, -1, 20).size(), freshPages);
  EXPECT_TRUE(PageGeometry == shortPaper);
  // This lays the song out again, so it passes only if the export left the short geometry in
  // force.
  EXPECT_EQ(PageOfLastBar(*song), shortLast);

  const std::filesystem::path path = test::ScratchFolder() / "short-paper.pdf";
  std::string error;
  ASSERT_TRUE(WritePagesToPdf(*song, 0, -1, QString::fromStdString(path.string()), error)) << error;
  EXPECT_EQ(PdfPages(path), static_cast<int32_t>(freshPages));
  EXPECT_TRUE(PageGeometry == shortPaper);
  EXPECT_EQ(PageOfLastBar(*song), shortLast);
  SetDefaultPageGeometry();
}

TEST_F(PageExport, PrintedPagesShiftByTheUnprintableMargin) {
  auto song = ThreePartScore(4);
  song->LayoutPage(0, 1, 0);
  for (uint8_t printing : {0, 1}) {
    // PaintPage is not handed a canvas, yet its drawing lands in this one, so the canvas has to
    // exist before the call.
    test::TWriterCanvas canvas(1.0, 800, 1100);
    song->Printing = printing;
    PageGeometry.OffsetX = 0.25;
    PageGeometry.OffsetY = 0.25;
    PageGeometry.DpiX = PageGeometry.DpiY = 96;
    song->PaintPage(0);
    // Printed, the page moves by the printer origin offset (the base point
    // becomes the window origin).
    QRect ink;
    // Finds the topmost dark row. The 1 by 1 rectangle is no longer null, which ends the outer
    // loop after the inner break; only its top is used.
    for (int y = 0; y < 100 && ink.isNull(); ++y)
      for (int x = 0; x < 800; ++x)
        if (qGray(canvas.Image.pixel(x, y)) < 128) {
          ink = QRect(x, y, 1, 1);
          break;
        }
    ASSERT_FALSE(ink.isNull());
    // Static so that the top found in the unprinted pass survives into the printed one. The loop
    // must therefore take 0 before 1.
    static int firstTop = 0;
    if (printing == 0) firstTop = ink.top();
    else EXPECT_EQ(ink.top(), firstTop - PrinterOriginOffset().Y);
  }
  SetDefaultPageGeometry();
}

// The first point of every polyline drawn at x.
std::vector<int32_t> PolylineStartsAt(const TGdiDrawLog& log, int32_t x) {
  // A polyline's arguments are its points as x, y pairs in a flat list, so the first two are its
  // starting point. Braces and hooks are told apart by that x.
  std::vector<int32_t> ys;
  for (const TGdiLogEntry* e : log.Of("Polyline"))
    if (e->Args.size() >= 2 && e->Args[0] == x) ys.push_back(e->Args[1]);
  return ys;
}

bool Holds(const std::vector<int32_t>& v, int32_t y) { return std::find(v.begin(), v.end(), y) != v.end(); }

TEST_F(PageExport, BraceAndBracketGroupsFromConnections) {
  // The bracketed case groups all three parts, with its brace at x 5 left of the bracket line at
  // 7. The other case ends the brace at the piano and drops the bracket, and the brace then starts
  // at x 9.
  for (bool bracket : {true, false}) {
    SCOPED_TRACE(bracket ? "all three parts, bracketed" : "flute and piano, braced only");
    auto song = ThreePartScore(4);
    // A staff inside a group carries 3; 0 would close the group.
    song->Systems->SetConnection(0, 1, kConnBrace, kConnInsideGroup);
    if (!bracket) {
      song->Systems->SetConnection(0, 0, kConnBracket, kConnNone);
      song->Systems->SetConnection(0, 1, kConnBrace, kConnGroupEnd);
      song->Systems->SetConnection(0, 2, kConnBrace, kConnNone);
    }
    song->LayoutPage(0, 1, 0);
    test::TWriterCanvas canvas(1.0, 800, 1100);
    song->PaintPage(0);
    const TGroupStaff& system = *song->PageDescr.System(0);
    const int32_t top = system.PartStaff(0)->StaffTopY(1);
    // Staff numbers count from 1 here: the group ends at the cello's only staff or at the piano's
    // second.
    const int32_t bottom = bracket ? system.PartStaff(2)->StaffBottomY(1) : system.PartStaff(1)->StaffBottomY(2);
    const int32_t middle = static_cast<int32_t>(std::nearbyint((top + bottom) / 2.0));
    // The group's brace: its two halves from the top and from the mirrored top.
    const std::vector<int32_t> groupX = PolylineStartsAt(canvas.Log, bracket ? 5 : 9);
    EXPECT_TRUE(Holds(groupX, top));
    // The lower half is mirrored about the rounded middle, so it need not start exactly at bottom.
    // With top 100 and bottom 201, 150.5 rounds to the even 150 and the mirrored start is 200.
    EXPECT_TRUE(Holds(groupX, 2 * middle - top));
    EXPECT_EQ(PolylineStartsAt(canvas.Log, 5).empty(), !bracket);
    // The piano's own brace from its first staff's centre - 13.
    EXPECT_TRUE(Holds(PolylineStartsAt(canvas.Log, 9), system.PartStaff(1)->StaffCentre[0] - 13));
    // The bracket line at x 7 with its upper hook, only when bracketed.
    bool bracketLine = false;
    for (const TGdiLogEntry& e : canvas.Log.Entries)
      if (e.Op == "Rectangle" && e.Args[0] == 7 && e.Args[1] == top) bracketLine = true;
    EXPECT_EQ(bracketLine, bracket);
    EXPECT_EQ(PolylineStartsAt(canvas.Log, 7).empty(), !bracket);
  }
}

TEST_F(PageExport, BarNumbersByModeOffsetAndFrame) {
  SetDefaultPageGeometry();
  auto song = ThreePartScore(8);
  const test::TGlobalFontsScope fonts(*song->Fonts);
  struct TCase {
    uint8_t Mode;
    int32_t Offset;
    uint8_t Frame;
    std::vector<std::string> Numbers;
  };
  // The number shown is the bar's number plus Offset. Mode 1 numbers the bar that opens a system:
  // bar 5 gives "5", or "4" with offset -1. Mode 2 numbers the others as well, but bar 1 stays
  // without one in each case, so offset -1 starts at "1" on bar 2.
  const TCase cases[] = {
      {1, 0, 1, {"5"}},                                // bar 1 shows none
      {1, -1, 0, {"4"}},                               // a pickup bar numbered 0
      {2, 0, 0, {"2", "3", "4", "5", "6", "7", "8"}},  // every displayed bar
      {2, -1, 0, {"1", "2", "3", "4", "5", "6", "7"}},
      {0, 0, 1, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Mode) + " " + std::to_string(c.Offset));
    song->Attributes->BarNumberMode = c.Mode;
    song->Attributes->BarNumberFrame = c.Frame;
    // Laid out anew for each case, after the attributes change and before the painting that shows
    // them.
    song->LayoutPage(0, 1, 0);
    ASSERT_EQ(song->PageDescr.Count(), 2);
    test::TWriterCanvas canvas(1.0, 800, 1100);
    song->PaintPage(c.Offset);
    // Bar numbers are recognised by their font alone, entry 0 of the canvas's own font list, which
    // separates them from titles and part names.
    const TGdiFontRef numberFont = canvas.Writer.Fonts.FontInfo(0).Font;
    std::vector<std::string> numbers;
    std::vector<const TGdiLogEntry*> shown;
    for (const TGdiLogEntry& e : canvas.Log.Entries)
      if (e.Op == "TextOut" && e.Font == numberFont) {
        numbers.push_back(e.Text);
        shown.push_back(&e);
      }
    EXPECT_EQ(numbers, c.Numbers);
    const auto boxes = canvas.Log.Of("Rectangle");
    std::vector<const TGdiLogEntry*> frames;
    // Filled rectangles such as the bracket line are logged under the same operation; the hollow
    // brush picks out the frames.
    for (const TGdiLogEntry* b : boxes)
      if (b->Brush.Style == TBrushStyle::Hollow) frames.push_back(b);
    ASSERT_EQ(frames.size(), c.Frame ? c.Numbers.size() : 0u);
    // Only the first case has both a frame and a number, which is why "5" can be measured as a
    // fixed text below.
    if (frames.empty()) continue;
    // The hollow frame around the second system's first number.
    const TGroupStaff& system = *song->PageDescr.System(1);
    const TFontInfo& f = GlobalFontList->FontInfo(0);
    const auto [w, h] = TextExtent(*f.Font, "5");
    const int32_t x = system.BarFormats->BarFormat(0).XStart;
    const int32_t y = system.PartStaff(0)->StaffTopY(1) - 30;
    const int32_t m = static_cast<int32_t>(std::nearbyint(f.AveCharWidth / 2.0));
    const int32_t half = static_cast<int32_t>(std::nearbyint(w / 2.0));
    // The number is centred on the first bar's left edge, and each half is rounded before it is
    // used, so the frame is symmetric about x. A width of 7 and an average character width of 5
    // give half 4 and margin 2, a frame from x - 6 to x + 6. The internal leading is taken off the
    // bottom edge only.
    EXPECT_EQ(frames[0]->Args, (std::vector<int32_t>{x - half - m, y - m, x + half + m, y + h + m - f.InternalLeading}));
    EXPECT_EQ(shown[0]->Args[0], x);
  }
}

}  // namespace
}  // namespace quor
