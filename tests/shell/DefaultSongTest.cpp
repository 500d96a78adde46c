// The song the program starts with, as the build writes it into the data
// folder: one piano part, 32 empty bars of 4/4 at 100 BPM on the default
// pages, read back by the song file reader and laid out as a score.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <memory>
#include <string>

#include "base/Folders.h"
#include "files/Sequence_D.h"
#include "layout/PageExport.h"
#include "layout/Sequence_C.h"
#include "layout/NotationGraphics.h"
#include "shell/StartRoad.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"
#include "support/PrivateInstallation.h"
#include "support/TestFiles.h"
#include "widgets/WidgetsTestSupport.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

class DefaultSongTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartWidgetsTests();
    if (!FontRefs) NotationGraphicsInit();
  }
  void SetUp() override { SetDefaultPageGeometry(); }
  TPrivateInstallation install;
};

TEST_F(DefaultSongTest, ThePianoSongIsInTheDataFolderAndLaysOutItsBars) {
  ASSERT_TRUE(fs::is_regular_file(install.CommonData() / "default.qvr")) << "the build wrote no default song";
  // A new user's data folder gets it with the other data files.
  InitFolders();
  const fs::path file = DataDir() / "default.qvr";
  ASSERT_TRUE(fs::is_regular_file(file));

  std::string error;
  std::unique_ptr<Museq_D> song = OpenSongForWindow(file, error);
  ASSERT_TRUE(song) << error;
  ASSERT_EQ(song->Parts->Count(), 1);
  const TSinglePartData& piano = *song->Parts->PartAt(0);
  EXPECT_EQ(piano.Kind, kPartMidi);
  EXPECT_EQ(piano.Line, 0);
  EXPECT_EQ(piano.Name, "Piano");
  EXPECT_EQ(piano.StaffKind, kStaffGrand);
  const TInitialInstrument* instrument = song->Lines->InitialBand.FindInstrument(0);
  ASSERT_NE(instrument, nullptr);
  EXPECT_EQ(instrument->ProgramWord, 0) << "program 0, bank 0/0: the grand piano";
  EXPECT_EQ(song->InitialTempo->TempoValue, 100);

  int32_t bars = 0, notes = 0;
  for (barheadtyp* b = song->Head; b; b = b->Next, ++bars) {
    EXPECT_EQ(b->Numerator, 4);
    EXPECT_EQ(b->Denominator, 4);
    for (TNoteRec* n = PartFirstNote(b, piano.Key); n; n = n->Next) ++notes;
  }
  EXPECT_EQ(bars, 32);
  EXPECT_EQ(notes, 0);

  TPageFormatRec score, part;
  DefaultPageFormats(score, part);
  for (auto [got, want] : {std::pair{&song->Attributes->ScorePageFormat, &score},
                           std::pair{&song->Attributes->PartPageFormat, &part}}) {
    EXPECT_EQ(got->Scale, want->Scale);
    EXPECT_EQ(got->FirstTop, want->FirstTop);
    EXPECT_EQ(got->LeftEdge, want->LeftEdge);
    EXPECT_EQ(got->RightEdge, want->RightEdge);
    EXPECT_EQ(got->TitleY, want->TitleY);
  }

  // The score holds the part; page by page every bar is laid out.
  ASSERT_EQ(song->Systems->PartCount(0), 1);
  EXPECT_EQ(song->Systems->PartAt(0, 0), piano.Key);
  song->SetViewMode(true, song->Systems->Current, false);
  int32_t pages = 0, next = 0;
  while (next < bars && pages < 10) {
    song->LayoutPage(next, 0, 0);
    ASSERT_GT(song->PageDescr.Count(), 0);
    EXPECT_EQ(song->PageDescr.System(0)->Count(), 1);
    next = song->PageDescr.LastBar() + 1;
    ++pages;
  }
  EXPECT_EQ(next, 32);
  const std::vector<QImage> images = RenderPagesToImages(*song, 0, -1, 96, 1);
  ASSERT_EQ(images.size(), 1u);
  int32_t inked = 0;
  for (int y = 0; y < images[0].height(); ++y)
    for (int x = 0; x < images[0].width(); ++x) inked += qGray(images[0].pixel(x, y)) < 100;
  EXPECT_GT(inked, 1000) << "the first page shows no staves";
  if (const char* dir = std::getenv("QUOR_TEST_ARTIFACTS"); dir && *dir) {
    fs::create_directories(fs::path(dir) / "shell");
    images[0].save(QString::fromStdString((fs::path(dir) / "shell" / "default-song-page1.png").string()));
  }
}

}  // namespace
}  // namespace quor::test
