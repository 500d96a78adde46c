// The skinned tool button: which skin set a size takes, which skin each
// state paints, how a skin is stretched or extended, and vertical captions.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <filesystem>

#include "support/PrivateInstallation.h"
#include "WidgetsTestSupport.h"
#include "widgets/ToolbarButton.h"

namespace quor {
namespace {

// Compares what the button paints with the skin it should have used, pixel by pixel. Grab renders
// a button, and Flattened lays a skin over the window colour, so that half-transparent pixels come
// out blended alike on both sides. The tests go from the choice of a skin set by size, through the
// skin for each state, to stretching and vertical captions. Save writes pictures for a person to
// look at and does nothing unless QUOR_TEST_ARTIFACTS is set.
class ToolbarButtonTest : public ::testing::Test {
 protected:
  ToolbarButtonTest() { test::StartWidgetsTests(); }
  static QImage Grab(TToolbarButton& b) { return b.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The skin as painted over the button's window colour.
  static QImage Flattened(const QPixmap& skin, const QColor& under) {
    // The same format as Grab uses, so raw pixel values can be compared.
    QImage img(skin.size(), QImage::Format_RGB32);
    img.fill(under);
    QPainter p(&img);
    p.drawPixmap(0, 0, skin);
    return img;
  }
  static void Save(const QImage& img, const std::string& name) {
    const char* root = std::getenv("QUOR_TEST_ARTIFACTS");
    if (!root || !*root) return;
    const std::filesystem::path dir = std::filesystem::path(root) / "notation";
    std::filesystem::create_directories(dir);
    img.save(QString::fromStdString((dir / (name + ".png")).string()));
  }
  test::TPrivateInstallation install;
};

TEST_F(ToolbarButtonTest, TheShorterSideChoosesTheSkinSet) {
  struct Case {
    // A shorter side up to 26 takes set 23, 27 to 29 takes set 27, and 30 or more takes set 30. So
    // 28x40 takes 27, and 40x31 takes 30.
    int w, h, set;
  } cases[] = {{19, 18, 23}, {23, 23, 23}, {27, 26, 23}, {28, 40, 27}, {40, 27, 27},
               {29, 100, 27}, {40, 31, 30}, {30, 30, 30}};
  for (const Case& c : cases) EXPECT_EQ(TToolbarButton::SkinSetFor(c.w, c.h), c.set) << c.w << "x" << c.h;
  // A set's number is also the width of its four skins in pixels.
  for (int set : {23, 27, 30})
    for (int i = 0; i < 4; ++i) {
      const QPixmap& skin = TToolbarButton::Skin(set, i);
      ASSERT_FALSE(skin.isNull()) << set << " " << i;
      EXPECT_EQ(skin.width(), set);
      EXPECT_TRUE(skin.hasAlphaChannel());
    }
}

TEST_F(ToolbarButtonTest, EachStatePaintsItsSkin) {
  // (down, checkable, hot) -> the skin painted, -1 for none (flat, up).
  struct Case {
    bool down, group, hot;
    int skin;
  } cases[] = {{false, false, false, -1},
               {false, false, true, TToolbarButton::kSkinHot},
               {true, false, false, TToolbarButton::kSkinPressed},
               {true, true, false, TToolbarButton::kSkinChecked},
               {true, true, true, TToolbarButton::kSkinCheckedHot}};
  for (const Case& c : cases) {
    QWidget parent;
    parent.resize(60, 60);
    TToolbarButton b(&parent);
    b.resize(30, 30);
    // A group index other than 0 makes the button checkable. It has to be set before setChecked,
    // which Qt ignores on a button that is not checkable.
    b.SetGroupIndex(c.group ? 1 : 0);
    if (c.group) b.setChecked(c.down);
    else b.setDown(c.down);
    if (c.hot) {
      // The enter event is sent by hand, so the hot state does not depend on where a real pointer
      // is.
      QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
      QApplication::sendEvent(&b, &e);
    }
    const QImage img = Grab(b);
    const QColor under = parent.palette().window().color();
    if (c.skin < 0) {
      // A flat button that is up paints no skin, so the parent's colour shows at its centre.
      EXPECT_EQ(img.pixelColor(15, 15), under);
      continue;
    }
    // At 30x30 the skin of set 30 is painted unscaled, so the same point can be read from both
    // images.
    const QImage skin = Flattened(TToolbarButton::Skin(30, c.skin), under);
    for (QPoint pt : {QPoint(0, 0), QPoint(1, 1), QPoint(15, 15), QPoint(29, 20)})
      EXPECT_EQ(img.pixel(pt), skin.pixel(pt)) << c.skin << " at " << pt.x() << "," << pt.y();
  }
}

TEST_F(ToolbarButtonTest, SmallButtonsStretchTheSkinTallOnesRepeatItsMiddleBand) {
  TToolbarButton small;
  // The shorter side is 18, so the 23 pixel skin is shrunk to 19x18.
  small.resize(19, 18);
  small.setDown(true);
  const QImage s = Grab(small);
  const QImage skin23 = Flattened(TToolbarButton::Skin(23, 1), small.palette().window().color());
  // Stretched: the frame lies on the button's edges and the fill inside.
  EXPECT_EQ(s.pixel(0, 9), skin23.pixel(0, 11));
  // Last column against last column, 18 of 19 and 22 of 23. Row 9 of 18 falls on row 11 of 23,
  // about the middle of both.
  EXPECT_EQ(s.pixel(18, 9), skin23.pixel(22, 11));

  QWidget parent;
  TToolbarButton tall(&parent);
  tall.resize(23, 70);
  tall.setDown(true);
  const QImage t = Grab(tall);
  const QImage skin = Flattened(TToolbarButton::Skin(23, 1), parent.palette().window().color());
  // The top and bottom 6 rows are copied unscaled: rows 64 to 69 of the button match rows 17 to 22
  // of the skin.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 23; ++x) {
      ASSERT_EQ(t.pixel(x, y), skin.pixel(x, y)) << "top edge " << x << "," << y;
      ASSERT_EQ(t.pixel(x, 70 - 6 + y), skin.pixel(x, 23 - 6 + y)) << "bottom edge " << x << "," << y;
    }
  // Between them only rows of the skin's middle band.
  for (int y = 6; y < 64; ++y) {
    bool found = false;
    for (int sy = 6; sy < 17 && !found; ++sy) {
      bool same = true;
      for (int x = 0; x < 23 && same; ++x) same = t.pixel(x, y) == skin.pixel(x, sy);
      found = same;
    }
    EXPECT_TRUE(found) << "row " << y;
  }
  Save(t, "toolbar-button-tall");

