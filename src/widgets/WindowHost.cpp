#include "widgets/WindowHost.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <optional>

#include "platform/WindowFrames.h"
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

TRect TScreenWindowHost::WorkArea() const { return GetWorkArea(); }

int32_t TScreenWindowHost::ScreenHeight() const {
  QScreen* s = nullptr;
  if (mainWindow_) s = mainWindow_->screen();
  if (!s && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 0;
}

int32_t TScreenWindowHost::MainWindowBottom() const {
  if (!mainWindow_) return WorkArea().Top;
  const QRect f = FrameRectOf(mainWindow_);
  return f.top() + f.height();
}

namespace {

constexpr const char* kBelowMainWindow = "quorBelowMainWindow";
// Found by its name: it has no meta-object of its own.
constexpr const char* kFrameWatchName = "quorFrameWatch";

QRect WorkRect() {
  const TRect a = WindowHost().WorkArea();
  return QRect(a.Left, a.Top, std::max(a.Right - a.Left, 0), std::max(a.Bottom - a.Top, 0));
}

// The window's own frame when it is known: as the window manager states
// it (asked for with ask), else as Qt finds it around a mapped window.
std::optional<QMargins> OwnFrame(const QWidget* w, bool ask) {
  const QWindow* handle = w->windowHandle();
  if (!handle) return std::nullopt;
  if (std::optional<QMargins> m = WindowFrameMargins(handle, ask)) return m;
  if (handle->isExposed() && !handle->frameMargins().isNull()) return handle->frameMargins();
  return std::nullopt;
}

// The windows a window manager frames: not menus, tool tips and the like
// (they place themselves), nor those that bypass it.
bool IsFramedKind(const QWidget* w) {
  if (!w->isWindow() || w->testAttribute(Qt::WA_DontShowOnScreen) ||
      (w->windowFlags() & (Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint)))
    return false;
  switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
    case Qt::Tool:
      return true;
    default:
      return false;
  }
}

enum class TFit { None, Main, BelowMain, Inside };

TFit FitOf(const QWidget* w) {
  if (!IsFramedKind(w) || IsMaximised(w) || w->isFullScreen() || w->isMinimized()) return TFit::None;
  if (w == WindowHost().MainWindow()) return TFit::Main;
  if (w->property(kBelowMainWindow).toBool()) return TFit::BelowMain;
  // A window nobody placed is placed by the window manager; a dialog Qt
  // centred over its parent.
  if (!w->testAttribute(Qt::WA_Moved) && !qobject_cast<const QDialog*>(w)) return TFit::None;
  return TFit::Inside;
}

// Moves the window's frame where its kind goes: the main window and the
// windows below it inside the work area (cut to it), those below it below
// its frame, dialogs and tool windows inside the work area. True when it
// moved the window.
bool PlaceByFrame(QWidget* w) {
  const TFit fit = FitOf(w);
  if (fit == TFit::None) return false;
  QRect work = WorkRect();
  if (work.isEmpty()) return false;
  if (fit == TFit::BelowMain) work.setTop(std::clamp(WindowHost().MainWindowBottom(), work.top(), work.bottom()));
  const QRect frame = FrameRectOf(w);
  QRect placed = FitFrameInto(work, frame);
  if (fit != TFit::Inside) placed = placed.intersected(work);
  if (placed == frame || placed.isEmpty()) return false;
  SetFrameRect(w, placed);
  return true;
}

// The main window's frame is where the windows below it start.
bool PlaceWithDependents(QWidget* w) {
  const bool moved = PlaceByFrame(w);
  if (w == WindowHost().MainWindow()) PlaceMarkedWindowsBelowMainWindow();
  return moved;
}

// Through a window's show, from before it maps until its frame is known
// and it stands where it goes: places it again whenever the window
// manager's frame or placement changes it meanwhile (a manager that frames
// a window only as it maps it, one that puts it elsewhere).
class TFrameWatch : public QObject {
 public:
  explicit TFrameWatch(QWidget* window) : QObject(window), window_(window) { setObjectName(kFrameWatchName); }

  void Start() {
    Stop();
    corrections_ = 0;
    window_->installEventFilter(this);
    handle_ = window_->windowHandle();
    if (handle_) handle_->installEventFilter(this);
    watching_ = true;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Expose:
      case QEvent::Move:
      case QEvent::Resize:
        Queue();
        break;
      case QEvent::Hide:
        if (watched == window_) Stop();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // A manager that keeps moving the window its own way wins after these.
  static constexpr int kMaxCorrections = 4;

  void Stop() {
    if (!watching_) return;
    watching_ = false;
    window_->removeEventFilter(this);
    if (handle_) handle_->removeEventFilter(this);
    handle_ = nullptr;
  }
  // Once the event is handled: Qt then holds the new geometry.
  void Queue() {
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] {
      queued_ = false;
      Check();
    });
  }
  void Check() {
    if (!watching_) return;
    if (!window_->isVisible()) return Stop();
    const bool moved = PlaceWithDependents(window_);
    if (moved && ++corrections_ >= kMaxCorrections) return Stop();
    if (!moved && handle_ && handle_->isExposed() && OwnFrame(window_, false)) Stop();
  }

  QWidget* window_;
  QPointer<QWindow> handle_;
  bool watching_ = false, queued_ = false;
  int corrections_ = 0;
};

