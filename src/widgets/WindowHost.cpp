#include "widgets/WindowHost.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <algorithm>

#include "widgets/WindowUtils.h"

namespace quor {

namespace detail {
extern QScreen* (*MainScreenHook)();
extern const char* const kNormalGeometryProperty;
}  // namespace detail

TRect FitRectToWorkArea(const TRect& work, int32_t mainBottom, bool keepTop, const TRect& rect) {
  // Sizes in 64 bits: a stored rectangle may hold any corners.
  TRect r;
  r.Left = std::max(work.Left, rect.Left);
  r.Top = std::max(work.Top, rect.Top);
  r.Right = static_cast<int32_t>(std::min<int64_t>(work.Right, int64_t{r.Left} + (int64_t{rect.Right} - rect.Left)));
  r.Bottom = static_cast<int32_t>(std::min<int64_t>(work.Bottom, int64_t{r.Top} + (int64_t{rect.Bottom} - rect.Top)));
  if (!keepTop) r.Top = mainBottom;
  return r;
}

TRect AreaBelowMainWindow(const TRect& work, int32_t screenHeight, int32_t mainBottom) {
  const int32_t w = work.Right - work.Left, h = work.Bottom - work.Top;
  if (mainBottom < screenHeight / 3) return {0, mainBottom - 1, w, h};
  return {0, 0, w, h};
}

TRect IWindowHost::AreaBelowMainWindow() const {
  if (!MainWindow()) return WorkArea();
  return quor::AreaBelowMainWindow(WorkArea(), ScreenHeight(), MainWindowBottom());
}

// ---- TScreenWindowHost

QWidget* TScreenWindowHost::MainWindow() const { return mainWindow_.data(); }

void TScreenWindowHost::SetMainWindow(QWidget* window) { mainWindow_ = window; }

TRect TScreenWindowHost::WorkArea() const { return GetWorkArea(); }

int32_t TScreenWindowHost::ScreenHeight() const {
  QScreen* s = nullptr;
  if (mainWindow_) s = mainWindow_->screen();
  if (!s && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 0;
}

int32_t TScreenWindowHost::MainWindowBottom() const {
  if (!mainWindow_) return WorkArea().Top;
  QRect f = mainWindow_->frameGeometry();
  return f.top() + f.height();
}

namespace {

IWindowHost*& Installed() {
  static IWindowHost* host = nullptr;
  return host;
}

TScreenWindowHost& ScreenOnlyHost() {
  static TScreenWindowHost host;
  return host;
}

QScreen* MainWindowScreen() {
  QWidget* w = WindowHost().MainWindow();
  return w ? w->screen() : nullptr;
}

}  // namespace

IWindowHost& WindowHost() {
  if (!detail::MainScreenHook) detail::MainScreenHook = &MainWindowScreen;
  return Installed() ? *Installed() : ScreenOnlyHost();
}

void InstallWindowHost(IWindowHost* host) {
  detail::MainScreenHook = &MainWindowScreen;
  Installed() = host;
}

void MakeToolWindow(QWidget* window, QWidget* editor) {
  if (!window) return;
  const bool shown = window->isVisible();
  window->setParent(editor, (window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
  if (shown) window->show();
}

// ---- Maximised below the main window

namespace {

constexpr const char* kKeptMaximised = "quorKeptMaximised";
constexpr const char* kMaximiseKeeperName = "quorMaximiseKeeper";

class TMaximiseKeeper : public QObject {
 public:
  explicit TMaximiseKeeper(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
      if (window_->isMaximized()) {
        if (!window_->property(kKeptMaximised).toBool()) {
          // Our own geometry later replaces what Qt keeps as the normal one.
          window_->setProperty(detail::kNormalGeometryProperty, window_->normalGeometry());
        }
        window_->setProperty(kKeptMaximised, true);
        // After the platform has finished maximising.
        QTimer::singleShot(0, this, [this] { ApplyArea(); });
      } else if (!applying_ && !window_->isMinimized() && window_->property(kKeptMaximised).toBool()) {
        // Restored by the user: back to the normal place, which our own
        // geometry replaced in what the platform keeps. (A window manager
        // that drops the state while we move it refused: the window stays
        // maximised for us.)
        QRect normal = window_->property(detail::kNormalGeometryProperty).toRect();
        window_->setProperty(kKeptMaximised, false);
        window_->setProperty(detail::kNormalGeometryProperty, QVariant());
        if (normal.isValid()) window_->setGeometry(normal);
      }
    } else if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
      // Kept maximised by us while the platform shows it normal: moving or
      // sizing it away from the area makes it a normal window again.
      if (!applying_ && !window_->isMaximized() && window_->property(kKeptMaximised).toBool() &&
          target_.isValid() && window_->geometry() != target_) {
        window_->setProperty(kKeptMaximised, false);
        window_->setProperty(detail::kNormalGeometryProperty, QVariant());
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void ApplyArea() {
    if (!window_->property(kKeptMaximised).toBool()) return;
    TRect a = WindowHost().AreaBelowMainWindow();
    QRect frame = window_->frameGeometry(), client = window_->geometry();
    QRect target(a.Left, a.Top, a.Right - a.Left, a.Bottom - a.Top);
    // The frame goes to the area; the client area inside it.
    target.adjust(client.left() - frame.left(), client.top() - frame.top(), client.right() - frame.right(),
                  client.bottom() - frame.bottom());
    target_ = target;
    if (window_->geometry() == target) return;
    applying_ = true;
    window_->setGeometry(target);
    applying_ = false;
  }

  QWidget* window_;
  QRect target_;
  bool applying_ = false;
};

}  // namespace

void KeepMaximisedBelowMainWindow(QWidget* window) {
  // The keeper is found by its name: it has no meta-object of its own, so
  // a typed child search would take any child for it.
  if (!window || window->findChild<QObject*>(kMaximiseKeeperName, Qt::FindDirectChildrenOnly)) return;
  (new TMaximiseKeeper(window))->setObjectName(kMaximiseKeeperName);
  if (window->isMaximized()) window->setProperty(kKeptMaximised, true);
}

bool IsMaximised(const QWidget* window) {
  return window && (window->isMaximized() || window->property(kKeptMaximised).toBool());
}

}  // namespace quor
