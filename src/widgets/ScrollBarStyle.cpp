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
  QSize Size;
  int Orientation = 0;
  int State = 0;
  int Active = 0;
  int Direction = 0;
  qint64 Palette = 0;
  qreal Ratio = 1;
  bool operator==(const TGrooveKey&) const = default;
};

// A handful of grooves: the bars of the open windows in their few states.
constexpr size_t kGrooves = 16;

}  // namespace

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

void TScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const {
  const auto* bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
  if (!bar || !(bar->subControls & SC_ScrollBarGroove) || bar->rect.isEmpty() || !painter->device()) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  const qreal ratio = painter->device()->devicePixelRatio();
  const TGrooveKey key{bar->rect.size(), int(bar->orientation), int(bar->state), int(bar->activeSubControls),
                       int(bar->direction), bar->palette.cacheKey(), ratio};
  auto& entries = cache_->Entries;
  auto it = std::find_if(entries.begin(), entries.end(), [&](const TCache::TEntry& e) { return e.Key == key; });
  if (it == entries.end()) {
    TCache::TEntry e{key, QPixmap((QSizeF(bar->rect.size()) * ratio).toSize())};
    e.Picture.setDevicePixelRatio(ratio);
    e.Picture.fill(Qt::transparent);
    QStyleOptionSlider groove(*bar);
    groove.rect = QRect(QPoint(0, 0), bar->rect.size());
    groove.subControls = SC_ScrollBarGroove;
    {
      QPainter p(&e.Picture);
      QProxyStyle::drawComplexControl(control, &groove, &p, widget);
    }
    ++cache_->Drawn;
    if (entries.size() == kGrooves) entries.erase(entries.begin());
    entries.push_back(std::move(e));
  } else if (it + 1 != entries.end()) {
    std::rotate(it, it + 1, entries.end());
  }
  painter->drawPixmap(bar->rect.topLeft(), entries.back().Picture);
  QStyleOptionSlider rest(*bar);
  rest.subControls &= ~SC_ScrollBarGroove;
  QProxyStyle::drawComplexControl(control, &rest, painter, widget);
}

void InstallScrollBarStyle() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || dynamic_cast<TScrollBarStyle*>(QApplication::style())) return;
  const QString name = QApplication::style()->name();
  if (name.compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) return;
  QApplication::setStyle(new TScrollBarStyle(name));
}

}  // namespace quor
