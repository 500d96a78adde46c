// Screenshots of the shared widgets for a person to look at: the cursors,
// the beat images, the value label, the number boxes, the multi-I/O notice
// and a rubber band over a page. Written to $QUOR_TEST_ARTIFACTS/widgets/
// when that is set; the images are checked for content either way.
#include <gtest/gtest.h>

#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "WidgetsTestSupport.h"
#include "support/FakePrompts.h"
#include "support/PrivateInstallation.h"
#include "widgets/MultiIoNotice.h"
#include "widgets/MyEdits.h"
#include "widgets/Resources.h"
#include "widgets/WindowUtils.h"
#include "widgets/XorOverlay.h"

namespace quor {
namespace {

class Screenshots : public ::testing::Test {
 protected:
  Screenshots() {
    test::StartWidgetsTests();
    StopWidgets();
    EXPECT_TRUE(StartWidgets().empty());
  }
  ~Screenshots() override { StopWidgets(); }

  // Keeps the image and checks that it shows more than one colour.
  void Keep(const QImage& image, const char* name) {
    ASSERT_FALSE(image.isNull()) << name;
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    bool varied = false;
    for (int y = 0; y < rgb.height() && !varied; ++y)
      for (int x = 0; x < rgb.width() && !varied; ++x) varied = rgb.pixel(x, y) != rgb.pixel(0, 0);
    EXPECT_TRUE(varied) << name << " is blank";
    const char* dir = std::getenv("QUOR_TEST_ARTIFACTS");
    if (!dir || !*dir) return;
    std::filesystem::path folder = std::filesystem::path(dir) / "widgets";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(image.save(QString::fromStdString((folder / name).string()))) << name;
  }

  test::TPrivateInstallation install;
  test::TFakePrompts prompts;
};

TEST_F(Screenshots, TheSeventeenCursorsOnOneSheet) {
  // Each cursor twice as large, on a light and a dark ground, its hot spot
  // marked in red, its name below.
  const int cell = 150, cols = 6, rows = (kProgramCursorCount + cols - 1) / cols;
  QImage sheet(cols * cell, rows * cell, QImage::Format_RGB32);
  sheet.fill(QColor(235, 235, 235));
  QPainter p(&sheet);
  for (int i = 1; i <= kProgramCursorCount; ++i) {
    const int x = ((i - 1) % cols) * cell, y = ((i - 1) / cols) * cell;
    QCursor c = ProgramCursor(i);
    p.fillRect(x + 5, y + 5, 64, 64, Qt::white);
    p.fillRect(x + 75, y + 5, 64, 64, QColor(60, 60, 60));
    p.drawPixmap(QRect(x + 5, y + 5, 64, 64), c.pixmap());
    p.drawPixmap(QRect(x + 75, y + 5, 64, 64), c.pixmap());
    p.fillRect(x + 5 + 2 * c.hotSpot().x(), y + 5 + 2 * c.hotSpot().y(), 2, 2, Qt::red);
    p.setPen(Qt::black);
    p.drawText(QRect(x, y + 75, cell, 20), Qt::AlignCenter,
               QString::number(i) + " " + QString::fromLatin1(ProgramCursorName(i).data()));
  }
  p.end();
  Keep(sheet, "cursors.png");
}

TEST_F(Screenshots, TheBeatImages) {
  QImage strip(4 * 40, 40, QImage::Format_RGB32);
  strip.fill(QColor(239, 239, 239));
  QPainter p(&strip);
  const QPixmap* images[] = {&BeatDotNormalBmp(), &BeatDotHighLightBmp(), &SubdivNormalBmp(), &SubdivHighLightBmp()};
  for (int i = 0; i < 4; ++i) {
    const QPixmap& m = *images[i];
    p.drawPixmap(i * 40 + (40 - m.width()) / 2, (40 - m.height()) / 2, m);
  }
  p.end();
  Keep(strip, "beat-images.png");
}

TEST_F(Screenshots, TheValueLabelOfADrag) {
  QWidget form;
  form.resize(320, 140);
  QWidget strip(&form);
  strip.setGeometry(20, 30, 280, 80);
  strip.setAutoFillBackground(true);
  strip.setPalette(QPalette(QColor(200, 215, 235)));
  CreateInfoWin(&strip, 120, 30, "Velocity 96");
  Keep(form.grab().toImage(), "info-window.png");
}

TEST_F(Screenshots, TheNumberBoxesNormalAndClamped) {
  QWidget form;
  auto* layout = new QFormLayout(&form);
  auto* normal = new TIntegerEdit;
  normal->setLolim(0);
  normal->setHilim(127);
  normal->setValue(64);
  auto* clamped = new TIntegerEdit;
  clamped->setLolim(0);
  clamped->setHilim(127);
  QTest::keyClicks(clamped, "200");
  QTest::keyClick(clamped, Qt::Key_Return);  // the commit
  auto* real = new TExtendedEdit;
  real->setValue(1.23456L);
  auto* realClamped = new TExtendedEdit;
  realClamped->setLolim(0.5L);
  realClamped->setHilim(4);
  realClamped->setValue(9.75L);
  layout->addRow("Velocity (0-127)", normal);
  layout->addRow("Typed 200, Enter", clamped);
  layout->addRow("Tempo factor", real);
  layout->addRow("9.75 in 0.5-4", realClamped);
  form.resize(320, form.sizeHint().height());
  EXPECT_EQ(clamped->text(), "127");
  EXPECT_EQ(realClamped->text(), "4");
  Keep(form.grab().toImage(), "number-boxes.png");
}

TEST_F(Screenshots, TheMultiIoNotice) {
  TVstMulitIOWarningForm form(nullptr);
  form.adjustSize();
  Keep(form.grab().toImage(), "multi-io-notice.png");
}

// A page with a few staves, painted once; feedback goes over it.
class StavePage : public QWidget {
 public:
  StavePage() { resize(794, 1123); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    for (int s = 0; s < 8; ++s)
      for (int l = 0; l < 5; ++l) p.drawLine(60, 120 + s * 120 + l * 8, 734, 120 + s * 120 + l * 8);
  }
};

TEST_F(Screenshots, ARubberBandOverAPage) {
  StavePage page;
  TXorOverlay overlay(&page);
  overlay.AddRect({150, 220, 520, 500});
  overlay.AddPainted(QRect(600, 236, 12, 12), [](QPainter& p, const QRect& r) { p.fillRect(r, Qt::white); });
  Keep(page.grab().toImage(), "xor-rubber-band.png");
}

}  // namespace
}  // namespace quor
