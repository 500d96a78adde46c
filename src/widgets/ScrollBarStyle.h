// The application's scroll bars with their groove drawn once per size and
// state. Fusion paints a scroll bar's groove (gradient and edge lines over
// its whole length) far more slowly than all else a scroll step repaints;
// the groove does not depend on the slider, so one picture of it serves
// every position.
#pragma once
#include <QProxyStyle>

class QStyleOptionSlider;

#include <cstdint>
#include <memory>

namespace quor {

class TScrollBarStyle : public QProxyStyle {
 public:
  // Over the style of that name (as QStyleFactory knows it).
  explicit TScrollBarStyle(const QString& baseKey);
  ~TScrollBarStyle() override;

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;

  // Grooves drawn by the base style since the start (tests).
  int64_t GroovesDrawn() const;

 private:
  void DrawGroove(const QStyleOptionSlider& bar, QPixmap& picture, const QWidget* widget) const;
  struct TCache;
  std::unique_ptr<TCache> cache_;
};

// Puts the scroll bars' style over the application's own where that is
// Fusion (whose groove is opaque and does not depend on the slider); other
// styles stay as they are. Needs the application object.
void InstallScrollBarStyle();

}  // namespace quor
