// A flat tool button that paints its background from bitmap skins instead of
// the style's button look: one set of four skins (hot, pressed, checked,
// checked and hot) for each of three button sizes, chosen by the button's
// shorter side. Used by the jump list and the arrange window.
#pragma once
#include <QPixmap>
#include <QToolButton>

#include <cstdint>
#include <string_view>

namespace quor {

class TToolbarButton : public QToolButton {
  Q_OBJECT
  Q_PROPERTY(bool Verticaltext READ Verticaltext WRITE SetVerticaltext)
 public:
  // Indexes within a skin set.
  enum TSkin : int32_t { kSkinHot = 0, kSkinPressed = 1, kSkinChecked = 2, kSkinCheckedHot = 3 };

  // 23 x 23 pixels, flat.
  explicit TToolbarButton(QWidget* parent = nullptr);

  // The caption is drawn one character per line.
  bool Verticaltext() const { return verticalText_; }
  void SetVerticaltext(bool on);
  // Flat buttons show no skin in the up state unless the mouse is over them.
  bool Flat() const { return flat_; }
  void SetFlat(bool on);
  // A button of a group (index not 0) stays down once clicked (checkable).
  int32_t GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int32_t index);
  // The glyph picture; with two or more glyphs side by side, the left half
  // shows in the up state and the right half in the down state.
  void SetGlyph(const QPixmap& glyph, int32_t numGlyphs = 1);
  int32_t NumGlyphs() const { return numGlyphs_; }
  bool Hot() const { return hot_; }

  // The skin set a button of w x h uses: 23, 27 or 30.
  static int32_t SkinSetFor(int32_t w, int32_t h);
  // Skin i of the set (23, 27 or 30); loaded on first use and kept.
  static const QPixmap& Skin(int32_t set, int32_t index);
  // A picture of the program's bitmap folder ("<name>.png", else
  // "<name>.bmp"); null when neither is there.
  static QPixmap LoadResourceBitmap(std::string_view name);
  // The text drawn for a caption: with vertical text one character per
  // line (2n - 1 characters for n).
  static QString CaptionText(const QString& caption, bool vertical);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void PaintBackground(QPainter& p, int32_t index);

  bool verticalText_ = false;
  bool flat_ = true;
  bool hot_ = false;
  int32_t groupIndex_ = 0;
  int32_t numGlyphs_ = 1;
  QPixmap glyph_;
};

}  // namespace quor
