// The scroll bars' groove, drawn once per size and state.
#include "widgets/ScrollBarStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyleOption>

#include <algorithm>
#include <vector>

namespace quor {

namespace {

// Everything the base style's groove depends on.
struct TGrooveKey {
  // In logical pixels; Ratio turns it into the size of the picture, so the same bar on screens of
  // different scaling has separate entries.
  QSize Size;
  int Orientation = 0;
  int State = 0;
  int Active = 0;
  int Direction = 0;
  // The palette's cache key, which changes when the palette is modified, so a new colour scheme
  // does not find old pictures.
  qint64 Palette = 0;
  qreal Ratio = 1;
  // Compares all fields, so one added here takes part in the lookup by itself.
  bool operator==(const TGrooveKey&) const = default;
};

// A handful of grooves: the bars of the open windows in their few states.
constexpr size_t kGrooves = 16;

}  // namespace

// Held through a pointer so that the const drawing methods can change it.
struct TScrollBarStyle::TCache {
  struct TEntry {
    TGrooveKey Key;
    QPixmap Picture;
  };
  std::vector<TEntry> Entries;  // most recently used last
  int64_t Drawn = 0;
};

TScrollBarStyle::TScrollBarStyle(const QString& baseKey) : QProxyStyle(baseKey), cache_(std::make_unique<TCache>()) {}

TScrollBarStyle::~TScrollBarStyle() = default;

int64_t TScrollBarStyle::GroovesDrawn() const { return cache_->Drawn; }

void TScrollBarStyle::DrawGroove(const QStyleOptionSlider& bar, QPixmap& picture, const QWidget* widget) const {
  // Along its length the groove is the same but for its two ends (where
  // the arrow buttons lie): drawn at a short length, its middle line is
  // drawn out to the full one.
  const bool horizontal = bar.orientation == Qt::Horizontal;
  // For a horizontal bar 800 long and 17 thick, end is 51 and shortLength 103. At a pixel ratio of
  // 1, columns 0 to 50 are copied as they are, column 51 is stretched over the 698 in between, and
  // columns 52 to 102 go to 749 onwards. The floor of 16 keeps the ends at least 48 long on thin
  // bars.
  const int length = horizontal ? bar.rect.width() : bar.rect.height();
  const int thickness = horizontal ? bar.rect.height() : bar.rect.width();
  const int end = 3 * std::max(thickness, 16);
  const int shortLength = std::min(length, 2 * end + 1);
  QStyleOptionSlider groove(bar);
  groove.rect = horizontal ? QRect(0, 0, shortLength, thickness) : QRect(0, 0, thickness, shortLength);
  groove.subControls = SC_ScrollBarGroove;
  // Nothing to stretch: the bar is no longer than two ends and the middle line.
  if (shortLength == length) {
    QPainter p(&picture);
    // Calls the base class by name; the virtual call would come back to this class's own
    // drawComplexControl.
    QProxyStyle::drawComplexControl(CC_ScrollBar, &groove, &p, widget);
    return;
  }
  const qreal ratio = picture.devicePixelRatio();
  QPixmap part((QSizeF(groove.rect.size()) * ratio).toSize());
  part.setDevicePixelRatio(ratio);
  part.fill(Qt::transparent);
  {
    // In a block of its own so that this painter has finished with the part before it is read
    // below.
    QPainter p(&part);
    QProxyStyle::drawComplexControl(CC_ScrollBar, &groove, &p, widget);
  }
  QPainter p(&picture);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  auto along = [&](int at, int size) {
    return horizontal ? QRect(at, 0, size, thickness) : QRect(0, at, thickness, size);
  };
  p.drawPixmap(along(0, end), part, along(0, end));
  // One line stretched, unsmoothed: each pixel of it copied along.
  p.drawPixmap(along(end, length - 2 * end), part, along(end, 1));
  p.drawPixmap(along(length - end, end), part, along(shortLength - end, end));
}

void TScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const {
  const auto* bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
  // Whatever has no groove to cache goes straight to the base style. An empty bar would give a
  // null picture, and without a device there is no pixel ratio to ask for.
  if (!bar || !(bar->subControls & SC_ScrollBarGroove) || bar->rect.isEmpty() || !painter->device()) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  const qreal ratio = painter->device()->devicePixelRatio();
  // The slider's position and range are left out, so a scroll step that changes nothing else finds
  // its picture again.
  const TGrooveKey key{bar->rect.size(), int(bar->orientation), int(bar->state), int(bar->activeSubControls),
                       int(bar->direction), bar->palette.cacheKey(), ratio};
  auto& entries = cache_->Entries;
  auto it = std::find_if(entries.begin(), entries.end(), [&](const TCache::TEntry& e) { return e.Key == key; });
  if (it == entries.end()) {
    TCache::TEntry e{key, QPixmap((QSizeF(bar->rect.size()) * ratio).toSize())};
    e.Picture.setDevicePixelRatio(ratio);
    e.Picture.fill(Qt::transparent);
    DrawGroove(*bar, e.Picture, widget);
    ++cache_->Drawn;
    // The front is the entry unused for longest; at 16 it makes room for the new one.
    if (entries.size() == kGrooves) entries.erase(entries.begin());
    entries.push_back(std::move(e));
  } else if (it + 1 != entries.end()) {
    // Moves the entry found to the end and keeps the order of the others: with B found, A B C D
    // becomes A C D B. Thus the picture wanted is at the back whether it was new, moved or there
    // already.
    std::rotate(it, it + 1, entries.end());
  }
  painter->drawPixmap(bar->rect.topLeft(), entries.back().Picture);
  QStyleOptionSlider rest(*bar);
  // The groove is down already; the base style draws the slider and buttons over it.
  rest.subControls &= ~SC_ScrollBarGroove;
  QProxyStyle::drawComplexControl(control, &rest, painter, widget);
}

void InstallScrollBarStyle() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // A second call finds the style in place and does not wrap it again.
  if (!app || dynamic_cast<TScrollBarStyle*>(QApplication::style())) return;
  const QString name = QApplication::style()->name();
  if (name.compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) return;
  // The new style makes its own base from the name rather than taking the current style object,
  // which setStyle may delete. The application owns the new one.
  QApplication::setStyle(new TScrollBarStyle(name));
}

}  // namespace quor
