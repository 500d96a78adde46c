// The score an imported MIDI file starts with, as the built "MidifiDefs.dat"
// gives it: beams that follow their notes, a first system near the top of
// the page (an import has no title), and a layout scale at which every
// staff of a many-part import lies on the paper.
//
// With QUOR_TEST_ARTIFACTS set, the pages are written to
// engraving/<song>-<page>.png.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "files/MidiTools.h"
#include "files/SongRenderHook.h"
#include "layout/SuperObject.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

// csvmidi text (768 ticks a quarter) after the header and before the end.
std::unique_ptr<Museq_D> ImportCsv(const std::string& body) {
  const fs::path csv = MakeTempDir("import-engraving") / "song.csv";
  std::ofstream(csv) << "0, 0, Header, 0, 1, 768\n1, 0, Start_track\n" << body << "0, 0, End_of_file\n";
  const std::vector<uint8_t> bytes = CompileCsv(csv, false);
  auto file = ReadMidiImage(bytes);
  if (!file) return nullptr;
  TMidiImportReport report;
  std::unique_ptr<TSyxList> sysex;
  TNoProgramActivation player;
  return Museq_D::CreateFromMidiFile(*file, nullptr, {}, sysex, &player, report);
}

void SavePictures(Museq_D& song, const std::string& name) {
  const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
  if (!dir || !*dir) return;
  const fs::path out = fs::path(dir) / "engraving";
  fs::create_directories(out);
  const std::vector<QImage> pages = RenderPagesToImages(song, 0, -1, 100);
  for (size_t i = 0; i < pages.size(); ++i)
    EXPECT_TRUE(pages[i].save(QString::fromStdString((out / (name + "-" + std::to_string(i + 1) + ".png")).string())));
}

class ImportEngraving : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureGuiApplication();
    UseProgramFonts();
    if (!FontRefs) NotationGraphicsInit();
    scope_ = new TMidiImportScope;
  }
  static void TearDownTestSuite() {
    delete scope_;
    scope_ = nullptr;
  }
  void SetUp() override { SetDefaultPageGeometry(); }
  static TMidiImportScope* scope_;
};
TMidiImportScope* ImportEngraving::scope_ = nullptr;

// Two rising eighths: a sloped beam, and the first system at most 1.6
// inches from the top of the printable page.
TEST_F(ImportEngraving, BeamsFollowTheNotesAndTheFirstSystemStartsHigh) {
  auto song = ImportCsv(
      "1, 0, Note_on_c, 0, 60, 90\n1, 384, Note_off_c, 0, 60, 0\n"
      "1, 384, Note_on_c, 0, 64, 90\n1, 768, Note_off_c, 0, 64, 0\n"
      "1, 768, Note_on_c, 0, 67, 90\n1, 3072, Note_off_c, 0, 67, 0\n1, 3072, End_track\n");
  ASSERT_TRUE(song);
  EXPECT_LE(song->Attributes->ScorePageFormat.FirstTop, 1.6);
  song->SetViewMode(true, 0, false);
  SavePictures(*song, "import-beam");
  song->LayoutPage(0, 0, 0);
  ASSERT_GE(song->PageDescr.Count(), 1);
  EXPECT_LE(song->PageDescr.System(0)->Rect.Top, 1.6 * UnitsPerInch(song->Attributes->ScorePageFormat.Scale));
  TPartStaff& staff = *song->PageDescr.System(0)->PartStaff(0);
  const TStemGroup* beamed = nullptr;
  for (TMusGraphic* g = staff.BarGraphics.at(0)[0].First; g; g = g->Next)
    if (auto* v = dynamic_cast<TSuperObject*>(g))
      for (auto& group : v->StemGroups)
        if (group->Units.size() == 2) beamed = group.get();
  ASSERT_NE(beamed, nullptr);
  EXPECT_NE(beamed->Y1, beamed->Y2);
  // Rising notes, stems up: the beam rises too (y grows downwards).
  EXPECT_LT(beamed->Y2, beamed->Y1);
}

// Sixteen parts (one a drum part) on A4: every staff of every page lies on
// the paper.
TEST_F(ImportEngraving, ManyPartsFitThePage) {
  std::string body;
  auto pitch = [](int c) { return std::to_string(c == 9 ? 38 : 40 + 3 * c); };
  for (int bar = 0; bar < 8; ++bar) {
    const int t = bar * 3072;
    for (int c = 0; c < 16; ++c)
      body += "1, " + std::to_string(t) + ", Note_on_c, " + std::to_string(c) + ", " + pitch(c) + ", 90\n";
    for (int c = 0; c < 16; ++c)
      body += "1, " + std::to_string(t + 1536) + ", Note_off_c, " + std::to_string(c) + ", " + pitch(c) + ", 0\n";
  }
  body += "1, 24576, End_track\n";
  auto song = ImportCsv(body);
  ASSERT_TRUE(song);
  ASSERT_EQ(song->Parts->Count(), 16);
  song->SetViewMode(true, 0, false);
  SavePictures(*song, "import-16-parts");
  const double u = UnitsPerInch(song->Attributes->ScorePageFormat.Scale);
  const double paper = PageGeometry.PrintableHeight * u;
  int32_t staves = 0;
  for (int32_t bar = 0, page = 0; bar <= song->BarIndex(song->Tail) && page < 20; ++page) {
    song->LayoutPage(bar, 0, 0);
    ASSERT_GT(song->PageDescr.Count(), 0);
    for (int32_t n = 0; n < song->PageDescr.Count(); ++n) {
      const TGroupStaff& system = *song->PageDescr.System(n);
      for (int32_t s = 0; s < system.Count(); ++s) {
        const TPartStaff& staff = *system.PartStaff(s);
        ++staves;
        EXPECT_GE(system.Rect.Top + staff.StaffTopY(1), 0) << "page " << page + 1 << " staff " << s + 1;
        EXPECT_LE(system.Rect.Top + staff.StaffBottomY(staff.StaffCount()), paper)
            << "page " << page + 1 << " staff " << s + 1;
      }
    }
    const int32_t next = song->PageDescr.LastBar() + 1;
    if (next <= bar) break;
    bar = next;
  }
  EXPECT_GE(staves, 32);
}

}  // namespace
}  // namespace quor::test
