#include "widgets/WindowUtils.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include "platform/AppMessages.h"

namespace quor {

namespace {

QPointer<QWidget>& ActiveDocForm() {
  static QPointer<QWidget> form;
  return form;
}

TRect RectOf(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

}  // namespace

void SetActiveDocForm(QWidget* form) {
  if (ActiveDocForm().data() == form) return;
  ActiveDocForm() = form;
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
  if (free.Bottom < all.Bottom) return {all.Left, free.Bottom, all.Right, all.Bottom};
  if (free.Top > all.Top) return {all.Left, all.Top, all.Right, free.Top};
  if (free.Left > all.Left) return {all.Left, all.Top, free.Left, all.Bottom};
  if (free.Right < all.Right) return {free.Right, all.Top, all.Right, all.Bottom};
  int32_t w = all.Right - all.Left, h = all.Bottom - all.Top;
  return {0, h, w, h + 1};
}

bool GetNormalWindowRect(const QWidget* window, TRect& rect) {
  if (!window) return false;
  const QWidget* w = window->window();
  QRect client = w->geometry();
  QRect frame = w->frameGeometry();
  QVariant kept = w->property(detail::kNormalGeometryProperty);
  if (kept.isValid() || (w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
    QRect normal = kept.isValid() ? kept.toRect() : w->normalGeometry();
    if (normal.isEmpty()) return false;
    // The frame around the normal client area is as wide as the present one.
    frame = normal.adjusted(frame.left() - client.left(), frame.top() - client.top(),
                            frame.right() - client.right(), frame.bottom() - client.bottom());
  }
  if (frame.isEmpty()) return false;
  rect = RectOf(frame);
  return true;
}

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

}  // namespace quor
