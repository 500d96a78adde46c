// The arrange desktop.
#include "windows/ArrangeDesk.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/LangTable.h"
#include "platform/AppMessages.h"
#include "platform/GdiFonts.h"
#include "windows/MixerControls.h"
#include "windows/MixerStrips.h"
#include "widgets/WindowHost.h"

// Floating-point faults need no masking here: on Linux the traps are off
// unless a program turns them on, and this one never does, so arithmetic
// gone wrong gives infinities and NaNs rather than signals.

namespace quor::windows {

// Builds the window as a splitter with the mixer dock panel on the left and the track dock on the
// right. The panel starts as the narrow strip because no mixer is docked yet. SetMixerWindow,
// MixerDockPanelDockDrop and SetArrangePage fill the two panes later.
TArrangeDeskTop::TArrangeDeskTop(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("ArrangeDeskTop"));
  setWindowTitle(QString::fromStdString(LangText2(36)));
  QFont f = font();
  f.setFamily(QString::fromStdString(SubstituteFace(LangText2(37))));
  setFont(f);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("Splitter1"));
  // Dragging the handle cannot fold either pane away, so the panel stays at least kUndockedWidth
  // wide.
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(3);
  layout->addWidget(splitter_);
  dockPanel_ = new QWidget(splitter_);
  dockPanel_->setObjectName(QStringLiteral("MixerDockPanel"));
  dockPanel_->setMinimumWidth(kUndockedWidth);
  auto* dockLayout = new QVBoxLayout(dockPanel_);
  dockLayout->setContentsMargins(0, 0, 0, 0);
  trackDock_ = new QWidget(splitter_);
  trackDock_->setObjectName(QStringLiteral("ArrangeTrackDock"));
  // The page is placed by hand and not by a layout, so eventFilter has to see the resizes of
  // trackDock_.
  trackDock_->installEventFilter(this);
  splitter_->addWidget(dockPanel_);
  splitter_->addWidget(trackDock_);
  // Extra width goes to pane 1, the track dock, when the window grows.
  splitter_->setStretchFactor(1, 1);

  const QScreen* screen = QGuiApplication::primaryScreen();
  const int32_t sw = screen ? screen->geometry().width() : 1024;
  const TRect area = WindowHost().AreaBelowMainWindow();
  const int32_t top = WindowHost().MainWindowBottom();
  const int32_t height = std::max(area.Bottom - top, 200);
  // Its frame opens below the main window's.
  MarkBelowMainWindow(this);
  // The frame takes the middle four sixths of the screen: a width of 1920 gives x 320 and width
  // 1280.
  SetFrameRect(this, QRect(static_cast<int>(std::nearbyint(sw / 6.0)), top, static_cast<int>(std::nearbyint(sw * 4 / 6.0)),
                           height));
  SetPanelWidth(kUndockedWidth);
  KeepMaximisedBelowMainWindow(this);
}

TArrangeDeskTop::~TArrangeDeskTop() {
  // A docked mixer is not ours: it leaves before the panel goes.
  if (mixer_ && mixer_->parentWidget() == dockPanel_) {
    mixer_->hide();
    mixer_->setParent(nullptr);
  }
}

// Gives the dock panel the asked width, at least kUndockedWidth, and the track dock what remains
// beside the handle. With a splitter of 1000 and a width of 112 the sizes are 112 and 885.
void TArrangeDeskTop::SetPanelWidth(int32_t width) {
  width = std::max(width, kUndockedWidth);
  const int32_t total = std::max(splitter_->width(), width + 1);
  splitter_->setSizes({width, total - width - splitter_->handleWidth()});
  // MixerDockWidth and MixerDockPanelUnDock read the panel's own width, so it is set here directly
  // too.
  dockPanel_->resize(width, dockPanel_->height());
}

void TArrangeDeskTop::SetMixerWindow(QWidget* mixer) { mixer_ = mixer; }

bool TArrangeDeskTop::MixerDockPanelGetSiteInfo(const QWidget* window) const {
  return window && mixer_ && window == mixer_.data();
}

bool TArrangeDeskTop::MixerDockPanelDockDrop(QWidget* window) {
  if (!MixerDockPanelGetSiteInfo(window)) return false;
  if (docked_) return true;
  // Read while docked_ is still false: afterwards MixerDockWidth would answer with the width of
  // the narrow strip.
  const int32_t width = MixerDockWidth();
  window->setParent(dockPanel_, Qt::Widget);
  dockPanel_->layout()->addWidget(window);
  window->show();
  docked_ = true;
  SetPanelWidth(width);
  // Called last, so a listener that asks back finds the mixer docked and the panel at its new
  // width.
  if (MixerDockChanged) MixerDockChanged(true);
  return true;
}

// Keeps the panel's width before it shrinks, for the next docking. The mixer may have been
// destroyed while docked; then mixer_ is null and the panel state is still reset.
void TArrangeDeskTop::MixerDockPanelUnDock() {
  if (!docked_) return;
  rememberedDockWidth_ = dockPanel_->width();
  if (mixer_) {
    dockPanel_->layout()->removeWidget(mixer_);
    // The screen position is taken before the parent changes, so that the floating window opens
    // where the docked mixer stood.
    const QPoint at = mixer_->mapToGlobal(QPoint(0, 0));
    mixer_->setParent(nullptr, Qt::Window);
    mixer_->move(at);
    // Changing the parent hides a widget, so it must be shown again.
    mixer_->show();
  }
  docked_ = false;
  SetPanelWidth(kUndockedWidth);
  if (MixerDockChanged) MixerDockChanged(false);
}

// Null merely forgets the page. A new page takes the dock's present size at once and follows it
// through eventFilter.
void TArrangeDeskTop::SetArrangePage(QWidget* page) {
  page_ = page;
  if (!page) return;
  page->setParent(trackDock_);
  page->setGeometry(trackDock_->rect());
  page->show();
}

int32_t TArrangeDeskTop::MixerDockWidth() const {
  if (docked_) return dockPanel_->width();
  return rememberedDockWidth_ > 0 ? rememberedDockWidth_ : DefaultDockWidth();
}

// Widths under the strip's are ignored, so a stored 0 leaves the default in force. While undocked
// the value waits for the next docking.
void TArrangeDeskTop::SetMixerDockWidth(int32_t width) {
  if (width < kUndockedWidth) return;
  if (docked_)
    SetPanelWidth(width);
  else
    rememberedDockWidth_ = width;
}

int32_t TArrangeDeskTop::DefaultDockWidth() {
  return std::max(kFirstDockWidth, MixerImages().VerticChan.width() + 2 + kBufferColumnWidth);
}

// Closing hides the window and posts a notice to the main window.
void TArrangeDeskTop::closeEvent(QCloseEvent* event) {
  event->accept();
  hide();
  PostAppMessage(TAppTarget::MainWindow, kMsgMainNotify, kNotifyArrangeClosed, 0);
}

// The event is passed on after the page is fitted, so the dock still handles its own resize.
bool TArrangeDeskTop::eventFilter(QObject* watched, QEvent* event) {
  if (watched == trackDock_ && event->type() == QEvent::Resize && page_) page_->setGeometry(trackDock_->rect());
  return QWidget::eventFilter(watched, event);
}

}  // namespace quor::windows
