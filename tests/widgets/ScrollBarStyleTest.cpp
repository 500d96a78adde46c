// The scroll bars' style: bars look as the base style draws them, at every
// slider position and length, while the groove is drawn once per size and
// state (from a short one drawn out).
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QStyleFactory>

#include <memory>

#include "WidgetsTestSupport.h"
#include "widgets/ScrollBarStyle.h"

namespace quor {
namespace {

class ScrollBarStyle : public ::testing::Test {
 protected:
  ScrollBarStyle() { test::StartWidgetsTests(); }
  static QImage Shot(QScrollBar& bar) {
    QImage image(bar.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);  // what a groove would leave showing
    bar.render(&image);
    return image;
  }
};

TEST_F(ScrollBarStyle, BarsLookAsTheBaseStyleDrawsThemWithOneGroovePerSizeAndState) {
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  TScrollBarStyle ours(QStringLiteral("Fusion"));
  struct TCase {
    Qt::Orientation Orientation;
    QSize Size;
    int Maximum, Page;
    bool Enabled;
  };
  const TCase cases[] = {
      {Qt::Horizontal, {1200, 16}, 400000, 17000, true},  // a long song: the smallest slider
      {Qt::Horizontal, {640, 16}, 900, 600, true},
      {Qt::Vertical, {16, 500}, 230, 23, true},
      {Qt::Horizontal, {300, 16}, 100, 10, false},
      {Qt::Vertical, {16, 80}, 50, 20, true},  // short enough to be drawn whole
  };
  int64_t grooves = 0;
  for (const TCase& c : cases) {
    QScrollBar plain(c.Orientation), cached(c.Orientation);
    for (QScrollBar* bar : {&plain, &cached}) {
      bar->setStyle(bar == &plain ? fusion.get() : &ours);
      bar->resize(c.Size);
      bar->setRange(0, c.Maximum);
      bar->setPageStep(c.Page);
      bar->setEnabled(c.Enabled);
    }
    for (int value : {0, c.Maximum / 3, c.Maximum / 2 + 1, c.Maximum}) {
      SCOPED_TRACE(std::to_string(c.Size.width()) + "x" + std::to_string(c.Size.height()) + " at " +
                   std::to_string(value));
      plain.setValue(value);
      cached.setValue(value);
      EXPECT_EQ(Shot(cached), Shot(plain));
    }
    EXPECT_EQ(ours.GroovesDrawn(), ++grooves) << "one groove for the four positions";
  }
}

TEST_F(ScrollBarStyle, GoesOverFusionOnceAndLeavesOtherStylesAlone) {
  InstallScrollBarStyle();
  auto* installed = dynamic_cast<TScrollBarStyle*>(QApplication::style());
  ASSERT_NE(installed, nullptr);
  InstallScrollBarStyle();
  EXPECT_EQ(QApplication::style(), installed);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
  InstallScrollBarStyle();
  EXPECT_EQ(dynamic_cast<TScrollBarStyle*>(QApplication::style()), nullptr);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

}  // namespace
}  // namespace quor
