/*
 * Draws the small visual parts of the mixer: labels with a bitmap background, outlined shapes, and
 * the panels that group them. A label paints its bitmap and then its text, so its setters only
 * store a value and request a repaint. In the base panel, layout runs as a chain: a panel resize
 * sets the frame's geometry, the frame's resize event calls back into the panel, and that callback
 * places the inner frame and the instrument display over the frame.
 */
#include "windows/MixElems.h"

#include <QMouseEvent>
#include <QPainter>

#include "platform/Gdi.h"
#include "windows/MixerControls.h"

namespace quor::windows {

const QPixmap& MixNameLabelBmp() { return MixerImages().MixNameLabel; }

// Repeats the source along one axis only. Equal heights tile left to right; otherwise tiles run
// top to bottom, each stretched to the destination's width. The last tile is cropped, not
// squeezed: a 20 wide source over 34 pixels gives tiles of 20 and 14.
void TileBitmapRect(const QRect& dest, const QRect& source, QPainter& destCanvas, const QPixmap& sourceImage) {
  // An empty source would also make the loop step zero, so the loop would never end.
  if (dest.isEmpty() || source.isEmpty()) return;
  if (dest.height() == source.height()) {
    for (int x = dest.left(); x <= dest.right(); x += source.width()) {
      int w = std::min(source.width(), dest.right() + 1 - x);
      destCanvas.drawPixmap(QRect(x, dest.top(), w, dest.height()), sourceImage,
                            QRect(source.left(), source.top(), w, source.height()));
    }
  } else {
    for (int y = dest.top(); y <= dest.bottom(); y += source.height()) {
      int h = std::min(source.height(), dest.bottom() + 1 - y);
      destCanvas.drawPixmap(QRect(dest.left(), y, dest.width(), h), sourceImage,
                            QRect(source.left(), source.top(), source.width(), h));
    }
  }
}

// ---- labels ----

TMixerLabel::TMixerLabel(QWidget* parent) : QWidget(parent) {
  const QPixmap& image = MixNameLabelBmp();
  resize(66, image.isNull() ? 16 : image.height());
}

void TMixerLabel::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void TMixerLabel::SetAlignment(Qt::Alignment a) {
  alignment_ = a;
  update();
}

void TMixerLabel::SetWordWrap(bool on) {
  wordWrap_ = on;
  update();
}

void TMixerLabel::paintEvent(QPaintEvent*) {
  if (!parentWidget()) return;
  QPainter p(this);
  const QPixmap& image = MixNameLabelBmp();
  int w = image.width(), h = image.height(), W = width();
  if (!image.isNull()) {
    p.drawPixmap(QRect(0, 0, 16, h), image, QRect(0, 0, 16, h));
    // The 16 pixel end caps keep their size at any label width; only the middle is tiled. Below a
    // width of 32 the caps overlap, with the right one on top.
    p.drawPixmap(QRect(W - 16, 0, 16, h), image, QRect(w - 16, 0, 16, h));
    if (W > 32 && w > 32) TileBitmapRect(QRect(16, 0, W - 32, h), QRect(16, 0, w - 32, h), p, image);
  }
  QRect r = rect().adjusted(5, 0, -5, 0);
  int flags = static_cast<int>(alignment_ & Qt::AlignHorizontal_Mask) | Qt::TextExpandTabs;
  if (wordWrap_) flags |= Qt::TextWordWrap;
  QString text = QString::fromStdString(text_);
  p.setFont(font());
  if (alignment_ & (Qt::AlignVCenter | Qt::AlignBottom)) {
    // The flags carry no vertical alignment, so the text is measured in a very tall rectangle and
    // the drawing rectangle is shifted instead. With 16 pixels of height and 12 of text, 4 are
    // left: centring moves it down 2, bottom alignment 4. Taller text gives a negative shift,
    // upwards.
    QRect measured = p.boundingRect(QRect(r.left(), r.top(), r.width(), 100000), flags, text);
    int left = r.height() - measured.height();
    r.translate(0, alignment_ & Qt::AlignBottom ? left : left / 2);
  }
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(r, flags, text);
}

void namelabeltyp::SetPanel(TMixerPanel* panel) { ReparentToPanel(this, panel); }

std::unique_ptr<namelabeltyp> CreateTrackNameLabel(QWidget* parent, const std::string& text) {
  auto label = std::make_unique<namelabeltyp>(parent);
  label->resize(66, label->height());
  label->SetText(text);
  return label;
}

// Labels come without a parent, so the caller owns them through the pointer.
std::function<std::unique_ptr<quor::TMixerLabel>(const std::string&)> MixerLabelFactory() {
  return [](const std::string& caption) -> std::unique_ptr<quor::TMixerLabel> {
    return CreateTrackNameLabel(nullptr, caption);
  };
}

// ---- shapes and panels ----

TThisShape::TThisShape(QWidget* parent) : QWidget(parent) {}

void TThisShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Pen);
  if (ClearBrush)
    p.setBrush(Qt::NoBrush);
  else
    p.setBrush(Brush);
  // A rounded rectangle as the system draws one: corners a quarter of the
  // shorter side, inside the control.
  int r = std::min(width(), height()) / 4;
  // The pen's outline falls one pixel beyond the rectangle's right and bottom, hence the reduced
  // size.
  p.drawRoundedRect(QRect(0, 0, width() - 1, height() - 1), r, r);
}

