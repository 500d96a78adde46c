// The start-up resources: cursors, beat images, the small font, and what a
// missing image file leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "WidgetsTestSupport.h"
#include "widgets/Resources.h"
#include "widgets/VirtualKeys.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Exercises the start-up loading of cursors, beat images and the small font through StartWidgets
// and StopWidgets. What is loaded is global, so the fixture stops the widgets before and after
// each test and every test begins with nothing loaded. A test that wants files missing or broken
// changes the installation's image folder first and loads afterwards. StartWidgets returns the
// names it could not load, and the fake prompts hold the message shown for them.
class Resources : public ::testing::Test {
 protected:
  Resources() {
    test::StartWidgetsTests();
    StopWidgets();
  }
  ~Resources() override { StopWidgets(); }
  // Replaces the link to the build's images by a private copy without the
  // files named.
  fs::path PrivateImages(std::initializer_list<std::string> without) {
    // Works once per test: a second call would find a real directory here, and read_symlink would
    // throw.
    fs::path images = install.ProgramDir / "rtBitmaps";
    // The target has to be read before the link goes, as nothing else tells where the built images
    // are. Removing a link leaves its target untouched.
    fs::path built = fs::read_symlink(images);
    fs::remove(images);
    fs::create_directory(images);
    for (const auto& e : fs::directory_iterator(built)) {
      std::string n = e.path().filename().string();
      if (std::find(without.begin(), without.end(), n) == without.end())
        fs::copy(e.path(), images / n, fs::copy_options::recursive);
    }
    return images;
  }
  test::TPrivateInstallation install;
  test::TFakePrompts prompts;
};

TEST_F(Resources, StartWidgetsLoadsTheCursorsImagesAndFont) {
  EXPECT_EQ(ProgramCursor(crNoteCursor).shape(), Qt::ArrowCursor);  // not yet loaded
  EXPECT_TRUE(StartWidgets().empty());
  EXPECT_TRUE(prompts.Messages.empty());
  EXPECT_TRUE(WidgetsStarted());
  const char* names[] = {"crCircledSpot", "crStraightArrow", "crSoundInspect", "crScissor1",   "crScissor2",
                         "crSideToSide",  "crUpDown",        "crFrontMove",    "crEndMove",    "crMoveAllDir",
                         "crBullsEye",    "crNoteCursor",    "crNoteNoNote",   "crDrawBrace",  "crDrawBracket",
                         "crDrawBarline", "crRest"};
  // Cursor numbers run from 1 and the array from 0, hence i - 1. The order of the names is
  // therefore part of the check.
  for (int i = 1; i <= kProgramCursorCount; ++i) {
    EXPECT_EQ(ProgramCursorName(i), names[i - 1]);
    QCursor c = ProgramCursor(i);
    EXPECT_EQ(c.shape(), Qt::BitmapCursor) << names[i - 1];
    EXPECT_EQ(c.pixmap().size(), QSize(32, 32)) << names[i - 1];
    EXPECT_EQ(c.hotSpot(), ProgramCursorHotSpot(i)) << names[i - 1];
    // The hot spot lies on the image.
    EXPECT_TRUE(QRect(0, 0, 32, 32).contains(c.hotSpot())) << names[i - 1];
  }
  // 0 and 18 lie just outside the range 1 to 17: they give an empty name and the arrow instead of
  // failing.
  EXPECT_EQ(ProgramCursorName(0), "");
  EXPECT_EQ(ProgramCursorName(18), "");
  EXPECT_EQ(ProgramCursor(18).shape(), Qt::ArrowCursor);

  EXPECT_EQ(BeatDotNormalBmp().size(), QSize(16, 16));
  EXPECT_EQ(BeatDotHighLightBmp().size(), QSize(16, 16));
  EXPECT_EQ(SubdivNormalBmp().size(), QSize(10, 10));
  EXPECT_EQ(SubdivHighLightBmp().size(), QSize(10, 10));
  // Equal sizes would not show one file loaded for both states, so the pixels are compared too.
  EXPECT_NE(BeatDotNormalBmp().toImage(), BeatDotHighLightBmp().toImage());

  ASSERT_TRUE(SmallFont());
  EXPECT_EQ(SmallFont()->Spec.Face, "Small Fonts");  // the stored name stays
  // A negative height gives the character height in pixels, so -9 becomes pixel size 9 below.
  EXPECT_EQ(SmallFont()->Spec.Height, -9);
  EXPECT_EQ(SmallFont()->Family, SubstituteFace("Small Fonts"));
  EXPECT_EQ(SmallQFont().pixelSize(), 9);

  EXPECT_EQ(CharKeyLess, (TVirtualKey{VK_OEM_COMMA, kShiftBit}));
  EXPECT_TRUE(StartWidgets().empty());  // once only
  StopWidgets();
  EXPECT_FALSE(WidgetsStarted());
  EXPECT_TRUE(BeatDotNormalBmp().isNull());
}

TEST_F(Resources, MissingImagesLeaveBlanksAndOneMessage) {
  // Must come before StartWidgets, which reads the folder.
  PrivateImages({"crRest.png", "SubdivNormal.bmp"});
  EXPECT_EQ(StartWidgets(), (std::vector<std::string>{"crRest.png", "SubdivNormal.bmp"}));
  // Two files are missing, yet there is one message and it names both.
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_NE(prompts.Messages[0].Text.find("crRest.png"), std::string::npos);
  EXPECT_NE(prompts.Messages[0].Text.find("SubdivNormal.bmp"), std::string::npos);
  // Only the missing cursor falls back to the arrow; others still load.
  EXPECT_EQ(ProgramCursor(crRest).shape(), Qt::ArrowCursor);
  EXPECT_EQ(ProgramCursor(crDrawBarline).shape(), Qt::BitmapCursor);
  EXPECT_TRUE(SubdivNormalBmp().isNull());
  EXPECT_FALSE(SubdivHighLightBmp().isNull());
}

TEST_F(Resources, LoadProgramBitmapReadsBmpAndPngAndGivesNullOtherwise) {
  EXPECT_EQ(LoadProgramBitmap("BeatDotNormal.bmp").size(), QSize(16, 16));
  EXPECT_EQ(LoadProgramBitmap("crUpDown.png").size(), QSize(32, 32));
  EXPECT_TRUE(LoadProgramBitmap("NotThere.bmp").isNull());
  // An empty list keeps all images. The temporary stream closes at the end of the statement, so
  // the text is on disk before the load below.
  std::ofstream(PrivateImages({}) / "Broken.bmp") << "not an image";
  EXPECT_TRUE(LoadProgramBitmap("Broken.bmp").isNull());
}

}  // namespace
}  // namespace quor