  TToolbarButton wide(&parent);
  // The shorter side is now the height, 27, which picks set 27. The outer columns 0 and 79 must be
  // the skin's own edges 0 and 26, and column 40 must show the fill from inside.
  wide.resize(80, 27);
  wide.setDown(true);
  const QImage w = Grab(wide);
  const QImage skin27 = Flattened(TToolbarButton::Skin(27, 1), parent.palette().window().color());
  for (int y = 0; y < 27; ++y) {
    EXPECT_EQ(w.pixel(0, y), skin27.pixel(0, y));
    EXPECT_EQ(w.pixel(79, y), skin27.pixel(26, y));
    EXPECT_EQ(w.pixel(40, y), skin27.pixel(10, y));
  }
}

TEST_F(ToolbarButtonTest, VerticalCaptionsPutOneCharacterOnEachLine) {
  EXPECT_EQ(TToolbarButton::CaptionText("A", true), "A");
  // Line breaks go between characters only: three characters take two breaks, and one character
  // takes none.
  EXPECT_EQ(TToolbarButton::CaptionText("Bar", true), "B\na\nr");
  EXPECT_EQ(TToolbarButton::CaptionText("Bar", false), "Bar");
  EXPECT_EQ(TToolbarButton::CaptionText("", true), "");

  QWidget parent;
  TToolbarButton b(&parent);
  b.resize(23, 90);
  b.setText("Expand");
  b.SetVerticaltext(true);
  const QImage img = Grab(b);
  // The text runs down the middle: ink in the top and bottom thirds.
  auto inkInRows = [&](int y0, int y1) {
    // Column 2 lies left of the columns searched, 6 to 16, and serves as the background colour.
    const QRgb bg = img.pixel(2, y0);
    for (int y = y0; y < y1; ++y)
      for (int x = 6; x < 17; ++x)
        if (img.pixel(x, y) != bg) return true;
    return false;
  };
  // The button is 90 high, so a caption on one centred line would sit near row 45 and leave both
  // bands empty.
  EXPECT_TRUE(inkInRows(8, 30));
  EXPECT_TRUE(inkInRows(60, 82));
  Save(img, "toolbar-button-vertical");
}

TEST_F(ToolbarButtonTest, Screenshots) {
  QWidget strip;
  // Each cell is the largest button, 30, plus a gap of 4. Four columns and three rows with a
  // closing gap make 140 by 106.
  strip.resize(4 * 34 + 4, 3 * 34 + 4);
  int row = 0;
  for (int size : {23, 27, 30}) {
    for (int state = 0; state < 4; ++state) {
      auto* b = new TToolbarButton(&strip);
      b->setGeometry(4 + state * 34, 4 + row * 34, size, size);
      b->SetGroupIndex(state >= 2 ? 1 : 0);
      b->SetGlyph(TToolbarButton::LoadResourceBitmap("JumpInsert"));
      if (state >= 2) b->setChecked(true);
      if (state == 1) b->setDown(true);
      // The columns show hot, pressed, checked, and checked and hot, in that order.
      if (state == 0 || state == 3) {
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(b, &e);
      }
    }
    ++row;
  }
  const QImage img = strip.grab().toImage();
  EXPECT_FALSE(img.isNull());
  Save(img, "toolbar-buttons");
}

}  // namespace
}  // namespace quor