void TThisShape::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (OnResize) OnResize(this);
}

TEffectdispTyp::TEffectdispTyp(QWidget* parent) : QLabel(parent) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, QColorOf(10048057));
  setPalette(pal);
  resize(width(), 13);
}

void TEffectdispTyp::mousePressEvent(QMouseEvent* e) {
  QLabel::mousePressEvent(e);
  if (e->button() == Qt::LeftButton && OnClick) OnClick(this);
}

TMixItemGroupPanel::TMixItemGroupPanel(QWidget* parent) : QWidget(parent) {}

TMixItemGroupPanel::~TMixItemGroupPanel() {
  // Mixer controls are detached because Qt would otherwise delete them along with the panel; after
  // this, their owner must free them. The list is copied since detaching a child changes the
  // panel's own list.
  const QObjectList children = this->children();
  for (QObject* child : children) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && dynamic_cast<quor::TMixerControl*>(widget)) widget->setParent(nullptr);
  }
}

void TMixItemGroupPanel::SetPanel(TMixerPanel* panel) { ReparentToPanel(this, panel); }

TBasePanelTyp::TBasePanelTyp(QWidget* parent) : TMixItemGroupPanel(parent) {
  frame = new TThisShape(this);
  frame->Pen = QColorOf(0xB99E7F);
  frame->Brush = QColorOf(0xDEE4E4);
  innerframe = new TThisShape(this);
  innerframe->Pen = Qt::white;
  innerframe->ClearBrush = true;
  frame->OnResize = [this](TThisShape* sender) { OnResizeProc(sender); };
  frame->setGeometry(0, 0, width(), 17);
}

void TBasePanelTyp::OnResizeProc(TThisShape*) {
  // For a panel of width W, the inner frame becomes W-2 by 15 and the display W-4 by 13.
  QRect r = frame->geometry();
  innerframe->setGeometry(r.adjusted(1, 1, -1, -1));
  innerframe->raise();
  if (InstDisp) {
    InstDisp->setGeometry(r.adjusted(2, 2, -2, -2));
    InstDisp->raise();
  }
}

void TBasePanelTyp::resizeEvent(QResizeEvent* e) {
  TMixItemGroupPanel::resizeEvent(e);
  // The frame is aligned to the panel's top.
  frame->setGeometry(0, 0, width(), 17);
}

}  // namespace quor::windows
