/*
 * Builds a small modal dialog of fixed size entirely in its constructor: a picture drawn in code
 * on the left, a column of text labels beside it, a bevel line and an OK button below. There is no
 * layout manager, so the positions are pixel values that have to agree with each other. The child
 * widgets belong to the dialog and are deleted with it.
 */
#include "shell/AboutBox.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>

#include "base/LangTable.h"

#ifndef QUOR_VERSION
// Used only when the build does not define a version itself.
#define QUOR_VERSION "6.0"
#endif

namespace quor {

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 221;
// Just below the licence text, which starts at 74 and is 48 high, so ends at 122.
constexpr int kBevelTop = 125;
constexpr int kOkTop = 144;

// The program's picture: a stave with a treble-like curl and a note.
QPixmap ProductPicture() {
  QPixmap picture(96, 96);
  picture.fill(QColor(0x1f, 0x3a, 0x5f));
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0xe8, 0xe8, 0xf0), 2));
  for (int i = 0; i < 5; ++i) p.drawLine(8, 30 + i * 9, 88, 30 + i * 9);
  QPainterPath curl;
  curl.moveTo(30, 84);
  curl.cubicTo(14, 70, 44, 40, 30, 18);
  curl.cubicTo(20, 36, 48, 60, 26, 66);
  p.setPen(QPen(QColor(0xf0, 0xc0, 0x40), 3));
  p.drawPath(curl);
  p.setBrush(QColor(0xf0, 0xc0, 0x40));
  p.drawEllipse(QPointF(62, 57), 7, 5);
  p.drawLine(QPointF(68, 56), QPointF(68, 22));
  return picture;
}

// Adds one line of the text column. It starts at 120, clear of the picture that ends at 108, and
// is 420 - 130 = 290 wide, which leaves 10 pixels at the right edge.
QLabel* Label(QWidget* owner, const QString& text, int top, int height, bool bold = false) {
  auto* label = new QLabel(text, owner);
  label->setGeometry(120, top, kWidth - 130, height);
  label->setWordWrap(true);
  if (bold) {
    QFont f = label->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 2);
    label->setFont(f);
  }
  return label;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner) {
  setObjectName("AboutBox");
  setWindowTitle("Quorvelle");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  setFixedSize(kWidth, kHeight);

  auto* picture = new QLabel(this);
  picture->setPixmap(ProductPicture());
  picture->setGeometry(12, 12, 96, 96);
  Label(this, "Quorvelle", 10, 24, true);
  Label(this, QStringLiteral("Score editor and sequencer, version %1").arg(QUOR_VERSION), 36, 18);
  Label(this, QStringLiteral("Build of %1").arg(QStringLiteral(__DATE__)), 54, 18);
  QLabel* licences = Label(this,
                           "Fonts: Liberation (OFL 1.1), DejaVu (Bitstream Vera). Libraries: Qt 6 (LGPL 3), "
                           "JACK and ALSA (LGPL 2.1). General MIDI sounds: TimGM6mb (GPL 2).",
                           74, 48);
  QFont small = licences->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  licences->setFont(small);

  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(8, kBevelTop, kWidth - 16, 2);

  OkButton = new QPushButton(QString::fromStdString(LangText2(830)), this);
  OkButton->setObjectName("oKButton");
  OkButton->setDefault(true);
  OkButton->setGeometry((kWidth - 80) / 2, kOkTop, 80, 26);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);

  // Centres the box on the part of the primary screen that panels leave free; without a screen the
  // position is left to Qt.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kWidth / 2, kHeight / 2));
  }
}

}  // namespace quor