// Each window, as it is about to map (after Qt placed it, a dialog over
// its parent): its frame asked of the window manager, then placed by it.
class TShownWindowPlacer : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWindowType()) {
      auto* handle = static_cast<QWindow*>(watched);
      QWidget* w = handle->handle() ? QWidget::find(handle->winId()) : nullptr;
      if (w && w->windowHandle() == handle && IsFramedKind(w)) {
        (void)OwnFrame(w, true);
        PlaceWithDependents(w);
        auto* watch = static_cast<TFrameWatch*>(w->findChild<QObject*>(kFrameWatchName, Qt::FindDirectChildrenOnly));
        if (!watch) watch = new TFrameWatch(w);
        watch->Start();
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void TScreenWindowHost::SetMainWindow(QWidget* window) { mainWindow_ = window; }

QMargins FrameMarginsOf(const QWidget* window) {
  if (!window) return {};
  const QWidget* w = window->window();
  if (std::optional<QMargins> own = OwnFrame(w, false)) return *own;
  // Not framed yet: framed as the main window is (a window manager frames
  // its windows alike).
  const QWidget* main = WindowHost().MainWindow();
  if (main && main != w)
    if (std::optional<QMargins> m = OwnFrame(main, false)) return *m;
  return {};
}

QRect FrameRectOf(const QWidget* window) {
  if (!window) return {};
  return window->window()->geometry().marginsAdded(FrameMarginsOf(window));
}

void SetFrameRect(QWidget* window, const QRect& frame) {
  if (!window) return;
  QWidget* w = window->window();
  // Created, its frame can be asked of the window manager before it maps.
  if (!w->testAttribute(Qt::WA_WState_Created)) (void)w->winId();
  (void)OwnFrame(w, true);
  const QMargins m = FrameMarginsOf(w);
  // The client area inside the frame, set as a whole: a move alone would
  // count the frame Qt last saw.
  w->setGeometry(frame.left() + m.left(), frame.top() + m.top(), std::max(frame.width() - m.left() - m.right(), 1),
                 std::max(frame.height() - m.top() - m.bottom(), 1));
  // Qt hands a hidden window's geometry to the platform only as it shows;
  // until then the platform would report the one it was made with.
  if (!w->isVisible())
    if (QWindow* handle = w->windowHandle()) handle->setGeometry(w->geometry());
}

QRect FitFrameInto(const QRect& work, const QRect& frame) {
  QRect r = frame;
  r.moveLeft(std::clamp(r.left(), work.left(), std::max(work.left(), work.left() + work.width() - r.width())));
  r.moveTop(std::clamp(r.top(), work.top(), std::max(work.top(), work.top() + work.height() - r.height())));
  return r;
}

void MarkBelowMainWindow(QWidget* window) {
  if (window) window->setProperty(kBelowMainWindow, true);
}

void PlaceMarkedWindowsBelowMainWindow() {
  if (!WindowHost().MainWindow()) return;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->property(kBelowMainWindow).toBool()) PlaceByFrame(w);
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
  // While a main window hosts the windows, each one is fitted as it shows.
  static QPointer<TShownWindowPlacer> fitter;
  if (host && !fitter && QCoreApplication::instance()) {
    fitter = new TShownWindowPlacer;
    fitter->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(fitter);
  } else if (!host && fitter) {
    QCoreApplication::instance()->removeEventFilter(fitter);
    delete fitter.data();
  }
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
    // The frame goes to the area; the client area inside it.
    const QRect target = QRect(a.Left, a.Top, a.Right - a.Left, a.Bottom - a.Top).marginsRemoved(FrameMarginsOf(window_));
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
