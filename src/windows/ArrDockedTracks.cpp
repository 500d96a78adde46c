// The arrange tracks beside the docked mixer: the mixer's rows take the
// tracks' heights, and the tracks then stand where the mixer's layout put
// its rows (group headers and buffer rows push the tracks apart).
#include <QPoint>

#include "engine/CrossOverGate.h"
#include "windows/ArrPageRuler.h"
#include "windows/Arrange.h"
#include "windows/MixerStrips.h"

namespace quor::windows {

namespace {

// The page's y in the mixer area's coordinates and back; the same without
// a mixer area.
int32_t ToMixer(const QWidget& page, const QWidget* mixerArea, int32_t y) {
  return mixerArea ? mixerArea->mapFromGlobal(page.mapToGlobal(QPoint(0, y))).y() : y;
}

int32_t FromMixer(const QWidget& page, const QWidget* mixerArea, int32_t y) {
  return mixerArea ? page.mapFromGlobal(mixerArea->mapToGlobal(QPoint(0, y))).y() : y;
}

}  // namespace

void TArrPage::CollectStripHeights(TChanPositions& positions, int32_t& firstTop, const QWidget* mixerArea) const {
  TChandisplay* top = TopmostTrack();
  TChandisplay* active = ActiveTrackDisplay();
  // The position display stands above the active track; above the first
  // track it adds to the top, above another to that track's row.
  const bool rulerLower = active && top && !top->ActiveFlag;
  const int32_t rulerTop = kToolbarHeight - (gate_ ? gate_->DisplayOffset : 0);
  const int32_t rulerHeight = ruler_ ? ruler_->height() : 0;
  firstTop = ToMixer(*this, mixerArea, rulerLower ? rulerTop : rulerTop + rulerHeight);
  for (int32_t i = 0; i < positions.Count(); ++i) {
    TChanPositionRec& r = positions.Item(i);
    r.ExpandedHeight = 0;
    if (r.PartKey < 0) {
      // An automation row is as tall as its label.
      const auto* label = dynamic_cast<const QWidget*>(static_cast<TMixerControl*>(r.Object));
      r.Height = label ? label->height() : 0;
      continue;
    }
    TChandisplay* track = FindTrackDisplay(r.PartKey);
    r.Height = track ? track->height() : 0;
    if (track && rulerLower && track == active) r.ExpandedHeight = rulerHeight;
  }
}

void TArrPage::ApplyStripHeights(const TChanPositions& positions, const QWidget* mixerArea) {
  auto& list = const_cast<TChanPositions&>(positions);
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TChanPositionRec& r = list.Item(i);
    if (r.PartKey < 0) continue;
    TChandisplay* track = FindTrackDisplay(r.PartKey);
    if (!track) continue;
    track->setGeometry(track->x(), FromMixer(*this, mixerArea, r.Layout[kRowTop]), track->width(),
                       std::max(r.Height, 1));
  }
  if (TChandisplay* active = ActiveTrackDisplay(); active && ruler_) {
    const int32_t want = active->y() - ruler_->height();
    if (ruler_->y() != want) ruler_->move(ruler_->x(), want);
  }
  UpdateVerticalScroll();
}

}  // namespace quor::windows
