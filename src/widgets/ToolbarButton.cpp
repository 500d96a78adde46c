/*
 * Paints a tool button in three layers: a background skin, the glyph, then the caption. The
 * setters and the enter and leave events store state and ask for a repaint, and paintEvent works
 * out the look from that state together with Qt's own down, checked and enabled flags. The skin
 * comes from a cache shared by the buttons, picked by the shorter side, and PaintBackground fits
 * it to the actual size by shrinking it or repeating its middle.
 */
#include "widgets/ToolbarButton.h"

#include <QPainter>
#include <QPaintEvent>

#include <array>
#include <string>

#include "widgets/Resources.h"

namespace quor {

namespace {

constexpr std::array<int32_t, 3> kSets = {23, 27, 30};
// In the order of TSkin, whose values index this array. Skin appends the set's number, so the hot
// skin of set 23 is "tbButtonHot23".
constexpr std::array<const char*, 4> kSkinNames = {"tbButtonHot", "tbButtonPressed", "tbButtonChecked",
                                                   "tbButtonCheckedHot"};

// Shared by every button for the program's lifetime. Pixmaps need the
// application, so each is loaded on first use (again while it is missing).
std::array<std::array<QPixmap, 4>, 3>& Skins() {
  static std::array<std::array<QPixmap, 4>, 3> skins;
  return skins;
}

}  // namespace

TToolbarButton::TToolbarButton(QWidget* parent) : QToolButton(parent) {
  resize(23, 23);
  setAutoRaise(true);
  setAttribute(Qt::WA_Hover);
}

void TToolbarButton::SetVerticaltext(bool on) {
  verticalText_ = on;
  update();
}

void TToolbarButton::SetFlat(bool on) {
  flat_ = on;
  setAutoRaise(on);
  update();
}

void TToolbarButton::SetGroupIndex(int32_t index) {
  groupIndex_ = index;
  setCheckable(index != 0);
  update();
}

void TToolbarButton::SetGlyph(const QPixmap& glyph, int32_t numGlyphs) {
  glyph_ = glyph;
  // A count of zero or less is taken as a single glyph.
  numGlyphs_ = std::max(numGlyphs, 1);
  update();
}

int32_t TToolbarButton::SkinSetFor(int32_t w, int32_t h) {
  // A 40 x 28 button has 28 as its shorter side and gets set 27. Sides below 23 also get set 23,
  // whose skin is then shrunk if it is larger than the button.
  const int32_t s = h < w ? h : w;
  if (s > 29) return 30;
  if (s > 26) return 27;
  return 23;
}

const QPixmap& TToolbarButton::Skin(int32_t set, int32_t index) {
  static const QPixmap none;
  // 3 marks a set that does not exist and leads to the null pixmap, before any cache slot is
  // touched.
  const size_t s = set == 30 ? 2 : set == 27 ? 1 : set == 23 ? 0 : 3;
  if (s > 2 || index < 0 || index > 3) return none;
  QPixmap& skin = Skins()[s][static_cast<size_t>(index)];
  if (skin.isNull())
    skin = LoadResourceBitmap(std::string(kSkinNames[static_cast<size_t>(index)]) + std::to_string(set));
  return skin;
}

QPixmap TToolbarButton::LoadResourceBitmap(std::string_view name) {
  QPixmap pixmap = LoadProgramBitmap(std::string(name) + ".png");
  if (pixmap.isNull()) pixmap = LoadProgramBitmap(std::string(name) + ".bmp");
  return pixmap;
}

QString TToolbarButton::CaptionText(const QString& caption, bool vertical) {
  if (!vertical) return caption;
  QString text;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (i > 0) text += QLatin1Char('\n');
    text += caption[i];
  }
  return text;
}

void TToolbarButton::enterEvent(QEnterEvent* event) {
  // Kept apart from the enabled state: paintEvent combines the two, so a button enabled under the
  // mouse turns hot without a new enter event.
  hot_ = true;
  update();
  QToolButton::enterEvent(event);
}

void TToolbarButton::leaveEvent(QEvent* event) {
  hot_ = false;
  update();
  QToolButton::leaveEvent(event);
}

