/*
 * Gives windows shared helpers for the active document, screen areas, coordinate mapping, drag
 * labels, menu actions and dropped files. The active form sits in one static guarded pointer, and
 * a change of it is posted to the main window. Work area and taskbar strip both start from
 * MainScreen, and the point and rectangle mappings all go through MapControlPoint, which passes
 * through screen coordinates.
 */
#include "widgets/WindowUtils.h"

#include <QAction>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include "platform/AppMessages.h"
#include "widgets/WindowHost.h"

namespace quor {

namespace {

// QPointer turns null when the widget is destroyed, so a closed form never leaves a dangling
// pointer here.
QPointer<QWidget>& ActiveDocForm() {
  static QPointer<QWidget> form;
  return form;
}

// QRect::right() is left + width - 1, so the exclusive edges are computed from the size: a QRect
// at 0 with width 100 gives Right 100, not 99.
TRect RectOf(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

}  // namespace

void SetActiveDocForm(QWidget* form) {
  if (ActiveDocForm().data() == form) return;
  ActiveDocForm() = form;
  // Posted after the store, so a receiver that asks GetActiveDocForm finds the new form.
  PostAppMessage(TAppTarget::MainWindow, kMsgMainNotify, kNotifyActiveDocChanged, 0);
}

QWidget* GetActiveDocForm() { return ActiveDocForm().data(); }

namespace detail {
// The screen of the main window; the window host sets where that is.
QScreen* (*MainScreenHook)() = nullptr;
// The normal client rectangle of a window kept maximised below the main
// window (its own geometry there replaces the one Qt keeps).
extern const char* const kNormalGeometryProperty = "quorNormalGeometry";
}  // namespace detail

namespace {

QScreen* MainScreen() {
  if (detail::MainScreenHook) {
    if (QScreen* s = detail::MainScreenHook()) return s;
  }
  // primaryScreen needs a QGuiApplication; with none, or only a QCoreApplication, the answer is
  // null and callers fall back to fixed rectangles.
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
}

}  // namespace

TRect GetWorkArea() {
  QScreen* s = MainScreen();
  return s ? RectOf(s->availableGeometry()) : TRect{0, 0, 0, 0};
}

TRect GetTaskbarRect() {
  QScreen* s = MainScreen();
  if (!s) return {0, 0, 0, 1};
  TRect all = RectOf(s->geometry());
  TRect free = RectOf(s->availableGeometry());
  // The first reserved edge wins, in the order bottom, top, left, right. A 1920x1080 screen at the
  // origin with 1040 rows available gives {0, 1040, 1920, 1080}.
  if (free.Bottom < all.Bottom) return {all.Left, free.Bottom, all.Right, all.Bottom};
  if (free.Top > all.Top) return {all.Left, all.Top, all.Right, free.Top};
  if (free.Left > all.Left) return {all.Left, all.Top, free.Left, all.Bottom};
  if (free.Right < all.Right) return {free.Right, all.Top, all.Right, all.Bottom};
  int32_t w = all.Right - all.Left, h = all.Bottom - all.Top;
  return {0, h, w, h + 1};
}

// A kept normal geometry property wins over Qt's own normalGeometry, whatever the window state.
// Both are client rectangles, so the frame margins are added: client (100, 100) sized 800x600 with
// margins 8, 30, 8, 8 gives {92, 70, 908, 708}. On false, rect is left untouched.
bool GetNormalWindowRect(const QWidget* window, TRect& rect) {
  if (!window) return false;
  const QWidget* w = window->window();
  const QMargins margins = FrameMarginsOf(w);
  QRect frame = w->geometry().marginsAdded(margins);
  QVariant kept = w->property(detail::kNormalGeometryProperty);
  if (kept.isValid() || (w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
    QRect normal = kept.isValid() ? kept.toRect() : w->normalGeometry();
    if (normal.isEmpty()) return false;
    // The frame around the normal client area is as wide as the present one.
    frame = normal.marginsAdded(margins);
  }
  if (frame.isEmpty()) return false;
  rect = RectOf(frame);
  return true;
}

// q is written last, from a local copy, so p and q may be the same object.
void MapControlPoint(const QWidget* a, const QWidget* b, const TPoint& p, TPoint& q) {
  QPoint g(p.X, p.Y);
  if (a) g = a->mapToGlobal(g);
  if (b) g = b->mapFromGlobal(g);
  q = {g.x(), g.y()};
}

void MapControlRect(const QWidget* a, const QWidget* b, const TRect& r, TRect& s) {
  TPoint tl, br;
  MapControlPoint(a, b, {r.Left, r.Top}, tl);
  MapControlPoint(a, b, {r.Right, r.Bottom}, br);
  s = {tl.X, tl.Y, br.X, br.Y};
}

int32_t MapYToForm(const QWidget* control, const QWidget* form, int32_t y) {
  TPoint q;
  MapControlPoint(control, form, {0, y}, q);
  return q.Y;
}

int32_t MapXToControl(const QWidget* a, const QWidget* b, int32_t x) {
  TPoint q;
  MapControlPoint(a, b, {x, 0}, q);
  return q.X;
}

void ClientToScreenXY(const QWidget* control, int32_t& x, int32_t& y) {
  TPoint q;
  MapControlPoint(control, nullptr, {x, y}, q);
  x = q.X;
  y = q.Y;
}

// ---- TInfoWin

TInfoWin::TInfoWin(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("InfoWin"));
  setAlignment(Qt::AlignCenter);
  setFrameShape(QFrame::Box);
  setLineWidth(1);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::ToolTipBase);
  setForegroundRole(QPalette::ToolTipText);
  // The label sits near the mouse during a drag and must not take the events meant for the control
  // below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TInfoWin::SetTxt(const std::string& text) { setText(QString::fromStdString(text)); }

TInfoWin* CreateInfoWin(QWidget* control, int32_t x, int32_t y, const std::string& text) {
  if (!control) return nullptr;
  QWidget* top = control->window();
  TPoint p;
  MapControlPoint(control, top, {x, y}, p);
  auto* w = new TInfoWin(top);
  w->SetTxt(text);
  // Sized for the first text; later texts keep the size.
  QFontMetrics fm(w->font());
  // A text 20 pixels wide gets the minimum width of 32, one of 50 gets 58.
  w->setGeometry(p.X, p.Y, std::max(fm.horizontalAdvance(w->text()) + 8, 32), fm.height() + 4);
  w->raise();
  w->show();
  return w;
}

// ---- Menus and drops

namespace {
constexpr const char* kTagProperty = "quorTag";
}  // namespace

QAction* NewMenuItem(QObject* owner, const std::string& caption, bool enabled,
                     std::function<void(QAction*)> handler, intptr_t tag) {
  auto* a = new QAction(QString::fromStdString(caption), owner);
  a->setEnabled(enabled);
  a->setProperty(kTagProperty, QVariant::fromValue<qlonglong>(tag));
  // An empty handler is not connected, since calling it would throw. With the action as context,
  // the connection ends when the action is destroyed.
  if (handler) QObject::connect(a, &QAction::triggered, a, [a, h = std::move(handler)] { h(a); });
  return a;
}

intptr_t MenuItemTag(const QAction* action) {
  // An action without the property also answers 0, so tag 0 cannot be told from no tag.
  return action ? static_cast<intptr_t>(action->property(kTagProperty).toLongLong()) : 0;
}

std::vector<std::string>& DroppedFileList(const QMimeData* drop, std::vector<std::string>& list) {
  if (!drop || !drop->hasUrls()) return list;
  for (const QUrl& u : drop->urls()) {
    // Appends to what list already holds; URLs that are not local files are skipped.
    if (u.isLocalFile()) list.push_back(u.toLocalFile().toStdString());
  }
  return list;
}

}  // namespace quor
