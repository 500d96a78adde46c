// Painting laid-out pages to images and PDF: a three-part score with a
// two-staff part, titles, framed bar numbers and several pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "LayoutFixture.h"
#include "layout/PageExport.h"
#include "layout/Sequence_C2.h"
#include "song/PartDataUnit.h"
#include "song/SongFixture.h"
#include "song/SystemsManager.h"
#include "support/ScratchFolder.h"

namespace quor {
namespace {

using TPaintedScore = Museq_C2;

std::unique_ptr<TPaintedScore> ThreePartScore(int32_t bars) {
  auto song = test::MakeSong<TPaintedScore>(bars);
  *song->Fonts = test::DefaultFontTable();
  const char* names[] = {"Flute", "Piano", "Cello"};
  for (int32_t i = 0; i < 3; ++i) {
    TSinglePartData* p = song->Parts->AddNewPart(kPartMidi, i, names[i]);
    p->ShortName = std::string(names[i]).substr(0, 3) + ".";
    if (i == 1) {
      p->StaffKind = kStaffGrand;
      p->Height = 160;
    }
    song->Systems->PlacePart(0, p->Key, i);
    song->Systems->SetConnection(0, i, kConnBarLine, i == 2 ? kConnGroupEnd : i == 0 ? kConnGroupStart : kConnInsideGroup);
  }
  song->Systems->SetConnection(0, 0, kConnBrace, kConnGroupStart);
  song->Systems->SetConnection(0, 2, kConnBrace, kConnGroupEnd);
  song->Systems->SetConnection(0, 0, kConnBracket, kConnGroupStart);
  TPageFormatRec& f = song->Attributes->ScorePageFormat;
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
  song->Attributes->MainTitle = "Trio in G";
  song->Attributes->SubTitle = "for flute, piano and cello";
  song->Attributes->Composer = "A. Composer";
  song->Attributes->BarNumberMode = 1;
  song->Attributes->BarNumberFrame = 1;
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, 4});
  song->SetViewMode(true, 0, false);
  return song;
}

int64_t DarkPixels(const QImage& image, QRect area = {}) {
  if (area.isNull()) area = image.rect();
  int64_t n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(image.pixel(x, y)) < 128) ++n;
  return n;
}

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
    EXPECT_EQ(page.size(), QSize(827, 1169));
    EXPECT_GT(DarkPixels(page), 2000);
  }
  // The title and the framed page number stand where the format puts them.
  EXPECT_GT(DarkPixels(pages[0], QRect(200, 40, 430, 40)), 50);
  EXPECT_EQ(DarkPixels(pages[1], QRect(200, 40, 430, 40)), 0);
  EXPECT_GT(DarkPixels(pages[1], QRect(680, 30, 60, 30)), 5);
  // A bar range gives only its pages.
  EXPECT_EQ(RenderPagesToImages(*song, 17, 22, 50).size(), 1u);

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
  const std::string fonts = CommandOutput("pdffonts '" + path.string() + "'");
  // Whatever fonts the document lists are embedded.
  EXPECT_EQ(fonts.find(" no  "), std::string::npos) << fonts;

  // A folder that does not exist: an error, nothing written.
  EXPECT_FALSE(WritePagesToPdf(*song, 0, -1, QString::fromStdString((test::ScratchFolder() / "no/such/a.pdf").string()), error));
  EXPECT_FALSE(error.empty());
}

TEST_F(PageExport, PrintedPagesShiftByTheUnprintableMargin) {
  auto song = ThreePartScore(4);
  song->LayoutPage(0, 1, 0);
  for (uint8_t printing : {0, 1}) {
    test::TWriterCanvas canvas(1.0, 800, 1100);
    song->Printing = printing;
    PageGeometry.OffsetX = 0.25;
    PageGeometry.OffsetY = 0.25;
    PageGeometry.DpiX = PageGeometry.DpiY = 96;
    song->PaintPage(0);
    // Printed, the page moves by the printer origin offset (the base point
    // becomes the window origin).
    QRect ink;
    for (int y = 0; y < 100 && ink.isNull(); ++y)
      for (int x = 0; x < 800; ++x)
        if (qGray(canvas.Image.pixel(x, y)) < 128) {
          ink = QRect(x, y, 1, 1);
          break;
        }
    ASSERT_FALSE(ink.isNull());
    static int firstTop = 0;
    if (printing == 0) firstTop = ink.top();
    else EXPECT_EQ(ink.top(), firstTop - PrinterOriginOffset().Y);
  }
  SetDefaultPageGeometry();
}

}  // namespace
}  // namespace quor