void TToolbarButton::PaintBackground(QPainter& p, int32_t index) {
  const QPixmap& skin = Skin(SkinSetFor(width(), height()), index);
  if (skin.isNull()) return;
  const int32_t w = width(), h = height();
  const int32_t sw = skin.width(), sh = skin.height();
  // A skin too large in either direction is scaled to the whole button, its edges included.
  if (sh > h || sw > w) {
    p.drawPixmap(QRect(0, 0, w, h), skin);
    return;
  }
  p.drawPixmap(0, 0, skin);
  if (sh < h) {
    // The middle band repeated downwards, each copy overlapping the last by
    // one pixel; then the bottom edge flush with the bottom.
    const int32_t band = sh - 12;
    // The copies advance by band - 1, so a band of one pixel or less would not move on.
    if (band > 1) {
      p.save();
      // The clip spares the 6-pixel edges when the last copy runs over. With a skin 23 high on a
      // button 40 high the band is 11, the clip covers rows 6 to 33, and copies start at 6, 16 and
      // 26; the last would reach row 36.
      p.setClipRect(0, 6, w, h - 12);
      for (int32_t k = 0, y = 6; k < h / band && y < h - 6; ++k, y += band - 1)
        p.drawPixmap(QRect(0, y, sw, band), skin, QRect(0, 6, sw, band));
      p.restore();
    }
    p.drawPixmap(QRect(0, h - 6, sw, 6), skin, QRect(0, sh - 6, sw, 6));
    p.drawPixmap(QRect(0, 0, sw, 6), skin, QRect(0, 0, sw, 6));
  } else if (sw < w) {
    // The same sideways, reached when the skin is exactly as high as the button.
    const int32_t band = sw - 12;
    if (band > 1) {
      p.save();
      p.setClipRect(6, 0, w - 12, h);
      for (int32_t k = 0, x = 6; k < w / band && x < w - 6; ++k, x += band - 1)
        p.drawPixmap(QRect(x, 0, band, sh), skin, QRect(6, 0, band, sh));
      p.restore();
    }
    p.drawPixmap(QRect(w - 6, 0, 6, sh), skin, QRect(sw - 6, 0, 6, sh));
    p.drawPixmap(QRect(0, 0, 6, sh), skin, QRect(0, 0, 6, sh));
  }
}

void TToolbarButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool down = isDown() || isChecked();
  const bool over = hot_ && isEnabled();
  // With several glyphs the picture itself shows the down state, so the background changes only
  // with the mouse.
  if (numGlyphs_ >= 2) {
    if (over) PaintBackground(p, kSkinHot);
  } else if (!down) {
    // A raised button that is not flat wears the hot skin all the time. A flat one at rest takes
    // the parent's window colour and so blends in with it.
    if (over || !flat_) PaintBackground(p, kSkinHot);
    else p.fillRect(rect(), parentWidget() ? parentWidget()->palette().window() : palette().window());
  } else if (groupIndex_ == 0 || !isCheckable()) {
    PaintBackground(p, kSkinPressed);
  } else {
    // Covers a group button held down by the mouse as well as one that is checked.
    PaintBackground(p, over ? kSkinCheckedHot : kSkinChecked);
  }
  if (!glyph_.isNull()) {
    QPixmap part = glyph_;
    if (numGlyphs_ >= 2) {
      // The width of one glyph: a picture 64 wide with 4 glyphs gives 16, and the first or second
      // of them is shown.
      const int32_t half = glyph_.width() / numGlyphs_;
      part = glyph_.copy(down ? half : 0, 0, half, glyph_.height());
    }
    // Back to logical pixels, the unit of width() and height(), so that high-resolution glyphs are
    // centred too.
    const int32_t gw = static_cast<int32_t>(part.width() / part.devicePixelRatio());
    const int32_t gh = static_cast<int32_t>(part.height() / part.devicePixelRatio());
    // The added 1 puts an odd spare pixel before the glyph: 16 in a width of 23 leaves 4 on the
    // left and 3 on the right.
    p.drawPixmap((width() - gw + 1) / 2, (height() - gh + 1) / 2, part);
  }
  if (!text().isEmpty()) {
    p.setFont(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    // Centred in the whole button, not beside the glyph, so with both set the caption lies over
    // the picture.
    p.drawText(rect(), Qt::AlignCenter, CaptionText(text(), verticalText_));
  }
}

}  // namespace quor
